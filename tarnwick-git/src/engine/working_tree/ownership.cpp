#include "engine/working_tree/ownership.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/foundation/repo_config.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::git {
namespace {

// The user git acts for: its effective user, or under sudo (root, with SUDO_UID a number)
// the user who called sudo.
uid_t sudo_caller(uid_t euid) {
  const char* text = std::getenv("SUDO_UID");
  if (!text || !*text) return euid;
  char* end = nullptr;
  errno = 0;
  const unsigned long id = std::strtoul(text, &end, 10);
  return *end == '\0' && errno == 0 ? static_cast<uid_t>(id) : euid;
}

// git's test of one path: the path itself (a link is not followed) belongs to the user git
// runs as; root also takes what root owns, and what the user who called sudo owns.
bool owned_by_runner(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  const uid_t euid = ::geteuid();
  if (euid == 0 && st.st_uid == 0) return true;
  return st.st_uid == (euid == 0 ? sudo_caller(euid) : euid);
}

std::string without_closing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A safe.directory value as git reads a path setting: "~/" and "~user/" lead to a home
// folder, and nothing else changes (no "." or ".." resolved, no closing slash dropped). None
// where git could not read it as a path, which then matches nothing.
std::optional<std::string> as_path(std::string_view value) {
  if (value.rfind("%(prefix)/", 0) == 0) return std::nullopt;
  if (value.empty() || value.front() != '~') return std::string(value);
  const std::size_t slash = value.find('/');
  const std::string user(value.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
  const std::string rest(slash == std::string_view::npos ? std::string_view() : value.substr(slash));
  if (user.empty()) {
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    return std::string(home) + rest;
  }
  const passwd* pw = ::getpwnam(user.c_str());
  if (!pw) return std::nullopt;
  return std::string(pw->pw_dir) + rest;
}

// Whether the user's settings let git into the repository known by `path`: the entries of
// safe.directory in the system and global files (with what they include) and in the
// program's environment, in git's order, never the repository's own. An empty entry forgets
// those before it, "*" lets every repository in, any other must name the path exactly.
bool listed_safe(const std::string& path) {
  bool safe = false;
  auto judge = [&](const char* value) {
    if (!value || !*value) {
      safe = false;
    } else if (std::string_view(value) == "*") {
      safe = true;
    } else if (const auto named = as_path(value); named && *named == path) {
      safe = true;
    }
  };
  // No repository: a conditional include on the repository's folder does not apply, as
  // git reads these settings before it knows one.
  if (auto files = RepoConfig::users_own(nullptr); files.ok())
    files->each("^safe\\.directory$", [&](std::string_view, const char* value) { judge(value); });
  for (const auto& [name, value] : environment_entries("safe", "directory"))
    if (name == "safe.directory") judge(value.c_str());
  return safe;
}

}  // namespace

std::optional<GitError> ownership_refusal(git_repository* repo) {
  const std::string git_dir = without_closing_slash(git_repository_path(repo));
  const char* raw_workdir = git_repository_workdir(repo);
  // Where git is told the git folder, it makes no such check.
  if (raw_workdir && !finds_repository(raw_workdir, git_dir)) return std::nullopt;
  // git checks where it finds the repository from the folder it starts in: the working
  // tree, its ".git" file and the git folder, or the bare repository's folder alone; it
  // knows the repository by the working tree's path (the git folder's for a bare one).
  std::optional<std::string> gitfile;
  std::string worktree;
  if (raw_workdir) {
    worktree = resolved_folder(raw_workdir);
    struct stat st;
    const std::string dot = worktree + "/.git";
    if (::lstat(dot.c_str(), &st) == 0 && S_ISREG(st.st_mode)) gitfile = dot;
  }
  const std::string known_as = worktree.empty() ? resolved_folder(git_dir) : worktree;
  // The git folder as git names it: the one a ".git" file leads to, the working tree's
  // ".git", or the bare repository's own folder.
  const std::string checked_git_dir = worktree.empty() ? known_as : gitfile ? git_dir : worktree + "/.git";
  const bool owned = (!gitfile || owned_by_runner(*gitfile)) && (worktree.empty() || owned_by_runner(worktree)) &&
                     owned_by_runner(checked_git_dir);
  if (owned || listed_safe(known_as)) return std::nullopt;
  return GitError::Message{translate("error.repo.dubiousOwnership", {{"path", lossy_utf8(known_as)}})};
}

}  // namespace tarnwick::git
