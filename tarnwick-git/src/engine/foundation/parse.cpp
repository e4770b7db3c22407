/*
 * Turns the text that git commands print into the engine's records: stashes, tags, configuration,
 * gitlink paths, worktrees, counts and a commit's summary. A parser takes a whole output, cuts it
 * into lines, words or NUL-separated fields and returns values of its own, with no state kept
 * between calls. Input of another form is skipped or read as 0, since no parser here reports an
 * error. parse_filter_config works on the entries of parse_config_entries, while without_progress
 * filters error text instead of building records.
 */
#include "tarnwick/git/parse.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

// Peels the name down to its number: "stash@{2}" loses its prefix, then its brace, and gives 2.
// Whatever is not a plain number gives 0, the same value as the newest stash.
std::uint32_t stash_index(std::string_view name) {
  name = trim(name);
  constexpr std::string_view prefix = "stash@{";
  while (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
  while (!name.empty() && name.back() == '}') name.remove_suffix(1);
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return 0;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value, 10);
  // The number must fill the whole text: "3x", "-1" and a value above 32 bits all end here as 0.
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
    // Only the first colon separates, so "stash@{1}: On main: fix" gives index 1 and the message
    // "On main: fix".
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    entries.push_back(StashEntry{stash_index(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  }
  return entries;
}

std::vector<std::string> parse_remote_tags(std::string_view out) {
  constexpr std::string_view tags = "refs/tags/";
  std::vector<std::string> names;
  for (std::string_view line : split_lines(out)) {
    auto f = split_words(line);
    // The ref is the second word of a line, after the object's id; branches and other refs fail
    // the prefix test, and a tag's name keeps any '/' after it.
    if (f.size() >= 2 && f[1].substr(0, tags.size()) == tags) names.emplace_back(f[1].substr(tags.size()));
  }
  return names;
}

// With `scoped`, fields come in pairs, the scope and then the entry; without it each field is an
// entry. The caller must pass the form that the listing was made with, or scopes are taken for
// keys.
std::vector<ConfigEntry> parse_config_entries(std::string_view out, bool scoped) {
  std::vector<ConfigEntry> entries;
  const auto fields = split_fields(out, '\0');
  for (std::size_t i = 0; i < fields.size(); ++i) {
    ConfigEntry e;
    if (scoped) {
      // A scope with no entry after it ends the reading, since fields[i] below would lie past the
      // end.
      if (i + 1 >= fields.size()) break;
      e.scope = std::string(fields[i++]);
    }
    std::string_view field = fields[i];
    // The first newline ends the key, and later ones belong to the value. A field with no newline
    // is a key without a value, which git_bool reads as true, unlike an empty value.
    if (const std::size_t nl = field.find('\n'); nl != std::string_view::npos) {
      e.value = std::string(field.substr(nl + 1));
      field = field.substr(0, nl);
    }
    e.key = std::string(field);
    entries.push_back(std::move(e));
  }
  return entries;
}

bool is_users_scope(std::string_view scope) { return scope == "system" || scope == "global" || scope == "command"; }

namespace {

// git's boolean: no value is true; "true", "yes", "on" and a number other than 0 are true.
bool git_bool(const std::optional<std::string>& value) {
  if (!value) return true;
  std::string v;
  // std::tolower is undefined for a negative char, hence the cast for bytes above 127.
  for (char c : *value) v.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (v == "true" || v == "yes" || v == "on") return true;
  if (v.empty() || v == "false" || v == "no" || v == "off") return false;
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  return end && *end == '\0' && n != 0;
}

// Entries arrive in the listing's order and each overwrites the one before, so the last one wins.
// Other variables are ignored.
void set_key(FilterDriver& driver, std::string_view var, const std::optional<std::string>& value) {
  // A key without a value is no program: git refuses to use it as one.
  if (var == "clean") driver.clean = value.value_or("");
  else if (var == "smudge") driver.smudge = value.value_or("");
  else if (var == "process") driver.process = value.value_or("");
  else if (var == "required") driver.required = git_bool(value);
}

}  // namespace

// Builds two views of the drivers: `all` from every entry, `users` from the user's scopes alone. A
// name set in any other scope also goes into named_by_repository, even when the user defines it
// too.
FilterConfig parse_filter_config(std::string_view out) {
  constexpr std::string_view prefix = "filter.";
  FilterConfig config;
  for (const ConfigEntry& e : parse_config_entries(out, true)) {
    const std::string_view entry = e.key;
    const std::size_t last = entry.rfind('.');
    // For "filter.lfs.clean" the last dot is at 10, so the name is the 3 characters from 7 and the
    // variable is "clean". The last dot is used because a name may hold dots itself.
    // "filter.clean" has its last dot at 6, inside the prefix, and is skipped.
    if (entry.substr(0, prefix.size()) != prefix || last == std::string_view::npos || last < prefix.size()) continue;
    const std::string name(entry.substr(prefix.size(), last - prefix.size()));
    const std::string_view var = entry.substr(last + 1);
    set_key(config.all[name], var, e.value);
    if (is_users_scope(e.scope))
      set_key(config.users[name], var, e.value);
    else
      config.named_by_repository.insert(name);
  }
  return config;
}

namespace {

// Returns `i` unchanged when no digit stands there, which is how the callers detect a missing
// number.
std::size_t skip_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i;
}

// "<words> <count>" or "<words> <count> (<words> <count>)", the words without digits or
// brackets.
bool is_counted_piece(std::string_view piece) {
  auto counted = [](std::string_view p) {
    std::size_t space = p.rfind(' ');
    if (space == 0 || space == std::string_view::npos || skip_digits(p, space + 1) != p.size() || space + 1 == p.size())
      return false;
    return p.substr(0, space).find_first_of("0123456789()") == std::string_view::npos;
  };
  std::size_t open = piece.find(" (");
  if (open == std::string_view::npos) return counted(piece);
  // In "Total 9 (delta 1)" the bracket opens at 7 of 17 characters, so the inner part is the 7
  // characters from 9, "delta 1".
  return piece.back() == ')' && counted(piece.substr(0, open)) && counted(piece.substr(open + 2, piece.size() - open - 3));
}

// The summary of what was sent ("Total 9 (delta 1), reused 0 (delta 0), pack-reused 0"):
// three or more counted pieces joined by ", ".
bool is_pack_summary(std::string_view line) {
  int pieces = 0;
  while (true) {
    std::size_t comma = line.find(", ");
    if (!is_counted_piece(line.substr(0, comma))) return false;
    ++pieces;
    // Fewer than three pieces are no summary: a message such as "exit code 128" is a counted piece
    // by itself and must be kept.
    if (comma == std::string_view::npos) return pieces >= 3;
    line.remove_prefix(comma + 2);
  }
}

// Accepts "<title>: <number>" or "<title>: <number>% (<n>/<m>)", followed by the end or by ", ".
// "Receiving objects: 45% (9/20), 1 MiB" passes; "error: 3 files failed" does not, as a space
// follows its number.
bool is_progress_line(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
  constexpr std::string_view remote = "remote: ";
  if (line.substr(0, remote.size()) == remote) line.remove_prefix(remote.size());
  if (is_pack_summary(line)) return true;
  std::size_t colon = line.find(": ");
  if (colon == 0 || colon == std::string_view::npos || line.substr(0, colon).find(':') != std::string_view::npos)
    return false;
  std::size_t i = colon + 2;
  while (i < line.size() && line[i] == ' ') ++i;
  std::size_t digits = skip_digits(line, i);
  if (digits == i) return false;
  i = digits;
  if (line.substr(i, 3) == "% (") {
    std::size_t n = skip_digits(line, i + 3);
    if (n == i + 3 || n >= line.size() || line[n] != '/') return false;
    std::size_t m = skip_digits(line, n + 1);
    if (m == n + 1 || m >= line.size() || line[m] != ')') return false;
    i = m + 1;
  }
  return i == line.size() || line.substr(i, 2) == ", ";
}

}  // namespace

// Copies the kept lines with their own line endings: "Counting objects: 5\rfatal: no access\n"
// becomes "fatal: no access\n".
std::string without_progress(std::string_view err) {
  std::string kept;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = err.size();
    // "\r\n" ends a line; a lone "\r" ends a piece that the next one writes over.
    bool overwritten = end < err.size() && err[end] == '\r' && (end + 1 == err.size() || err[end + 1] != '\n');
    // Steps over the ending: two characters for "\r\n", one for a lone "\r" or "\n", none at the
    // end of the text.
    std::size_t next = end < err.size() ? end + (err[end] == '\r' && !overwritten ? 2 : 1) : end;
    std::string_view line = err.substr(start, end - start);
    if (!overwritten && !is_progress_line(line)) kept.append(err.substr(start, next - start));
    start = next;
  }
  return kept;
}

