// The table of open repositories and the locked core operations.
#include <system_error>

#include "tarnwick/base/utf8.h"
#include "tarnwick/core/app_state_inner.h"

namespace tarnwick::core {

// Returns the key under which the session is stored: the working folder, or the given path when
// the repository has none. Every check that can fail comes before the table is touched, so a
// refused repository leaves the open ones as they were.
Result<std::string, AppError> AppStateInner::open_repository(git::Repository repo, const std::string& path) {
  const std::optional<std::string> workdir = repo.workdir();
  // Keys and folders travel to the page as JSON text: they must be UTF-8.
  if (workdir && !is_utf8(*workdir)) return err(GitError(GitError::PathEncoding{lossy_utf8(*workdir)}));
  const std::string common = repo.common_dir();
  if (!is_utf8(common)) return err(GitError(GitError::PathEncoding{lossy_utf8(common)}));
  std::string key = workdir ? *workdir : path;

  std::error_code ec;
  // Resolving links gives one spelling for each common folder, which the comparison below relies
  // on. It also fails if the folder does not exist.
  std::filesystem::path canonical = std::filesystem::canonical(common, ec);
  if (ec) return err(GitError(GitError::Io{IoError::from_errno(ec.value())}));
  if (!is_utf8(canonical.string())) return err(GitError(GitError::PathEncoding{lossy_utf8(canonical.string())}));

  repositories.with([&](auto& table) {
    // Sessions with the same common folder share both locks. A main tree and its linked worktree
    // have different keys but one common folder, so work on either excludes work on the other.
    std::shared_ptr<PoisonMutex> op_lock, change_lock;
    for (const auto& [k, s] : table) {
      if (s->common_dir == canonical) {
        op_lock = s->op_lock;
        change_lock = s->change_lock;
        break;
      }
    }
    // The two locks are always set together, so testing one is enough.
    if (!op_lock) {
      op_lock = std::make_shared<PoisonMutex>();
      change_lock = std::make_shared<PoisonMutex>();
    }
    auto session = std::make_shared<RepoSession>(std::move(repo), workdir, canonical, std::move(op_lock),
                                                 std::move(change_lock));
    auto it = table.find(key);
    // Opening a key again replaces its session. Callers still holding the old one keep it alive,
    // and if the common folder is the same, the new session has taken over its locks.
    if (it != table.end())
      it->second = std::move(session);
    else
      table.emplace(key, std::move(session));
  });
  return key;
}

// The shared pointer keeps the session usable even if its table entry is replaced while the caller
// works with it.
Result<std::shared_ptr<RepoSession>, AppError> AppStateInner::session(std::string_view id) {
  std::shared_ptr<RepoSession> found = repositories.with([&](auto& table) -> std::shared_ptr<RepoSession> {
    auto it = table.find(std::string(id));
    return it == table.end() ? nullptr : it->second;
  });
  if (!found) return err(AppError::NotOpen{std::string(id)});
  return found;
}

// Registers the flag under its kind for as long as this object lives. Holding the session keeps
// the table in existence until the destructor has run.
AppStateInner::StoppableRead::StoppableRead(std::shared_ptr<RepoSession> session, std::string kind)
    : session_(std::move(session)), kind_(std::move(kind)) {
  session_->stoppable_reads.with([&](auto& table) { table.emplace(kind_, flag_); });
}

AppStateInner::StoppableRead::~StoppableRead() {
  session_->stoppable_reads.with([&](auto& table) {
    auto [from, to] = table.equal_range(kind_);
    // Other reads of the same kind may be registered, so only the entry with this object's own
    // flag goes. The loop must stop there, because erasing invalidates the iterator.
    for (auto it = from; it != to; ++it)
      if (it->second == flag_) {
        table.erase(it);
        break;
      }
  });
}

// Gives null instead of an error when the repository is not open, so callers must check. The
// registration ends when the last copy of the pointer is gone.
std::shared_ptr<AppStateInner::StoppableRead> AppStateInner::stoppable_read(std::string_view id,
                                                                           const std::string& kind) {
  auto s = session(id);
  if (!s.ok()) return nullptr;
  return std::make_shared<StoppableRead>(std::move(s).value(), kind);
}

Result<std::string, AppError> AppStateInner::session_workdir(std::string_view id) {
  TRY_ASSIGN(auto s, session(id));
  // A repository without a working folder gets the same NotOpen error as an unknown id.
  if (!s->workdir) return err(AppError::NotOpen{std::string(id)});
  return *s->workdir;
}

Result<git::GitPlace, AppError> AppStateInner::session_place(std::string_view id) {
  TRY_ASSIGN(auto s, session(id));
  if (!s->workdir) return err(AppError::NotOpen{std::string(id)});
  return s->place;
}

Result<std::optional<std::string>, AppError> AppStateInner::current_branch(std::string_view id) {
  return with_read(id, [](git::GitEngine& e, git::Repository& r) { return e.head_branch_name(r); });
}

Result<std::optional<std::string>, AppError> AppStateInner::default_branch(std::string_view id) {
  return with_read(id, [](git::GitEngine& e, git::Repository& r) { return e.default_branch_name(r); });
}

Result<std::vector<git::FilePatch>, AppError> AppStateInner::staged_patch(std::string_view id) {
  return with_read(id, [](git::GitEngine& e, git::Repository& r) { return e.working_patch(r, true); });
}

Result<std::vector<git::ConflictEntry>, AppError> AppStateInner::conflicts(std::string_view id) {
  return with_read(id, [](git::GitEngine& e, git::Repository& r) { return e.conflict_entries(r); });
}

Result<std::string, AppError> AppStateInner::conflict_operation(std::string_view id) {
  return with_read(id, [](git::GitEngine& e, git::Repository& r) { return e.operation_in_progress(r); });
}

Result<git::BranchComparison, AppError> AppStateInner::branch_comparison(std::string_view id,
                                                                         const std::string& branch) {
  // The branch is captured by reference, so the lambda must not outlive this call.
  return with_read(id, [&](git::GitEngine& e, git::Repository& r) { return e.compare_branch(r, branch); });
}

}  // namespace tarnwick::core
