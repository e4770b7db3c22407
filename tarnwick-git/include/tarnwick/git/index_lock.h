#pragma once
// How long a change of the index waits for another program's lock on it ("index.lock"),
// before refusing with the locked-index error: about a second unless changed (tests lower it).
#include <chrono>

namespace tarnwick::git {

void set_index_lock_wait(std::chrono::milliseconds wait);
std::chrono::milliseconds index_lock_wait();

}  // namespace tarnwick::git
