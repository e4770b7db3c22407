#include "tarnwick/ai/sanitizer.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>

#include "tarnwick/base/text.h"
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
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80 && (c < '0' || c > '9')) {  // most of any text: no digit, one byte
      ++i;
      continue;
    }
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

// ---- values that are no secret ----

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A name's first character ("$" of a shell or PHP variable, "@" of a Ruby one), and the
// others.
bool ident_start(char c) { return ascii_letter(c) || c == '_' || c == '$' || c == '@'; }
bool ident_char(char c) { return ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$'; }

// Text that stands for a value instead of being one: "<your-key-here>", "${DB_PASS}",
// "{{ vault_pass }}", "changeme", "xxxx", and (where it is read as one) a variable such
// as "$DB_PASS"; and nothing at all.
bool placeholder(std::string_view v, bool variables) {
  if (v.empty()) return true;
  if (v.size() >= 2 && v.front() == '<' && v.back() == '>' && v.find_first_of("<>", 1) == v.size() - 1) return true;
  if (v.starts_with("${") && v.back() == '}' && v.find('}') == v.size() - 1) return true;
  if (v.starts_with("{{") && v.ends_with("}}") && v.size() >= 4) return true;
  // A workflow's expression, all that is left of "${{ secrets.GITHUB_TOKEN }}" before its
  // first blank.
  if (v.starts_with("${{")) return true;
  // A template's opening tag, all that is left of "<%= ENV['SECRET_KEY_BASE'] %>" before
  // its first blank.
  if (v.starts_with("<%")) return true;
  // PowerShell's environment variables ("$env:API_KEY").
  if (variables && v.size() > 5 && ascii_iequals(v.substr(0, 5), "$env:") && ident_start(v[5]) &&
      std::all_of(v.begin() + 5, v.end(), ident_char))
    return true;
  if (variables && v.size() >= 2 && v.front() == '$' && ident_start(v[1]) && v[1] != '$' && v[1] != '@' &&
      std::all_of(v.begin() + 1, v.end(), ident_char))
    return true;
  if (ascii_iequals(v, "changeme") || ascii_iequals(v, "change_me") || ascii_iequals(v, "change-me")) return true;
  return v.size() >= 3 && std::all_of(v.begin(), v.end(), [](char c) { return c == 'x' || c == 'X'; });
}

// An unquoted value that is code: a call or an index ("os.environ[...]", "getenv(...)"), an
// attribute ("self.token", "cfg->pw", "Config::KEY"), a literal of the language ("NULL",
// "None", "nil", "true"), an expression in brackets or a cast ("(char *)p"), or a name or
// number that ends its statement or argument ("str;", "*passwordp;", "*list++;", "0;",
// "accessToken,"). A lone word is taken for the value it looks like: configuration files
// write their values that way. Written tight against its separator ("Pwd=abc;",
// "Password=Summer(24)", as connection strings and configuration files have them), only a
// literal, an attribute's call or index, and a call or index with a quoted or no argument
// are code.
bool code_value(std::string_view v, bool spaced) {
  std::size_t i = 0;
  while (i < v.size() && (v[i] == '*' || v[i] == '&' || v[i] == '!')) ++i;
  std::size_t start = i;
  if (i < v.size() && v[i] == '(') return spaced;  // a cast or an expression in brackets
  if (i < v.size() && v[i] >= '0' && v[i] <= '9') {
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
    return spaced && v.substr(i) == ";";  // a number that ends its statement
  }
  int parts = 0;
  while (i < v.size() && ident_start(v[i])) {
    ++i;
    while (i < v.size() && ident_char(v[i])) ++i;
    ++parts;
    if (v.substr(i).starts_with(".") || v.substr(i).starts_with("->")) i += v[i] == '.' ? 1 : 2;
    else if (v.substr(i).starts_with("::")) i += 2;
    else break;
  }
  if (parts == 0) return false;
  if (i < v.size() && (v[i] == '(' || v[i] == '[')) {  // a call or an index
    if (spaced || parts > 1) return true;
    char next = i + 1 < v.size() ? v[i + 1] : '\0';
    return next == '"' || next == '\'' || next == ')' || next == ']';
  }
  std::string_view rest = v.substr(i);
  if (rest.starts_with("++") || rest.starts_with("--")) rest.remove_prefix(2);
  if (!rest.empty() && rest.find_first_not_of(";,)]}") != std::string_view::npos) return false;
  std::string_view word = v.substr(start, i - start);
  if (parts == 1)
    for (std::string_view literal : {"null", "nil", "none", "nullptr", "undefined", "true", "false"})
      if (ascii_iequals(word, literal)) return true;
  return spaced && (parts > 1 || !rest.empty());
}

// Whether a value found after a secret's name holds no secret: empty, a placeholder, or
// (unquoted) code. `spaced`: a blank stands between the separator and the value.
bool no_secret_value(std::string_view v, bool spaced) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return placeholder(trim(v.substr(1, v.size() - 2)), v.front() == '"');
  std::string_view bare = v;
  while (!bare.empty() && (bare.back() == ';' || bare.back() == ',')) bare.remove_suffix(1);
  return placeholder(bare, true) || code_value(v, spaced);
}

