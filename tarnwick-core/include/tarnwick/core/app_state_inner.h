#pragma once
// The one state of the process that every command reaches through AppState.
// Fields are released in declaration order.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "tarnwick/ai/registry.h"
#include "tarnwick/ai/sanitizer.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/result.h"
#include "tarnwick/base/sync.h"
#include "tarnwick/core/app_error.h"
#include "tarnwick/core/repo_session.h"
#include "tarnwick/core/worktree_meta.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/lock_yield.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::core {

struct PromptConfig {
  std::string language = "Español";
  std::string commit_convention = "conventional";
  std::string detail_level = "conciso";
  std::string extra_instructions;
};

namespace detail {
// A session's two locks as a read lets them go and takes them back, in their order.
class SessionLocks : public git::LockYield {
 public:
  SessionLocks(PoisonMutex::Guard& op, PoisonMutex::Guard& repo) : op_(op), repo_(repo) {}
  void release() override {
    repo_.unlock();
    op_.unlock();
  }
  void retake() override {
    op_.relock();
    repo_.relock();
  }

 private:
  PoisonMutex::Guard& op_;
  PoisonMutex::Guard& repo_;
};

template <class R>
struct ResultValue;
template <class T, class E>
struct ResultValue<Result<T, E>> {
  using type = T;
};
}  // namespace detail

struct AppStateInner {
  // The Git engine, one for the whole run.
  std::unique_ptr<git::GitEngine> engine = std::make_unique<git::DefaultGitEngine>();
  // The open repositories by session key. The lock is held only for a lookup or for the
  // search and insert of a registration, never while Git work runs.
  Guarded<std::unordered_map<std::string, std::shared_ptr<RepoSession>>> repositories;
  // The configured AI providers (empty at start) and the sanitizer settings (no custom
  // patterns, redacting; never changed, read without a lock).
  std::shared_ptr<ai::ProviderRegistry> registry = std::make_shared<ai::ProviderRegistry>();
  std::shared_ptr<const ai::SanitizerConfig> sanitizer = std::make_shared<const ai::SanitizerConfig>();
  Guarded<PromptConfig> prompt_config;
  // The page's saves of worktree notes, kept in the order it sent them.
  WorktreeMetaSaves worktree_meta_saves;

  // Registers an opened repository and answers its key: the working-tree folder as libgit2
  // writes it, or `path` unchanged for a bare repository. A key registered again gets the
  // new session; the op_lock is shared with every session of the same common folder.
  Result<std::string, AppError> open_repository(git::Repository repo, const std::string& path);
  // The session under the key (compared byte for byte), or NotOpen with the key.
  Result<std::shared_ptr<RepoSession>, AppError> session(std::string_view id);
  // A copy of the session's working folder; NotOpen also for a bare repository.
  Result<std::string, AppError> session_workdir(std::string_view id);
  // The same folder as the place git runs in for it (RepoSession::place); NotOpen as above.
  Result<git::GitPlace, AppError> session_place(std::string_view id);

  // The one locked form of Git work: the session, its op_lock, its repository lock, one
  // engine operation `op(engine, repo)`, the locks released in reverse order; a GitError
  // becomes AppError::Git. A change takes the session's change_lock before op_lock; a read
  // (with_read) does not. While a slow git run of its goes on (git::outside_locks), the
  // work lets op_lock and the repository lock go and takes them back, op_lock first, before
  // it uses the handle again. So a read lets every other command in meanwhile, and a change
  // (a push waiting on its server) only the reads: its change_lock stays held.
  template <class Op>
  auto with_repo(std::string_view id, Op&& op) {
    return locked(id, std::forward<Op>(op), true);
  }
  // The same for work that changes nothing in the repository: no change_lock.
  template <class Op>
  auto with_read(std::string_view id, Op&& op) {
    return locked(id, std::forward<Op>(op), false);
  }

  // A read the page may give up (a blame of a long history: the view stops it when it
  // leaves the file), from the moment it is asked for, before its job runs, until the
  // handle is dropped: stop_reads with its `kind` meanwhile ends it. None when the session
  // is not open (the read's own lookup then says so).
  class StoppableRead {
   public:
    StoppableRead(std::shared_ptr<RepoSession> session, std::string kind);
    ~StoppableRead();
    StoppableRead(const StoppableRead&) = delete;
    StoppableRead& operator=(const StoppableRead&) = delete;
    const std::shared_ptr<std::atomic<bool>>& flag() const { return flag_; }

