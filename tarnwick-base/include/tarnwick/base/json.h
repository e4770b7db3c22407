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

// The reader's account of a parse failure: its description, then " at line L column C"
// when the fault has a position.
std::string json_error_text(const nlohmann::json::exception& e);

}  // namespace tarnwick
