// Changed-file statistics of commits, ranges and stashes, and single-file diffs of ranges
// and stashes.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_set>

#include "engine/diffs_and_blame/diff.h"
#include "engine/filters/blob_stream.h"
#include "engine/remote/promisor.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

std::string status_of(git_delta_t status) {
  switch (status) {
    case GIT_DELTA_ADDED: return "added";
    case GIT_DELTA_DELETED: return "deleted";
    case GIT_DELTA_MODIFIED: return "modified";
    case GIT_DELTA_RENAMED: return "renamed";
    default: return "other";
  }
}

// Blobs larger than this are counted by libgit2, which takes them as it always did (one
// over its own limit, 512 MiB, is binary by its size).
constexpr std::size_t kLargestCountedBlob = 16u << 20;
// Threads at most, the calling one included, and files at least for each.
constexpr std::size_t kCountThreads = 4;
constexpr std::size_t kFilesPerThread = 64;

// The line counts of one delta of a diff of two trees, read from its two blobs by the
// engine; a delta left is counted by libgit2 afterwards.
struct BlobCount {
  bool counted = false;
  std::uint32_t additions = 0, deletions = 0;
};

bool regular_or_link(std::uint16_t mode) {
  return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE || mode == GIT_FILEMODE_LINK;
}

// Whether the engine counts this delta itself: an added, deleted or modified file or link
// whose blobs differ (a change of the mode alone and a submodule stay with libgit2, as
// every delta did).
bool counted_here(const git_diff_delta* delta) {
  switch (delta->status) {
    case GIT_DELTA_ADDED: return regular_or_link(delta->new_file.mode);
    case GIT_DELTA_DELETED: return regular_or_link(delta->old_file.mode);
    case GIT_DELTA_MODIFIED:
      return regular_or_link(delta->old_file.mode) && regular_or_link(delta->new_file.mode) &&
             !git_oid_equal(&delta->old_file.id, &delta->new_file.id);
    default: return false;
  }
}

// A blob of at most kLargestCountedBlob bytes; none for anything else, missing or unreadable
// (left to libgit2, which says what it is). The blob is read whole at once: asking its size
// first walks its whole delta chain in the pack, which costs more than the read.
OdbObjectHandle counted_blob(git_odb* odb, const git_oid& id) {
  git_odb_object* raw_blob = nullptr;
  if (git_odb_read(&raw_blob, odb, &id) < 0) {
    git_error_clear();
    return nullptr;
  }
  OdbObjectHandle blob(raw_blob);
  if (git_odb_object_type(raw_blob) != GIT_OBJECT_BLOB || git_odb_object_size(raw_blob) > kLargestCountedBlob)
    return nullptr;
  return blob;
}

// Counts a delta from its blobs as libgit2's patch of it counts: the patch is made from the
// two buffers, where libgit2 looks no attribute up and tells text from binary by the bytes,
// as its diff does where no attribute applies.
void count_from_blobs(git_odb* odb, const git_diff_delta* delta, const git_diff_options& opts, BlobCount& out) {
  OdbObjectHandle old_blob, new_blob;
  if (delta->status != GIT_DELTA_ADDED && !(old_blob = counted_blob(odb, delta->old_file.id))) return;
  if (delta->status != GIT_DELTA_DELETED && !(new_blob = counted_blob(odb, delta->new_file.id))) return;
  auto data = [](const OdbObjectHandle& blob) {
    return blob ? static_cast<const char*>(git_odb_object_data(blob.get())) : nullptr;
  };
  auto size = [](const OdbObjectHandle& blob) { return blob ? git_odb_object_size(blob.get()) : 0; };
  git_patch* raw_patch = nullptr;
  if (git_patch_from_buffers(&raw_patch, data(old_blob), size(old_blob), nullptr, data(new_blob), size(new_blob),
                             nullptr, &opts) < 0 ||
      !raw_patch) {
    git_error_clear();
    return;
  }
  PatchHandle patch(raw_patch);
  std::size_t context = 0, additions = 0, deletions = 0;
  if (git_patch_line_stats(&context, &additions, &deletions, raw_patch) < 0) {
    git_error_clear();
    return;
  }
  out.additions = static_cast<std::uint32_t>(additions);
  out.deletions = static_cast<std::uint32_t>(deletions);
  out.counted = true;
}

