#pragma once
// Locks that remember a holder that failed: when a guard is released during stack
// unwinding, the lock is poisoned and every later attempt to take it fails.
#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <type_traits>

namespace tarnwick {

struct PoisonError : std::runtime_error {
  PoisonError() : std::runtime_error("PoisonError { .. }") {}
};

template <class M>
class BasicPoisonLock {
 public:
  // Exclusive guard; throws PoisonError when the lock is poisoned.
  class Guard {
   public:
    explicit Guard(BasicPoisonLock& l) : l_(&l), unwinding_(std::uncaught_exceptions()) {
      l_->m_.lock();
      if (l_->poisoned_.load()) {
        l_->m_.unlock();
        throw PoisonError();
      }
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    // Lets the lock go for a while, for a holder that waits on something slow that needs
    // none of what the lock guards; relock() takes it back (poisoned or not: the holder is
    // still at its work). The guard must hold the lock when it ends.
    void unlock() { l_->m_.unlock(); }
    void relock() { l_->m_.lock(); }
    ~Guard() {
      if (std::uncaught_exceptions() > unwinding_) l_->poisoned_.store(true);
      l_->m_.unlock();
    }

   private:
    BasicPoisonLock* l_;
    int unwinding_;
  };

  // Shared guard (for reader-writer locks); a reader that fails does not poison.
  class SharedGuard {
   public:
    explicit SharedGuard(BasicPoisonLock& l) : l_(&l) {
      l_->m_.lock_shared();
      if (l_->poisoned_.load()) {
        l_->m_.unlock_shared();
        throw PoisonError();
      }
    }
    SharedGuard(const SharedGuard&) = delete;
    SharedGuard& operator=(const SharedGuard&) = delete;
    ~SharedGuard() { l_->m_.unlock_shared(); }

   private:
    BasicPoisonLock* l_;
  };

  bool poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }

 private:
  M m_;
  std::atomic<bool> poisoned_{false};
};

using PoisonMutex = BasicPoisonLock<std::mutex>;
using PoisonSharedMutex = BasicPoisonLock<std::shared_mutex>;

// A value behind a poisonable lock.
template <class T, class Lock = PoisonMutex>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}
  template <class F>
  auto with(F&& f) {
    typename Lock::Guard g(lock_);
    return f(value_);
  }
  // `f(value, guard)`: the same, with the guard, which `f` may let go for a while.
  template <class F>
  auto with_guard(F&& f) {
    typename Lock::Guard g(lock_);
    return f(value_, g);
  }
  template <class F>
  auto read(F&& f) {
    if constexpr (std::is_same_v<Lock, BasicPoisonLock<std::shared_mutex>>) {
      typename Lock::SharedGuard g(lock_);
      return f(static_cast<const T&>(value_));
    } else {
      typename Lock::Guard g(lock_);
      return f(static_cast<const T&>(value_));
    }
  }
  Lock& lock() { return lock_; }

 private:
  Lock lock_;
  T value_{};
};

}  // namespace tarnwick
