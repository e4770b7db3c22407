// The status list against git's own porcelain v2 output, over a table of working-tree states.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <tuple>

#include "engine/foundation/libgit2.h"
#include "engine/working_tree/status_files.h"
#include "git_outputs.h"
#include "helpers.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/validate.h"

using namespace tarnwick::git;
using namespace tarnwick::git::test;

namespace {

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
       [](TestRepo& r) {
         r.write("long.txt", "0\n" + r.read("long.txt"))
             .add({"long.txt"})
             .write("z/moved.txt", r.read("long.txt") + "x\n")
             .remove("long.txt");
       }},
      {"new staged, then moved on disk",
       [](TestRepo& r) {
         r.write("n.txt", "1\n2\n3\n4\n").add({"n.txt"}).write("m.txt", "1\n2\n3\n4\n").remove("n.txt");
       }},
      {"replaced by a symbolic link", [](TestRepo& r) { r.remove("a.txt").symlink("a.txt", "b.txt"); }},
      // No writer ever comes: a read that waited on it would never end.
      {"replaced by a named pipe",
       [](TestRepo& r) { ASSERT_EQ(::mkfifo((r.remove("a.txt").root() + "/a.txt").c_str(), 0644), 0); }},
      {"mode change", [](TestRepo& r) { r.git({"update-index", "--chmod=+x", "b.txt"}); }},
      {"new staged and deleted on disk", [](TestRepo& r) { r.write("n.txt", "n\n").add({"n.txt"}).remove("n.txt"); }},
      // git lists a file added with --intent-to-add as added on disk only, and nothing staged.
      {"intended to add", [](TestRepo& r) { r.write("n.txt", "n\n").git({"add", "-N", "n.txt"}); }},
      {"intended to add, then deleted on disk",
       [](TestRepo& r) { r.write("n.txt", "n\n").git({"add", "-N", "n.txt"}); r.remove("n.txt"); }},
      {"intended to add beside a staged file",
       [](TestRepo& r) { r.write("n.txt", "n\n").git({"add", "-N", "n.txt"}); r.write("a.txt", "x\n").add({"a.txt"}); }},
      {"ignored files never appear",
       [](TestRepo& r) { r.write(".gitignore", "*.log\nbuild/\n").write("x.log", "l").write("build/o", "o"); }},
      {"odd names", [](TestRepo& r) { r.write("-dash.txt", "e\n").write("sp ace é.txt", "t\n").write("a[1].txt", "w"); }},
      {"staged change in a folder", [](TestRepo& r) { r.write("dir/c.txt", "c2\n").add({"dir/c.txt"}); }},
      // A change of the same size, and changes of what stands at a tracked path.
      {"same-size edit", [](TestRepo& r) { r.write("b.txt", "BRAVO\n"); }},
      {"tracked folder replaced by a file", [](TestRepo& r) { r.remove("dir").write("dir", "now a file\n"); }},
      {"tracked file replaced by a folder", [](TestRepo& r) { r.remove("a.txt").write("a.txt/inner.txt", "i\n"); }},
      {"tracked folder replaced by a link to a copy of it",
       [](TestRepo& r) { r.write("copy/c.txt", "charlie\n").remove("dir").symlink("dir", "copy"); }},
      {"untracked files beside tracked ones deep down",
       [](TestRepo& r) { r.write("dir/new.txt", "n").write("dir/sub/x", "x"); }},
      // The index's cached tree: whole again after a reset, naming another commit's tree
      // after a soft one, in the index's other versions.
      {"staged, then reset", [](TestRepo& r) { r.write("a.txt", "x\n").add({"a.txt"}).git({"reset", "-q"}); }},
      {"HEAD moved back, the index kept",
       [](TestRepo& r) { r.commit("second", {{"a.txt", "second\n"}}).git({"reset", "-q", "--soft", "HEAD~1"}); }},
      {"index of version 4, edited on disk",
       [](TestRepo& r) { r.git({"update-index", "--index-version", "4"}); r.write("dir/c.txt", "c2\n"); }},
      {"index of version 4, a change staged",
       [](TestRepo& r) { r.git({"update-index", "--index-version", "4"}); r.write("b.txt", "b2\n").add({"b.txt"}); }},
      {"index with extended flags, written whole by a commit",
       [](TestRepo& r) {
         r.git({"update-index", "--skip-worktree", "b.txt"});
         r.git({"commit", "-q", "--allow-empty", "-m", "again"});
         r.write("a.txt", "changed\n");
       }},
  };
  for (const auto& c : cases)
    for (bool aged : {false, true}) {
      SCOPED_TRACE(aged ? "aged" : "fresh");
      auto repo = base_repo();
      if (aged) age_files(repo);
      c.make(repo);
      auto handle = open(repo);
      auto ours = engine().status_entries(handle);
      ASSERT_TRUE(ours.ok()) << c.name << ": " << failure_text(ours);
      auto theirs = git_status_entries(repo);
      EXPECT_EQ(show(sorted(*ours)), show(sorted(theirs))) << c.name;
      // A file changed on both sides: the staged record first, the other right after it.
      for (std::size_t i = 0; i + 1 < ours->size(); ++i)
        if ((*ours)[i].path == (*ours)[i + 1].path) {
          EXPECT_TRUE((*ours)[i].staged && !(*ours)[i + 1].staged) << c.name;
        }
    }
}

