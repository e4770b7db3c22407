// A branch switch that fails part-way, after files were already being written, leaves
// everything as it was: HEAD, the index as git lists it, every file of the working tree (the
// user's carried edits and untracked files among them) and the branch list, with nothing
// of ours left in the git folder. And with core.symlinks off, a switch over a committed link
// (which git writes as a plain file holding the link's target) goes as git's does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "helpers.h"

using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

std::string n(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }

// main: 30 files, one to be dropped, one to become a folder, a script, a file both branches
// share; feature (kept as origin/feature only, with no local branch): every file changed, the
// script executable, a new folder, "late.dat" among the last files it writes.
TestRepo diverging(const std::string& hint) {
  auto repo = TestRepo::create(hint);
  testkit::Files files{{"same.txt", "same\n"}, {"gone.txt", "gone\n"}, {"becomes", "a file\n"}, {"run.sh", "echo\n"}};
  for (int i = 0; i < 30; ++i) files.push_back({"d" + std::to_string(i % 3) + "/f" + n(i) + ".txt", "main " + n(i) + "\n"});
  repo.commit("main", files);
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.git({"rm", "-q", "gone.txt", "becomes"});
  std::filesystem::permissions(repo.file("run.sh"), fs::perms::owner_exec, fs::perm_options::add);
  testkit::Files changed{{"becomes/inner.txt", "now a folder\n"}, {"new/deep/n.txt", "new\n"}, {"late.dat", "late\n"},
                         {"run.sh", "echo\n"}};
  for (int i = 0; i < 30; ++i) changed.push_back({"d" + std::to_string(i % 3) + "/f" + n(i) + ".txt", "feature " + n(i) + "\n"});
  repo.commit("feature", changed);
  repo.git({"checkout", "-q", "main"});
  repo.git({"remote", "add", "origin", repo.path().string()});
  repo.git({"update-ref", "refs/remotes/origin/feature", "feature"});
  repo.git({"branch", "-q", "-D", "feature"});
  // The user's carried edit and untracked files.
  repo.write("same.txt", "carried edit\n");
  repo.write("mine.txt", "untracked\n");
  repo.write("d1/mine.txt", "untracked too\n");
  return repo;
}

