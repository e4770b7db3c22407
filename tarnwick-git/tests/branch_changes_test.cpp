// Switching, creating and deleting branches, the comparison with another revision, and
// tag creation and deletion, checked against what git says of the same repositories.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "helpers.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/validate.h"

using namespace tarnwick::git;
using namespace tarnwick::git::test;

namespace {

std::string upstream_of(const TestRepo& repo, const std::string& branch) {
  auto r = repo.git_run({"rev-parse", "--abbrev-ref", branch + "@{upstream}"});
  return r.code == 0 ? trimmed(r.out) : std::string("none");
}

bool branch_exists(const TestRepo& repo, const std::string& name) {
  return repo.git_run({"show-ref", "--verify", "-q", "refs/heads/" + name}).code == 0;
}

std::string porcelain(const TestRepo& repo) { return repo.git({"status", "--porcelain"}); }

// The status change time of a file, to the nanosecond.
std::pair<long, long> change_time(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + file.string());
  return {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// main (a.txt = "main"), remote-tracking branches origin/feature and origin/topic/x one
// commit further (a.txt = "feature"), with no local branch of either.
TestRepo with_remote_branches(const std::string& hint) {
  return testkit::with_remote_branches(hint, {{"a.txt", "main\n"}, {"same.txt", "same\n"}}, {"feature", "topic/x"});
}

}  // namespace

TEST(SwitchBranch, RemoteTrackingNameMakesATrackingLocalBranch) {
  auto repo = with_remote_branches("switch-remote");
  auto r = open(repo);

  ASSERT_GIT_OK(engine().switch_branch(r, "origin/feature"));
  EXPECT_EQ(repo.head_target(), "refs/heads/feature");
  EXPECT_EQ(repo.rev("feature"), repo.rev("origin/feature"));
  EXPECT_EQ(upstream_of(repo, "feature"), "origin/feature");
  EXPECT_EQ(repo.read("a.txt"), "feature\n");
  EXPECT_EQ(porcelain(repo), "");

  // Again: the local branch exists now and is only checked out.
  ASSERT_GIT_OK(engine().switch_branch(r, "main"));
  ASSERT_GIT_OK(engine().switch_branch(r, "origin/feature"));
  EXPECT_EQ(repo.head_target(), "refs/heads/feature");

  // Everything after the first '/' is the local name.
  ASSERT_GIT_OK(engine().switch_branch(r, "origin/topic/x"));
  EXPECT_EQ(repo.head_target(), "refs/heads/topic/x");
  EXPECT_EQ(upstream_of(repo, "topic/x"), "origin/topic/x");
}

TEST(SwitchBranch, AnExistingLocalNamesakeIsUsedAsItIs) {
  auto repo = with_remote_branches("switch-namesake");
  repo.branch("feature");  // at main's commit, no upstream
  auto r = open(repo);
  ASSERT_GIT_OK(engine().switch_branch(r, "origin/feature"));
  EXPECT_EQ(repo.head_target(), "refs/heads/feature");
  EXPECT_EQ(repo.rev("HEAD"), repo.rev("main"));
  EXPECT_EQ(upstream_of(repo, "feature"), "none");
  EXPECT_EQ(repo.read("a.txt"), "main\n");
}

TEST(SwitchBranch, OtherRevisionsLeaveHeadDetached) {
  auto repo = TestRepo::create("switch-revs");
  repo.commit("one", {{"a.txt", "1\n"}});
  repo.git({"tag", "-a", "-m", "annotated", "v1"});
  repo.git({"tag", "light"});
  const std::string first = repo.head();
  repo.commit("two", {{"a.txt", "2\n"}});
  auto r = open(repo);

  for (const std::string& target : std::vector<std::string>{"v1", "light", first}) {
    ASSERT_GIT_OK(engine().switch_branch(r, "main"));
    ASSERT_GIT_OK(engine().switch_branch(r, target));
    EXPECT_EQ(repo.head_target(), "detached") << target;
    EXPECT_EQ(repo.head(), first) << target;
    EXPECT_EQ(repo.read("a.txt"), "1\n") << target;
    EXPECT_EQ(porcelain(repo), "") << target;
  }
}

TEST(SwitchBranch, RefusalsChangeNothing) {
  auto repo = with_remote_branches("switch-refused");
  repo.branch("other");
  auto r = open(repo);
  const std::string head = repo.head();

  // A name that is no branch, no remote's branch and no revision: our words for it; one
  // libgit2 refuses as a revision: its own text.
  for (const std::string name : {"", "no-such-thing", "origin"}) {
    auto res = engine().switch_branch(r, name);
    ASSERT_FALSE(res.ok()) << name;
    if (name.empty())
      EXPECT_TRUE(res.error().as<GitError::Git>() != nullptr) << text_of(res.error());
    else
      EXPECT_EQ(text_of(res.error()), tarnwick::translate("error.switch.notFound", {{"name", name}}));
    EXPECT_EQ(repo.head_target(), "refs/heads/main");
  }
  auto nul = engine().switch_branch(r, std::string("ma\0in", 5));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(text_of(nul.error()), "git:" + std::string(kNulByteMessage));

  // A local change in a file the switch would write: libgit2's conflict text, nothing
  // written, HEAD where it was, and no tracking branch made.
  repo.write("a.txt", "local change\n");
  auto blocked = engine().switch_branch(r, "origin/feature");
  ASSERT_FALSE(blocked.ok());
  EXPECT_NE(text_of(blocked.error()).find("prevent"), std::string::npos) << text_of(blocked.error());
  EXPECT_NE(text_of(blocked.error()).find("checkout"), std::string::npos) << text_of(blocked.error());
  EXPECT_EQ(repo.head_target(), "refs/heads/main");
  EXPECT_EQ(repo.head(), head);
  EXPECT_EQ(repo.read("a.txt"), "local change\n");
  EXPECT_FALSE(branch_exists(repo, "feature"));

  // A local change in a file both branches hold alike goes along.
  repo.git({"checkout", "-q", "--", "a.txt"});
  repo.write("same.txt", "edited\n");
  ASSERT_GIT_OK(engine().switch_branch(r, "origin/feature"));
  EXPECT_EQ(repo.head_target(), "refs/heads/feature");
  EXPECT_EQ(upstream_of(repo, "feature"), "origin/feature");
  EXPECT_EQ(repo.read("same.txt"), "edited\n");
}

// What stands in a switch's way is found whatever form it takes, on disk or in the index;
// the switch is then refused with libgit2's conflict text and nothing changes, as git's
// switch refuses it on a twin made by the same steps. Where the looks at the changed paths
// find nothing of the user's at all, the switch goes on without libgit2's judgement, and it
// lands as git's.
TEST(SwitchBranch, EveryKindOfLocalChangeInTheWayRefusesTheSwitch) {
  struct Case {
    std::string name;
    std::function<void(TestRepo&)> change;
    std::string said;  // in the refusal
    bool git_refuses = true;
  };
  const std::vector<Case> cases = {
      {"an untracked file where the target adds one", [](TestRepo& r) { r.write("new.txt", "mine\n"); }, "conflict"},
      // libgit2's judgement lets this one by; the switch's own looks refuse it.
      {"an untracked file where the target makes a folder", [](TestRepo& r) { r.write("x", "mine\n"); }, "'x/y.txt'"},
      {"a staged change to a file the switch changes",
       [](TestRepo& r) { r.write("a.txt", "staged\n").add({"a.txt"}); }, "conflict"},
      // Only the change time tells: libgit2 trusts the file by its size and modification
      // time, which the index, written well after them, holds as they are.
      {"a change of the same size and time",
       [](TestRepo& r) {
         const auto file = r.file("a.txt");
         const auto when = std::filesystem::last_write_time(file) - std::chrono::seconds(10);
         std::filesystem::last_write_time(file, when);
         const auto changed_at = change_time(file);
         r.git({"status", "--porcelain"});
         r.write("a.txt", "MAIN\n");
         std::filesystem::last_write_time(file, when);
         // git compares change times to the second: the change must come in a later one
         // than the change the index holds.
         while (change_time(file).first == changed_at.first) {
           std::this_thread::sleep_for(std::chrono::milliseconds(20));
           std::filesystem::last_write_time(file, when);
         }
       },
       "conflict"},
      {"a change to a file the target removes", [](TestRepo& r) { r.write("gone.txt", "changed\n"); }, "conflict"},
      // git's switch goes on here and loses the staged file with its entry; ours keeps both.
      {"a staged new file below where the target adds a file",
       [](TestRepo& r) { r.write("lone/inside.txt", "staged\n").add({"lone/inside.txt"}); }, "conflict", false},
  };
  auto make = [](const std::string& hint) {
    auto repo = TestRepo::create(hint);
    repo.commit("main", {{"a.txt", "main\n"}, {"dir/b.txt", "main b\n"}, {"gone.txt", "gone\n"}, {"keep.txt", "keep\n"}});
    repo.git({"checkout", "-q", "-b", "other"});
    repo.git({"rm", "-q", "gone.txt"});
    repo.commit("other", {{"a.txt", "other\n"}, {"dir/b.txt", "other b\n"}, {"new.txt", "new\n"}, {"x/y.txt", "y\n"},
                          {"lone", "a file\n"}});
    repo.git({"checkout", "-q", "main"});
    repo.git({"status", "--porcelain"});
    return repo;
  };
  auto state = [](const TestRepo& r) {
    return r.head_target() + "\n" + status_and_index(r) +
           working_tree_rows(r, [](const std::filesystem::directory_entry& e, const std::string& rel) -> std::optional<std::string> {
             if (e.is_directory()) return rel + "/";
             return rel + " " + testkit::read_file(e.path());
           });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto repo = make("switch-in-the-way");
    auto twin = make("switch-in-the-way-git");
    c.change(repo);
    c.change(twin);
    EXPECT_EQ(twin.git_run({"switch", "-q", "other"}).code != 0, c.git_refuses);
    const std::string before = state(repo);
    auto handle = open(repo);
    auto res = engine().switch_branch(handle, "other");
    if (res.ok()) {
      ADD_FAILURE() << "switched";
      continue;
    }
    EXPECT_NE(text_of(res.error()).find(c.said), std::string::npos) << text_of(res.error());
    EXPECT_EQ(state(repo), before);
    EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{});
  }
  // Nothing in the way.
  auto ours = make("switch-nothing-in-the-way");
  auto theirs = make("switch-nothing-in-the-way-git");
  auto handle = open(ours);
  ASSERT_GIT_OK(engine().switch_branch(handle, "other"));
  theirs.git({"switch", "-q", "other"});
  EXPECT_EQ(state(ours), state(theirs));
}

