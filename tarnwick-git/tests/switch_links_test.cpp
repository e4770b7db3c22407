// A branch switch over a committed link that the target makes a folder of: the link goes,
// the folder comes, and nothing is ever written through the link, wherever it leads (the
// git folder itself, a submodule's, a linked worktree's, a folder outside the repository),
// as git's switch does on a twin built by the same steps.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "helpers.h"

using namespace tarnwick::git;
using namespace tarnwick::git::test;

namespace {

namespace fs = std::filesystem;

// What a place holds of a git folder's own files, "-" for each that is not there.
std::string git_files_at(const fs::path& place) {
  std::string out;
  for (const char* name : {"config", "HEAD"}) {
    const fs::path file = place / name;
    out += std::string(name) + ": " + (fs::is_regular_file(file) ? testkit::read_file(file) : "-\n");
  }
  return out;
}

// HEAD, the status, the index and every entry of the working tree (a link by its kind alone:
// the twins' links to places of their own differ in their text).
std::string state(const TestRepo& r) {
  return r.head_target() + "\n" + status_and_index(r) +
         working_tree_rows(r, [](const fs::directory_entry& e, const std::string& rel) -> std::optional<std::string> {
           if (e.is_symlink()) return rel + " -> (a link)";
           if (e.is_directory()) return rel + "/";
           return rel + " " + testkit::read_file(e.path());
         });
}

}  // namespace

TEST(SwitchBranch, ACommittedLinkTheTargetMakesAFolderOfIsReplacedNeverWrittenThrough) {
  struct Case {
    std::string name;
    // Makes the place the link leads to in `r` and answers the link's text.
    std::function<std::string(TestRepo& r)> place;
  };
  const fs::path outside = testkit::IsolatedEnv::get().new_folder("switch-link-outside");
  testkit::write_file(outside / "config", "outside config\n");
  testkit::write_file(outside / "HEAD", "outside head\n");
  const std::vector<Case> cases = {
      {"the git folder", [](TestRepo&) { return std::string(".git"); }},
      {"a submodule's git folder",
       [](TestRepo& r) {
         testkit::git(r.path(), {"init", "-q", "--bare", (r.path() / ".git/modules/m").string()});
         return std::string(".git/modules/m");
       }},
      {"a linked worktree's git folder",
       [](TestRepo& r) {
         const fs::path side = testkit::IsolatedEnv::get().new_folder("switch-link-worktree") / "w";
         r.git({"worktree", "add", "-q", "-b", "w", side.string()});
         return std::string(".git/worktrees/w");
       }},
      // One for both twins, so that their links are the same object.
      {"a folder outside the repository", [&](TestRepo&) { return outside.string(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string places[2];
    auto make = [&](const std::string& hint, std::string& place) {
      auto repo = TestRepo::create(hint);
      repo.commit("base", {{"a.txt", "a\n"}});
      place = c.place(repo);
      repo.git({"checkout", "-q", "-b", "folder"});
      repo.commit("folder", {{"lnk/config", "written through\n"}, {"lnk/HEAD", "written through\n"}});
      repo.git({"checkout", "-q", "main"});
      repo.symlink("lnk", place).add({"lnk"}).commit("link");
      return repo;
    };
    auto ours = make("switch-link-folder", places[0]);
    auto theirs = make("switch-link-folder-git", places[1]);
    auto reached = [](const TestRepo& r, const std::string& place) {
      return git_files_at(fs::path(place).is_absolute() ? fs::path(place) : r.path() / place);
    };
    auto handle = open(ours);
    for (const std::string branch : {"folder", "main"}) {
      SCOPED_TRACE(branch);
      ASSERT_EQ(theirs.git_run({"switch", "-q", branch}).code, 0);
      auto res = engine().switch_branch(handle, branch);
      ASSERT_TRUE(res.ok()) << text_of(res.error());
      EXPECT_EQ(state(ours), state(theirs));
      EXPECT_EQ(reached(ours, places[0]), reached(theirs, places[1]));
      EXPECT_EQ(reached(ours, places[0]).find("written through"), std::string::npos) << reached(ours, places[0]);
      EXPECT_EQ(left_in_git_folder(ours), std::vector<std::string>{});
    }
    EXPECT_EQ(fs::read_symlink(ours.file("lnk")).string(), places[0]);
  }
}
