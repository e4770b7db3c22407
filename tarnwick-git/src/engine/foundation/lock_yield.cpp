// The thread's LockYield.
#include "tarnwick/git/lock_yield.h"

namespace tarnwick::git {
namespace {
// Null until a scope is opened on this thread; other threads never see the value.
thread_local LockYield* t_yield = nullptr;
}  // namespace

// Keeps the yield it replaces, so nested scopes must end in reverse order.
LockYieldScope::LockYieldScope(LockYield* yield) : previous_(t_yield) { t_yield = yield; }
LockYieldScope::~LockYieldScope() { t_yield = previous_; }

LockYield* current_lock_yield() { return t_yield; }

}  // namespace tarnwick::git