// What the index holds is judged as git judges it, path by path against the tree the switch
// leaves and the one it comes to: an entry like the old tree's takes the target's, one like
// the target's stays, and any other staged state of a path the switch changes refuses it,
// whatever stands on disk (nothing, there libgit2's judgement finds no conflict). A file the
// index holds as the old tree does goes only when its bytes are the index's (not the
// target's), or when it is gone already. Each case is compared with git switching a twin; a
// refusal leaves HEAD, the index and every file as they were, and names the path.
TEST(SwitchBranch, StagedStatesOfAChangedPathAreJudgedAsGitJudgesThem) {
  struct Case {
    std::string name;
    std::function<void(TestRepo&)> change;
    std::string path;  // the path a refusal names
  };
  auto exec = [](TestRepo& r, const std::string& rel, bool on) {
    std::filesystem::permissions(r.file(rel), std::filesystem::perms::owner_exec,
                                 on ? std::filesystem::perm_options::add : std::filesystem::perm_options::remove);
  };
  const std::vector<Case> cases = {
      {"a new file staged, then deleted from disk", [](TestRepo& r) { r.write("x", "mine\n").add({"x"}).remove("x"); }, "x"},
      {"a new file staged", [](TestRepo& r) { r.write("x", "mine\n").add({"x"}); }, "x"},
      {"a modification staged, then the file removed",
       [](TestRepo& r) { r.write("a.txt", "staged\n").add({"a.txt"}).remove("a.txt"); }, "a.txt"},
      {"a modification staged, then the file put back",
       [](TestRepo& r) { r.write("a.txt", "staged\n").add({"a.txt"}).write("a.txt", "main\n"); }, "a.txt"},
      {"a deletion staged where the target changes the file", [](TestRepo& r) { r.git({"rm", "-q", "a.txt"}); }, "a.txt"},
      {"a deletion staged, the file kept on disk", [](TestRepo& r) { r.git({"rm", "-q", "--cached", "a.txt"}); }, "a.txt"},
      {"a mode change staged", [&](TestRepo& r) { exec(r, "a.txt", true); r.add({"a.txt"}); }, "a.txt"},
      {"a mode change staged, the file's mode put back",
       [&](TestRepo& r) { exec(r, "a.txt", true); r.add({"a.txt"}); exec(r, "a.txt", false); }, "a.txt"},
      {"a change staged to a file the target removes, then the file removed",
       [](TestRepo& r) { r.write("gone.txt", "staged\n").add({"gone.txt"}).remove("gone.txt"); }, "gone.txt"},
      {"an intent to add", [](TestRepo& r) { r.write("x", "mine\n").git({"add", "-N", "x"}); }, "x"},
      {"an intent to add, then the file deleted",
       [](TestRepo& r) { r.write("x", "mine\n").git({"add", "-N", "x"}); r.remove("x"); }, "x"},
      {"a deletion staged of a file the target removes, the file kept on disk",
       [](TestRepo& r) { r.git({"rm", "-q", "--cached", "gone.txt"}); }, "gone.txt"},
      {"an unstaged change whose bytes are the target's", [](TestRepo& r) { r.write("a.txt", "other\n"); }, "a.txt"},
      {"an unstaged mode change", [&](TestRepo& r) { exec(r, "a.txt", true); }, "a.txt"},
      // Allowed.
      {"a deletion staged of a file the target removes, the file kept on disk and ignored",
       [](TestRepo& r) {
         r.git({"rm", "-q", "--cached", "gone.txt"});
         r.write(".git/info/exclude", "gone.txt\n");
       }, ""},
      {"an unstaged deletion of a file the target changes", [](TestRepo& r) { r.remove("a.txt"); }, ""},
      {"an unstaged mode change, core.fileMode off", [&](TestRepo& r) {
         exec(r, "a.txt", true);
         r.git({"config", "core.fileMode", "false"});
       }, ""},
      {"a skip-worktree entry whose file is missing, on a path the target changes",
       [](TestRepo& r) { r.git({"update-index", "--skip-worktree", "a.txt"}); r.remove("a.txt"); }, ""},
      {"a file written again with the bytes it had", [](TestRepo& r) {
         const auto file = r.file("a.txt");
         std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::seconds(10));
         r.git({"status", "--porcelain"});
         r.write("a.txt", "main\n");
       }, ""},
      {"the target's new file staged", [](TestRepo& r) { r.write("x", "theirs\n").add({"x"}); }, ""},
      {"the target's new file staged, then deleted from disk",
       [](TestRepo& r) { r.write("x", "theirs\n").add({"x"}).remove("x"); }, ""},
      {"the target's content staged", [](TestRepo& r) { r.write("a.txt", "other\n").add({"a.txt"}); }, ""},
      {"a deletion staged of a file the target removes", [](TestRepo& r) { r.git({"rm", "-q", "gone.txt"}); }, ""},
      {"a change staged to a file both hold alike", [](TestRepo& r) { r.write("keep.txt", "staged\n").add({"keep.txt"}); }, ""},
      {"a new file staged that neither has", [](TestRepo& r) { r.write("mine.txt", "mine\n").add({"mine.txt"}); }, ""},
  };
  auto make = [](const std::string& hint) {
    auto repo = TestRepo::create(hint);
    repo.commit("main", {{"a.txt", "main\n"}, {"gone.txt", "gone\n"}, {"keep.txt", "keep\n"}});
    repo.git({"checkout", "-q", "-b", "other"});
    repo.git({"rm", "-q", "gone.txt"});
    repo.commit("other", {{"a.txt", "other\n"}, {"x", "theirs\n"}});
    repo.git({"checkout", "-q", "main"});
    return repo;
  };
  auto state = [](const TestRepo& r) {
    return r.head_target() + "\n" + status_and_index(r, {"-s", "-t"}) +
           working_tree_rows(r, [](const std::filesystem::directory_entry& e, const std::string& rel) -> std::optional<std::string> {
             const auto perms = std::filesystem::status(e.path()).permissions();
             const bool x = (perms & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
             return rel + (x ? " x " : " - ") + testkit::read_file(e.path());
           });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ours = make("switch-staged");
    auto theirs = make("switch-staged-git");
    c.change(ours);
    c.change(theirs);
    const std::string before = state(ours);
    const bool git_refuses = theirs.git_run({"switch", "-q", "other"}).code != 0;
    EXPECT_EQ(git_refuses, !c.path.empty());
    auto handle = open(ours);
    auto res = engine().switch_branch(handle, "other");
    EXPECT_EQ(res.ok(), !git_refuses) << (res.ok() ? "" : text_of(res.error()));
    if (!res.ok()) {
      // libgit2's refusal where the file on disk shows the change, ours where only the
      // index does.
      const std::string text = text_of(res.error());
      EXPECT_TRUE(text.find("conflict prevents checkout") != std::string::npos ||
                  text == tarnwick::translate("error.switch.staged", {{"target", "other"}, {"paths", "'" + c.path + "'"}}))
          << text;
      EXPECT_EQ(state(ours), before);
      EXPECT_EQ(left_in_git_folder(ours), std::vector<std::string>{});
    } else {
      EXPECT_EQ(state(ours), state(theirs));
    }
  }
}

