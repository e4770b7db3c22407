#include "tarnwick/git/validate.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "engine/foundation/libgit2.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

GitError refusal(std::string_view key, const TranslateParams& params = {}) {
  return GitError::Message{translate(key, params)};
}

}  // namespace

GitError nul_byte_error() { return GitError::Git{0, std::string(kNulByteMessage)}; }

Result<Unit, GitError> check_name_length(std::string_view name) {
  bool too_long = name.size() > kMaxNameBytes;
  for (std::string_view part : split_every(name, '/')) too_long = too_long || part.size() > kMaxNamePartBytes;
  if (!too_long) return Unit{};
  return err(refusal("error.ref.tooLong",
                     {{"max", std::to_string(kMaxNameBytes)}, {"part", std::to_string(kMaxNamePartBytes)}}));
}

Result<Unit, GitError> check_name(std::string_view name) {
  if (has_nul(name)) return err(nul_byte_error());
  return check_name_length(name);
}

Result<Unit, GitError> check_remote_name(std::string_view name) {
  TRY(check_name(name));
  if (!name.empty() && name.front() == '-') return err(refusal("error.ref.dash", {{"value", std::string(name)}}));
  int valid = 0;
  const std::string owned(name);
  if (git_remote_name_is_valid(&valid, owned.c_str()) < 0) return err(last_git_error());
  if (!valid) return err(GitError::Git{GIT_ERROR_CONFIG, "'" + quoted_prefix(name) + "' is not a valid remote name."});
  return Unit{};
}

Result<Unit, GitError> check_git_value(std::string_view value) {
  if (value.empty()) return err(refusal("error.ref.empty"));
  if (value.front() == '-') return err(refusal("error.ref.dash", {{"value", std::string(value)}}));
  TRY(check_name_length(value));
  if (has_line_break(value)) return err(refusal("error.ref.invalidChars"));
  if (has_nul(value)) return err(nul_byte_error());
  return Unit{};
}

Result<Unit, GitError> check_remote_url(std::string_view url) {
  std::string_view t = trim(url);
  if (t.empty()) return err(refusal("error.url.empty"));
  if (t.front() == '-') return err(refusal("error.url.dash"));
  // A line break is refused wherever it stands, also in the white space around the URL:
  // git receives the URL untrimmed.
  if (has_line_break(url)) return err(refusal("error.url.newline"));
  for (std::string_view transport : {"ext", "fd", "gcrypt"}) {
    if (ascii_istarts_with(t, std::string(transport) + "::"))
      return err(refusal("error.url.transport", {{"transport", std::string(transport)}}));
  }
  if (has_nul(url)) return err(nul_byte_error());
  return Unit{};
}

std::optional<UrlPassword> split_url_password(std::string_view url) {
  std::size_t start;
  if (url.rfind("https://", 0) == 0)
    start = 8;
  else if (url.rfind("http://", 0) == 0)
    start = 7;
  else
    return std::nullopt;
  std::size_t host_end = url.find_first_of("/?#", start);
  if (host_end == std::string_view::npos) host_end = url.size();
  std::size_t at = url.find('@', start);
  if (at == std::string_view::npos || at >= host_end) return std::nullopt;
  std::size_t colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at || colon + 1 == at) return std::nullopt;
  UrlPassword out;
  out.url = std::string(url.substr(0, colon)) + std::string(url.substr(at));
  out.username = percent_decode(url.substr(start, colon - start));
  out.password = percent_decode(url.substr(colon + 1, at - colon - 1));
  return out;
}

Result<Unit, GitError> check_relative_path(std::string_view relative) {
  const TranslateParams params{{"path", std::string(relative)}};
  if (has_nul(relative)) return err(nul_byte_error());
  // Linux paths: only '/' separates, so "c:x", "\x" and "a\..\b" are names git keeps.
  if (!relative.empty() && relative.front() == '/') return err(refusal("error.path.absolute", params));
  for (std::string_view part : split_every(relative, '/'))
    if (part == "..") return err(refusal("error.path.traversal", params));
  return Unit{};
}

Result<Unit, GitError> refuse_beyond_symlink(const std::string& root, const std::string& git_path) {
  std::string prefix = root;
  if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
  // The folders on the way: the components before the last slash.
  const std::size_t last = git_path.rfind('/');
  const std::string_view folders = last == std::string::npos ? std::string_view() : std::string_view(git_path).substr(0, last);
  for (std::string_view part : path_components(folders)) {
    prefix += part;
    struct stat st;
    if (::lstat(prefix.c_str(), &st) != 0) break;  // nothing there: nothing to follow
    if (S_ISLNK(st.st_mode)) return err(refusal("error.path.beyondLink", {{"path", lossy_utf8(git_path)}}));
    prefix.push_back('/');
  }
  return Unit{};
}

