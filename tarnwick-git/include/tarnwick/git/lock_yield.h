#pragma once
// The session's locks let go while a read's slow git run goes on.
//
// A read holds the session's locks while it works on the repository handle, but a git run
// of its that needs no handle (the fetch of what a partial clone lacks, git's blame of a
// long history) can take minutes, and every other command of the repository would wait
// behind it. The caller that holds the locks for this thread installs a LockYield; a read
// runs such a git through outside_locks, which lets the other commands in while git runs and
// takes the locks back, in their order, before the read goes on with the handle. What the
// read holds of libgit2 meanwhile is its own (objects of the store never change). Without a
// LockYield installed the run just goes ahead. Writes never yield: they keep their locks.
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