// A path that is a link on one branch and a file on the other switches both ways on a clean
// tree, links written as links or as plain files (core.symlinks), as git's switch does on a
// twin; an edit of the file or of the link's target still refuses the switch, as git's does.
TEST(SwitchBranch, ALinkBecomingAFileIsOnePath) {
  struct Case {
    std::string name;
    const char* symlinks;
    std::function<void(TestRepo&)> change;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"links as links", "true", [](TestRepo&) {}, false},
      {"links as plain files", "false", [](TestRepo&) {}, false},
      {"links as links, the link pointed elsewhere", "true",
       [](TestRepo& r) { r.remove("x").symlink("x", "b.txt"); }, true},
      {"links as plain files, the file edited", "false", [](TestRepo& r) { r.write("x", "b.txt"); }, true},
  };
  auto make = [](const std::string& hint, const char* symlinks) {
    auto repo = TestRepo::create(hint);
    repo.git({"config", "core.symlinks", symlinks});
    repo.commit("a", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    repo.symlink("x", "a.txt").add({"x"}).commit("link");
    repo.git({"checkout", "-q", "-b", "files"});
    repo.remove("x").write("x", "a file\n").add({"x"}).commit("file");
    repo.git({"checkout", "-q", "main"});
    return repo;
  };
  auto state = [](const TestRepo& r) {
    return r.head_target() + "\n" + status_and_index(r) +
           working_tree_rows(r, [](const std::filesystem::directory_entry& e, const std::string& rel) -> std::optional<std::string> {
             if (e.is_symlink()) return rel + " -> " + std::filesystem::read_symlink(e.path()).string();
             return rel + " " + testkit::read_file(e.path());
           });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ours = make("switch-link-file", c.symlinks);
    auto theirs = make("switch-link-file-git", c.symlinks);
    auto handle = open(ours);
    for (const std::string branch : {"files", "main"}) {
      SCOPED_TRACE(branch);
      if (branch == "main") {
        ASSERT_GIT_OK(engine().switch_branch(handle, "main"));
        theirs.git({"switch", "-q", "main"});
        EXPECT_EQ(state(ours), state(theirs));
        continue;
      }
      c.change(ours);
      c.change(theirs);
      const std::string before = state(ours);
      const bool git_refuses = theirs.git_run({"switch", "-q", branch}).code != 0;
      EXPECT_EQ(git_refuses, c.refused);
      auto res = engine().switch_branch(handle, branch);
      EXPECT_EQ(res.ok(), !git_refuses) << (res.ok() ? "" : text_of(res.error()));
      if (!res.ok()) {
        EXPECT_NE(text_of(res.error()).find("conflict prevents checkout"), std::string::npos) << text_of(res.error());
        EXPECT_EQ(state(ours), before);
        break;
      }
      EXPECT_EQ(state(ours), state(theirs));
    }
  }
}