std::vector<std::string> parse_gitlink_paths(std::string_view out) {
  constexpr std::string_view gitlink = "160000 ";
  std::vector<std::string> paths;
  for (std::string_view record : split_fields(out, '\0')) {
    const std::size_t tab = record.find('\t');
    if (!record.starts_with(gitlink) || tab == std::string_view::npos) continue;
    std::string path(record.substr(tab + 1));
    // An unmerged path has one record for each stage. Only neighbours are compared, so the records
    // of a path must stand together, as in git's sorted index.
    if (paths.empty() || paths.back() != path) paths.push_back(std::move(path));
  }
  return paths;
}

// A "worktree " line opens a record, the lines after it fill it in, and an empty line closes it.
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
      // A ref outside refs/heads/ keeps its full name.
      if (b.starts_with("refs/heads/")) b.remove_prefix(11);
      open->branch = std::string(b);
    } else if (line == "detached") {
      open->is_detached = true;
    } else if (line == "bare") {
      open->is_bare = true;
    }
  }
  // The last record may end with the output instead of an empty line.
  if (open) list.push_back(std::move(*open));
  // git lists the main working tree first, so the order of the records must be kept.
  if (!list.empty()) list.front().is_main = true;
  return list;
}

std::uint32_t count_status_lines(std::string_view out) {
  std::uint32_t n = 0;
  for (std::string_view line : split_lines(out))
    if (!line.empty()) ++n;
  return n;
}

