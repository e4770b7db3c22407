// The conflicts of the index with their three versions, their resolution one file at a
// time, and the operation that left them, continued or aborted with git.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine/filters/filter_drivers.h"
#include "engine/foundation/libgit2.h"
#include "engine/write_safety/git_run_record.h"
#include "engine/write_safety/index_lock.h"
#include "engine/write_safety/recovery.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/os_error.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/runner.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {

struct Version {
  std::string text;
  bool binary = false;
};

// One side of a conflict: nothing for a side that lacks the file, else its blob's whole
// content decoded leniently; binary when any byte of it is zero.
Result<Version, GitError> read_version(git_repository* repo, const std::optional<git_oid>& id) {
  if (!id) return Version{};
  git_blob* raw_blob = nullptr;
  TRY(check(git_blob_lookup(&raw_blob, repo, &*id)));
  BlobHandle blob(raw_blob);
  const char* data = static_cast<const char*>(git_blob_rawcontent(blob.get()));
  const auto size = static_cast<std::size_t>(git_blob_rawsize(blob.get()));
  std::string_view bytes(data ? data : "", data ? size : 0);
  Version v;
  v.binary = has_nul(bytes);
  v.text = lossy_utf8(bytes);
  return v;
}

bool exists_following_links(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// One conflict of the index as it is stored: the path's bytes and the two sides' blobs.
struct StoredConflict {
  std::string path;  // the current entry's path, else the incoming one's, else the ancestor's
  std::optional<git_oid> ancestor;
  std::optional<git_oid> current;
  std::optional<git_oid> incoming;
};

Result<std::vector<StoredConflict>, GitError> stored_conflicts(git_repository* repo) {
  TRY_ASSIGN(auto index, current_index(repo));
  git_index_conflict_iterator* raw_it = nullptr;
  TRY(check(git_index_conflict_iterator_new(&raw_it, index.get())));
  ConflictIteratorHandle it(raw_it);
  std::vector<StoredConflict> out;
  while (true) {
    const git_index_entry* ancestor = nullptr;
    const git_index_entry* ours = nullptr;
    const git_index_entry* theirs = nullptr;
    int rc = git_index_conflict_next(&ancestor, &ours, &theirs, it.get());
    if (rc == GIT_ITEROVER) break;
    TRY(check(rc));
    const git_index_entry* named = ours ? ours : theirs ? theirs : ancestor;
    if (!named) continue;
    StoredConflict c;
    c.path = named->path ? named->path : "";
    if (ancestor) c.ancestor = ancestor->id;
    if (ours) c.current = ours->id;
    if (theirs) c.incoming = theirs->id;
    out.push_back(std::move(c));
  }
  return out;
}

GitError not_conflicted(std::string_view given) {
  return GitError::Message{translate("error.app.conflictNotFound", {{"path", lossy_utf8(given)}})};
}

// What stood at a path before a resolution changes it, kept under a second name (a hard
// link, no copy) in the git folder until the index holds the resolution, so that a failure
// of the index puts the path back as it was. Without a git folder on the same file system
// nothing is kept, and a failure says what stays done.
class KeptFile {
 public:
  static KeptFile keep(const std::string& git_dir, const std::string& full) {
    static std::atomic<unsigned> counter{0};
    KeptFile k;
    k.full_ = full;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) {
      k.state_ = State::kNothingThere;
      return k;
    }
    std::string dir = git_dir;
    if (!dir.empty() && dir.back() != '/') dir.push_back('/');
    k.kept_ = dir + "tarnwick-resolve-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    // A link names the link itself, never what it points to.
    if (!dir.empty() && ::linkat(AT_FDCWD, full.c_str(), AT_FDCWD, k.kept_.c_str(), 0) == 0)
      k.state_ = State::kKept;
    else
      k.kept_.clear();
    return k;
  }
  KeptFile(KeptFile&& o) noexcept : full_(std::move(o.full_)), kept_(std::move(o.kept_)), state_(o.state_) {
    o.kept_.clear();
  }
  KeptFile(const KeptFile&) = delete;
  ~KeptFile() {
    if (!kept_.empty()) ::unlink(kept_.c_str());
  }

  // The path as it was: true when it is.
  bool put_back() {
    switch (state_) {
      case State::kNothingThere: {
        struct stat st;
        return ::lstat(full_.c_str(), &st) != 0 || ::unlink(full_.c_str()) == 0;
      }
      case State::kKept: {
        const bool back = ::rename(kept_.c_str(), full_.c_str()) == 0;
        kept_.clear();  // when it cannot go back, it stays in the git folder: never deleted
        return back;
      }
      case State::kNotKept: return false;
    }
    return false;
  }

 private:
  KeptFile() = default;
  enum class State { kNothingThere, kKept, kNotKept };
  std::string full_, kept_;
  State state_ = State::kNotKept;
};