// A superproject whose branches record different commits of a submodule, one its own branch
// adds and one it drops: the switch moves each pointer in the index as git's switch does,
// whether the submodule is initialised or not, leaves the submodule's own files alone, and a
// commit of an unrelated file afterwards records the target's pointers. A pointer staged as
// neither branch has it refuses the switch, as git refuses it.
TEST(SwitchBranch, MovesSubmodulePointersAsGitDoes) {
  auto inner = TestRepo::create("switch-sub-inner");
  inner.commit("one", {{"s.txt", "1\n"}});
  const std::string first = inner.head();
  inner.commit("two", {{"s.txt", "2\n"}});
  const std::string second = inner.head();
  inner.commit("three", {{"s.txt", "3\n"}});
  const std::string third = inner.head();
  auto super = TestRepo::create("switch-sub-super");
  super.commit("a", {{"a.txt", "a\n"}});
  for (const std::string sub : {"lib/sub", "gone"})
    super.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.path().string(), sub});
  super.git({"-C", "lib/sub", "checkout", "-q", first});
  super.git({"add", "lib/sub"});
  super.git({"commit", "-q", "-m", "subs at one"});
  super.git({"checkout", "-q", "-b", "other"});
  super.git({"-C", "lib/sub", "checkout", "-q", second});
  super.git({"rm", "-q", "-f", "gone"});
  super.git({"add", "lib/sub"});
  super.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.path().string(), "added"});
  super.git({"commit", "-q", "-m", "sub at two"});
  super.git({"checkout", "-q", "main"});
  super.git({"-C", "lib/sub", "checkout", "-q", first});

  auto state = [](const TestRepo& r) {
    return r.head_target() + "\n" + status_and_index(r) +
           working_tree_rows(r, [](const std::filesystem::directory_entry& e, const std::string& rel) -> std::optional<std::string> {
             if (rel.find(".git") != std::string::npos) return std::nullopt;
             if (e.is_directory()) return rel + "/";
             return rel + " " + testkit::read_file(e.path());
           });
  };
  struct Case {
    std::string name;
    bool initialised;
    std::function<void(TestRepo&)> change;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"initialised", true, [](TestRepo&) {}, false},
      {"not initialised", false, [](TestRepo&) {}, false},
      {"the target's pointer staged", false,
       [&](TestRepo& r) { r.git({"update-index", "--cacheinfo", "160000," + second + ",lib/sub"}); }, false},
      {"another pointer staged", false,
       [&](TestRepo& r) { r.git({"update-index", "--cacheinfo", "160000," + third + ",lib/sub"}); }, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&](const std::string& hint) {
      auto dir = testkit::IsolatedEnv::get().new_folder(hint + std::to_string(n)) / "super";
      testkit::git(super.path(), {"clone", "-q", "--no-local", super.path().string(), dir.string()});
      TestRepo r(dir);
      r.git({"checkout", "-q", "-b", "other", "origin/other"});
      r.git({"checkout", "-q", "main"});
      if (c.initialised) r.git({"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init"});
      c.change(r);
      return r;
    };
    auto ours = make("switch-sub");
    auto theirs = make("switch-sub-git");
    ++n;
    const std::string before = state(ours);
    const bool git_refuses = theirs.git_run({"switch", "-q", "other"}).code != 0;
    EXPECT_EQ(git_refuses, c.refused);
    auto handle = open(ours);
    auto res = engine().switch_branch(handle, "other");
    EXPECT_EQ(res.ok(), !git_refuses) << (res.ok() ? "" : text_of(res.error()));
    if (!res.ok()) {
      EXPECT_EQ(text_of(res.error()),
                tarnwick::translate("error.switch.staged", {{"target", "other"}, {"paths", "'lib/sub'"}}));
      EXPECT_EQ(state(ours), before);
      continue;
    }
    EXPECT_EQ(state(ours), state(theirs));
    EXPECT_EQ(trimmed(ours.git({"rev-parse", ":lib/sub"})), second);
    // A commit of an unrelated file records the target's pointers.
    for (auto* r : {&ours, &theirs}) r->write("u.txt", "u\n").add({"u.txt"});
    ASSERT_GIT_OK(engine().commit_staged(handle, "unrelated", false));
    theirs.git({"commit", "-q", "-m", "unrelated"});
    EXPECT_EQ(ours.git({"ls-tree", "-r", "HEAD"}), theirs.git({"ls-tree", "-r", "HEAD"}));
    EXPECT_EQ(ours.git({"diff", "--name-only", "HEAD~1", "HEAD"}), "u.txt\n");
  }
}

