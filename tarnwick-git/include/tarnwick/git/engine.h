#pragma once
// The interface of every Git operation and its one implementation, DefaultGitEngine, which
// declares the operations in the same fixed order; their definitions live in src/engine/,
// one file per area (branches, diffs, stashes, transfers and so on). All operations but
// open_at and clone_into take the session's repository handle, which the caller holds under
// the session's locks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/records.h"
#include "tarnwick/git/repository.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {

template <class T>
using GitResult = Result<T, GitError>;
using Paths = std::vector<std::string>;
using Context = std::optional<std::uint32_t>;

// The operations keep their own names where the page's command for the same job has
// another. The command each of those serves (src/commands/):
//   status_entries             get_status
//   stage_paths                stage, stage_all
//   unstage_paths, discard_paths                 unstage, discard
//   commit_staged, amend_head                    commit, amend_commit
//   log_commits, list_branches                   get_log, get_branches
//   switch_branch              checkout_branch (a local branch, a remote's, or any revision)
//   create_branch_at_head, delete_local_branch, rename_local_branch
//                              create_branch, delete_branch, rename_branch
//   merge_into_head, rebase_current_onto         merge_branch, rebase_onto
//   checkout_revision          checkout_commit (git's own checkout, see commits.cpp)
//   revert_commit_id, reset_head_to, cherry_pick_commits
//                              revert_commit, reset_to, cherry_pick
//   blame_worktree_file, blame_file_at_revision  blame, blame_at
//   working_diffs_with_context staged_diff, unstaged_diff
//   commit_file_stats, commit_file_diff_with_context, range_file_stats, stash_file_stats
//                              commit_files, commit_file_diff, range_files, stash_files
//   stash_push, stash_entries  stash_save, stash_list
//   stash_pop_index, stash_apply_index, stash_drop_index
//                              stash_pop, stash_apply, stash_drop
//   list_tags, create_tag_at, delete_local_tag   tags_list, create_tag, delete_tag
//   push_tag_to_remote, delete_remote_tag_ref, list_remote_tags
//                              push_tag, delete_remote_tag, remote_tags
//   list_remotes, create_remote                  remotes, add_remote
//   upstream_status, unpushed_commit_ids         sync_status, unpushed_oids
//   fetch_prune, fetch_branch_ref                fetch, fetch_branch
//   push_branch, pull_fast_forward, pull_with_merge              push, pull, pull_merge
//   delete_remote_branch_ref   delete_remote_branch
//   save_credentials           store_remote_credentials
//   update_submodules_recursive                  update_submodules
//   open_at, clone_into        open_repository, clone_repository
//   conflict_entries, operation_in_progress      conflicts_list, conflict_operation
//   resolve_with_content, resolve_from_worktree, resolve_with_side
//                              resolve_conflict, resolve_conflict_from_disk, resolve_conflict_side
//   continue_operation, abort_operation          continue_conflict, abort_conflict
//   config_string, set_config_string, set_remote_url
//                              repository_settings, save_repository_settings
class GitEngine {
 public:
  virtual ~GitEngine() = default;

