// Patches and structured file diffs of the working tree and of commits.
#include "engine/diffs_and_blame/diff.h"
#include "engine/filters/filter_drivers.h"
#include "engine/filters/worktree_attributes.h"
#include "engine/foundation/libgit2_path_checks.h"
#include "engine/history/history.h"
#include "engine/remote/promisor.h"
#include "engine/working_tree/index_cached_tree.h"
#include "engine/working_tree/worktree_scan.h"

#include "tarnwick/base/i18n.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {

// ---- options, paths, trees ----

DiffOptions::DiffOptions() { git_diff_options_init(&opts_, GIT_DIFF_OPTIONS_VERSION); }

// The copied pathspec struct only points at strings that spec_ owns, so this object must outlive
// each libgit2 call that gets its options. Calling this again replaces the earlier limit and frees
// its strings.
void DiffOptions::limit_to(std::string git_path) {
  spec_ = std::make_unique<StrArray>(std::vector<std::string>{std::move(git_path)});
  opts_.pathspec = *spec_->get();
  // The page names one file: no wildcard may reach another. The delta is still matched by
  // its exact path afterwards (file_diff_named), as libgit2 also takes files below a folder.
  opts_.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
}

// Names are taken literally here too, so a file called "a*.txt" selects itself and not its
// neighbours. An empty list does not mean "no file": libgit2 reads a pathspec without entries as
// no limit at all, so a caller must deal with that case before it gets here.
void DiffOptions::limit_to_paths(std::vector<std::string> git_paths) {
  spec_ = std::make_unique<StrArray>(std::move(git_paths));
  opts_.pathspec = *spec_->get();
  opts_.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
}

// The new side wins, so a renamed file goes by its new name. The view points into the delta and is
// valid only as long as the git_diff that holds it. It is empty when neither side has a path.
std::string_view delta_path(const git_diff_delta* delta) {
  if (delta->new_file.path) return delta->new_file.path;
  if (delta->old_file.path) return delta->old_file.path;
  return {};
}

// For showing only. Bytes that are not UTF-8 are changed by the decoding, so comparisons with a
// git path use delta_path instead.
std::string delta_display_path(const git_diff_delta* delta) { return lossy_utf8(delta_path(delta)); }

// The form of a path that the single-file diffs match against deltas. A path that passes the first
// check but has no component names no file, and is refused here rather than handed on as a limit.
Result<std::string, GitError> single_file_path(std::string_view path) {
  TRY(check_relative_path(path));
  if (path_components(path).empty())
    return err(GitError::Message{translate("error.path.traversal", {{"path", std::string(path)}})});
  return to_git_path(path);
}

// A null tree stands for the empty one, so every file of the other side is then added or deleted.
// Null options mean libgit2's defaults. The handle returned owns the diff.
Result<DiffHandle, GitError> diff_trees(git_repository* repo, git_tree* old_tree, git_tree* new_tree,
                                        git_diff_options* opts) {
  git_diff* diff = nullptr;
  TRY(check(git_diff_tree_to_tree(&diff, repo, old_tree, new_tree, opts)));
  return DiffHandle(diff);
}

// ---- builders ----

std::vector<FilePatch> build_file_patches(git_diff* diff, const DeltaFilter& shown) {
  std::vector<FilePatch> out;
  const std::size_t n = git_diff_num_deltas(diff);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff, i);
    // An empty filter shows every delta. The index i still counts the hidden ones, because
    // git_patch_from_diff needs the position in the diff and not the position in the result.
    if (!delta || (shown && !shown(delta))) continue;
    FilePatch fp{std::string(delta_path(delta)), {}};
    git_patch* patch = nullptr;
    // A patch that cannot be made does not fail the list: the file keeps its entry, with an empty
    // text. build_file_diffs is stricter and returns the error.
    if (git_patch_from_diff(&patch, diff, i) == 0 && patch) {
      PatchHandle owned(patch);
      BufGuard buf;
      if (git_patch_to_buf(&buf.buf, patch) == 0) fp.patch = lossy_utf8(std::string_view(buf.buf.ptr, buf.buf.size));
    }
    // Failures above are swallowed, so libgit2's stored message is dropped as well. Otherwise a
    // later, unrelated error could be reported with it.
    git_error_clear();
    out.push_back(std::move(fp));
  }
  return out;
}

