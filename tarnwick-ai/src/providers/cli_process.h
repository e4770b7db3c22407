#pragma once
// Running an AI command-line tool: the folder a run owns, the program's lookup on the
// absolute PATH entries, the run's command line and environment, and the errors of a run.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/ai/cli.h"
#include "tarnwick/base/process.h"

namespace tarnwick::ai {

// A fresh folder only this user can enter, removed with the run.
class WorkFolder {
 public:
  static Result<WorkFolder, AiError> create();
  WorkFolder() = default;
  WorkFolder(WorkFolder&& o) noexcept;
  WorkFolder& operator=(WorkFolder&& o) noexcept;
  ~WorkFolder() { remove(); }
  void remove();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The user's home folder (HOME, else USERPROFILE), where the tools keep their files.
std::optional<std::filesystem::path> user_folder();

// The absolute entries of PATH, in order: an empty or relative entry would search the
// current folder, so it is never taken.
std::vector<std::string> absolute_path_entries();

// A bare program name is looked up on the absolute PATH entries only; none when it is not
// there. A relative path is taken from the program's own folder, where the tool check
// tries it: the child starts in the run's working folder (a repository, for a deep
// review), whose file of that name must never run.
std::optional<std::string> resolve_program(const std::string& executable);

// run_process with the program resolved first; a missing program fails as not found.
Result<ProcessOutput, IoError> run_tool(ProcessSpec spec);

// The tool run with one argument ("--version", "--list-models") within the probe limit.
Result<ProcessOutput, IoError> run_probe(const std::string& executable, const char* argument);

AiError timeout_error();
// A tool that could not be started: not installed (or not found), or another failure.
AiError start_error(const std::string& executable, CliToolKind kind, const IoError& e);
// The exit code, or the signal that ended the tool as a negative number.
int exit_status(const ProcessOutput& out);

// What a tool run needs before it starts: its command line, environment and working
// folder, and the fresh folder it owns when the request names no workspace.
struct ToolRun {
  WorkFolder owned;
  ProcessSpec spec;
};
Result<ToolRun, AiError> prepare_tool_run(const std::string& executable, const std::string& model, CliToolKind kind,
                                          const ChatRequest& request, bool streaming);

}  // namespace tarnwick::ai
