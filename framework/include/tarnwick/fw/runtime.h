#pragma once
// The asynchronous runtime: worker threads for tasks, and a blocking pool that grows on
// demand so a slow job (a push, an AI request) never starves the others.
#include <cstdint>
#include <functional>

namespace tarnwick::fw {

class Runtime {
 public:
  using Job = std::function<void()>;

  // Created on first use.
  static Runtime& get();

  // A detached task on a worker thread; returns its task number.
  std::uint64_t spawn(Job task);
  // A job on the blocking pool; returns its task number.
  std::uint64_t spawn_blocking(Job job);

  // The task number of the task or job running on this thread (0 elsewhere).
  static std::uint64_t current_task();

  struct Impl;

 private:
  Runtime();
  Impl* impl_;
};

}  // namespace tarnwick::fw
