#include "tarnwick/fw/runtime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tarnwick::fw {
namespace {

thread_local std::uint64_t t_current_task = 0;

struct Item {
  std::uint64_t id;
  Runtime::Job job;
};

void run_item(Item& item) {
  t_current_task = item.id;
  try {
    item.job();
  } catch (...) {
    // A task's own failures are answered inside it; anything escaping is dropped here so
    // that one task never ends the process.
  }
  t_current_task = 0;
}

}  // namespace

struct Runtime::Impl {
  std::atomic<std::uint64_t> next_id{1};

  // Workers: a fixed set of threads for tasks.
  std::mutex wm;
  std::condition_variable wcv;
  std::deque<Item> wqueue;

  // Blocking pool: threads are added when no idle one is waiting, and leave after a
  // while without work.
  std::mutex bm;
  std::condition_variable bcv;
  std::deque<Item> bqueue;
  std::size_t idle = 0;
  std::size_t threads = 0;
  static constexpr std::size_t kMaxBlocking = 512;
  static constexpr auto kKeepAlive = std::chrono::seconds(10);

  void worker() {
    for (;;) {
      Item item;
      {
        std::unique_lock lk(wm);
        wcv.wait(lk, [&] { return !wqueue.empty(); });
        item = std::move(wqueue.front());
        wqueue.pop_front();
      }
      run_item(item);
    }
  }

  void blocking_thread() {
    std::unique_lock lk(bm);
    for (;;) {
      if (bqueue.empty()) {
        ++idle;
        bool got = bcv.wait_for(lk, kKeepAlive, [&] { return !bqueue.empty(); });
        --idle;
        if (!got) {
          --threads;
          return;
        }
      }
      Item item = std::move(bqueue.front());
      bqueue.pop_front();
      lk.unlock();
      run_item(item);
      lk.lock();
    }
  }
};

Runtime::Runtime() : impl_(new Impl) {
  unsigned n = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) std::thread([this] { impl_->worker(); }).detach();
}

Runtime& Runtime::get() {
  static Runtime* rt = new Runtime();  // lives until the process ends
  return *rt;
}

std::uint64_t Runtime::spawn(Job task) {
  std::uint64_t id = impl_->next_id++;
  {
    std::lock_guard lk(impl_->wm);
    impl_->wqueue.push_back({id, std::move(task)});
  }
  impl_->wcv.notify_one();
  return id;
}

std::uint64_t Runtime::spawn_blocking(Job job) {
  std::uint64_t id = impl_->next_id++;
  bool start = false;
  {
    std::lock_guard lk(impl_->bm);
    impl_->bqueue.push_back({id, std::move(job)});
    if (impl_->idle < impl_->bqueue.size() && impl_->threads < Impl::kMaxBlocking) {
      ++impl_->threads;
      start = true;
    }
  }
  if (start) std::thread([this] { impl_->blocking_thread(); }).detach();
  impl_->bcv.notify_one();
  return id;
}

std::uint64_t Runtime::current_task() { return t_current_task; }

}  // namespace tarnwick::fw
