/*
 * Decides from pattern lists what the page may do: a command needs a local call, an allowed name
 * and a fitting window label, and an address needs a fitting allow pattern and no fitting deny
 * pattern.
 */
#include "tarnwick/fw/acl.h"

namespace tarnwick::fw {

bool glob_match(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      // Only the latest star is retried, taking one more character each time: "*b" on "abb"
      // matches the first b, backs up, then matches the last.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::optional<std::string> PermissionSet::check(std::string_view command, std::string_view label, bool local) const {
  if (local && allowed.find(command) != allowed.end()) {
    for (const auto& w : window_patterns)
      if (glob_match(w, label)) return std::nullopt;
  }
  return "Command " + std::string(command) + " not allowed by ACL";
}

bool PermissionSet::opener_allows(std::string_view url) const {
  for (const auto& d : opener_deny)
    if (glob_match(d, url)) return false;
  for (const auto& a : opener_allow)
    if (glob_match(a, url)) return true;
  return false;
}

}  // namespace tarnwick::fw
