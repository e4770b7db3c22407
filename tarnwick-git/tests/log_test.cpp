// The log against git log --date-order on a history with merges, and HEAD's commit id.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "git_outputs.h"
#include "helpers.h"
#include "tarnwick/git/head.h"

using namespace tarnwick::git;
using namespace tarnwick::git::test;

namespace {

// Commits with their own author and committer times (the kit fixes both otherwise).
void commit_at(TestRepo& repo, const std::string& message, long author_time, long committer_time,
               const testkit::Files& files = {}) {
  const std::string a = "@" + std::to_string(author_time) + " +0200";
  const std::string c = "@" + std::to_string(committer_time) + " -0500";
  ::setenv("GIT_AUTHOR_DATE", a.c_str(), 1);
  ::setenv("GIT_COMMITTER_DATE", c.c_str(), 1);
  try {
    repo.commit(message, files);
  } catch (...) {
    ::setenv("GIT_AUTHOR_DATE", "2024-01-02T03:04:05Z", 1);
    ::setenv("GIT_COMMITTER_DATE", "2024-01-02T03:04:05Z", 1);
    throw;
  }
  ::setenv("GIT_AUTHOR_DATE", "2024-01-02T03:04:05Z", 1);
  ::setenv("GIT_COMMITTER_DATE", "2024-01-02T03:04:05Z", 1);
}

std::string show(const std::vector<CommitInfo>& list) {
  std::string s;
  for (const auto& c : list)
    s += c.oid + " " + c.short_oid + " [" + c.author + "] [" + c.email + "] " + std::to_string(c.time) +
         (c.is_merge ? " merge" : "") + " {" + c.message + "}\n";
  return s;
}

// git log --date-order: no parent before its children, otherwise newest commit time first.
std::string git_log(const TestRepo& repo, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"log", "--date-order", "--format=%H%x01%an%x01%ae%x01%at%x01%P%x01%B%x02"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::string out = repo.git(args);
  std::vector<CommitInfo> list;
  std::size_t start = 0;
  while (true) {
    std::size_t end = out.find('\x02', start);
    if (end == std::string::npos) break;
    std::string rec = out.substr(start, end - start);
    start = end + 1;
    while (!rec.empty() && rec.front() == '\n') rec.erase(0, 1);
    std::vector<std::string> f;
    std::size_t p = 0;
    for (int i = 0; i < 5; ++i) {
      std::size_t q = rec.find('\x01', p);
      f.push_back(rec.substr(p, q - p));
      p = q + 1;
    }
    std::string message = rec.substr(p);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    CommitInfo c{f[0], f[0].substr(0, 7), f[1], f[2], message, std::stoll(f[3]),
                 std::count(f[4].begin(), f[4].end(), ' ') >= 1};
    list.push_back(c);
  }
  return show(list);
}

// Two lines of work with merges; committer times out of step with author times, and one
// parent committed "later" than its child (a skewed clock) to test the topological rule.
TestRepo merged_history() {
  auto repo = TestRepo::create("log");
  commit_at(repo, "root", 1000, 1000, {{"a.txt", "a\n"}});
  repo.branch("side");
  commit_at(repo, "main one\n\nwith a body\nand \"quotes\" \\ here\n\n", 900, 2000, {{"m.txt", "1\n"}});
  repo.git({"checkout", "-q", "side"});
  commit_at(repo, "side one", 5000, 1500, {{"s.txt", "1\n"}});
  commit_at(repo, "side two (clock ahead)", 1700, 9000, {{"s.txt", "2\n"}});
  repo.git({"checkout", "-q", "main"});
  commit_at(repo, "main two", 3000, 3000, {{"m.txt", "2\n"}});
  ::setenv("GIT_COMMITTER_DATE", "@4000 +0000", 1);
  repo.git({"merge", "-q", "--no-edit", "side"});
  ::setenv("GIT_COMMITTER_DATE", "2024-01-02T03:04:05Z", 1);
  commit_at(repo, "after the merge", 4500, 4500, {{"m.txt", "3\n"}});
  return repo;
}

TEST(LogCommits, AgreeWithGitLogDateOrderPageByPage) {
  auto repo = merged_history();
  Repository handle = open(repo);
  auto all = engine().log_commits(handle, 0, 4294967295u);
  ASSERT_GIT_OK(all);
  EXPECT_EQ(show(*all), git_log(repo));
  ASSERT_EQ(all->size(), 7u);
  EXPECT_EQ((*all)[0].oid, repo.head());
  EXPECT_EQ((*all)[1].message, "Merge branch 'side'");
  EXPECT_TRUE((*all)[1].is_merge);
  EXPECT_FALSE(all->back().is_merge);  // the root
  EXPECT_EQ((*all)[0].time, 4500);     // the author's time
  for (const auto& c : *all) EXPECT_EQ(c.short_oid, c.oid.substr(0, 7));

  struct Page {
    std::size_t skip, limit;
  } pages[] = {{0, 3}, {3, 3}, {6, 3}, {7, 3}, {50, 3}, {2, 0}, {0, 1}};
  for (const auto& p : pages) {
    SCOPED_TRACE(std::to_string(p.skip) + "+" + std::to_string(p.limit));
    auto page = engine().log_commits(handle, p.skip, p.limit);
    ASSERT_GIT_OK(page);
    std::vector<CommitInfo> expected;
    for (std::size_t i = p.skip; i < all->size() && i < p.skip + p.limit; ++i) expected.push_back((*all)[i]);
    EXPECT_EQ(show(*page), show(expected));
  }
  auto with_body = std::find_if(all->begin(), all->end(), [](const CommitInfo& c) { return c.time == 900; });
  ASSERT_NE(with_body, all->end());
  EXPECT_EQ(with_body->message, "main one\n\nwith a body\nand \"quotes\" \\ here");
}

// Commits replaced as "git replace" replaces them: a graft that drops a parent, one that
// makes a merge a plain commit, and a whole commit replaced by one with another message. The
// log lists what git log lists, each commit under its own id with what replaces it, whether
// git's commit-graph was written or not (git reads none where a commit is replaced), and a
// log read before the replacement does not stand for the one after.
TEST(LogCommits, ReplacedCommitsAreReadAsGitLogReadsThem) {
  const struct {
    std::string name;
    std::function<void(TestRepo&)> replace;
  } cases[] = {
      {"a graft past a commit", [](TestRepo& r) { r.git({"replace", "--graft", "HEAD~2", "HEAD~4"}); }},
      {"a merge grafted to one parent", [](TestRepo& r) { r.git({"replace", "--graft", "HEAD~1", "HEAD~2"}); }},
      {"a commit replaced whole",
       [](TestRepo& r) {
         std::string object = r.git({"cat-file", "commit", "HEAD~2"});
         object = object.substr(0, object.find("\n\n") + 2) + "told otherwise\n";
         auto made = testkit::git_run(r.path(), {"hash-object", "-t", "commit", "-w", "--stdin"}, object);
         ASSERT_EQ(made.code, 0) << made.err;
         r.git({"replace", r.rev("HEAD~2"), trimmed(made.out)});
       }},
  };
  for (const auto& c : cases)
    for (const bool graph : {false, true}) {
      SCOPED_TRACE(c.name + (graph ? " with a commit-graph" : ""));
      auto repo = merged_history();
      if (graph) repo.git({"commit-graph", "write", "--reachable"});
      Repository handle = open(repo);
      auto before = engine().log_commits(handle, 0, 100);
      ASSERT_GIT_OK(before);
      ASSERT_EQ(show(*before), git_log(repo));
      ASSERT_NO_FATAL_FAILURE(c.replace(repo));
      const std::string git_says = git_log(repo);
      ASSERT_NE(git_says, show(*before));
      auto after = engine().log_commits(handle, 0, 100);
      ASSERT_GIT_OK(after);
      EXPECT_EQ(show(*after), git_says);
      // Without the replacements, git's own log again.
      ::setenv("GIT_NO_REPLACE_OBJECTS", "1", 1);
      auto plain = engine().log_commits(handle, 0, 100);
      const std::string git_plain = git_log(repo);
      ::unsetenv("GIT_NO_REPLACE_OBJECTS");
      ASSERT_GIT_OK(plain);
      EXPECT_EQ(show(*plain), git_plain);
      EXPECT_EQ(git_plain, show(*before));
    }
}

TEST(LogCommits, WalkOverGitsCommitGraphKeepsTheOrderAlsoForCommitsMadeAfterIt) {
  auto repo = merged_history();
  repo.git({"commit-graph", "write", "--reachable"});
  Repository handle = open(repo);
  auto with_graph = engine().log_commits(handle, 0, 100);
  ASSERT_GIT_OK(with_graph);
  EXPECT_EQ(show(*with_graph), git_log(repo));
  // New commits, one of them a merge, are not in the graph.
  repo.git({"checkout", "-q", "-b", "later", "HEAD~2"});
  commit_at(repo, "later side", 6000, 6000, {{"l.txt", "l\n"}});
  repo.git({"checkout", "-q", "main"});
  commit_at(repo, "later main", 5500, 5500, {{"m.txt", "4\n"}});
  ::setenv("GIT_COMMITTER_DATE", "@7000 +0000", 1);
  repo.git({"merge", "-q", "--no-edit", "later"});
  ::setenv("GIT_COMMITTER_DATE", "2024-01-02T03:04:05Z", 1);
  auto all = engine().log_commits(handle, 0, 100);
  ASSERT_GIT_OK(all);
  EXPECT_EQ(show(*all), git_log(repo));
  for (std::size_t skip = 0; skip <= all->size(); ++skip) {
    auto page = engine().log_commits(handle, skip, 2);
    ASSERT_GIT_OK(page);
    std::vector<CommitInfo> expected(all->begin() + static_cast<long>(skip),
                                     all->begin() + static_cast<long>(std::min(all->size(), skip + 2)));
    EXPECT_EQ(show(*page), show(expected)) << skip;
  }
}

// `count` commits on top of HEAD's (or a first root) written by git fast-import on `branch`,
// a minute apart and each changing one of ten files.
void add_commits(const TestRepo& repo, const std::string& branch, int count, long first_time) {
  std::string stream;
  const std::string parent = repo.git_run({"rev-parse", "-q", "--verify", branch}).code == 0 ? repo.rev(branch) : "";
  for (int i = 0; i < count; ++i) {
    const std::string time = std::to_string(first_time + 60L * i);
    const std::string message = branch + " " + std::to_string(i) + "\n";
    const std::string content = "line " + std::to_string(i) + "\n";
    stream += "commit refs/heads/" + branch + "\ncommitter C <c@c> " + time + " +0000\ndata " +
              std::to_string(message.size()) + "\n" + message;
    if (i == 0 && !parent.empty()) stream += "from " + parent + "\n";
    stream += "M 100644 inline f" + std::to_string(i % 10) + ".txt\ndata " + std::to_string(content.size()) + "\n" +
              content + "\n";
  }
  auto run = testkit::git_run(repo.path(), {"fast-import", "--quiet"}, stream);
  ASSERT_EQ(run.code, 0) << run.err;
}

std::vector<std::string> oids_of(const std::vector<CommitInfo>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.oid);
  return out;
}