namespace {

// Lines that carry no content of the file: file, hunk and binary headers, and the three
// end-of-file-without-line-break markers.
bool is_skipped_origin(char origin) {
  switch (origin) {
    case GIT_DIFF_LINE_DEL_EOFNL:
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_BINARY:
    case GIT_DIFF_LINE_FILE_HDR:
    case GIT_DIFF_LINE_HUNK_HDR:
      return true;
    default:
      return false;
  }
}

// Relies on is_skipped_origin having been asked first: whatever is neither an addition nor a
// deletion counts as context here, and a header or marker line would too.
DiffLineKind kind_of(char origin) {
  if (origin == GIT_DIFF_LINE_ADDITION) return DiffLineKind::Add;
  if (origin == GIT_DIFF_LINE_DELETION) return DiffLineKind::Del;
  return DiffLineKind::Context;
}

std::string header_text(const git_diff_hunk* hunk) {
  if (!hunk) return {};
  // The header sits in a fixed array inside the hunk, so the length is capped at the array's size
  // and the text is never read as a C string.
  std::size_t len = hunk->header_len < sizeof hunk->header ? hunk->header_len : sizeof hunk->header;
  std::string decoded = lossy_utf8(std::string_view(hunk->header, len));
  std::string_view t = trim(decoded);  // a header starts with "@@": only its end is blank
  return std::string(t);
}

// The line without its line break. A carriage return before it is the line's own, as git
// shows it: a change of line endings alone shows two lines that differ.
std::string content_text(const git_diff_line* line) {
  // The content is not null-terminated, so its length bounds it. "x\r\n" becomes "x\r" and "x\n"
  // becomes "x", and at most one line break is taken off.
  std::string_view c(line->content, line->content_len);
  if (!c.empty() && c.back() == '\n') c.remove_suffix(1);
  return lossy_utf8(c);
}

std::optional<std::uint32_t> lineno(int n) {
  if (n < 0) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

}  // namespace

// Borrows the patch and copies all text out of it, so the result may outlive it. The delta is only
// a fallback for the flags and may be null.
Result<FileDiff, GitError> file_diff_of_patch(git_patch* raw_patch, std::string path, const git_diff_delta* delta) {
  FileDiff fd;
  fd.path = std::move(path);
  const git_diff_delta* pd = git_patch_get_delta(raw_patch);
  // The patch's own delta is asked first, then the one passed in. With neither, the flags are 0
  // and the file counts as text.
  fd.is_binary = ((pd ? pd->flags : delta ? delta->flags : 0) & GIT_DIFF_FLAG_BINARY) != 0;

  // One budget for the whole file, shared by its hunks, and not one for each hunk.
  std::uint32_t budget = kFileDiffLineBudget;
  const std::size_t hunks = git_patch_num_hunks(raw_patch);
  for (std::size_t h = 0; h < hunks; ++h) {
    const git_diff_hunk* hunk = nullptr;
    std::size_t lines = 0;
    TRY(check(git_patch_get_hunk(&hunk, &lines, raw_patch, h)));
    std::optional<std::string> header;  // decoded on the hunk's first line of content
    for (std::size_t l = 0; l < lines; ++l) {
      const git_diff_line* line = nullptr;
      TRY(check(git_patch_get_line_in_hunk(&line, raw_patch, h, l)));
      if (is_skipped_origin(line->origin)) continue;
      if (!header) {
        header = header_text(hunk);
        // A hunk with nothing but skipped lines never gets here and leaves no entry. A hunk whose
        // header equals the one before it adds its lines to that entry instead of opening a second
        // one.
        if (fd.hunks.empty() || fd.hunks.back().header != *header) fd.hunks.push_back(DiffHunk{*header, {}});
      }
      // Tested after the header is stored and only when another content line arrives. With 2 lines
      // left, a hunk of 5 keeps 2 and the third marks the file as truncated, while a file that
      // uses up the budget exactly is not marked. The break leaves only this hunk's loop.
      if (budget == 0) {
        // Nothing more of this hunk is kept; later hunks still get their headers.
        fd.is_truncated = true;
        break;
      }
      fd.hunks.back().lines.push_back(
          DiffLine{content_text(line), lineno(line->old_lineno), lineno(line->new_lineno), kind_of(line->origin)});
      --budget;
    }
  }
  return fd;
}

namespace {

// One delta's FileDiff.
Result<FileDiff, GitError> build_one(git_diff* diff, std::size_t index, const git_diff_delta* delta) {
  git_patch* raw_patch = nullptr;
  TRY(check(git_patch_from_diff(&raw_patch, diff, index)));
  // The call can succeed and still give no patch, when libgit2 has no text to compare. The file is
  // then recorded as binary, without hunks, so that it does not vanish from the list.
  if (!raw_patch) {
    FileDiff fd;
    fd.path = delta_display_path(delta);
    fd.is_binary = true;
    return fd;
  }
  PatchHandle patch(raw_patch);
  return file_diff_of_patch(raw_patch, delta_display_path(delta), delta);
}

}  // namespace

Result<std::vector<FileDiff>, GitError> build_file_diffs(git_diff* diff, const DeltaFilter& shown) {
  std::vector<FileDiff> out;
  const std::size_t n = git_diff_num_deltas(diff);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff, i);
    if (!delta || (shown && !shown(delta))) continue;
    TRY_ASSIGN(FileDiff fd, build_one(diff, i, delta));
    out.push_back(std::move(fd));
  }
  return out;
}