// Words that, following a secret's word in a name, say the name holds something about the
// secret and not the secret: where or how it is kept ("PASSWORD_FILE", "secretName",
// "credentials_path", "secretKeyRef", "SECRET_BACKEND"), its shape, limits and times
// ("token_type", "secret_len", "PASSWORD_MIN_LENGTH", "TOKEN_TTL_SECONDS",
// "password_reset_sent_at"), what asks for, makes, checks or shows it ("password_prompt",
// "AUTH_PASSWORD_VALIDATORS", "setPasswordVisible", "passwordChar"), whether it is there
// ("passwd_unset"), what is known of it ("PrivateKeyInfo"), and the endpoints that hand
// out tokens ("token_url", "authorization_endpoint"). A plural counts as its singular.
bool names_no_secret(std::string_view word) {
  static constexpr std::string_view words[] = {
      // where and how it is kept
      "file", "path", "dir", "directory", "folder", "location", "source", "src", "name", "id", "identifier", "ref",
      "arn", "store", "storage", "provider", "backend", "engine", "service", "manager", "helper", "plugin", "module",
      "command", "cmd", "program", "class", "env", "var", "variable", "field", "param", "header", "prefix", "suffix",
      // its shape, limits and times
      "usage", "based", "count", "counter", "len", "length", "size", "byte", "bit", "min", "max", "limit", "type",
      "kind", "format", "fmt", "der", "pem", "scheme", "mode", "method", "alg", "algorithm", "policy", "rule",
      "regex", "regexp", "pattern", "strength", "expiry", "expire", "expiration", "expired", "ttl", "lifetime", "age",
      "timeout", "interval", "period", "duration", "delay", "second", "sec", "minute", "hour", "day", "ms", "at",
      "date", "time", "version", "retry", "attempt",
      // what asks for, makes, checks or shows it
      "prompt", "label", "hint", "placeholder", "title", "description", "desc", "help", "message", "msg", "error",
      "visible", "visibility", "hidden", "char", "mask", "input", "box", "required", "enabled", "enable",
      "disabled", "valid", "validator", "validation", "check", "checker", "hasher", "generator", "callback", "cb",
      "handler", "func", "fn", "reset", "changed",
      // whether it is there, what is known of it
      "set", "unset", "given", "provided", "present", "missing", "needed", "supplied", "updated", "info",
      // the endpoints that hand out tokens
      "url", "uri", "endpoint", "host", "server", "issuer"};
  auto ends = [&](std::string_view tail) {
    return word.size() > tail.size() + 1 && ascii_iequals(word.substr(word.size() - tail.size()), tail);
  };
  for (std::string_view w : words) {
    if (ascii_iequals(word, w)) return true;
    if (ends("s") && ascii_iequals(word.substr(0, word.size() - 1), w)) return true;  // "validators"
    if (ends("ies") && w.back() == 'y' && ascii_iequals(word.substr(0, word.size() - 3), w.substr(0, w.size() - 1)))
      return true;  // "policies"
  }
  return false;
}

bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// Whether the rest of a name after a secret's word (`more`, starting at `at` in `text`)
// leaves the name without its secret: the word goes on without starting a new one
// ("passwordless", "tokens", "TOKENIZER"), or a word after it names something about the
// secret. Words are split at "_", "." and "-" and where a capital follows a small letter.
bool rest_of_name_says_no_secret(std::string_view text, std::size_t at, std::string_view more) {
  if (more.empty()) return false;
  char before = at > 0 ? text[at - 1] : '\0';
  char first = more.front();
  bool new_word = first == '_' || first == '.' || first == '-' || (ascii_upper(first) && !ascii_upper(before));
  if (!new_word) return true;
  std::size_t i = 0;
  while (i < more.size()) {
    while (i < more.size() && (more[i] == '_' || more[i] == '.' || more[i] == '-')) ++i;
    std::size_t start = i++;
    while (i < more.size() && more[i] != '_' && more[i] != '.' && more[i] != '-' &&
           !(ascii_upper(more[i]) && ascii_lower_letter(more[i - 1])))
      ++i;
    if (start < more.size() && names_no_secret(more.substr(start, i - start))) return true;
  }
  return false;
}

// A key as a URL's user name: long, with letters and digits both, as generated keys are
// ("git", "deploy-bot" and "x-access-token" are names).
bool no_key_as_user(std::string_view v, bool) {
  bool digit = std::any_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  bool letter = std::any_of(v.begin(), v.end(), ascii_letter);
  return !(digit && letter);
}

// ---- the table ----

// A row: its name, its expression and the rewrite of each match (the groups it keeps, then
// the marker), or a matcher by hand that gives the redacted text when it finds something.
// A row may name the groups that hold the value found, so that a match whose value is no
// secret (by `no_secret`) stays as it is, and the groups that hold the rest of a name after
// a secret's word, so that a name that holds no secret ("PASSWORD_FILE") stays too.
struct RowSpec {
  std::string_view name;
  std::string expression;
  std::string rewrite = std::string(kRedacted);
  std::optional<std::string> (*by_hand)(std::string_view) = nullptr;
  std::vector<int> value_groups = {};
  std::vector<int> name_groups = {};
  bool (*no_secret)(std::string_view value, bool spaced) = no_secret_value;
};

std::optional<std::string> redact_cards(std::string_view text) {
  if (!find_card(text, 0)) return std::nullopt;
  return replace_cards(text);
}

