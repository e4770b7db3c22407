#include "tarnwick/fw/call_text.h"

namespace tarnwick::fw {
namespace {

// The value of four hexadecimal digits at `at`, or none.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = text[i];
    unsigned d = c >= '0' && c <= '9'   ? unsigned(c - '0')
                 : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                 : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                        : 16u;
    if (d == 16) return std::nullopt;
    v = v * 16 + d;
  }
  return v;
}

bool is_high(std::optional<unsigned> v) { return v && *v >= 0xD800 && *v <= 0xDBFF; }
bool is_low(std::optional<unsigned> v) { return v && *v >= 0xDC00 && *v <= 0xDFFF; }

// A key's text as JSON reads it; its raw bytes when they do not read.
std::string key_text(std::string_view raw) {
  Json v = Json::parse("\"" + std::string(raw) + "\"", nullptr, false);
  return v.is_string() ? v.get<std::string>() : std::string(raw);
}

}  // namespace

std::variant<ParsedCall, std::string> parse_call(std::string_view text) {
  if (text.size() > kMaxCallBytes)
    return "call too large: more than " + std::to_string(kMaxCallBytes) + " bytes";

  // One pass over the text outside the parser: the nesting of its containers, and the
  // lone surrogates of its strings, each written over with U+FFFD in a copy (an escape of
  // the same length) so that the call still reads and can be answered.
  std::string patched;
  char open[kMaxCallDepth];  // 'o' for an object, 'a' for an array
  std::size_t depth = 0;
  bool expect_key = false;
  std::string_view envelope_key;             // the last key of the call's own object
  std::size_t arg_key_at = 0, arg_key_len = 0;  // the last key of "args"
  std::optional<std::string> lone_surrogate_in;

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = i + 1;
      const bool is_key = depth > 0 && open[depth - 1] == 'o' && expect_key;
      bool lone = false;
      std::size_t j = start;
      for (; j < text.size() && text[j] != '"'; ++j) {
        if (text[j] != '\\') continue;
        if (j + 1 < text.size() && text[j + 1] == 'u') {
          auto unit = hex4(text, j + 2);
          if (is_high(unit) && j + 11 < text.size() && text[j + 6] == '\\' && text[j + 7] == 'u' &&
              is_low(hex4(text, j + 8))) {
            j += 11;
            continue;
          }
          if (is_high(unit) || is_low(unit)) {
            if (patched.empty()) patched.assign(text);
            patched.replace(j + 2, 4, "fffd");
            lone = true;
          }
          j += unit ? 5 : 1;
          continue;
        }
        ++j;  // the escaped character
      }
      if (is_key && depth == 1) envelope_key = text.substr(start, j - start);
      if (is_key && depth == 2) arg_key_at = start, arg_key_len = j - start;
      if (lone && !lone_surrogate_in) {
        const bool in_args = depth >= 2 && envelope_key == "args" && open[1] == 'o' && arg_key_len > 0;
        lone_surrogate_in = in_args ? key_text(std::string_view(patched).substr(arg_key_at, arg_key_len)) : "";
      }
      i = j;
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        if (depth == kMaxCallDepth)
          return "call nested too deeply: more than " + std::to_string(kMaxCallDepth) + " levels";
        open[depth++] = c == '{' ? 'o' : 'a';
        expect_key = c == '{';
        if (depth == 2) arg_key_at = arg_key_len = 0;
        break;
      case '}':
      case ']':
        if (depth > 0) --depth;
        expect_key = false;
        break;
      case ',': expect_key = depth > 0 && open[depth - 1] == 'o'; break;
      case ':': expect_key = false; break;
      default: break;
    }
  }

  std::string_view readable = patched.empty() ? text : std::string_view(patched);
  Json message = Json::parse(readable.begin(), readable.end(), nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return std::string("malformed call");
  return ParsedCall{std::move(message), std::move(lone_surrogate_in)};
}

}  // namespace tarnwick::fw