   private:
    std::shared_ptr<RepoSession> session_;
    std::string kind_;
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
  };
  std::shared_ptr<StoppableRead> stoppable_read(std::string_view id, const std::string& kind);

  // The read `read` stands for: as with_read, but once stopped (before it started too) it
  // ends its git runs at once and fails with "error.git.cancelled".
  template <class Op>
  auto with_stoppable_read(std::string_view id, const std::shared_ptr<StoppableRead>& read, Op&& op)
      -> decltype(with_read(id, op)) {
    if (!read) return with_read(id, op);
    if (read->flag()->load()) return err(AppError(GitError{GitError::Message{translate("error.git.cancelled")}}));
    git::CancelScope cancel(read->flag());
    return with_read(id, op);
  }
  // The same for a read asked for and run at once.
  template <class Op>
  auto with_stoppable_read(std::string_view id, const std::string& kind, Op&& op) -> decltype(with_read(id, op)) {
    return with_stoppable_read(id, stoppable_read(id, kind), op);
  }
  // Ends every read of `kind` under way on the session (none: nothing happens).
  void stop_reads(std::string_view id, const std::string& kind) {
    auto s = session(id);
    if (!s.ok()) return;
    (*s)->stoppable_reads.with([&](auto& table) {
      auto [from, to] = table.equal_range(kind);
      for (auto it = from; it != to; ++it) *it->second = true;
      table.erase(from, to);
    });
  }

  // The form of the worktree commands' work: the session, its change_lock and op_lock
  // (never the repository lock) and `body(place)` where git finds the repository from its
  // working tree (RepoSession::place). A bare repository is not open for them, but for the
  // reads that git answers there too (kReadsBare: the listing, the notes), which run in its
  // git folder. A WorktreeError becomes AppError::Worktree.
  enum class Bare { kNotOpen, kReadsBare };
  template <class Body>
  auto with_worktree_folder(std::string_view id, Body&& body, Bare bare = Bare::kNotOpen)
      -> Result<typename detail::ResultValue<std::invoke_result_t<Body, const git::GitPlace&>>::type, AppError> {
    TRY_ASSIGN(std::shared_ptr<RepoSession> s, session(id));
    PoisonMutex::Guard change_guard(*s->change_lock);
    PoisonMutex::Guard op_guard(*s->op_lock);
    if (!s->workdir && bare == Bare::kNotOpen) return err(AppError::NotOpen{std::string(id)});
    TRY_ASSIGN(auto value, body(s->place));
    return value;
  }

  // The locked core operations.
  Result<std::optional<std::string>, AppError> current_branch(std::string_view id);
  Result<std::optional<std::string>, AppError> default_branch(std::string_view id);
  Result<std::vector<git::FilePatch>, AppError> staged_patch(std::string_view id);
  Result<std::vector<git::ConflictEntry>, AppError> conflicts(std::string_view id);
  Result<std::string, AppError> conflict_operation(std::string_view id);
  Result<git::BranchComparison, AppError> branch_comparison(std::string_view id, const std::string& branch);

 private:
  template <class Op>
  auto locked(std::string_view id, Op&& op, bool change)
      -> Result<typename detail::ResultValue<std::invoke_result_t<Op, git::GitEngine&, git::Repository&>>::type,
                AppError> {
    using Out = std::invoke_result_t<Op, git::GitEngine&, git::Repository&>;
    TRY_ASSIGN(std::shared_ptr<RepoSession> s, session(id));
    std::optional<Out> out;
    {
      std::optional<PoisonMutex::Guard> change_guard;
      if (change) change_guard.emplace(*s->change_lock);
      PoisonMutex::Guard op_guard(*s->op_lock);
      s->repo.with_guard([&](git::Repository& repo, PoisonMutex::Guard& repo_guard) {
        detail::SessionLocks locks(op_guard, repo_guard);
        git::LockYieldScope yield(&locks);
        out.emplace(op(*engine, repo));
      });
    }
    s.reset();
    if (!out->ok()) return err(std::move(*out).error());
    return std::move(*out).value();
  }
};

}  // namespace tarnwick::core
