#pragma once
// The filter drivers git would apply to what libgit2 moves in and out of the object store:
// one libgit2 filter on the attribute "filter", which runs the driver's clean command on the
// way in and its smudge command on the way out, or its long-running process, through the
// engine's one way of starting programs.
//
// Drivers run only inside a FilterScope, one per engine operation: it says whose drivers may
// run and owns the processes started for the operation, ended with it. Outside any scope
// libgit2 applies its built-in filters alone.
#include <memory>

#include "tarnwick/git/repository.h"

struct git_repository;

namespace tarnwick::git {

enum class FilterRuns {
  // A write the user asked for (stage, discard, a switch, a conflict's side): every driver
  // runs as git would run it.
  kUserWrite,
  // A read, or anything the program starts by itself: only the user's own drivers run (as the
  // user's own entries define them); a driver the repository's configuration names alone
  // does not run, and the content passes as it is.
  kRead,
};

class FilterScope {
 public:
  // Inside another scope on the same thread, this one changes nothing: the outer one goes on.
  FilterScope(Repository& repo, FilterRuns runs);
  // The same for libgit2's repository, for the engine's own work below the handle (the
  // recovery at an open).
  FilterScope(git_repository* repo, FilterRuns runs);
  ~FilterScope();
  FilterScope(const FilterScope&) = delete;
  FilterScope& operator=(const FilterScope&) = delete;

  struct Session;

 private:
  std::unique_ptr<Session> session_;
};

// Registers the filter with libgit2; once, at libgit2's start.
void register_filter_drivers();

}  // namespace tarnwick::git
