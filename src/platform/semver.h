#pragma once
// Semantic versions (semver.org 2.0): MAJOR.MINOR.PATCH, an optional pre-release after
// "-" and optional build metadata after "+", which takes no part in the order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
  std::string build;

  // Parses a version; a leading "v" is allowed. None when the text is not one.
  static std::optional<SemVer> parse(std::string_view text);
  // Precedence: <0, 0 or >0. A pre-release sorts before its release; numeric identifiers
  // compare as numbers and before alphanumeric ones; a shorter list of equal identifiers
  // sorts first.
  int compare(const SemVer& other) const;
  std::string to_string() const;
};

}  // namespace tarnwick::platform
