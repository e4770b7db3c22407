/*
 * Collects functions under a mutex and runs them one by one from a GLib idle callback;
 * g_scheduled, under the same mutex, keeps a second callback from being added while one is pending
 * or running.
 */
#include "main_queue.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace tarnwick::fw {
namespace {
std::mutex g_mutex;
std::deque<std::function<void()>> g_queue;
bool g_scheduled = false;

gboolean drain(gpointer) {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lk(g_mutex);
      if (g_queue.empty()) {
        g_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(g_queue.front());
      g_queue.pop_front();
    }
    // Runs with the mutex free, so fn may itself call post_to_main; that work joins this same
    // loop.
    fn();
  }
}
}  // namespace

void post_to_main(std::function<void()> fn) {
  std::lock_guard lk(g_mutex);
  g_queue.push_back(std::move(fn));
  if (!g_scheduled) {
    g_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
  }
}

}  // namespace tarnwick::fw
