#pragma once
// Files of a staged folder that no filter can reach, added without libgit2's filter look-up.
//
// libgit2 looks a file's filters up for each file it adds, and each look-up resolves the
// file's folder with `realpath`, link by link: for a folder of a hundred files that is most
// of the stage's own work. Where no attribute line naming a filter can match a file
// (filter_reach.h) and no line-ending setting applies, the file's bytes are its blob, and it
// is added from them with the stat data its walk found, as libgit2 would record it.
#include <git2.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/filters/filter_reach.h"

namespace tarnwick::git {

class UnfilteredStage {
 public:
  // For the files `paths` (repository-relative) of the working tree `root` (with its
  // closing '/').
  UnfilteredStage(git_repository* repo, git_index* index, const std::string& root,
                  const std::vector<std::string_view>& paths, bool trust_mode);

  // Adds the regular file `path`, whose lstat gave `st`, when no filter can reach it and
  // it is still the file `st` describes; false, having changed nothing, where libgit2 is to
  // add it. `existing` is its stage-0 entry, if any (no conflict's sides).
  bool add(const std::string& path, const struct stat& st, const git_index_entry* existing);

 private:
  git_repository* repo_;
  git_index* index_;
  const std::string& root_;
  bool trust_mode_;
  bool unfiltered_ = false;  // no filter can apply to any of the files
  std::optional<FilterReach> reach_;
};

}  // namespace tarnwick::git
