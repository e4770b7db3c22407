#pragma once
// The one reader of a repository's configuration, with a road for each party that acts on
// a setting, so that the engine reads a setting as the one who acts on it does:
//
// - What git itself runs (the filter drivers) is read from git's own answer, each entry with
//   its scope: only git reads its configuration as git then runs, with the entries of the
//   environment (GIT_CONFIG_COUNT), GIT_CONFIG_GLOBAL, GIT_CONFIG_SYSTEM and
//   GIT_CONFIG_NOSYSTEM, the working tree's own file and every conditional include git
//   knows, none of which libgit2 1.5 reads whole. A driver that our reading missed, or took
//   for the user's, would run in a read.
// - What the engine does in its own process through libgit2 is read from libgit2's snapshot
//   of the files (system, XDG, global, the repository's own, what they include): as git
//   reads them, with the working tree's own file (config.worktree of its git folder, where
//   extensions.worktreeConfig is on) at its level, above the repository's own file, for a
//   setting libgit2 has no part in (the sparse checkout, which git's tools write there; the
//   encodings checked to come back the same, the reflog's core.logAllRefUpdates, the
//   promisor remotes); or as libgit2 reads them, without that file, for a setting libgit2 acts on itself too
//   (core.fileMode, by which it writes the index), so that what the engine decides agrees
//   with what libgit2 then does.
#include <git2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/libgit2.h"
#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/parse.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::git {

// The filter drivers of the repository git finds at `folder` (its working tree or git folder), by
// whose they are, from "git config --show-scope" (parse_filter_config).
Result<FilterConfig, GitError> read_filter_config(const GitPlace& folder);

// A snapshot of a repository's configuration, taken when it is made. One that could not be
// read answers every setting as unset.
class RepoConfig {
 public:
  // The files as git reads them: the working tree's own file included.
  static RepoConfig as_git_reads(git_repository* repo);
  // The files as libgit2's own reads take them: without the working tree's own file.
  static RepoConfig as_libgit2_reads(git_repository* repo);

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

}  // namespace tarnwick::git