// Each side falls back to 0 by itself: "3 5" gives {3, 5} and "3" gives {3, 0}.
std::pair<std::uint32_t, std::uint32_t> parse_left_right_counts(std::string_view out) {
  std::vector<std::string_view> pieces = split_words(out);
  return {pieces.size() > 0 ? read_count(pieces[0]) : 0, pieces.size() > 1 ? read_count(pieces[1]) : 0};
}

// Finds the first line like "[main 1a2b3c4] Fix typo" and returns the id and the subject. Lines
// that fail a test are passed over, so a hook's "[INFO] done" before it does no harm.
std::optional<CommitSummary> parse_commit_summary(std::string_view out) {
  for (std::string_view line : split_lines(out)) {
    if (line.empty() || line.front() != '[') continue;
    const std::size_t close = line.find("] ");
    if (close == std::string_view::npos) continue;
    const std::string_view inside = line.substr(1, close - 1);
    // The id is the last word in the brackets, as others may precede it: "[main (root-commit)
    // 1a2b3c4]".
    const std::size_t space = inside.rfind(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view id = inside.substr(space + 1);
    if (id.size() < 4 || id.size() > 40 || id.find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
    return CommitSummary{std::string(id), std::string(line.substr(close + 2))};
  }
  return std::nullopt;
}

}  // namespace tarnwick::git
