/*
 * Turns a chat request into a process ready to start, and runs short probes of a tool.
 * prepare_tool_run picks the working folder, fills in the command line from cli_arguments and
 * hands back the spec together with the folder it may own. run_probe builds its own small spec and
 * goes through run_tool, which replaces argv[0] with a full path just before the process starts. A
 * WorkFolder has one owner at a time, and that owner must outlive the child working in it.
 */
#include "providers/cli_process.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "tarnwick/base/i18n.h"

namespace fs = std::filesystem;

namespace tarnwick::ai {
namespace {

// Atomic because runs may start on several threads; it gives each folder of this process its own
// number.
std::atomic<std::uint64_t> folder_counter{0};

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

Result<WorkFolder, AiError> WorkFolder::create() {
  std::string name = (fs::temp_directory_path() / ("tarnwick-ai-" + std::to_string(::getpid()) + "-" +
                                                   std::to_string(folder_counter.fetch_add(1)) + "-XXXXXX"))
                         .string();
  // mkdtemp replaces the X's inside `name` and creates the folder open to its owner only. errno is
  // read at once, before another call can change it.
  if (!::mkdtemp(name.data())) return err(AiError(AiError::Http{IoError::from_current_errno().text()}));
  WorkFolder f;
  f.path_ = name;
  return f;
}

// A moved-from string may keep its text, so it is cleared; otherwise the old object's destructor
// would delete the folder that now belongs to this one.
WorkFolder::WorkFolder(WorkFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }

WorkFolder& WorkFolder::operator=(WorkFolder&& o) noexcept {
  // Without this check, assigning an object to itself would delete its own folder.
  if (this != &o) {
    remove();
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

// Clearing the path makes a second call do nothing. A failed removal is ignored, as the destructor
// also comes through here.
void WorkFolder::remove() {
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove_all(path_, ec);
    path_.clear();
  }
}

std::optional<fs::path> user_folder() {
  if (const char* h = std::getenv("HOME")) return fs::path(h);
  if (const char* u = std::getenv("USERPROFILE")) return fs::path(u);
  return std::nullopt;
}

std::vector<std::string> absolute_path_entries() {
  std::vector<std::string> entries;
  const char* path = std::getenv("PATH");
  std::string_view rest(path ? path : "");
  // "/usr/bin::bin:/opt/x" gives "/usr/bin" and "/opt/x".
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') entries.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return entries;
}

std::optional<std::string> resolve_program(const std::string& executable) {
  // A name with a slash skips PATH and is only made absolute. Whether the file exists is not
  // checked here, so a missing one fails when it is started.
  if (executable.find('/') != std::string::npos) {
    std::error_code ec;
    fs::path full = fs::absolute(executable, ec);
    if (ec) return std::nullopt;
    return full.string();
  }
  if (executable.empty()) return std::nullopt;
  for (const auto& entry : absolute_path_entries()) {
    std::string candidate = entry + "/" + executable;
    // Both tests are needed: X_OK also holds for a folder that may be entered.
    if (regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// argv must hold at least the program, since its first element is read unchecked.
Result<ProcessOutput, IoError> run_tool(ProcessSpec spec) {
  auto program = resolve_program(spec.argv[0]);
  if (!program) return err(IoError::from_errno(ENOENT));
  spec.argv[0] = *program;
  return run_process(spec);
}

Result<ProcessOutput, IoError> run_probe(const std::string& executable, const char* argument) {
  const CliSettings s = cli_settings();
  ProcessSpec spec;
  spec.argv = {executable, argument};
  spec.env = {{"NO_COLOR", "1"}};
  spec.deadline = s.probe_timeout;
  spec.output_cap = s.output_cap;
  return run_tool(spec);
}

AiError timeout_error() { return AiError(AiError::Provider{translate("error.ai.cliTimeout"), 0}); }

AiError start_error(const std::string& executable, CliToolKind kind, const IoError& e) {
  // ENOTDIR means that a part of the path is not a folder, so the tool counts as missing too.
  if (e.code == ENOENT || e.code == ENOTDIR)
    return AiError(AiError::Other{translate(
        "error.ai.cliMissing", {{"cli", std::string(cli_executable_name(kind))}, {"path", executable}})});
  return AiError(AiError::Http{executable + ": " + e.text()});
}

int exit_status(const ProcessOutput& out) { return out.exit_code ? *out.exit_code : -out.signal; }

Result<ToolRun, AiError> prepare_tool_run(const std::string& executable, const std::string& model, CliToolKind kind,
                                          const ChatRequest& request, bool streaming) {
  // A "workspace" that is not a string counts as none, and the run gets a fresh folder.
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
  // The owned folder travels in the same ToolRun as the spec, so it isn't removed before the child
  // can start in it.
  run.spec.cwd = workspace ? *workspace : run.owned.path();
  return run;
}

}  // namespace tarnwick::ai
