/*
 * Folds the failures of Git, the AI providers and the worktree commands, plus the core's own
 * cases, into one variant that is built implicitly from an alternative and read back by type.
 * WorktreeError is a variant nested in it, so its cases take two steps to reach.
 */
#pragma once
// The error of every repository and AI command.
#include <string>
#include <variant>
#include <vector>

#include "tarnwick/ai/error.h"
#include "tarnwick/base/os_error.h"
#include "tarnwick/git/error.h"

namespace tarnwick::core {

using git::GitError;
using ai::AiError;

// The worktree commands' error.
struct WorktreeError {
  struct Git { std::string text; };
  struct Io { IoError error; };
  struct Json { std::string text; };  // the JSON reader's description of the metadata file fault
  struct PathEncoding { std::string path; };
  using Kind = std::variant<Git, Io, Json, PathEncoding>;
  Kind kind;
  template <class K>
  WorktreeError(K k) : kind(std::move(k)) {}
};

struct AppError {
  struct NotOpen { std::string id; };
  struct NoStaged {};
  struct SanitizerBlocked { std::vector<std::string> names; };
  struct NoBaseBranch {};
  struct NoCommitsAhead { std::string base; };
  struct ConflictNotFound { std::string path; };
  struct ConflictTooLarge { std::string path; };
  struct InvalidProfileId { std::string id; };
  struct InvalidProfilesDir { std::string dir; };
  struct ProfileTextNul {};
  struct ProfileNameLineBreak {};

  using Kind = std::variant<GitError, AiError, WorktreeError, NotOpen, NoStaged, SanitizerBlocked, NoBaseBranch,
                            NoCommitsAhead, ConflictNotFound, ConflictTooLarge, InvalidProfileId, InvalidProfilesDir,
                            ProfileTextNul, ProfileNameLineBreak>;
  Kind kind;

  // WorktreeError's unconstrained constructor makes it a candidate for any K here, but an exact
  // alternative such as NotOpen wins, needing no conversion.
  template <class K>
  AppError(K k) : kind(std::move(k)) {}
  // Null when another alternative is held; otherwise points into this object. K must be a direct
  // alternative: as<WorktreeError::Io>() does not compile.
  template <class K>
  const K* as() const { return std::get_if<K>(&kind); }
};

}  // namespace tarnwick::core
