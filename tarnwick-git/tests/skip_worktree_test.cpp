// Skip-worktree entries (a cone-mode sparse checkout's files outside its folders, and files
// marked by hand) as git honours them: status lists none of them as deleted or changed, stage
// all and discard leave them, their files and their bits as they are. Judged by git on a twin.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <tuple>

#include "git_outputs.h"
#include "helpers.h"

using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

// Every file of the working tree with its content, the git folder left out.
std::string files_on_disk(const TestRepo& r) {
  return working_tree_rows(r, [&](const fs::directory_entry& e, const std::string& rel) -> std::optional<std::string> {
    if (e.is_directory()) return std::nullopt;
    return rel + "\t" + r.read(rel);
  });
}

// git's status, its index with each entry's tag ("S" for skip-worktree), and the files.
std::string whole_state(const TestRepo& r) { return status_and_index(r, {"-s", "-v"}) + files_on_disk(r); }

TestRepo base_repo() {
  auto repo = TestRepo::create("sparse");
  repo.commit("base", {{"top.txt", "top\n"},
                       {"in/a.txt", "a\n"},
                       {"in/b.txt", "b\n"},
                       {"out/c.txt", "c\n"},
                       {"out/deep/d.txt", "d\n"},
                       {"plain.txt", "plain\n"}});
  return repo;
}

struct Case {
  const char* name;
  std::function<void(TestRepo&)> make;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"cone-mode sparse checkout",
       [](TestRepo& r) {
         r.git({"sparse-checkout", "set", "in"});
         r.write("in/a.txt", "edited\n").write("top.txt", "edited\n").write("in/new.txt", "new\n");
       }},
      {"skip-worktree bits set by hand",
       [](TestRepo& r) {
         r.git({"update-index", "--skip-worktree", "plain.txt", "out/c.txt"});
         r.write("plain.txt", "edited where git does not look\n").remove("out/c.txt");
         r.write("top.txt", "edited\n").remove("in/b.txt");
       }},
      {"a skip-worktree file with a staged change",
       [](TestRepo& r) {
         r.write("out/c.txt", "staged\n").add({"out/c.txt"});
         r.git({"update-index", "--skip-worktree", "out/c.txt"});
         r.remove("out/c.txt").write("top.txt", "edited\n");
       }},
  };
  return all;
}

}  // namespace

TEST(SkipWorktree, StatusStageAllAndDiscardAllLeaveSkippedEntriesAsGitDoes) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto ours = base_repo();
    auto theirs = base_repo();
    c.make(ours);
    c.make(theirs);
    auto handle = open(ours);

    // Status: nothing outside the sparse checkout is deleted, nothing marked is changed.
    auto status = engine().status_entries(handle);
    ASSERT_TRUE(status.ok()) << failure_text(status);
    EXPECT_EQ(shown_status(*status),
              shown_status(git_status_entries(theirs)));
    EXPECT_EQ(whole_state(ours), whole_state(theirs));

    // "Descartar todo": the status's unstaged paths, as git checkout and git clean do them.
    std::set<std::string> unique;
    Paths paths;
    Args tracked, fresh;
    for (const auto& e : *status) {
      if (e.staged || !unique.insert(e.path).second) continue;
      paths.push_back(e.path);
      (theirs.git_run({"cat-file", "-e", "HEAD:" + e.path}).code == 0 ? tracked : fresh).push_back(e.path);
    }
    ASSERT_FALSE(paths.empty());
    ASSERT_GIT_OK(engine().discard_paths(handle, paths));
    if (!tracked.empty()) theirs.git(concat({"checkout", "HEAD", "--"}, tracked));
    if (!fresh.empty()) theirs.git(concat({"clean", "-fq", "--"}, fresh));
    EXPECT_EQ(whole_state(ours), whole_state(theirs));

    // Stage all: git add -A, which updates no skip-worktree entry from the disk.
    ours.write("top.txt", "edited again\n");
    theirs.write("top.txt", "edited again\n");
    ASSERT_GIT_OK(engine().stage_paths(handle, {}));
    theirs.git({"add", "-A"});
    EXPECT_EQ(whole_state(ours), whole_state(theirs));
  }
}

