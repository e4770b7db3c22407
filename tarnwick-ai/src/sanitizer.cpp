#include "tarnwick/ai/sanitizer.h"

#include <re2/re2.h>

#include <array>
#include <mutex>
#include <stdexcept>

#include "tarnwick/base/utf8.h"
#include "unicode.h"

namespace tarnwick::ai {
namespace {

// The contents of a bracket class for the Unicode White_Space property, and of its complement.
constexpr std::string_view kSpace =
    "\\t-\\r \\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";
constexpr std::string_view kNotSpace =
    "\\x{0}-\\x{8}\\x{e}-\\x{1f}\\x{21}-\\x{84}\\x{86}-\\x{9f}\\x{a1}-\\x{167f}\\x{1681}-\\x{1fff}"
    "\\x{200b}-\\x{2027}\\x{202a}-\\x{202e}\\x{2030}-\\x{205e}\\x{2060}-\\x{2fff}\\x{3001}-\\x{10ffff}";
// Blanks within a line (White_Space without the line breaks).
constexpr std::string_view kBlank = "\\t \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{202f}\\x{205f}\\x{3000}";
// What may begin a value that is not quoted: no blank, no "=" (a comparison), no quote or
// backslash (what is left of a string that names the secret: "password:\n"), no "%" (a
// format: "password: %s").
constexpr std::string_view kValueStart =
    "\\x{0}-\\x{8}\\x{e}-\\x{1f}\\x{21}\\x{23}\\x{24}\\x{26}\\x{28}-\\x{3c}\\x{3e}-\\x{5b}\\x{5d}-\\x{84}\\x{86}-\\x{9f}"
    "\\x{a1}-\\x{167f}\\x{1681}-\\x{1fff}\\x{200b}-\\x{2027}\\x{202a}-\\x{202e}\\x{2030}-\\x{205e}\\x{2060}-\\x{2fff}"
    "\\x{3001}-\\x{10ffff}";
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
  std::unique_ptr<RE2> re;  // none: matched by hand (Kubernetes Secret, Credit Card)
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

// ---- Kubernetes Secret: the values under "data:" and "stringData:" ----

// A line without its diff prefix ("+", "-" or " ", when one stands there) and its line end.
std::string_view line_body(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.empty() && (line.front() == '+' || line.front() == '-' || line.front() == ' ')) line.remove_prefix(1);
  return line;
}
// Where a line's text starts, a diff's "+" or "-" before it counted: a context line's " "
// is blank like indentation, so a map's lines are told from its key by standing further in
// than the document's top level, prefixed or not.
std::size_t text_column(std::string_view line) {
  std::size_t at = !line.empty() && (line.front() == '+' || line.front() == '-') ? 1 : 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return at;
}
bool top_level_key(std::string_view body, std::string_view key) {
  if (!body.starts_with(key) || body.size() < key.size() + 1 || body[key.size()] != ':') return false;
  auto rest = body.substr(key.size() + 1);
  return rest.find_first_not_of(" \t") == std::string_view::npos;
}
bool secret_kind(std::string_view body) {
  if (!body.starts_with("kind:")) return false;
  auto v = trim(body.substr(5));
  return v == "Secret" || v == "\"Secret\"" || v == "'Secret'";
}
// A line that ends a YAML document: its "---", or the header of the next file of a diff.
bool document_end(std::string_view line) {
  return line.starts_with("diff --git ") || line_body(line).starts_with("---") || line.starts_with("---");
}

// In each YAML document of the text that declares "kind: Secret", every value of its
// top-level "data:" and "stringData:" maps becomes the marker: the text after "key:" on
// the map's lines, and the whole text of a block value's own lines. Diff prefixes are
// allowed before every line. None when there is nothing to replace.
std::optional<std::string> replace_secret_manifest_values(std::string_view text) {
  if (text.find("Secret") == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    auto nl = text.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  std::vector<bool> value_line(lines.size(), false);
  bool any = false;
  for (std::size_t doc = 0; doc < lines.size();) {
    std::size_t stop = doc;
    std::optional<std::size_t> top;  // the column of the document's "kind: Secret"
    do {
      if (!top && secret_kind(line_body(lines[stop]))) top = text_column(lines[stop]);
      ++stop;
    } while (stop < lines.size() && !document_end(lines[stop]));
    if (top) {
      bool in_map = false;
      for (std::size_t i = doc; i < stop; ++i) {
        std::string_view body = line_body(lines[i]);
        if (trim(body).empty()) continue;
        std::size_t column = text_column(lines[i]);
        if (column <= *top) {
          std::string_view key = lines[i].substr(column);
          while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.remove_suffix(1);
          in_map = column == *top && (top_level_key(key, "data") || top_level_key(key, "stringData"));
          continue;
        }
        if (in_map) value_line[i] = any = true;
      }
    }
    doc = stop;
  }
  if (!any) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!value_line[i]) {
      out.append(line);
      continue;
    }
    std::string_view body = line_body(line);
    std::size_t body_at = static_cast<std::size_t>(body.data() - line.data());
    std::size_t indent = body.find_first_not_of(" \t");
    std::string_view content = body.substr(indent);
    // "key: value" keeps its key; a line of a block value goes whole.
    std::size_t colon = content.find(": ");
    std::size_t keep = indent;
    if (colon != std::string_view::npos && content.substr(0, colon).find_first_of(" \t\"'") == std::string_view::npos)
      keep = indent + colon + 2;
    else if (content.ends_with(":") && content.find_first_of(" \t") == std::string_view::npos)
      keep = body.size();  // a key whose value follows on the next lines
    out.append(line.substr(0, body_at + keep));
    if (keep < body.size()) out.append(kRedacted);
    out.append(line.substr(body_at + body.size()));
  }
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
  // PGP armour names its private key "PRIVATE KEY BLOCK"; a PuTTY key file gives the
  // number of its private lines, then those lines and their MAC.
  const std::string pem = "(?:-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----(?:" + line + ")*"
                          "(?:(?:\\r?\\n[ +-]?[ \\t]*|(?:\\\\r)?\\\\n)-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----)?"
                          "|Private-Lines: [0-9]+(?:\\r?\\n[ +-]?[ \\t]*[A-Za-z0-9+/=]+[ \\t]*\\r?(?m:$))*"
                          "(?:\\r?\\n[ +-]?[ \\t]*Private-MAC: [0-9A-Fa-f]+)?)";
  // The words that name a secret, and a value after one: a quoted text whole, else from a
  // character that may begin one up to the first blank, an authorization scheme's word
  // before it included.
  const std::string keyword =
      "(?:password|passwd|secret|token|api[_-]?key|private[_-]?key|access[_-]?key|account[_-]?key|credentials?"
      "|authorization)";
  const std::string value = "(?:(?:bearer|basic|digest|token)" + ws + "+)?(?:\"[^\"\\r\\n]*\"|'[^'\\r\\n]*'|[" +
                            std::string(kValueStart) + "]" + nws + "*)";
  // The separator and what stands between it and the value on the key's line. "=" at a
  // line's end continues an expression in code, and so does " :" (a conditional), so their
  // value is on their line.
  const std::string blank = "[" + std::string(kBlank) + "]";
  const std::string separator = "(?:" + ws + "*(?::=|\\?=|=)" + blank + "*|:" + blank + "*|" + ws + "+:" + blank + "*)";
  // A key that starts its line (behind its diff prefix, indentation and quote, and the rest
  // of its name before the keyword, all kept by the group) may have its value on the next
  // line, as YAML writes it; a key inside a line of code ("if token:", "case secret:") is
  // followed there by code.
  const std::string line_key = "((?m:^)[ +-]?" + blank + "*[\"']?[A-Za-z0-9_.-]*)" + keyword + "[\"']?";
  const std::string next_line = ":(?:" + ws + "*\\n[+-])?" + ws + "*";
  // A value on the lines after "key:" that a diff changes: the removed and the added
  // line, each behind its prefix and indented.
  const std::string changed_value = ":" + ws + "*\\n[+-]" + blank + "*" + value + "(?:\\r?\\n[+-]" + blank + "+" +
                                    value + blank + "*\\r?(?m:$))*";
  // The short words, in the forms configuration files give them: "DB_PASS=", "Pwd=...;",
  // "\"auth\": ", and "pwd: " at a line's start (its diff prefix and indentation kept by
  // the first group); never as code has them ("pass = NULL", "bypass=1", "case X_AUTH:").
  const std::string short_word = "(?:pass|pwd|auth)";
  const std::string short_keyword = "(?:(?:\\b|_)" + short_word + "=|[\"']" + short_word + "[\"']:|((?m:^)[ +-]?" +
                                    blank + "*)" + short_word + ":" + blank + ")" + blank + "*";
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
    // Personal, deploy, runner, trigger, CI-build, feed and other tokens.
    case 10: return "gl(?:pat|dt|rt|ptt|cbt|soat|ft|imt|oas|agent)-[0-9A-Za-z_-]{20,}";
    // The path after the host is the secret; the host and kind stay.
    case 11: return "(hooks\\.slack\\.com/(?:services|workflows|triggers)/)[A-Za-z0-9_/+-]+";
    // A bearer token with a digit in it (a word after "bearer" is prose).
    case 12: return "(?i)(\\bbearer" + ws + "+)[A-Za-z._~+/-]*[0-9][A-Za-z0-9._~+/-]*=*";
    // .netrc: "password" and its value alone on a line, or after "login ..." or
    // "machine ..." on the line; the words before the value stay.
    case 13:
      return "(?i)(?:((?m:^)[ +-]?[ \\t]*)password[ \\t]+" + nws + "+[ \\t]*\\r?(?m:$)"
             "|(\\b(?:login|machine)[ \\t]+[^\\s+*/=]" + nws + "*[ \\t]+)password[ \\t]+" + nws + "+)";
    // .pgpass: host:port:database:user:password, the password last.
    case 14: return "((?m:^)[ +-]?[^:\\s#][^:\\s]*:(?:[0-9]+|\\*):[^:\\s]+:[^:\\s]+:)[^\\s]+[ \\t]*\\r?(?m:$)";
    // From the keyword through the value: "=", ":", ":=" or "?=" after a bare or quoted
    // key (JSON, YAML); or the text of an XML element named by a keyword, its tags kept
    // by the rewrite; or a key starting its line and its value, there or on the next line,
    // what stands before the key kept (the groups are empty for the other forms).
    case 16:
      return "(?i)(?:" + keyword + "[\"']?" + separator + value + "|" + short_keyword + value +
             "|(<[A-Za-z0-9_.:-]*" + keyword + "(?:" + ws + "[^<>]*)?>)[^<]+(</)" + "|" + line_key + "(?:" +
             changed_value + "|" + next_line + value + "))";
    default: return "";
  }
}

