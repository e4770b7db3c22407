#pragma once
// What every command shares: argument readers, the blocking job, and the reply.
//
// A command is a function taking a Call. Synchronous commands run on the main thread;
// asynchronous ones run in their own task on a runtime worker. Argument readers throw
// ArgError, which the dispatcher turns into the plain-text rejection; any other exception
// in a task becomes an "internal" CommandError.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_error.h"
#include "state/app_state.h"
#include "tarnwick/base/json.h"
#include "tarnwick/base/result.h"
#include "tarnwick/fw/invoke.h"
#include "tarnwick/fw/runtime.h"

namespace tarnwick::app {

// A rejected argument: the framework's plain text.
struct ArgError {
  std::string text;
};

class Call {
 public:
  explicit Call(fw::Invoke invoke, std::uint64_t arrival = 0) : inv_(std::move(invoke)), arrival_(arrival) {}

  const std::string& name() const { return inv_.name; }
  // The call's place in the order the dispatcher received calls (a later call has a larger
  // number), taken before any of its work is scheduled: the jobs of two calls may run in
  // either order, but this tells which of them the page sent last.
  std::uint64_t arrival() const { return arrival_; }
  const Json& args() const { return inv_.args; }

  // Argument readers, by key (see the reader kinds of the command cycle).
  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  // A record argument: a JSON object under the key, whose members are read with the
  // same rules (an error names the argument key and the member).
  class Record {
   public:
    Record(const Call& call, std::string key, const Json& object) : call_(call), key_(std::move(key)), obj_(object) {}
    std::string text(std::string_view member) const;
   private:
    const Call& call_;
    std::string key_;
    const Json& obj_;
  };
  Record record(std::string_view key) const;
  [[noreturn]] void fail_arg(std::string_view key, std::string_view explanation) const;

  // The managed AppState (rejects with the framework's text when it is not managed).
  std::shared_ptr<AppState> state() const;
  fw::Window* window() const { return inv_.window.get(); }
  std::shared_ptr<fw::EventSink> events() const { return inv_.events; }

  void resolve(const Json& value) const { inv_.reply->resolve(to_json_text(value)); }
  void resolve_text(std::string json_text) const { inv_.reply->resolve(std::move(json_text)); }
  void reject(const CommandError& error) const { inv_.reply->reject(to_json_text(error.to_json())); }
  void reject_plain(const std::string& text) const { inv_.reply->reject(json_quote(text)); }

 private:
  fw::Invoke inv_;
  std::uint64_t arrival_;
};

using Handler = void (*)(Call&);

struct CommandDef {
  std::string_view name;
  Handler handler;
  bool sync = false;
};

// A reply already written as compact JSON text (large replies are written straight into
// text, with no JSON value tree in between).
struct JsonText {
  std::string text;
};
inline void answer(Call& call, const Json& value) { call.resolve(value); }
inline void answer(Call& call, JsonText value) { call.resolve_text(std::move(value.text)); }

// The text of a job that ended by a failure: "task N panicked with message \"...\"".
std::string panic_text(std::uint64_t task, const std::string* message);

// A job's failure as the page receives it.
inline CommandError rejection(core::AppError e) { return CommandError::from_app_error(std::move(e)); }
inline CommandError rejection(CommandError e) { return e; }

// Runs `work` as one blocking job and answers the call with its result. `work` returns
// Result<Json or JsonText, core::AppError or CommandError>; an exception thrown by it ends
// the job as a failure, answered with code "internal".
template <class Work>
void run_blocking(Call& call, Work work) {
  auto shared = std::make_shared<Call>(std::move(call));
  fw::Runtime::get().spawn_blocking([shared, work = std::move(work)]() mutable {
    try {
      auto result = work();
      if (result.ok())
        answer(*shared, std::move(result).value());
      else
        shared->reject(rejection(std::move(result).error()));
    } catch (const std::exception& e) {
      std::string what = e.what();
      shared->reject(CommandError::internal(panic_text(fw::Runtime::current_task(), &what)));
    } catch (...) {
      shared->reject(CommandError::internal(panic_text(fw::Runtime::current_task(), nullptr)));
    }
  });
}

// A blocking job for work that waits on another program of the desktop (a tool, the
// credential store, the trash): its failure is that program's own text, answered with code
// "internal". `work` returns Result<Json or JsonText, std::string>.
template <class Work>
void run_blocking_internal(Call& call, Work work) {
  run_blocking(call, [work = std::move(work)]() mutable {
    auto result = work();
    using Value = std::decay_t<decltype(std::move(result).value())>;
    if (!result.ok()) return Result<Value, CommandError>(err(CommandError::internal(std::move(result).error())));
    return Result<Value, CommandError>(std::move(result).value());
  });
}

}  // namespace tarnwick::app
