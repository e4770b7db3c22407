// Blame against git blame --porcelain: a committed file, a file at a revision, and the
// working file with separate local edits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "git_outputs.h"
#include "helpers.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

void commit_by(TestRepo& repo, const std::string& author, long time, const std::string& message,
               const testkit::Files& files) {
  const std::string date = "@" + std::to_string(time) + " +0000";
  ::setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
  ::setenv("GIT_AUTHOR_NAME", author.c_str(), 1);
  repo.commit(message, files);
  ::setenv("GIT_AUTHOR_DATE", "2024-01-02T03:04:05Z", 1);
  ::setenv("GIT_AUTHOR_NAME", "Tarnwick Test", 1);
}

// git's blame in the engine's form: lines not committed yet carry nothing.
std::vector<BlameLine> git_blame(const TestRepo& repo, const std::vector<std::string>& args) {
  std::vector<std::string> full{"blame", "--porcelain"};
  full.insert(full.end(), args.begin(), args.end());
  auto lines = parse_blame_porcelain(repo.git(full));
  for (auto& l : lines)
    if (l.oid == std::string(40, '0')) l = BlameLine{l.lineno, l.content, "", "", "", 0, ""};
  return lines;
}

// The engine's blame of the working file `path`, checked against git's, and how many of its
// lines belong to no commit yet.
struct WorkingBlame {
  std::vector<BlameLine> lines;
  int uncommitted = 0;
};
WorkingBlame working_blame_as_git(const TestRepo& repo, const std::string& path) {
  Repository handle = open(repo);
  auto ours = engine().blame_worktree_file(handle, path);
  EXPECT_GIT_OK(ours);
  if (!ours.ok()) return {};
  EXPECT_EQ(show(*ours), show(git_blame(repo, {"--", path})));
  WorkingBlame out{*ours};
  for (const auto& l : *ours) out.uncommitted += l.oid.empty();
  return out;
}

// Four commits by different authors, each touching its own part of one file.
TestRepo layered() {
  auto repo = TestRepo::create("blame");
  commit_by(repo, "Ada", 1000, "first version", {{"f.txt", numbered(1, 40)}, {"other.txt", "o\n"}});
  std::string t = numbered(1, 40);
  t.replace(t.find("line 5\n"), 7, "line five\n");
  commit_by(repo, "Bob", 2000, "rename line five", {{"f.txt", t}});
  t.replace(t.find("line 20\n"), 8, "line twenty\nline twenty-bis\n");
  commit_by(repo, "Cyd", 3000, "twenty and more", {{"f.txt", t}});
  t += "line 41\nline 42\n";
  commit_by(repo, "Dee", 4000, "append two", {{"f.txt", t}});
  return repo;
}

TEST(Blame, CommittedFileAndFileAtRevisionAgreeWithGit) {
  auto repo = layered();
  Repository handle = open(repo);
  auto ours = engine().blame_worktree_file(handle, "f.txt");
  ASSERT_GIT_OK(ours);
  EXPECT_EQ(show(*ours), show(git_blame(repo, {"--", "f.txt"})));
  EXPECT_EQ(ours->size(), 43u);

  for (const std::string rev : {"HEAD", "HEAD~1", "HEAD~2", "HEAD~3"}) {
    SCOPED_TRACE(rev);
    auto at = engine().blame_file_at_revision(handle, "f.txt", rev);
    ASSERT_GIT_OK(at);
    EXPECT_EQ(show(*at), show(git_blame(repo, {rev, "--", "f.txt"})));
  }
  auto missing = engine().blame_file_at_revision(handle, "new.txt", "HEAD");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(text_of(missing.error()).substr(0, 4), "git:");
  EXPECT_FALSE(engine().blame_file_at_revision(handle, "f.txt", "nope").ok());
}

TEST(Blame, WorkingFileWithSeparateLocalEditsAgreesWithGit) {
  auto repo = layered();
  std::string t = repo.read("f.txt");
  // Several separate edits: a changed line, an inserted line, a removed line, a new ending.
  t.replace(t.find("line 2\n"), 7, "line 2 edited\n");
  t.replace(t.find("line 12\n"), 8, "line 12\ninserted after twelve\n");
  t.replace(t.find("line 30\n"), 8, "");
  t += "brand new last line\n";
  repo.write("f.txt", t);
  EXPECT_EQ(working_blame_as_git(repo, "f.txt").uncommitted, 3);
}

