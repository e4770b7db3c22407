#pragma once
// Base URLs of custom AI endpoints: parsed by the WHATWG URL Standard's rules for absolute
// URLs (host parsing with IPv4 number forms, IPv6, IDNA through libidn2), then checked.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarnwick::ai {

struct ParsedUrl {
  std::string scheme;  // lower case
  bool special = false;
  std::string username, password;  // percent-encoded as in the input
  std::string host;                // serialized: domain lower case/ASCII, IPv4 dotted, IPv6 in brackets
  enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque } host_kind = HostKind::None;
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};
  std::optional<std::uint16_t> port;  // none: absent or the scheme's default
  std::string rest;                   // path, query and fragment, percent-encoded where needed
  // scheme "://" userinfo host port rest
  std::string serialize() const;
};

// The WHATWG host parser (for special schemes): none on failure.
std::optional<ParsedUrl> parse_absolute_url(std::string_view input);

enum class BaseUrlProblem { Invalid, Scheme, HttpOnly, HostBlocked, QueryOrFragment, UserInfo };
struct BaseUrlRefusal {
  BaseUrlProblem problem;
  std::string scheme;  // for Scheme
};

// Checks a custom endpoint's base URL (already trimmed): http(s) only, plain http only to
// loopback hosts, link-local hosts (and their IPv4-mapped forms) never, no user name or
// password before the host and no query or fragment (the request paths are appended to
// it, and a key there would travel in every URL and error text). On success the
// URL to use: the checked URL's serialization without trailing "/", cross-checked with
// curl's own parser so the request goes to the host that was checked.
std::variant<std::string, BaseUrlRefusal> check_base_url(std::string_view trimmed);

}  // namespace tarnwick::ai