TEST(Status, AWideTreeReadInParallelMatchesGit) {
  // Enough files for several reading threads; a few changes of each kind, far apart.
  auto repo = TestRepo::create("wide");
  testkit::Files files;
  for (int d = 0; d < 40; ++d)
    for (int f = 0; f < 60; ++f)
      files.push_back({"d" + std::to_string(d % 8) + "/s" + std::to_string(d) + "/f" + std::to_string(f) + ".txt",
                       "file " + std::to_string(d * 100 + f) + "\n"});
  repo.commit("wide", files);
  age_files(repo);
  repo.write("d0/s0/f0.txt", "edited\n")
      .write("d3/s11/f7.txt", "FILE 1107\n")  // same size
      .remove("d5/s21/f59.txt")
      .write("d7/s39/new.txt", "n\n")
      .write("fresh/a/b.txt", "b\n")
      .write("d1/s9/f1.txt", "staged\n")
      .add({"d1/s9/f1.txt"})
      .remove("d2/s10")
      .symlink("d2/s10", "../d0/s0")
      .write(".gitignore", "*.log\n")
      .write("d4/s4/x.log", "ignored\n");
  auto handle = open(repo);
  auto ours = engine().status_entries(handle);
  ASSERT_GIT_OK(ours);
  EXPECT_EQ(show(sorted(*ours)), show(sorted(git_status_entries(repo))));
  EXPECT_EQ(ours->size(), 68u);  // 60 files gone behind the link, the link, and seven more
}

TEST(Status, StatusAndWorkingDiffsRunNoProgramTheRepositoryNames) {
  auto repo = base_repo();
  PlantedPrograms programs(repo, "* filter=x diff=tc\nb.txt filter=y\n");
  // Edited, touched and new files, so every one of them is read and hashed.
  repo.write("a.txt", "edited\n").write("b.txt", "BRAVO\n").write("new.txt", "n\n");
  repo.write("dir/c.txt", "charlie\n");
  auto handle = open(repo);
  EXPECT_GIT_OK(engine().status_entries(handle));
  EXPECT_GIT_OK(engine().working_diffs(handle, false));
  EXPECT_GIT_OK(engine().working_patch(handle, false));
  EXPECT_EQ(programs.marks_left(), "");
  repo.git({"status", "--porcelain"});
  EXPECT_NE(programs.marks_left(), "");  // git's own status does start them
}

