#include "tarnwick/ai/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "tarnwick/ai/sanitizer.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/process.h"
#include "tarnwick/base/text.h"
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
// entry would run whatever sits in the current folder); none when it is not there. A
// relative path is taken from the program's own folder, where the tool check tries it: the
// child starts in the run's working folder (a repository, for a deep review), whose file
// of that name must never run.
std::optional<std::string> resolve_program(const std::string& executable) {
  if (executable.find('/') != std::string::npos) {
    std::error_code ec;
    fs::path full = fs::absolute(executable, ec);
    if (ec) return std::nullopt;
    return full.string();
  }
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


const nlohmann::json* member(const nlohmann::json* v, const char* name) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(name);
  return it == v->end() ? nullptr : &*it;
}
std::string text_or_empty(const nlohmann::json* v) { return v && v->is_string() ? v->get<std::string>() : ""; }

// Appends one whole message of a tool that answers in messages (codex) as a paragraph of
// the answer: a blank line before it when an earlier message said something. `spoken`
// carries that across the reads of a stream, so the streamed text is the completed one.
void append_message(std::string& text, bool& spoken, std::string_view message) {
  if (message.empty()) return;
  if (spoken) text += "\n\n";
  text += message;
  spoken = true;
}

// What a tool run needs before it starts: its command line, environment and working
// folder, and the fresh folder it owns when the request names no workspace.
struct ToolRun {
  WorkFolder owned;
  ProcessSpec spec;
};

Result<ToolRun, AiError> prepare_tool_run(const std::string& executable, const std::string& model, CliToolKind kind,
                                          const ChatRequest& request, bool streaming) {
  std::optional<std::string> workspace;
  if (auto it = request.metadata.find("workspace"); it != request.metadata.end() && it->second.is_string())
    workspace = it->second.get<std::string>();
  ToolRun run;
  if (!workspace) {
    TRY_ASSIGN(run.owned, WorkFolder::create());
  }
  run.spec.argv.push_back(executable);
  for (auto& a : cli_arguments(kind, model, streaming, workspace.has_value())) run.spec.argv.push_back(std::move(a));
  run.spec.env = {{"NO_COLOR", "1"}, {"TERM", "dumb"}};
  run.spec.cwd = workspace ? *workspace : run.owned.path();
  return run;
}

// How many bytes at the end of `bytes` begin a character whose remaining bytes have not
// arrived yet (0 to 3); they wait for the next read instead of becoming U+FFFD.
std::size_t incomplete_utf8_tail(std::string_view bytes) {
  for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
    auto b = static_cast<unsigned char>(bytes[bytes.size() - k]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    auto fault = utf8_fault(bytes.substr(bytes.size() - k));
    return fault && fault->valid_up_to == 0 && !fault->length ? k : 0;
  }
  return 0;
}

// The tool's standard error, read to its end on a thread of its own: the text when it is
// valid UTF-8 (of its first `cap` bytes), else, or when reading fails, the empty text.
// It ends with the tool (ChildOutput stops at the tool's end) or at `until`.
std::string collect_stderr(ChildOutput err, ProcessClock::time_point until, std::size_t cap) {
  std::string bytes;
  bool truncated = false;
  char buf[4096];
  while (true) {
    if (ProcessClock::now() >= until) return {};
    auto r = err.read(buf, sizeof buf, until);
    if (!r.ok() || r.value().timed_out) return {};
    if (r.value().size == 0) break;
    std::size_t keep = std::min(r.value().size, cap - std::min(cap, bytes.size()));
    if (keep < r.value().size) truncated = true;
    bytes.append(buf, keep);
  }
  if (truncated) bytes.resize(bytes.size() - incomplete_utf8_tail(bytes));
  return is_utf8(bytes) ? bytes : std::string();
}

// One started streaming run. Dropping it ends the tool's process group, waits for the
// prompt writer and the error collector (both end as soon as the tool is gone), then
// removes the owned folder.
class CliRun {
 public:
  CliRun(WorkFolder folder, PipedChild child, CliToolKind kind, ProcessClock::time_point deadline)
      : folder_(std::move(folder)), child_(std::move(child)), kind_(kind), deadline_(deadline) {
    out_ = child_.take_stdout();
  }
  ~CliRun() {
    child_.end();
    out_.close();
    if (writer_.joinable()) writer_.join();
    if (collector_.joinable()) collector_.join();
  }