// Where the target needs a folder, anything else on disk that the switch does not replace
// itself refuses the switch as git refuses it: a file untracked or staged, a link to a
// folder, there or at a folder further up. Nothing is written, through a link either, and the
// refusal names the folder and the file below it.
TEST(SwitchBranch, AnythingButAFolderWhereTheTargetNeedsOneRefusesTheSwitch) {
  struct Case {
    std::string name;
    std::function<void(TestRepo&)> change;
    std::string folder, file;  // named in the refusal
  };
  const std::vector<Case> cases = {
      {"an untracked file", [](TestRepo& r) { r.write("x", "mine\n"); }, "x", "x/y.txt"},
      {"a staged file", [](TestRepo& r) { r.write("x", "mine\n").add({"x"}); }, "x", "x/y.txt"},
      {"a link to a folder", [](TestRepo& r) { r.symlink("x", "inner"); }, "x", "x/y.txt"},
      {"a link to a folder further up", [](TestRepo& r) { r.symlink("deep", "inner"); }, "deep", "deep/er/z.txt"},
      // The committed link the target makes a folder of is the switch's own to replace.
      {"nothing of the user's", [](TestRepo&) {}, "", ""},
  };
  auto make = [](const std::string& hint) {
    auto repo = TestRepo::create(hint);
    repo.commit("main", {{"a.txt", "main\n"}, {"inner/er/c.txt", "c\n"}});
    repo.symlink("link", "inner").add({"link"}).commit("link");
    repo.git({"checkout", "-q", "-b", "other"});
    repo.git({"rm", "-q", "link"});
    repo.commit("other", {{"a.txt", "other\n"}, {"x/y.txt", "y\n"}, {"deep/er/z.txt", "z\n"}, {"link/er/w.txt", "w\n"}});
    repo.git({"checkout", "-q", "main"});
    return repo;
  };
  auto state = [](const TestRepo& r) {
    return r.head_target() + "\n" + status_and_index(r) +
           working_tree_rows(r, [](const std::filesystem::directory_entry& e, const std::string& rel) -> std::optional<std::string> {
             if (e.is_symlink()) return rel + " -> " + std::filesystem::read_symlink(e.path()).string();
             if (e.is_directory()) return rel + "/";
             return rel + " " + testkit::read_file(e.path());
           });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ours = make("switch-folder-taken");
    auto theirs = make("switch-folder-taken-git");
    c.change(ours);
    c.change(theirs);
    const bool git_refuses = theirs.git_run({"switch", "-q", "other"}).code != 0;
    EXPECT_EQ(git_refuses, !c.folder.empty());
    const std::string before = state(ours);
    auto handle = open(ours);
    auto res = engine().switch_branch(handle, "other");
    if (!git_refuses) {
      EXPECT_TRUE(res.ok()) << text_of(res.error());
      EXPECT_EQ(state(ours), state(theirs));
      continue;
    }
    if (res.ok()) {
      ADD_FAILURE() << "switched";
      continue;
    }
    EXPECT_EQ(text_of(res.error()),
              tarnwick::translate("error.switch.folderInTheWay",
                                  {{"target", "other"}, {"files", "'" + c.file + "'"}, {"folders", "'" + c.folder + "'"}}));
    EXPECT_EQ(state(ours), before);
    EXPECT_FALSE(std::filesystem::exists(ours.file("inner/y.txt")));
    EXPECT_EQ(left_in_git_folder(ours), std::vector<std::string>{});
  }
}

TEST(SwitchBranch, ABranchNamedLikeATagIsCheckedOutAtItsOwnCommit) {
  auto repo = TestRepo::create("switch-tag-branch");
  repo.commit("one", {{"a.txt", "1\n"}});
  repo.git({"tag", "twin"});
  repo.commit("two", {{"a.txt", "2\n"}});
  repo.branch("twin");
  repo.git({"reset", "-q", "--hard", "HEAD~1"});
  auto r = open(repo);
  ASSERT_GIT_OK(engine().switch_branch(r, "twin"));
  EXPECT_EQ(repo.head_target(), "refs/heads/twin");
  EXPECT_EQ(repo.read("a.txt"), "2\n");
  EXPECT_EQ(porcelain(repo), "");
}

TEST(SwitchBranch, ABranchOfAnotherWorktreeIsRefusedBeforeAnyFileIsWritten) {
  auto repo = TestRepo::create("switch-worktree");
  repo.commit("one", {{"a.txt", "1\n"}});
  repo.git({"checkout", "-q", "-b", "elsewhere"});
  repo.commit("two", {{"a.txt", "2\n"}});
  repo.git({"checkout", "-q", "main"});
  auto linked = repo.path().parent_path() / "switch-worktree-linked";
  repo.git({"worktree", "add", "-q", linked.string(), "elsewhere"});
  auto r = open(repo);
  auto res = engine().switch_branch(r, "elsewhere");
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(text_of(res.error()), tarnwick::translate("error.branch.otherWorktree", {{"branch", "elsewhere"}, {"path", linked.string()}}));
  EXPECT_EQ(repo.head_target(), "refs/heads/main");
  EXPECT_EQ(repo.read("a.txt"), "1\n");
  EXPECT_EQ(porcelain(repo), "");
}

