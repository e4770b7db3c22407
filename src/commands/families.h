#pragma once
// Every command family's table of commands. Each family lives in its own file.
#include <span>

#include "commands/mod.h"

namespace tarnwick::app {

std::span<const CommandDef> window_commands();  // has_mica, core_version, set_window_theme, set_locale, available_languages
std::span<const CommandDef> secrets_commands();  // secret_get, secret_set, secret_delete
std::span<const CommandDef> tools_commands();  // external_tools, open_path_with, trash_path
std::span<const CommandDef> updater_commands();  // update_check, update_install
std::span<const CommandDef> repo_commands();  // open_repository, clone_repository, update_submodules
std::span<const CommandDef> status_commands();  // get_status, stage, stage_all, unstage, discard
std::span<const CommandDef> commit_commands();  // commit, amend_commit
std::span<const CommandDef> diff_commands();  // staged_diff, unstaged_diff, working_file_diff, commit_files, commit_file_diff, range_files, range_file_diff, stash_files, stash_file_diff
std::span<const CommandDef> history_commands();  // get_log, head_oid, blame, blame_at, stop_blame, checkout_commit, revert_commit, reset_to, cherry_pick
std::span<const CommandDef> branches_commands();  // get_branches, current_branch, default_branch, checkout_branch, create_branch, delete_branch, rename_branch, merge_branch, rebase_onto, branch_comparison, delete_remote_branch
std::span<const CommandDef> sync_commands();  // remotes, add_remote, sync_status, unpushed_oids, fetch, fetch_branch, push, pull, pull_merge, store_remote_credentials
std::span<const CommandDef> tags_commands();  // tags_list, create_tag, delete_tag, push_tag, delete_remote_tag, remote_tags
std::span<const CommandDef> stash_commands();  // stash_list, stash_save, stash_pop, stash_apply, stash_drop
std::span<const CommandDef> ai_commands();  // configure_ai_preset, configure_ai_custom, preset_defaults, active_ai_provider, set_prompt_config, list_ai_models, ai_cli_status
std::span<const CommandDef> ai_tasks_commands();  // generate_commit_message, explain_diff, explain_conflict, pr_description, review_staged
std::span<const CommandDef> conflicts_commands();  // conflicts_list, conflict_operation, resolve_conflict, resolve_conflict_from_disk, resolve_conflict_side, continue_conflict, abort_conflict
std::span<const CommandDef> worktrees_commands();  // list_worktrees, create_worktree, remove_worktree, worktree_status, prune_worktrees, worktree_meta, worktree_metas, set_worktree_meta
std::span<const CommandDef> settings_commands();  // repository_settings, save_repository_settings
std::span<const CommandDef> review_commands();  // review_profiles, save_review_profile, delete_review_profile

}  // namespace tarnwick::app
