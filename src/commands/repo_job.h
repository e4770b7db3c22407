#pragma once
// The road of one repository command: one blocking job that finds the session, takes its
// locks, runs one engine operation, releases them, and only then turns the engine's result
// into the page's JSON. A change takes the session's change_lock first; a read (the *_read
// forms) does not, so it answers while a push or a pull waits on its server.
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/mod.h"

namespace tarnwick::app {

// Whether a command changes the repository (the safe assumption) or only reads it.
enum class Access { kChange, kRead };

// `op(engine, repo)` gives GitResult<T>; `convert(T)` gives the reply's Json (or JsonText).
template <Access kAccess = Access::kChange, class Op, class Convert>
void run_repo_job(Call& c, std::string repo, Op op, Convert convert) {
  using Value = typename core::detail::ResultValue<std::invoke_result_t<Op&, git::GitEngine&, git::Repository&>>::type;
  using Reply = std::invoke_result_t<Convert&, Value>;
  std::shared_ptr<core::AppStateInner> inner = c.state()->inner;
  run_blocking(c, [inner = std::move(inner), repo = std::move(repo), op = std::move(op),
                   convert = std::move(convert)]() mutable -> Result<Reply, core::AppError> {
    if constexpr (kAccess == Access::kRead) {
      TRY_ASSIGN(auto value, inner->with_read(repo, op));
      return convert(std::move(value));
    } else {
      TRY_ASSIGN(auto value, inner->with_repo(repo, op));
      return convert(std::move(value));
    }
  });
}

// The same for a read.
template <class Op, class Convert>
void run_read_job(Call& c, std::string repo, Op op, Convert convert) {
  run_repo_job<Access::kRead>(c, std::move(repo), std::move(op), std::move(convert));
}

// The same for a read the page may give up: stop_reads with `kind` ends it, from the moment
// the call comes, before its job has started too (AppStateInner::with_stoppable_read).
template <class Op, class Convert>
void run_stoppable_job(Call& c, std::string repo, std::string kind, Op op, Convert convert) {
  using Value = typename core::detail::ResultValue<std::invoke_result_t<Op&, git::GitEngine&, git::Repository&>>::type;
  using Reply = std::invoke_result_t<Convert&, Value>;
  std::shared_ptr<core::AppStateInner> inner = c.state()->inner;
  auto read = inner->stoppable_read(repo, kind);
  run_blocking(c, [inner = std::move(inner), repo = std::move(repo), read = std::move(read), op = std::move(op),
                   convert = std::move(convert)]() mutable -> Result<Reply, core::AppError> {
    auto value = inner->with_stoppable_read(repo, read, op);
    read.reset();
    if (!value.ok()) return err(std::move(value).error());
    return convert(std::move(value).value());
  });
}

// For operations that answer nothing.
inline Json null_reply(Unit) { return nullptr; }

// The arguments of an operation besides "repo", by key: a bare key is a text; these name
// the other kinds, each read as the Call reader of that kind reads it.
template <auto Read>
struct ArgOf {
  std::string_view key;
};
using Flag = ArgOf<&Call::boolean>;
using Count = ArgOf<&Call::u32>;
using OptCount = ArgOf<&Call::opt_u32>;
using OptText = ArgOf<&Call::opt_text>;
using Texts = ArgOf<&Call::texts>;

inline std::string read_arg(const Call& c, const char* key) { return c.text(key); }
template <auto Read>
auto read_arg(const Call& c, ArgOf<Read> arg) {
  return (c.*Read)(arg.key);
}

// An operation whose arguments are read from the call: `method` gets them after the
// repository, in the order of `keys` (which is also the order they are read and refused
// in), and `convert` gives the reply.
template <Access kAccess = Access::kChange, class R, class... Params, class Convert, class... Keys>
void run_op(Call& c, R (git::GitEngine::*method)(git::Repository&, Params...), Convert convert, Keys... keys) {
  static_assert(sizeof...(Params) == sizeof...(Keys), "one key for each argument the operation takes");
  std::string repo = c.text("repo");
  std::tuple<decltype(read_arg(c, keys))...> args{read_arg(c, keys)...};
  run_repo_job<kAccess>(
      c, std::move(repo),
      [method, args = std::move(args)](git::GitEngine& e, git::Repository& r) {
        return std::apply([&](const auto&... a) { return (e.*method)(r, a...); }, args);
      },
      std::move(convert));
}

// The same for a read.
template <class R, class... Params, class Convert, class... Keys>
void run_read(Call& c, R (git::GitEngine::*method)(git::Repository&, Params...), Convert convert, Keys... keys) {
  run_op<Access::kRead>(c, method, std::move(convert), keys...);
}

// The same for a read the page may give up, of `kind`.
template <class R, class... Params, class Convert, class... Keys>
void run_stoppable_op(Call& c, std::string kind, R (git::GitEngine::*method)(git::Repository&, Params...),
                      Convert convert, Keys... keys) {
  static_assert(sizeof...(Params) == sizeof...(Keys), "one key for each argument the operation takes");
  std::string repo = c.text("repo");
  std::tuple<decltype(read_arg(c, keys))...> args{read_arg(c, keys)...};
  run_stoppable_job(
      c, std::move(repo), std::move(kind),
      [method, args = std::move(args)](git::GitEngine& e, git::Repository& r) {
        return std::apply([&](const auto&... a) { return (e.*method)(r, a...); }, args);
      },
      std::move(convert));
}

// The same for a change that answers nothing.
template <class... Params, class... Keys>
void run_change(Call& c, git::GitResult<Unit> (git::GitEngine::*method)(git::Repository&, Params...),
                Keys... keys) {
  run_op(c, method, null_reply, keys...);
}

}  // namespace tarnwick::app
