#include "tarnwick/git/parse.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

// Lines split at "\n", a "\r" before it removed; a last line without "\n" counts.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

std::uint32_t stash_index(std::string_view name) {
  name = trim(name);
  constexpr std::string_view prefix = "stash@{";
  while (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
  while (!name.empty() && name.back() == '}') name.remove_suffix(1);
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return 0;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value, 10);
  if (ec != std::errc() || end != name.data() + name.size()) return 0;
  return value;
}

}  // namespace

std::vector<StashEntry> parse_stash_list(std::string_view out) {
  std::vector<StashEntry> entries;
  for_each_line(out, [&](std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    entries.push_back(StashEntry{stash_index(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  });
  return entries;
}

std::vector<std::string> parse_filter_drivers(std::string_view out) {
  constexpr std::string_view prefix = "filter.";
  std::vector<std::string> drivers;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\0', start);
    if (end == std::string_view::npos) end = out.size();
    std::string_view name = out.substr(start, end - start);
    start = end + 1;
    std::size_t last = name.rfind('.');
    if (name.substr(0, prefix.size()) != prefix || last == std::string_view::npos || last < prefix.size()) continue;
    std::string driver(name.substr(prefix.size(), last - prefix.size()));
    if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) drivers.push_back(std::move(driver));
  }
  return drivers;
}

}  // namespace tarnwick::git
