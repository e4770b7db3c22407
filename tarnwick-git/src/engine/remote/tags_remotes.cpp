// Tag and remote reads through libgit2: the local tag list and the configured remotes.
#include <algorithm>
#include <string_view>

#include "engine/foundation/libgit2.h"
#include "engine/history/commit_info.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/engine.h"

namespace tarnwick::git {
namespace {

constexpr std::string_view kTagsPrefix = "refs/tags/";

struct TagWalk {
  git_repository* repo;
  std::vector<TagInfo> tags;
};

// One tag reference. A tag whose object cannot be read is left out; nothing stops the walk.
int add_tag(const char* ref_name, git_oid* oid, void* payload) {
  auto& walk = *static_cast<TagWalk*>(payload);
  std::string name = lossy_utf8(ref_name ? ref_name : "");
  std::string_view rest(name);
  while (rest.substr(0, kTagsPrefix.size()) == kTagsPrefix) rest.remove_prefix(kTagsPrefix.size());

  git_object* found = nullptr;
  if (git_object_lookup(&found, walk.repo, oid, GIT_OBJECT_ANY) < 0) {
    git_error_clear();
    return 0;
  }
  ObjectHandle object(found);
  TagInfo info;
  info.name = std::string(rest);
  info.message = std::string();
  if (git_object_type(object.get()) == GIT_OBJECT_TAG) {
    auto* tag = reinterpret_cast<git_tag*>(object.get());
    info.is_annotated = true;
    // The commit the tag leads to through any further tags; the tag's own target when
    // it leads to no commit (a tag of a tree or a blob) or that target cannot be read.
    git_object* target = nullptr;
    git_object* commit = nullptr;
    if (git_tag_target(&target, tag) == 0) {
      ObjectHandle target_handle(target);
      if (git_object_peel(&commit, target, GIT_OBJECT_COMMIT) == 0) {
        ObjectHandle commit_handle(commit);
        info.target_oid = oid_hex(git_object_id(commit));
      }
    }
    git_error_clear();
    if (info.target_oid.empty()) info.target_oid = oid_hex(git_tag_target_id(tag));
    const char* message = git_tag_message(tag);
    if (message && is_utf8(message)) info.message = std::string(trim(message));
  } else {
    info.target_oid = oid_hex(oid);
  }
  info.short_oid = info.target_oid.substr(0, 7);
  walk.tags.push_back(std::move(info));
  return 0;
}

}  // namespace

GitResult<std::vector<TagInfo>> DefaultGitEngine::list_tags(Repository& repo) {
  TagWalk walk{raw(repo), {}};
  // A failing enumeration ends the list where it stopped; the tags read so far are the answer.
  if (git_tag_foreach(walk.repo, add_tag, &walk) < 0) git_error_clear();
  // Names in descending byte order (a longer name after its own prefix comes first).
  std::stable_sort(walk.tags.begin(), walk.tags.end(),
                   [](const TagInfo& a, const TagInfo& b) { return b.name < a.name; });
  return std::move(walk.tags);
}

GitResult<std::vector<std::pair<std::string, std::string>>> DefaultGitEngine::list_remotes(Repository& repo) {
  git_repository* r = raw(repo);
  git_strarray list{};
  TRY(check(git_remote_list(&list, r)));
  std::vector<std::string> names(list.strings, list.strings + list.count);
  git_strarray_dispose(&list);

  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(names.size());
  for (auto& name : names) {
    if (auto fault = utf8_fault(name)) return err(GitError::Utf8{*fault});
    git_remote* found = nullptr;
    TRY(check(git_remote_lookup(&found, r, name.c_str())));
    RemoteHandle remote(found);
    const char* url = git_remote_url(remote.get());
    out.emplace_back(std::move(name), url && is_utf8(url) ? std::string(url) : std::string());
  }
  return out;
}

}  // namespace tarnwick::git
