#include "engine/working_tree/submodule_worktree.h"

#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "engine/foundation/libgit2.h"
#include "engine/foundation/repo_config.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::git {
namespace {

using PathspecHandle = Handle<git_pathspec, git_pathspec_free>;

// git's tree of nothing, which every git knows without having it stored: the side of a
// two-way checkout where the submodule has no files.
constexpr const char* kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// A name git accepts for a submodule's kept repository: one that stays below "modules/"
// (no empty, "." or ".." part), as git refuses any other. .gitmodules comes with the
// branch, so its names are outside input.
bool safe_name(std::string_view name) {
  if (name.empty()) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// Sets (or, with no value, removes) `key` in the configuration file at `file`; answers what
// it held before.
Result<std::optional<std::string>, GitError> swap_setting(const std::string& file, const char* key,
                                                          const std::optional<std::string>& value) {
  git_config* raw = nullptr;
  TRY(check(git_config_open_ondisk(&raw, file.c_str())));
  ConfigHandle config(raw);
  std::optional<std::string> before;
  git_config_entry* raw_entry = nullptr;
  if (git_config_get_entry(&raw_entry, config.get(), key) == 0) {
    ConfigEntryHandle entry(raw_entry);
    if (entry->value) before = entry->value;
  }
  git_error_clear();
  if (value) {
    TRY(check(git_config_set_string(config.get(), key, value->c_str())));
  } else if (int rc = git_config_delete_entry(config.get(), key); rc == GIT_ENOTFOUND) {
    git_error_clear();
  } else {
    TRY(check(rc));
  }
  return before;
}

std::string relative(const std::string& to, const std::string& from) {
  return std::filesystem::path(to).lexically_relative(std::filesystem::path(from)).string();
}

// Makes the folder at `worktree` the checkout of the repository at `gitdir` as git connects
// them: a ".git" file that leads there, and its core.worktree that leads back. Answers the
// core.worktree it held before.
Result<std::optional<std::string>, GitError> connect(const std::string& worktree, const std::string& gitdir) {
  if (auto written = replace_file(worktree + "/.git", "gitdir: " + relative(gitdir, worktree) + "\n", AtLink::kReplaceLink);
      !written.ok())
    return err(GitError::Io{written.error()});
  return swap_setting(gitdir + "/config", "core.worktree", relative(worktree, gitdir));
}

// Moves the git folder inside the checkout at `folder` to where git keeps the submodule's
// repository, as git's switch absorbs it before it takes the checkout away; where the
// folder cannot be moved there (one is kept there already, another file system), nothing
// changes.
Result<Unit, GitError> absorb_git_folder(git_repository* repo, const std::string& folder, const std::string& name) {
  if (!safe_name(name)) return err(GitError::Message{"'" + name + "' is no name git keeps a submodule's repository by"});
  const std::string common = with_slash(resolved_folder(git_repository_commondir(repo)));
  const std::string kept = common + "modules/" + name;
  if (on_disk(kept) != OnDisk::kNothing) return err(GitError::Io{IoError::from_errno(EEXIST)});
  if (auto made = make_folders_for(common, "modules/" + name, FolderLinks::kRefuse); !made.ok())
    return err(GitError::Io{made.error()});
  if (::rename((folder + "/.git").c_str(), kept.c_str()) != 0) return err(io_now());
  if (auto connected = connect(resolved_folder(folder), kept); !connected.ok()) {
    ::unlink((folder + "/.git").c_str());
    ::rename(kept.c_str(), (folder + "/.git").c_str());
    return err(std::move(connected).error());
  }
  return Unit{};
}

}  // namespace

bool submodule_active(git_repository* repo, const std::string& name, const std::string& path) {
  const RepoConfig config = RepoConfig::as_git_reads(repo);
  const std::string active = "submodule." + name + ".active";
  if (config.is_set(active.c_str())) return config.flag(active.c_str(), false);
  std::vector<std::string> patterns;
  config.each("^submodule\\.active$", [&](std::string_view, const char* value) {
    if (value) patterns.emplace_back(value);
  });
  if (!patterns.empty()) {
    StrArray spec(std::move(patterns));
    git_pathspec* raw = nullptr;
    if (git_pathspec_new(&raw, spec.get()) < 0) {
      git_error_clear();
      return false;
    }
    PathspecHandle pathspec(raw);
    return git_pathspec_matches_path(pathspec.get(), 0, path.c_str()) == 1;
  }
  return config.is_set(("submodule." + name + ".url").c_str());
}

Result<std::vector<RegisteredSubmodule>, GitError> submodules_registered_in(git_repository* repo, git_tree* tree) {
  std::vector<RegisteredSubmodule> out;
  const git_tree_entry* modules = tree ? git_tree_entry_byname(tree, ".gitmodules") : nullptr;
  if (!modules || git_tree_entry_type(modules) != GIT_OBJECT_BLOB) return out;
  GitCommand command = GitCommand::in(place_of(repo));
  command.read_only().args({"config", "--blob", oid_hex(git_tree_entry_id(modules)), "-z", "--get-regexp",
                            "^submodule\\..*\\.path$"});
  TRY_ASSIGN(auto ran, run_git_command(command));
  if (!ran.success()) {
    if (ran.exit_code.value_or(-1) == 1) return out;  // none registered
    return err(GitError::Message{git_failure_message(ran.out, ran.err)});
  }
  // Each entry is "submodule.<name>.path", a newline, the value, a NUL.
  std::string_view rest = ran.out;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t newline = entry.find('\n');
    if (newline == std::string_view::npos) continue;  // no value
    const std::string_view key = entry.substr(0, newline);
    constexpr std::string_view kHead = "submodule.", kTail = ".path";
    if (key.size() <= kHead.size() + kTail.size()) continue;
    RegisteredSubmodule found{std::string(key.substr(kHead.size(), key.size() - kHead.size() - kTail.size())),
                              std::string(entry.substr(newline + 1))};
    if (safe_name(found.name) && !found.path.empty()) out.push_back(std::move(found));
  }
  return out;
}

