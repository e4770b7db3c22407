#include "tarnwick/ai/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "tarnwick/ai/sanitizer.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/process.h"
#include "tarnwick/base/utf8.h"
#include "unicode.h"

namespace fs = std::filesystem;

namespace tarnwick::ai {
namespace {

std::mutex settings_mutex;
CliSettings settings_value;
std::atomic<std::uint64_t> folder_counter{0};

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v;
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<fs::path> user_folder() {
  if (const char* h = env("HOME")) return fs::path(h);
  if (const char* u = env("USERPROFILE")) return fs::path(u);
  return std::nullopt;
}

// A fresh folder only this user can enter, removed with the run.
class WorkFolder {
 public:
  static Result<WorkFolder, AiError> create() {
    std::string name = (fs::temp_directory_path() / ("tarnwick-ai-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(folder_counter.fetch_add(1)) + "-XXXXXX"))
                           .string();
    if (!::mkdtemp(name.data())) return err(AiError(AiError::Http{IoError::from_current_errno().text()}));
    WorkFolder f;
    f.path_ = name;
    return f;
  }
  WorkFolder() = default;
  WorkFolder(WorkFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  WorkFolder& operator=(WorkFolder&& o) noexcept {
    if (this != &o) {
      remove();
      path_ = std::move(o.path_);
      o.path_.clear();
    }
    return *this;
  }
  ~WorkFolder() { remove(); }
  void remove() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
      path_.clear();
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A bare program name is looked up on the absolute PATH entries only (an empty or relative
// entry would run whatever sits in the current folder); none when it is not there.
std::optional<std::string> resolve_program(const std::string& executable) {
  if (executable.find('/') != std::string::npos) return executable;
  if (executable.empty()) return std::nullopt;
  const char* path = env("PATH");
  std::string_view rest(path ? path : "");
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate = std::string(entry) + "/" + executable;
      if (regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// run_process with the program resolved first; a missing program fails as not found.
Result<ProcessOutput, IoError> run_tool(ProcessSpec spec) {
  auto program = resolve_program(spec.argv[0]);
  if (!program) return err(IoError::from_errno(ENOENT));
  spec.argv[0] = *program;
  return run_process(spec);
}

AiError timeout_error() { return AiError(AiError::Provider{translate("error.ai.cliTimeout"), 0}); }

AiError start_error(const std::string& executable, CliToolKind kind, const IoError& e) {
  if (e.code == ENOENT || e.code == ENOTDIR)
    return AiError(AiError::Other{translate(
        "error.ai.cliMissing", {{"cli", std::string(cli_executable_name(kind))}, {"path", executable}})});
  return AiError(AiError::Http{executable + ": " + e.text()});
}

int exit_status(const ProcessOutput& out) { return out.exit_code ? *out.exit_code : -out.signal; }

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

const nlohmann::json* member(const nlohmann::json* v, const char* name) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(name);
  return it == v->end() ? nullptr : &*it;
}
std::string text_or_empty(const nlohmann::json* v) { return v && v->is_string() ? v->get<std::string>() : ""; }

// One chunk holding the whole answer: tools are run to their end, then their answer is
// handed on.
class WholeAnswerStream : public ChunkStream {
 public:
  WholeAnswerStream(CliProvider provider, ChatRequest request)
      : provider_(std::move(provider)), request_(std::move(request)) {}
  std::optional<ChunkItem> next() override {
    if (done_) return std::nullopt;
    done_ = true;
    auto c = provider_.complete(std::move(request_));
    if (!c.ok()) return ChunkItem(std::move(c).error());
    if (c.value().text.empty()) return std::nullopt;
    return ChunkItem(std::move(c.value().text));
  }

 private:
  CliProvider provider_;
  ChatRequest request_;
  bool done_ = false;
};

}  // namespace

CliSettings cli_settings() {
  std::lock_guard<std::mutex> g(settings_mutex);
  return settings_value;
}
void set_cli_settings(CliSettings s) {
  std::lock_guard<std::mutex> g(settings_mutex);
  settings_value = s;
}

std::optional<std::string> find_cli_binary(CliToolKind kind) {
  std::string exe(cli_executable_name(kind));
  std::vector<fs::path> folders;
  if (const char* path = env("PATH")) {
    std::string_view rest(path);
    while (true) {
      auto colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      // Empty and relative entries would search the current folder: never.
      if (!entry.empty() && entry.front() == '/') folders.emplace_back(std::string(entry));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (auto home = user_folder()) {
    folders.push_back(*home / ".local" / "bin");
    folders.push_back(*home / ".npm-global" / "bin");
    folders.push_back(*home / ".volta" / "bin");
    std::error_code ec;
    for (fs::directory_iterator it(*home / ".nvm" / "versions" / "node", ec), end; !ec && it != end; it.increment(ec))
      folders.push_back(it->path() / "bin");
  }
  if (const char* appdata = env("APPDATA")) folders.push_back(fs::path(appdata) / "npm");
  folders.emplace_back("/opt/homebrew/bin");
  folders.emplace_back("/usr/local/bin");
  for (const auto& folder : folders)
    for (const auto& name : {exe + ".cmd", exe + ".exe", exe})
      if (regular_file(folder / name)) return (folder / name).string();
  return std::nullopt;
}

std::string flatten_prompt(const std::vector<ChatMessage>& messages) {
  std::string instructions, task;
  for (const auto& m : messages) {
    std::string& into = m.role == ChatRole::System ? instructions : task;
    if (!into.empty()) into += "\n\n";
    into += m.content;
  }
  return "INSTRUCCIONES:\n" + instructions + "\n\nTAREA:\n" + task + "\n";
}

std::vector<std::string> cli_arguments(CliToolKind kind, std::string_view model, bool streaming, bool ws) {
  std::vector<std::string> a;
  switch (kind) {
    case CliToolKind::Claude:
      a = {"-p", "--output-format", streaming ? "stream-json" : "json", "--strict-mcp-config", "--tools",
           ws ? "Read,Grep,Glob" : ""};
      if (streaming) a.insert(a.end(), {"--include-partial-messages", "--verbose"});
      break;
    case CliToolKind::Codex:
      a = {"exec", "--skip-git-repo-check", "-s", "read-only", "--ephemeral", "--color", "never",
           "--ignore-user-config", "--json"};
      break;
    case CliToolKind::Copilot: a = {"-s", "--no-ask-user"}; break;
    case CliToolKind::Cursor:
      a = {"-p", "--mode", "ask", "--trust", "--output-format", streaming ? "stream-json" : "text"};
      if (streaming) a.push_back("--stream-partial-output");
      break;
  }
  std::string_view m = trim(model);
  if (!m.empty()) {
    a.push_back(kind == CliToolKind::Codex ? "-m" : "--model");
    a.emplace_back(m);
  }
  return a;
}

AiError cli_failure_error(int status, std::string_view output) {
  std::string message = sanitize_provider_error(trim(output));
  std::string lower = unicode_lower(message);
  for (const char* phrase : {"not logged in", "not authenticated", "unauthorized", "please run /login", "codex login",
                             "login"})
    if (lower.find(phrase) != std::string::npos) return AiError(AiError::Auth{std::move(message)});
  return AiError(AiError::Provider{std::move(message), static_cast<std::uint16_t>(std::clamp(status, 0, 65535))});
}

CliEvent parse_cli_event(CliToolKind kind, std::string_view raw) {
  std::string_view line = trim(raw);
  if (line.empty()) return CliEventNone{};
  auto v = nlohmann::json::parse(line, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return CliEventNone{};
  auto* type = member(&v, "type");
  if (!type || !type->is_string()) return CliEventNone{};
  std::string t = type->get<std::string>();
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
        if (auto* m = member(&v, "message"); m && m->is_string()) return cli_failure_error(1, m->get<std::string>());
        if (auto* m = member(member(&v, "error"), "message"); m && m->is_string())
          return cli_failure_error(1, m->get<std::string>());
        return cli_failure_error(1, line);
      }
      return CliEventNone{};
    case CliToolKind::Cursor:
      if (t == "assistant") {
        if (!member(&v, "timestamp_ms") || member(&v, "model_call_id")) return CliEventNone{};
        auto* content = member(member(&v, "message"), "content");
        if (content && content->is_array() && !content->empty()) return text_or_empty(member(&(*content)[0], "text"));
        return std::string();
      }
      if (t == "result") return failed_result();
      return CliEventNone{};
    case CliToolKind::Copilot: return CliEventNone{};
  }
  return CliEventNone{};
}

std::optional<std::string> parse_model_line(std::string_view line) {
  auto sep = line.find(" - ");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view slug = trim(line.substr(0, sep));
  if (slug.empty() || slug.find(' ') != std::string_view::npos) return std::nullopt;
  return std::string(slug);
}

Result<Completion, AiError> CliProvider::complete(ChatRequest request) const {
  const CliSettings s = cli_settings();
  std::string prompt = flatten_prompt(request.messages);
  std::optional<std::string> workspace;
  if (auto it = request.metadata.find("workspace"); it != request.metadata.end() && it->second.is_string())
    workspace = it->second.get<std::string>();
  WorkFolder owned;
  if (!workspace) {
    TRY_ASSIGN(owned, WorkFolder::create());
  }
  ProcessSpec spec;
  spec.argv.push_back(executable_);
  for (auto& a : cli_arguments(kind_, model_, false, workspace.has_value())) spec.argv.push_back(std::move(a));
  spec.env = {{"NO_COLOR", "1"}, {"TERM", "dumb"}};
  spec.cwd = workspace ? *workspace : owned.path();
  spec.stdin_bytes = std::move(prompt);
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
    if (trim(text).empty()) text = stdout_text;
    return err(cli_failure_error(exit_status(out), text));
  }
  Completion c;
  switch (kind_) {
    case CliToolKind::Claude: {
      auto value = nlohmann::json::parse(trim(stdout_text), nullptr, false);
      if (value.is_discarded()) {
        auto lines = lines_of(stdout_text);
        std::string last = lines.empty() ? std::string() : std::string(lines.back());
        try {
          value = nlohmann::json::parse(last);
        } catch (const nlohmann::json::exception& e) {
          return err(AiError(AiError::Json{json_error_text(e)}));
        }
      }
      c.text = text_or_empty(member(&value, "result"));
      auto* is_error = member(&value, "is_error");
      if (is_error && is_error->is_boolean() && is_error->get<bool>()) return err(cli_failure_error(1, c.text));
      break;
    }
    case CliToolKind::Codex: {
      std::vector<std::string> texts;
      for (auto line : lines_of(stdout_text)) {
        auto ev = parse_cli_event(CliToolKind::Codex, line);
        if (auto* t = std::get_if<std::string>(&ev)) texts.push_back(std::move(*t));
        if (auto* e = std::get_if<AiError>(&ev)) return err(std::move(*e));
      }
      if (texts.empty()) {
        c.text = std::string(trim(stdout_text));
      } else {
        for (std::size_t i = 0; i < texts.size(); ++i) c.text += (i ? "\n\n" : "") + texts[i];
      }
      break;
    }
    case CliToolKind::Copilot:
    case CliToolKind::Cursor: c.text = std::string(trim(stdout_text)); break;
  }
  return c;
}

Result<std::unique_ptr<ChunkStream>, AiError> CliProvider::stream(ChatRequest request) const {
  return std::unique_ptr<ChunkStream>(std::make_unique<WholeAnswerStream>(*this, std::move(request)));
}

Result<std::vector<std::string>, AiError> CliProvider::list_models() const {
  switch (kind_) {
    case CliToolKind::Claude: return std::vector<std::string>{"sonnet", "opus", "haiku"};
    case CliToolKind::Copilot: return std::vector<std::string>{};
    case CliToolKind::Codex: {
      std::optional<fs::path> folder;
      if (const char* ch = env("CODEX_HOME")) folder = fs::path(ch);
      else if (auto home = user_folder()) folder = *home / ".codex";
      std::vector<std::string> slugs;
      if (!folder) return slugs;
      std::ifstream f(*folder / "models_cache.json", std::ios::binary);
      if (!f) return slugs;
      std::stringstream ss;
      ss << f.rdbuf();
      auto v = nlohmann::json::parse(ss.str(), nullptr, false);
      auto* models = member(&v, "models");
      if (!models || !models->is_array()) return slugs;
      for (const auto& m : *models)
        if (auto* slug = member(&m, "slug"); slug && slug->is_string()) slugs.push_back(slug->get<std::string>());
      std::sort(slugs.begin(), slugs.end());
      slugs.erase(std::unique(slugs.begin(), slugs.end()), slugs.end());
      return slugs;
    }
    case CliToolKind::Cursor: {
      ProcessSpec spec;
      spec.argv = {executable_, "--list-models"};
      spec.env = {{"NO_COLOR", "1"}};
      spec.deadline = cli_settings().probe_timeout;
      spec.output_cap = cli_settings().output_cap;
      auto run = run_tool(spec);
      if (!run.ok()) return err(start_error(executable_, kind_, run.error()));
      if (run.value().timed_out) return err(timeout_error());
      if (!run.value().success()) return err(cli_failure_error(exit_status(run.value()), lossy_utf8(run.value().err)));
      std::vector<std::string> slugs;
      for (auto line : lines_of(lossy_utf8(run.value().out)))
        if (auto slug = parse_model_line(line)) slugs.push_back(std::move(*slug));
      return slugs;
    }
  }
  return std::vector<std::string>{};
}

CliToolStatus cli_tool_status(const std::string& executable) {
  CliToolStatus status;
  status.path = lossy_utf8(executable);
  ProcessSpec spec;
  spec.argv = {executable, "--version"};
  spec.env = {{"NO_COLOR", "1"}};
  spec.deadline = cli_settings().probe_timeout;
  spec.output_cap = cli_settings().output_cap;
  auto run = run_tool(spec);
  if (!run.ok() || run.value().timed_out || !run.value().success()) return status;
  status.installed = true;
  std::string out = lossy_utf8(run.value().out);
  std::string_view first(out);
  first = first.substr(0, first.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  status.version = std::string(trim(first));
  return status;
}

}  // namespace tarnwick::ai