// The status's own look at the files whose stat data changed reads each through the file it
// opened itself: what is no regular file there (a named pipe, a link) is left to libgit2 at
// once, and files small and large, filtered or not, are judged as git judges them.
TEST(Status, OwnJudgingReadsOnlyRegularFilesItOpenedItself) {
  std::string big;
  while (big.size() <= (16u << 20)) big += "0123456789abcdef\n";
  auto repo = TestRepo::create();
  repo.commit("base", {{".gitattributes", "*.crlf text eol=crlf\n"},
                       {"big.bin", big},
                       {"big.crlf", big},
                       {"edited.txt", "e\n"},
                       {"link.txt", "l\n"},
                       {"pipe.txt", "p\n"},
                       {"same.txt", "s\n"},
                       {"small.crlf", "a\nb\n"}});
  age_files(repo);
  repo.write("big.bin", big).write("big.crlf", big).write("same.txt", "s\n").write("small.crlf", "a\nb\n");
  repo.write("edited.txt", "E\n").write("copy.txt", "l\n").remove("link.txt").symlink("link.txt", "copy.txt");
  // No writer ever comes: a read that waited on it would never end.
  ASSERT_EQ(::mkfifo((repo.remove("pipe.txt").root() + "/pipe.txt").c_str(), 0644), 0);
  auto handle = open(repo);
  git_index* raw_index = nullptr;
  ASSERT_EQ(git_repository_index(&raw_index, raw(handle)), 0);
  IndexHandle index(raw_index);
  const std::vector<std::string> candidates{"big.bin",  "big.crlf", "edited.txt", "link.txt",
                                            "pipe.txt", "same.txt", "small.crlf"};
  const FileVerdicts v = judge_tracked_files(raw(handle), raw_index, candidates, {}, CleanRules());
  EXPECT_EQ(v.judged, (std::vector<std::string>{"big.bin", "big.crlf", "edited.txt", "same.txt", "small.crlf"}));
  EXPECT_EQ(v.modified, std::vector<std::string>{"edited.txt"});
}

// Files touched (the same bytes, a new time) or edited to the same size, below attribute
// files of every kind, some converted by their line endings: a file a filter applies to but
// hashed without it would show as modified where git finds it clean.
TEST(Status, TouchedFilesBelowAttributeFilesMatchGit) {
  const std::string crlf = "one\r\ntwo\r\n";
  auto repo = TestRepo::create();
  repo.commit("base", {{".gitattributes", "[attr]crlfy text eol=crlf\n*.w text eol=crlf\n*.mac crlfy\n"},
                       {"sub/.gitattributes", "*.s text eol=crlf\n"},
                       {"idx/.gitattributes", "*.i text eol=crlf\n"},
                       {"a.w", crlf},
                       {"b.mac", crlf},
                       {"sub/c.s", crlf},
                       {"sub/deeper/d.s", crlf},
                       {"idx/e.i", crlf},
                       {"f.info", crlf},
                       {"plain.txt", "plain\n"},
                       {"sub/plain.txt", "plain\n"},
                       {"edited.txt", "edited\n"},
                       {"sub/edited.w", crlf}});
  // Enough plain files to be shared out among threads, three of them edited.
  testkit::Files many;
  for (int i = 0; i < 450; ++i) many.push_back({"many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n"});
  repo.commit("many", many);
  repo.write(".git/info/attributes", "*.info text eol=crlf\n");
  repo.git({"add", "--renormalize", "f.info"});
  repo.commit("info");
  repo.remove("idx/.gitattributes");
  age_files(repo);
  for (const char* p : {"a.w", "b.mac", "sub/c.s", "sub/deeper/d.s", "idx/e.i", "f.info"}) repo.write(p, crlf);
  repo.write("plain.txt", "plain\n").write("sub/plain.txt", "plain\n");
  repo.write("edited.txt", "EDITED\n").write("sub/edited.w", "ONE\r\ntwo\r\n");
  for (const auto& [path, text] : many) repo.write(path, text);
  repo.write("many/f7.txt", "FILE 7\n").write("many/f250.txt", "FILE 250\n").write("many/f449.txt", "FILE 449\n");
  auto handle = open(repo);
  auto ours = engine().status_entries(handle);
  ASSERT_GIT_OK(ours);
  EXPECT_EQ(show(sorted(*ours)), show(sorted(git_status_entries(repo))));
  EXPECT_EQ(show(sorted(*ours)),
            "edited.txt worktree modified\nidx/.gitattributes worktree deleted\nmany/f250.txt worktree modified\n"
            "many/f449.txt worktree modified\nmany/f7.txt worktree modified\nsub/edited.w worktree modified\n");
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
  EXPECT_EQ(text_of(r.error()), tarnwick::translate("error.repo.bare"));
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