// Compares raw bytes and takes the first match. No value means that the diff has no delta of that
// name, which is not an error. Once renames have been paired, the old name of a renamed file is no
// longer found.
Result<std::optional<FileDiff>, GitError> file_diff_named(git_diff* diff, std::string_view git_path) {
  const std::size_t n = git_diff_num_deltas(diff);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff, i);
    if (!delta || delta_path(delta) != git_path) continue;
    TRY_ASSIGN(FileDiff fd, build_one(diff, i, delta));
    return std::optional<FileDiff>(std::move(fd));
  }
  return std::optional<FileDiff>();
}

// Takes the path as the caller has it and does the checking and converting itself. Only one path
// is compared, so renames cannot be paired: a file that was moved here shows as added in full.
Result<std::optional<FileDiff>, GitError> single_path_tree_diff(git_repository* repo, git_tree* old_tree,
                                                                git_tree* new_tree, const std::string& path,
                                                                Context context) {
  TRY_ASSIGN(std::string git_path, single_file_path(path));
  DiffOptions opts;
  opts.limit_to(git_path);
  opts.set_context(context);
  TRY_ASSIGN(DiffHandle diff, diff_trees(repo, old_tree, new_tree, opts.get()));
  return file_diff_named(diff.get(), git_path);
}

// ---- working tree ----

