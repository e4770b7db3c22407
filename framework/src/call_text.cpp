#include "tarnwick/fw/call_text.h"

#include <unordered_set>
#include <vector>

#include "tarnwick/base/utf8.h"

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

// The members of every object of a parsed value. An object that was given a member name
// twice holds one member fewer than the text named.
std::size_t member_count(const Json& value) {
  std::size_t n = 0;
  if (value.is_object()) n += value.size();
  if (value.is_structured())
    for (const Json& child : value) n += member_count(child);
  return n;
}

// Reads the call's events once more without building its value, noting the first member
// name that an object holds twice, with the argument it stands in (every name is kept
// until its object ends).
class DuplicateFinder : public JsonEvents<Json> {
 public:
  bool start_object(std::size_t) override {
    frames_.push_back({true, {}});
    return true;
  }
  bool end_object() override { return end(); }
  bool start_array(std::size_t) override {
    frames_.push_back({false, {}});
    return true;
  }
  bool end_array() override { return end(); }
  bool key(string_t& key) override {
    on_key(key);
    return !found;  // nothing more to learn
  }

  std::optional<DuplicateMember> found;

 private:
  struct Frame {
    bool is_object;
    std::unordered_set<std::string> keys;
  };

  bool end() {
    if (!frames_.empty()) frames_.pop_back();
    return true;
  }
  void on_key(const std::string& key) {
    if (frames_.empty() || !frames_.back().is_object) return;
    const std::size_t depth = frames_.size();
    if (depth == 1) envelope_key_ = key;
    const bool in_args = depth >= 2 && envelope_key_ == "args" && frames_[1].is_object;
    if (in_args && depth == 2) arg_ = key;
    if (found || frames_.back().keys.insert(key).second) return;
    found = DuplicateMember{key, in_args ? arg_ : std::string()};
  }

  std::vector<Frame> frames_;
  std::string envelope_key_, arg_;
};

std::string invalid_arg(std::string_view arg, std::string_view cmd, std::string_view reason) {
  return "invalid args `" + quoted_prefix(arg) + "` for command `" + std::string(cmd) + "`: " + std::string(reason);
}

}  // namespace

std::optional<std::string> parsed_call_refusal(const ParsedCall& call, std::string_view cmd) {
  if (call.lone_surrogate_in) {
    // A text no UTF-8 string can hold: refused, naming the argument when it is one.
    const std::string& arg = *call.lone_surrogate_in;
    if (arg.empty()) return "malformed call: a text holds a lone UTF-16 surrogate";
    return invalid_arg(arg, cmd, "a text holds a lone UTF-16 surrogate, expected valid Unicode");
  }
  if (call.duplicate) {
    const std::string reason = "duplicate field `" + quoted_prefix(call.duplicate->member) + "`";
    if (call.duplicate->arg.empty()) return "malformed call: " + reason;
    return invalid_arg(call.duplicate->arg, cmd, reason);
  }
  return std::nullopt;
}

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
  std::size_t members = 0;  // a colon outside strings follows a member's name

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
      case ':':
        expect_key = false;
        ++members;
        break;
      default: break;
    }
  }

  std::string_view readable = patched.empty() ? text : std::string_view(patched);
  Json message = Json::parse(readable.begin(), readable.end(), nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return std::string("malformed call");
  std::optional<DuplicateMember> duplicate;
  if (member_count(message) != members) {
    // Rare (the page's own calls never repeat a name): read once more to name it.
    DuplicateFinder finder;
    (void)Json::sax_parse(readable.begin(), readable.end(), &finder);
    duplicate = std::move(finder.found);
  }
  return ParsedCall{std::move(message), std::move(lone_surrogate_in), std::move(duplicate)};
}

}  // namespace tarnwick::fw
