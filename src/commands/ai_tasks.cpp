// The AI task commands and the forwarding of streamed answers to the page.
//
// A provider can take minutes to answer: every wait on one runs as a blocking job, so the
// fixed task threads stay free for the other commands.
#include "commands/ai_stream.h"
#include "commands/families.h"
#include "tarnwick/core/ai_prompts.h"
#include "tarnwick/core/ai_tasks.h"
#include "tarnwick/core/review.h"

namespace tarnwick::app {

Result<std::string, CommandError> forward_ai_chunks(const std::shared_ptr<fw::EventSink>& events,
                                                    const std::string& stream_id, core::AppChunkStream& stream) {
  std::string answer;
  while (auto item = stream.next()) {
    // A failure returns at once and drops the text collected so far; the caller gets the error,
    // not a partial answer.
    if (auto* failure = std::get_if<core::AppError>(&*item)) return err(CommandError::from_app_error(std::move(*failure)));
    const std::string& chunk = std::get<std::string>(*item);
    // The chunk is added before it is sent, so neither a missing event sink nor a failed emission
    // leaves a gap in the returned answer.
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
  // Stripping waits for the whole text, because a reasoning block can begin in one chunk and end
  // in another. The events carried the raw chunks, so the returned answer can be shorter than all
  // of them joined.
  return core::strip_think_and_trim(answer);
}

namespace {

// The job captures copies of the arguments and a shared inner state, and nothing in it refers to
// the Call.
void generate_commit_message(Call& c) {
  std::string repo = c.text("repo");
  bool breaking = c.boolean("breaking");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo, breaking]() -> Result<Json, core::AppError> {
    TRY_ASSIGN(std::string message, core::generate_commit_message(*inner, repo, breaking));
    return Json(std::move(message));
  });
}

// The road of the text tasks: the prompt built from the repository, then one complete
// reply, or with a stream id the chunks sent as "ai-chunk" events and the whole answer.
template <class Build>
void run_text_task(Call& c, std::optional<std::string> stream_id, Build build) {
  // State and event sink are taken from the call here and captured by value, so the job needs no
  // reference to the Call.
  auto inner = c.state()->inner;
  auto events = c.events();
  run_blocking(c, [inner, events, stream_id = std::move(stream_id),
                   build = std::move(build)]() -> Result<Json, CommandError> {
    // The prompt is built inside the job, so the work of reading the repository also stays off the
    // thread that runs the command. If it fails, no provider is asked.
    auto parts = build(*inner);
    if (!parts.ok()) return err(CommandError::from_app_error(std::move(parts).error()));
    // What counts is whether an id is present, not what it holds: an id that is present but empty
    // still selects streaming.
    if (!stream_id) {
      auto answer = core::run_ai_prompt(*inner, std::move(parts).value());
      if (!answer.ok()) return err(CommandError::from_app_error(std::move(answer).error()));
      return Json(std::move(answer).value());
    }
    auto stream = core::stream_ai_task(*inner, std::move(parts).value());
    if (!stream.ok()) return err(CommandError::from_app_error(std::move(stream).error()));
    // The command's own reply comes only after the stream has ended. The job's error type is
    // CommandError because forward_ai_chunks already returns that; the core errors above are
    // converted to match.
    TRY_ASSIGN(std::string answer, forward_ai_chunks(events, *stream_id, *stream.value()));
    return Json(std::move(answer));
  });
}

void explain_diff(Call& c) {
  std::string repo = c.text("repo");
  std::optional<std::string> oid = c.opt_text("oid");
  std::optional<std::string> stream_id = c.opt_text("streamId");
  // The builder owns copies of its arguments, since it runs later, within the job. A missing oid
  // is passed on as missing, and its meaning is left to explain_diff_prompt.
  run_text_task(c, std::move(stream_id), [repo, oid](core::AppStateInner& inner) {
    return core::explain_diff_prompt(inner, repo, oid);
  });
}

void explain_conflict(Call& c) {
  std::string repo = c.text("repo");
  std::string path = c.text("path");
  std::optional<std::string> stream_id = c.opt_text("streamId");
  run_text_task(c, std::move(stream_id), [repo, path](core::AppStateInner& inner) {
    return core::explain_conflict_prompt(inner, repo, path);
  });
}

void pr_description(Call& c) {
  std::string repo = c.text("repo");
  std::optional<std::string> stream_id = c.opt_text("streamId");
  run_text_task(c, std::move(stream_id),
                [repo](core::AppStateInner& inner) { return core::pr_description_prompt(inner, repo); });
}

// Takes the item by value so that its texts can be moved into the JSON instead of copied.
Json review_item_json(core::ReviewItem item) {
  Json o = Json::object();
  o["severity"] = std::move(item.severity);
  o["file"] = std::move(item.file);
  // The key is present even without a line number, with null as its value. Both arms are wrapped
  // in Json because the conditional needs one common type.
  o["line"] = item.line ? Json(*item.line) : Json(nullptr);
  o["title"] = std::move(item.title);
  o["detail"] = std::move(item.detail);
  return o;
}

void review_staged(Call& c) {
  std::string repo = c.text("repo");
  std::string instructions = c.text("instructions");
  bool deep = c.boolean("deep");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo, instructions, deep]() -> Result<Json, core::AppError> {
    // An error from the review leaves the job here, so a reply has both "items" and "text". With
    // no findings, "items" is an empty array, not null.
    TRY_ASSIGN(core::ReviewResult result, core::review_staged(*inner, repo, instructions, deep));
    Json items = Json::array();
    // This loop empties the result's items by moving them; do not read them again after it.
    for (auto& item : result.items) items.push_back(review_item_json(std::move(item)));
    Json out = Json::object();
    out["items"] = std::move(items);
    out["text"] = std::move(result.text);
    return out;
  });
}

// All entries carry false, as each of these commands passes its work to run_blocking, directly or
// through run_text_task.
constexpr CommandDef kCommands[] = {
    {"generate_commit_message", generate_commit_message, false},
    {"explain_diff", explain_diff, false},
    {"explain_conflict", explain_conflict, false},
    {"pr_description", pr_description, false},
    {"review_staged", review_staged, false},
};

}  // namespace

std::span<const CommandDef> ai_tasks_commands() { return kCommands; }

}  // namespace tarnwick::app
