#pragma once
// Parsers of git's text outputs: pure functions over the bytes git printed.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwick/git/records.h"

namespace tarnwick::git {

// "git stash list": one entry per line holding a ':'; the part before it names the entry
// (stash@{N}; anything unreadable gives 0), the trimmed rest is the message.
std::vector<StashEntry> parse_stash_list(std::string_view out);

// "git ls-remote --tags --refs": per line, the second run of non-white-space characters,
// when it begins with "refs/tags/", gives the rest as a tag name; git's order, duplicates kept.
std::vector<std::string> parse_remote_tags(std::string_view out);

// One entry of a "git config --null" listing.
struct ConfigEntry {
  std::string scope;                 // with "--show-scope": "system", "global", "local", ...
  std::string key;                   // as git prints it
  std::optional<std::string> value;  // none: a bare "name" line
};

// A "git config --null" listing ("--get-regexp", "--get-urlmatch", "--list"), in git's
// order: each entry "<key>\n<value>\0", or "<key>\0" for a key without a value; with
// `scoped` ("--show-scope") each is led by "<scope>\0", and a scope the output ends after
// is dropped.
std::vector<ConfigEntry> parse_config_entries(std::string_view out, bool scoped);

// Whether the entries of a scope "--show-scope" names are the user's own: "system",
// "global" (the user's files and what they include) and "command" (the environment's and
// the command line's entries). Every other scope is the repository's.
bool is_users_scope(std::string_view scope);

// A filter driver's entries ("filter.<name>.*").
struct FilterDriver {
  std::optional<std::string> clean, smudge, process;  // none: not set
  bool required = false;
};

// The filter drivers of a folder's configuration, told apart by whose they are: the user's
// own (the system, XDG and global files and what they include, and the GIT_CONFIG_COUNT
// entries of the environment) or the repository's (its .git/config, its worktree file and
// what they include).
struct FilterConfig {
  // Each driver as git sees it: every file's entries, the later ones winning.
  std::map<std::string, FilterDriver> all;
  // Each driver as the user's own entries alone give it.
  std::map<std::string, FilterDriver> users;
  // The drivers that the repository's configuration names at all.
  std::set<std::string> named_by_repository;
};

// "git config --show-scope --null --get-regexp ^filter\\." (parse_config_entries), the
// entries of a scope is_users_scope takes for the user's apart from the repository's. The
// driver is everything between the key's first and last dot (it may itself hold dots);
// "required" is a boolean as git reads one.
FilterConfig parse_filter_config(std::string_view out);

// git's standard error without its progress output (asked for with "--progress"): every
// piece ended by a lone "\r" (a line git writes over) goes, and so does every line shaped
// like a progress line, in any language: an optional "remote: ", a title without a colon,
// ": ", a count, optionally "% (<n>/<m>)", then nothing or ", " and the rest ("Receiving
// objects: 100% (3/3), 1.2 KiB | 1.2 MiB/s, done."), and the summary of a pack that only
// progress output shows ("Total 9 (delta 1), reused 0 (delta 0), pack-reused 0": three or
// more pieces "<words> <count>", each perhaps with "(<words> <count>)", joined by ", ").
// Other lines are kept whole, in order.
std::string without_progress(std::string_view err);

// "git ls-files --stage -z": the paths of the submodule entries (mode 160000), each NUL-ended
// record "<mode> <id> <stage>\t<path>"; each path once (a conflict lists it per stage), in
// git's order.
std::vector<std::string> parse_gitlink_paths(std::string_view out);

// "git worktree list --porcelain": the records in git's order, the first one the main
// worktree. A record ends at an empty line or at the end of the output; a "worktree" line
// inside an open record drops that record.
std::vector<WorktreeInfo> parse_worktree_porcelain(std::string_view out);

// "git status --porcelain": the number of lines that are not empty (blank-only lines count).
std::uint32_t count_status_lines(std::string_view out);

// "<ahead>\t<behind>" of "git rev-list --left-right --count": a missing or unreadable count
// (one that is no unsigned 32-bit decimal number, a leading "+" allowed) is 0.
std::pair<std::uint32_t, std::uint32_t> parse_left_right_counts(std::string_view out);

// The line "git commit" prints for the commit it made:
// "[<branch, or detached HEAD>[ (root-commit)] <abbreviated id>] <subject>".
struct CommitSummary {
  std::string abbreviated_id;  // 4 to 40 lower-case hexadecimal digits
  std::string subject;
};
// The first line of the output that begins with '[' and has that shape; none without one.
// The id is the last word before the first "] " (a branch name holds no space, and the id
// comes right before the bracket closes).
std::optional<CommitSummary> parse_commit_summary(std::string_view out);

}  // namespace tarnwick::git
