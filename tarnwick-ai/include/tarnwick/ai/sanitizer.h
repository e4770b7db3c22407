#pragma once
// The secret sanitizer: finds things that look like credentials and either replaces each
// with "[REDACTED]" or refuses the text with the names of what it found.
//
// Expressions run on RE2 (linear time whatever the repository text holds). The classes
// \d \D \s \S \w \W are rewritten to their Unicode forms before compiling. Two built-in
// rows are matched by hand: "Credit Card" (it needs a Unicode word boundary) and
// "Kubernetes Secret" (the values of a manifest's data maps, found by its structure).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::ai {

struct SanitizerConfig {
  std::vector<std::string> custom_patterns;
  bool block = false;
};

struct SanitizeClean {
  std::string text;
};
struct SanitizeBlocked {
  std::vector<std::string> findings;
};
using SanitizeOutcome = std::variant<SanitizeClean, SanitizeBlocked>;

inline constexpr std::string_view kRedacted = "[REDACTED]";

SanitizeOutcome sanitize(std::string_view text, const SanitizerConfig& config);
// The first 500 characters of an error body from a service or tool, redacted.
std::string sanitize_provider_error(std::string_view body);

// Whether a file, by its repository path, exists to hold credentials (".env" and its
// ".env.<stage>" forms but not the examples, ".netrc", ".pgpass", ".git-credentials",
// a docker "config.json", ".aws/credentials"): what it holds is never sent.
bool holds_secrets(std::string_view path);

// The names of the built-in rows, in table order.
std::vector<std::string> builtin_pattern_names();

// Rewrites the Unicode classes of an expression for RE2; none when the expression uses a
// class that cannot be written inside a bracket (\W or \w in a negated bracket...).
std::optional<std::string> translate_pattern(std::string_view pattern);

}  // namespace tarnwick::ai
