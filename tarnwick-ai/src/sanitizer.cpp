#include "tarnwick/ai/sanitizer.h"

#include <re2/re2.h>

#include <array>
#include <mutex>
#include <stdexcept>

#include "unicode.h"

namespace tarnwick::ai {
namespace {

// The contents of a bracket class for the Unicode White_Space property, and of its complement.
constexpr std::string_view kSpace =
    "\\t-\\r \\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";
constexpr std::string_view kNotSpace =
    "\\x{0}-\\x{8}\\x{e}-\\x{1f}\\x{21}-\\x{84}\\x{86}-\\x{9f}\\x{a1}-\\x{167f}\\x{1681}-\\x{1fff}"
    "\\x{200b}-\\x{2027}\\x{202a}-\\x{202e}\\x{2030}-\\x{205e}\\x{2060}-\\x{2fff}\\x{3001}-\\x{10ffff}";
// Word characters: letters, marks, decimal digits, connector punctuation, letter numbers,
// and the two joiners.
constexpr std::string_view kWord = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}\\p{Nl}\\x{200c}\\x{200d}";

RE2::Options options() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_max_mem(64 << 20);
  return o;
}

struct Row {
  std::string_view name;
  std::unique_ptr<RE2> re;  // none: matched by hand (Credit Card)
  std::string rewrite = std::string(kRedacted);
};

// ---- Credit Card: \b(?:\d[ -]*?){13,16}\b with Unicode \d and \b ----

const RE2& digit_re() {
  static const RE2 re("\\p{Nd}", options());
  return re;
}
const RE2& word_re() {
  static const RE2 re("[" + std::string(kWord) + "]", options());
  return re;
}

bool is_digit_at(std::string_view s, std::size_t i, std::size_t& len) {
  char32_t cp;
  len = decode_utf8_at(s, i, cp);
  if (!len) return false;
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  if (cp == 0xFFFD && len == 1) return false;
  return RE2::FullMatch(s.substr(i, len), digit_re());
}

bool is_word_char(std::string_view s, std::size_t i, std::size_t len) {
  char32_t cp;
  decode_utf8_at(s, i, cp);
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_';
  if (cp == 0xFFFD && len == 1) return false;
  return RE2::FullMatch(s.substr(i, len), word_re());
}

std::size_t prev_start(std::string_view s, std::size_t i) {
  std::size_t p = i - 1;
  while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80 && i - p < 4) --p;
  char32_t cp;
  std::size_t len = decode_utf8_at(s, p, cp);
  return p + len == i ? p : i - 1;
}

bool word_before(std::string_view s, std::size_t i) {
  if (i == 0) return false;
  std::size_t p = prev_start(s, i);
  return is_word_char(s, p, i - p);
}
bool word_after(std::string_view s, std::size_t i) {
  if (i >= s.size()) return false;
  char32_t cp;
  std::size_t len = decode_utf8_at(s, i, cp);
  return is_word_char(s, i, len);
}
bool boundary(std::string_view s, std::size_t i) { return word_before(s, i) != word_after(s, i); }

// Tries the repetition from `pos` with `count` iterations done, in the order a
// backtracking engine explores it (greedy count, lazy separators); the end of the match.
std::optional<std::size_t> card_from(std::string_view s, std::size_t pos, int count) {
  std::size_t dlen;
  if (count < 16 && is_digit_at(s, pos, dlen)) {
    std::size_t p = pos + dlen;
    while (true) {
      if (auto r = card_from(s, p, count + 1)) return r;
      if (p < s.size() && (s[p] == ' ' || s[p] == '-'))
        ++p;
      else
        break;
    }
  }
  if (count >= 13 && boundary(s, pos)) return pos;
  return std::nullopt;
}

// The leftmost match at or after `from`: [start, end).
std::optional<std::pair<std::size_t, std::size_t>> find_card(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size();) {
    std::size_t len;
    if (is_digit_at(s, i, len) && !word_before(s, i)) {
      if (auto end = card_from(s, i, 0)) return std::make_pair(i, *end);
    }
    char32_t cp;
    i += std::max<std::size_t>(1, decode_utf8_at(s, i, cp));
  }
  return std::nullopt;
}

