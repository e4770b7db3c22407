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

  // Work outside the runtime let go of much memory (a long reply's parts were fetched).
  // The allocator keeps what threads free for their next use; a moment after the last task,
  // job or such release, with none since, what it keeps unused goes back to the system.
  // Tasks and jobs note their own end.
  void memory_released();

  struct Impl;

 private:
  Runtime();
  Impl* impl_;
};

}  // namespace tarnwick::fw
