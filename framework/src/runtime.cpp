#include "tarnwick/fw/runtime.h"

#include <malloc.h>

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
  item.job = nullptr;  // what the job held goes before the end is noted
  t_current_task = 0;
}

// Hands the allocator's unused memory back to the system once work has been quiet for a
// moment. glibc keeps freed memory in the arena of the thread that used it (a large read
// leaves tens of megabytes in the pool's arenas), and returns only the free top of an arena,
// past a threshold that grows with the largest blocks freed.
class Trimmer {
 public:
  static constexpr auto kQuiet = std::chrono::milliseconds(1000);
  void released() {
    {
      std::lock_guard lk(m_);
      pending_ = true;
      last_ = std::chrono::steady_clock::now();
    }
    cv_.notify_one();
  }
  void run() {
    std::unique_lock lk(m_);
    for (;;) {
      cv_.wait(lk, [&] { return pending_; });
      while (std::chrono::steady_clock::now() < last_ + kQuiet) cv_.wait_until(lk, last_ + kQuiet);
      pending_ = false;
      lk.unlock();
      ::malloc_trim(0);
      lk.lock();
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool pending_ = false;
  std::chrono::steady_clock::time_point last_;
};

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

  Trimmer trimmer;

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
      trimmer.released();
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
      trimmer.released();
      lk.lock();
    }
  }
};

Runtime::Runtime() : impl_(new Impl) {
  unsigned n = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) std::thread([this] { impl_->worker(); }).detach();
  std::thread([this] { impl_->trimmer.run(); }).detach();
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

void Runtime::memory_released() { impl_->trimmer.released(); }

}  // namespace tarnwick::fw
