#include "engine/working_tree/sparse_checkout.h"

#include <optional>
#include <set>
#include <string_view>

#include "engine/foundation/git_folder_files.h"
#include "engine/foundation/repo_config.h"
#include "engine/working_tree/staging_rules.h"
#include "tarnwick/base/text.h"
#include "tarnwick/git/engine.h"

namespace tarnwick::git {
namespace {

// The folders of a cone-mode sparse checkout as git writes them into info/sparse-checkout:
// "/*" and "!/*/" (the files at the top), then each folder as "/a/b/", wholly inside unless
// "!/a/b/*/" follows it (then only its own files are, the way to a deeper folder).
struct Cone {
  std::set<std::string, std::less<>> whole;
  std::set<std::string, std::less<>> own_files;

  bool includes(std::string_view path) const {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return true;
    if (own_files.count(path.substr(0, slash))) return true;
    for (; slash != std::string_view::npos; slash = slash == 0 ? std::string_view::npos : path.rfind('/', slash - 1))
      if (whole.count(path.substr(0, slash))) return true;
    return false;
  }
};

// git escapes the characters a pattern gives a meaning to with a backslash.
std::string unescaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out.push_back(s[i]);
  }
  return out;
}

// The working tree's sparse checkout: whether it has one, and its cone when its patterns
// are a cone's.
struct Sparse {
  bool on = false;
  std::optional<Cone> cone;
};

// Far more patterns than any cone of folders git writes holds.
constexpr std::uint64_t kLargestPatterns = std::uint64_t(64) << 20;

// The cone of the patterns in info/sparse-checkout; none when the file is missing or its
// patterns are not a cone's.
GitResult<std::optional<Cone>> read_cone(const std::string& git_dir) {
  TRY_ASSIGN(auto text, read_git_folder_file(git_dir + "info/sparse-checkout", kLargestPatterns));
  if (!text) return std::optional<Cone>();
  Cone out;
  std::set<std::string> listed;
  for (std::string_view l : split_fields(*text, '\n')) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.empty() || l.front() == '#' || l == "/*" || l == "!/*/") continue;
    if (l.size() > 5 && l.substr(0, 2) == "!/" && l.substr(l.size() - 3) == "/*/")
      out.own_files.insert(unescaped(l.substr(2, l.size() - 5)));
    else if (l.size() > 2 && l.front() == '/' && l.back() == '/')
      listed.insert(unescaped(l.substr(1, l.size() - 2)));
    else
      return std::optional<Cone>();
  }
  for (const auto& folder : listed)
    if (!out.own_files.count(folder)) out.whole.insert(folder);
  return std::optional<Cone>(std::move(out));
}

GitResult<Sparse> sparse_checkout(git_repository* repo) {
  // git sparse-checkout writes its settings into the working tree's own configuration
  // ("config.worktree", read when extensions.worktreeConfig is on), which libgit2 does not
  // read and git reads above the repository's own.
  const RepoConfig config = RepoConfig::as_git_reads(repo);
  Sparse out;
  out.on = config.flag("core.sparseCheckout", false);
  if (out.on && config.flag("core.sparseCheckoutCone", false)) {
    TRY_ASSIGN(out.cone, read_cone(git_repository_path(repo)));
  }
  return out;
}

}  // namespace

// The paths a switch from `from` to `to` changes that a sparse checkout leaves off the
// disk: those the index marks skip-worktree, and, in cone mode, those new to the index
// outside the cone. git updates their index entries (skip-worktree kept) and writes no file
// for them; libgit2 knows no such entries and counts each missing file as a conflict.
// Without a sparse checkout git writes the files of skip-worktree entries like any other,
// and so does libgit2.
GitResult<std::vector<std::string>> off_disk_changes(git_repository* repo, git_index* index, git_tree* from,
                                                     git_tree* to) {
  TRY_ASSIGN(const Sparse sparse, sparse_checkout(repo));
  if (!sparse.on) return std::vector<std::string>{};
  const std::optional<Cone>& cone = sparse.cone;
  git_diff_options opts;
  TRY(check(git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION)));
  git_diff* raw_diff = nullptr;
  TRY(check(git_diff_tree_to_tree(&raw_diff, repo, from, to, &opts)));
  DiffHandle diff(raw_diff);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    for (const char* path : {d->old_file.path, d->new_file.path}) {
      if (!path || (!out.empty() && out.back() == path)) continue;
      const git_index_entry* e = git_index_get_bypath(index, path, 0);
      if (skips_worktree(e) || (!e && cone && !cone->includes(path))) out.emplace_back(path);
    }
  }
  return out;
}

}  // namespace tarnwick::git
