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

// A member name that one object of a call holds twice (the parser keeps only one of them).
struct DuplicateMember {
  std::string member;
  // The top-level key of "args" it stands in (the member itself when it is one of those
  // keys), or empty when it stands elsewhere in the call.
  std::string arg;
  bool operator==(const DuplicateMember&) const = default;
};

struct ParsedCall {
  Json message;
  // Set when a text of the call holds a lone UTF-16 surrogate (which JSON.stringify
  // writes as "\udXXX" and no UTF-8 text can carry): the top-level key of "args" it
  // stands in, or empty when it stands elsewhere. `message` then holds U+FFFD in its place
  // and must not be acted on.
  std::optional<std::string> lone_surrogate_in;
  // The first member name given twice in one object of the call, if any; `message` then
  // must not be acted on either.
  std::optional<DuplicateMember> duplicate;
};

// The call's JSON value, or the plain text of its refusal: too large, nested too deeply,
// or not JSON at all ("malformed call").
std::variant<ParsedCall, std::string> parse_call(std::string_view text);

// The refusal of a call that parsed but cannot be acted on as it was sent, for the command
// `cmd`: a text with a lone surrogate, or a member given twice. Inside "args" it is the
// argument error of that argument; elsewhere the call is malformed.
std::optional<std::string> parsed_call_refusal(const ParsedCall& call, std::string_view cmd);

}  // namespace tarnwick::fw
