// The tools' printed output: their events line by line, their failures, and the model
// lines of a list.
#include "providers/cli_events.h"

#include <algorithm>

#include "tarnwick/ai/cli.h"
#include "tarnwick/ai/sanitizer.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "unicode.h"

namespace tarnwick::ai {

void append_message(std::string& text, bool& spoken, std::string_view message) {
  if (message.empty()) return;
  // The test is on `spoken`, not on `text`, which starts empty at each read: after "A" in one
  // read, "B" in the next is returned as "\n\nB".
  if (spoken) text += "\n\n";
  text += message;
  spoken = true;
}

// The output is sanitized before anything else, so the phrases are looked for in the same text
// that the error carries. Any one of them makes it an Auth error; otherwise it is a Provider error
// with the status.
AiError cli_failure_error(int status, std::string_view output) {
  std::string message = sanitize_provider_error(trim(output));
  std::string lower = unicode_lower(message);
  for (const char* phrase : {"not logged in", "not authenticated", "unauthorized", "please run /login", "codex login",
                             "login"})
    if (lower.find(phrase) != std::string::npos) return AiError(AiError::Auth{std::move(message)});
  // The status is stored in 16 bits, so it is clamped first: a tool ended by signal 9 arrives as
  // -9 and is stored as 0.
  return AiError(AiError::Provider{std::move(message), static_cast<std::uint16_t>(std::clamp(status, 0, 65535))});
}

// Turns one printed line into a piece of text, an error or nothing. Blank lines, lines that aren't
// a JSON object and events without a string "type" give nothing, so stray output doesn't end the
// run.
CliEvent parse_cli_event(CliToolKind kind, std::string_view raw) {
  std::string_view line = trim(raw);
  if (line.empty()) return CliEventNone{};
  // With the last argument false, bad JSON comes back as a discarded value instead of an
  // exception.
  auto v = nlohmann::json::parse(line, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return CliEventNone{};
  auto* type = member(&v, "type");
  if (!type || !type->is_string()) return CliEventNone{};
  std::string t = type->get<std::string>();
  // Shared by Claude and Cursor. Only is_error set to true makes the event a failure; the text of
  // a successful result is not added to the answer.
  auto failed_result = [&]() -> CliEvent {
    auto* is_error = member(&v, "is_error");
    if (is_error && is_error->is_boolean() && is_error->get<bool>())
      return cli_failure_error(1, text_or_empty(member(&v, "result")));
    return CliEventNone{};
  };
  switch (kind) {
    case CliToolKind::Claude:
      if (t == "stream_event") {
        auto* ev = member(&v, "event");
        auto* delta = member(ev, "delta");
        if (text_or_empty(member(ev, "type")) == "content_block_delta" && text_or_empty(member(delta, "type")) == "text_delta")
          return text_or_empty(member(delta, "text"));
        return CliEventNone{};
      }
      if (t == "result") return failed_result();
      return CliEventNone{};
    case CliToolKind::Codex:
      if (t == "item.completed") {
        auto* item = member(&v, "item");
        if (text_or_empty(member(item, "type")) == "agent_message") return text_or_empty(member(item, "text"));
        return CliEventNone{};
      }
      if (t == "error" || t == "turn.failed") {
        // The message is looked for at the top level, then inside "error"; failing both, the whole
        // line becomes the text, so the failure still says something.
        if (auto* m = member(&v, "message"); m && m->is_string()) return cli_failure_error(1, m->get<std::string>());
        if (auto* m = member(member(&v, "error"), "message"); m && m->is_string())
          return cli_failure_error(1, m->get<std::string>());
        return cli_failure_error(1, line);
      }
      return CliEventNone{};
    case CliToolKind::Cursor:
      if (t == "assistant") {
        // take_complete_lines joins Cursor's texts with nothing between them, so whatever passes
        // this test lands in the answer as it is.
        if (!member(&v, "timestamp_ms") || member(&v, "model_call_id")) return CliEventNone{};
        return text_or_empty(member(first_item(member(member(&v, "message"), "content")), "text"));
      }
      if (t == "result") return failed_result();
      return CliEventNone{};
    // Copilot's output is not read as events: CliRun hands it on as plain text without calling
    // this.
    case CliToolKind::Copilot: return CliEventNone{};
  }
  return CliEventNone{};
}

// Takes the whole lines out of `buffer` and leaves the rest for the next read: "a\nb" handles "a"
// and keeps "b". At the end of the output the caller must add the last newline itself, as
// CliRun::ending does.
Result<std::string, AiError> take_complete_lines(std::string& buffer, CliToolKind kind, bool& spoken) {
  auto last = buffer.rfind('\n');
  if (last == std::string::npos) return std::string();
  std::string complete = buffer.substr(0, last + 1);
  buffer.erase(0, last + 1);
  std::string text;
  for (auto line : split_lines(complete)) {
    auto ev = parse_cli_event(kind, line);
    if (auto* t = std::get_if<std::string>(&ev)) {
      if (kind == CliToolKind::Codex)
        append_message(text, spoken, *t);
      else
        text += *t;  // pieces of one message
    }
    if (auto* e = std::get_if<AiError>(&ev)) return err(std::move(*e));
  }
  return text;
}

// "alpha-1 - Alpha One" gives "alpha-1". The spaces around the separator keep hyphens inside a
// name intact, and a heading such as "Known models - list" is refused because its left part has a
// space.
std::optional<std::string> parse_model_line(std::string_view line) {
  auto sep = line.find(" - ");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view slug = trim(line.substr(0, sep));
  if (slug.empty() || slug.find(' ') != std::string_view::npos) return std::nullopt;
  return std::string(slug);
}

}  // namespace tarnwick::ai
