// Staging and unstaging paths. A path the page sends names one file exactly:
// pathspec matching is switched off everywhere, so "a[1].txt" never reaches "a1.txt".
#include <sys/stat.h>

#include <set>

#include "engine/libgit2.h"
#include "tarnwick/base/text.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {

// The paths as libgit2 takes them; a path that leaves the working tree (absolute, or
// with a ".." component) or names a file by another spelling than git's is refused
// before anything is touched.
Result<std::vector<std::string>, GitError> git_paths(const Paths& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    TRY(check_worktree_path(p));
    TRY_ASSIGN(auto g, to_git_path(p));
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace

// git refuses a path that goes through a symbolic link inside the working tree; so do we,
// so that nothing outside the working tree is read, deleted or written through one.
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
    if (S_ISLNK(st.st_mode)) return err(GitError::Message{"'" + git_path + "' is beyond a symbolic link"});
    prefix.push_back('/');
  }
  return Unit{};
}

namespace {

// Staged changes of the paths as libgit2 sees them: HEAD's tree against the index, the
// delta sides reversed so that each delta's new side is HEAD's version. A file that became
// a link (or a link that became a file) is one delta, never a removal and an addition of
// the same path.
Result<DiffHandle, GitError> staged_diff(git_repository* repo, git_index* index, git_tree* tree,
                                         std::vector<std::string> paths) {
  StrArray spec(std::move(paths));
  git_diff_options opts;
  TRY(check(git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION)));
  opts.flags = GIT_DIFF_REVERSE | GIT_DIFF_DISABLE_PATHSPEC_MATCH | GIT_DIFF_INCLUDE_TYPECHANGE;
  opts.pathspec = *spec.get();
  git_diff* diff = nullptr;
  TRY(check(git_diff_tree_to_index(&diff, repo, tree, index, &opts)));
  return DiffHandle(diff);
}

// Answers 0 (take it) for a path that is one of the named ones or lies inside one.
int only_named(const char* path, const char* /*matched_pathspec*/, void* payload) {
  const auto& named = *static_cast<const std::set<std::string>*>(payload);
  std::string_view p(path);
  if (named.count(std::string(p))) return 0;
  for (std::size_t slash = p.find('/'); slash != std::string_view::npos; slash = p.find('/', slash + 1))
    if (named.count(std::string(p.substr(0, slash)))) return 0;
  return 1;
}

