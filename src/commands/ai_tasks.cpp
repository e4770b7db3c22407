// The AI task commands and the forwarding of streamed answers to the page.
//
// A provider can take minutes to answer: every wait on one runs as a blocking job, so the
// fixed task threads stay free for the other commands.
#include "commands/ai_stream.h"
#include "commands/families.h"
#include "tarnwick/core/ai_tasks.h"

namespace tarnwick::app {

Result<std::string, CommandError> forward_ai_chunks(const std::shared_ptr<fw::EventSink>& events,
                                                    const std::string& stream_id, core::AppChunkStream& stream) {
  std::string answer;
  while (auto item = stream.next()) {
    if (auto* failure = std::get_if<core::AppError>(&*item)) return err(CommandError::from_app_error(std::move(*failure)));
    const std::string& chunk = std::get<std::string>(*item);
    answer += chunk;
    if (!events) continue;
    Json payload = Json::object();
    payload["id"] = stream_id;
    payload["text"] = chunk;
    try {
      events->emit("ai-chunk", payload);
    } catch (...) {
      // The page may be gone; the answer still goes to the caller.
    }
  }
  return core::strip_think_and_trim(answer);
}

namespace {

void generate_commit_message(Call& c) {
  std::string repo = c.text("repo");
  bool breaking = c.boolean("breaking");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo, breaking]() -> Result<Json, core::AppError> {
    TRY_ASSIGN(std::string message, core::generate_commit_message(*inner, repo, breaking));
    return Json(std::move(message));
  });
}

constexpr CommandDef kCommands[] = {
    {"generate_commit_message", generate_commit_message, false},
};

}  // namespace

std::span<const CommandDef> ai_tasks_commands() { return kCommands; }

}  // namespace tarnwick::app