// Resolves the conflict stored under `git_path`: the working-tree file gets the content
// (or goes when there is none), then the index takes the file (or drops the path) in place
// of the conflict's stages. Nothing in the index changes when the file cannot be written,
// and a failure of the index puts the file back as it was.
Result<Unit, GitError> resolve_stored(Repository& repo, const std::string& git_path,
                                      const std::optional<std::string_view>& content) {
  git_repository* r = raw(repo);
  TRY_ASSIGN(std::string workdir, require_workdir(repo));
  TRY_ASSIGN(std::string full, join_repo_path(workdir, git_path));
  TRY(GitFolders(repo).refuse(git_path));
  TRY(refuse_beyond_symlink(workdir, git_path));
  // git's lock first: an index someone else holds refuses the resolution before the file changes.
  TRY_ASSIGN(LockedIndex locked, take_index_for_write(r));
  KeptFile before = KeptFile::keep(repo.git_dir(), full);
  if (content) {
    if (auto made = make_folders_for("", full, FolderLinks::kFollow); !made.ok())
      return err(GitError::Io{std::move(made).error()});
    // The file is replaced: a symbolic link in its place goes, never written through.
    auto written = replace_file(full, *content, AtLink::kReplaceLink);
    if (!written.ok()) return err(GitError::Io{std::move(written).error()});
  } else {
    struct stat st;
    if (::lstat(full.c_str(), &st) == 0 && ::unlink(full.c_str()) != 0)
      return err(io_now());
  }
  auto staged = [&]() -> Result<Unit, GitError> {
    git_index* index = locked.index();
    TRY(check(git_index_conflict_remove(index, git_path.c_str())));
    if (content) {
      TRY(check(git_index_add_bypath(index, git_path.c_str())));
    } else if (git_index_remove_bypath(index, git_path.c_str()) < 0) {
      git_error_clear();
    }
    return locked.write();
  }();
  if (staged.ok() || before.put_back()) return staged;
  return err(GitError::Message{translate(
      "error.conflicts.resolvedOnDisk", {{"path", lossy_utf8(git_path)}, {"error", error_text(staged.error())}})});
}

// The conflict a resolve command names: its path compared component by component (a
// slash separates them, a backslash is part of a name).
Result<StoredConflict, GitError> conflict_named(git_repository* repo, std::string_view given) {
  TRY_ASSIGN(auto conflicts, stored_conflicts(repo));
  const auto wanted = path_components(given);
  for (auto& c : conflicts) {
    const std::string shown = lossy_utf8(c.path);
    if (path_components(shown) == wanted || path_components(c.path) == wanted) return std::move(c);
  }
  return err(not_conflicted(given));
}

// The git arguments that continue or abort each kind of operation. A merge is continued by
// a commit that takes git's prepared message without an editor; "--cleanup=strip" cleans it
// as the editor's road does (its "Conflicts:" lines, written with the repository's comment
// character, go), where a commit that is not edited would only trim white space. The others
// run their own continue with an editor that returns at once, which cleans the same way.
struct OperationArgs {
  std::string_view kind;
  bool continue_without_editor;  // "-c core.editor=true" before the continue arguments
  std::vector<std::string> continue_args;
  std::vector<std::string> abort_args;
};

const OperationArgs* operation_args(std::string_view kind) {
  static const OperationArgs table[] = {
      {"merge", false, {"commit", "--no-edit", "--cleanup=strip"}, {"merge", "--abort"}},
      {"rebase", true, {"rebase", "--continue"}, {"rebase", "--abort"}},
      {"cherry-pick", true, {"cherry-pick", "--continue"}, {"cherry-pick", "--abort"}},
      {"revert", true, {"revert", "--continue"}, {"revert", "--abort"}},
      {"conflict", false, {}, {"reset", "--merge"}},
  };
  for (const auto& op : table)
    if (op.kind == kind) return &op;
  return nullptr;
}

}  // namespace

GitResult<std::vector<ConflictEntry>> DefaultGitEngine::conflict_entries(Repository& repo) {
  git_repository* r = raw(repo);
  TRY_ASSIGN(auto stored, stored_conflicts(r));
  std::vector<ConflictEntry> out;
  for (const StoredConflict& c : stored) {
    TRY_ASSIGN(Version base, read_version(r, c.ancestor));
    TRY_ASSIGN(Version current, read_version(r, c.current));
    TRY_ASSIGN(Version incoming, read_version(r, c.incoming));
    ConflictEntry e;
    e.path = lossy_utf8(c.path);
    e.base = std::move(base.text);
    e.current = std::move(current.text);
    e.incoming = std::move(incoming.text);
    e.has_current = c.current.has_value();
    e.has_incoming = c.incoming.has_value();
    e.is_binary = base.binary || current.binary || incoming.binary;
    out.push_back(std::move(e));
  }
  return out;
}

