#include "engine/filters/user_attributes.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/filters/filter_clean_memo.h"

namespace tarnwick::git {
namespace {

// At most this many handles are remembered; past it, all start again (a handle not
// remembered has its cache dropped once more, which costs a read of its attribute files).
constexpr std::size_t kKeptHandles = 1024;

struct Looks {
  std::mutex mutex;
  std::unordered_map<const git_repository*, CleanRules> last;
};

Looks& looks() {
  static auto* kept = new Looks();
  return *kept;
}

}  // namespace

void take_current_attribute_files(git_repository* repo) {
  // The same description that keys the blobs files clean to: the settings of attribute
  // files and line endings, the environment, and each attribute file outside the tree by
  // its stat data (none: not there).
  const CleanRules now(clean_rules_outside_tree(repo));
  {
    Looks& l = looks();
    std::lock_guard lock(l.mutex);
    const auto found = l.last.find(repo);
    if (found != l.last.end() && found->second.same_as(now)) return;
    if (l.last.size() >= kKeptHandles) l.last.clear();
    l.last.insert_or_assign(repo, now);
  }
  if (git_attr_cache_flush(repo) < 0) git_error_clear();
}

}  // namespace tarnwick::git
