#pragma once
// The page's permissions for the framework's own commands ("plugin:<plugin>|<command>").
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::fw {

// "*" stands for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

struct PermissionSet {
  std::set<std::string, std::less<>> allowed;  // command keys
  std::vector<std::string> window_patterns;     // labels whose page holds the grants
  std::vector<std::string> opener_allow;        // address patterns open_url may open
  std::vector<std::string> opener_deny;

  // None when the call may go through; otherwise the refusal text.
  // `local` is true only for the program's own page.
  std::optional<std::string> check(std::string_view command, std::string_view window_label, bool local) const;
  bool opener_allows(std::string_view url) const;
};

}  // namespace tarnwick::fw
