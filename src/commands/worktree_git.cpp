#include "commands/worktree_git.h"

#include <cerrno>

#include "tarnwick/base/process.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::app {

Result<std::string, core::WorktreeError> run_git(const std::string& dir, const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.argv = {"git", "-C", dir};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto run = run_process(spec);
  if (!run.ok()) {
    IoError e = std::move(run).error();
    // No git on the search path: the process layer's own words for it.
    if (e.code == ENOENT) e = IoError::described("program not found");
    return err(core::WorktreeError::Io{std::move(e)});
  }
  const ProcessOutput& out = run.value();
  if (out.success()) return lossy_utf8(out.out);
  return err(core::WorktreeError::Git{std::string(trim(lossy_utf8(out.err)))});
}

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Lines split at "\n" (a "\r" before it goes with it); a last line without "\n" counts.
template <class F>
void each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

std::vector<WorktreeInfo> parse_worktree_porcelain(std::string_view output) {
  std::vector<WorktreeInfo> list;
  std::optional<WorktreeInfo> open;
  each_line(output, [&](std::string_view line) {
    if (line.empty()) {
      if (open) list.push_back(std::move(*open));
      open.reset();
    } else if (starts_with(line, "worktree ")) {
      open.emplace();  // an entry still open without an empty line after it is dropped
      open->path = std::string(line.substr(9));
    } else if (!open) {
      // lines outside a record are ignored
    } else if (starts_with(line, "HEAD ")) {
      open->head = std::string(line.substr(5));
    } else if (starts_with(line, "branch ")) {
      std::string_view b = line.substr(7);
      if (starts_with(b, "refs/heads/")) b.remove_prefix(11);
      open->branch = std::string(b);
    } else if (line == "detached") {
      open->is_detached = true;
    } else if (line == "bare") {
      open->is_bare = true;
    }
  });
  if (open) list.push_back(std::move(*open));
  if (!list.empty()) list.front().is_main = true;
  return list;
}

}  // namespace tarnwick::app