// Each file the switch changes is written as a new file, as git writes it: a hard link made
// to the old one keeps the old content, the file takes the target's mode, and the filters of
// its attributes apply. Judged by git switching a twin.
TEST(SwitchBranch, WritesTheFilesItChangesAsNewFilesAsGitDoes) {
  auto make = [](const std::string& hint) {
    auto repo = TestRepo::create(hint);
    repo.commit("one", {{".gitattributes", "crlf.txt eol=crlf\n"},
                        {"a.txt", "1\n"},
                        {"run.sh", "echo 1\n"},
                        {"crlf.txt", "x\n"},
                        {"same.txt", "same\n"}});
    repo.git({"checkout", "-q", "-b", "other"});
    repo.write("run.sh", "echo 2\n");
    std::filesystem::permissions(repo.file("run.sh"), std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    repo.add({"run.sh"});
    repo.commit("two", {{"a.txt", "2\n"}, {"crlf.txt", "x\ny\n"}});
    repo.git({"checkout", "-q", "main"});
    return repo;
  };
  auto state = [](const TestRepo& r) {
    std::string s = r.head_target() + "\n" + r.git({"status", "--porcelain=v2", "-z"}) + "\n" + r.git({"ls-files", "-s"});
    for (const std::string f : {"a.txt", "run.sh", "crlf.txt", "same.txt"}) {
      const auto perms = std::filesystem::status(r.file(f)).permissions();
      const bool exec = (perms & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
      s += f + (exec ? " x " : " - ") + r.read(f);
    }
    return s;
  };
  auto ours = make("switch-new-files");
  auto theirs = make("switch-new-files-git");
  auto link_of = [](const TestRepo& r) { return r.path().parent_path() / (r.path().filename().string() + "-a-link"); };
  for (const auto* r : {&ours, &theirs}) std::filesystem::create_hard_link(r->file("a.txt"), link_of(*r));
  auto handle = open(ours);
  for (const std::string branch : {"other", "main"}) {
    ASSERT_GIT_OK(engine().switch_branch(handle, branch));
    theirs.git({"switch", "-q", branch});
    EXPECT_EQ(state(ours), state(theirs)) << branch;
  }
  EXPECT_EQ(ours.read("crlf.txt"), "x\r\n");
  EXPECT_EQ(testkit::read_file(link_of(ours)), "1\n");
  EXPECT_EQ(testkit::read_file(link_of(ours)), testkit::read_file(link_of(theirs)));
}

// The files a switch writes itself from the object store (regular files no filter changes)
// and those it leaves to libgit2 land as git's do on a twin, there and back: a large file
// (streamed), a script turning executable, a new deep folder, a folder emptied, a file
// becoming a folder and a folder a file, a link; without any attribute file, with one on
// both branches that filters some files, and with one the target brings (and takes away on
// the way back), whose rules then apply as the target has them.
TEST(SwitchBranch, WritesItsFilesAsGitDoesWithAndWithoutAttributes) {
  struct Case {
    std::string name;
    testkit::Files main_extra, other_extra;
  };
  const std::vector<Case> cases = {
      {"no attribute file", {}, {}},
      {"an attribute file on both", {{".gitattributes", "*.crlf eol=crlf\n"}}, {}},
      {"an attribute file the target brings", {}, {{".gitattributes", "*.crlf eol=crlf\n"}}},
  };
  const std::string large_main(5 << 20, 'm'), large_other = std::string(5 << 20, 'o') + "\n";
  auto make = [&](const Case& c, const std::string& hint) {
    auto repo = TestRepo::create(hint);
    testkit::Files main{{"large.bin", large_main}, {"run.sh", "echo 1\n"}, {"swap", "a file\n"},
                        {"box/x.txt", "in a folder\n"}, {"gone/only.txt", "alone\n"}, {"same.txt", "same\n"},
                        {"text.crlf", "one\n"}};
    for (const auto& f : c.main_extra) main.push_back(f);
    repo.commit("main", main);
    repo.symlink("link", "same.txt").add({"link"}).commit("link");
    repo.git({"checkout", "-q", "-b", "other"});
    repo.git({"rm", "-q", "-r", "swap", "box", "gone"});
    repo.write("run.sh", "echo 2\n");
    std::filesystem::permissions(repo.file("run.sh"), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    repo.remove("link").symlink("link", "run.sh").add({"run.sh", "link"});
    testkit::Files other{{"large.bin", large_other}, {"swap/inner.txt", "now a folder\n"}, {"box", "now a file\n"},
                         {"new/deep/er/n.txt", "new\n"}, {"text.crlf", "one\ntwo\n"}};
    for (const auto& f : c.other_extra) other.push_back(f);
    repo.commit("other", other);
    repo.git({"checkout", "-q", "main"});
    return repo;
  };
  auto state = [](const TestRepo& r) {
    std::string s = r.head_target() + "\n" + status_and_index(r);
    s += working_tree_rows(r, [](const std::filesystem::directory_entry& e, const std::string& rel) -> std::optional<std::string> {
      if (e.is_symlink()) return rel + " -> " + std::filesystem::read_symlink(e.path()).string();
      if (e.is_directory()) return rel + "/";
      const auto perms = std::filesystem::status(e.path()).permissions();
      const bool exec = (perms & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
      const std::string bytes = testkit::read_file(e.path());
      return rel + (exec ? " x " : " - ") + (bytes.size() > 1000 ? std::to_string(bytes.size()) + bytes.substr(0, 4) : bytes);
    });
    return s;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ours = make(c, "switch-own-writes");
    auto theirs = make(c, "switch-own-writes-git");
    auto handle = open(ours);
    for (const std::string branch : {"other", "main"}) {
      ASSERT_GIT_OK(engine().switch_branch(handle, branch));
      theirs.git({"switch", "-q", branch});
      EXPECT_EQ(state(ours), state(theirs)) << branch;
      EXPECT_EQ(left_in_git_folder(ours), std::vector<std::string>{});
    }
  }
}

TEST(CreateBranch, AtHeadWithOrWithoutSwitching) {
  auto repo = TestRepo::create("create-branch");
  repo.commit("one", {{"a.txt", "1\n"}, {"b.txt", "b\n"}});
  auto r = open(repo);

  ASSERT_GIT_OK(engine().create_branch_at_head(r, "quiet", false));
  EXPECT_EQ(repo.rev("quiet"), repo.head());
  EXPECT_EQ(repo.head_target(), "refs/heads/main");

  // Staged and unstaged changes survive the switch to the new branch.
  repo.write("a.txt", "staged\n").add({"a.txt"});
  repo.write("b.txt", "unstaged\n");
  const std::string before = porcelain(repo);
  ASSERT_GIT_OK(engine().create_branch_at_head(r, "work", true));
  EXPECT_EQ(repo.head_target(), "refs/heads/work");
  EXPECT_EQ(porcelain(repo), before);
  EXPECT_EQ(repo.read("b.txt"), "unstaged\n");

  // An existing name: refused in our words, the branch untouched, nothing switched.
  repo.git({"update-ref", "refs/heads/quiet", "HEAD"});
  const std::string quiet = repo.rev("quiet");
  auto again = engine().create_branch_at_head(r, "main", true);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(text_of(again.error()), tarnwick::translate("error.branch.exists", {{"name", "main"}}));
  EXPECT_EQ(repo.head_target(), "refs/heads/work");
  EXPECT_EQ(repo.rev("quiet"), quiet);

  auto bad = engine().create_branch_at_head(r, "-dash", false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(text_of(bad.error()), tarnwick::translate("error.branch.nameInvalid", {{"name", "-dash"}}));
  EXPECT_FALSE(branch_exists(repo, "-dash"));
}

TEST(CreateBranch, AnUnbornHeadCreatesNothing) {
  auto repo = TestRepo::create("create-unborn");
  auto r = open(repo);
  auto res = engine().create_branch_at_head(r, "topic", true);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().as<GitError::Git>() != nullptr);
  EXPECT_EQ(repo.git({"for-each-ref", "refs/heads"}), "");
}

TEST(DeleteBranch, LocalBranchesOnlyAndNeverHead) {
  auto repo = with_remote_branches("delete-branch");
  repo.git({"checkout", "-q", "-b", "unmerged"});
  repo.commit("only here", {{"u.txt", "u\n"}});
  repo.git({"checkout", "-q", "main"});
  auto r = open(repo);

  auto remote_only = engine().delete_local_branch(r, "origin/feature");
  ASSERT_FALSE(remote_only.ok());
  EXPECT_EQ(text_of(remote_only.error()), "origin/feature solo existe en el remoto: bórrala desde el servidor");

  auto missing = engine().delete_local_branch(r, "feature");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(text_of(missing.error()).find("cannot locate local branch 'feature'"), std::string::npos)
      << text_of(missing.error());

  auto current = engine().delete_local_branch(r, "main");
  ASSERT_FALSE(current.ok());
  EXPECT_NE(text_of(current.error()).find("current HEAD"), std::string::npos) << text_of(current.error());
  EXPECT_TRUE(branch_exists(repo, "main"));

  ASSERT_GIT_OK(engine().delete_local_branch(r, "unmerged"));
  EXPECT_FALSE(branch_exists(repo, "unmerged"));
  EXPECT_TRUE(repo.git_run({"show-ref", "--verify", "-q", "refs/remotes/origin/feature"}).code == 0);
}

TEST(CompareBranch, TheCommitsOnEachSideAsGitListsThem) {
  auto repo = TestRepo::create("compare");
  repo.commit("base", {{"a.txt", "base\n"}});
  // 150 commits on top of main, written in one fast-import run.
  std::string stream;
  for (int i = 0; i < 150; ++i) {
    const std::string msg = "long " + std::to_string(i) + "\n";
    stream += "commit refs/heads/long\ncommitter T <t@t.invalid> " + std::to_string(1700000000 + i) +
              " +0000\ndata " + std::to_string(msg.size()) + "\n" + msg;
    stream += i == 0 ? "from refs/heads/main\n" : "";
    stream += "M 100644 inline l.txt\ndata " + std::to_string(std::to_string(i).size()) + "\n" + std::to_string(i) + "\n";
  }
  ASSERT_EQ(tarnwick::git::testkit::git_run(repo.path(), {"fast-import", "--quiet"}, stream).code, 0);
  repo.commit("mine 1", {{"m.txt", "1\n"}}).commit("mine 2", {{"m.txt", "2\n"}});
  repo.git({"tag", "-a", "-m", "t", "long-tag", "long~60"});
  auto r = open(repo);

  auto ids = [](const std::vector<CommitInfo>& list) {
    std::set<std::string> s;
    for (const auto& c : list) s.insert(c.oid);
    return s;
  };
  auto git_ids = [&](const std::string& range) {
    const auto ids = lines(repo.git({"rev-list", range}));
    return std::set<std::string>(ids.begin(), ids.end());
  };

  auto cmp = engine().compare_branch(r, "long");
  ASSERT_GIT_OK(cmp);
  EXPECT_EQ(ids(cmp.value().ahead), git_ids("long..main"));
  EXPECT_EQ(cmp.value().behind.size(), 100u);
  for (const auto& c : cmp.value().behind) EXPECT_TRUE(git_ids("main..long").count(c.oid)) << c.oid;
  EXPECT_EQ(cmp.value().ahead[0].message, trimmed(repo.git({"log", "-1", "--format=%B", "main"})));

  // Any revision: an annotated tag peels to its commit; a detached HEAD compares too.
  repo.git({"checkout", "-q", "--detach", "main~1"});
  auto tagged = engine().compare_branch(r, "long-tag");
  ASSERT_GIT_OK(tagged);
  EXPECT_EQ(ids(tagged.value().ahead), git_ids("long-tag..HEAD"));
  EXPECT_EQ(ids(tagged.value().behind), git_ids("HEAD..long-tag"));
  auto same = engine().compare_branch(r, "HEAD");
  ASSERT_GIT_OK(same);
  EXPECT_TRUE(same.value().ahead.empty() && same.value().behind.empty());

  for (const std::string bad : {"", "nope", "HEAD:a.txt"}) {
    auto res = engine().compare_branch(r, bad);
    ASSERT_FALSE(res.ok()) << bad;
    EXPECT_TRUE(res.error().as<GitError::Git>() != nullptr) << bad;
  }
  auto nul = engine().compare_branch(r, std::string("lo\0ng", 5));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(text_of(nul.error()), "git:" + std::string(kNulByteMessage));

  auto unborn = TestRepo::create("compare-unborn");
  auto u = open(unborn);
  EXPECT_FALSE(engine().compare_branch(u, "main").ok());
}

TEST(TagChanges, AnnotatedAndLightweightOnTheExactObject) {
  auto repo = TestRepo::create("tag-create");
  repo.commit("one", {{"a.txt", "1\n"}});
  const std::string head = repo.head();
  const std::string tree = repo.rev("HEAD^{tree}");
  auto r = open(repo);

  ASSERT_GIT_OK(engine().create_tag_at(r, "empty-message", head, std::string()));
  EXPECT_EQ(trimmed(repo.git({"cat-file", "-t", "empty-message"})), "tag");
  ASSERT_GIT_OK(engine().create_tag_at(r, "kept", head, std::string("  Release\n\n")));
  // The message as given, with nothing trimmed or added.
  const std::string object = repo.git({"cat-file", "-p", "kept"});
  EXPECT_EQ(object.substr(object.find("\n\n") + 2), "  Release\n\n");
  ASSERT_GIT_OK(engine().create_tag_at(r, "light", head, std::nullopt));
  EXPECT_EQ(trimmed(repo.git({"cat-file", "-t", "light"})), "commit");
  std::string upper = tree;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_GIT_OK(engine().create_tag_at(r, "of-tree", upper, std::nullopt));
  EXPECT_EQ(repo.rev("of-tree"), tree);

  struct Case {
    std::string name, oid;
    std::optional<std::string> message;
    std::string part;
  };
  const std::vector<Case> refused{
      {"kept", head, std::nullopt, tarnwick::translate("error.tag.exists", {{"name", "kept"}})},
      {"light", head, std::string("m"), tarnwick::translate("error.tag.exists", {{"name", "light"}})},
      {"short", head.substr(0, 7), std::nullopt, ""},
      {"long", head + "0", std::nullopt, "too long"},
      {"hex", "xyz", std::nullopt, "invalid characters"},
      {"-dash", head, std::nullopt, tarnwick::translate("error.tag.nameInvalid", {{"name", "-dash"}})},
      {"HEAD", head, std::nullopt, tarnwick::translate("error.tag.nameInvalid", {{"name", "HEAD"}})},
      {"HEAD", head, std::string("m"), tarnwick::translate("error.tag.nameInvalid", {{"name", "HEAD"}})},
      {std::string("n\0ul", 4), head, std::nullopt, std::string(kNulByteMessage)},
      {"nul-message", head, std::string("a\0b", 3), std::string(kNulByteMessage)},
  };
  const std::string before = repo.git({"show-ref", "--tags"});
  for (const auto& c : refused) {
    auto res = engine().create_tag_at(r, c.name, c.oid, c.message);
    ASSERT_FALSE(res.ok()) << c.name;
    EXPECT_NE(text_of(res.error()).find(c.part), std::string::npos) << text_of(res.error());
  }
  EXPECT_EQ(repo.git({"show-ref", "--tags"}), before);

  ASSERT_GIT_OK(engine().delete_local_tag(r, "kept"));
  EXPECT_NE(repo.git_run({"rev-parse", "-q", "--verify", "refs/tags/kept"}).code, 0);
  auto missing = engine().delete_local_tag(r, "kept");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(text_of(missing.error()).find("'refs/tags/kept' not found"), std::string::npos) << text_of(missing.error());
  auto invalid = engine().delete_local_tag(r, "bad..name");
  ASSERT_FALSE(invalid.ok());
  EXPECT_NE(text_of(invalid.error()).find("is not valid"), std::string::npos) << text_of(invalid.error());
}

TEST(TagChanges, AnAnnotatedTagNeedsAnAuthorButALightweightOneDoesNot) {
  auto repo = TestRepo::create("tag-no-author");
  repo.commit("one", {{"a.txt", "1\n"}});
  repo.git({"config", "user.name", ""});
  auto r = open(repo);
  auto res = engine().create_tag_at(r, "annotated", repo.head(), std::string("m"));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(text_of(res.error()), tarnwick::translate("error.tag.noIdentity"));
  EXPECT_EQ(repo.git({"tag", "--list"}), "");
  ASSERT_GIT_OK(engine().create_tag_at(r, "light", repo.head(), std::nullopt));
  EXPECT_EQ(trimmed(repo.git({"tag", "--list"})), "light");
}

// HEAD's lock is taken before anything changes: held by another program, the switch changes
// nothing (no file, no index entry, no tracking branch); once it is gone, the switch writes
// the reflog line git writes. A HEAD that cannot be written after the checkout (its reflog
// cannot be appended to) takes the tree and the index back to where HEAD stayed.
TEST(SwitchBranch, AHeadThatCannotMoveLeavesTreeIndexAndHeadAsTheyWere) {
  auto state = [](const TestRepo& r) {
    return r.head_target() + "\n" + r.head() + "\n" + r.git({"status", "--porcelain=v2", "-z"}) + "\n" +
           r.git({"ls-files", "-s"}) + r.read("a.txt") + r.read("same.txt") + r.git({"branch", "--list"});
  };
  {
    SCOPED_TRACE("HEAD locked by another program");
    auto repo = with_remote_branches("switch-head-locked");
    repo.write("same.txt", "carried\n");
    repo.write(".git/HEAD.lock", "");
    auto r = open(repo);
    const std::string before = state(repo);
    for (const std::string name : {"origin/feature", "HEAD~0"}) {
      auto res = engine().switch_branch(r, name);
      ASSERT_FALSE(res.ok()) << name;
      EXPECT_NE(text_of(res.error()).find("lock"), std::string::npos) << text_of(res.error());
      EXPECT_EQ(state(repo), before) << name;
    }
    EXPECT_FALSE(branch_exists(repo, "feature"));
    std::filesystem::remove(repo.file(".git/HEAD.lock"));
    ASSERT_GIT_OK(engine().switch_branch(r, "origin/feature"));
    EXPECT_EQ(repo.head_target(), "refs/heads/feature");
    EXPECT_EQ(repo.read("a.txt"), "feature\n");
    EXPECT_EQ(repo.read("same.txt"), "carried\n");
    EXPECT_EQ(trimmed(repo.git({"reflog", "-1", "--format=%gs"})), "checkout: moving from main to feature");
    const std::string feature = repo.head();
    ASSERT_GIT_OK(engine().switch_branch(r, "HEAD~1"));
    EXPECT_EQ(repo.head_target(), "detached");
    EXPECT_EQ(trimmed(repo.git({"reflog", "-1", "--format=%gs"})),
              "checkout: moving from feature to " + repo.head());
    ASSERT_GIT_OK(engine().switch_branch(r, feature));
    EXPECT_EQ(trimmed(repo.git({"reflog", "-1", "--format=%gs"})),
              "checkout: moving from " + repo.rev("HEAD~1") + " to " + feature);
    EXPECT_FALSE(repo.exists(".git/HEAD.lock"));
  }
  {
    SCOPED_TRACE("HEAD's reflog cannot be written");
    auto repo = with_remote_branches("switch-head-unwritable");
    repo.git({"branch", "-q", "--no-track", "feature-local", "origin/feature"});
    repo.write("same.txt", "carried\n");
    std::filesystem::remove_all(repo.file(".git/logs"));
    repo.write(".git/logs", "not a folder\n");
    auto r = open(repo);
    const std::string before = state(repo);
    for (const std::string name : {std::string("feature-local"), repo.rev("origin/feature")}) {
      auto res = engine().switch_branch(r, name);
      ASSERT_FALSE(res.ok()) << name;
      EXPECT_EQ(state(repo), before) << name;
    }
    EXPECT_FALSE(repo.exists(".git/HEAD.lock"));
    EXPECT_FALSE(repo.exists(".git/index.lock"));
    EXPECT_EQ(state(repo), before);
  }
}

// Whether the branch a switch creates gets a reflog follows core.logAllRefUpdates as git
// reads it, the working tree's own file (under extensions.worktreeConfig) above the
// repository's, as git's own switch does on a twin.
TEST(SwitchBranch, TheNewBranchsReflogFollowsLogAllRefUpdatesAsGitReadsIt) {
  struct Case {
    const char* name, *repository, *worktree;
  } cases[] = {
      {"off in the working tree's file", "true", "false"},
      {"on in the working tree's file", "false", "true"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hint = "switch-reflog" + std::to_string(n++);
    auto ours = with_remote_branches(hint + "-ours");
    auto theirs = with_remote_branches(hint + "-git");
    for (auto* r : {&ours, &theirs}) {
      r->git({"config", "core.repositoryformatversion", "1"});
      r->git({"config", "extensions.worktreeConfig", "true"});
      r->git({"config", "core.logAllRefUpdates", c.repository});
      r->git({"config", "--worktree", "core.logAllRefUpdates", c.worktree});
    }
    auto r = open(ours);
    ASSERT_GIT_OK(engine().switch_branch(r, "origin/feature"));
    theirs.git({"switch", "-q", "feature"});
    EXPECT_EQ(ours.head_target(), theirs.head_target());
    EXPECT_EQ(ours.exists(".git/logs/refs/heads/feature"), theirs.exists(".git/logs/refs/heads/feature"));
    EXPECT_EQ(ours.exists(".git/logs/refs/heads/feature"), std::string(c.worktree) == "true");
  }
}

// HEAD's lock and write are the linked worktree's own: the main worktree's HEAD and reflog
// stay as they were.
TEST(SwitchBranch, InALinkedWorktreeMovesThatWorktreesHeadOnly) {
  auto repo = TestRepo::create("switch-linked");
  repo.commit("one", {{"a.txt", "1\n"}});
  repo.git({"branch", "b1"});
  repo.git({"branch", "b2"});
  auto linked_path = repo.path().parent_path() / "switch-linked-wt";
  repo.git({"worktree", "add", "-q", linked_path.string(), "b1"});
  TestRepo linked(linked_path);
  auto r = open(linked);
  ASSERT_GIT_OK(engine().switch_branch(r, "b2"));
  EXPECT_EQ(linked.head_target(), "refs/heads/b2");
  EXPECT_EQ(repo.head_target(), "refs/heads/main");
  EXPECT_EQ(trimmed(linked.git({"reflog", "-1", "--format=%gs"})), "checkout: moving from b1 to b2");
  EXPECT_EQ(trimmed(repo.git({"reflog", "-1", "--format=%gs"})), "commit (initial): one");
}