  // Starts the prompt writer and the error collector.
  Result<Unit, AiError> start_helpers(std::string prompt, std::size_t stderr_cap) {
    try {
      writer_ = std::thread([in = child_.take_stdin(), prompt = std::move(prompt), until = deadline_]() mutable {
        // A failed write is not reported: the tool just sees a short input.
        (void)in.write_all(prompt, until);
        in.close();
      });
      std::promise<std::string> text;
      stderr_text_ = text.get_future();
      collector_ = std::thread([err = child_.take_stderr(), text = std::move(text), until = deadline_,
                                stderr_cap]() mutable { text.set_value(collect_stderr(std::move(err), until, stderr_cap)); });
    } catch (const std::system_error& e) {
      return err(AiError(AiError::Http{e.what()}));
    }
    return Unit{};
  }

  // The next item of the run: a chunk, an error (the run is over), or none at the end.
  // `over` is set when the run has nothing more to give.
  std::optional<ChunkItem> step(bool& over) {
    over = true;
    while (true) {
      if (ProcessClock::now() >= deadline_) return ChunkItem(timeout_error());
      auto r = out_.read(buf_, sizeof buf_, deadline_);
      if (!r.ok()) return ChunkItem(AiError(AiError::Http{r.error().text()}));
      if (r.value().timed_out) return ChunkItem(timeout_error());
      if (r.value().size == 0) return ending();
      carry_.append(buf_, r.value().size);
      std::size_t tail = incomplete_utf8_tail(carry_);
      lines_ += lossy_utf8(std::string_view(carry_).substr(0, carry_.size() - tail));
      carry_.erase(0, carry_.size() - tail);
      if (kind_ == CliToolKind::Copilot) {
        if (lines_.empty()) continue;
        over = false;
        return ChunkItem(std::exchange(lines_, std::string()));
      }
      auto text = take_complete_lines(lines_, kind_, spoken_);
      if (!text.ok()) return ChunkItem(std::move(text).error());
      if (!text.value().empty()) {
        over = false;
        return ChunkItem(std::move(text).value());
      }
    }
  }

 private:
  // After the end of the output: the last line, the exit status and the error output.
  std::optional<ChunkItem> ending() {
    lines_ += lossy_utf8(carry_);  // a character cut off by the end of the output
    carry_.clear();
    std::string final_text;
    if (kind_ == CliToolKind::Copilot) {
      final_text = std::exchange(lines_, std::string());
    } else {
      lines_ += "\n";
      auto text = take_complete_lines(lines_, kind_, spoken_);
      if (!text.ok()) return ChunkItem(std::move(text).error());
      final_text = std::move(text).value();
    }
    auto exit = child_.wait_until(deadline_);
    if (!exit.ok()) return ChunkItem(AiError(AiError::Http{exit.error().text()}));
    if (!exit.value()) return ChunkItem(timeout_error());
    std::string stderr_text;
    if (stderr_text_.valid() && stderr_text_.wait_until(deadline_) == std::future_status::ready)
      stderr_text = stderr_text_.get();
    const ExitStatus& status = *exit.value();
    if (!status.success())
      return ChunkItem(cli_failure_error(status.exit_code ? *status.exit_code : -status.signal, stderr_text));
    if (final_text.empty()) return std::nullopt;
    return ChunkItem(std::move(final_text));
  }

  WorkFolder folder_;  // declared first: removed after everything else is gone
  PipedChild child_;
  ChildOutput out_;
  CliToolKind kind_;
  ProcessClock::time_point deadline_;
  std::thread writer_, collector_;
  std::future<std::string> stderr_text_;
  std::string lines_;  // decoded output waiting for its line end
  std::string carry_;  // bytes of a character whose rest has not arrived
  bool spoken_ = false;  // a message of the answer has been given
  char buf_[4096];
};

