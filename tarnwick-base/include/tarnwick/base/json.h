#pragma once
// The one JSON writer: members keep the order in which they were set, output is compact.
#include <nlohmann/json.hpp>
#include <string>

namespace tarnwick {

using Json = nlohmann::ordered_json;

// Compact JSON text: no blanks between tokens, non-ASCII written as UTF-8,
// control characters as \b \t \n \f \r or \u00XX. Invalid UTF-8 in a string is
// written as U+FFFD rather than failing.
std::string to_json_text(const Json& value);

// A JSON string literal of the text (quotes and escapes as above).
std::string json_quote(std::string_view text);
// The same literal appended to `out`.
void append_json_quoted(std::string& out, std::string_view text);

// The reader's account of a parse failure: its description, then " at line L column C"
// when the fault has a position.
std::string json_error_text(const nlohmann::json::exception& e);

// A reading of JSON text that builds no value (through J::sax_parse): every event is
// accepted and a fault ends the reading; a derived class follows what it needs. Faster than
// a parser callback, which looks through the whole enclosing container at each object's end.
template <class J>
class JsonEvents : public nlohmann::json_sax<J> {
  using Base = nlohmann::json_sax<J>;

 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(typename Base::number_integer_t) override { return true; }
  bool number_unsigned(typename Base::number_unsigned_t) override { return true; }
  bool number_float(typename Base::number_float_t, const typename Base::string_t&) override { return true; }
  bool string(typename Base::string_t&) override { return true; }
  bool binary(typename Base::binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool key(typename Base::string_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace tarnwick
