#pragma once
// The Git engine's error.
#include <string>
#include <variant>

#include "tarnwick/base/os_error.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {

struct GitError {
  struct RepoNotFound { std::string path; };
  // A libgit2 failure: its error class and message, copied when it happened.
  struct Git { int klass = 0; std::string message; };
  struct Io { IoError error; };
  // git's own error output, or an engine message already translated.
  struct Message { std::string text; };
  struct Utf8 { Utf8Fault fault; };
  struct PathEncoding { std::string path; };

  using Kind = std::variant<RepoNotFound, Git, Io, Message, Utf8, PathEncoding>;
  Kind kind;

  template <class K>
  GitError(K k) : kind(std::move(k)) {}
  template <class K>
  const K* as() const { return std::get_if<K>(&kind); }
};

// The error of the system call that just failed (errno), as the engine's error.
inline GitError io_now() { return GitError::Io{IoError::from_current_errno()}; }

// The text the user reads for an error, in the current interface language where it is
// ours; the texts of git, libgit2 and the system as they came.
std::string error_text(const GitError& e);

}  // namespace tarnwick::git
