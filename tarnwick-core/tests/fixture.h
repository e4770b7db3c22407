#pragma once
// Shared by the core tests: the test kit's repositories made with git and its file helpers,
// and opening a repository as a session of an application state.
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "tarnwick/core/app_state_inner.h"
#include "tarnwick/git/testkit.h"

namespace tarnwick::core::test {

using git::testkit::Args;
using git::testkit::concat;
using git::testkit::GitShim;
using git::testkit::hardened_prefix;
using git::testkit::IsolatedEnv;
using git::testkit::read_file;
using git::testkit::TestRepo;
using git::testkit::write_file;

// The key of a session for the repository at `path`; throws when it cannot be opened.
inline std::string open_session(AppStateInner& state, const std::string& path) {
  auto handle = state.engine->open_at(path);
  if (!handle.ok()) throw std::runtime_error("open_at failed for " + path);
  auto key = state.open_repository(std::move(handle).value(), path);
  if (!key.ok()) throw std::runtime_error("registration failed for " + path);
  return *key;
}

// Whether `f` comes true within `limit`, asked every 5 ms; for what another thread or a
// program does in its own time.
inline bool eventually(const std::function<bool()>& f, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

}  // namespace tarnwick::core::test