std::vector<RowSpec> builtin_rows() {
  const std::string ws = "[" + std::string(kSpace) + "]";
  const std::string nws = "[" + std::string(kNotSpace) + "]";
  const std::string keep1 = "\\1" + std::string(kRedacted);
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
  // The words that name a secret, anywhere in a name ("dbPassword", "GENERIC_TOKEN"),
  // followed by what says which form of it the name holds ("mySecretString",
  // "some_api_token_2", "SECRET_KEY") and by other words of the name ("SECRET_KEY_BASE"),
  // which a group holds: a word that goes on ("tokens") or one that names something about
  // the secret ("token_count", "PASSWORD_FILE", "api_key_header") leaves the match.
  const std::string keyword =
      "(?:password|passwd|secret|token|api[_-]?key|private[_-]?key|access[_-]?key|account[_-]?key|credentials?"
      "|authorization)(?:[_.-]?(?:string|str|value|val|key|secret|token|text|plain|raw|b64|base64|hex|[0-9]+))*"
      "((?:[_.-]?[A-Za-z0-9]+)*)";
  // A short word as the last word of a name in camel case ("connPwd", "dbPass").
  const std::string short_camel = "(?-i:[a-z0-9](?:Pass|Pwd|Creds))";
  // A value after a secret's name: a quoted text whole, else from a character that may
  // begin one up to the first blank, an authorization scheme's word before it included.
  const std::string value = "(?:(?:bearer|basic|digest|token)" + ws + "+)?(?:\"[^\"\\r\\n]*\"|'[^'\\r\\n]*'|[" +
                            std::string(kValueStart) + "]" + nws + "*)";
  // The separator and what stands between it and the value on the key's line: the
  // assignments and pairings of common languages ("=", ":=", "::=", "?=", ".=", "=>", "<-",
  // ":"). "=" at a line's end continues an expression in code, and so does " :" (a
  // conditional), so their value is on their line.
  const std::string blank = "[" + std::string(kBlank) + "]";
  const std::string separator = "(?:" + ws + "*(?:::=|:=|\\?=|\\.=|=>|<-|=)" + blank + "*|:" + blank + "*|" + ws +
                                "+:" + blank + "*)";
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
  // "\"auth\": ", and "pwd: " or "ansible_ssh_pass: " at a line's start (its diff prefix,
  // indentation and the name before the word kept by the first group); never as code has
  // them ("pass = NULL", "bypass=1", "case X_AUTH:").
  const std::string short_word = "(?:pass|pwd|auth|creds)";
  const std::string short_keyword = "(?:(?:\\b|_)" + short_word + "=|[\"']" + short_word + "[\"']:|((?m:^)[ +-]?" +
                                    blank + "*(?:[A-Za-z0-9_.-]*_)?)" + short_word + ":" + blank + ")" + blank + "*";
  // A quoted name and its quoted value as the first arguments of a call: a property set,
  // an environment read with its default ("getenv('API_TOKEN', 'abc')"); the name stays. The
  // name is one ("db.password", "API_TOKEN", "dbPassword"), not a text that holds the word
  // ("passwordPASSWORDpassword", a test's password).
  const std::string call_pair = "(\\(" + blank + "*[\"'](?:[A-Za-z0-9]*[_.-])*(?-i:[a-z][a-z0-9]*)?" + keyword + "[\"']" + blank +
                                "*," + blank + "*)(\"[^\"\\r\\n]*\"|'[^'\\r\\n]*')";
  // A short word ending a name of code ("connPwd", "$dbPass", "db_pass", "$pass") and a
  // quoted text assigned to it; the name and the separator stay. A word of code is taken
  // only with a literal ("connPwd = readPwd()", "bypass = \"yes\"" stay).
  const std::string short_code = "((?:\\b[A-Za-z0-9_]*?(?:" + short_camel +
                                 "|_(?:pass|pwd|creds))|\\$(?:pass|pwd|creds))" + blank + "*(?::=|\\.=|=|:)" + blank +
                                 "*)(\"[^\"\\r\\n]*\"|'[^'\\r\\n]*')";
  // A setter called with a literal ("setPassword(\"...\")", "set_api_key('...')",
  // "withAuthToken(\"...\")", "setDbPwd(\"...\")"): the call stays around the marker.
  // Words between "set" and the secret's word start with a capital or "_" ("reset",
  // "settings_token" and "setBypass" are no setters of a secret).
  const std::string setter = "((?:\\b|_)(?:set|with)(?:_?(?-i:[A-Z][a-z0-9]*)|_[a-z0-9]+)*?(?:_?" + keyword +
                             "|(?-i:Pass|Pwd|Creds)|_(?:pass|pwd|creds))\\(" + blank +
                             "*)(\"[^\"\\r\\n]*\"|'[^'\\r\\n]*')(" + blank + "*[),])";
  // PowerShell's named values: "-Name ApiKey -Value '...'" (with other parameters between),
  // the words up to the value kept; and the text a secure string is made of, which
  // "-AsPlainText" says is the secret itself.
  const std::string named_value = "(?:(-Name" + blank + "+[\"']?[A-Za-z0-9_.:-]*?(?:" + keyword + "|" + short_camel +
                                  ")[\"']?(?:" + blank + "+-[A-Za-z]+(?:" + blank + "+[^-\\s]\\S*)?)*?" + blank +
                                  "+-Value" + blank + "+)(" + value + ")|(ConvertTo-SecureString(?:" + blank +
                                  "+-String)?" + blank + "+)(\"[^\"\\r\\n]*\"|'[^'\\r\\n]*')([^\\r\\n|;]*?" + blank +
                                  "-AsPlainText))";
  // Assignment Secret: from the keyword through the value; or the text of an XML element
  // named by a keyword, its tags kept; or a key starting its line and its value, there or
  // on the next line, what stands before the key kept; or a call's quoted pair; or a short
  // word's name of code and its literal; or a setter's literal; or a named value of
  // PowerShell (one row, so that the text is searched once for all of them). Groups kept:
  // 3 the short key's line start, 5 the XML element's opening tag and 8 its closing "</",
  // 9 a line key's start, 12 a call's name and comma, 15 a name of code and its separator,
  // 17 a setter's call and 20 what closes it, 21 the words before "-Value", 24 and 26 those
  // around a secure string's text; the values: 2 after a keyword, 4 after a short word, 7
  // an element's text, 11 on a line key's next line, 14 a call's, 16 a name of code's, 19
  // a setter's, 23 a named value's, 25 a secure string's; the rest of a name after its
  // keyword: 1, 6, 10, 13, 18, 22.
  const std::string assignment = "(?i)(?:" + keyword + "[\"']?" + separator + "(" + value + ")|" + short_keyword + "(" +
                                 value + ")|(<[A-Za-z0-9_.:-]*" + keyword + "(?:" + ws + "[^<>]*)?>)([^<]+)(</)|" +
                                 line_key + "(?:" + changed_value + "|" + next_line + "(" + value + "))|" + call_pair +
                                 "|" + short_code + "|" + setter + "|" + named_value + ")";
  return {
      // Long-term (AKIA) and temporary (ASIA) access-key ids.
      {"AWS Access Key", "A(?:KI|SI)A[0-9A-Z]{16}"},
      {"Google API Key", "AIza[0-9A-Za-z\\-_]{35}"},
      // Classic tokens, and fine-grained ones ("github_pat_", with underscores inside).
      {"GitHub Token", "(?:gh[pousr]_[0-9A-Za-z]{20,}|github_pat_[0-9A-Za-z_]{20,})"},
      // The whole token, however long.
      {"Slack Token", "xox[bp]-[0-9A-Za-z-]{10,}"},
      {"Stripe Key", "[sr]k_live_[0-9A-Za-z]{16,}"},
      {"OpenAI Key", "sk-[0-9A-Za-z_\\-]{20,}"},
      {"Anthropic Key", "sk-ant-[0-9A-Za-z\\-_]{20,}"},
      {"JWT", "eyJ[0-9A-Za-z_\\-]+\\.eyJ[0-9A-Za-z_\\-]+\\.[0-9A-Za-z_\\-]+"},
      {"Private Key (PEM/SSH)", pem},
      // The user name may be empty ("redis://:pw@host").
      {"URL Credentials", "://[^:@/" + std::string(kSpace) + "]*:[^@/" + std::string(kSpace) + "]+@"},
      // A key as a URL's user name, as error-reporting services give theirs
      // ("https://<key>@host/1"); the scheme, the "@" and the host stay.
      {"URL Key", "(://)([A-Za-z0-9_-]{20,})(@)", "\\1" + std::string(kRedacted) + "\\3", nullptr, {2}, {},
       no_key_as_user},
      // Personal, deploy, runner, trigger, CI-build, feed and other tokens.
      {"GitLab Token", "gl(?:pat|dt|rt|ptt|cbt|soat|ft|imt|oas|agent)-[0-9A-Za-z_-]{20,}"},
      // A mail service's key: its two letters, 22 characters, 43 characters.
      {"SendGrid Key", "SG\\.[0-9A-Za-z_-]{22}\\.[0-9A-Za-z_-]{43}"},
      // The path after the host is the secret; the host and kind stay.
      {"Slack Webhook", "(hooks\\.slack\\.com/(?:services|workflows|triggers)/)[A-Za-z0-9_/+-]+", keep1},
      // A chat webhook's token after its numeric id in the path; the id stays.
      {"Chat Webhook", "(/api/webhooks/[0-9]{5,}/)[A-Za-z0-9_-]{20,}", keep1},
      // A storage shared-access URL's signature; the other parameters stay.
      {"Shared Access Signature", "([?&;]sig=)[A-Za-z0-9%+/=_-]{16,}", keep1},
      // A bearer token with a digit in it (a word after "bearer" is prose).
      {"Bearer Token", "(?i)(\\bbearer" + ws + "+)[A-Za-z._~+/-]*[0-9][A-Za-z0-9._~+/-]*=*", keep1},
      // .netrc: "password" and its value alone on a line, or after "login ..." or
      // "machine ..." on the line; the words before the value stay.
      {"Netrc Password",
       "(?i)(?:((?m:^)[ +-]?[ \\t]*)password[ \\t]+" + nws + "+[ \\t]*\\r?(?m:$)"
       "|(\\b(?:login|machine)[ \\t]+[^\\s+*/=]" + nws + "*[ \\t]+)password[ \\t]+" + nws + "+)",
       "\\1\\2" + std::string(kRedacted)},
      // .pgpass: host:port:database:user:password, the password last.
      {"Pgpass Password", "((?m:^)[ +-]?[^:\\s#][^:\\s]*:(?:[0-9]+|\\*):[^:\\s]+:[^:\\s]+:)[^\\s]+[ \\t]*\\r?(?m:$)",
       keep1},
      // A password on a command line: curl's "-u user:password" (and "--user",
      // "--proxy-user", "-U"), an HTTP client's "-a"/"--auth user:password", and
      // "--password", "--http-password"... with its value; the user name stays, and a
      // variable in place of the password is none ("-u \"$USER:$TOKEN\"", "-u 1000:1000").
      {"Command-Line Credentials",
       "(\\bcurl\\b[^\\r\\n]*?" + ws + "(?:-u|-U|--user|--proxy-user)(?:" + blank +
           "+|=)[\"']?[^-\\s:\"'$][^\\s:\"'$]*:)"
       "[^\\s\"'$][^\\s\"']*"
       "|(\\bhttps?\\b[^\\r\\n]*?" + ws + "(?:-a|--auth)(?:" + blank + "+|=)[\"']?[^-\\s:\"'$][^\\s:\"'$]*:)"
       "[^\\s\"'$][^\\s\"']*"
       "|(" + ws + "--(?:http-|ftp-|proxy-)?password(?:" + blank + "+|=)[\"']?)[^-\\s\"'$][^\\s\"']*"
       // A MySQL or MariaDB client's "-p" and the password glued to it ("-p" alone asks
       // for it, "-P" is the port), sshpass's "-p" after its other options, redis-cli's
       // "-a" and "--pass"; on the tool's own command (up to a pipe or ";").
       "|(\\b(?:mysql|mysqldump|mysqladmin|mysqlimport|mysqlshow|mysqlcheck|mysqlpump|mysqlslap|mysqlbinlog|mariadb"
       "|mariadb-dump|mariadb-admin|mariadb-import|mariadb-show|mariadb-check)" + ws + "[^\\r\\n|;&]*?" + ws +
           "-p[\"']?)[^-\\s\"'$][^\\s\"']*"
       "|(\\bsshpass(?:" + blank + "+-[A-Za-oq-z][^\\s]*)*" + blank + "+-p" + blank + "*[\"']?)[^-\\s\"'$][^\\s\"']*"
       "|(\\bredis-cli" + ws + "[^\\r\\n|;&]*?" + ws + "(?:-a|--pass)" + blank + "+[\"']?)[^-\\s\"'$][^\\s\"']*",
       "\\1\\2\\3\\4\\5\\6" + std::string(kRedacted)},
      {"Kubernetes Secret", "", std::string(kRedacted), replace_secret_manifest_values},
      {"Assignment Secret", assignment, "\\3\\5\\9\\12\\15\\17\\21\\24" + std::string(kRedacted) + "\\8\\20\\26",
       nullptr, {2, 4, 7, 11, 14, 16, 19, 23, 25}, {1, 6, 10, 13, 18, 22}},
      {"Credit Card", "", std::string(kRedacted), redact_cards},
  };
}

