#pragma once
// The session's locks let go while a slow git run goes on.
//
// A command holds the session's locks while it works on the repository handle. Some of its
// git runs need no handle and can take minutes: the fetch of what a partial clone lacks,
// git's blame of a long history, a push waiting on its server. Every other command of the
// repository would wait behind them. So the caller that holds the locks installs a
// LockYield, and such a run goes through outside_locks. That lets the locks go while git
// runs, and takes them back, in their order, before the command uses the handle again.
// What the command holds of libgit2 meanwhile is its own (objects of the store never
// change). Without a LockYield installed the run just goes ahead.
//
// A change yields only what the reads need: the caller keeps the lock every change takes
// first, so the repository's other changes still wait. And a change yields only in a run
// that writes nothing but what it learns of the remote: a push, a pull's fetch. The reads
// then never see the working tree, the index or a local branch half-changed.
#include <utility>

namespace tarnwick::git {

class LockYield {
 public:
  virtual ~LockYield() = default;
  // Lets the locks go; retake() takes them back.
  virtual void release() = 0;
  virtual void retake() = 0;
};

// Installs `yield` for this thread while the scope lives (the one before it comes back after).
class LockYieldScope {
 public:
  explicit LockYieldScope(LockYield* yield);
  ~LockYieldScope();
  LockYieldScope(const LockYieldScope&) = delete;
  LockYieldScope& operator=(const LockYieldScope&) = delete;

 private:
  LockYield* previous_;
};

// The LockYield of this thread, or null.
LockYield* current_lock_yield();

// Runs `slow` (which must not touch the repository handle) with this thread's locks let go,
// and takes them back afterwards, also when it throws.
template <class F>
decltype(auto) outside_locks(F&& slow) {
  LockYield* yield = current_lock_yield();
  if (!yield) return std::forward<F>(slow)();
  struct Released {
    LockYield* yield;
    LockYieldScope none{nullptr};  // nothing inside yields a second time
    explicit Released(LockYield* y) : yield(y) { yield->release(); }
    ~Released() { yield->retake(); }
  } released(yield);
  return std::forward<F>(slow)();
}

}  // namespace tarnwick::git
