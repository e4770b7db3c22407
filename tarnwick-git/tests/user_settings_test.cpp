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

namespace {

// The repository a submodule is added from: two commits of in.txt.
TestRepo submodule_origin(const std::string& hint) {
  auto inner = TestRepo::create(hint);
  inner.commit("inner", {{"in.txt", "inner\n"}});
  inner.commit("inner two", {{"in.txt", "inner two\n"}});
  return inner;
}

// A repository with the submodule "s" (made with git submodule add from `inner`, committed), its .gitmodules setting submodule.s.ignore to `gitmodules_ignore` ("":
// none) and committed.
TestRepo with_submodule(const TestRepo& inner, const std::string& hint, const std::string& gitmodules_ignore) {
  auto repo = TestRepo::create(hint);
  repo.commit("base", {{"a.txt", "alpha\n"}});
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.path().string(), "s"});
  if (!gitmodules_ignore.empty()) repo.git({"config", "-f", ".gitmodules", "submodule.s.ignore", gitmodules_ignore});
  repo.git({"add", ".gitmodules"});
  repo.git({"commit", "-q", "-m", "with s"});
  return repo;
}

// The submodule "s" of `r` moved to a new commit of its own, or (`moved` false) a file of
// its working tree edited.
void change_submodule(TestRepo& r, bool moved) {
  TestRepo sub(r.path() / "s");
  if (moved)
    sub.commit("moved", {{"in.txt", "moved\n"}});
  else
    sub.write("in.txt", "edited inside\n");
}

}  // namespace

// Which changes of a submodule the status shows and "stage everything" stages, by git's
// precedence: submodule.<name>.ignore (the repository's configuration over .gitmodules)
// stands above diff.ignoreSubmodules, and the staging of everything takes a moved pointer
// whatever either says. Each case is compared with git's status and git add -A on a twin.
TEST(UserSettings, SubmoduleChangesShowAndStageByGitsPrecedence) {
  const struct {
    std::string name;
    std::string user_diff_ignore;   // diff.ignoreSubmodules in the user's file ("": none)
    std::string gitmodules_ignore;  // submodule.s.ignore in .gitmodules
    std::string local_ignore;       // submodule.s.ignore in .git/config
    bool moved;                     // the submodule's checkout moved to a new commit (else: an edit inside it)
  } cases[] = {
      {"moved, nothing set", "", "", "", true},
      {"edited, nothing set", "", "", "", false},
      {"moved, user all, gitmodules dirty", "all", "dirty", "", true},
      {"edited, user all, gitmodules dirty", "all", "dirty", "", false},
      {"moved, gitmodules all", "", "all", "", true},
      {"moved, user all", "all", "", "", true},
      {"edited, gitmodules dirty", "", "dirty", "", false},
      {"moved, gitmodules all, local none", "", "all", "none", true},
      {"edited, gitmodules none, local dirty", "", "none", "dirty", false},
      {"moved, user dirty", "dirty", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserConfig user;
    if (!c.user_diff_ignore.empty()) user.set("diff.ignoreSubmodules", c.user_diff_ignore);
    auto inner = submodule_origin("sub-settings-inner");
    auto make = [&](const std::string& hint) {
      auto r = with_submodule(inner, hint, c.gitmodules_ignore);
      if (!c.local_ignore.empty()) r.git({"config", "submodule.s.ignore", c.local_ignore});
      change_submodule(r, c.moved);
      return r;
    };
    auto ours = make("sub-settings");
    auto twin = make("sub-settings-git");
    auto handle = open(ours);
    EXPECT_EQ(status_lines(handle), git_lines_as_set(ours));
    ASSERT_GIT_OK(engine().stage_paths(handle, {}));
    twin.git({"add", "-A"});
    EXPECT_EQ(ours.git({"ls-files", "-s"}), twin.git({"ls-files", "-s"}));
    EXPECT_EQ(git_lines_as_set(ours), git_lines_as_set(twin));
  }
}

// A discard of a submodule whose own checkout moved, or whose own working tree has changes:
// its pointer in the index comes back as git restore brings it back on a twin, and the other
// paths of the call are discarded. The checkout stays as it is, and the answer says so and
// what to run, in place of an ok that did nothing; under submodule.recurse a moved clean
// checkout goes back to the commit recorded, as git restore puts it back.
TEST(UserSettings, ADiscardOfASubmoduleSaysWhatItLeavesAndWhatToRun) {
  const struct {
    std::string name;
    bool moved, staged, recurse;
    std::string expected;  // "": done
  } cases[] = {
      {"moved", true, false, false, "error.discard.submoduleMoved"},
      {"moved and staged", true, true, false, "error.discard.submoduleMoved"},
      {"edited inside", false, false, false, "error.discard.submoduleChanged"},
      {"moved, the setting on", true, false, true, ""},
      {"moved and staged, the setting on", true, true, true, ""},
  };
  auto inner = submodule_origin("discard-sub-inner");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserConfig user;
    if (c.recurse) user.set("submodule.recurse", "true");
    auto make = [&](const std::string& hint) {
      auto r = with_submodule(inner, hint, "");
      change_submodule(r, c.moved);
      if (c.staged) r.add({"s"});
      r.write("a.txt", "edited\n");
      return r;
    };
    auto ours = make("discard-sub");
    auto twin = make("discard-sub-git");
    auto handle = open(ours);
    EXPECT_EQ(failure_text(engine().discard_paths(handle, {"s", "a.txt"})),
              c.expected.empty() ? "<ok>" : translate(c.expected, {{"path", "s"}}));
    twin.git({"restore", "--staged", "--worktree", "--", "s", "a.txt"});
    EXPECT_EQ(status_and_index(ours), status_and_index(twin));
    EXPECT_EQ(ours.read("a.txt"), "alpha\n");
    EXPECT_EQ(TestRepo(ours.path() / "s").head(), TestRepo(twin.path() / "s").head());
    EXPECT_EQ(ours.read("s/in.txt"), twin.read("s/in.txt"));
  }
}