std::string replace_cards(std::string_view s) {
  std::string out;
  std::size_t at = 0;
  while (auto m = find_card(s, at)) {
    out.append(s.substr(at, m->first - at));
    out.append(kRedacted);
    at = m->second;
  }
  out.append(s.substr(at));
  return out;
}

// ---- the table ----

std::string builtin_expression(std::size_t row) {
  const std::string ws = "[" + std::string(kSpace) + "]";
  const std::string nws = "[" + std::string(kNotSpace) + "]";
  // A private key block: the begin marker, then its header and base64 lines (a diff's
  // "+", "-" or " " prefix allowed, also with escaped line breaks), then the end marker.
  // A line of the block ends at a real line break ((?m:$)); lines separated by escaped
  // "\\n" (a key inside a JSON string) end where their characters end.
  const std::string content = "(?:[A-Za-z0-9+/=]+|[A-Za-z-]+: [^\\r\\n\\\\]*)";
  const std::string line = "(?:\\r?\\n(?:[ +-]?[ \\t]*" + content + "|[ +]?)[ \\t]*\\r?(?m:$)"
                           "|(?:\\\\r)?\\\\n" + content + ")";
  // PGP armour names its private key "PRIVATE KEY BLOCK".
  const std::string pem = "-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----(?:" + line + ")*"
                          "(?:(?:\\r?\\n[ +-]?[ \\t]*|(?:\\\\r)?\\\\n)-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----)?";
  // The words that name a secret, and a value after one: a quoted text whole, else up to
  // the first blank.
  const std::string keyword = "(?:password|passwd|secret|token|api[_-]?key|private[_-]?key|access[_-]?key)";
  const std::string value = "(?:\"[^\"\\r\\n]*\"|'[^'\\r\\n]*'|" + nws + "+)";
  switch (row) {
    // Long-term (AKIA) and temporary (ASIA) access-key ids.
    case 0: return "A(?:KI|SI)A[0-9A-Z]{16}";
    case 1: return "AIza[0-9A-Za-z\\-_]{35}";
    // Classic tokens, and fine-grained ones ("github_pat_", with underscores inside).
    case 2: return "(?:gh[pousr]_[0-9A-Za-z]{20,}|github_pat_[0-9A-Za-z_]{20,})";
    // The whole token, however long.
    case 3: return "xox[bp]-[0-9A-Za-z-]{10,}";
    case 4: return "[sr]k_live_[0-9A-Za-z]{16,}";
    case 5: return "sk-[0-9A-Za-z_\\-]{20,}";
    case 6: return "sk-ant-[0-9A-Za-z\\-_]{20,}";
    case 7: return "eyJ[0-9A-Za-z_\\-]+\\.eyJ[0-9A-Za-z_\\-]+\\.[0-9A-Za-z_\\-]+";
    case 8: return pem;
    // The user name may be empty ("redis://:pw@host").
    case 9: return "://[^:@/" + std::string(kSpace) + "]*:[^@/" + std::string(kSpace) + "]+@";
    // From the keyword through the value: "=", ":", ":=" or "?=" after a bare or quoted
    // key (JSON, YAML); or the text of an XML element named by a keyword, its tags kept
    // by the rewrite (the two groups are empty for the first form).
    case 10:
      return "(?i)(?:" + keyword + "[\"']?" + ws + "*(?::=|\\?=|=|:)" + ws + "*" + value +
             "|(<[A-Za-z0-9_.:-]*" + keyword + "(?:" + ws + "[^<>]*)?>)[^<]+(</))";
    default: return "";
  }
}

constexpr std::array<std::string_view, 12> kNames = {
    "AWS Access Key", "Google API Key", "GitHub Token", "Slack Token", "Stripe Key", "OpenAI Key",
    "Anthropic Key", "JWT", "Private Key (PEM/SSH)", "URL Credentials", "Assignment Secret", "Credit Card"};