// The streamed answer of a tool: nothing runs before the first item is asked for; then
// each item is read from the tool's output as it arrives.
class CliChunkStream : public ChunkStream {
 public:
  CliChunkStream(std::string executable, std::string model, CliToolKind kind, ChatRequest request)
      : executable_(std::move(executable)), model_(std::move(model)), kind_(kind), request_(std::move(request)) {}

  std::optional<ChunkItem> next() override {
    if (state_ == State::NotStarted) {
      state_ = State::Finished;
      auto started = start();
      if (!started.ok()) return ChunkItem(std::move(started).error());
      run_ = std::move(started).value();
      state_ = State::Running;
    }
    if (state_ != State::Running) return std::nullopt;
    bool over = false;
    auto item = run_->step(over);
    if (over) {
      run_.reset();  // the tool's group ended, the helpers joined, the folder removed
      state_ = State::Finished;
    }
    return item;
  }

 private:
  enum class State { NotStarted, Running, Finished };

  Result<std::unique_ptr<CliRun>, AiError> start() {
    const CliSettings s = cli_settings();
    std::string prompt = flatten_prompt(request_.messages);
    TRY_ASSIGN(ToolRun setup, prepare_tool_run(executable_, model_, kind_, request_, true));
    request_ = ChatRequest{};
    auto program = resolve_program(setup.spec.argv[0]);
    if (!program) return err(start_error(executable_, kind_, IoError::from_errno(ENOENT)));
    setup.spec.argv[0] = *program;
    auto child = PipedChild::start(setup.spec);
    if (!child.ok()) return err(start_error(executable_, kind_, child.error()));
    auto run = std::make_unique<CliRun>(std::move(setup.owned), std::move(child).value(), kind_,
                                        ProcessClock::now() + s.run_timeout);
    TRY(run->start_helpers(std::move(prompt), s.output_cap));
    return run;
  }

  std::string executable_;
  std::string model_;
  CliToolKind kind_;
  ChatRequest request_;
  State state_ = State::NotStarted;
  std::unique_ptr<CliRun> run_;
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

std::optional<std::string> parse_model_line(std::string_view line) {
  auto sep = line.find(" - ");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view slug = trim(line.substr(0, sep));
  if (slug.empty() || slug.find(' ') != std::string_view::npos) return std::nullopt;
  return std::string(slug);
}

Result<Completion, AiError> CliProvider::complete(ChatRequest request) const {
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
    if (trim(text).empty()) text = stdout_text;
    return err(cli_failure_error(exit_status(out), text));
  }
  Completion c;
  switch (kind_) {
    case CliToolKind::Claude: {
      auto value = nlohmann::json::parse(trim(stdout_text), nullptr, false);
      if (value.is_discarded()) {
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
      if (is_error && is_error->is_boolean() && is_error->get<bool>()) return err(cli_failure_error(1, c.text));
      break;
    }
    case CliToolKind::Codex: {
      bool messages = false, spoken = false;
      for (auto line : split_lines(stdout_text)) {
        auto ev = parse_cli_event(CliToolKind::Codex, line);
        if (auto* t = std::get_if<std::string>(&ev)) {
          messages = true;
          append_message(c.text, spoken, *t);
        }
        if (auto* e = std::get_if<AiError>(&ev)) return err(std::move(*e));
      }
      if (!messages) c.text = std::string(trim(stdout_text));
      break;
    }
    case CliToolKind::Copilot:
    case CliToolKind::Cursor: c.text = std::string(trim(stdout_text)); break;
  }
  return c;
}

Result<std::unique_ptr<ChunkStream>, AiError> CliProvider::stream(ChatRequest request) const {
  return std::unique_ptr<ChunkStream>(std::make_unique<CliChunkStream>(executable_, model_, kind_, std::move(request)));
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
      for (auto line : split_lines(lossy_utf8(run.value().out)))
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
  auto first = split_lines(out, LineEnds::kCrLfOrFinalCr, 1);
  status.version = first.empty() ? std::string() : std::string(trim(first.front()));
  return status;
}

}  // namespace tarnwick::ai