  virtual GitResult<Repository> open_at(const std::string& path) = 0;
  virtual GitResult<std::vector<StatusEntry>> status_entries(Repository& repo) = 0;
  virtual GitResult<std::vector<FilePatch>> working_patch(Repository& repo, bool staged) = 0;
  virtual GitResult<Unit> stage_paths(Repository& repo, const Paths& paths) = 0;
  virtual GitResult<std::string> commit_staged(Repository& repo, const std::string& message, bool no_verify) = 0;
  virtual GitResult<std::vector<CommitInfo>> log_commits(Repository& repo, std::size_t skip, std::size_t limit) = 0;
  virtual GitResult<std::vector<BranchInfo>> list_branches(Repository& repo) = 0;
  virtual GitResult<Unit> unstage_paths(Repository& repo, const Paths& paths) = 0;
  virtual GitResult<Unit> discard_paths(Repository& repo, const Paths& paths) = 0;
  virtual GitResult<std::optional<std::string>> head_branch_name(Repository& repo) = 0;
  virtual GitResult<std::optional<std::string>> default_branch_name(Repository& repo) = 0;
  virtual GitResult<Unit> switch_branch(Repository& repo, const std::string& name) = 0;
  virtual GitResult<Unit> create_branch_at_head(Repository& repo, const std::string& name, bool checkout) = 0;
  virtual GitResult<Unit> delete_local_branch(Repository& repo, const std::string& name) = 0;
  virtual GitResult<Unit> rename_local_branch(Repository& repo, const std::string& old_name,
                                              const std::string& new_name) = 0;
  virtual GitResult<std::vector<FilePatch>> commit_patch(Repository& repo, const std::string& oid) = 0;
  virtual GitResult<std::vector<FilePatch>> merge_base_patch(Repository& repo, const std::string& base) = 0;
  virtual GitResult<std::vector<FileDiff>> working_diffs(Repository& repo, bool staged) = 0;
  virtual GitResult<std::vector<FileDiff>> working_diffs_with_context(Repository& repo, bool staged,
                                                                      Context context) = 0;
  virtual GitResult<std::optional<FileDiff>> working_file_diff(Repository& repo, const std::string& path,
                                                               bool staged, Context context) = 0;
  virtual GitResult<std::vector<FileDiff>> commit_diffs(Repository& repo, const std::string& oid) = 0;
  virtual GitResult<std::vector<FileDiff>> commit_diffs_with_context(Repository& repo, const std::string& oid,
                                                                     Context context) = 0;
  virtual GitResult<std::vector<FileChange>> commit_file_stats(Repository& repo, const std::string& oid) = 0;
  virtual GitResult<std::optional<FileDiff>> commit_file_diff(Repository& repo, const std::string& oid,
                                                              const std::string& path) = 0;
  virtual GitResult<std::optional<FileDiff>> commit_file_diff_with_context(Repository& repo, const std::string& oid,
                                                                           const std::string& path,
                                                                           Context context) = 0;
  virtual GitResult<std::vector<FileChange>> range_file_stats(Repository& repo, const std::string& base,
                                                              const std::string& head) = 0;
  virtual GitResult<std::optional<FileDiff>> range_file_diff(Repository& repo, const std::string& base,
                                                             const std::string& head, const std::string& path) = 0;
  virtual GitResult<BranchComparison> compare_branch(Repository& repo, const std::string& branch) = 0;
  virtual GitResult<std::vector<TagInfo>> list_tags(Repository& repo) = 0;
  virtual GitResult<Unit> create_tag_at(Repository& repo, const std::string& name, const std::string& oid,
                                        const std::optional<std::string>& message) = 0;
  virtual GitResult<Unit> delete_local_tag(Repository& repo, const std::string& name) = 0;
  virtual GitResult<Unit> push_tag_to_remote(Repository& repo, const std::string& remote,
                                             const std::string& name) = 0;
  virtual GitResult<Unit> delete_remote_tag_ref(Repository& repo, const std::string& remote,
                                                const std::string& name) = 0;
  virtual GitResult<std::vector<std::string>> list_remote_tags(Repository& repo, const std::string& remote) = 0;
  virtual GitResult<Unit> save_credentials(Repository& repo, const std::string& remote, const std::string& username,
                                           const std::string& password) = 0;
  virtual GitResult<std::vector<std::pair<std::string, std::string>>> list_remotes(Repository& repo) = 0;
  virtual GitResult<Unit> create_remote(Repository& repo, const std::string& name, const std::string& url) = 0;
  virtual GitResult<std::optional<std::string>> config_string(Repository& repo, const std::string& key) = 0;
  virtual GitResult<Unit> set_config_string(Repository& repo, const std::string& key, const std::string& value) = 0;
  virtual GitResult<Unit> set_remote_url(Repository& repo, const std::string& name, const std::string& url) = 0;
  virtual GitResult<SyncStatus> upstream_status(Repository& repo) = 0;
  virtual GitResult<std::vector<std::string>> unpushed_commit_ids(Repository& repo) = 0;
  virtual GitResult<Unit> fetch_prune(Repository& repo, const std::string& remote) = 0;
  virtual GitResult<Unit> fetch_branch_ref(Repository& repo, const std::string& remote, const std::string& branch) = 0;
  virtual GitResult<Unit> push_branch(Repository& repo, const std::string& remote, const std::string& branch,
                                      bool force) = 0;
  virtual GitResult<Unit> delete_remote_branch_ref(Repository& repo, const std::string& remote,
                                                   const std::string& branch) = 0;
  virtual GitResult<Unit> update_submodules_recursive(Repository& repo) = 0;
  virtual GitResult<Unit> pull_fast_forward(Repository& repo, const std::string& remote,
                                            const std::string& branch) = 0;
  virtual GitResult<Unit> pull_with_merge(Repository& repo, const std::string& remote, const std::string& branch) = 0;
  virtual GitResult<Repository> clone_into(const std::string& url, const std::string& destination) = 0;
  virtual GitResult<Unit> checkout_revision(Repository& repo, const std::string& rev) = 0;
  virtual GitResult<Unit> amend_head(Repository& repo, const std::string& message, bool no_verify) = 0;
  virtual GitResult<Unit> cherry_pick_commits(Repository& repo, const std::vector<std::string>& oids) = 0;
  virtual GitResult<Unit> rebase_current_onto(Repository& repo, const std::string& branch) = 0;
  virtual GitResult<std::vector<BlameLine>> blame_worktree_file(Repository& repo, const std::string& path) = 0;
  virtual GitResult<std::vector<BlameLine>> blame_file_at_revision(Repository& repo, const std::string& path,
                                                                   const std::string& rev) = 0;
  virtual GitResult<Unit> revert_commit_id(Repository& repo, const std::string& oid) = 0;
  virtual GitResult<Unit> reset_head_to(Repository& repo, const std::string& oid, ResetMode mode) = 0;
  virtual GitResult<Unit> merge_into_head(Repository& repo, const std::string& branch) = 0;
  virtual GitResult<Unit> stash_push(Repository& repo, const std::string& message) = 0;
  virtual GitResult<std::vector<StashEntry>> stash_entries(Repository& repo) = 0;
  virtual GitResult<Unit> stash_pop_index(Repository& repo, std::uint32_t index) = 0;
  virtual GitResult<Unit> stash_apply_index(Repository& repo, std::uint32_t index) = 0;
  virtual GitResult<Unit> stash_drop_index(Repository& repo, std::uint32_t index) = 0;
  virtual GitResult<std::vector<FileChange>> stash_file_stats(Repository& repo, std::uint32_t index) = 0;
  virtual GitResult<std::optional<FileDiff>> stash_file_diff(Repository& repo, std::uint32_t index,
                                                             const std::string& path) = 0;
  virtual GitResult<std::vector<ConflictEntry>> conflict_entries(Repository& repo) = 0;
  virtual GitResult<Unit> resolve_with_content(Repository& repo, const std::string& path,
                                               const std::optional<std::string>& content) = 0;
  virtual GitResult<Unit> resolve_from_worktree(Repository& repo, const std::string& path) = 0;
  virtual GitResult<Unit> resolve_with_side(Repository& repo, const std::string& path, bool incoming) = 0;
  virtual GitResult<std::string> operation_in_progress(Repository& repo) = 0;
  virtual GitResult<Unit> continue_operation(Repository& repo) = 0;
  virtual GitResult<Unit> abort_operation(Repository& repo) = 0;
};

