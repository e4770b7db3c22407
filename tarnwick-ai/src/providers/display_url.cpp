// A URL as an error text may show it.
#include <curl/curl.h>

#include <algorithm>

#include "tarnwick/ai/http.h"
#include "tarnwick/ai/sanitizer.h"
#include "tarnwick/base/text.h"

namespace tarnwick::ai {
namespace {

// A value of a URL's query or fragment that may be a credential: named like one, or
// shaped like one.
bool key_like(std::string_view name, std::string_view value) {
  const std::string lower = ascii_lower(name);
  for (std::string_view word : {"key", "token", "secret", "pass", "pwd", "auth", "sig", "credential", "session"})
    if (lower.find(word) != std::string::npos) return true;
  return std::get<SanitizeClean>(sanitize(value, SanitizerConfig{})).text != value;
}

// The URL with each key-like value of its query and fragment replaced by the marker.
std::string redact_query_values(std::string_view url) {
  std::size_t at = url.find_first_of("?#");
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, at));
  while (at < url.size()) {
    out += url[at];  // "?", "#", "&" or ";"
    std::size_t end = url.find_first_of("&;#", at + 1);
    if (end == std::string_view::npos) end = url.size();
    std::string_view part = url.substr(at + 1, end - at - 1);
    std::size_t eq = part.find('=');
    std::string_view name = eq == std::string_view::npos ? std::string_view() : part.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? part : part.substr(eq + 1);
    if (!value.empty() && key_like(name, value)) {
      out.append(part.substr(0, part.size() - value.size()));
      out.append(kRedacted);
    } else {
      out.append(part);
    }
    at = end;
  }
  return out;
}

// The URL without its user information.
std::string without_user(std::string_view url) {
  CURLU* u = curl_url();
  std::string s(url), out;
  if (u && curl_url_set(u, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    curl_url_set(u, CURLUPART_USER, nullptr, 0);
    curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u, CURLUPART_OPTIONS, nullptr, 0);
    char* text = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) out = text;
    curl_free(text);
  }
  if (u) curl_url_cleanup(u);
  if (!out.empty()) return out;
  // Not parsable: drop whatever stands between "://" and the last "@" of the authority.
  auto scheme_end = s.find("://");
  if (scheme_end == std::string::npos) return s;
  auto auth_start = scheme_end + 3;
  auto auth_end = s.find_first_of("/?#", auth_start);
  if (auth_end == std::string::npos) auth_end = s.size();
  auto at = s.rfind('@', auth_end == 0 ? 0 : auth_end - 1);
  if (at == std::string::npos || at < auth_start) return s;
  return s.substr(0, auth_start) + s.substr(at + 1);
}

}  // namespace

std::string display_url(std::string_view url) { return redact_query_values(without_user(url)); }

}  // namespace tarnwick::ai