// submodule.recurse=true: a switch moves each checked-out submodule to the commit the target
// records, and refuses where one has changes of its own ("not uptodate"); untracked files
// inside it stay. Without the setting the submodule stays where it is. Each case is
// compared with git switching a twin.
TEST(UserSettings, SubmoduleRecurseMovesSubmodulesWithASwitchAsGitDoes) {
  const struct {
    std::string name;
    bool recurse;
    std::function<void(TestRepo&)> change;  // inside the submodule, before the switch
    std::string refusal;                    // our refusal's key where git refuses
  } cases[] = {
      {"clean, the setting on", true, [](TestRepo&) {}, ""},
      {"clean, the setting off", false, [](TestRepo&) {}, ""},
      {"an untracked file inside", true, [](TestRepo& s) { s.write("new.txt", "new\n"); }, ""},
      {"an edit inside", true, [](TestRepo& s) { s.write("in.txt", "edited inside\n"); },
       "error.switch.submoduleChanged"},
  };
  auto inner = submodule_origin("recurse-inner");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserConfig user;
    if (c.recurse) user.set("submodule.recurse", "true");
    auto make = [&](const std::string& hint) {
      auto r = with_submodule(inner, hint, "");
      r.git({"switch", "-q", "-c", "older"});
      TestRepo(r.path() / "s").git({"checkout", "-q", "HEAD~1"});
      r.add({"s"});
      r.git({"commit", "-q", "-m", "s one back"});
      r.git({"switch", "-q", "main"});
      TestRepo(r.path() / "s").git({"checkout", "-q", "--detach", "main"});
      TestRepo sub(r.path() / "s");
      c.change(sub);
      return r;
    };
    auto ours = make("recurse");
    auto twin = make("recurse-git");
    const bool git_refused = twin.git_run({"switch", "-q", "older"}).code != 0;
    ASSERT_EQ(git_refused, !c.refusal.empty());
    auto handle = open(ours);
    auto done = engine().switch_branch(handle, "older");
    if (c.refusal.empty())
      EXPECT_GIT_OK(done);
    else
      EXPECT_EQ(failure_text(done), translate(c.refusal, {{"target", "older"}, {"path", "s"}}));
    EXPECT_EQ(ours.head_target(), twin.head_target());
    EXPECT_EQ(TestRepo(ours.path() / "s").head(), TestRepo(twin.path() / "s").head());
    EXPECT_EQ(files_of(ours), files_of(twin));
    EXPECT_EQ(status_and_index(ours), status_and_index(twin));
  }
}

