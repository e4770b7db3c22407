// The engine's own walks (commits between two points, ahead and behind, merge bases) on a
// full history with criss-cross merges and clocks that run backwards, against git.
#include <gtest/gtest.h>

#include <set>

#include "helpers.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick::git;
using namespace tarnwick::git::test;

namespace {

// Builds one repository whose commit graph and dates are fixed by hand, then asks the engine and
// git the same questions about it and compares the answers. The two helpers that make commits pass
// the date through the process environment, which git inherits, and put the usual date back
// afterwards. The test opens a fresh handle for each branch checked out, since HEAD is one side of
// each comparison. It ends on a branch with no shared history.
void commit_at(TestRepo& repo, const std::string& message, long time, const testkit::Files& files) {
  // The leading "@" makes git read the number as seconds since the epoch even when it is as small
  // as 100.
  const std::string date = "@" + std::to_string(time) + " +0000";
  ::setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
  ::setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
  repo.commit(message, files);
  ::setenv("GIT_AUTHOR_DATE", "2024-01-02T03:04:05Z", 1);
  ::setenv("GIT_COMMITTER_DATE", "2024-01-02T03:04:05Z", 1);
}

void merge_at(TestRepo& repo, const std::string& other, long time) {
  const std::string date = "@" + std::to_string(time) + " +0000";
  ::setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
  ::setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
  // --no-ff makes a merge commit in any case, and -X ours gives conflicting hunks to the branch
  // checked out.
  repo.git({"merge", "-q", "--no-ff", "-X", "ours", "-m", "merge " + other, other});
  ::setenv("GIT_AUTHOR_DATE", "2024-01-02T03:04:05Z", 1);
  ::setenv("GIT_COMMITTER_DATE", "2024-01-02T03:04:05Z", 1);
}

// Sets leave the order of commits out of the comparison, so only membership has to agree with git.
std::set<std::string> set_of(const std::vector<std::string>& ids) { return {ids.begin(), ids.end()}; }
std::set<std::string> set_of(const std::vector<CommitInfo>& list) {
  std::set<std::string> s;
  for (const auto& c : list) s.insert(c.oid);
  return s;
}

}  // namespace