// Everything a failed switch must leave as it was.
std::string everything(const TestRepo& r) {
  std::string s = testkit::read_file(r.file(".git/HEAD")) + r.git({"for-each-ref", "--format=%(refname) %(objectname)"}) +
                  r.git_run({"config", "--local", "--get-regexp", "^branch\\."}).out + status_and_index(r);
  s += working_tree_rows(r, [](const fs::directory_entry& e, const std::string& rel) -> std::optional<std::string> {
    if (e.is_symlink()) return rel + " -> " + fs::read_symlink(e.path()).string();
    if (e.is_directory()) return rel + "/";
    const bool exec = (fs::status(e.path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
    return rel + (exec ? " x " : " - ") + testkit::read_file(e.path());
  });
  return s;
}

// The object of a file of origin/feature, removed from the object store.
void lose_blob(TestRepo& repo, const std::string& path) {
  const std::string id = repo.rev("origin/feature:" + path);
  fs::remove(repo.file(".git/objects/" + id.substr(0, 2) + "/" + id.substr(2)));
}

}  // namespace

TEST(SwitchUndo, ASwitchFailingPartWayLeavesHeadIndexFilesAndBranchesAsTheyWere) {
  struct Case {
    std::string name;
    std::function<void(TestRepo&, MarkingPrograms&)> set_up;
    // Left by another program meanwhile, which the switch must not take for its own.
    std::string others_file;
    std::string said;  // the cause, as the error gives it
  };
  const std::vector<Case> cases = {
      {"an object missing", [](TestRepo& repo, MarkingPrograms&) { lose_blob(repo, "late.dat"); }, "", "object not found"},
      {"a required smudge failing",
       [](TestRepo& repo, MarkingPrograms& programs) {
         repo.git({"config", "filter.bad.smudge", programs.add("smudge", "exit 3")});
         repo.git({"config", "filter.bad.clean", "cat"});
         repo.git({"config", "filter.bad.required", "true"});
         repo.write(".git/info/attributes", "late.dat filter=bad\n");
       },
       "", "«bad»"},
      // A file in the way of one the switch writes, appearing once it was judged free (made
      // here by the smudge of a file written before it).
      {"a file in the way found late",
       [](TestRepo& repo, MarkingPrograms& programs) {
         repo.git({"config", "filter.early.smudge",
                   programs.add("smudge", "mkdir -p '" + repo.file("new/deep").string() + "'; printf 'not yours\\n' > '" +
                                                     repo.file("new/deep/n.txt").string() + "'; cat")});
         repo.git({"config", "filter.early.clean", "cat"});
         repo.write(".git/info/attributes", "d0/f00.txt filter=early\n");
       },
       "new/deep/n.txt", "'new/deep/n.txt' apareció en el camino"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto repo = diverging("switch-undo");
    MarkingPrograms programs("switch-undo-programs");
    c.set_up(repo, programs);
    const std::string before = everything(repo);
    auto handle = open(repo);
    auto res = engine().switch_branch(handle, "origin/feature");
    ASSERT_FALSE(res.ok());
    EXPECT_NE(text_of(res.error()).find("No se pudo cambiar a «feature»"), std::string::npos) << text_of(res.error());
    EXPECT_NE(text_of(res.error()).find(c.said), std::string::npos) << text_of(res.error());
    if (c.others_file.empty()) {
      EXPECT_EQ(everything(repo), before);
    } else {
      // What the other program wrote stays, and nothing else changed.
      EXPECT_EQ(repo.read(c.others_file), "not yours\n");
      fs::remove_all(repo.file("new"));
      EXPECT_EQ(everything(repo), before);
    }
    EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{});
    EXPECT_FALSE(repo.exists(".git/HEAD.lock"));
  }
}

// A file the switch replaces whose bytes the object store holds exactly is removed rather
// than set aside, and written again from there when the switch fails; one the index cannot
// vouch for by its stat data is set aside as it is. Either way a failed switch gives each
// back as it was: bytes, permissions, and a file of two links as that same file.
TEST(SwitchUndo, AFailedSwitchGivesBackFilesItRemovedAndFilesItSetAsideAsTheyWere) {
  auto repo = diverging("switch-undo-rebuilt");
  // d1/f01.txt: read and write for its owner alone; d2/f02.txt: a second link to it outside
  // the working tree; both staged again since, so that the index has their stat data as they
  // are. d0/f00.txt: its bytes as they were, its time a day ahead of the index's (hashed to
  // be found clean).
  fs::permissions(repo.file("d1/f01.txt"), fs::perms::owner_read | fs::perms::owner_write);
  const fs::path link = repo.path().parent_path() / (repo.path().filename().string() + "-link");
  fs::create_hard_link(repo.file("d2/f02.txt"), link);
  struct stat linked;
  ASSERT_EQ(::stat(link.c_str(), &linked), 0);
  repo.git({"rm", "-q", "--cached", "d1/f01.txt", "d2/f02.txt"});
  repo.add({"d1/f01.txt", "d2/f02.txt"});
  const fs::path touched = repo.file("d0/f00.txt");
  const auto ahead = fs::last_write_time(touched) + std::chrono::hours(24);
  fs::last_write_time(touched, ahead);
  const std::string before = everything(repo);
  lose_blob(repo, "late.dat");

  auto handle = open(repo);
  auto res = engine().switch_branch(handle, "origin/feature");
  ASSERT_FALSE(res.ok());
  EXPECT_NE(text_of(res.error()).find("object not found"), std::string::npos) << text_of(res.error());
  EXPECT_EQ(everything(repo), before);
  EXPECT_EQ(fs::last_write_time(touched), ahead);
  EXPECT_EQ(fs::status(repo.file("d1/f01.txt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  struct stat in_tree;
  ASSERT_EQ(::stat(repo.file("d2/f02.txt").c_str(), &in_tree), 0);
  EXPECT_EQ(in_tree.st_ino, linked.st_ino);
  EXPECT_EQ(in_tree.st_nlink, 2u);
  EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{});
}

// The same repository with nothing failing: the switch lands whole, as git's does on a twin.
TEST(SwitchUndo, TheSameSwitchWithNothingFailingIsGits) {
  auto ours = diverging("switch-whole");
  auto theirs = diverging("switch-whole-git");
  auto handle = open(ours);
  ASSERT_GIT_OK(engine().switch_branch(handle, "origin/feature"));
  theirs.git({"checkout", "-q", "feature"});
  EXPECT_EQ(everything(ours), everything(theirs));
  EXPECT_EQ(left_in_git_folder(ours), std::vector<std::string>{});
  EXPECT_EQ(ours.git_run({"fsck", "--no-progress"}).code, 0);
  // And back, the carried edit with it.
  ASSERT_GIT_OK(engine().switch_branch(handle, "main"));
  theirs.git({"checkout", "-q", "main"});
  EXPECT_EQ(everything(ours), everything(theirs));
  EXPECT_EQ(ours.read("same.txt"), "carried edit\n");
}

// With core.symlinks off git writes a committed link as a plain file holding its target,
// keeps the link's mode in the index and takes that file for the link: a clean tree. A
// switch over such links (one added, one changed, one removed) goes as git's on a twin.
TEST(SwitchUndo, LinksWrittenAsPlainFilesSwitchAsGitSwitchesThem) {
  auto make = [](const std::string& hint) {
    auto repo = TestRepo::create(hint);
    repo.commit("one", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    repo.symlink("stays", "a.txt").symlink("changes", "a.txt").symlink("goes", "a.txt");
    repo.add({"stays", "changes", "goes"});
    repo.commit("with links");
    repo.git({"config", "core.symlinks", "false"});
    repo.git({"rm", "-q", "goes"});
    repo.remove("changes").symlink("changes", "b.txt").add({"changes"});
    repo.symlink("added", "b.txt").add({"added"});
    repo.commit("links changed");
    // As a checkout with core.symlinks off leaves them: plain files.
    for (const std::string l : {"stays", "changes", "added"}) repo.remove(l);
    repo.git({"checkout", "-q", "--", "."});
    return repo;
  };
  auto state = [](const TestRepo& r) {
    std::string s = r.head_target() + "\n" + status_and_index(r);
    s += working_tree_rows(r, [](const fs::directory_entry& e, const std::string& rel) -> std::optional<std::string> {
      if (e.is_symlink()) return rel + " -> " + fs::read_symlink(e.path()).string();
      return rel + " " + testkit::read_file(e.path());
    });
    return s;
  };
  auto ours = make("switch-plain-links");
  auto theirs = make("switch-plain-links-git");
  ASSERT_EQ(ours.git({"status", "--porcelain"}), "");
  ASSERT_FALSE(fs::is_symlink(ours.file("stays")));
  auto handle = open(ours);
  for (const std::string target : {"HEAD~1", "main"}) {
    SCOPED_TRACE(target);
    ASSERT_GIT_OK(engine().switch_branch(handle, target));
    theirs.git({"checkout", "-q", target});
    EXPECT_EQ(state(ours), state(theirs)) << target;
  }
}
