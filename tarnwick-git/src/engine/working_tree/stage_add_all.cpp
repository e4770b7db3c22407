#include "engine/working_tree/stage_add_all.h"

#include <sys/stat.h>

#include "engine/foundation/libgit2.h"
#include "engine/working_tree/staging_rules.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

// Whether the index holds `path` (at any stage) and what stands there on disk is neither a
// file nor a link nor a folder: a named pipe, a socket or a device, which git add refuses
// ("can only add regular files, symbolic links or git-directories") and stages nothing.
bool special_at_tracked_path(git_index* index, const std::string& root, const std::string& path) {
  struct stat st;
  if (::lstat((root + path).c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode))
    return false;
  for (int stage = 0; stage <= 3; ++stage)
    if (git_index_get_bypath(index, path.c_str(), stage)) return true;
  return false;
}

int staged_by_choice(const char* path, const char* matched_pathspec, void* payload) {
  auto& choice = *static_cast<StageChoice*>(payload);
  if (left_as_is(git_index_get_bypath(choice.index, path, 0))) return 1;
  if (choice.folders && choice.folders->covers(path)) return 1;
  const std::string_view p(path);
  if (!p.empty() && p.back() == '/') {
    // libgit2 lists an untracked repository's folder with its closing slash.
    const std::string folder(p.substr(0, p.size() - 1));
    if (!choice.named || only_named(folder.c_str(), matched_pathspec, choice.named) == 0)
      choice.nested.push_back(folder);
    return 1;
  }
  const int chosen = choice.named ? only_named(path, matched_pathspec, choice.named) : 0;
  if (chosen == 0 && choice.root && special_at_tracked_path(choice.index, *choice.root, path)) {
    // libgit2 would take it for a deletion; git refuses the whole call.
    choice.not_a_file = path;
    return -1;
  }
  return chosen;
}

// Adds each folder holding another repository as git add does: an entry of the commit its
// HEAD names (a gitlink), with no submodule registered. One whose HEAD names no commit is
// refused, as git refuses it, and nothing of the call is staged.
Result<Unit, GitError> add_nested(git_index* index, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    if (git_index_add_bypath(index, folder.c_str()) < 0) {
      git_error_clear();
      return err(GitError::Message{translate("error.stage.nestedNoCommit", {{"path", lossy_utf8(folder)}})});
    }
  }
  return Unit{};
}

}  // namespace

bool pathspec_carries(std::string_view git_path) {
  if (git_path.empty() || git_path.front() == '#') return false;
  const char last = git_path.back();
  if (last == ' ' || last == '\\') return false;
  if (git_path.find("\\/") != std::string_view::npos) return false;
  for (unsigned char c : git_path)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

Result<Unit, GitError> add_all_by_choice(git_index* index, const git_strarray* spec, unsigned flags,
                                         StageChoice& choice) {
  const int added = git_index_add_all(index, spec, flags, staged_by_choice, &choice);
  if (choice.not_a_file) {
    git_error_clear();
    return err(not_a_file(*choice.not_a_file));
  }
  TRY(check(added));
  return add_nested(index, choice.nested);
}

}  // namespace tarnwick::git
