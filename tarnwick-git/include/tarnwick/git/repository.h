#pragma once
// An open repository: the engine's handle around one libgit2 repository.
#include <memory>
#include <optional>
#include <string>

struct git_repository;

namespace tarnwick::git {

// Move-only; frees the libgit2 repository with its owner. The raw libgit2 object is only
// reachable from inside the engine library.
class Repository {
 public:
  Repository() = default;
  Repository(Repository&&) noexcept = default;
  Repository& operator=(Repository&&) noexcept = default;

  explicit operator bool() const { return repo_ != nullptr; }

  // The working-tree folder as libgit2 reports it (absolute, '/' separators, closing '/');
  // none for a bare repository.
  std::optional<std::string> workdir() const;
  // The git folder shared with the linked worktrees, as libgit2 reports it.
  std::string common_dir() const;
  // The repository's own git folder.
  std::string git_dir() const;

 private:
  struct Free {
    void operator()(git_repository* r) const;
  };
  std::unique_ptr<git_repository, Free> repo_;
  friend struct RepositoryAccess;
};

}  // namespace tarnwick::git
