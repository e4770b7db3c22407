/*
 * Carries either a success value or an error through return values. A function returns a plain T
 * or err(e), whose Err wrapper converts to the Result it declares, and the caller tests ok()
 * before touching either side. TRY and TRY_ASSIGN make that test and return the error early, so
 * the enclosing function's return type must accept that Err.
 */
#pragma once
// A value or an error, the return type of every layer.
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnwick {

template <class E>
struct Err {
  E error;
};
template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

struct Unit {
  bool operator==(const Unit&) const = default;
};

template <class T, class E>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  // Chosen by index, not by type, so T and E may be the same type.
  std::variant<T, E> v_;
};

// Returns early with the error of a failed result: TRY_ASSIGN(auto x, expr);
#define TARNWICK_CONCAT_(a, b) a##b
#define TARNWICK_CONCAT(a, b) TARNWICK_CONCAT_(a, b)
// Several statements, not a block, so that decl stays visible to the caller; it therefore needs
// braces under an if.
#define TRY_ASSIGN_IMPL(tmp, decl, expr)      \
  auto tmp = (expr);                          \
  if (!tmp.ok()) return ::tarnwick::err(std::move(tmp).error()); \
  decl = std::move(tmp).value()
#define TRY_ASSIGN(decl, expr) TRY_ASSIGN_IMPL(TARNWICK_CONCAT(try_tmp_, __LINE__), decl, expr)
#define TRY(expr)                                                   \
  do {                                                              \
    auto try_res_ = (expr);                                         \
    if (!try_res_.ok()) return ::tarnwick::err(std::move(try_res_).error()); \
  } while (0)

}  // namespace tarnwick