namespace {

// Whether one component names the git folder: ".git" or "git~1" in any case, then nothing
// but dots and spaces up to its end or to a ':' (the forms that reach the git folder on
// the file systems git protects against, refused by git on every platform).
bool names_git_folder(std::string_view part) {
  std::string_view rest;
  if (ascii_istarts_with(part, ".git"))
    rest = part.substr(4);
  else if (ascii_istarts_with(part, "git~1"))
    rest = part.substr(5);
  else
    return false;
  for (char c : rest) {
    if (c == ':') return true;
    if (c != '.' && c != ' ') return false;
  }
  return true;
}

}  // namespace

Result<Unit, GitError> check_worktree_path(std::string_view path) {
  if (has_nul(path)) return err(nul_byte_error());
  if (path.empty()) return err(refusal("error.path.empty"));
  TRY(check_relative_path(path));
  const std::string shown = lossy_utf8(path);
  for (std::string_view part : split_every(path, '/'))
    if (part.empty() || part == ".")
      return err(refusal("error.path.emptyPart", {{"path", shown}}));
  // git keeps its folder safe from the names that reach it on Windows file systems too, where
  // a backslash separates: those components are refused as git refuses them here.
  for (std::string_view part : split_every(path, kWindowsPathSeparators))
    if (names_git_folder(part)) return err(refusal("error.path.gitFolder", {{"path", shown}}));
  return Unit{};
}

Result<std::string, GitError> join_repo_path(std::string_view root, std::string_view relative) {
  TRY(check_relative_path(relative));
  // An empty path (or one of "." and separators only) would name the working-tree root.
  if (path_components(relative).empty())
    return err(refusal("error.path.traversal", {{"path", std::string(relative)}}));
  // The path itself is joined unchanged: a backslash is a character of a file name here.
  std::string out(root);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(relative);
  return out;
}

namespace {

// Whether `path` is `folder` or lies inside it (both without a closing '/').
bool is_within(std::string_view path, std::string_view folder) {
  if (folder == "/") return true;
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

// Where `full` (an absolute path) lies on disk: its deepest existing folder resolved through
// links, what does not exist yet and its last component as written (a link at the path
// itself is the path: a write replaces or removes the link, never what it names).
// Each folder is resolved once per `known` (the folders resolved so far, none for one that
// cannot be): the paths of one call share most of their folders.
std::string on_disk_place(const std::string& full, std::unordered_map<std::string, std::optional<std::string>>& known) {
  std::size_t slash = full.rfind('/');
  if (slash == std::string::npos || slash == 0) return full;
  std::string folder = full.substr(0, slash);
  std::string rest = full.substr(slash);
  for (;;) {
    auto at = known.find(folder);
    if (at == known.end()) {
      std::optional<std::string> resolved;
      if (char* found = ::realpath(folder.c_str(), nullptr)) {
        resolved = found;
        std::free(found);
        if (*resolved == "/") resolved->clear();
      }
      at = known.emplace(folder, std::move(resolved)).first;
    }
    if (at->second) return *at->second + rest;
    slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) return full;
    rest = folder.substr(slash) + rest;
    folder.resize(slash);
  }
}

}  // namespace

GitFolders::GitFolders(const Repository& repo) : GitFolders(repo.workdir(), repo.git_dir(), repo.common_dir()) {}

GitFolders::GitFolders(std::optional<std::string> workdir, const std::string& git_dir,
                       const std::string& common_dir) {
  if (!workdir) return;
  const std::string root = resolved_folder(*workdir);
  workdir_ = root == "/" ? root : root + "/";
  for (const std::string& dir : {git_dir, common_dir}) {
    if (dir.empty()) continue;
    std::string folder = resolved_folder(dir);
    // A folder that holds the working tree itself (a worktree made inside a git folder)
    // would refuse every path: only the folders beside or below the working tree count.
    if (is_within(root, folder)) continue;
    if (std::find(folders_.begin(), folders_.end(), folder) != folders_.end()) continue;
    if (is_within(folder, root)) inside_.push_back(folder.substr(workdir_->size()));
    folders_.push_back(std::move(folder));
  }
}

bool GitFolders::covers(std::string_view git_path) const {
  for (const std::string& rel : inside_)
    if (is_within(git_path, rel) || is_within(rel, git_path)) return true;
  return false;
}

Result<Unit, GitError> GitFolders::refuse(std::string_view git_path) const {
  if (!workdir_ || folders_.empty()) return Unit{};
  const std::string written = *workdir_ + std::string(git_path);
  const std::string placed = on_disk_place(written, placed_);
  for (const std::string& folder : folders_) {
    for (const std::string& full : {written, placed}) {
      if (is_within(full, folder) || is_within(folder, full))
        return err(refusal("error.path.repositoryFolder",
                           {{"path", lossy_utf8(git_path)}, {"folder", lossy_utf8(folder)}}));
    }
  }
  return Unit{};
}

Result<std::string, GitError> require_workdir(const Repository& repo) {
  auto w = repo.workdir();
  if (!w) return err(refusal("error.repo.bare"));
  return *w;
}

}  // namespace tarnwick::git
