/*
 * Compares each submodule's checkout with the commit recorded for it, and uses the answer for
 * status, staging and discard. Most paths start from submodule_state, which asks libgit2 for
 * unfiltered flags, so the "ignore" settings are applied here, and only to the status records. The
 * status part rewrites the caller's record list in place. The staging parts change the index
 * object they are given and leave writing it to disk to the caller. Failed libgit2 look-ups clear
 * the error and count as "nothing known", while failures to change the index or run git are
 * returned.
 */
#include "engine/working_tree/submodule_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "engine/foundation/libgit2.h"
#include "engine/foundation/repo_config.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::git {
namespace {

using SubmoduleHandle = Handle<git_submodule, git_submodule_free>;

// The gitlinks of the index (stage 0), in its order.
std::vector<const git_index_entry*> gitlinks(git_index* index) {
  // The pointers belong to the index and hold only until it is changed, so a caller that adds
  // entries must finish with them first.
  std::vector<const git_index_entry*> out;
  for (std::size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (e && e->mode == GIT_FILEMODE_COMMIT && GIT_INDEX_ENTRY_STAGE(e) == 0) out.push_back(e);
  }
  return out;
}

// The submodule's "ignore" by git's precedence: the configuration (any level), then the
// working tree's .gitmodules, then diff.ignoreSubmodules, then "none".
std::string ignore_of(const RepoConfig& config, const std::string& root, const std::string& name) {
  const std::string key = "submodule." + name + ".ignore";
  if (auto set = config.text(key.c_str())) return *set;
  git_config* raw_modules = nullptr;
  if (git_config_open_ondisk(&raw_modules, (root + ".gitmodules").c_str()) == 0) {
    ConfigHandle modules(raw_modules);
    git_config_entry* raw_entry = nullptr;
    if (git_config_get_entry(&raw_entry, modules.get(), key.c_str()) == 0) {
      ConfigEntryHandle entry(raw_entry);
      // A key written without "=" has a null value here; it counts as unset and falls through to
      // diff.ignoreSubmodules.
      if (entry->value) return entry->value;
    }
  }
  git_error_clear();
  return config.text("diff.ignoreSubmodules").value_or("none");
}

// The commit HEAD's tree records at `path`, if any.
std::optional<git_oid> head_record(git_tree* head, const std::string& path) {
  // With no HEAD tree nothing is recorded, so the status shows the gitlink as Added.
  if (!head) return std::nullopt;
  git_tree_entry* raw_entry = nullptr;
  if (git_tree_entry_bypath(&raw_entry, head, path.c_str()) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  TreeEntryHandle entry(raw_entry);
  if (git_tree_entry_filemode(entry.get()) != GIT_FILEMODE_COMMIT) return std::nullopt;
  return *git_tree_entry_id(entry.get());
}

// Sets the index's gitlink at `path` to the commit `id`.
Result<Unit, GitError> set_gitlink(git_index* index, const std::string& path, const git_oid& id) {
  // The zeroed entry leaves the stage at 0 and the stat fields empty. git_index_add copies the
  // path and replaces the entry already there, which frees what earlier pointers to it refer to.
  git_index_entry entry{};
  entry.path = path.c_str();
  entry.mode = GIT_FILEMODE_COMMIT;
  entry.id = id;
  return check(git_index_add(index, &entry));
}

}  // namespace

std::optional<SubmoduleState> submodule_state(git_repository* repo, const std::string& path) {
  git_submodule* raw_sm = nullptr;
  if (git_submodule_lookup(&raw_sm, repo, path.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  SubmoduleHandle sm(raw_sm);
  SubmoduleState state;
  // Settings are keyed by the name, which can differ from the path once a submodule has been
  // moved.
  state.name = git_submodule_name(sm.get());
  unsigned flags = 0;
  // GIT_SUBMODULE_IGNORE_NONE makes libgit2 report all changes; with a configured ignore, the
  // flags below could be missing before ignore_of is consulted.
  if (git_submodule_status(&flags, repo, state.name.c_str(), GIT_SUBMODULE_IGNORE_NONE) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  if (const git_oid* at = git_submodule_wd_id(sm.get())) state.checkout = *at;
  // Measured against the index, not HEAD: a new checkout that is already staged is not moved.
  state.moved = (flags & GIT_SUBMODULE_STATUS_WD_MODIFIED) != 0;
  state.content_changed = (flags & (GIT_SUBMODULE_STATUS_WD_INDEX_MODIFIED | GIT_SUBMODULE_STATUS_WD_WD_MODIFIED)) != 0;
  state.untracked = (flags & GIT_SUBMODULE_STATUS_WD_UNTRACKED) != 0;
  return state;
}

void correct_submodule_records(git_repository* repo, git_index* index, std::vector<StatusEntry>& entries) {
  const char* workdir = git_repository_workdir(repo);
  if (!workdir || !index) return;
  const auto links = gitlinks(index);
  if (links.empty()) return;
  const std::string root = workdir;
  const RepoConfig config = RepoConfig::as_git_reads(repo);
  ObjectHandle head_tree = head_peeled(repo, GIT_OBJECT_TREE);
  for (const git_index_entry* link : links) {
    const std::string path = link->path;
    const auto state = submodule_state(repo, path);
    if (!state) continue;  // libgit2's records stand
    const std::string ignore = ignore_of(config, root, state->name);
    const auto recorded = head_record(reinterpret_cast<git_tree*>(head_tree.get()), path);
    const bool staged = !recorded || !git_oid_equal(&*recorded, &link->id);
    // With only untracked files inside, "untracked" hides the submodule and "none" shows it. A
    // value that is none of the three named ones acts as "none".
    const bool shown = ignore == "all"         ? false
                       : ignore == "dirty"     ? state->moved
                       : ignore == "untracked" ? state->moved || state->content_changed
                                               : state->moved || state->content_changed || state->untracked;
    // The path's records go, and come back as git gives them, staged first, where the first
    // of them stood (else before the first later path).
    auto first = std::find_if(entries.begin(), entries.end(), [&](const StatusEntry& e) { return e.path == path; });
    const bool had = first != entries.end();
    // Kept as an offset because the erase invalidates iterators. For records a, sub, sub, z the
    // offset is 1: both sub records go, and the new ones are inserted between a and z. Where the
    // path had no record, the place found is right only if the entries are sorted by path.
    auto at = had ? first - entries.begin()
                  : std::find_if(entries.begin(), entries.end(), [&](const StatusEntry& e) { return e.path > path; }) -
                        entries.begin();
    std::erase_if(entries, [&](const StatusEntry& e) { return e.path == path; });
    std::vector<StatusEntry> made;
    if (staged) made.push_back({path, true, recorded ? FileStatusKind::Modified : FileStatusKind::Added});
    if (shown) made.push_back({path, false, FileStatusKind::Modified});
    entries.insert(entries.begin() + std::min<std::ptrdiff_t>(at, static_cast<std::ptrdiff_t>(entries.size())),
                   made.begin(), made.end());
  }
}

bool recurses_into_submodules(git_repository* repo) {
  return RepoConfig::as_git_reads(repo).flag("submodule.recurse", false);
}

bool submodule_holds(git_repository* repo, const std::string& path, const git_oid& id) {
  const char* workdir = git_repository_workdir(repo);
  if (!workdir) return false;
  git_repository* raw_sub = nullptr;
  // Without NO_SEARCH, a folder that is not checked out would open the enclosing repository, and
  // the commit would be looked for there.
  if (git_repository_open_ext(&raw_sub, (workdir + path).c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    git_error_clear();
    return false;
  }
  RepositoryHandle sub(raw_sub);
  git_commit* raw_commit = nullptr;
  if (git_commit_lookup(&raw_commit, sub.get(), &id) < 0) {
    git_error_clear();
    return false;
  }
  CommitHandle commit(raw_commit);
  return true;
}

Result<Unit, GitError> check_out_submodule(git_repository* repo, const std::string& path, const git_oid& id) {
  const char* workdir = git_repository_workdir(repo);
  if (!workdir) return err(GitError::Message{translate("error.repo.bare")});
  // No force flag is passed, so git refuses to overwrite changed files and that failure goes back
  // to the caller.
  TRY(run_git_in(GitPlace(std::string(workdir) + path), {"checkout", "-q", "--detach", oid_hex(&id)}));
  return Unit{};
}

std::optional<GitError> submodule_left_as_is(git_repository* repo, const std::string& path, const git_oid& recorded,
                                             bool& put_back) {
  // Reset first, so a value left from an earlier call cannot ask for a checkout.
  put_back = false;
  const auto state = submodule_state(repo, path);
  if (!state || !state->checkout) return std::nullopt;
  // Compared with HEAD's commit directly, since state->moved speaks of the index, which may hold
  // another commit.
  if (!git_oid_equal(&*state->checkout, &recorded)) {
    // Untracked files do not prevent putting it back, but changed content does. The commit must
    // already be in the submodule, as the checkout fetches nothing.
    if (!state->content_changed && recurses_into_submodules(repo) && submodule_holds(repo, path, recorded)) {
      put_back = true;
      return std::nullopt;
    }
    // Where the checkout both moved and has changed content, the changes are what is reported.
    if (state->content_changed)
      return GitError::Message{translate("error.discard.submoduleChanged", {{"path", lossy_utf8(path)}})};
    return GitError::Message{translate("error.discard.submoduleMoved", {{"path", lossy_utf8(path)}})};
  }
  if (state->content_changed || state->untracked)
    return GitError::Message{translate("error.discard.submoduleChanged", {{"path", lossy_utf8(path)}})};
  return std::nullopt;
}

Result<Unit, GitError> stage_moved_submodules(git_repository* repo, git_index* index) {
  // Holds copies of path and commit, so nothing here depends on the index entries once the adds
  // begin. A submodule without a checkout is left out and keeps its recorded commit.
  std::vector<std::pair<std::string, git_oid>> moved;
  for (const git_index_entry* link : gitlinks(index)) {
    const auto state = submodule_state(repo, link->path);
    if (state && state->checkout && !git_oid_equal(&*state->checkout, &link->id))
      moved.emplace_back(link->path, *state->checkout);
  }
  // Added after the walk: an add replaces the entries the walk reads.
  for (const auto& [path, id] : moved) TRY(set_gitlink(index, path, id));
  return Unit{};
}

Result<bool, GitError> stage_named_submodule(git_repository* repo, git_index* index, const std::string& path) {
  // Only stage 0 is asked for, so a path in conflict answers false.
  const git_index_entry* link = git_index_get_bypath(index, path.c_str(), 0);
  const char* workdir = git_repository_workdir(repo);
  if (!link || link->mode != GIT_FILEMODE_COMMIT || !workdir) return false;
  // A file or nothing where the submodule was is staged as any other path.
  struct stat st;
  // lstat does not follow links: a symbolic link to a folder, put where the submodule was, also
  // answers false.
  if (::lstat((workdir + path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The commit its HEAD names, registered in .gitmodules or not, as git add reads it.
  git_repository* raw_sub = nullptr;
  // An empty submodule folder must fail to open here; a search upwards would find the outer
  // repository and record its HEAD as the submodule's commit.
  if (git_repository_open_ext(&raw_sub, (workdir + path).c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    git_error_clear();
    return true;  // not checked out: nothing to take
  }
  RepositoryHandle sub(raw_sub);
  git_oid at;
  if (git_reference_name_to_id(&at, sub.get(), "HEAD") < 0) {
    git_error_clear();
    return true;  // no commit yet
  }
  // An entry already at that commit is left untouched, and the answer is still true, as the path
  // has been dealt with.
  if (!git_oid_equal(&at, &link->id)) TRY(set_gitlink(index, path, at));
  return true;
}

}  // namespace tarnwick::git