GitResult<std::string> DefaultGitEngine::operation_in_progress(Repository& repo) {
  // The repository's own git folder: a linked worktree has its own markers.
  std::string dir = repo.git_dir();
  if (dir.empty()) return std::string("conflict");
  if (dir.back() != '/') dir.push_back('/');
  static constexpr std::pair<const char*, const char*> kMarkers[] = {
      {"MERGE_HEAD", "merge"},
      {"rebase-merge", "rebase"},
      {"rebase-apply", "rebase"},
      {"CHERRY_PICK_HEAD", "cherry-pick"},
      {"REVERT_HEAD", "revert"},
  };
  for (const auto& [marker, kind] : kMarkers)
    if (exists_following_links(dir + marker)) return std::string(kind);
  return std::string("conflict");
}

GitResult<Unit> DefaultGitEngine::resolve_with_content(Repository& repo, const std::string& path,
                                                       const std::optional<std::string>& content) {
  FilterScope filters(repo, FilterRuns::kUserWrite);
  TRY_ASSIGN(StoredConflict conflict, conflict_named(raw(repo), path));
  std::optional<std::string_view> bytes;
  if (content) bytes = *content;
  return resolve_stored(repo, conflict.path, bytes);
}

GitResult<Unit> DefaultGitEngine::resolve_from_worktree(Repository& repo, const std::string& path) {
  FilterScope filters(repo, FilterRuns::kUserWrite);
  git_repository* r = raw(repo);
  TRY_ASSIGN(StoredConflict conflict, conflict_named(r, path));
  TRY_ASSIGN(std::string workdir, require_workdir(repo));
  TRY_ASSIGN(std::string full, join_repo_path(workdir, conflict.path));
  TRY(GitFolders(repo).refuse(conflict.path));
  TRY(refuse_beyond_symlink(workdir, conflict.path));
  // A symbolic link counts as the file: it is staged as a link, whatever it points to.
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) return err(GitError::PathEncoding{lossy_utf8(path)});
  // A named pipe, a socket or a device has no content to stage, as git add refuses it; read
  // by its path, a pipe would hold the call and the repository's locks until a writer came.
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode))
    return err(GitError::Message{translate("error.stage.notAFile", {{"path", lossy_utf8(conflict.path)}})});
  TRY_ASSIGN(LockedIndex locked, take_index_for_write(r));
  TRY(check(git_index_conflict_remove(locked.index(), conflict.path.c_str())));
  TRY(check(git_index_add_bypath(locked.index(), conflict.path.c_str())));
  return locked.write();
}

GitResult<Unit> DefaultGitEngine::resolve_with_side(Repository& repo, const std::string& path, bool incoming) {
  FilterScope filters(repo, FilterRuns::kUserWrite);
  git_repository* r = raw(repo);
  TRY_ASSIGN(auto conflicts, stored_conflicts(r));
  // Only the path exactly as the listing shows it names a conflict here.
  const std::string wanted = lossy_utf8(path);
  for (const auto& c : conflicts) {
    if (lossy_utf8(c.path) != wanted) continue;
    const std::optional<git_oid>& side = incoming ? c.incoming : c.current;
    if (!side) return resolve_stored(repo, c.path, std::nullopt);
    git_blob* raw_blob = nullptr;
    TRY(check(git_blob_lookup(&raw_blob, r, &*side)));
    BlobHandle blob(raw_blob);
    // The side as a checkout writes it: through the path's filters (its driver's smudge).
    git_blob_filter_options options;
    TRY(check(git_blob_filter_options_init(&options, GIT_BLOB_FILTER_OPTIONS_VERSION)));
    options.flags = 0;
    BufGuard content;
    TRY(check(git_blob_filter(&content.buf, blob.get(), c.path.c_str(), &options)));
    return resolve_stored(repo, c.path, std::string_view(content.buf.ptr ? content.buf.ptr : "", content.buf.size));
  }
  return err(not_conflicted(path));
}

GitResult<Unit> DefaultGitEngine::continue_operation(Repository& repo) {
  TRY_ASSIGN(auto remaining, conflict_entries(repo));
  if (!remaining.empty()) return err(GitError::Message{translate("error.conflicts.pending")});
  TRY_ASSIGN(std::string kind, operation_in_progress(repo));
  const OperationArgs* op = operation_args(kind);
  if (!op || op->continue_args.empty()) return Unit{};
  TRY(require_workdir(repo));
  GitCommand command = GitCommand::in(place_of(repo));
  if (op->continue_without_editor) command.no_editor();
  command.args(op->continue_args);
  TRY(run_git_writing(raw(repo), command));
  return Unit{};
}

GitResult<Unit> DefaultGitEngine::abort_operation(Repository& repo) {
  TRY_ASSIGN(std::string kind, operation_in_progress(repo));
  const OperationArgs* op = operation_args(kind);
  if (!op) return Unit{};
  TRY(require_workdir(repo));
  TRY(run_git_writing(raw(repo), GitCommand::in(place_of(repo)).args(op->abort_args)));
  return Unit{};
}

}  // namespace tarnwick::git