struct Row {
  std::string_view name;
  std::unique_ptr<RE2> re;  // none: matched by hand
  std::string rewrite;
  std::optional<std::string> (*by_hand)(std::string_view);
  std::vector<int> value_groups;
  std::vector<int> name_groups;
  bool (*no_secret)(std::string_view, bool);
};

const std::vector<Row>& table() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> r;
    for (auto& spec : builtin_rows()) {
      std::unique_ptr<RE2> re;
      if (!spec.by_hand) {
        re = std::make_unique<RE2>(spec.expression, options());
        if (!re->ok()) throw std::logic_error("patrón built-in del sanitizador válido: " + re->error());
      }
      r.push_back({spec.name, std::move(re), std::move(spec.rewrite), spec.by_hand, std::move(spec.value_groups),
                   std::move(spec.name_groups), spec.no_secret});
    }
    return r;
  }();
  return rows;
}

// A number, bare or before punctuation.
bool setting_number(std::string_view v) {
  std::size_t digits = 0;
  while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') ++digits;
  return digits > 0 && (digits == v.size() || !ident_char(v[digits]));
}
// A quoted text of byte escapes only ("\x2A\x86\x48").
bool escaped_bytes(std::string_view v) {
  if (v.size() < 6 || (v.front() != '"' && v.front() != '\'') || v.back() != v.front()) return false;
  std::string_view inner = v.substr(1, v.size() - 2);
  for (std::size_t i = 0; i < inner.size(); i += 4)
    if (inner.size() - i < 4 || inner[i] != '\\' || (inner[i + 1] != 'x' && inner[i + 1] != 'X') ||
        !std::isxdigit(static_cast<unsigned char>(inner[i + 2])) ||
        !std::isxdigit(static_cast<unsigned char>(inner[i + 3])))
      return false;
  return true;
}

