// The status list against git's own porcelain v2 output, over a table of working-tree states.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "helpers.h"
#include "tarnwick/git/validate.h"

using namespace tarnwick::git;
using namespace tarnwick::git::test;

namespace {

FileStatusKind kind_of(char c) {
  switch (c) {
    case 'A': return FileStatusKind::Added;
    case 'M': return FileStatusKind::Modified;
    case 'D': return FileStatusKind::Deleted;
    case 'R': return FileStatusKind::Renamed;
    default: return FileStatusKind::Other;
  }
}

// git status --porcelain=v2 -z --untracked-files=all, as the engine's records: one per
// changed side, a rename under its old path, unmerged entries left out.
std::vector<StatusEntry> from_porcelain(const std::string& out) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\0', start);
    fields.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  std::vector<StatusEntry> entries;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    auto nth_rest = [&](int n) {  // the text after the n-th space
      std::size_t p = 0;
      for (int k = 0; k < n; ++k) p = f.find(' ', p) + 1;
      return f.substr(p);
    };
    if (f[0] == '?') {
      entries.push_back({f.substr(2), false, FileStatusKind::Added});
    } else if (f[0] == '1' || f[0] == '2') {
      char x = f[2], y = f[3];
      std::string path = f[0] == '1' ? nth_rest(8) : fields[++i];  // rename: the old path follows
      if (x != '.') entries.push_back({path, true, kind_of(x)});
      if (y != '.') entries.push_back({path, false, kind_of(y)});
    }
  }
  return entries;
}

std::vector<StatusEntry> sorted(std::vector<StatusEntry> v) {
  std::sort(v.begin(), v.end(), [](const StatusEntry& a, const StatusEntry& b) {
    return std::tuple(a.path, !a.staged) < std::tuple(b.path, !b.staged);
  });
  return v;
}

std::string show(const std::vector<StatusEntry>& v) {
  std::string s;
  for (const auto& e : v)
    s += e.path + (e.staged ? " staged " : " worktree ") + std::string(status_text(e.kind)) + "\n";
  return s;
}

TestRepo base_repo() {
  auto repo = TestRepo::create();
  repo.commit("base", {{"a.txt", "alpha\n"},
                       {"b.txt", "bravo\n"},
                       {"dir/c.txt", "charlie\n"},
                       {"long.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"},
                       {"-dash.txt", "d\n"},
                       {"sp ace é.txt", "s\n"}});
  return repo;
}

}  // namespace