// Rows matched by hand have no expression.
constexpr std::size_t kSecretManifestRow = 15, kCardRow = 17;

constexpr std::array<std::string_view, 18> kNames = {
    "AWS Access Key", "Google API Key", "GitHub Token", "Slack Token", "Stripe Key", "OpenAI Key",
    "Anthropic Key", "JWT", "Private Key (PEM/SSH)", "URL Credentials", "GitLab Token", "Slack Webhook",
    "Bearer Token", "Netrc Password", "Pgpass Password", "Kubernetes Secret", "Assignment Secret", "Credit Card"};

// The rewrite of a row: the groups it keeps, then the marker.
std::string builtin_rewrite(std::size_t row) {
  switch (row) {
    case 11:
    case 12:
    case 14: return "\\1" + std::string(kRedacted);
    case 13: return "\\1\\2" + std::string(kRedacted);
    case 16: return "\\1\\2\\4" + std::string(kRedacted) + "\\3";
    default: return std::string(kRedacted);
  }
}

const std::vector<Row>& table() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> r;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (i == kSecretManifestRow || i == kCardRow) {
        r.push_back({kNames[i], nullptr});
        continue;
      }
      auto re = std::make_unique<RE2>(builtin_expression(i), options());
      if (!re->ok()) throw std::logic_error("patrón built-in del sanitizador válido: " + re->error());
      r.push_back({kNames[i], std::move(re), builtin_rewrite(i)});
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

bool holds_secrets(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  std::string_view parent = folder.substr(folder.rfind('/') == std::string_view::npos ? 0 : folder.rfind('/') + 1);
  for (std::string_view file : {".env", ".netrc", "_netrc", ".pgpass", ".git-credentials"})
    if (name == file) return true;
  if (name.starts_with(".env.")) {
    std::string_view stage = name.substr(5);
    for (std::string_view example : {"example", "sample", "template", "dist", "defaults"})
      if (stage == example || stage.starts_with(std::string(example) + ".")) return false;
    return true;
  }
  return (parent == ".docker" && name == "config.json") || (parent == ".aws" && name == "credentials");
}

std::vector<std::string> builtin_pattern_names() { return {kNames.begin(), kNames.end()}; }

SanitizeOutcome sanitize(std::string_view text, const SanitizerConfig& config) {
  std::string current(text);
  std::vector<std::string> findings;
  const auto& rows = table();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (row.re) {
      apply(current, *row.re, config.block, findings, std::string(row.name), row.rewrite);
    } else if (i == kSecretManifestRow) {
      if (auto replaced = replace_secret_manifest_values(current)) {
        findings.emplace_back(row.name);
        if (!config.block) current = std::move(*replaced);
      }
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
