/*
 * Turns the text that git commands print into the engine's values, keeping no state between calls.
 * Input that does not fit is skipped or read as zero without an error, so a caller cannot tell a
 * malformed answer from an empty one. The results hold their own copies of the text, so the output
 * buffer need not outlive the call.
 */
#include "tarnwick/git/parse.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

// Strips the wrapping piece by piece, so "stash@{2}" and a bare "2" both give 2. Text that is no
// number, such as "2x", gives 0, which is also the newest stash's index.
std::uint32_t stash_index(std::string_view name) {
  name = trim(name);
  constexpr std::string_view prefix = "stash@{";
  while (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
  while (!name.empty() && name.back() == '}') name.remove_suffix(1);
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return 0;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value, 10);
  // The end check refuses trailing text, and a number past 32 bits sets ec, so neither yields a
  // partial value.
  if (ec != std::errc() || end != name.data() + name.size()) return 0;
  return value;
}

// An unsigned 32-bit decimal count (a leading "+" allowed); 0 when it is not one.
std::uint32_t read_count(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value, 10);
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

}  // namespace

std::vector<StashEntry> parse_stash_list(std::string_view out) {
  std::vector<StashEntry> entries;
  for (std::string_view line : split_lines(out)) {
    // Only the first colon splits: "stash@{0}: On main: fix: typo" keeps "On main: fix: typo"
    // whole.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    entries.push_back(StashEntry{stash_index(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  }
  return entries;
}

std::vector<std::string> parse_filter_drivers(std::string_view out) {
  constexpr std::string_view prefix = "filter.";
  std::vector<std::string> drivers;
  for (std::string_view name : split_fields(out, '\0')) {
    // The last dot ends the driver's name, which may hold dots itself: "filter.a.b.clean" gives
    // "a.b". In "filter.clean" the last dot is the prefix's own, at 6 and so below 7, and the name
    // is skipped.
    std::size_t last = name.rfind('.');
    if (name.substr(0, prefix.size()) != prefix || last == std::string_view::npos || last < prefix.size()) continue;
    std::string driver(name.substr(prefix.size(), last - prefix.size()));
    if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) drivers.push_back(std::move(driver));
  }
  return drivers;
}

std::vector<std::string> parse_gitlink_paths(std::string_view out) {
  constexpr std::string_view gitlink = "160000 ";
  std::vector<std::string> paths;
  for (std::string_view record : split_fields(out, '\0')) {
    const std::size_t tab = record.find('\t');
    if (!record.starts_with(gitlink) || tab == std::string_view::npos) continue;
    std::string path(record.substr(tab + 1));
    // A path in conflict has one record per stage, side by side in git's sorted listing, so
    // comparing with the last path kept is enough.
    if (paths.empty() || paths.back() != path) paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<WorktreeInfo> parse_worktree_porcelain(std::string_view out) {
  std::vector<WorktreeInfo> list;
  std::optional<WorktreeInfo> open;
  for (std::string_view line : split_lines(out)) {
    if (line.empty()) {
      if (open) list.push_back(std::move(*open));
      open.reset();
    } else if (line.starts_with("worktree ")) {
      open.emplace();  // a record still open without an empty line after it is dropped
      open->path = std::string(line.substr(9));
    } else if (!open) {
      // lines outside a record are ignored
    } else if (line.starts_with("HEAD ")) {
      open->head = std::string(line.substr(5));
    } else if (line.starts_with("branch ")) {
      std::string_view b = line.substr(7);
      if (b.starts_with("refs/heads/")) b.remove_prefix(11);
      open->branch = std::string(b);
    } else if (line == "detached") {
      open->is_detached = true;
    } else if (line == "bare") {
      open->is_bare = true;
    }
  }
  // The last record may come without its closing empty line.
  if (open) list.push_back(std::move(*open));
  // git lists the main working tree first.
  if (!list.empty()) list.front().is_main = true;
  return list;
}

std::uint32_t count_status_lines(std::string_view out) {
  std::uint32_t n = 0;
  for (std::string_view line : split_lines(out))
    if (!line.empty()) ++n;
  return n;
}

std::pair<std::uint32_t, std::uint32_t> parse_left_right_counts(std::string_view out) {
  std::vector<std::string_view> pieces = split_words(out);
  // A missing or unreadable count becomes 0: "3 5" gives {3, 5} and "3" gives {3, 0}.
  return {pieces.size() > 0 ? read_count(pieces[0]) : 0, pieces.size() > 1 ? read_count(pieces[1]) : 0};
}

}  // namespace tarnwick::git
