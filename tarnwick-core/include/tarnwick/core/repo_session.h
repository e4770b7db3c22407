#pragma once
// One open repository, shared by every command that is using it.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "tarnwick/base/sync.h"
#include "tarnwick/git/repository.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::core {

struct RepoSession {
  RepoSession(git::Repository r, std::optional<std::string> w, std::filesystem::path c,
              std::shared_ptr<PoisonMutex> lock, std::shared_ptr<PoisonMutex> changes)
      : place(git::place_of(r)),
        repo(std::move(r)),
        workdir(std::move(w)),
        common_dir(std::move(c)),
        op_lock(std::move(lock)),
        change_lock(std::move(changes)) {}

  // Where the git runs of the commands that hold no repository lock take place: the
  // working tree as the open found the repository, or a bare repository's git folder.
  git::GitPlace place;

  // The repository handle behind the repository lock.
  Guarded<git::Repository> repo;
  // The working-tree folder as libgit2 reports it; none for a bare repository.
  std::optional<std::string> workdir;
  // The canonical git folder shared with the linked worktrees.
  std::filesystem::path common_dir;
  // The operation lock, one per canonical common folder: taken before the repository lock.
  std::shared_ptr<PoisonMutex> op_lock;
  // Taken by every change before op_lock, never by a read, and shared as op_lock is. A
  // change that waits on the network (a push) lets op_lock go and keeps this one: the
  // repository's reads go on, its other changes wait.
  std::shared_ptr<PoisonMutex> change_lock;
  // The reads under way that the page may give up, by kind, each with the flag that ends its
  // git runs (AppStateInner::with_stoppable_read, stop_reads).
  Guarded<std::unordered_multimap<std::string, std::shared_ptr<std::atomic<bool>>>> stoppable_reads;
};

}  // namespace tarnwick::core
