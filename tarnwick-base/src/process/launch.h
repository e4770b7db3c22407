#pragma once
// What every start of a child needs before anything runs: the checks of its description,
// the child's environment (the parent's with the edits applied) and the program its search
// path gives.
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/base/process.h"

namespace tarnwick::detail {

// The program file that the search path `path_value` gives for `name` (none: the usual
// folders); a name with '/' is used as it is. Only absolute entries are searched.
std::optional<std::string> search_path(const std::string& name, const char* path_value);

// The NUL-ended array of pointers into `v`, which must outlive it, for exec.
std::vector<char*> c_strings(std::vector<std::string>& v);

struct Launch {
  std::vector<std::string> env_entries;
  std::string program;
};

// Checks the description of the run (one that may give the child bytes to read only where
// `takes_stdin`), then builds the child's environment and finds its program. Sets up the
// program's own handling of children first (prepare_process_once).
Result<Launch, IoError> prepare_launch(const ProcessSpec& spec, bool takes_stdin);

}  // namespace tarnwick::detail
