#pragma once
// Calls commands through the real dispatcher as the page does: a name and JSON text of
// arguments, waiting for the one reply. A test file says `using namespace tarnwick::testing;`
// and finds here, beside the dispatcher, the test kit's repositories made with git.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "lib/dispatcher.h"
#include "state/app_state.h"
#include "tarnwick/base/json.h"
#include "tarnwick/fw/invoke.h"
#include "tarnwick/git/testkit.h"

namespace tarnwick::testing {

using ::tarnwick::Json;
using git::testkit::after_folder;
using git::testkit::concat;
using git::testkit::Fork;
using git::testkit::GitShim;
using git::testkit::hardened_prefix;
using git::testkit::IsolatedEnv;
using git::testkit::lines;
using git::testkit::Linked;
using git::testkit::MarkingPrograms;
using git::testkit::read_file;
using git::testkit::TestRepo;
using git::testkit::trimmed;
using git::testkit::with_remote_branches;
using git::testkit::write_file;

struct CallResult {
  bool handled = false;  // false: the dispatcher knew no such command
  bool ok = false;       // resolved (true) or rejected (false)
  std::string json_text; // the answer or the rejection, as JSON text
  Json json() const { return json_text.empty() ? Json() : Json::parse(json_text); }
  // For a CommandError rejection.
  std::string code() const { return json().value("code", ""); }
  std::string message() const { return json().value("message", ""); }
};

class RecordingReply : public fw::Reply {
 public:
  void resolve(std::string text) override { answer(true, std::move(text)); }
  void reject(std::string text) override { answer(false, std::move(text)); }
  std::future<std::pair<bool, std::string>> future() { return promise_.get_future(); }
  int answers() const { return answers_; }

 private:
  void answer(bool ok, std::string text) {
    if (answers_++ == 0) promise_.set_value({ok, std::move(text)});
  }
  std::promise<std::pair<bool, std::string>> promise_;
  std::atomic<int> answers_{0};
};

class TestWindow : public fw::Window {
 public:
  std::string label() const override { return "main"; }
  std::optional<std::string> set_theme(std::optional<bool> dark) override {
    if (fail) return std::string("theme refused");
    theme = dark;
    ++calls;
    return std::nullopt;
  }
  std::optional<bool> theme;
  int calls = 0;
  bool fail = false;
};

class Events : public fw::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lk(m);
    seen.emplace_back(std::string(event), payload);
  }
  std::mutex m;
  std::vector<std::pair<std::string, Json>> seen;
};

// One application state per test (or shared across a suite).
struct Harness {
  std::shared_ptr<app::AppState> state = [] {
    auto s = std::make_shared<app::AppState>();
    s->inner = std::make_shared<core::AppStateInner>();
    return s;
  }();
  std::shared_ptr<fw::ManagedState> managed = [this] {
    auto m = std::make_shared<fw::ManagedState>();
    m->manage(state);
    return m;
  }();
  std::shared_ptr<TestWindow> window = std::make_shared<TestWindow>();
  std::shared_ptr<Events> events = std::make_shared<Events>();

  // A call handed to the dispatcher whose reply has not been waited for yet.
  struct Sent {
    bool handled = false;
    std::future<std::pair<bool, std::string>> answer;
    // Waits for the one reply (at most `timeout`).
    CallResult wait(std::chrono::seconds timeout = std::chrono::seconds(120)) {
      CallResult r;
      r.handled = handled;
      if (!r.handled) return r;
      if (answer.wait_for(timeout) != std::future_status::ready) {
        r.json_text = "\"no reply\"";
        return r;
      }
      auto [ok, text] = answer.get();
      r.ok = ok;
      r.json_text = text;
      return r;
    }
  };

  // Hands the call to the dispatcher and returns at once, as the page does: calls sent one
  // after another reach the dispatcher in that order.
  Sent send(const std::string& name, const std::string& args_json = "{}") {
    auto reply = std::make_shared<RecordingReply>();
    Sent sent;
    sent.answer = reply->future();
    fw::Invoke inv;
    inv.name = name;
    inv.args = Json::parse(args_json);
    inv.reply = reply;
    inv.window = window;
    inv.events = events;
    inv.state = managed;
    sent.handled = app::dispatch(inv);
    return sent;
  }

  CallResult dispatch(const std::string& name, const std::string& args_json = "{}",
                      std::chrono::seconds timeout = std::chrono::seconds(120)) {
    return send(name, args_json).wait(timeout);
  }
};

// Commands dispatched at once, each on a thread of its own (name, arguments); join() waits
// for them all and answers their results in the same order.
class Concurrently {
 public:
  Concurrently(Harness& h, std::vector<std::pair<std::string, std::string>> calls)
      : calls_(std::move(calls)), results_(calls_.size()) {
    for (std::size_t i = 0; i < calls_.size(); ++i)
      threads_.emplace_back([this, &h, i] { results_[i] = h.dispatch(calls_[i].first, calls_[i].second); });
  }
  ~Concurrently() { join(); }
  const std::vector<CallResult>& join() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    return results_;
  }

 private:
  std::vector<std::pair<std::string, std::string>> calls_;
  std::vector<CallResult> results_;
  std::vector<std::thread> threads_;
};

// Holds whoever waits on it (a server's answers, say) until it is opened, or for about
// thirty seconds at most.
struct Gate {
  std::atomic<bool> opened{false};
  void open() { opened = true; }
  void wait() const {
    for (int i = 0; i < 6000 && !opened; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

// A text as a JSON string literal, for building argument texts.
inline std::string q(const std::string& s) { return json_quote(s); }

// The arguments of a repository command: {"repo": key} followed by `more` (",\"k\":v…").
inline std::string args(const std::string& key, const std::string& more = "") {
  return R"({"repo":)" + q(key) + more + "}";
}

// The repository key open_repository answers for a folder; throws when it is refused.
inline std::string open_repo(Harness& h, const std::string& path) {
  auto r = h.dispatch("open_repository", R"({"path":)" + q(path) + "}");
  if (!r.ok) throw std::runtime_error("open_repository failed: " + r.json_text);
  return r.json().get<std::string>();
}

inline std::string open_repo(Harness& h, const TestRepo& repo) { return open_repo(h, repo.path().string()); }

// A command that answers nothing (null).
inline void expect_null(const CallResult& r) {
  EXPECT_TRUE(r.ok) << r.json_text;
  EXPECT_EQ(r.json_text, "null");
}

// A rejection with code "operation" and exactly this message.
inline void expect_operation_error(const CallResult& r, const std::string& message) {
  EXPECT_FALSE(r.ok) << r.json_text;
  EXPECT_EQ(r.code(), "operation") << r.json_text;
  EXPECT_EQ(r.message(), message) << r.json_text;
}

// A shared harness for tests that don't care about isolation.
inline CallResult dispatch(const std::string& name, const std::string& args_json = "{}") {
  static Harness h;
  return h.dispatch(name, args_json);
}

}  // namespace tarnwick::testing