namespace {

// With the type change flag a path whose kind changed is one delta of status TYPECHANGE, not a
// deletion and an addition. The callers look for that status to choose kind_change_diff.
constexpr std::uint32_t kStagedFlags = GIT_DIFF_INCLUDE_TYPECHANGE;
// An untracked folder is listed file by file instead of as one entry, and the files in it get
// their lines as additions instead of an empty patch.
constexpr std::uint32_t kUnstagedFlags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                                         GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_SHOW_UNTRACKED_CONTENT;

// Joins deletions and additions into renames by rewriting the diff's own list, so it must run
// before a builder walks the deltas. On failure the unpaired deltas stay, which is still a
// complete diff.
void find_renames(git_diff* diff) {
  if (git_diff_find_similar(diff, nullptr) < 0) git_error_clear();
}

// The record of a path whose kind changed (a file became a link, or a link a file), as git
// shows it: the old one's lines removed, then the new one's added. libgit2 makes no hunks for
// such a delta; the same diff of that path alone, with the kinds not paired, gives each side
// as a delta of its own, whose hunks are joined here within the one budget of lines.
Result<FileDiff, GitError> kind_change_diff(git_repository* repo, bool staged, git_index* index,
                                            const git_diff_options& asked, const git_diff_delta* delta) {
  const std::string path(delta_path(delta));
  // A copy, so the caller's flags and pathspec stay as they are while the requested context
  // carries over. Its pathspec points into the local spec, which therefore has to live until the
  // diff is made.
  git_diff_options opts = asked;
  opts.flags &= ~static_cast<std::uint32_t>(GIT_DIFF_INCLUDE_TYPECHANGE);
  opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  StrArray spec(std::vector<std::string>{path});
  opts.pathspec = *spec.get();
  git_diff* raw_sides = nullptr;
  if (staged) {
    ObjectHandle head_tree = head_peeled(repo, GIT_OBJECT_TREE);
    // A null head tree, on an unborn branch, is compared as the empty tree. The null index makes
    // libgit2 use the repository's own, so the index parameter matters only for the unstaged case.
    TRY(check(git_diff_tree_to_index(&raw_sides, repo, reinterpret_cast<git_tree*>(head_tree.get()), nullptr, &opts)));
  } else {
    TRY(check(git_diff_index_to_workdir(&raw_sides, repo, index, &opts)));
  }
  DiffHandle sides(raw_sides);
  FileDiff out;
  out.path = delta_display_path(delta);
  std::uint32_t budget = kFileDiffLineBudget;
  for (std::size_t i = 0, n = git_diff_num_deltas(raw_sides); i < n; ++i) {
    const git_diff_delta* side = git_diff_get_delta(raw_sides, i);
    // The pathspec also selects files below a folder of that name, so only deltas of exactly this
    // path are joined.
    if (!side || delta_path(side) != path) continue;
    TRY_ASSIGN(FileDiff part, build_one(raw_sides, i, side));
    out.is_binary = out.is_binary || part.is_binary;
    out.is_truncated = out.is_truncated || part.is_truncated;
    for (DiffHunk& hunk : part.hunks) {
      // Each side was built with a full budget of its own, so the sum may be too long. If the
      // budget were 100, sides of 70 and 50 lines would keep 70 and 30 and be marked as truncated.
      // Cutting before subtracting keeps the unsigned budget from wrapping below zero.
      if (hunk.lines.size() > budget) {
        hunk.lines.resize(budget);
        out.is_truncated = true;
      }
      budget -= static_cast<std::uint32_t>(hunk.lines.size());
      out.hunks.push_back(std::move(hunk));
    }
  }
  return out;
}

}  // namespace

