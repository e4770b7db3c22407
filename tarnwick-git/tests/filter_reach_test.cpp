// Which files a filter may apply to, told from the attribute files' text: never "no" where git
// finds a filter's attribute, and "no" for the files no such line reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "engine/filters/filter_reach.h"
#include "engine/foundation/libgit2.h"
#include "helpers.h"

using namespace tarnwick::git;
using namespace tarnwick::git::test;

namespace {

// The paths among `paths` to which git gives some attribute a filter acts on.
std::vector<std::string> filtered_by_git(const TestRepo& repo, const std::vector<std::string>& paths) {
  // Asking for the real attributes rather than for macros lets git expand macros itself: y.nest is
  // found because nested leads to crlfy, which sets text and eol. The "--" ends the attribute
  // names, so whatever follows is read as a path.
  std::vector<std::string> args{"check-attr", "text", "eol", "crlf", "ident", "filter", "working-tree-encoding", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  std::istringstream out(repo.git(args));
  std::vector<std::string> found;
  // Each path comes back on six lines, one for each attribute asked about.
  for (std::string line; std::getline(out, line);) {
    // "<path>: <attribute>: <value>"
    const std::size_t value = line.rfind(": ");
    // Searching from the right keeps a path whole even if it holds ": " itself. In "a.psd: filter:
    // lfs" the value's separator is at 13, and the search from 12 backwards finds the one at 5,
    // leaving "a.psd".
    const std::size_t attribute = line.rfind(": ", value - 1);
    // An attribute turned off with a minus sign is reported as "unset", not "unspecified", so
    // "*.unset -text" still counts as touching its files.
    if (line.substr(value + 2) != "unspecified") found.push_back(line.substr(0, attribute));
  }
  // A path with several attributes set was added several times, and unique drops only neighbours,
  // so the sort has to come first.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace

// An error is allowed in one direction only. The last four rows expect true although the text does
// not fit the pattern, as with "[[:alpha:]]" on "1".
TEST(FilterReach, PatternsMatchAsGitsOrSayTheyMay) {
  const struct {
    const char* pattern;
    const char* text;
    bool icase, may;
  } cases[] = {
      {"*.psd", "a.psd", false, true},
      {"*.psd", "a.psdx", false, false},
      {"*.psd", "a.PSD", false, false},
      {"*.psd", "a.PSD", true, true},
      {"f?.txt", "f1.txt", false, true},
      {"f?.txt", "f12.txt", false, false},
      {"*.[ch]", "x.c", false, true},
      {"*.[ch]", "x.cc", false, false},
      {"[!a]b", "xb", false, true},
      {"[^a]b", "ab", false, false},
      {"[a-c]", "b", false, true},
      {"[a-c]", "d", false, false},
      {"[]x]", "]", false, true},
      {"**/x.md", "x.md", false, true},
      {"docs/**/x.md", "docs/x.md", false, true},
      {"docs/**/x.md", "docs/a/b/x.md", false, true},
      {"docs/**/x.md", "other/x.md", false, false},
      {"docs/**", "docs/a/b", false, true},
      {"a*b*c", "aXbYc", false, true},
      {"a*b*c", "aXbY", false, false},
      // What this does not read exactly is taken to match.
      {"[[:alpha:]]", "1", false, true},
      {"[abc", "x", false, true},
      {"\\*", "x", false, true},
      {"*a*a*a*a*a*a*a*a*a*", "b", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(attribute_pattern_may_match(c.pattern, c.text, c.icase), c.may)
        << c.pattern << " on " << c.text << (c.icase ? " (case folded)" : "");
}

TEST(FilterReach, NeverMissesWhatGitFindsAndSkipsTheRest) {
  auto repo = TestRepo::create();
  repo.commit("attributes",
              {{".gitattributes",
                "# the top's file, with macros\n"
                "[attr]crlfy text eol=crlf\n"
                "[attr]nested crlfy\n"
                "[attr]harmless diff\n"
                "*.psd filter=lfs diff=lfs merge=lfs -text\n"
                "*.[ch] text\n"
                "docs/**/*.md ident\n"
                "/top.only\teol=lf\n"
                "*.bin binary\n"
                "*.mac crlfy\n"
                "*.nest nested\n"
                "*.pm harmless\n"
                "*.diffonly diff=x merge=y\n"
                "*.unset -text\n"},
               {"sub/.gitattributes", "*.txt working-tree-encoding=UTF-16\ndeep/*.x filter=y\n"},
               {"q/.gitattributes", "\"a b.txt\" text\n"},
               {"gone/.gitattributes", "*.g ident\n"}});
  repo.remove("gone/.gitattributes");  // the index's copy still counts
  // This file lies inside .git and so cannot be part of the commit above.
  repo.write(".git/info/attributes", "*.info ident\n");
  const std::vector<std::string> paths{
      "a.psd",        "b.txt",          "src/x.c",       "src/x.cc",    "docs/a/b/c.md", "docs/c.md",
      "other/docs/c.md", "top.only",    "sub/top.only",  "x.bin",       "y.mac",         "y.nest",
      "z.pm",         "w.diffonly",     "v.unset",       "sub/a.txt",   "sub/deep/q.x",  "sub/q.x",
      "deep/q.x",     "k.info",         "q/a b.txt",     "gone/f.g",    "gone/f.h2",     "plain.txt"};
  auto handle = open(repo);
  git_index* raw_index = nullptr;
  // A failure ends the test here, before the null pointer is wrapped or used.
  ASSERT_EQ(git_repository_index(&raw_index, raw(handle)), 0);
  IndexHandle index(raw_index);
  auto reach = FilterReach::read(raw(handle), raw_index, repo.root() + "/");
  ASSERT_TRUE(reach);
  std::vector<std::string> may;
  // The result keeps the order of the paths list, so the expected list below must follow that
  // order too.
  for (const std::string& p : paths)
    if (reach->may_filter(p)) may.push_back(p);
  for (const std::string& p : filtered_by_git(repo, paths))
    EXPECT_NE(std::find(may.begin(), may.end(), p), may.end()) << p << " has a filter's attribute for git";
  // The quoted pattern is not read here, so its whole folder may filter.
  EXPECT_EQ(may, (std::vector<std::string>{"a.psd", "src/x.c", "docs/a/b/c.md", "docs/c.md", "top.only", "x.bin",
                                           "y.mac", "y.nest", "v.unset", "sub/a.txt", "sub/deep/q.x", "k.info",
                                           "q/a b.txt", "gone/f.g"}));

  // A line-ending setting reaches every file.
  repo.git({"config", "core.autocrlf", "input"});
  // The repository is opened again after git has changed its configuration, while the index still
  // comes from the first handle.
  auto again = open(repo);
  EXPECT_FALSE(FilterReach::read(raw(again), raw_index, repo.root() + "/"));
}
