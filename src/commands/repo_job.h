#pragma once
// The road of one repository command: one blocking job that finds the session, takes its
// op_lock and repository lock, runs one engine operation, releases both, and only then
// turns the engine's result into the page's JSON.
#include <array>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/mod.h"

namespace tarnwick::app {

// `op(engine, repo)` gives GitResult<T>; `convert(T)` gives the reply's Json (or JsonText).
template <class Op, class Convert>
void run_repo_job(Call& c, std::string repo, Op op, Convert convert) {
  using Value = typename core::detail::ResultValue<std::invoke_result_t<Op&, git::GitEngine&, git::Repository&>>::type;
  using Reply = std::invoke_result_t<Convert&, Value>;
  std::shared_ptr<core::AppStateInner> inner = c.state()->inner;
  run_blocking(c, [inner = std::move(inner), repo = std::move(repo), op = std::move(op),
                   convert = std::move(convert)]() mutable -> Result<Reply, core::AppError> {
    TRY_ASSIGN(auto value, inner->with_repo(repo, op));
    return convert(std::move(value));
  });
}

// For operations that answer nothing.
inline Json null_reply(Unit) { return nullptr; }

// An operation whose arguments besides "repo" are texts of the call: `method` gets them
// after the repository, in the order of `keys` (which is also the order they are read and
// refused in), and `convert` gives the reply.
template <class R, class... Params, class Convert, class... Keys>
void run_text_op(Call& c, R (git::GitEngine::*method)(git::Repository&, Params...), Convert convert, Keys... keys) {
  static_assert(sizeof...(Params) == sizeof...(Keys), "one key for each text the operation takes");
  std::string repo = c.text("repo");
  std::array<std::string, sizeof...(Keys)> texts{c.text(keys)...};
  run_repo_job(
      c, std::move(repo),
      [method, texts = std::move(texts)](git::GitEngine& e, git::Repository& r) {
        return std::apply([&](const auto&... t) { return (e.*method)(r, t...); }, texts);
      },
      std::move(convert));
}

// The same for a change that answers nothing.
template <class... Params, class... Keys>
void run_text_change(Call& c, git::GitResult<Unit> (git::GitEngine::*method)(git::Repository&, Params...),
                     Keys... keys) {
  run_text_op(c, method, null_reply, keys...);
}

}  // namespace tarnwick::app
