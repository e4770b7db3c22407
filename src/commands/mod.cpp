/*
 * Reads a command's arguments out of its JSON and words the errors for those that do not fit. The
 * Call readers find a value with lookup and check its JSON type; a misfit goes to fail_arg, which
 * throws ArgError naming the key and the command. Required readers refuse a missing key, while the
 * opt_ readers take a missing key or null as no value. They must run before run_blocking moves the
 * Call into a job.
 */
#include "commands/mod.h"

#include <limits>

#include "tarnwick/base/utf8.h"

namespace tarnwick::app {
namespace {

// How a reader describes what it found, in the wording of argument errors.
std::string found(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<long long>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<unsigned long long>()) + "`";
    case Json::value_t::number_float: {
      // dump keeps the mark of a floating number, so 5.0 is shown as 5.0 and not as the integer 5.
      std::string t = v.dump();
      return "floating point `" + t + "`";
    }
    case Json::value_t::string: return "string " + json_quote(quoted_prefix(v.get_ref<const std::string&>()));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// For a null where text is needed this gives "invalid type: null, expected a string".
std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + found(v) + ", expected " + std::string(expected);
}

}  // namespace

// Callers use their pointer or value right after this call with no further check, so it must leave
// by throwing and never return.
[[noreturn]] void Call::fail_arg(std::string_view key, std::string_view explanation) const {
  throw ArgError{"invalid args `" + std::string(key) + "` for command `" + inv_.name + "`: " + std::string(explanation)};
}

namespace {
// Points into args, so the result lasts only as long as they do. A key present with a JSON null
// gives a pointer to that null, not nullptr.
const Json* lookup(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}
}  // namespace

// Declares v in the caller's scope and expands to two statements, so use it once per function and
// not as the body of an unbraced if. A null value passes here and fails the type check that
// follows.
#define TARNWICK_REQUIRED(key)                                                                        \
  const Json* v = lookup(inv_.args, key);                                                             \
  if (!v) fail_arg(key, "command " + inv_.name + " missing required key " + std::string(key));

std::string Call::text(std::string_view key) const {
  TARNWICK_REQUIRED(key);
  if (!v->is_string()) fail_arg(key, invalid_type(*v, "a string"));
  return v->get<std::string>();
}

std::optional<std::string> Call::opt_text(std::string_view key) const {
  const Json* v = lookup(inv_.args, key);
  if (!v || v->is_null()) return std::nullopt;
  // Only absence and null count as no value; a value of another type is still an error.
  if (!v->is_string()) fail_arg(key, invalid_type(*v, "a string"));
  return v->get<std::string>();
}

bool Call::boolean(std::string_view key) const {
  TARNWICK_REQUIRED(key);
  if (!v->is_boolean()) fail_arg(key, invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

std::optional<bool> Call::opt_boolean(std::string_view key) const {
  const Json* v = lookup(inv_.args, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) fail_arg(key, invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

namespace {
std::uint32_t read_u32(const Call& c, std::string_view key, const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<unsigned long long>();
    if (n > std::numeric_limits<std::uint32_t>::max())
      c.fail_arg(key, "invalid value: integer `" + std::to_string(n) + "`, expected u32");
    return static_cast<std::uint32_t>(n);
  }
  // Reached by integers stored as signed, such as -1, which the range check rejects.
  // is_number_integer is also true for unsigned values, so those are taken first, above.
  if (v.is_number_integer()) {
    auto n = v.get<long long>();
    if (n < 0 || n > static_cast<long long>(std::numeric_limits<std::uint32_t>::max()))
      c.fail_arg(key, "invalid value: integer `" + std::to_string(n) + "`, expected u32");
    return static_cast<std::uint32_t>(n);
  }
  // Floating numbers end here even when whole: 5.0 is refused, not rounded.
  c.fail_arg(key, invalid_type(v, "u32"));
}
}  // namespace

std::uint32_t Call::u32(std::string_view key) const {
  TARNWICK_REQUIRED(key);
  return read_u32(*this, key, *v);
}

std::optional<std::uint32_t> Call::opt_u32(std::string_view key) const {
  const Json* v = lookup(inv_.args, key);
  if (!v || v->is_null()) return std::nullopt;
  return read_u32(*this, key, *v);
}

std::vector<std::string> Call::texts(std::string_view key) const {
  TARNWICK_REQUIRED(key);
  if (!v->is_array()) fail_arg(key, invalid_type(*v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // One item that is not a string fails the whole argument; an empty array is accepted and gives
    // an empty vector.
    if (!item.is_string()) fail_arg(key, invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Call::Record Call::record(std::string_view key) const {
  TARNWICK_REQUIRED(key);
  if (!v->is_object()) fail_arg(key, invalid_type(*v, "a map"));
  // The Record refers to this Call and to the JSON inside it, so read its members before the Call
  // is moved or destroyed.
  return Record(*this, std::string(key), *v);
}

std::string Call::Record::text(std::string_view member) const {
  auto it = obj_.find(std::string(member));
  if (it == obj_.end()) call_.fail_arg(key_, "missing field `" + std::string(member) + "`");
  if (!it->is_string()) call_.fail_arg(key_, invalid_type(*it, "a string"));
  return it->get<std::string>();
}

std::shared_ptr<AppState> Call::state() const {
  // A missing state holder and a holder that yields no AppState both end as null, and so share one
  // error.
  std::shared_ptr<AppState> s = inv_.state ? inv_.state->get<AppState>() : nullptr;
  if (!s) throw ArgError{"state not managed for field `state` on command `" + inv_.name + "`"};
  return s;
}

// A null message means the job threw something other than a std::exception. Task 7 then gives
// "task 7 panicked"; with the message boom, that text is followed by " with message " and the
// quoted word.
std::string panic_text(std::uint64_t task, const std::string* message) {
  std::string t = "task " + std::to_string(task) + " panicked";
  if (message) t += " with message " + json_quote(*message);
  return t;
}

}  // namespace tarnwick::app