TEST(HistoryWalks, CrissCrossMergesAndSkewedClocksAsGitCountsThem) {
  auto repo = TestRepo::create("walks");
  commit_at(repo, "root", 1000, {{"r.txt", "r\n"}});
  repo.git({"tag", "root"});
  repo.branch("a");
  repo.branch("b");
  repo.git({"checkout", "-q", "a"});
  commit_at(repo, "a1", 2000, {{"a.txt", "1\n"}});
  repo.git({"checkout", "-q", "b"});
  commit_at(repo, "b1", 2100, {{"b.txt", "1\n"}});
  // Each side merges the other's first commit: two merge bases, a1 and b1.
  repo.git({"checkout", "-q", "a"});
  merge_at(repo, repo.rev("b"), 3000);
  repo.git({"checkout", "-q", "b"});
  // By now a is itself a merge, so a~1 names its first parent, a1. Merging a's tip instead would
  // bring a's merge into b and undo the criss-cross.
  merge_at(repo, repo.rev("a~1"), 3100);
  // A clock that runs backwards on b, and more work on both sides.
  commit_at(repo, "b2 (clock behind)", 500, {{"b.txt", "2\n"}});
  commit_at(repo, "b3", 4000, {{"b.txt", "3\n"}});
  repo.git({"checkout", "-q", "a"});
  commit_at(repo, "a2", 3500, {{"a.txt", "2\n"}});
  commit_at(repo, "a3 (clock far behind)", 100, {{"a.txt", "3\n"}});
  repo.git({"checkout", "-q", "-b", "c", "root"});
  commit_at(repo, "c1", 5000, {{"c.txt", "1\n"}});
  repo.git({"checkout", "-q", "main"});
  commit_at(repo, "m1", 1500, {{"m.txt", "1\n"}});
  merge_at(repo, "a", 6000);

  // a~2 is the merge on a and b~1 is b2, so revisions that are not branch names are compared too.
  // A branch against itself gives empty sets.
  const std::vector<std::string> names{"main", "a", "b", "c", "root", "a~2", "b~1"};
  for (const std::string& mine : {"main", "a", "b", "c"}) {
    repo.git({"checkout", "-q", mine});
    Repository handle = open(repo);
    for (const std::string& other : names) {
      SCOPED_TRACE(std::string(mine) + " against " + other);
      auto cmp = engine().compare_branch(handle, other);
      ASSERT_GIT_OK(cmp);
      // With a checked out against b, ahead is a's merge, a2 and a3, and behind is b's merge, b2
      // and b3; a1 and b1 are on both sides.
      EXPECT_EQ(set_of(cmp->ahead), set_of(lines(repo.git({"rev-list", other + "..HEAD"}))));
      EXPECT_EQ(set_of(cmp->behind), set_of(lines(repo.git({"rev-list", "HEAD.." + other}))));
      // Where git finds more than one base, any of them; else git's.
      const std::set<std::string> bases = set_of(lines(repo.git({"merge-base", "--all", other, "HEAD"})));
      auto patch = engine().merge_base_patch(handle, other);
      ASSERT_GIT_OK(patch);
      std::set<std::string> paths;
      for (const FilePatch& p : *patch) paths.insert(p.path);
      bool matches_a_base = false;
      // The base chosen shows in the paths: for a against b, the diff from a1 lists a.txt and
      // b.txt, that from b1 only a.txt.
      for (const std::string& base : bases)
        matches_a_base |= paths == set_of(lines(repo.git({"diff", "--name-only", base, "HEAD"})));
      EXPECT_TRUE(matches_a_base);
      const std::string best = trimmed(repo.git({"merge-base", other, "HEAD"}));
      if (bases.size() == 1) EXPECT_EQ(paths, set_of(lines(repo.git({"diff", "--name-only", best, "HEAD"}))));
    }
    // Ahead and behind through the upstream setting, against each other branch.
    for (const std::string& other : {"main", "a", "b", "c"}) {
      if (other == std::string(mine)) continue;
      SCOPED_TRACE(std::string(mine) + " tracking " + other);
      // This sets the upstream of the branch checked out, after the handle was opened, so the same
      // handle has to see each new setting.
      repo.git({"branch", "-q", "--set-upstream-to=" + std::string(other)});
      auto sync = engine().upstream_status(handle);
      ASSERT_GIT_OK(sync);
      // git prints the left count, a tab and the right count; HEAD is on the left, so ahead comes
      // first. For a tracking b that is 3 and 3.
      EXPECT_EQ(std::to_string(sync->ahead) + "\t" + std::to_string(sync->behind),
                trimmed(repo.git({"rev-list", "--left-right", "--count", "HEAD...@{u}"})));
      auto unpushed = engine().unpushed_commit_ids(handle);
      ASSERT_GIT_OK(unpushed);
      EXPECT_EQ(set_of(*unpushed), set_of(lines(repo.git({"rev-list", "@{u}..HEAD"}))));
    }
  }
  // Unrelated histories have no merge base: an error in the interface language.
  repo.git({"checkout", "-q", "--orphan", "alone"});
  commit_at(repo, "alone", 7000, {{"z.txt", "z\n"}});
  Repository handle = open(repo);
  tarnwick::set_locale("es");
  auto no_base = engine().merge_base_patch(handle, "main");
  ASSERT_FALSE(no_base.ok());
  EXPECT_EQ(text_of(no_base.error()),
            "Las dos ramas no tienen ningún commit en común en la historia que guarda este repositorio");
  // Comparing still works without a common commit: everything reachable from main counts as
  // behind, eight commits here.
  auto cmp = engine().compare_branch(handle, "main");
  ASSERT_GIT_OK(cmp);
  EXPECT_EQ(set_of(cmp->behind), set_of(lines(repo.git({"rev-list", "main"}))));
}