const std::vector<Row>& table() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> r;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (i == 11) {
        r.push_back({kNames[i], nullptr});
        continue;
      }
      auto re = std::make_unique<RE2>(builtin_expression(i), options());
      if (!re->ok()) throw std::logic_error("patrón built-in del sanitizador válido: " + re->error());
      std::string rewrite(kRedacted);
      if (i == 10) rewrite = "\\1" + rewrite + "\\2";
      r.push_back({kNames[i], std::move(re), std::move(rewrite)});
    }
    return r;
  }();
  return rows;
}

void apply(std::string& current, const RE2& re, bool block, std::vector<std::string>& findings, std::string name,
           const std::string& rewrite) {
  if (!RE2::PartialMatch(current, re)) return;
  findings.push_back(std::move(name));
  if (!block) RE2::GlobalReplace(&current, re, rewrite);
}

}  // namespace

std::optional<std::string> translate_pattern(std::string_view p) {
  std::string out;
  bool in_class = false;
  bool class_start = false;  // just after "[" or "[^": a "]" here is a literal
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char n = p[++i];
      if (n == 'Q') {  // literal text up to \E
        auto end = p.find("\\E", i + 1);
        std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        out.append(p.substr(i - 1, stop - (i - 1)));
        i = stop - 1;
        class_start = false;
        continue;
      }
      std::string_view inner;
      bool negated = false;
      switch (n) {
        case 'd': inner = "\\p{Nd}"; break;
        case 'D': inner = "\\P{Nd}"; break;
        case 's': inner = kSpace; break;
        case 'S': inner = kNotSpace; break;
        case 'w': inner = kWord; break;
        case 'W': inner = kWord, negated = true; break;
        default: break;
      }
      if (inner.empty()) {
        out += c;
        out += n;
      } else if (in_class) {
        if (negated) return std::nullopt;
        out.append(inner);
      } else if (n == 'd' || n == 'D') {
        out.append(inner);
      } else {
        out += negated ? "[^" : "[";
        out.append(inner);
        out += ']';
      }
      class_start = false;
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {  // [:alpha:]
        auto end = p.find(":]", i + 2);
        if (end != std::string_view::npos) {
          out.append(p.substr(i, end + 2 - i));
          i = end + 1;
          class_start = false;
          continue;
        }
      }
      if (c == ']' && !class_start) in_class = false;
      if (c == '^' && class_start && out.back() == '[') {
        out += c;
        continue;  // still at the start: "[^]..." keeps "]" literal
      }
      class_start = false;
      out += c;
      continue;
    }
    if (c == '[') {
      in_class = true;
      class_start = true;
    }
    out += c;
  }
  return out;
}

std::vector<std::string> builtin_pattern_names() { return {kNames.begin(), kNames.end()}; }

SanitizeOutcome sanitize(std::string_view text, const SanitizerConfig& config) {
  std::string current(text);
  std::vector<std::string> findings;
  for (const auto& row : table()) {
    if (row.re) {
      apply(current, *row.re, config.block, findings, std::string(row.name), row.rewrite);
    } else if (find_card(current, 0)) {
      findings.emplace_back(row.name);
      if (!config.block) current = replace_cards(current);
    }
  }
  for (std::size_t i = 0; i < config.custom_patterns.size(); ++i) {
    std::string label = "custom-" + std::to_string(i);
    auto translated = translate_pattern(config.custom_patterns[i]);
    std::unique_ptr<RE2> re;
    if (translated) re = std::make_unique<RE2>(*translated, options());
    if (!re || !re->ok()) {
      findings.push_back(label + ": patrón inválido");
      continue;
    }
    apply(current, *re, config.block, findings, label, std::string(kRedacted));
  }
  if (config.block && !findings.empty()) return SanitizeBlocked{std::move(findings)};
  return SanitizeClean{std::move(current)};
}

std::string sanitize_provider_error(std::string_view body) {
  auto outcome = sanitize(first_chars(body, 500), SanitizerConfig{});
  return std::get<SanitizeClean>(std::move(outcome)).text;
}

}  // namespace tarnwick::ai