// The credential helper that receives the credentials typed into the program, and that the
// engine adds to a repository's helpers where it is missing: our helper on the desktop's
// Secret Service, the program "tarnwick-credential-helper" beside
// the running program, by absolute path.
std::string installed_credential_helper();

// The engine over libgit2 and the git executable. It keeps nothing between calls but the
// credential helper it was given; subclasses may replace single operations (tests do, to
// hold an operation at a latch).
class DefaultGitEngine : public GitEngine {
 public:
  explicit DefaultGitEngine(std::string credential_helper = installed_credential_helper())
      : credential_helper_(std::move(credential_helper)) {}
  GitResult<Repository> open_at(const std::string& path) override;
  GitResult<std::vector<StatusEntry>> status_entries(Repository& repo) override;
  GitResult<std::vector<FilePatch>> working_patch(Repository& repo, bool staged) override;
  GitResult<Unit> stage_paths(Repository& repo, const Paths& paths) override;
  GitResult<std::string> commit_staged(Repository& repo, const std::string& message, bool no_verify) override;
  GitResult<std::vector<CommitInfo>> log_commits(Repository& repo, std::size_t skip, std::size_t limit) override;
  GitResult<std::vector<BranchInfo>> list_branches(Repository& repo) override;
  GitResult<Unit> unstage_paths(Repository& repo, const Paths& paths) override;
  GitResult<Unit> discard_paths(Repository& repo, const Paths& paths) override;
  GitResult<std::optional<std::string>> head_branch_name(Repository& repo) override;
  GitResult<std::optional<std::string>> default_branch_name(Repository& repo) override;
  GitResult<Unit> switch_branch(Repository& repo, const std::string& name) override;
  GitResult<Unit> create_branch_at_head(Repository& repo, const std::string& name, bool checkout) override;
  GitResult<Unit> delete_local_branch(Repository& repo, const std::string& name) override;
  GitResult<Unit> rename_local_branch(Repository& repo, const std::string& old_name,
                                      const std::string& new_name) override;
  GitResult<std::vector<FilePatch>> commit_patch(Repository& repo, const std::string& oid) override;
  GitResult<std::vector<FilePatch>> merge_base_patch(Repository& repo, const std::string& base) override;
  GitResult<std::vector<FileDiff>> working_diffs(Repository& repo, bool staged) override;
  GitResult<std::vector<FileDiff>> working_diffs_with_context(Repository& repo, bool staged,
                                                              Context context) override;
  GitResult<std::optional<FileDiff>> working_file_diff(Repository& repo, const std::string& path, bool staged,
                                                       Context context) override;
  GitResult<std::vector<FileDiff>> commit_diffs(Repository& repo, const std::string& oid) override;
  GitResult<std::vector<FileDiff>> commit_diffs_with_context(Repository& repo, const std::string& oid,
                                                             Context context) override;
  GitResult<std::vector<FileChange>> commit_file_stats(Repository& repo, const std::string& oid) override;
  GitResult<std::optional<FileDiff>> commit_file_diff(Repository& repo, const std::string& oid,
                                                      const std::string& path) override;
  GitResult<std::optional<FileDiff>> commit_file_diff_with_context(Repository& repo, const std::string& oid,
                                                                   const std::string& path,
                                                                   Context context) override;
  GitResult<std::vector<FileChange>> range_file_stats(Repository& repo, const std::string& base,
                                                      const std::string& head) override;
  GitResult<std::optional<FileDiff>> range_file_diff(Repository& repo, const std::string& base,
                                                     const std::string& head, const std::string& path) override;
  GitResult<BranchComparison> compare_branch(Repository& repo, const std::string& branch) override;
  GitResult<std::vector<TagInfo>> list_tags(Repository& repo) override;
  GitResult<Unit> create_tag_at(Repository& repo, const std::string& name, const std::string& oid,
                                const std::optional<std::string>& message) override;
  GitResult<Unit> delete_local_tag(Repository& repo, const std::string& name) override;
  GitResult<Unit> push_tag_to_remote(Repository& repo, const std::string& remote, const std::string& name) override;
  GitResult<Unit> delete_remote_tag_ref(Repository& repo, const std::string& remote,
                                        const std::string& name) override;
  GitResult<std::vector<std::string>> list_remote_tags(Repository& repo, const std::string& remote) override;
  GitResult<Unit> save_credentials(Repository& repo, const std::string& remote, const std::string& username,
                                   const std::string& password) override;
  GitResult<std::vector<std::pair<std::string, std::string>>> list_remotes(Repository& repo) override;
  GitResult<Unit> create_remote(Repository& repo, const std::string& name, const std::string& url) override;
  GitResult<std::optional<std::string>> config_string(Repository& repo, const std::string& key) override;
  GitResult<Unit> set_config_string(Repository& repo, const std::string& key, const std::string& value) override;
  GitResult<Unit> set_remote_url(Repository& repo, const std::string& name, const std::string& url) override;
  GitResult<SyncStatus> upstream_status(Repository& repo) override;
  GitResult<std::vector<std::string>> unpushed_commit_ids(Repository& repo) override;
  GitResult<Unit> fetch_prune(Repository& repo, const std::string& remote) override;
  GitResult<Unit> fetch_branch_ref(Repository& repo, const std::string& remote, const std::string& branch) override;
  GitResult<Unit> push_branch(Repository& repo, const std::string& remote, const std::string& branch,
                              bool force) override;
  GitResult<Unit> delete_remote_branch_ref(Repository& repo, const std::string& remote,
                                           const std::string& branch) override;
  GitResult<Unit> update_submodules_recursive(Repository& repo) override;
  GitResult<Unit> pull_fast_forward(Repository& repo, const std::string& remote, const std::string& branch) override;
  GitResult<Unit> pull_with_merge(Repository& repo, const std::string& remote, const std::string& branch) override;
  GitResult<Repository> clone_into(const std::string& url, const std::string& destination) override;
  GitResult<Unit> checkout_revision(Repository& repo, const std::string& rev) override;
  GitResult<Unit> amend_head(Repository& repo, const std::string& message, bool no_verify) override;
  GitResult<Unit> cherry_pick_commits(Repository& repo, const std::vector<std::string>& oids) override;
  GitResult<Unit> rebase_current_onto(Repository& repo, const std::string& branch) override;
  GitResult<std::vector<BlameLine>> blame_worktree_file(Repository& repo, const std::string& path) override;
  GitResult<std::vector<BlameLine>> blame_file_at_revision(Repository& repo, const std::string& path,
                                                           const std::string& rev) override;
  GitResult<Unit> revert_commit_id(Repository& repo, const std::string& oid) override;
  GitResult<Unit> reset_head_to(Repository& repo, const std::string& oid, ResetMode mode) override;
  GitResult<Unit> merge_into_head(Repository& repo, const std::string& branch) override;
  GitResult<Unit> stash_push(Repository& repo, const std::string& message) override;
  GitResult<std::vector<StashEntry>> stash_entries(Repository& repo) override;
  GitResult<Unit> stash_pop_index(Repository& repo, std::uint32_t index) override;
  GitResult<Unit> stash_apply_index(Repository& repo, std::uint32_t index) override;
  GitResult<Unit> stash_drop_index(Repository& repo, std::uint32_t index) override;
  GitResult<std::vector<FileChange>> stash_file_stats(Repository& repo, std::uint32_t index) override;
  GitResult<std::optional<FileDiff>> stash_file_diff(Repository& repo, std::uint32_t index,
                                                     const std::string& path) override;
  GitResult<std::vector<ConflictEntry>> conflict_entries(Repository& repo) override;
  GitResult<Unit> resolve_with_content(Repository& repo, const std::string& path,
                                       const std::optional<std::string>& content) override;
  GitResult<Unit> resolve_from_worktree(Repository& repo, const std::string& path) override;
  GitResult<Unit> resolve_with_side(Repository& repo, const std::string& path, bool incoming) override;
  GitResult<std::string> operation_in_progress(Repository& repo) override;
  GitResult<Unit> continue_operation(Repository& repo) override;
  GitResult<Unit> abort_operation(Repository& repo) override;