// The counts of every delta the engine can take (counted_here), read on a few threads, each
// through an object store of its own; none when an attribute could apply to one of them
// (a diff driver, `binary`, `-diff`): then libgit2 counts every delta with its look-ups.
std::vector<BlobCount> count_plain_deltas(git_repository* repo, git_diff* diff) {
  const std::size_t n = git_diff_num_deltas(diff);
  std::vector<const git_diff_delta*> deltas(n, nullptr);
  std::vector<std::string_view> paths;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff, i);
    if (!delta || !counted_here(delta)) continue;
    deltas[i] = delta;
    ++taken;
    paths.push_back(delta_path(delta));
  }
  const char* workdir = git_repository_workdir(repo);
  if (taken == 0 || !workdir) return {};
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo) < 0) {
    git_error_clear();
    return {};
  }
  IndexHandle index(raw_index);
  // The index libgit2 looks attribute files up in, as git last wrote it.
  if (git_index_read(raw_index, 0) < 0) {
    git_error_clear();
    return {};
  }
  if (!no_attribute_can_apply(repo, raw_index, workdir, paths)) return {};

  git_diff_options opts;
  git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  std::vector<BlobCount> counts(n);
  std::atomic<std::size_t> next{0};
  share_out_reads(repo, std::clamp<std::size_t>(taken / kFilesPerThread, 1, kCountThreads), [&](git_odb* odb) {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;)
      if (deltas[i]) count_from_blobs(odb, deltas[i], opts, counts[i]);
  });
  return counts;
}

// One FileChange per delta in libgit2's order. The counts come from each file's patch; a
// patch that cannot be counted gives 0 and 0, but a file whose content is not in the store
// fails the list: its counts are unknown, not zero. The engine counts the files and links
// whose blobs it can read itself where no attribute applies (count_plain_deltas); libgit2
// makes the patch of the others.
Result<std::vector<FileChange>, GitError> build_file_changes(git_repository* repo, git_diff* diff) {
  const std::vector<BlobCount> counts = count_plain_deltas(repo, diff);
  std::vector<FileChange> out;
  const std::size_t n = git_diff_num_deltas(diff);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff, i);
    if (!delta) break;
    FileChange fc{delta_display_path(delta), status_of(delta->status), 0, 0};
    if (i < counts.size() && counts[i].counted) {
      fc.additions = counts[i].additions;
      fc.deletions = counts[i].deletions;
      out.push_back(std::move(fc));
      continue;
    }
    git_patch* patch = nullptr;
    const int made = git_patch_from_diff(&patch, diff, i);
    if (made == GIT_ENOTFOUND) {
      git_error_clear();
      return err(GitError::Message{translate("error.object.missing", {{"path", fc.path}})});
    }
    if (made == 0 && patch) {
      PatchHandle owned(patch);
      std::size_t context = 0, additions = 0, deletions = 0;
      if (git_patch_line_stats(&context, &additions, &deletions, patch) == 0) {
        fc.additions = static_cast<std::uint32_t>(additions);
        fc.deletions = static_cast<std::uint32_t>(deletions);
      }
    }
    git_error_clear();
    out.push_back(std::move(fc));
  }
  return out;
}

bool is_tree_entry(const git_tree_entry* e) { return git_tree_entry_type(e) == GIT_OBJECT_TREE; }