// Words of a message: a quoted text with a blank in it, or a value followed on its line by
// more words ("password_too_short: Password is too short").
bool message_words(std::string_view text, std::size_t at, std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.find(' ') != std::string_view::npos;
  std::size_t i = at + v.size();
  if (i >= text.size() || (text[i] != ' ' && text[i] != '\t')) return false;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i < text.size() && ascii_letter(text[i]);
}

// Whether a match of the row holds a value that is no secret, by the groups it names.
// A name that goes on past its secret's word holds no secret in a number, bare or before
// punctuation, in a text of byte escapes or in words of a message: that is a setting
// ("TOKEN_REFRESH_MARGIN = 60"), a code of a table ("X_R_PRIVATE_KEY_TOO_LARGE:117:..."),
// an object's encoding ("OBJ_secretBag=\"\x2A\x86...\"") or a message of the interface.
bool holds_no_secret(const Row& row, std::string_view text, const std::vector<re2::StringPiece>& groups) {
  bool more_words = std::any_of(row.name_groups.begin(), row.name_groups.end(),
                                [&](int g) { return groups[g].data() != nullptr && !groups[g].empty(); });
  for (int g : row.value_groups) {
    if (groups[g].data() == nullptr) continue;
    std::size_t at = groups[g].data() - text.data();
    bool spaced = at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t');
    std::string_view value(groups[g].data(), groups[g].size());
    if (more_words && (setting_number(value) || escaped_bytes(value) || message_words(text, at, value))) return true;
    return row.no_secret(value, spaced);
  }
  return false;
}

