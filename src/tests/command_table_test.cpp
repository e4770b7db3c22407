#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "lib/dispatcher.h"

namespace {

// The program's command names; "*" marks the synchronous ones.
const char* kCommands =
    "has_mica* core_version* set_window_theme* set_locale* available_languages* "
    "secret_get secret_set secret_delete external_tools open_path_with trash_path update_check update_install "
    "get_log head_oid checkout_commit revert_commit reset_to cherry_pick blame blame_at range_file_diff stash_files "
    "stash_file_diff open_repository clone_repository update_submodules get_status stage stage_all unstage discard "
    "commit amend_commit staged_diff unstaged_diff working_file_diff commit_files commit_file_diff range_files "
    "get_branches current_branch default_branch checkout_branch create_branch delete_branch merge_branch "
    "branch_comparison rename_branch delete_remote_branch rebase_onto remotes add_remote sync_status unpushed_oids "
    "fetch fetch_branch push pull pull_merge store_remote_credentials stash_save stash_list stash_pop stash_apply "
    "stash_drop tags_list create_tag delete_tag push_tag delete_remote_tag remote_tags "
    "conflicts_list conflict_operation resolve_conflict resolve_conflict_from_disk resolve_conflict_side "
    "continue_conflict abort_conflict list_worktrees create_worktree remove_worktree worktree_status prune_worktrees "
    "worktree_meta worktree_metas set_worktree_meta repository_settings save_repository_settings "
    "active_ai_provider* set_prompt_config* preset_defaults configure_ai_preset configure_ai_custom ai_cli_status "
    "list_ai_models generate_commit_message explain_diff pr_description explain_conflict review_staged "
    "review_profiles save_review_profile delete_review_profile";

std::map<std::string, bool> expected() {
  std::map<std::string, bool> out;
  std::istringstream in(kCommands);
  std::string w;
  while (in >> w) {
    bool sync = w.back() == '*';
    if (sync) w.pop_back();
    out[w] = sync;
  }
  return out;
}

// The AI tasks still being built: the only names that may be missing from the table.
const std::set<std::string> kNotYetRegistered = {"explain_diff",   "explain_conflict",    "pr_description",
                                                 "review_staged", "save_review_profile", "delete_review_profile"};

TEST(CommandTable, RegisteredNamesAreExactlyTheKnownOnes) {
  auto want = expected();
  ASSERT_EQ(want.size(), 104u);
  std::set<std::string> seen;
  for (auto [name, sync] : tarnwick::app::command_names()) {
    auto it = want.find(std::string(name));
    ASSERT_NE(it, want.end()) << "unexpected command " << name;
    EXPECT_EQ(sync, it->second) << name;
    EXPECT_TRUE(seen.insert(std::string(name)).second) << "listed twice: " << name;
    EXPECT_GE(name.size(), 4u);
    EXPECT_LE(name.size(), 26u);
  }
  EXPECT_EQ(tarnwick::app::command_count(), seen.size());
  // The other way: every known name is registered, but for the AI tasks still being built.
  for (const auto& [name, sync] : want)
    if (!kNotYetRegistered.count(name)) EXPECT_TRUE(seen.count(name)) << "not registered: " << name;
  for (const auto& name : kNotYetRegistered) EXPECT_TRUE(want.count(name)) << name;
  EXPECT_GE(seen.size(), want.size() - kNotYetRegistered.size());
}

}  // namespace