// Two entries of one tree in git's order: by the bytes of their names, a folder's name read
// as if it ended in '/'.
int tree_order(const git_tree_entry* x, const git_tree_entry* y) {
  const std::string_view a = git_tree_entry_name(x), b = git_tree_entry_name(y);
  const std::size_t n = std::min(a.size(), b.size());
  if (const int c = std::memcmp(a.data(), b.data(), n)) return c;
  const unsigned char ca = a.size() > n ? a[n] : (is_tree_entry(x) ? '/' : 0);
  const unsigned char cb = b.size() > n ? b[n] : (is_tree_entry(y) ? '/' : 0);
  return int{ca} - int{cb};
}

// Adds the paths below `prefix` at which the trees `a` and `b` differ to `out`: a file, link
// or submodule whose id or mode changed or that one side lacks, a folder that one side lacks
// (libgit2's diff limited to it takes what is below it); only the folders whose ids differ
// are read, as git's own diff of two trees reads them. False when a tree cannot be read or
// its entries are not in git's order.
bool add_changed_paths(git_repository* repo, const git_tree* a, const git_tree* b, const std::string& prefix,
                       std::vector<std::string>& out) {
  const std::size_t na = git_tree_entrycount(a), nb = git_tree_entrycount(b);
  std::size_t i = 0, j = 0;
  const git_tree_entry *last_a = nullptr, *last_b = nullptr;
  while (i < na || j < nb) {
    const git_tree_entry* ea = i < na ? git_tree_entry_byindex(a, i) : nullptr;
    const git_tree_entry* eb = j < nb ? git_tree_entry_byindex(b, j) : nullptr;
    if ((ea && last_a && tree_order(last_a, ea) >= 0) || (eb && last_b && tree_order(last_b, eb) >= 0)) return false;
    const int c = !ea ? 1 : !eb ? -1 : tree_order(ea, eb);
    if (c < 0) {
      out.push_back(prefix + git_tree_entry_name(ea));
      last_a = ea, ++i;
      continue;
    }
    if (c > 0) {
      out.push_back(prefix + git_tree_entry_name(eb));
      last_b = eb, ++j;
      continue;
    }
    last_a = ea, ++i;
    last_b = eb, ++j;
    if (git_oid_equal(git_tree_entry_id(ea), git_tree_entry_id(eb)) &&
        git_tree_entry_filemode(ea) == git_tree_entry_filemode(eb))
      continue;
    if (!is_tree_entry(ea)) {
      out.push_back(prefix + git_tree_entry_name(ea));
      continue;
    }
    git_tree *raw_a = nullptr, *raw_b = nullptr;
    if (git_tree_lookup(&raw_a, repo, git_tree_entry_id(ea)) < 0) {
      git_error_clear();
      return false;
    }
    TreeHandle sub_a(raw_a);
    if (git_tree_lookup(&raw_b, repo, git_tree_entry_id(eb)) < 0) {
      git_error_clear();
      return false;
    }
    TreeHandle sub_b(raw_b);
    if (!add_changed_paths(repo, raw_a, raw_b, prefix + git_tree_entry_name(ea) + "/", out)) return false;
  }
  return true;
}

// The file changes between two trees (either may be none: every file added or deleted).
// Where both are given, the diff is limited to the paths at which they differ, found by
// reading only the folders that differ, where libgit2 would read both trees whole; the deltas
// are the same, in the same order.
Result<std::vector<FileChange>, GitError> tree_file_changes(git_repository* repo, git_tree* old_tree,
                                                            git_tree* new_tree) {
  std::vector<std::string> changed;
  if (old_tree && new_tree && add_changed_paths(repo, old_tree, new_tree, "", changed)) {
    if (changed.empty()) return std::vector<FileChange>{};
    // A name that is a file on one side and a folder on the other comes twice.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    DiffOptions opts;
    opts.limit_to_paths(std::move(changed));
    TRY_ASSIGN(DiffHandle diff, diff_trees(repo, old_tree, new_tree, opts.get()));
    return build_file_changes(repo, diff.get());
  }
  TRY_ASSIGN(DiffHandle diff, diff_trees(repo, old_tree, new_tree, nullptr));
  return build_file_changes(repo, diff.get());
}

