// The settings of the user's own git that change what status lists and what a switch does,
// honoured as git honours them: each case is done by the engine on one repository and by
// git on a twin made by the same steps, and the two must end alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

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

namespace {

// A repository whose branch "withsub" adds the submodule "s" (git submodule add from
// `inner`) that "main" lacks, left on "withsub" with the submodule checked out.
TestRepo with_submodule_on_branch(const TestRepo& inner, const std::string& hint) {
  auto repo = TestRepo::create(hint);
  repo.commit("base", {{"a.txt", "alpha\n"}});
  repo.git({"switch", "-q", "-c", "withsub"});
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.path().string(), "s"});
  repo.git({"commit", "-q", "-m", "with s"});
  return repo;
}

// What a switch leaves of the superproject and of its submodule "s": HEAD, the files (the
// ".git" file that leads into the kept repository included), git's status and index, and
// the submodule's own HEAD, status and core.worktree where it is checked out.
std::string switched_state(const TestRepo& r) {
  std::string out = r.head_target() + "\n" + files_of(r) + status_and_index(r);
  const auto kept = r.git_run({"config", "-f", ".git/modules/s/config", "core.worktree"});
  out += "core.worktree: " + (kept.code == 0 ? kept.out : "(none)\n");
  if (fs::exists(r.path() / "s" / ".git")) {
    TestRepo sub(r.path() / "s");
    out += "s at " + sub.head() + "\n" + sub.git({"status", "--porcelain", "--untracked-files=all"});
  }
  return out;
}

// On "main" with the checkout of "s" that a switch without submodule.recurse leaves in place.
void leave_checkout(TestRepo& r) {
  r.git({"-c", "submodule.recurse=true", "switch", "-q", "withsub"});
  r.git({"-c", "submodule.recurse=false", "switch", "-q", "main"});
}

// A case of a switch under submodule.recurse: `change` made to the repository before the
// switch, and our refusal's key where git refuses ("": git switches).
struct SubmoduleSwitchCase {
  std::string name;
  bool recurse;
  std::function<void(TestRepo&)> change;
  std::string refusal;
};

// Each case on a repository from with_submodule_on_branch, left on `from` (reached by a
// recursing switch of git's), then switched to `target` through the engine and its twin
// through git, with submodule.recurse=true in the user's file where the case says: where git
// switches, the two must end alike; where git refuses, ours answers the refusal and is left
// as it was (git may leave a half-done switch there).
void expect_switches_as_git(const std::vector<SubmoduleSwitchCase>& cases, const std::string& from,
                            const std::string& target) {
  auto inner = submodule_origin("switch-" + target + "-inner");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserConfig user;
    auto make = [&](const std::string& hint) {
      auto r = with_submodule_on_branch(inner, hint);
      if (from != "withsub") r.git({"-c", "submodule.recurse=true", "switch", "-q", from});
      c.change(r);
      return r;
    };
    auto ours = make("switch-" + target);
    auto twin = make("switch-" + target + "-git");
    if (c.recurse) user.set("submodule.recurse", "true");
    const std::string before = switched_state(ours);
    const auto git_ran = twin.git_run({"switch", "-q", target});
    ASSERT_EQ(git_ran.code != 0, !c.refusal.empty()) << git_ran.err;
    auto handle = open(ours);
    if (c.refusal.empty()) {
      EXPECT_GIT_OK(engine().switch_branch(handle, target));
      EXPECT_EQ(switched_state(ours), switched_state(twin));
      continue;
    }
    // Refused in each language of the interface, in its own sentence, nothing changed.
    struct LocaleBack {
      ~LocaleBack() { set_locale("es"); }
    } back;
    std::set<std::string> said;
    for (const char* lang : {"es", "en", "fr"}) {
      SCOPED_TRACE(lang);
      set_locale(lang);
      const std::string text = failure_text(engine().switch_branch(handle, target));
      EXPECT_EQ(text, translate(c.refusal, {{"target", target}, {"path", "s"}}));
      said.insert(text);
      EXPECT_EQ(switched_state(ours), before);
    }
    EXPECT_EQ(said.size(), 3u);
  }
}

// The submodule's repository moved from the git folder into its checkout `s`, as older git
// made submodules; `copied`: a copy moved in, the kept one staying too.
void git_folder_into_checkout(TestRepo& s, bool copied) {
  const fs::path kept = s.path() / ".." / ".git" / "modules" / "s";
  fs::remove(s.path() / ".git");
  if (copied)
    fs::copy(kept, s.path() / ".git", fs::copy_options::recursive);
  else
    fs::rename(kept, s.path() / ".git");
  testkit::git(s.path().parent_path(), {"config", "-f", (s.path() / ".git" / "config").string(), "--unset", "core.worktree"});
}

}  // namespace

// submodule.recurse=true and a branch that adds a submodule: where git keeps its repository
// (an earlier recursing switch took the checkout away), the switch checks it out at the
// commit the branch records, detached, untracked files in its folder kept; one the
// configuration does not mark active, or the setting off, gets an empty folder. An active
// one whose kept repository is gone refuses the switch with nothing changed (git fails
// half-way there, leaving .gitmodules and a ".git" file that leads nowhere). Each case is
// compared with git switching a twin.
TEST(UserSettings, SubmoduleRecurseChecksOutASubmoduleTheTargetAddsAsGitDoes) {
  expect_switches_as_git({
      {"kept repository", true, [](TestRepo&) {}, ""},
      {"kept repository, an untracked file in the folder", true,
       [](TestRepo& r) { r.write("s/new.txt", "new\n"); }, ""},
      {"not active", true,
       [](TestRepo& r) {
         r.git({"config", "--unset", "submodule.s.active"});
         r.git({"config", "--unset", "submodule.s.url"});
       },
       ""},
      {"the setting off", false, [](TestRepo&) {}, ""},
      {"a checkout a plain switch left", true, leave_checkout, ""},
      {"no kept repository", true, [](TestRepo& r) { fs::remove_all(r.path() / ".git" / "modules" / "s"); },
       "error.switch.submoduleNoGitFolder"},
  }, "main", "withsub");
}

