// The settings of the user's own git that change what status lists and what a switch does,
// honoured as git honours them: each case is done by the engine on one repository and by
// git on a twin made by the same steps, and the two must end alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "helpers.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

// The files of the working tree with their contents, the git folder left out.
std::string files_of(const TestRepo& r) {
  return working_tree_rows(r, [&](const fs::directory_entry& e, const std::string& rel) -> std::optional<std::string> {
    if (!e.is_regular_file()) return std::nullopt;
    return rel + " = " + r.read(rel);
  });
}

// git's status in the form of status_lines, untracked files as git's own settings ask.
std::vector<std::string> git_lines_as_set(const TestRepo& r) {
  std::vector<std::string> out;
  for (const auto& line : lines(r.git({"status", "--porcelain"}))) {
    const std::string path = line.substr(3);
    if (line[0] != ' ' && line[0] != '?') out.push_back(path + " staged");
    if (line[1] != ' ') out.push_back(path + " unstaged");
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// status.showUntrackedFiles: "no" lists no untracked file, "all" every one; "normal" (and no
// setting) lists every file of an untracked folder too, one by one, where git names the
// folder: the list the page shows is of files.
TEST(UserSettings, ShowUntrackedFilesListsWhatGitLists) {
  const struct {
    std::string where;  // "user", "repository" or "" (not set)
    std::string value;
    bool listed;
  } cases[] = {
      {"", "", true}, {"user", "no", false}, {"repository", "no", false}, {"user", "all", true},
      {"user", "normal", true}, {"repository", "all", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where + "=" + c.value);
    UserConfig user;
    auto repo = TestRepo::create("untracked");
    repo.commit("base", {{"a.txt", "alpha\n"}});
    repo.write("a.txt", "edited\n").write("new.txt", "new\n").write("fresh/one.txt", "1\n").write("fresh/deep/two.txt", "2\n");
    repo.write("staged.txt", "staged\n").add({"staged.txt"});
    if (c.where == "user") user.set("status.showUntrackedFiles", c.value);
    if (c.where == "repository") repo.git({"config", "status.showUntrackedFiles", c.value});
    auto handle = open(repo);
    std::vector<std::string> expected = c.listed ? git_status_lines(repo) : git_lines_as_set(repo);
    EXPECT_EQ(status_lines(handle), expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), "new.txt unstaged"), c.listed ? 1 : 0);
  }
}

// core.ignoreCase=true on a clean tree: a branch that renames a file by the case of its name
// alone is switched to, as git switches a twin; an edit of the file still refuses it.
TEST(UserSettings, ACaseOnlyRenameUnderIgnoreCaseSwitchesAsGitSwitches) {
  const struct {
    std::string name;
    bool new_content;  // the branch changes the file as it renames it
    std::function<void(TestRepo&)> change;
    bool git_refuses;
  } cases[] = {
      {"clean", false, [](TestRepo&) {}, false},
      {"clean, the content changed too", true, [](TestRepo&) {}, false},
      {"the file edited", true, [](TestRepo& r) { r.write("Readme.md", "edited\n"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&](const std::string& hint) {
      auto r = TestRepo::create(hint);
      r.commit("base", {{"Readme.md", "read me\n"}, {"a.txt", "alpha\n"}});
      r.git({"switch", "-q", "-c", "upper"});
      r.git({"mv", "Readme.md", "README.md"});
      if (c.new_content) r.write("README.md", "read me, in capitals\n").add({"README.md"});
      r.git({"commit", "-q", "-m", "upper case"});
      r.git({"switch", "-q", "main"});
      r.git({"config", "core.ignoreCase", "true"});
      c.change(r);
      return r;
    };
    auto ours = make("ignorecase");
    auto twin = make("ignorecase-git");
    const bool git_refused = twin.git_run({"switch", "-q", "upper"}).code != 0;
    ASSERT_EQ(git_refused, c.git_refuses);
    auto handle = open(ours);
    auto done = engine().switch_branch(handle, "upper");
    EXPECT_EQ(!done.ok(), c.git_refuses) << failure_text(done);
    EXPECT_EQ(ours.head_target(), twin.head_target());
    EXPECT_EQ(files_of(ours), files_of(twin));
    EXPECT_EQ(status_and_index(ours), status_and_index(twin));
  }
}
