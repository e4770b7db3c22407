#pragma once
// The diff machinery shared by the patch, diff, statistics and stash operations: diff
// options, the trees compared, and the builders that turn a libgit2 diff into the
// engine's records.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/diffs_and_blame/unfiltered_diffs.h"
#include "engine/foundation/libgit2.h"
#include "engine/history/revisions.h"
#include "tarnwick/git/engine.h"

namespace tarnwick::git {

// Lines kept per FileDiff; later lines are dropped and the diff is marked truncated.
inline constexpr std::uint32_t kFileDiffLineBudget = 4000;

// Diff options with the storage their pathspec points into. Not movable once a pathspec is
// set: build it where it is used.
class DiffOptions {
 public:
  DiffOptions();
  DiffOptions(const DiffOptions&) = delete;
  DiffOptions& operator=(const DiffOptions&) = delete;

  git_diff_options* get() { return &opts_; }
  void set_context(Context context) {
    if (context) opts_.context_lines = *context;
  }
  void add_flags(std::uint32_t flags) { opts_.flags |= flags; }
  // Limits the diff to one path (libgit2's form, '/' separators). Matching is literal:
  // wildcard characters in the name match only themselves.
  void limit_to(std::string git_path);
  // Limits the diff to these paths exactly (each a file, or a folder and what is below it).
  void limit_to_paths(std::vector<std::string> git_paths);
  // The one path the diff was limited to, if any.
  const std::string* single_path() const {
    return spec_ && spec_->items().size() == 1 ? &spec_->items().front() : nullptr;
  }

 private:
  git_diff_options opts_;
  std::unique_ptr<StrArray> spec_;
};

// The path of a delta: the new side's, else the old side's, else empty.
std::string_view delta_path(const git_diff_delta* delta);
// The same in its display form: each invalid UTF-8 sequence becomes U+FFFD, so a list holding
// one odd name still answers every file.
std::string delta_display_path(const git_diff_delta* delta);

// A path the page names one file of a tree or of the working tree with, as libgit2 takes it:
// NUL, absolute forms and ".." components are refused as everywhere else, and so is a path
// that names no file at all (empty, or only "." and separators).
Result<std::string, GitError> single_file_path(std::string_view path);

Result<DiffHandle, GitError> diff_trees(git_repository* repo, git_tree* old_tree, git_tree* new_tree,
                                        git_diff_options* opts);

// Which deltas of a diff a list shows; every one when empty.
using DeltaFilter = std::function<bool(const git_diff_delta*)>;
std::vector<FilePatch> build_file_patches(git_diff* diff, const DeltaFilter& shown = {});
Result<std::vector<FileDiff>, GitError> build_file_diffs(git_diff* diff, const DeltaFilter& shown = {});
// A patch's FileDiff under `path` (its display form): its hunks in patch order, at most
// kFileDiffLineBudget lines. A hunk is opened by its first line of content, also after the
// budget is spent (with no lines). Binary by the patch's delta, else by `delta` when given.
Result<FileDiff, GitError> file_diff_of_patch(git_patch* patch, std::string path,
                                              const git_diff_delta* delta = nullptr);
// The diff of the delta whose path is exactly `git_path`, or none.
Result<std::optional<FileDiff>, GitError> file_diff_named(git_diff* diff, std::string_view git_path);

// Whether the index-to-working-tree diff of the whole tree first narrows its paths with the
// quick pass of the status (status_candidates), or lets libgit2 compare every index entry.
// The answer is the same; only tests ask for the whole tree, to show it. With
// kNarrowedFileDiffs, for lists of FileDiff records (no patch text), the tracked files that
// no filter or attribute can reach are moreover diffed by the engine itself
// (unfiltered_diffs.h) and kept out of libgit2's diff.
enum class WorktreePass { kNarrowed, kWholeTree, kNarrowedFileDiffs };

// The index against the working tree (unstaged), or HEAD's tree against the index (staged),
// as the working diffs show them; no diff when the first pass finds nothing to compare.
// `shown` leaves out what git's diff does not list: a file marked skip-worktree that is
// missing from the disk (libgit2 lists it deleted; git never compares it with the disk).
class WorktreeAttributesForDiff;
struct WorkingDiff {
  // Where a .gitattributes on disk differs from the index's, the index libgit2 reads
  // attributes from holds only the others while the diff lives (first: it goes last).
  std::shared_ptr<WorktreeAttributesForDiff> attributes;
  DiffHandle diff;  // none when every candidate was judged by the engine (kNarrowedFileDiffs)
  IndexHandle index;
  DeltaFilter shown;
  // kNarrowedFileDiffs: the modified files the engine diffed itself, by path; none of them is
  // in `diff`. No rename or copy could pair with them there: libgit2's diff of the index with
  // the working tree lists no added file (an intent-to-add one comes modified), the only
  // target either could have.
  std::vector<UnfilteredDiff> unfiltered;
};
Result<std::optional<WorkingDiff>, GitError> working_diff(git_repository* repo, bool staged, DiffOptions& opts,
                                                          WorktreePass pass = WorktreePass::kNarrowed);
// The records of a working diff made with `opts`, in order: each of libgit2's deltas that
// `shown` keeps (a path whose kind changed as git shows it, the old side's lines removed,
// then the new side's added), with the files the engine diffed itself in their places.
Result<std::vector<FileDiff>, GitError> working_file_diffs(git_repository* repo, bool staged, WorkingDiff& diff,
                                                           const git_diff_options& opts);

// Answers the diff of the one path between two trees (none when it did not change).
Result<std::optional<FileDiff>, GitError> single_path_tree_diff(git_repository* repo, git_tree* old_tree,
                                                                git_tree* new_tree, const std::string& path,
                                                                Context context);

}  // namespace tarnwick::git