// Paths and folders that hold skip-worktree entries, named to discard: as git's checkout of
// paths, the files are not written and the bits stay; a staged change of such an entry goes
// from the index (its bit kept), where git's checkout would write the file and drop the bit.
TEST(SkipWorktree, DiscardNeverWritesASkippedFileNorClearsItsBit) {
  {
    SCOPED_TRACE("cone-mode sparse checkout");
    auto ours = base_repo();
    auto theirs = base_repo();
    for (auto* r : {&ours, &theirs}) {
      r->git({"sparse-checkout", "set", "in"});
      r->write("in/a.txt", "edited\n");
    }
    auto handle = open(ours);
    const std::string before = whole_state(ours);
    ASSERT_GIT_OK(engine().discard_paths(handle, {"out", "out/c.txt", "out/deep/d.txt"}));
    EXPECT_EQ(whole_state(ours), before);
    // A folder holding both kinds: the files git looks at are restored, the rest stays.
    for (auto* r : {&ours, &theirs}) {
      r->git({"update-index", "--skip-worktree", "in/b.txt"});
      r->remove("in/b.txt");
    }
    ASSERT_GIT_OK(engine().discard_paths(handle, {"in"}));
    theirs.git({"checkout", "HEAD", "--", "in"});
    EXPECT_EQ(whole_state(ours), whole_state(theirs));
    EXPECT_EQ(ours.read("in/a.txt"), "a\n");
    EXPECT_FALSE(ours.exists("in/b.txt"));
  }
  {
    SCOPED_TRACE("bits set by hand");
    auto repo = base_repo();
    repo.git({"update-index", "--skip-worktree", "plain.txt", "out/c.txt"});
    repo.write("plain.txt", "edited where git does not look\n").remove("out/c.txt");
    auto handle = open(repo);
    const std::string before = whole_state(repo);
    ASSERT_GIT_OK(engine().discard_paths(handle, {"plain.txt", "out"}));
    EXPECT_EQ(whole_state(repo), before);
    EXPECT_EQ(repo.read("plain.txt"), "edited where git does not look\n");
    EXPECT_FALSE(repo.exists("out/c.txt"));
    EXPECT_EQ(repo.read("out/deep/d.txt"), "d\n");
  }
  {
    SCOPED_TRACE("a staged change of a skipped entry");
    auto repo = base_repo();
    const std::string head_id = trimmed(repo.git({"rev-parse", "HEAD:out/c.txt"}));
    repo.write("out/c.txt", "staged\n").add({"out/c.txt"});
    repo.git({"update-index", "--skip-worktree", "out/c.txt"});
    repo.remove("out/c.txt");
    auto handle = open(repo);
    auto status = engine().status_entries(handle);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(shown_status(*status), "out/c.txt staged modified\n");
    ASSERT_GIT_OK(engine().discard_paths(handle, {"out/c.txt"}));
    EXPECT_EQ(repo.git({"ls-files", "-s", "-v", "out/c.txt"}), "S 100644 " + head_id + " 0\tout/c.txt\n");
    EXPECT_EQ(repo.git({"status", "--porcelain=v2"}), "");
    EXPECT_FALSE(repo.exists("out/c.txt"));
    EXPECT_EQ(repo.git_run({"fsck", "--no-dangling"}).code, 0);
  }
}

// A branch switch that changes files git keeps off the disk: as git switch does on a twin,
// their index entries take the other branch's version with the bit kept and no file is
// written; in a cone-mode sparse checkout a file new outside the cone comes in skipped and
// one inside it is written. There and back, with a local change inside the cone carried.
TEST(SkipWorktree, ASwitchUpdatesSkippedEntriesWithoutWritingTheirFiles) {
  const std::vector<Case> switches = {
      {"cone-mode sparse checkout",
       [](TestRepo& r) {
         r.git({"sparse-checkout", "set", "in"});
         r.write("top.txt", "edited\n");
       }},
      {"cone-mode sparse checkout of a nested folder",
       [](TestRepo& r) { r.git({"sparse-checkout", "set", "out/deep"}); }},
  };
  auto make = [] {
    auto repo = base_repo();
    repo.git({"checkout", "-q", "-b", "other"});
    repo.remove("out/deep/d.txt");
    repo.git({"add", "-A"});
    repo.commit("other", {{"out/c.txt", "c on other\n"},
                          {"out/new.txt", "new outside\n"},
                          {"out/deep/e.txt", "e\n"},
                          {"in/a.txt", "a on other\n"},
                          {"in/new.txt", "new inside\n"},
                          {"plain.txt", "plain on other\n"}});
    repo.git({"checkout", "-q", "main"});
    return repo;
  };
  for (const auto& c : switches) {
    SCOPED_TRACE(c.name);
    auto ours = make();
    auto theirs = make();
    c.make(ours);
    c.make(theirs);
    auto handle = open(ours);
    for (const std::string branch : {"other", "main", "other"}) {
      auto switched = engine().switch_branch(handle, branch);
      const auto git_switched = theirs.git_run({"switch", "-q", branch});
      ASSERT_EQ(switched.ok(), git_switched.code == 0) << branch << ": " << failure_text(switched) << git_switched.err;
      EXPECT_EQ(ours.head_target(), theirs.head_target()) << branch;
      EXPECT_EQ(whole_state(ours), whole_state(theirs)) << branch;
      EXPECT_EQ(ours.git({"ls-files", "-t"}), theirs.git({"ls-files", "-t"})) << branch;
    }
  }
}