// No value means that nothing differs. A result can also hold a null diff, when the engine itself
// settled every candidate and some were modified; this happens only in the kNarrowedFileDiffs
// pass. The options are changed on the way (flags, perhaps a pathspec), and working_file_diffs
// expects them in that state.
Result<std::optional<WorkingDiff>, GitError> working_diff(git_repository* repo, bool staged, DiffOptions& opts,
                                                          WorktreePass pass) {
  git_diff* diff = nullptr;
  WorkingDiff out;
  if (staged) {
    opts.add_flags(kStagedFlags);
    // No HEAD (an unborn branch) compares with the empty tree: every entry is added.
    ObjectHandle head_tree = head_peeled(repo, GIT_OBJECT_TREE);
    // The index's own record of the tree it makes, when it names HEAD's: nothing is staged,
    // and none of HEAD's trees (a thousand in a tree of 100,000 files) is read.
    if (head_tree) {
      TRY_ASSIGN(IndexHandle index, current_index(repo));
      // Holds for a diff limited to one path as well: if nothing at all is staged, nothing is
      // staged for that path.
      if (index_matches_tree_by_cache(index.get(), *git_object_id(head_tree.get()))) return std::optional<WorkingDiff>();
    }
    TRY(check(git_diff_tree_to_index(&diff, repo, reinterpret_cast<git_tree*>(head_tree.get()), nullptr, opts.get())));
    out.diff.reset(diff);
    // Neither an index nor a filter is set for staged changes. The builders read the empty filter
    // as "show everything".
    return std::optional<WorkingDiff>(std::move(out));
  }
  opts.add_flags(kUnstagedFlags);
  git_index* raw_index = nullptr;
  TRY(check(git_repository_index(&raw_index, repo)));
  // The result keeps the index alive, because the filter set below captures the bare pointer and
  // kind_change_diff uses it again after this function has returned.
  out.index.reset(raw_index);
  // The whole tree is first narrowed, as the status is, to the paths whose stat data does
  // not vouch for them (and every name the index does not track): libgit2 then compares
  // those alone, with the index the pass read, instead of every entry of a large tree.
  if (pass != WorktreePass::kWholeTree && !opts.get()->pathspec.count) {
    // Without a result from the scan, the code falls through to comparing the whole tree, which is
    // slower but needs no candidates.
    if (auto found = status_candidates(repo, raw_index, CandidatesFor::kWorkingTree)) {
      if (found->paths.empty()) return std::optional<WorkingDiff>();
      std::vector<std::string> paths = std::move(found->paths);
      if (pass == WorktreePass::kNarrowedFileDiffs) {
        UnfilteredDiffs own = diff_unfiltered_files(repo, raw_index, found->restat, *opts.get(), found->rules);
        if (!own.judged.empty()) {
          std::vector<std::string> rest;
          rest.reserve(paths.size() - own.judged.size());
          // Both lists must be sorted the same way, and the judged paths must all be candidates,
          // or the subtraction in the reserve would wrap. From candidates a, b, c, d with b and c
          // judged and only c modified, libgit2 is left with a and d, c goes to unfiltered, and b
          // is dropped as unchanged.
          std::set_difference(paths.begin(), paths.end(), own.judged.begin(), own.judged.end(),
                              std::back_inserter(rest));
          paths = std::move(rest);
          out.unfiltered = std::move(own.modified);
        }
      }
      // Must return before the limit is set: an empty pathspec would make libgit2 compare the
      // whole tree again and list the judged files a second time.
      if (paths.empty()) {
        if (out.unfiltered.empty()) return std::optional<WorkingDiff>();
        return std::optional<WorkingDiff>(std::move(out));
      }
      opts.limit_to_paths(std::move(paths));
    }
  }
  // Attributes as git reads them for this diff: a .gitattributes on disk over the index's.
  TRY_ASSIGN(auto attributes, WorktreeAttributesForDiff::begin(repo));
  // Kept with the diff, since libgit2 reads file contents only when a patch is built, and that
  // happens after this function has returned.
  out.attributes = std::make_shared<WorktreeAttributesForDiff>(std::move(attributes));
  TRY(check(git_diff_index_to_workdir(&diff, repo, raw_index, opts.get())));
  out.diff.reset(diff);
  // Hides the deletion of an entry marked skip-worktree: in a sparse checkout such a file is
  // absent on purpose. Other deltas are shown, and so is a deletion whose path has no entry at
  // stage 0 of the index.
  out.shown = [raw_index](const git_diff_delta* delta) {
    if (delta->status != GIT_DELTA_DELETED || !delta->old_file.path) return true;
    const git_index_entry* e = git_index_get_bypath(raw_index, delta->old_file.path, 0);
    return !e || (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) == 0;
  };
  return std::optional<WorkingDiff>(std::move(out));
}

GitResult<std::vector<FilePatch>> DefaultGitEngine::working_patch(Repository& repo, bool staged) {
  // Declared first so that it is destroyed last: the filters are needed while the patches are
  // built, not only while the deltas are listed.
  FilterScope filters(repo, FilterRuns::kRead);
  DiffOptions opts;
  TRY_ASSIGN(std::optional<WorkingDiff> diff, working_diff(raw(repo), staged, opts));
  if (!diff) return std::vector<FilePatch>{};
  find_renames(diff->diff.get());
  return build_file_patches(diff->diff.get(), diff->shown);
}