TEST(Status, MatchesGitPorcelainOverWorkingTreeStates) {
  struct Case {
    const char* name;
    std::function<void(TestRepo&)> make;
  } cases[] = {
      {"clean", [](TestRepo&) {}},
      {"modified on disk", [](TestRepo& r) { r.write("a.txt", "changed\n"); }},
      {"staged then edited again", [](TestRepo& r) { r.write("a.txt", "x\n").add({"a.txt"}).write("a.txt", "y\n"); }},
      {"new file staged", [](TestRepo& r) { r.write("n.txt", "n\n").add({"n.txt"}); }},
      {"untracked folder listed file by file",
       [](TestRepo& r) { r.write("new/deep/one.txt", "1").write("new/two.txt", "2"); }},
      {"deleted on disk", [](TestRepo& r) { r.remove("b.txt"); }},
      {"staged removal", [](TestRepo& r) { r.git({"rm", "-q", "--cached", "b.txt"}); }},
      {"staged rename", [](TestRepo& r) { r.git({"mv", "long.txt", "moved.txt"}); }},
      // Moves on disk that libgit2 pairs: the old path deleted, the new one untracked.
      {"moved on disk", [](TestRepo& r) { r.write("moved.txt", r.read("long.txt")).remove("long.txt"); }},
      {"moved and edited on disk",
       [](TestRepo& r) { r.write("moved.txt", r.read("long.txt") + "11\n").remove("long.txt"); }},
      {"staged, then moved and edited on disk",
       [](TestRepo& r) { r.write("long.txt", "0\n" + r.read("long.txt")).add({"long.txt"}).write("z/moved.txt", r.read("long.txt") + "x\n").remove("long.txt"); }},
      {"new staged, then moved on disk",
       [](TestRepo& r) { r.write("n.txt", "1\n2\n3\n4\n").add({"n.txt"}).write("m.txt", "1\n2\n3\n4\n").remove("n.txt"); }},
      {"replaced by a symbolic link", [](TestRepo& r) { r.remove("a.txt").symlink("a.txt", "b.txt"); }},
      {"mode change", [](TestRepo& r) { r.git({"update-index", "--chmod=+x", "b.txt"}); }},
      {"new staged and deleted on disk", [](TestRepo& r) { r.write("n.txt", "n\n").add({"n.txt"}).remove("n.txt"); }},
      {"ignored files never appear",
       [](TestRepo& r) { r.write(".gitignore", "*.log\nbuild/\n").write("x.log", "l").write("build/o", "o"); }},
      {"odd names", [](TestRepo& r) { r.write("-dash.txt", "e\n").write("sp ace é.txt", "t\n").write("a[1].txt", "w"); }},
      {"staged change in a folder", [](TestRepo& r) { r.write("dir/c.txt", "c2\n").add({"dir/c.txt"}); }},
  };
  for (const auto& c : cases) {
    auto repo = base_repo();
    c.make(repo);
    auto handle = open(repo);
    auto ours = engine().status_entries(handle);
    ASSERT_TRUE(ours.ok()) << c.name << ": " << failure_text(ours);
    auto theirs = from_porcelain(repo.git({"status", "--porcelain=v2", "-z", "--untracked-files=all"}));
    EXPECT_EQ(show(sorted(*ours)), show(sorted(theirs))) << c.name;
    // A file changed on both sides: the staged record first, the other right after it.
    for (std::size_t i = 0; i + 1 < ours->size(); ++i)
      if ((*ours)[i].path == (*ours)[i + 1].path) {
        EXPECT_TRUE((*ours)[i].staged && !(*ours)[i + 1].staged) << c.name;
      }
  }
}

TEST(Status, WhereLibgit2SeesMoreThanGitStatus) {
  // A staged rename with changed content: libgit2 also sets the modified flag, tested first.
  auto repo = base_repo();
  repo.git({"mv", "long.txt", "moved.txt"});
  repo.write("moved.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n").add({"moved.txt"});
  auto handle = open(repo);
  auto ours = engine().status_entries(handle);
  ASSERT_TRUE(ours.ok());
  EXPECT_EQ(show(*ours), "long.txt staged modified\n");
}

TEST(Status, ConflictedFilesHaveNoRecordAndBareRepositoriesFail) {
  auto repo = base_repo();
  repo.git({"checkout", "-q", "-b", "other"});
  repo.commit("other side", {{"a.txt", "other\n"}});
  repo.git({"checkout", "-q", "main"});
  repo.commit("main side", {{"a.txt", "main\n"}});
  EXPECT_NE(repo.git_run({"merge", "other"}).code, 0);
  auto handle = open(repo);
  auto ours = engine().status_entries(handle);
  ASSERT_TRUE(ours.ok());
  EXPECT_EQ(show(*ours), "");

  auto bare = open(repo.bare_clone());
  auto r = engine().status_entries(bare);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().as<GitError::Git>());
}

TEST(OpenAt, DiscoversTheEnclosingRepository) {
  auto repo = base_repo();
  for (std::string from : {repo.path().string(), (repo.path() / "dir").string(), (repo.path() / ".git").string(),
                           repo.root() + "dir/"}) {
    auto r = engine().open_at(from);
    ASSERT_TRUE(r.ok()) << from << ": " << failure_text(r);
    EXPECT_EQ(r->workdir(), repo.root()) << from;
  }
  auto bare_repo = repo.bare_clone();
  auto bare = engine().open_at(bare_repo.path().string());
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->workdir().has_value());

  auto outside = testkit::IsolatedEnv::get().new_folder("outside") / "deep";
  std::filesystem::create_directories(outside);
  auto missing = engine().open_at(outside.string() + "/");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(text_of(missing.error()), "notfound:" + outside.string() + "/");

  auto nul = engine().open_at(std::string("/tmp\0x", 6));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(text_of(nul.error()), "git:" + std::string(kNulByteMessage));
}