TEST(Blame, RenamesFollowedMovesCopiesAndWhitespaceChangesNot) {
  // Each history's last commit changes the file in one way; the line named is attributed
  // as git's plain blame attributes it: a renamed file keeps its lines' commits, while a
  // line moved inside the file, copied from another or changed only in its spaces belongs
  // to that last commit.
  struct Case {
    const char* name;
    std::string path;        // the blamed file after the last commit
    std::string line;        // one of its lines
    const char* owner;       // the revision that line is attributed to
    void (*last)(TestRepo&);  // the last commit, on a first commit of f.txt = line 1..10
  } cases[] = {
      {"renamed", "g.txt", "line 3", "HEAD~1",
       [](TestRepo& r) {
         r.git({"mv", "f.txt", "g.txt"});
         r.commit("rename");
       }},
      {"lines moved inside the file", "f.txt", "line 2", "HEAD",
       [](TestRepo& r) { r.commit("move", {{"f.txt", numbered(4, 10) + numbered(1, 3)}}); }},
      {"lines copied from another file", "copy.txt", "line 5", "HEAD",
       [](TestRepo& r) { r.commit("copy", {{"copy.txt", numbered(1, 10)}}); }},
      {"indentation only", "f.txt", "  line 6", "HEAD",
       [](TestRepo& r) {
         std::string t = numbered(1, 10);
         t.replace(t.find("line 6\n"), 7, "  line 6\n");
         r.commit("indent", {{"f.txt", t}});
       }},
      {"trailing spaces only", "f.txt", "line 7 ", "HEAD",
       [](TestRepo& r) {
         std::string t = numbered(1, 10);
         t.replace(t.find("line 7\n"), 7, "line 7 \n");
         r.commit("space", {{"f.txt", t}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto repo = TestRepo::create("blame-shapes");
    commit_by(repo, "Ada", 1000, "first", {{"f.txt", numbered(1, 10)}});
    c.last(repo);
    Repository handle = open(repo);
    const std::string expected = show(git_blame(repo, {"--", c.path}));
    for (bool at_head : {false, true}) {
      SCOPED_TRACE(at_head ? "at HEAD" : "working file");
      auto r = at_head ? engine().blame_file_at_revision(handle, c.path, "HEAD")
                       : engine().blame_worktree_file(handle, c.path);
      ASSERT_GIT_OK(r);
      EXPECT_EQ(show(*r), expected);
      auto line = std::find_if(r->begin(), r->end(), [&](const BlameLine& l) { return l.content == c.line; });
      ASSERT_NE(line, r->end());
      EXPECT_EQ(line->oid, repo.rev(c.owner));
    }
  }
}

TEST(Blame, WorkingFileDuringAMergeKeepsToHeadsHistory) {
  // Stopped before committing a merge that brought a line from the other branch: that line is
  // not in HEAD's history yet, so it belongs to no commit (git's own blame would name the
  // merged commit); the other lines keep HEAD's commits, and a later line edited on disk is
  // not committed either.
  auto repo = TestRepo::create("blame-merge");
  commit_by(repo, "Ada", 1000, "first", {{"f.txt", "a\nb\nc\n"}});
  repo.git({"checkout", "-q", "-b", "side"});
  commit_by(repo, "Bob", 2000, "side line", {{"f.txt", "a\nb\nc\nside\n"}});
  repo.git({"checkout", "-q", "main"});
  commit_by(repo, "Cyd", 3000, "top line", {{"f.txt", "top\na\nb\nc\n"}});
  repo.git({"merge", "-q", "--no-commit", "--no-ff", "side"});
  repo.write("f.txt", repo.read("f.txt") + "local\n");
  Repository handle = open(repo);
  auto ours = engine().blame_worktree_file(handle, "f.txt");
  ASSERT_GIT_OK(ours);
  std::vector<std::pair<std::string, std::string>> owners;
  for (const auto& l : *ours) owners.emplace_back(l.content, l.oid);
  const std::string first = repo.rev("HEAD~1"), top = repo.rev("HEAD");
  EXPECT_EQ(owners, (std::vector<std::pair<std::string, std::string>>{
                        {"top", top}, {"a", first}, {"b", first}, {"c", first}, {"side", ""}, {"local", ""}}));
  EXPECT_EQ((*ours)[4].author, "");
}

TEST(Blame, LineLimitLineEndsAndFilesWithoutBlame) {
  auto repo = TestRepo::create("blame-edges");
  repo.commit("files", {{"long.txt", numbered(1, 4001)},
                        {"crlf.txt", "one\r\ntwo\r\n"},
                        {"noeol.txt", "a\nb"},
                        {"empty.txt", ""},
                        {"image.png", std::string("\x89PNG\0\0", 6)},
                        {"latin1.txt", "caf\xE9\n"}});
  repo.symlink("link", "long.txt");
  repo.add({"link"});
  repo.git({"commit", "-q", "-m", "link"});
  Repository handle = open(repo);

  auto long_file = engine().blame_worktree_file(handle, "long.txt");
  ASSERT_GIT_OK(long_file);
  ASSERT_EQ(long_file->size(), 4000u);
  EXPECT_EQ(long_file->back().lineno, 4000u);
  auto git_long = git_blame(repo, {"-L", "1,4000", "--", "long.txt"});
  EXPECT_EQ(show(*long_file), show(git_long));
  auto long_at = engine().blame_file_at_revision(handle, "long.txt", "HEAD");
  ASSERT_GIT_OK(long_at);
  EXPECT_EQ(show(*long_at), show(git_long));
  // A file so long that git is asked for its first lines only.
  repo.commit("huge", {{"huge.txt", numbered(1, 200001)}});
  const std::string git_huge = show(git_blame(repo, {"-L", "1,4000", "--", "huge.txt"}));
  for (bool at_head : {false, true}) {
    SCOPED_TRACE(at_head ? "huge.txt at HEAD" : "huge.txt");
    auto huge = at_head ? engine().blame_file_at_revision(handle, "huge.txt", "HEAD")
                        : engine().blame_worktree_file(handle, "huge.txt");
    ASSERT_GIT_OK(huge);
    EXPECT_EQ(show(*huge), git_huge);
  }

  struct Case {
    const char* path;
    std::vector<std::string> contents;
  } cases[] = {
      {"crlf.txt", {"one", "two"}},
      {"noeol.txt", {"a", "b"}},
      {"empty.txt", {}},
      {"image.png", {}},
      {"latin1.txt", {"caf\xEF\xBF\xBD"}},
      {"link", {"long.txt"}},  // a link is blamed as its link text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (bool at_head : {false, true}) {
      auto r = at_head ? engine().blame_file_at_revision(handle, c.path, "HEAD")
                       : engine().blame_worktree_file(handle, c.path);
      ASSERT_GIT_OK(r);
      std::vector<std::string> contents;
      for (const auto& l : *r) {
        contents.push_back(l.content);
        EXPECT_FALSE(l.oid.empty());
      }
      EXPECT_EQ(contents, c.contents);
    }
  }
}

TEST(Blame, WorkingFileAfterTheRepositorysLineEndingRules) {
  // Committed with "\n", on disk with "\r\n" and one line edited: the rules decide whether
  // the other lines still count as committed, exactly as for git's own blame.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> config;
    std::string attributes;  // committed .gitattributes, if any
    int uncommitted;         // lines of the working file git counts as not committed
  } cases[] = {
      {"core.autocrlf=true", {{"core.autocrlf", "true"}}, "", 1},
      {"core.autocrlf=input", {{"core.autocrlf", "input"}}, "", 1},
      {"text attribute with core.eol=crlf", {{"core.eol", "crlf"}}, "*.txt text\n", 1},
      {"text=auto attribute", {}, "* text=auto\n", 1},
      {"eol=crlf attribute", {}, "f.txt eol=crlf\n", 1},
      {"no rule: every line differs", {}, "", 8},
      {"-text attribute wins over core.autocrlf", {{"core.autocrlf", "true"}}, "f.txt -text\n", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto repo = TestRepo::create("blame-eol");
    testkit::Files files{{"f.txt", numbered(1, 8)}};
    if (!c.attributes.empty()) files.push_back({".gitattributes", c.attributes});
    repo.commit("lf", files);
    for (const auto& [key, value] : c.config) repo.git({"config", key, value});
    std::string crlf;
    for (int i = 1; i <= 8; ++i) crlf += (i == 4 ? "line four\r\n" : "line " + std::to_string(i) + "\r\n");
    repo.write("f.txt", crlf);
    auto ours = working_blame_as_git(repo, "f.txt");
    EXPECT_EQ(ours.uncommitted, c.uncommitted);
    ASSERT_EQ(ours.lines.size(), 8u);
    EXPECT_EQ(ours.lines[3].content, "line four");  // the file's own text, line end removed
  }
}

TEST(Blame, RunsNoProgramTheRepositoryNames) {
  // Blames of the working file (with a local edit) and of a revision start none of them.
  auto repo = layered();
  PlantedPrograms programs(repo, "f.txt filter=x diff=tc\nother.txt filter=y\n");
  std::string t = repo.read("f.txt");
  t.replace(t.find("line 2\n"), 7, "line 2 edited\n");
  repo.write("f.txt", t);
  // What git alone would say, with git's programs off too.
  const std::string expected = show(git_blame(repo, {"--no-textconv", "--", "f.txt"}));
  programs.marks_left();

  Repository handle = open(repo);
  auto worktree = engine().blame_worktree_file(handle, "f.txt");
  ASSERT_GIT_OK(worktree);
  EXPECT_EQ(show(*worktree), expected);
  EXPECT_GIT_OK(engine().blame_file_at_revision(handle, "f.txt", "HEAD~1"));
  EXPECT_GIT_OK(engine().blame_worktree_file(handle, "other.txt"));
  EXPECT_EQ(programs.marks_left(), "");

  // The fixture's programs do run for git's plain blame and status.
  repo.git({"blame", "--porcelain", "--", "f.txt"});
  repo.git({"status", "--porcelain"});
  const std::string ran = programs.marks_left();
  for (const char* program : {"monitor", "clean", "textconv"})
    EXPECT_NE(ran.find(program), std::string::npos) << program;
}

TEST(Blame, RefusalsAndFailuresOfTheWorkingFile) {
  auto outside = testkit::IsolatedEnv::get().new_folder("blame-outside");
  testkit::TestRepo(outside).write("c.txt", "outside\n");
  auto repo = TestRepo::create("blame-fail");
  repo.commit("one", {{"a.txt", "a\n"}, {"dir/c.txt", "c\n"}, {"pipe.txt", "p\n"}});
  repo.write("untracked.txt", "u\n").remove("dir").symlink("dir", outside.string()).remove("pipe.txt");
  // No writer ever comes: a read that waited on it would never end.
  ASSERT_EQ(::mkfifo((repo.root() + "/pipe.txt").c_str(), 0644), 0);
  Repository handle = open(repo);
  struct Case {
    std::string path, error;
  } cases[] = {
      {"/etc/passwd", "error"},     // absolute
      {"../outside.txt", "error"},  // traversal
      {"missing.txt", "io:"},
      {"untracked.txt", "git:"},
      {std::string("a\0.txt", 6), "git:data contained a nul byte"},
      {"dir/c.txt", tarnwick::translate("error.path.beyondLink", {{"path", "dir/c.txt"}})},
      {"pipe.txt", tarnwick::translate("error.blame.notAFile", {{"path", "pipe.txt"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = engine().blame_worktree_file(handle, c.path);
    ASSERT_FALSE(r.ok());
    std::string text = text_of(r.error());
    if (c.error == "error")
      EXPECT_TRUE(r.error().as<GitError::Message>()) << text;
    else
      EXPECT_EQ(text.substr(0, c.error.size()), c.error);
  }
  auto bare = TestRepo::create("blame-bare", true);
  Repository bare_handle = open(bare);
  auto r = engine().blame_worktree_file(bare_handle, "a.txt");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().as<GitError::Message>());
}

// A working file past the largest blamed, sparse so that it costs no disk: refused by its
// size, in the interface language, before any of it is read.
TEST(Blame, AWorkingFileTooLargeIsRefusedUnread) {
  auto repo = TestRepo::create("blame-sparse");
  repo.commit("one", {{"big.txt", "a\n"}});
  fs::resize_file(repo.path() / "big.txt", std::uintmax_t(2) << 30);
  Repository handle = open(repo);
  const auto before = bytes_read();
  auto r = engine().blame_worktree_file(handle, "big.txt");
  const auto after = bytes_read();
  EXPECT_EQ(failure_text(r), tarnwick::translate("error.blame.tooLarge", {{"path", "big.txt"}, {"mib", "256"}}));
  if (before && after) EXPECT_LT(*after - *before, std::uint64_t(16) << 20);
}

}  // namespace
