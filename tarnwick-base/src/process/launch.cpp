/*
 * Prepares the start of a child: the description is checked, the environment is built with its
 * edits, and the program is looked up on the search path that environment holds. The order
 * matters, since the lookup reads argv[0], which the checks have shown to exist, and the PATH left
 * after the edits. find_on_path does the same lookup with the program's own PATH.
 */
#include "process/launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "process/live_children.h"
#include "tarnwick/base/text.h"

extern char** environ;

namespace tarnwick {
namespace detail {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat st;
  // access alone would also accept a folder, whose X bit means it may be searched.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The parent's environment with the edits applied, in its original order.
std::vector<std::string> child_environment(const ProcessSpec& spec, std::optional<std::string>& path_value) {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  for (const auto& [name, value] : spec.env) {
    std::string prefix = name + "=";
    std::vector<std::string> kept;
    kept.reserve(entries.size() + 1);
    // Drops every entry of that name, duplicates too; an edit with a value is then appended at the
    // end, and one without a value just removes the variable.
    for (auto& entry : entries)
      if (entry.compare(0, prefix.size(), prefix) != 0) kept.push_back(std::move(entry));
    if (value) kept.push_back(prefix + *value);
    entries = std::move(kept);
  }
  for (const auto& entry : entries)
    if (entry.compare(0, 5, "PATH=") == 0) path_value = entry.substr(5);
  return entries;
}

// The refusals made before anything starts.
Result<Unit, IoError> check_spec(const ProcessSpec& spec) {
  if (spec.argv.empty()) return err(IoError::described("no program given"));
  // A C string ends at its first NUL, so the child would silently get a shortened argument.
  for (const auto& a : spec.argv)
    if (has_nul(a)) return err(IoError::from_errno(EINVAL));
  for (const auto& [name, value] : spec.env)
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || (value && has_nul(*value)))
      return err(IoError::from_errno(EINVAL));
  if (spec.cwd && has_nul(*spec.cwd)) return err(IoError::from_errno(EINVAL));
  return Unit{};
}

}  // namespace

std::optional<std::string> search_path(const std::string& name, const char* path_value) {
  if (name.empty()) return std::nullopt;
  // Whether this file exists or can be run is not looked at here.
  if (name.find('/') != std::string::npos) return name;
  std::string path = path_value ? path_value : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // For "/a:/b" (5 characters) start goes 0, 3, 6 and the loop ends; an empty path gives one empty
  // entry, which is skipped.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    // An empty or relative entry names a folder relative to the caller's working folder,
    // while the child resolves the same text in its own: such entries are never searched.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = dir + "/" + name;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

Result<Launch, IoError> prepare_launch(const ProcessSpec& spec, bool takes_stdin) {
  prepare_process_once();
  TRY(check_spec(spec));
  if (spec.stdin_bytes && !takes_stdin) return err(IoError::from_errno(EINVAL));
  Launch launch;
  std::optional<std::string> path_value;
  launch.env_entries = child_environment(spec, path_value);
  // When the edits removed PATH, path_value is empty and the default folders are searched.
  auto program = search_path(spec.argv[0], path_value ? path_value->c_str() : nullptr);
  if (!program) return err(IoError::from_errno(ENOENT));
  launch.program = std::move(*program);
  return launch;
}

}  // namespace detail

std::optional<std::string> find_on_path(const std::string& name) { return detail::search_path(name, std::getenv("PATH")); }

}  // namespace tarnwick