// Merges two lists sorted by path. Engine diffs for b and d and deltas for a, c and e come out as
// a, b, c, d, e. The engine's diffs are moved out of the WorkingDiff, so it can be used for this
// only once.
Result<std::vector<FileDiff>, GitError> working_file_diffs(git_repository* repo, bool staged, WorkingDiff& diff,
                                                           const git_diff_options& opts) {
  // The files diffed by the engine go where libgit2 would have listed them: its list holds
  // no rename then, and is in the order of the paths.
  std::vector<FileDiff> out;
  out.reserve(diff.unfiltered.size() + (diff.diff ? git_diff_num_deltas(diff.diff.get()) : 0));
  auto own = diff.unfiltered.begin();
  for (std::size_t i = 0, n = diff.diff ? git_diff_num_deltas(diff.diff.get()) : 0; i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.diff.get(), i);
    if (!delta || (diff.shown && !diff.shown(delta))) continue;
    for (const std::string_view path = delta_path(delta); own != diff.unfiltered.end() && own->path < path; ++own)
      out.push_back(std::move(own->diff));
    TRY_ASSIGN(FileDiff fd, delta->status == GIT_DELTA_TYPECHANGE
                                ? kind_change_diff(repo, staged, diff.index.get(), opts, delta)
                                : build_one(diff.diff.get(), i, delta));
    out.push_back(std::move(fd));
  }
  // What sorts after the last delta, or everything when there is no libgit2 diff at all.
  for (; own != diff.unfiltered.end(); ++own) out.push_back(std::move(own->diff));
  return out;
}

GitResult<std::vector<FileDiff>> DefaultGitEngine::working_diffs_with_context(Repository& repo, bool staged,
                                                                              Context context) {
  FilterScope filters(repo, FilterRuns::kRead);
  DiffOptions opts;
  opts.set_context(context);
  TRY_ASSIGN(std::optional<WorkingDiff> diff,
             working_diff(raw(repo), staged, opts, WorktreePass::kNarrowedFileDiffs));
  if (!diff) return std::vector<FileDiff>{};
  // The diff is null when the engine has diffed every modified file itself, and then there is
  // nothing to pair.
  if (diff->diff) find_renames(diff->diff.get());
  // These must be the options working_diff has worked on: kind_change_diff copies the flags it
  // added, such as those for untracked files.
  return working_file_diffs(raw(repo), staged, *diff, *opts.get());
}

GitResult<std::optional<FileDiff>> DefaultGitEngine::working_file_diff(Repository& repo, const std::string& path,
                                                                       bool staged, Context context) {
  FilterScope filters(repo, FilterRuns::kRead);
  TRY_ASSIGN(std::string git_path, single_file_path(path));
  TRY(check_worktree_path(path));
  DiffOptions opts;
  opts.limit_to(git_path);
  opts.set_context(context);
  TRY_ASSIGN(std::optional<WorkingDiff> diff, working_diff(raw(repo), staged, opts));
  if (!diff) return std::optional<FileDiff>();
  const std::size_t n = git_diff_num_deltas(diff->diff.get());
  // This pass only looks for the two special cases, a hidden deletion and a change of kind. For
  // any other status the loop runs out and file_diff_named finds the same delta again and builds
  // it. Renames are not paired here, so the file is listed under its own name.
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff->diff.get(), i);
    if (!delta || delta_path(delta) != git_path) continue;
    if (diff->shown && !diff->shown(delta)) return std::optional<FileDiff>();
    if (delta->status == GIT_DELTA_TYPECHANGE) {
      TRY_ASSIGN(FileDiff fd, kind_change_diff(raw(repo), staged, diff->index.get(), *opts.get(), delta));
      return std::optional<FileDiff>(std::move(fd));
    }
  }
  return file_diff_named(diff->diff.get(), git_path);
}