// The same where a file the submodule tracks stands untracked in its folder: git switches
// and reports that the submodule could not be checked out, leaving it with an emptied index
// and a ".git" file; the switch here is done too, and the answer says the submodule was not
// put at its commit, its folder as it was (the file kept, no ".git" file).
TEST(UserSettings, SubmoduleRecurseLeavesAnAddedSubmoduleAsItWasWhereAFileIsInTheWay) {
  auto inner = submodule_origin("adds-in-the-way-inner");
  UserConfig user;
  auto make = [&](const std::string& hint) {
    auto r = with_submodule_on_branch(inner, hint);
    r.git({"-c", "submodule.recurse=true", "switch", "-q", "main"});
    r.write("s/in.txt", "mine\n");
    return r;
  };
  auto ours = make("adds-in-the-way");
  auto twin = make("adds-in-the-way-git");
  user.set("submodule.recurse", "true");
  const auto git_ran = twin.git_run({"switch", "-q", "withsub"});
  ASSERT_NE(git_ran.err.find("could not be updated"), std::string::npos) << git_ran.err;
  auto handle = open(ours);
  const std::string answer = failure_text(engine().switch_branch(handle, "withsub"));
  EXPECT_EQ(answer.rfind(translate("error.switch.submoduleNotMoved", {{"target", "withsub"}, {"path", "s"}, {"error", ""}}), 0), 0u)
      << answer;
  EXPECT_EQ(ours.head_target(), twin.head_target());
  EXPECT_EQ(ours.read("s/in.txt"), "mine\n");
  EXPECT_FALSE(fs::exists(ours.path() / "s" / ".git"));
  EXPECT_EQ(ours.git({"ls-files", "-s"}), twin.git({"ls-files", "-s"}));
}

// A checkout of "s" that a switch without the setting left, with an edit of a file it
// tracks, and a switch back under submodule.recurse=true to the commit it is at: the edit
// stays, as a checkout keeps a change the commits agree on (git 2.39 resets the file and
// loses the edit).
TEST(UserSettings, SubmoduleRecurseKeepsAnEditInACheckoutAPlainSwitchLeft) {
  auto inner = submodule_origin("adds-left-inner");
  UserConfig user;
  auto ours = with_submodule_on_branch(inner, "adds-left");
  leave_checkout(ours);
  ours.write("s/in.txt", "edited inside\n");
  user.set("submodule.recurse", "true");
  auto handle = open(ours);
  EXPECT_GIT_OK(engine().switch_branch(handle, "withsub"));
  EXPECT_EQ(ours.head_target(), "refs/heads/withsub");
  EXPECT_EQ(ours.read("s/in.txt"), "edited inside\n");
  TestRepo sub(ours.path() / "s");
  EXPECT_EQ(sub.head(), ours.git({"rev-parse", "HEAD:s"}).substr(0, 40));
  EXPECT_EQ(sub.git({"status", "--porcelain"}), " M in.txt\n");
}

// submodule.recurse=true and a branch that drops a submodule: git takes a clean checkout
// away (its repository stays kept in the git folder, its core.worktree unset), leaves
// untracked files in its folder, moves a git folder inside the checkout to where it keeps
// submodules' repositories, and refuses where the submodule has changes of its own, is
// checked out at another commit, or has a git folder inside while another is kept for it.
// Each case is compared with git switching a twin.
TEST(UserSettings, SubmoduleRecurseTakesAwayASubmoduleTheTargetDropsAsGitDoes) {
  // Each change is made inside the submodule.
  using Inside = std::function<void(TestRepo&)>;
  auto inside = [](Inside change) {
    return [change](TestRepo& r) {
      TestRepo sub(r.path() / "s");
      change(sub);
    };
  };
  const Inside nothing = [](TestRepo&) {};
  const Inside untracked = [](TestRepo& s) { s.write("new.txt", "new\n"); };
  const Inside ignored = [](TestRepo& s) {
    s.write("build.log", "log\n");
    fs::create_directories(s.path() / ".." / ".git" / "modules" / "s" / "info");
    testkit::write_file(s.path() / ".." / ".git" / "modules" / "s" / "info" / "exclude", "build.log\n");
  };
  const Inside edited = [](TestRepo& s) { s.write("in.txt", "edited inside\n"); };
  const Inside staged = [](TestRepo& s) { s.write("in.txt", "staged inside\n").add({"in.txt"}); };
  const Inside moved = [](TestRepo& s) { s.git({"checkout", "-q", "HEAD~1"}); };
  const Inside git_folder = [](TestRepo& s) { git_folder_into_checkout(s, false); };
  const Inside git_folder_twice = [](TestRepo& s) { git_folder_into_checkout(s, true); };
  expect_switches_as_git(
      {
          {"clean", true, inside(nothing), ""},
          {"an untracked file inside", true, inside(untracked), ""},
          {"an ignored file inside", true, inside(ignored), ""},
          {"the setting off", false, inside(nothing), ""},
          {"an edit inside", true, inside(edited), "error.switch.submoduleDropChanged"},
          {"a staged edit inside", true, inside(staged), "error.switch.submoduleDropChanged"},
          {"checked out at another commit", true, inside(moved), "error.switch.submoduleDropMoved"},
          {"its git folder inside", true, inside(git_folder), ""},
          {"its git folder inside, another kept", true, inside(git_folder_twice), "error.switch.submoduleOwnGitFolder"},
      },
      "withsub", "main");
}