// Whether a match of the row names no secret, by the rest of the name after its keyword.
bool names_none(const Row& row, std::string_view text, const std::vector<re2::StringPiece>& groups) {
  for (int g : row.name_groups)
    if (groups[g].data() != nullptr &&
        rest_of_name_says_no_secret(text, groups[g].data() - text.data(),
                                    std::string_view(groups[g].data(), groups[g].size())))
      return true;
  return false;
}

// Appends a match's rewrite: its text, where "\\" and a group's number (any number of
// digits: RE2's own rewrite takes one) stand for that group's text.
void append_rewrite(std::string& out, std::string_view rewrite, const std::vector<re2::StringPiece>& groups) {
  for (std::size_t i = 0; i < rewrite.size(); ++i) {
    if (rewrite[i] != '\\' || i + 1 >= rewrite.size() || rewrite[i + 1] < '0' || rewrite[i + 1] > '9') {
      out += rewrite[i];
      continue;
    }
    std::size_t g = 0;
    while (i + 1 < rewrite.size() && rewrite[i + 1] >= '0' && rewrite[i + 1] <= '9') g = g * 10 + (rewrite[++i] - '0');
    if (g < groups.size() && groups[g].data() != nullptr) out.append(groups[g].data(), groups[g].size());
  }
}

// The text with every match of the row that holds a secret rewritten; none when there is
// none. Matches are found left to right; after a match whose value is no secret the search
// goes on from that value (it may hold a name and value of its own: "f(x);secret='...'"),
// and after a name that holds none, from the character after its start (a later word of
// the name may name a secret again: "PASSWORD_RESET_TOKEN").
std::optional<std::string> redact_row(const Row& row, const std::string& text) {
  const RE2& re = *row.re;
  if (row.value_groups.empty()) {
    if (!RE2::PartialMatch(text, re)) return std::nullopt;
    std::string out = text;
    RE2::GlobalReplace(&out, re, row.rewrite);
    return out;
  }
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(n);
  std::string out;
  bool any = false;
  std::size_t at = 0, copied = 0;
  while (at <= text.size() && re.Match(text, at, text.size(), RE2::UNANCHORED, groups.data(), n)) {
    std::size_t start = groups[0].data() - text.data(), end = start + groups[0].size();
    if (names_none(row, text, groups)) {
      at = start + 1;
      continue;
    }
    if (holds_no_secret(row, text, groups)) {
      std::size_t resume = end;
      for (int g : row.value_groups)
        if (groups[g].data() != nullptr && groups[g].size() < 4096) resume = groups[g].data() - text.data();
      at = std::max(resume, start + 1);
      continue;
    }
    out.append(text, copied, start - copied);
    append_rewrite(out, row.rewrite, groups);
    copied = end;
    any = true;
    at = end > start ? end : end + 1;
  }
  if (!any) return std::nullopt;
  out.append(text, copied, std::string::npos);
  return out;
}

