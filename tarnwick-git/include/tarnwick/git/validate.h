#pragma once
// The checks every value from the page passes before it reaches git or the file system.
// Refusals are GitError::Message with the text translated in the current language. Those
// of a new reference's name, which libgit2 answers, are in the engine's ref_names.h.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/repository.h"

namespace tarnwick::git {

// The text libgit2 callers get for data holding a NUL byte.
inline constexpr std::string_view kNulByteMessage = "data contained a nul byte that could not be represented as a string";
GitError nul_byte_error();

// The longest branch, remote, tag or worktree name: git keeps each name as files and
// folders below the git folder, one per part between slashes, with ".lock" added while it
// writes one; a file name has at most 255 bytes.
inline constexpr std::size_t kMaxNameBytes = 1024;
inline constexpr std::size_t kMaxNamePartBytes = 250;
// "error.ref.tooLong" for a name longer than either bound; nothing else is looked at.
Result<Unit, GitError> check_name_length(std::string_view name);
// A name handed to libgit2 (branch, remote, tag): no NUL byte, and bounded as above.
Result<Unit, GitError> check_name(std::string_view name);

// The name of a new remote: as check_name, not starting with '-' ("error.ref.dash"),
// and a name libgit2 takes for a remote (its own text otherwise).
Result<Unit, GitError> check_remote_name(std::string_view name);

// Branch, remote, tag, revision and commit-id values bound for a git command line
// (bounded as names are).
Result<Unit, GitError> check_git_value(std::string_view value);
// Remote URLs (clone, new remote, changed URL). The caller keeps using the URL as given.
Result<Unit, GitError> check_remote_url(std::string_view url);
// An HTTP(S) URL that carries a password in its user part ("http://user:secret@host/r"),
// cut as git's credential code reads it: the user part ends at the first '@' before the
// host's end, the name at its first ':'. An empty password counts as none.
struct UrlPassword {
  std::string url;       // the URL without ":" and the password ("http://user@host/r")
  std::string username;  // percent-decoded
  std::string password;  // percent-decoded
};
std::optional<UrlPassword> split_url_password(std::string_view url);
// A path relative to the working-tree root, read as Linux reads it ('/' separates, a
// backslash or a colon is a character of a name): a path starting with '/'
// ("error.path.absolute") and a ".." component ("error.path.traversal") are refused.
Result<Unit, GitError> check_relative_path(std::string_view relative);
// A path of the working tree as the page names one file or folder in it, checked by every
// operation that takes such paths before anything is read or changed. On top of
// check_relative_path (NUL, absolute, ".."), refused: the empty path ("Empty path"), an
// empty or "." component between slashes, a trailing slash included (the path would name
// a file by another spelling than the one git keeps), and a component that names the git
// folder in any spelling git itself refuses: ".git" or its short name "git~1" in any case,
// followed only by dots and spaces or by a ':' stream name (components cut at '/' and at a
// backslash for this check alone, as git does with its default core.protectNTFS).
Result<Unit, GitError> check_worktree_path(std::string_view path);
// The working-tree root joined with a path relative to it, refused as check_relative_path
// refuses and when it names no file below the root ("error.path.traversal").
Result<std::string, GitError> join_repo_path(std::string_view root, std::string_view relative);
// Refuses a repository-relative path whose folders go through a symbolic link inside the
// working tree `root`, as git does ("error.path.beyondLink"): nothing outside the working
// tree is read, deleted or written through one.
Result<Unit, GitError> refuse_beyond_symlink(const std::string& root, const std::string& git_path);
// The repository's own folders (its git folder, and the common folder its worktrees share),
// wherever they lie, and the check that keeps every write of a working-tree path out of
// them: git takes the working tree to be the folder that holds ".git", and in some layouts
// (a separate git folder placed inside the working tree, core.worktree naming a folder above
// the git folder) a folder of the repository lies inside it under another name.
class GitFolders {
 public:
  explicit GitFolders(const Repository& repo);
  GitFolders(std::optional<std::string> workdir, const std::string& git_dir, const std::string& common_dir);
  // Refuses ("error.path.repositoryFolder") a working-tree path that is one of the folders,
  // lies inside one or holds one, as written or on disk (its folders followed through links).
  Result<Unit, GitError> refuse(std::string_view git_path) const;
  // The same by name alone, without the disk: for the paths of a walk of the working tree.
  bool covers(std::string_view git_path) const;
  // The folders' places inside the working tree, relative to it (none in the usual layouts,
  // where the git folder is the working tree's ".git" or lies outside it).
  const std::vector<std::string>& inside_worktree() const { return inside_; }

 private:
  std::optional<std::string> workdir_;  // canonical, closing '/'
  std::vector<std::string> folders_;    // canonical, no closing '/'
  std::vector<std::string> inside_;
  // The folders refuse() has resolved through links, by their written path (none for one
  // that cannot be): one object serves one call, on one thread.
  mutable std::unordered_map<std::string, std::optional<std::string>> placed_;
};
// The working folder every git run needs; "error.repo.bare" without one.
Result<std::string, GitError> require_workdir(const Repository& repo);

}  // namespace tarnwick::git