std::optional<std::string> kept_submodule_repository(git_repository* repo, const std::string& name) {
  if (!safe_name(name)) return std::nullopt;
  const std::string dir = with_slash(git_repository_commondir(repo)) + "modules/" + name;
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  RepositoryHandle kept(raw);
  return dir;
}

bool git_folder_kept_twice(git_repository* repo, const std::string& path, const std::string& name) {
  const char* workdir = git_repository_workdir(repo);
  if (!workdir || on_disk(std::string(workdir) + path + "/.git") != OnDisk::kFolder) return false;
  return !safe_name(name) || on_disk(with_slash(git_repository_commondir(repo)) + "modules/" + name) != OnDisk::kNothing;
}

bool submodule_removable(git_repository* repo, const std::string& path, const git_oid& recorded) {
  const char* workdir = git_repository_workdir(repo);
  return workdir && run_git_in(GitPlace(std::string(workdir) + path), {"read-tree", "-n", "-m", oid_hex(&recorded), kEmptyTree})
                        .ok();
}

Result<Unit, GitError> populate_submodule(git_repository* repo, const std::string& path, const std::string& name,
                                          const git_oid& id) {
  const char* workdir = git_repository_workdir(repo);
  const auto kept = kept_submodule_repository(repo, name);
  if (!workdir || !kept) return err(GitError::Message{"no repository is kept for the submodule '" + name + "'"});
  const std::string folder = std::string(workdir) + path;
  const std::string dot_git = folder + "/.git";
  const OnDisk there = on_disk(dot_git);
  if (there == OnDisk::kFolder) return Unit{};  // a repository of its own is checked out there: it stays
  // What the folder held before, for a failure to put back: a ".git" file (of a checkout an
  // earlier switch left) keeps the files its index tracks; with none, that index is of no
  // checkout and is emptied first, so the files come as new ones.
  const std::optional<std::string> file_before =
      there == OnDisk::kOther ? read_small_file(dot_git, 4096) : std::nullopt;
  if (there == OnDisk::kOther && !file_before) return Unit{};  // a link or a large file: not git's, it stays
  const std::string worktree = resolved_folder(folder), gitdir = resolved_folder(*kept);
  auto worktree_before = connect(worktree, gitdir);
  auto put_back = [&] {
    if (file_before)
      (void)replace_file(dot_git, *file_before, AtLink::kReplaceLink);
    else
      ::unlink(dot_git.c_str());
    if (worktree_before.ok()) (void)swap_setting(gitdir + "/config", "core.worktree", *worktree_before);
  };
  if (!worktree_before.ok()) {
    put_back();
    return err(std::move(worktree_before).error());
  }
  const GitPlace place(folder);
  auto checked_out = [&]() -> Result<Unit, GitError> {
    if (!file_before) TRY(run_git_in(place, {"read-tree", "--empty"}));
    TRY_ASSIGN(std::string held, run_git_in(place, {"write-tree"}));
    TRY(run_git_in(place, {"read-tree", "-u", "-m", std::string(trim(held)), oid_hex(&id)}));
    return Unit{};
  }();
  if (!checked_out.ok()) {
    put_back();
    return checked_out;
  }
  TRY(run_git_in(place, {"update-ref", "--no-deref", "HEAD", oid_hex(&id)}));
  return Unit{};
}

Result<Unit, GitError> depopulate_submodule(git_repository* repo, const std::string& path, const std::string& name,
                                            const git_oid& recorded) {
  const char* workdir = git_repository_workdir(repo);
  if (!workdir) return Unit{};
  const std::string folder = std::string(workdir) + path;
  if (on_disk(folder + "/.git") == OnDisk::kFolder) TRY(absorb_git_folder(repo, folder, name));
  git_repository* raw = nullptr;
  TRY(check(git_repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr)));
  RepositoryHandle sub(raw);
  const std::string gitdir = git_repository_path(sub.get());
  TRY(run_git_in(GitPlace(folder), {"read-tree", "-u", "-m", oid_hex(&recorded), kEmptyTree}));
  ::unlink((folder + "/.git").c_str());
  ::rmdir(folder.c_str());  // only where nothing of the user's is left
  TRY(swap_setting(with_slash(gitdir) + "config", "core.worktree", std::nullopt));
  return Unit{};
}

}  // namespace tarnwick::git
