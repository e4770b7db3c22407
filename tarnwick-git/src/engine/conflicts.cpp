// Reading the conflicts of the index with their three versions, and naming the operation
// that left them.
#include <sys/stat.h>

#include <cstring>

#include "engine/libgit2.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/engine.h"

namespace tarnwick::git {
namespace {

using ConflictIteratorHandle = Handle<git_index_conflict_iterator, git_index_conflict_iterator_free>;
using BlobHandle = Handle<git_blob, git_blob_free>;

// A default-constructed Version, with empty text and not binary, also stands for a side that lacks
// the file, so the text alone cannot tell a deleted file from an empty one.
struct Version {
  std::string text;
  bool binary = false;
};

// One side of a conflict: nothing for a side that lacks the file, else its blob's whole
// content decoded leniently; binary when any byte of it is zero.
Result<Version, GitError> read_version(git_repository* repo, const git_index_entry* entry) {
  if (!entry) return Version{};
  git_blob* raw_blob = nullptr;
  TRY(check(git_blob_lookup(&raw_blob, repo, &entry->id)));
  BlobHandle blob(raw_blob);
  const char* data = static_cast<const char*>(git_blob_rawcontent(blob.get()));
  const auto size = static_cast<std::size_t>(git_blob_rawsize(blob.get()));
  // A null content pointer becomes an empty view, so the search and the decoding below never touch
  // it.
  std::string_view bytes(data ? data : "", data ? size : 0);
  Version v;
  v.binary = bytes.find('\0') != std::string_view::npos;
  v.text = lossy_utf8(bytes);
  return v;
}

// Any stat failure counts as absent, a dangling link included; a directory counts as present,
// which the rebase markers need.
bool exists_following_links(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

GitResult<std::vector<ConflictEntry>> DefaultGitEngine::conflict_entries(Repository& repo) {
  git_repository* r = raw(repo);
  TRY_ASSIGN(auto index, fresh_index(r));
  git_index_conflict_iterator* raw_it = nullptr;
  TRY(check(git_index_conflict_iterator_new(&raw_it, index.get())));
  ConflictIteratorHandle it(raw_it);

  std::vector<ConflictEntry> out;
  while (true) {
    const git_index_entry* ancestor = nullptr;
    const git_index_entry* ours = nullptr;
    const git_index_entry* theirs = nullptr;
    int rc = git_index_conflict_next(&ancestor, &ours, &theirs, it.get());
    // The end of the iteration is a nonzero code too, so it must be caught before check(rc) would
    // turn it into an error.
    if (rc == GIT_ITEROVER) break;
    TRY(check(rc));
    // At least one side carries the path: for a file we deleted and they changed, ours is null and
    // the path comes from theirs.
    const git_index_entry* named = ours ? ours : theirs ? theirs : ancestor;
    if (!named) continue;
    TRY_ASSIGN(Version base, read_version(r, ancestor));
    TRY_ASSIGN(Version current, read_version(r, ours));
    TRY_ASSIGN(Version incoming, read_version(r, theirs));
    ConflictEntry e;
    e.path = lossy_utf8(named->path ? std::string_view(named->path) : std::string_view());
    e.base = std::move(base.text);
    e.current = std::move(current.text);
    e.incoming = std::move(incoming.text);
    // These flags tell a side that deleted the file from one that left it empty, as both give
    // empty text.
    e.has_current = ours != nullptr;
    e.has_incoming = theirs != nullptr;
    e.is_binary = base.binary || current.binary || incoming.binary;
    out.push_back(std::move(e));
  }
  return out;
}

GitResult<std::string> DefaultGitEngine::operation_in_progress(Repository& repo) {
  // The repository's own git folder: a linked worktree has its own markers.
  std::string dir = repo.git_dir();
  // back() below needs a non-empty string.
  if (dir.empty()) return std::string("conflict");
  if (dir.back() != '/') dir.push_back('/');
  // The order matters, as the first marker found wins: a rebase stopped on a conflict can leave
  // CHERRY_PICK_HEAD beside rebase-merge, and is still named "rebase".
  static constexpr std::pair<const char*, const char*> kMarkers[] = {
      {"MERGE_HEAD", "merge"},
      {"rebase-merge", "rebase"},
      {"rebase-apply", "rebase"},
      {"CHERRY_PICK_HEAD", "cherry-pick"},
      {"REVERT_HEAD", "revert"},
  };
  for (const auto& [marker, kind] : kMarkers)
    if (exists_following_links(dir + marker)) return std::string(kind);
  // Conflicts can exist without any marker, as after a stash apply.
  return std::string("conflict");
}

}  // namespace tarnwick::git
