#include "tarnwick/base/json.h"

#include <cstring>
#include <string_view>

namespace tarnwick {

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string json_quote(std::string_view text) { return to_json_text(Json(std::string(text))); }

std::string json_error_text(const nlohmann::json::exception& e) {
  // nlohmann prefixes its messages with "[json.exception.<kind>.<id>] "; the page
  // gets the description alone.
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  std::string text(what);
  if (auto* pe = dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
    // The parse message already names its place as "at line L, column C"; rewrite it
    // in the shape used for every reader error.
    auto at = text.find(" at line ");
    if (at != std::string::npos) {
      auto colon = text.find(": ", at);
      std::string place = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
      std::string rest = colon == std::string::npos ? std::string() : text.substr(colon + 2);
      auto comma = place.find(", column ");
      if (comma != std::string::npos) place.erase(comma, 1);
      std::string head = text.substr(0, at);
      if (head.starts_with("parse error")) head = rest.empty() ? head : rest;
      text = head + place;
    }
    (void)pe;
  }
  return text;
}

}  // namespace tarnwick
