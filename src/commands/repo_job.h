#pragma once
// The road of one repository command: one blocking job that finds the session, takes its
// op_lock and repository lock, runs one engine operation, releases both, and only then
// turns the engine's result into the page's JSON.
#include <string>
#include <utility>

#include "commands/mod.h"

namespace tarnwick::app {

// `op(engine, repo)` gives GitResult<T>; `convert(T)` gives the reply's Json.
template <class Op, class Convert>
void run_repo_job(Call& c, std::string repo, Op op, Convert convert) {
  std::shared_ptr<core::AppStateInner> inner = c.state()->inner;
  run_blocking(c, [inner = std::move(inner), repo = std::move(repo), op = std::move(op),
                   convert = std::move(convert)]() mutable -> Result<Json, core::AppError> {
    TRY_ASSIGN(auto value, inner->with_repo(repo, op));
    return convert(std::move(value));
  });
}

// For operations that answer nothing.
inline Json null_reply(Unit) { return nullptr; }

}  // namespace tarnwick::app