// The pages the history view asks, one after another from the first, until a short one.
std::vector<std::string> paged_log(Repository& handle, std::size_t page) {
  std::vector<CommitInfo> all;
  for (std::size_t skip = 0;; skip += page) {
    auto got = engine().log_commits(handle, skip, page);
    EXPECT_TRUE(got.ok());
    if (!got.ok()) break;
    all.insert(all.end(), got->begin(), got->end());
    if (got->size() < page) break;
  }
  return oids_of(all);
}

// A long log paged through, then changed on disk, then paged through again and asked at a page
// far down first: each time the ids git log --date-order lists, in its order.
TEST(LogCommits, PagesOfALongLogFollowWhatChangedBetweenThem) {
  struct Case {
    const char* what;
    std::function<void(TestRepo&)> change;
  } cases[] = {
      {"nothing", [](TestRepo&) {}},
      {"a commit on top", [](TestRepo& r) { add_commits(r, "main", 1, 9000000); }},
      {"a shallow boundary", [](TestRepo& r) { testkit::write_file(r.path() / ".git" / "shallow", r.rev("main~900") + "\n"); }},
      {"another history checked out",
       [](TestRepo& r) {
         add_commits(r, "other", 800, 5000000);
         r.git({"checkout", "-q", "-f", "other"});
       }},
      {"git's commit-graph written", [](TestRepo& r) { r.git({"commit-graph", "write", "--reachable"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto repo = TestRepo::create("long-log");
    add_commits(repo, "main", 1500, 1000000);
    repo.git({"checkout", "-q", "-f", "main"});
    Repository handle = open(repo);
    const auto git_order = [&] { return lines(repo.git({"log", "--date-order", "--format=%H"})); };
    ASSERT_EQ(paged_log(handle, 200), git_order());
    c.change(repo);
    const std::vector<std::string> expected = git_order();
    auto far = engine().log_commits(handle, 1300, 200);
    ASSERT_GIT_OK(far);
    std::vector<std::string> tail(expected.begin() + std::min<std::size_t>(1300, expected.size()),
                                  expected.begin() + std::min<std::size_t>(1500, expected.size()));
    EXPECT_EQ(oids_of(*far), tail);
    EXPECT_EQ(paged_log(handle, 200), expected);
    EXPECT_EQ(paged_log(handle, 333), expected);
  }
}

// A branch with no commit yet has an empty history; HEAD names no commit.
TEST(LogCommits, AnUnbornBranch) {
  auto unborn = TestRepo::create("log-unborn");
  Repository empty = open(unborn);
  for (std::size_t skip : {0u, 5u}) {
    auto none = engine().log_commits(empty, skip, 10);
    ASSERT_GIT_OK(none);
    EXPECT_TRUE(none->empty());
  }
  auto head = head_commit_id(empty);
  ASSERT_GIT_OK(head);
  EXPECT_FALSE(head->has_value());
}

TEST(HeadCommitId, FollowsTheBranchAndADetachedHead) {
  auto repo = TestRepo::create("head");
  repo.commit("one", {{"a.txt", "1\n"}});
  const std::string first = repo.head();
  repo.commit("two", {{"a.txt", "2\n"}});
  Repository handle = open(repo);
  EXPECT_EQ(head_commit_id(handle)->value_or(""), repo.head());
  repo.git({"checkout", "-q", "--detach", first});
  EXPECT_EQ(head_commit_id(handle)->value_or(""), first);
}

}  // namespace
