#pragma once
// The one reader of a repository's configuration. A setting is read as the one who acts on
// it reads it, so that what the engine decides agrees with what then happens. There is a
// road for each such party:
//
// - git itself, for what git runs: the filter drivers (git_runs/filter_config.h) and the
//   transport settings of a run the program starts by itself (remote/users_transport.h).
//   Those are runs of git, in folders above this one; each reads git's listing with
//   parse_config_entries and tells the user's entries by is_users_scope (tarnwick/git/parse.h).
// - The program's own environment (GIT_CONFIG_COUNT and its entries), which git reads after
//   every file: environment_config below, for every part that numbers or follows them.
// - The engine in its own process, through libgit2's snapshot of the files, for a setting
//   libgit2 has no part in (the sparse checkout, the encodings, the reflog's
//   core.logAllRefUpdates, the promisor remotes, the credential helpers): as git reads
//   them. The working tree's own file (config.worktree, under extensions.worktreeConfig)
//   stands above the repository's own there, since git's tools write settings into it.
// - The same without that file, for a setting libgit2 acts on too (core.fileMode, by which
//   it writes the index): libgit2 never reads the file.
// - The user's own files alone, for what a repository is no party to choose (the programs
//   a network run hands a password to).
// - A repository's own files as they stand, for one that libgit2 would not open.
//
// Only the code that writes configuration opens it apart.
#include <git2.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/libgit2.h"
#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git {

// The files git reads as the user's global configuration, in its order: GIT_CONFIG_GLOBAL
// alone (as given), or else those of the XDG file and ~/.gitconfig that exist.
std::vector<std::string> users_global_files();

// A snapshot of a repository's configuration, taken when it is made. One that could not be
// read answers every setting as unset.
class RepoConfig {
 public:
  // The files as git reads them: the working tree's own file included.
  static RepoConfig as_git_reads(git_repository* repo);
  // The files as libgit2's own reads take them: without the working tree's own file.
  static RepoConfig as_libgit2_reads(git_repository* repo);
  // The user's own files, as git finds them, with what they include (conditional includes
  // judged for `repo`): the system file (GIT_CONFIG_SYSTEM, else the system's own; none
  // under GIT_CONFIG_NOSYSTEM), then GIT_CONFIG_GLOBAL alone, or else the XDG file and
  // ~/.gitconfig. None of the repository's. A file that cannot be read fails the whole.
  static Result<RepoConfig, GitError> users_own(git_repository* repo);

  // Whether the files could be read at all.
  bool read() const { return config_ != nullptr; }
  // A boolean setting (git's reading of true and false), from the highest level that sets
  // it; `fallback` when none does or its value is no boolean.
  bool flag(const char* name, bool fallback) const;
  // A setting's value as it is written, from the highest level that sets it; none when no
  // level does (a bare "name" line with no "=" has no value either).
  std::optional<std::string> text(const char* name) const;
  // Whether some level sets it, whatever its value.
  bool is_set(const char* name) const;
  // Every entry whose name matches the regular expression `pattern`, in the order git reads
  // them (the lowest level first, each file from its top), with its value (null for a bare
  // "name" line).
  void each(const char* pattern, const std::function<void(std::string_view name, const char* value)>& visit) const;
  // A setting's value from the repository's own file alone (the common folder's "config"),
  // where git reads the repository's extensions; none when that file does not set it.
  std::optional<std::string> own_file_text(const char* name) const;

 private:
  explicit RepoConfig(ConfigHandle config) : config_(std::move(config)) {}
  ConfigHandle config_;
};

// A setting of a repository's own files, read from them as they stand: the git folder's
// "config", then the common folder's. For a repository libgit2 would not open, whose
// refusal must still name the setting.
std::optional<std::string> own_files_text(const std::string& git_dir, const char* name);

// The entries the program's own environment gives git, which git reads after every file:
// the user's own settings.
struct EnvironmentConfig {
  // GIT_CONFIG_COUNT as git reads it: 0 when unset or a count git would refuse.
  std::size_t count = 0;
  // GIT_CONFIG_KEY_<n> and GIT_CONFIG_VALUE_<n> for each n below the count, up to the first
  // one unset (git refuses the whole run then).
  std::vector<std::pair<std::string, std::string>> entries;
};
EnvironmentConfig environment_config();

// Those of environment_config() whose name is `section`.`name` or
// `section`.<subsection>.`name`: the name as git reads it (section and name in lower case),
// and the value.
std::vector<std::pair<std::string, std::string>> environment_entries(std::string_view section, std::string_view name);

}  // namespace tarnwick::git
