/*
 * Turns a typed base URL into one normalized form and decides whether it may be used.
 * parse_absolute_url trims and splits the text, and parse_host reduces the host to a domain, IPv4
 * or IPv6 value kept in ParsedUrl beside its text. check_base_url runs that parser first and
 * judges the normalized fields, so different spellings of an address meet the same rules. It then
 * has libcurl read the rebuilt URL and returns it only if both see the same host. Parse failures
 * travel up as an empty optional.
 */
#include "tarnwick/ai/url.h"

#include <curl/curl.h>
#include <idn2.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::ai {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Setting bit 0x20 folds upper case to lower, so 'B' gives 11. The caller must have checked is_hex
// first.
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// ---- IPv4 ----

std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  // The prefix picks the base: 0x7f is hexadecimal, 017 is octal 15, and 08 fails because 8 is no
  // octal digit.
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as zero.
  if (part.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : part) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Capping after each digit also keeps the next multiplication within 64 bits, however long the
    // part is.
    if (v > (1ull << 40)) v = (1ull << 40);  // large enough to fail every range check
  }
  return v;
}

// Decides whether a host must be read as IPv4. Only the last label counts, after dropping one
// trailing dot, so "a.1" qualifies and is then refused by parse_ipv4 instead of passing as a
// domain.
bool ends_in_number(std::string_view host) {
  auto parts = split_every(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return std::all_of(last.begin() + 2, last.end(), is_hex);
  return false;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
  auto parts = split_every(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return std::nullopt;
  // The last number fills all bytes the earlier ones leave. Four numbers give a limit of 256, two
  // give 2^24, and a single one gives 2^32.
  std::uint64_t limit = 1ull << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return std::nullopt;
  std::uint64_t v = nums.back();
  // For "127.1" the sum starts at 1 and adds 127 << 24, which is 127.0.0.1.
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(v);
}

std::string ipv4_text(std::uint32_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
  return buf;
}

// ---- IPv6 ----

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  // Index of the first piece after "::", or -1 while none has been seen.
  int compress = -1;
  std::size_t i = 0;
  if (i < s.size() && s[i] == ':') {
    if (i + 1 >= s.size() || s[i + 1] != ':') return std::nullopt;
    i += 2;
    // The "::" itself uses up one zero piece, so "::1" stores its 1 at index 1 until the final
    // shift.
    compress = ++piece;
  }
  while (i < s.size()) {
    if (piece == 8) return std::nullopt;
    if (s[i] == ':') {
      // A second "::" would leave the length of both gaps undecided.
      if (compress != -1) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && i < s.size() && is_hex(s[i])) {
      value = value * 16 + static_cast<unsigned>(hex_value(s[i]));
      ++i, ++length;
    }
    if (i < s.size() && s[i] == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal; step back and read them again as a decimal octet.
      i -= static_cast<std::size_t>(length);
      // A dotted IPv4 tail fills two pieces, so it can start at index 6 at the latest.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (i < s.size()) {
        int v4 = -1;
        if (seen > 0) {
          if (s[i] == '.' && seen < 4) ++i;
          else return std::nullopt;
        }
        if (i >= s.size() || !is_digit(s[i])) return std::nullopt;
        while (i < s.size() && is_digit(s[i])) {
          int n = s[i] - '0';
          if (v4 == -1) v4 = n;
          else if (v4 == 0) return std::nullopt;
          else v4 = v4 * 10 + n;
          if (v4 > 255) return std::nullopt;
          ++i;
        }
        // Two octets share a piece: 192 then 168 gives 192 * 256 + 168, or 0xC0A8.
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (i < s.size() && s[i] == ':') {
      ++i;
      // A single colon at the end is refused. In "1::" a second colon follows, and the next round
      // handles it.
      if (i >= s.size()) return std::nullopt;
    } else if (i < s.size()) {
      return std::nullopt;
    }
    a[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the end, last one first, and brings zeros into the gap. For
    // "1::2" the 2 sits at index 2, piece is 3 and compress is 2, so one swap puts it at index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

std::string ipv6_text(const std::array<std::uint16_t, 8>& a) {
  // Starting at 1 means a lone zero piece is written as 0. The strict comparison below keeps the
  // first of equally long runs.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // The piece before the run has already written its colon, so one more completes "::". A run
      // at the start has to write both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", a[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- hosts ----

bool forbidden_domain_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool parse_host(std::string_view input, ParsedUrl& url) {
  if (input.empty()) return false;
  if (input.front() == '[') {
    if (input.back() != ']') return false;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return false;
    url.host_kind = ParsedUrl::HostKind::Ipv6;
    url.ipv6 = *v6;
    url.host = ipv6_text(*v6);
    return true;
  }
  // Decoding comes before the character checks, so "%2F" in a host turns into '/' and is refused
  // below.
  std::string domain = lossy_utf8(percent_decode(input));
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string lower = ascii_lower(domain);
  std::string ascii_domain;
  // Plain ASCII needs only lower case. Labels with "xn--" go through libidn2 as well, so that
  // invalid encodings are refused.
  if (ascii && lower.find("xn--") == std::string::npos) {
    ascii_domain = lower;
  } else {
    char* out = nullptr;
    int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK) return false;
    ascii_domain = out;
    idn2_free(out);
  }
  if (ascii_domain.empty()) return false;
  for (unsigned char c : ascii_domain)
    if (forbidden_domain_char(c)) return false;
  if (ends_in_number(ascii_domain)) {
    auto v4 = parse_ipv4(ascii_domain);
    if (!v4) return false;
    url.host_kind = ParsedUrl::HostKind::Ipv4;
    url.ipv4 = *v4;
    url.host = ipv4_text(*v4);
    return true;
  }
  url.host_kind = ParsedUrl::HostKind::Domain;
  url.host = ascii_domain;
  return true;
}

// Percent-encodes what may not stand in a path or query as it is.
std::string encode_rest(std::string_view rest, bool special) {
  std::string out;
  // Backslashes become slashes, and backquotes and braces are encoded, only before the first '?'
  // or '#'. A '%' passes unchanged, so existing escapes are not encoded twice.
  bool in_path = true;
  for (char ch : rest) {
    auto c = static_cast<unsigned char>(ch);
    if (ch == '?' || ch == '#') in_path = false;
    if (special && in_path && ch == '\\') {
      out += '/';
      continue;
    }
    if (c <= 0x20 || c >= 0x7F || ch == '"' || ch == '<' || ch == '>' || (in_path && (ch == '`' || ch == '{' || ch == '}'))) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::string ParsedUrl::serialize() const {
  std::string out = scheme + ":";
  if (host_kind != HostKind::None) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    // The port is set only when it differs from the scheme's default, and an IPv6 host already
    // carries its brackets.
    if (port) out += ":" + std::to_string(*port);
  }
  return out + rest;
}

std::optional<ParsedUrl> parse_absolute_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  while (!raw.empty() && is_c0_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_or_space(raw.back())) raw.remove_suffix(1);
  std::string in;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') in += c;

  ParsedUrl url;
  std::size_t i = 0;
  if (in.empty() || !is_alpha(in[0])) return std::nullopt;
  while (i < in.size() && (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.')) ++i;
  if (i >= in.size() || in[i] != ':') return std::nullopt;
  url.scheme = ascii_lower(in.substr(0, i));
  url.special = is_special(url.scheme);
  std::string_view rest = std::string_view(in).substr(i + 1);
  if (!url.special || url.scheme == "file") {
    // Other schemes are refused by the caller; only their scheme matters here.
    url.rest = std::string(rest);
    return url;
  }
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::size_t auth_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view after = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
  // The last '@' ends the user info, so "a@b@host" has the host "host".
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    // The first colon splits name from password; later ones belong to the password.
    auto colon = userinfo.find(':');
    url.username = encode_rest(userinfo.substr(0, colon), false);
    if (colon != std::string_view::npos) url.password = encode_rest(userinfo.substr(colon + 1), false);
    if (authority.empty()) return std::nullopt;
  }
  // host and port: a ':' outside brackets starts the port
  std::size_t colon = std::string_view::npos;
  // Colons inside brackets belong to an IPv6 address and must not start the port.
  bool bracket = false;
  for (std::size_t k = 0; k < authority.size(); ++k) {
    if (authority[k] == '[') bracket = true;
    if (authority[k] == ']') bracket = false;
    if (authority[k] == ':' && !bracket) {
      colon = k;
      break;
    }
  }
  std::string_view host = authority.substr(0, colon);
  if (!parse_host(host, url)) return std::nullopt;
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    // An empty port, as in "host:", is accepted and means the default.
    if (!port.empty()) {
      if (!std::all_of(port.begin(), port.end(), is_digit)) return std::nullopt;
      unsigned long v = 0;
      for (char c : port) {
        v = v * 10 + static_cast<unsigned long>(c - '0');
        // Checking after each digit stops long input before v can overflow.
        if (v > 65535) return std::nullopt;
      }
      if (default_port(url.scheme) != static_cast<std::uint16_t>(v)) url.port = static_cast<std::uint16_t>(v);
    }
  }
  url.rest = encode_rest(after, true);
  // The rest must start with a slash: an empty one becomes "/", and "?q" becomes "/?q".
  if (url.rest.empty() || url.rest.front() != '/') url.rest.insert(0, "/");
  return url;
}

namespace {

bool link_local_v4(std::uint32_t v) { return (v >> 16) == 0xA9FE; }  // 169.254.0.0/16

bool blocked_host(const ParsedUrl& u) {
  // This text test also refuses domain names that start this way, such as 169.254.example.
  if (u.host.rfind("169.254.", 0) == 0) return true;
  if (u.host_kind == ParsedUrl::HostKind::Ipv4) return link_local_v4(u.ipv4);
  if (u.host_kind == ParsedUrl::HostKind::Ipv6) {
    const auto& a = u.ipv6;
    // The mask keeps the top ten bits, so first pieces from fe80 to febf match.
    if ((a[0] & 0xFFC0) == 0xFE80) return true;  // fe80::/10
    bool zero80 = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0;
    std::uint32_t tail = (static_cast<std::uint32_t>(a[6]) << 16) | a[7];
    if (zero80 && (a[5] == 0xFFFF || a[5] == 0) && link_local_v4(tail)) return true;  // mapped, compatible
  }
  return false;
}

bool loopback_host(const ParsedUrl& u) {
  return u.host == "localhost" || (u.host_kind == ParsedUrl::HostKind::Ipv4 && u.host.rfind("127.", 0) == 0) ||
         u.host == "[::1]";
}

// The host curl reads from the URL; none when it cannot parse it.
std::optional<std::string> curl_host(const std::string& url) {
  CURLU* h = curl_url();
  if (!h) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    // The string is copied here because curl_free releases curl's own buffer next.
    if (curl_url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK) out = host;
    curl_free(host);
  }
  curl_url_cleanup(h);
  return out;
}

}  // namespace

std::variant<std::string, BaseUrlRefusal> check_base_url(std::string_view trimmed) {
  auto url = parse_absolute_url(trimmed);
  if (!url) return BaseUrlRefusal{BaseUrlProblem::Invalid, {}};
  if (url->scheme != "http" && url->scheme != "https") return BaseUrlRefusal{BaseUrlProblem::Scheme, url->scheme};
  if (!url->username.empty() || !url->password.empty()) return BaseUrlRefusal{BaseUrlProblem::UserInfo, {}};
  if (url->scheme == "http" && !loopback_host(*url)) return BaseUrlRefusal{BaseUrlProblem::HttpOnly, {}};
  if (blocked_host(*url)) return BaseUrlRefusal{BaseUrlProblem::HostBlocked, {}};
  if (url->rest.find_first_of("?#") != std::string::npos) return BaseUrlRefusal{BaseUrlProblem::QueryOrFragment, {}};
  std::string base = url->serialize();
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto seen = curl_host(base + "/models");
  // If curl read another host, the checks above would have judged a different address from the one
  // contacted. Failure to parse counts as a mismatch.
  if (!seen || *seen != url->host) return BaseUrlRefusal{BaseUrlProblem::Invalid, {}};
  return base;
}

}  // namespace tarnwick::ai