void apply(std::string& current, const RE2& re, bool block, std::vector<std::string>& findings, std::string name) {
  if (!RE2::PartialMatch(current, re)) return;
  findings.push_back(std::move(name));
  if (!block) RE2::GlobalReplace(&current, re, kRedacted);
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

std::vector<std::string> builtin_pattern_names() {
  std::vector<std::string> names;
  for (const Row& row : table()) names.emplace_back(row.name);
  return names;
}

SanitizeOutcome sanitize(std::string_view text, const SanitizerConfig& config) {
  std::string current(text);
  std::vector<std::string> findings;
  for (const Row& row : table()) {
    std::optional<std::string> replaced =
        row.by_hand ? row.by_hand(current) : redact_row(row, current);
    if (!replaced) continue;
    findings.emplace_back(row.name);
    if (!config.block) current = std::move(*replaced);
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
    apply(current, *re, config.block, findings, label);
  }
  if (config.block && !findings.empty()) return SanitizeBlocked{std::move(findings)};
  return SanitizeClean{std::move(current)};
}

std::string sanitize_provider_error(std::string_view body) {
  auto outcome = sanitize(first_chars(body, 500), SanitizerConfig{});
  return std::get<SanitizeClean>(std::move(outcome)).text;
}

}  // namespace tarnwick::ai