// ---- commits ----

GitResult<std::vector<FilePatch>> DefaultGitEngine::commit_patch(Repository& repo, const std::string& oid) {
  // Comes before any tree or blob is read for the diff: in a partial clone objects may be absent
  // locally, and libgit2 does not fetch them by itself.
  TRY(Promisor(repo, credential_helper_, FetchLocks::kLetOthersIn).for_commit_diff(oid));
  TRY_ASSIGN(auto trees, commit_trees(raw(repo), oid));
  // The pair holds the old tree first and the new one second. Renames are not paired for this
  // patch, so a moved file appears as a deletion and an addition, unlike in
  // commit_diffs_with_context.
  TRY_ASSIGN(DiffHandle diff, diff_trees(raw(repo), trees.first.get(), trees.second.get(), nullptr));
  return build_file_patches(diff.get());
}

GitResult<std::vector<FileDiff>> DefaultGitEngine::commit_diffs_with_context(Repository& repo, const std::string& oid,
                                                                             Context context) {
  TRY(Promisor(repo, credential_helper_, FetchLocks::kLetOthersIn).for_commit_diff(oid));
  TRY_ASSIGN(auto trees, commit_trees(raw(repo), oid));
  DiffOptions opts;
  opts.set_context(context);
  TRY_ASSIGN(DiffHandle diff, diff_trees(raw(repo), trees.first.get(), trees.second.get(), opts.get()));
  // Has to come before the build, which then gives a renamed file one record under its new name.
  find_renames(diff.get());
  return build_file_diffs(diff.get());
}

GitResult<std::optional<FileDiff>> DefaultGitEngine::commit_file_diff_with_context(Repository& repo,
                                                                                   const std::string& oid,
                                                                                   const std::string& path,
                                                                                   Context context) {
  // Checked before the Promisor call, so a bad path fails without any fetch. The converted path
  // narrows that call, while single_path_tree_diff below gets the original and converts it again.
  TRY_ASSIGN(std::string git_path, single_file_path(path));
  TRY(Promisor(repo, credential_helper_, FetchLocks::kLetOthersIn).for_commit_diff(oid, &git_path));
  TRY_ASSIGN(auto trees, commit_trees(raw(repo), oid));
  return single_path_tree_diff(raw(repo), trees.first.get(), trees.second.get(), path, context);
}

// Shows what HEAD has changed since it parted from base, not the difference between the two tips.
// If both branches forked at B, with base now at C and HEAD at E, the patch goes from B to E and
// leaves out what was done on the way to C.
GitResult<std::vector<FilePatch>> DefaultGitEngine::merge_base_patch(Repository& repo, const std::string& base) {
  git_repository* r = raw(repo);
  TRY_ASSIGN(CommitHandle head_commit, head_commit_of(r));
  TRY_ASSIGN(CommitHandle base_commit, revision_commit(r, base));
  TRY_ASSIGN(git_oid base_id, merge_base(History::of(r), *git_commit_id(base_commit.get()),
                                         *git_commit_id(head_commit.get())));
  git_commit* mb = nullptr;
  TRY(check(git_commit_lookup(&mb, r, &base_id)));
  CommitHandle mb_commit(mb);
  // The tree ids come from the commits alone, so this can run before either tree is looked up
  // below.
  TRY(Promisor(repo, credential_helper_, FetchLocks::kLetOthersIn)
          .for_tree_diff(git_commit_tree_id(mb), git_commit_tree_id(head_commit.get())));
  git_tree* mb_tree = nullptr;
  TRY(check(git_commit_tree(&mb_tree, mb)));
  TreeHandle old_tree(mb_tree);
  git_tree* h_tree = nullptr;
  TRY(check(git_commit_tree(&h_tree, head_commit.get())));
  TreeHandle new_tree(h_tree);
  TRY_ASSIGN(DiffHandle diff, diff_trees(r, old_tree.get(), new_tree.get(), nullptr));
  return build_file_patches(diff.get());
}

}  // namespace tarnwick::git