// A stage of the submodule's own path takes its moved pointer, as git add <path> takes it
// whatever the settings leave out of the status ("ignore=all" too) and with or without
// submodule.recurse; an edit inside it alone stages nothing; a file or nothing in its place
// is staged as any path. Each case is compared with git add of the same spelling on a twin.
TEST(UserSettings, AStageOfTheSubmodulesPathTakesItsPointerAsGitAddDoes) {
  const struct {
    std::string name;
    std::string ignore_key;  // where submodule.s.ignore=all is set: "gitmodules", "local", "user" (diff.ignoreSubmodules) or ""
    bool recurse;
    bool moved, edited;      // the submodule's checkout moved; a file inside it edited
    std::string spelled;     // the path as named
    std::string replaced = "";  // the submodule's folder replaced: by a "file", "nothing", an "empty" folder
  } cases[] = {
      {"moved", "", false, true, false, "s"},
      {"moved, the setting on", "", true, true, false, "s"},
      {"edited inside", "", false, false, true, "s"},
      {"moved and edited inside", "", true, true, true, "s"},
      {"moved, gitmodules all", "gitmodules", false, true, false, "s"},
      {"moved, local all, the setting on", "local", true, true, false, "s"},
      {"moved, user all", "user", false, true, false, "s"},
      {"edited inside, gitmodules all", "gitmodules", true, false, true, "s"},
      {"moved, named as a folder", "local", false, true, false, "s/"},
      {"replaced by a file", "", false, false, false, "s", "file"},
      {"removed", "", false, false, false, "s", "nothing"},
      {"an empty folder in its place", "", true, false, false, "s", "empty"},
  };
  auto inner = submodule_origin("stage-sub-inner");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserConfig user;
    if (c.recurse) user.set("submodule.recurse", "true");
    if (c.ignore_key == "user") user.set("diff.ignoreSubmodules", "all");
    auto make = [&](const std::string& hint) {
      auto r = with_submodule(inner, hint, c.ignore_key == "gitmodules" ? "all" : "");
      if (c.ignore_key == "local") r.git({"config", "submodule.s.ignore", "all"});
      TestRepo sub(r.path() / "s");
      if (c.moved) sub.git({"checkout", "-q", "HEAD~1"});
      if (c.edited) sub.write("in.txt", "edited inside\n");
      if (!c.replaced.empty()) fs::remove_all(r.path() / "s");
      if (c.replaced == "file") r.write("s", "a file\n");
      if (c.replaced == "empty") fs::create_directory(r.path() / "s");
      return r;
    };
    auto ours = make("stage-sub");
    auto twin = make("stage-sub-git");
    auto handle = open(ours);
    EXPECT_GIT_OK(engine().stage_paths(handle, {c.spelled}));
    twin.git({"add", "--", c.spelled});
    EXPECT_EQ(ours.git({"ls-files", "-s"}), twin.git({"ls-files", "-s"}));
    EXPECT_EQ(status_and_index(ours), status_and_index(twin));
    EXPECT_EQ(status_lines(handle), git_lines_as_set(twin));
  }
}