std::string stash_rev(std::uint32_t index, std::string_view ending) {
  return "stash@{" + std::to_string(index) + ending.data();
}

// The untracked-files tree of a stash entry; none when the stash saved none.
TreeHandle stash_untracked_tree(git_repository* repo, std::uint32_t index) {
  auto tree = revision_tree(repo, stash_rev(index, "}^3"));
  if (!tree.ok()) {
    git_error_clear();
    return nullptr;
  }
  return std::move(tree).value();
}

// Paths in component order: each component compared by its bytes, so "src/x" sorts before
// "src-b/y" although '-' is below '/' as a byte.
bool path_less(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

}  // namespace

GitResult<std::vector<FileChange>> DefaultGitEngine::commit_file_stats(Repository& repo, const std::string& oid) {
  TRY(Promisor(repo, credential_helper_, FetchLocks::kLetOthersIn).for_commit_diff(oid));
  TRY_ASSIGN(auto trees, commit_trees(raw(repo), oid));
  return tree_file_changes(raw(repo), trees.first.get(), trees.second.get());
}

GitResult<std::vector<FileChange>> DefaultGitEngine::range_file_stats(Repository& repo, const std::string& base,
                                                                      const std::string& head) {
  TRY(Promisor(repo, credential_helper_, FetchLocks::kLetOthersIn).for_revision_diff(base, head));
  TRY_ASSIGN(TreeHandle base_tree, revision_tree(raw(repo), base));
  TRY_ASSIGN(TreeHandle head_tree, revision_tree(raw(repo), head));
  return tree_file_changes(raw(repo), base_tree.get(), head_tree.get());
}

GitResult<std::optional<FileDiff>> DefaultGitEngine::range_file_diff(Repository& repo, const std::string& base,
                                                                     const std::string& head,
                                                                     const std::string& path) {
  TRY_ASSIGN(std::string git_path, single_file_path(path));
  TRY(Promisor(repo, credential_helper_, FetchLocks::kLetOthersIn).for_revision_diff(base, head, &git_path));
  TRY_ASSIGN(TreeHandle base_tree, revision_tree(raw(repo), base));
  TRY_ASSIGN(TreeHandle head_tree, revision_tree(raw(repo), head));
  return single_path_tree_diff(raw(repo), base_tree.get(), head_tree.get(), path, std::nullopt);
}

GitResult<std::vector<FileChange>> DefaultGitEngine::stash_file_stats(Repository& repo, std::uint32_t index) {
  TRY_ASSIGN(std::vector<FileChange> list, range_file_stats(repo, stash_rev(index, "}^"), stash_rev(index, "}")));
  if (TreeHandle untracked = stash_untracked_tree(raw(repo), index)) {
    TRY_ASSIGN(DiffHandle diff, diff_trees(raw(repo), nullptr, untracked.get(), nullptr));
    TRY_ASSIGN(std::vector<FileChange> extra, build_file_changes(raw(repo), diff.get()));
    std::unordered_set<std::string> tracked;
    tracked.reserve(list.size());
    for (const auto& fc : list) tracked.insert(fc.path);
    for (auto& fc : extra)
      if (!tracked.count(fc.path)) list.push_back(std::move(fc));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const FileChange& a, const FileChange& b) { return path_less(a.path, b.path); });
  return list;
}

GitResult<std::optional<FileDiff>> DefaultGitEngine::stash_file_diff(Repository& repo, std::uint32_t index,
                                                                     const std::string& path) {
  TRY_ASSIGN(std::optional<FileDiff> tracked, range_file_diff(repo, stash_rev(index, "}^"), stash_rev(index, "}"), path));
  if (tracked) return tracked;
  TreeHandle untracked = stash_untracked_tree(raw(repo), index);
  if (!untracked) return std::optional<FileDiff>();
  return single_path_tree_diff(raw(repo), nullptr, untracked.get(), path, std::nullopt);
}

}  // namespace tarnwick::git