// Whether libgit2's pathspec keeps the name as it is: its parser reads a pattern like a line
// of an ignore file, so a line feed ends it, trailing blanks and a trailing backslash are
// dropped, and a leading '#' makes it a comment that matches everything.
bool pathspec_carries(std::string_view git_path) {
  if (git_path.empty() || git_path.front() == '#') return false;
  const char last = git_path.back();
  if (last == ' ' || last == '\\') return false;
  if (git_path.find("\\/") != std::string_view::npos) return false;
  for (unsigned char c : git_path)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// What stage leaves out: the index's skip-worktree entries, which git add never updates
// from the disk (a sparse checkout's files outside its patterns are absent, not deleted),
// and with named paths everything else the call does not name.
struct StageChoice {
  git_index* index;
  std::set<std::string>* named;  // none: every path
};

int staged_by_choice(const char* path, const char* matched_pathspec, void* payload) {
  const auto& choice = *static_cast<const StageChoice*>(payload);
  const git_index_entry* e = git_index_get_bypath(choice.index, path, 0);
  if (e && (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0) return 1;
  return choice.named ? only_named(path, matched_pathspec, choice.named) : 0;
}

}  // namespace

GitResult<Unit> DefaultGitEngine::stage_paths(Repository& repo, const Paths& paths) {
  TRY_ASSIGN(auto converted, git_paths(paths));
  // Nothing beyond a link is staged: git would refuse it, and its content is not ours.
  if (const auto workdir = repo.workdir())
    for (const auto& p : converted) TRY(refuse_beyond_symlink(*workdir, p));
  TRY_ASSIGN(LockedIndex locked, LockedIndex::take(raw(repo)));
  git_index* index = locked.index();
  if (converted.empty()) {
    StrArray all({"*"});
    StageChoice every{index, nullptr};
    TRY(check(git_index_add_all(index, all.get(), GIT_INDEX_ADD_DEFAULT, staged_by_choice, &every)));
  } else {
    // libgit2's add-all still lets "*" and "[...]" match with pathspec matching off; the
    // callback keeps exactly the named files (and what lies inside a named folder). A name
    // the pathspec cannot carry is found by a walk of the whole tree instead.
    std::set<std::string> named(converted.begin(), converted.end());
    bool all_plain = true;
    for (const auto& p : converted) all_plain = all_plain && pathspec_carries(p);
    StrArray spec(all_plain ? std::move(converted) : std::vector<std::string>{"*"});
    const unsigned flags = all_plain ? GIT_INDEX_ADD_DISABLE_PATHSPEC_MATCH : GIT_INDEX_ADD_DEFAULT;
    StageChoice chosen{index, &named};
    TRY(check(git_index_add_all(index, spec.get(), flags, staged_by_choice, &chosen)));
  }
  return locked.write();
}

GitResult<Unit> DefaultGitEngine::unstage_paths(Repository& repo, const Paths& paths) {
  git_repository* r = raw(repo);
  TRY_ASSIGN(std::vector<std::string> targets, git_paths(paths));
  TRY_ASSIGN(LockedIndex locked, LockedIndex::take(r));
  git_index* index = locked.index();
  ObjectHandle head_commit = head_peeled(r, GIT_OBJECT_COMMIT);
  git_tree* tree_raw = nullptr;
  if (head_commit) TRY(check(git_commit_tree(&tree_raw, reinterpret_cast<git_commit*>(head_commit.get()))));
  TreeHandle tree(tree_raw);

  // Every staged change, old and new side; a staged rename is unstaged as a whole, also
  // when only its old path (the one the status shows) is named.
  TRY_ASSIGN(auto everything, staged_diff(r, index, tree.get(), {}));
  git_diff_find_options find;
  TRY(check(git_diff_find_options_init(&find, GIT_DIFF_FIND_OPTIONS_VERSION)));
  find.flags = GIT_DIFF_FIND_RENAMES;
  TRY(check(git_diff_find_similar(everything.get(), &find)));
  std::set<std::string> wanted(targets.begin(), targets.end());
  std::set<std::string> chosen(targets.begin(), targets.end());
  for (std::size_t i = 0; i < git_diff_num_deltas(everything.get()); ++i) {
    const git_diff_delta* d = git_diff_get_delta(everything.get(), i);
    // Reversed: old_file is the index side, new_file HEAD's side.
    std::string index_path = d->old_file.path ? d->old_file.path : "";
    std::string head_path = d->new_file.path ? d->new_file.path : "";
    if (targets.empty() || wanted.count(index_path) || wanted.count(head_path)) {
      chosen.insert(index_path);
      chosen.insert(head_path);
    }
  }
  if (chosen.empty()) return Unit{};

  // The staged changes path by path (no renames), those named or inside a named folder;
  // chosen by their names here, since a pathspec cannot carry every name git allows.
  TRY_ASSIGN(auto diff, staged_diff(r, index, tree.get(), {}));
  std::vector<const git_diff_delta*> removed, reset;
  for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    if (!d->old_file.path || only_named(d->old_file.path, nullptr, &chosen) != 0) continue;
    (d->status == GIT_DELTA_DELETED ? removed : reset).push_back(d);
  }
  // Entries HEAD lacks go first: a file of HEAD's that comes back where the index holds a
  // folder of that name (or the other way round) then finds its place free.
  removed.insert(removed.end(), reset.begin(), reset.end());
  for (const git_diff_delta* d : removed) {
    int rc = git_index_conflict_remove(index, d->old_file.path);
    if (rc < 0) {
      if (rc == GIT_ENOTFOUND)
        git_error_clear();
      else
        return err(last_git_error());
    }
    if (d->status == GIT_DELTA_DELETED) {
      rc = git_index_remove(index, d->old_file.path, 0);
      if (rc == GIT_ENOTFOUND)
        git_error_clear();
      else if (rc < 0)
        return err(last_git_error());
    } else {
      git_index_entry entry{};
      git_oid_cpy(&entry.id, &d->new_file.id);
      entry.mode = d->new_file.mode;
      entry.path = d->new_file.path;
      TRY(check(git_index_add(index, &entry)));
    }
  }
  return locked.write();
}

}  // namespace tarnwick::git
