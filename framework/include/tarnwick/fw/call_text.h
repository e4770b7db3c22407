#pragma once
// The text of one call from the page, read before anything acts on it. A call's text is
// bounded in size and in nesting before it is parsed: the parser and everything after it
// walk the value recursively, and a deep enough value would end the program.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tarnwick/base/json.h"

namespace tarnwick::fw {

inline constexpr std::size_t kMaxCallBytes = 32u << 20;
inline constexpr std::size_t kMaxCallDepth = 64;

struct ParsedCall {
  Json message;
  // Set when a text of the call holds a lone UTF-16 surrogate (which JSON.stringify
  // writes as "\udXXX" and no UTF-8 text can carry): the top-level key of "args" it
  // stands in, or empty when it stands elsewhere. `message` then holds U+FFFD in its place
  // and must not be acted on.
  std::optional<std::string> lone_surrogate_in;
};

// The call's JSON value, or the plain text of its refusal: too large, nested too deeply,
// or not JSON at all ("malformed call").
std::variant<ParsedCall, std::string> parse_call(std::string_view text);

}  // namespace tarnwick::fw
