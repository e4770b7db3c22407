// The provider that runs a tool: the settings of every run, a completion read whole, and
// the models a tool offers.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "providers/cli_events.h"
#include "providers/cli_process.h"
#include "tarnwick/base/json.h"
#include "tarnwick/base/sync.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

namespace fs = std::filesystem;

namespace tarnwick::ai {
namespace {

Guarded<CliSettings> settings_value;

}  // namespace

CliSettings cli_settings() {
  return settings_value.read([](const CliSettings& s) { return s; });
}
void set_cli_settings(CliSettings s) {
  settings_value.with([&](CliSettings& v) { v = s; });
}

// Runs the tool once with the flattened prompt on its input, then reads the collected output in
// the form that tool writes. Failures are sorted out first, from start to time limit to exit
// status, so the parsing below sees only output of a successful run.
Result<Completion, AiError> CliProvider::complete(ChatRequest request) const {
  // One snapshot keeps the time limit and the output cap from the same settings, even if
  // set_cli_settings runs meanwhile.
  const CliSettings s = cli_settings();
  TRY_ASSIGN(ToolRun setup, prepare_tool_run(executable_, model_, kind_, request, false));
  ProcessSpec spec = std::move(setup.spec);
  spec.stdin_bytes = flatten_prompt(request.messages);
  spec.deadline = s.run_timeout;
  spec.output_cap = s.output_cap;
  auto run = run_tool(spec);
  if (!run.ok()) {
    const IoError& e = run.error();
    if (e.code == EPIPE) return err(AiError(AiError::Http{e.text()}));  // the tool did not take its prompt
    return err(start_error(executable_, kind_, e));
  }
  const ProcessOutput& out = run.value();
  if (out.timed_out) return err(timeout_error());
  std::string stdout_text = lossy_utf8(out.out);
  if (!out.success()) {
    std::string text = lossy_utf8(out.err);
    // A tool may explain its failure on standard output, so that text is used when the error
    // stream is blank.
    if (trim(text).empty()) text = stdout_text;
    return err(cli_failure_error(exit_status(out), text));
  }
  Completion c;
  switch (kind_) {
    case CliToolKind::Claude: {
      // Exceptions are off here, so a fault gives a discarded value and leads to the second
      // attempt below.
      auto value = nlohmann::json::parse(trim(stdout_text), nullptr, false);
      if (value.is_discarded()) {
        // Other lines may precede the result: "loading" followed by a line {"result":"ok"} fails
        // as a whole, but its last line parses. This second parse throws on a fault because the
        // exception supplies the error's text; empty output ends there too.
        auto lines = split_lines(stdout_text);
        std::string last = lines.empty() ? std::string() : std::string(lines.back());
        try {
          value = nlohmann::json::parse(last);
        } catch (const nlohmann::json::exception& e) {
          return err(AiError(AiError::Json{json_error_text(e)}));
        }
      }
      c.text = text_or_empty(member(&value, "result"));
      auto* is_error = member(&value, "is_error");
      // The tool can report an error although it exited successfully, so status 1 stands in for
      // the exit status. Only a JSON true counts, not the string "true".
      if (is_error && is_error->is_boolean() && is_error->get<bool>()) return err(cli_failure_error(1, c.text));
      break;
    }
    case CliToolKind::Codex: {
      // `messages` records whether any text event came, even an empty one; `spoken` carries the
      // paragraph state from one append to the next.
      bool messages = false, spoken = false;
      for (auto line : split_lines(stdout_text)) {
        auto ev = parse_cli_event(CliToolKind::Codex, line);
        if (auto* t = std::get_if<std::string>(&ev)) {
          messages = true;
          append_message(c.text, spoken, *t);
        }
        // An error event discards the text gathered so far, so no partial answer is returned.
        if (auto* e = std::get_if<AiError>(&ev)) return err(std::move(*e));
      }
      // Without a single text event, the trimmed raw output becomes the answer.
      if (!messages) c.text = std::string(trim(stdout_text));
      break;
    }
    case CliToolKind::Copilot:
    case CliToolKind::Cursor: c.text = std::string(trim(stdout_text)); break;
  }
  return c;
}

// Where the names come from depends on the tool: a fixed list, nothing, a cache file on disk, or a
// run of the tool itself.
Result<std::vector<std::string>, AiError> CliProvider::list_models() const {
  switch (kind_) {
    case CliToolKind::Claude: return std::vector<std::string>{"sonnet", "opus", "haiku"};
    case CliToolKind::Copilot: return std::vector<std::string>{};
    case CliToolKind::Codex: {
      std::optional<fs::path> folder;
      // The home folder is consulted only when CODEX_HOME is unset.
      if (const char* ch = std::getenv("CODEX_HOME")) folder = fs::path(ch);
      else if (auto home = user_folder()) folder = *home / ".codex";
      std::vector<std::string> slugs;
      if (!folder) return slugs;
      std::ifstream f(*folder / "models_cache.json", std::ios::binary);
      // A missing or unreadable cache means no known models, not an error.
      if (!f) return slugs;
      std::stringstream ss;
      ss << f.rdbuf();
      auto v = nlohmann::json::parse(ss.str(), nullptr, false);
      auto* models = member(&v, "models");
      if (!models || !models->is_array()) return slugs;
      for (const auto& m : *models)
        if (auto* slug = member(&m, "slug"); slug && slug->is_string()) slugs.push_back(slug->get<std::string>());
      // Sorting must come first, since unique drops only adjacent equals: b, a, b becomes a, b, b
      // and then a, b.
      std::sort(slugs.begin(), slugs.end());
      slugs.erase(std::unique(slugs.begin(), slugs.end()), slugs.end());
      return slugs;
    }
    case CliToolKind::Cursor: {
      // Unlike the cache lookup, a probe that cannot start, runs out of time or exits with a
      // failure is reported as an error.
      auto run = run_probe(executable_, "--list-models");
      if (!run.ok()) return err(start_error(executable_, kind_, run.error()));
      if (run.value().timed_out) return err(timeout_error());
      if (!run.value().success()) return err(cli_failure_error(exit_status(run.value()), lossy_utf8(run.value().err)));
      std::vector<std::string> slugs;
      for (auto line : split_lines(lossy_utf8(run.value().out)))
        if (auto slug = parse_model_line(line)) slugs.push_back(std::move(*slug));
      return slugs;
    }
  }
  // Reached only if kind_ holds a value outside the enumerators, as each case above returns.
  return std::vector<std::string>{};
}

}  // namespace tarnwick::ai
