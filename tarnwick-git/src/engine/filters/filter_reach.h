#pragma once
// Which files some filter may apply to, told from the attribute files' text.
//
// libgit2 looks a file's attributes up once for each filter (line endings, ident, our
// drivers, working-tree-encoding), and each look-up resolves the file's folder with
// `realpath` and checks every attribute file on the way: for a status of many touched files
// that cost more than git's whole status. A
// filter applies to a file only through an attribute that names it (text, eol, crlf, ident,
// filter, working-tree-encoding, or a macro that sets one of them) when no line-ending
// setting is configured, so a file that no such line of any attribute file on its way can
// match needs no look-up at all. The answer errs only one way: a line whose pattern this
// cannot read exactly is taken to match, and the file is looked up as before.
#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/foundation/repo_config.h"

namespace tarnwick::git {

// The attribute files outside the working tree that libgit2 reads, as full paths, whether
// or not they exist: the system's and the user's (by libgit2's search paths) and the
// repository's info/attributes. core.attributesFile is the caller's to add; none when the
// search paths cannot be read.
std::optional<std::vector<std::string>> outer_attribute_files(git_repository* repo);

// Whether a line-ending conversion may apply to a file without attributes, as libgit2 reads
// the settings: only core.autocrlf false (or unset) with no core.eol lets none through.
bool line_endings_configured(const RepoConfig& config);

class FilterReach {
 public:
  // The reach in the repository as it stands, `index` being the one libgit2 reads
  // attributes from and `workdir` the working tree with its closing '/'. None when no file
  // can be told apart: a line-ending setting applies to every file, or an attribute file
  // outside the working tree cannot be read.
  static std::optional<FilterReach> read(git_repository* repo, git_index* index, const std::string& workdir);

  // Whether some filter may apply to the regular file `path` (repository-relative, of real
  // folders): false only when no line naming a filter's attribute, in any attribute file on
  // its way, can match it.
  bool may_filter(std::string_view path);

  struct Rule {
    std::string pattern;     // leading '/' taken off
    bool full_path = false;  // matched against the path below its folder, else the name alone
    bool any = false;        // a pattern this does not read exactly: taken to match
  };

 private:
  struct Folder {
    bool unknown = false;  // an attribute file that could not be read: every file below may filter
    std::vector<Rule> rules;
  };
  FilterReach() = default;
  const Folder& folder(const std::string& prefix);
  bool read_rules(std::string_view text, bool top, Folder& into) const;

  git_repository* repo_ = nullptr;
  std::string workdir_;
  bool icase_ = false;
  // The index's attribute files by the folder they speak for ("" or "a/b/").
  std::unordered_map<std::string, std::vector<git_oid>> in_index_;
  // The attributes whose setting can bring a filter in: the filters' own and the macros that
  // set one of them.
  std::unordered_set<std::string> relevant_;
  Folder outer_;
  std::unordered_map<std::string, Folder> folders_;
};

// Whether the attribute pattern `pattern` may match `text` (a name, or a path below the
// pattern's folder): exact for literals, '*', '?', "**/" and simple bracket sets, and true
// wherever it cannot tell.
bool attribute_pattern_may_match(std::string_view pattern, std::string_view text, bool icase);

}  // namespace tarnwick::git
