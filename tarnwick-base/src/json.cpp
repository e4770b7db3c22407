#include "tarnwick/base/json.h"

#include <cstring>
#include <string_view>

namespace tarnwick {

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string json_quote(std::string_view text) {
  std::string out;
  append_json_quoted(out, text);
  return out;
}

void append_json_quoted(std::string& out, std::string_view text) {
  // Most texts (code lines, paths, names) are printable ASCII with nothing to escape: they
  // are copied as they stand, where a value built for the writer costs an allocation and a
  // pass of its own for each of thousands of texts in one reply.
  bool plain = true;
  for (const char c : text)
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  if (!plain) {
    out += to_json_text(Json(std::string(text)));
    return;
  }
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  out += text;
  out += '"';
}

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