 private:
  // Before a clone whose URL carries a password: the user name and password pass the
  // checks of save_credentials and our helper answers, so that nothing is cloned with a
  // password that could not be kept.
  GitResult<Unit> check_credentials_to_keep(const std::string& username, const std::string& password);
  // After that clone: every remote whose URL is the cloned one gets the URL without the
  // password, and the credential goes to our helper as save_credentials does.
  GitResult<Unit> keep_clone_password(Repository& repo, const std::string& url, const UrlPassword& secret);
  // A run that talks to a remote (output dropped), and one that the program starts by itself
  // (output kept), which talks to `remote` with the user's transport settings alone: git
  // asks for credentials only through the user's own helpers and ours. A run that goes into
  // the submodules (`into_submodules`) takes git's locks in their git folders too.
  GitResult<Unit> run_network(Repository& repo, const std::vector<std::string>& args, bool into_submodules = false);
  // A push's network run, which lets the reads in while it waits on the server; a pull's
  // fetch, which does too, then its merge of what it fetched, which does not.
  GitResult<Unit> run_push(Repository& repo, const std::vector<std::string>& args);
  GitResult<Unit> run_pull(Repository& repo, const std::string& remote, const std::string& ref,
                           const std::string& pull_options, const std::vector<std::string>& merge_options);
  // A fetch that may go into submodules gives way to the user's transport settings over
  // theirs too (`into_submodules`).
  GitResult<std::string> run_background_read(Repository& repo, const std::string& remote,
                                              const std::vector<std::string>& args, bool into_submodules = false);
  std::string credential_helper_;
};

}  // namespace tarnwick::git
