#pragma once
// libgit2's add-all, each path it finds judged as git add judges it: what a stage leaves
// out, what refuses it, and the repositories found inside, staged as git stages them.
#include <git2.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {

// Whether libgit2's pathspec keeps the name as it is: its parser reads a pattern like a line
// of an ignore file, so a line feed ends it, trailing blanks and a trailing backslash are
// dropped, and a leading '#' makes it a comment that matches everything.
bool pathspec_carries(std::string_view git_path);

// What stage leaves out: the index's skip-worktree entries, which git add never updates
// from the disk (a sparse checkout's files outside its patterns are absent, not deleted),
// and with named paths everything else the call does not name.
struct StageChoice {
  git_index* index;
  std::set<std::string>* named;  // none: every path
  // Untracked folders that hold another repository, which libgit2's add-all cannot take
  // (it answers "invalid path" for the whole call): added after it, as git adds them.
  std::vector<std::string> nested = {};
  const GitFolders* folders = nullptr;  // the repository's own folders, never staged
  // The working tree's top, where a tracked path's file is looked at before libgit2 takes
  // it; and the first tracked path found to be neither a file nor a link.
  const std::string* root = nullptr;
  std::optional<std::string> not_a_file = std::nullopt;
};

// libgit2's add-all over `spec`, each path it finds judged by `choice`: a path that is no
// file, link or folder refuses the stage, as git add refuses it, and the repositories found
// inside are staged as git stages them.
Result<Unit, GitError> add_all_by_choice(git_index* index, const git_strarray* spec, unsigned flags,
                                         StageChoice& choice);

}  // namespace tarnwick::git
