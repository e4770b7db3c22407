// Resolving conflicted files one at a time, and continuing or aborting the operation that
// left them, checked against git's own view of the index and the history.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "helpers.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

// main and side change src/a.txt both, side deletes d.txt that main changes, both add
// bin (side's version holds zero bytes); the merge of side stops on all three.
TestRepo merge_stopped() {
  auto repo = TestRepo::create("resolve");
  repo.fork({.base = {{"src/a.txt", "1\n2\n3\n"}, {"d.txt", "keep\n"}, {"ok.txt", "ok\n"}},
             .removed = {"d.txt"},
             .side = {{"src/a.txt", "1\nside\n3\n"}, {"bin", std::string("\x00\x01\xff", 3)}},
             .main = {{"src/a.txt", "1\nmain\n3\n"}, {"d.txt", "changed\n"}, {"bin", "main\n"}}});
  repo.git_run({"merge", "--no-edit", "side"});
  return repo;
}

std::string unmerged(const TestRepo& repo) { return repo.git({"ls-files", "-u"}); }
std::string unmerged(const TestRepo& repo, const std::string& path) {
  return repo.git({"ls-files", "-u", "--", path});
}
// The staged entry of a path (stage 0) as git lists it; empty when the index has none.
std::string staged(const TestRepo& repo, const std::string& path) {
  return repo.git({"ls-files", "-s", "--", path});
}
std::string staged_content(const TestRepo& repo, const std::string& path) {
  return repo.git({"cat-file", "blob", ":0:" + path});
}

void resolve_all_with_git(const TestRepo& repo) {
  // Whatever each conflict holds, take the current side's text or drop the path.
  repo.git({"checkout", "--ours", "--", "src/a.txt"});
  repo.git({"add", "-A"});
}

}  // namespace

TEST(ResolveConflict, WithContentWritesStagesOrDeletes) {
  auto repo = merge_stopped();
  auto handle = open(repo);

  // The folder is gone and the path is written with a doubled slash: both come back right.
  fs::remove_all(repo.file("src"));
  ASSERT_GIT_OK(engine().resolve_with_content(handle, "src//a.txt", std::string("mine\r\nno BOM\n")));
  EXPECT_EQ(repo.read("src/a.txt"), "mine\r\nno BOM\n");
  EXPECT_EQ(staged_content(repo, "src/a.txt"), "mine\r\nno BOM\n");
  EXPECT_EQ(unmerged(repo, "src/a.txt"), "");

  // The empty text is a content: an empty file, staged.
  ASSERT_GIT_OK(engine().resolve_with_content(handle, "./bin", std::string()));
  EXPECT_EQ(repo.read("bin"), "");
  EXPECT_EQ(trimmed(repo.git({"rev-parse", ":0:bin"})), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");  // empty blob

  // No content: the file goes and so does its entry.
  ASSERT_TRUE(repo.exists("d.txt"));
  ASSERT_GIT_OK(engine().resolve_with_content(handle, "d.txt", std::nullopt));
  EXPECT_FALSE(repo.exists("d.txt"));
  EXPECT_EQ(staged(repo, "d.txt"), "");
  EXPECT_EQ(unmerged(repo), "");
  // git agrees nothing is left to resolve: no unmerged record in its status.
  EXPECT_EQ(repo.git({"status", "--porcelain=v2"}).find("\nu "), std::string::npos);
}

TEST(ResolveConflict, APathThatIsNotConflictedChangesNothing) {
  auto repo = merge_stopped();
  auto handle = open(repo);
  const std::string before = repo.git({"status", "--porcelain=v2"});
  const std::string index_before = repo.git({"ls-files", "-s"});
  for (const char* path : {"ok.txt", "nothing.txt", "src", "/src/a.txt/..", "../src/a.txt", "", "src\\a.txt"}) {
    const std::string not_in_conflict = translate("error.app.conflictNotFound", {{"path", path}});
    EXPECT_EQ(failure_text(engine().resolve_with_content(handle, path, std::string("x"))), not_in_conflict);
    EXPECT_EQ(failure_text(engine().resolve_from_worktree(handle, path)), not_in_conflict);
    EXPECT_EQ(failure_text(engine().resolve_with_side(handle, path, true)), not_in_conflict);
  }
  EXPECT_EQ(repo.read("ok.txt"), "ok\n");
  EXPECT_FALSE(repo.exists("nothing.txt"));
  EXPECT_EQ(repo.git({"status", "--porcelain=v2"}), before);
  EXPECT_EQ(repo.git({"ls-files", "-s"}), index_before);
}

TEST(ResolveConflict, SidesTakeTheStoredVersionOrDelete) {
  auto repo = merge_stopped();
  auto handle = open(repo);

  // Only the path exactly as the index holds it.
  EXPECT_EQ(failure_text(engine().resolve_with_side(handle, "./src/a.txt", true)),
            translate("error.app.conflictNotFound", {{"path", "./src/a.txt"}}));
  ASSERT_GIT_OK(engine().resolve_with_side(handle, "src/a.txt", true));
  EXPECT_EQ(repo.read("src/a.txt"), "1\nside\n3\n");
  EXPECT_EQ(staged_content(repo, "src/a.txt"), "1\nside\n3\n");

  // Binary content byte for byte.
  ASSERT_GIT_OK(engine().resolve_with_side(handle, "bin", true));
  EXPECT_EQ(repo.read("bin"), std::string("\x00\x01\xff", 3));
  EXPECT_EQ(trimmed(repo.git({"rev-parse", ":0:bin"})), trimmed(repo.git({"rev-parse", "side:bin"})));

  // The incoming side deleted d.txt.
  ASSERT_GIT_OK(engine().resolve_with_side(handle, "d.txt", true));
  EXPECT_FALSE(repo.exists("d.txt"));
  EXPECT_EQ(staged(repo, "d.txt"), "");
  EXPECT_EQ(unmerged(repo), "");
}

TEST(ResolveConflict, CurrentSideRestoresOrDeletesWhatItHas) {
  auto repo = merge_stopped();
  auto handle = open(repo);
  repo.remove("d.txt");
  ASSERT_GIT_OK(engine().resolve_with_side(handle, "d.txt", false));
  EXPECT_EQ(repo.read("d.txt"), "changed\n");
  EXPECT_EQ(staged_content(repo, "d.txt"), "changed\n");

  // A file the current side deleted: a cherry-pick of a change to it onto a branch without it.
  auto other = TestRepo::create("resolve-ours-deleted");
  other.commit("base", {{"f.txt", "1\n"}});
  other.git({"checkout", "-q", "-b", "side"});
  other.commit("side", {{"f.txt", "2\n"}});
  other.git({"checkout", "-q", "main"});
  other.git({"rm", "-q", "f.txt"});
  other.commit("gone");
  other.git_run({"cherry-pick", "side"});
  ASSERT_NE(unmerged(other, "f.txt"), "");
  auto h2 = open(other);
  ASSERT_GIT_OK(engine().resolve_with_side(h2, "f.txt", false));
  EXPECT_FALSE(other.exists("f.txt"));
  EXPECT_EQ(staged(other, "f.txt"), "");
  EXPECT_EQ(unmerged(other), "");
}

TEST(ResolveConflict, FromDiskStagesTheFileAsItIs) {
  auto repo = merge_stopped();
  auto handle = open(repo);
  const std::string with_markers = repo.read("src/a.txt");
  ASSERT_NE(with_markers.find("<<<<<<<"), std::string::npos);
  ASSERT_GIT_OK(engine().resolve_from_worktree(handle, "src//a.txt"));
  EXPECT_EQ(staged_content(repo, "src/a.txt"), with_markers);
  EXPECT_EQ(unmerged(repo, "src/a.txt"), "");

  // Deleted by the user: not staged from disk; resolving it as deleted is the way.
  repo.remove("d.txt");
  EXPECT_EQ(failure_text(engine().resolve_from_worktree(handle, "d.txt")), "encoding:d.txt");
  EXPECT_NE(unmerged(repo, "d.txt"), "");
  ASSERT_GIT_OK(engine().resolve_with_content(handle, "d.txt", std::nullopt));
  EXPECT_EQ(unmerged(repo, "d.txt"), "");
}

// A named pipe where the conflicted file stood is no resolution: refused as git add refuses
// it, without the pipe being opened (a read of it would wait for a writer with the
// repository's locks held), and the conflict stays. A writer waits at the pipe throughout:
// it gets through only if something opens the pipe to read.
TEST(ResolveConflict, FromDiskANamedPipeIsRefusedUnopened) {
  auto repo = merge_stopped();
  auto twin = merge_stopped();
  for (auto* r : {&repo, &twin}) {
    r->remove("src/a.txt");
    ASSERT_EQ(::mkfifo(r->file("src/a.txt").c_str(), 0644), 0);
  }
  EXPECT_NE(twin.git_run({"add", "--", "src/a.txt"}).code, 0);
  const std::string before = unmerged(repo);
  const fs::path pipe = repo.file("src/a.txt");
  std::atomic<bool> released{false}, read_from{false};
  std::thread writer([&] {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0 && !released) read_from = true;
    if (fd >= 0) ::close(fd);
  });
  auto handle = open(repo);
  const std::string said = failure_text(engine().resolve_from_worktree(handle, "src/a.txt"));
  released = true;
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) ::close(reader);
  EXPECT_FALSE(read_from);
  EXPECT_EQ(said, translate("error.stage.notAFile", {{"path", "src/a.txt"}}));
  EXPECT_EQ(unmerged(repo), before);
  EXPECT_EQ(unmerged(repo), unmerged(twin));
}

TEST(ResolveConflict, NothingIsWrittenThroughASymbolicLink) {
  // Both sides add "cfg" as a link to a file outside the working tree, to different files.
  auto repo = TestRepo::create("resolve-links");
  const fs::path outside = testkit::IsolatedEnv::get().new_folder("outside");
  TestRepo out(outside);  // only its files: they must survive
  out.write("target.txt", "precious\n").write("dir/x.txt", "also precious\n");
  repo.commit("base", {{"keep.txt", "k\n"}});
  repo.git({"checkout", "-q", "-b", "side"});
  repo.symlink("cfg", (outside / "other.txt").string()).add({"cfg"});
  repo.commit("side");
  repo.git({"checkout", "-q", "main"});
  repo.symlink("cfg", (outside / "target.txt").string()).add({"cfg"});
  repo.commit("main");
  repo.git_run({"merge", "--no-edit", "side"});
  ASSERT_NE(unmerged(repo, "cfg"), "");
  ASSERT_TRUE(fs::is_symlink(repo.file("cfg")));
  auto handle = open(repo);

  // The link is replaced by a file: the file it pointed to keeps its content.
  ASSERT_GIT_OK(engine().resolve_with_content(handle, "cfg", std::string("written\n")));
  EXPECT_FALSE(fs::is_symlink(repo.file("cfg")));
  EXPECT_EQ(repo.read("cfg"), "written\n");
  EXPECT_EQ(out.read("target.txt"), "precious\n");

  // A conflicted file whose folder is now a link to a folder outside is refused untouched.
  auto nested = merge_stopped();
  auto h2 = open(nested);
  fs::remove_all(nested.file("src"));
  fs::create_symlink(outside / "dir", nested.file("src"));
  for (const std::string& failure :
       {failure_text(engine().resolve_with_content(h2, "src/a.txt", std::string("x"))),
        failure_text(engine().resolve_with_side(h2, "src/a.txt", true)),
        failure_text(engine().resolve_with_content(h2, "src/a.txt", std::nullopt)),
        failure_text(engine().resolve_from_worktree(h2, "src/a.txt"))})
    EXPECT_EQ(failure, translate("error.path.beyondLink", {{"path", "src/a.txt"}}));
  EXPECT_EQ(out.read("dir/x.txt"), "also precious\n");
  EXPECT_FALSE(out.exists("dir/a.txt"));
  EXPECT_NE(unmerged(nested, "src/a.txt"), "");
}

TEST(ContinueOperation, RefusedWhileAConflictRemains) {
  set_locale("en");
  auto repo = merge_stopped();
  auto handle = open(repo);
  ASSERT_GIT_OK(engine().resolve_with_side(handle, "src/a.txt", false));
  ASSERT_GIT_OK(engine().resolve_with_side(handle, "bin", false));
  GitShim::get().clear();
  EXPECT_EQ(failure_text(engine().continue_operation(handle)), "There are still unresolved files");
  EXPECT_TRUE(GitShim::get().calls().empty());
  EXPECT_TRUE(repo.exists(".git/MERGE_HEAD"));
}

TEST(ContinueOperation, FinishesEachKindWithGitsOwnContinue) {
  // Each with git's own comment character and with another one the repository configures:
  // the message git prepared is cleaned of its comment lines ("Conflicts:" and the paths).
  struct Case {
    std::string kind;
    std::vector<std::string> args;
    std::string comment;
    std::string subject;
  } cases[] = {
      {"merge", {"commit", "--no-edit", "--cleanup=strip"}, "#", "Merge branch 'side'"},
      {"merge", {"commit", "--no-edit", "--cleanup=strip"}, ";", "Merge branch 'side'"},
      {"rebase", {"-c", "core.editor=true", "rebase", "--continue"}, ";", "side"},
      {"cherry-pick", {"-c", "core.editor=true", "cherry-pick", "--continue"}, "#", "side"},
      {"revert", {"-c", "core.editor=true", "revert", "--continue"}, ";", "Revert \"main\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.comment);
    auto repo = TestRepo::create("continue-" + c.kind);
    repo.fork({.base = {{"src/a.txt", "1\n2\n3\n"}},
               .side = {{"src/a.txt", "1\nside\n3\n"}},
               .main = {{"src/a.txt", "1\nmain\n3\n"}}});
    if (c.kind == "revert") repo.commit("later", {{"src/a.txt", "1\nlater\n3\n"}});
    if (c.comment != "#") repo.git({"config", "core.commentChar", c.comment});
    stop_in(repo, c.kind);
    auto handle = open(repo);
    ASSERT_EQ(*engine().operation_in_progress(handle), c.kind);
    ASSERT_GIT_OK(engine().resolve_with_content(handle, "src/a.txt", std::string("resolved\n")));
    const std::string stopped_at = trimmed(repo.head());

    GitShim::get().clear();
    ASSERT_GIT_OK(engine().continue_operation(handle));
    auto calls = GitShim::get().calls();
    ASSERT_EQ(calls.size(), 1u) << c.kind;
    EXPECT_EQ(after_folder(calls[0]), c.args) << c.kind;

    EXPECT_EQ(*engine().operation_in_progress(handle), "conflict") << c.kind;
    EXPECT_EQ(repo.git({"status", "--porcelain=v2"}), "") << c.kind;
    EXPECT_EQ(repo.read("src/a.txt"), "resolved\n") << c.kind;
    EXPECT_EQ(repo.git({"show", "HEAD:src/a.txt"}), "resolved\n") << c.kind;
    // One new commit on top of where the operation stopped; a merge has both parents.
    EXPECT_EQ(trimmed(repo.git({"rev-parse", "HEAD~1"})), stopped_at) << c.kind;
    if (c.kind == "merge") {
      EXPECT_EQ(trimmed(repo.git({"rev-parse", "HEAD^2"})), trimmed(repo.git({"rev-parse", "side"})));
    }
    // git noted the conflicts in the message it prepared; none of it stays in the commit.
    const std::string message = repo.git({"log", "-1", "--format=%B"});
    EXPECT_EQ(message.rfind(c.subject + "\n", 0), 0u) << message;
    EXPECT_EQ(message.find("Conflicts"), std::string::npos) << message;
    EXPECT_EQ(message.find("\n" + c.comment), std::string::npos) << message;
  }
}

TEST(ContinueOperation, WithoutAMarkerNothingRuns) {
  auto repo = merge_stopped();
  resolve_all_with_git(repo);
  fs::remove(repo.file(".git/MERGE_HEAD"));
  auto handle = open(repo);
  GitShim::get().clear();
  EXPECT_GIT_OK(engine().continue_operation(handle));
  EXPECT_TRUE(GitShim::get().calls().empty());
}

TEST(AbortOperation, EachKindGoesBackToWhereItStarted) {
  struct Case {
    std::string kind;
    std::vector<std::string> args;
  } cases[] = {
      {"merge", {"merge", "--abort"}},
      {"rebase", {"rebase", "--abort"}},
      {"cherry-pick", {"cherry-pick", "--abort"}},
      {"revert", {"revert", "--abort"}},
      {"conflict", {"reset", "--merge"}},  // a merge whose marker is gone
  };
  for (const auto& c : cases) {
    auto repo = TestRepo::create("abort-" + c.kind);
    repo.fork({.base = {{"src/a.txt", "1\n2\n3\n"}},
               .side = {{"src/a.txt", "1\nside\n3\n"}},
               .main = {{"src/a.txt", "1\nmain\n3\n"}}});
    // Where each operation starts from: a rebase from side, a revert from the later commit.
    std::string branch = c.kind == "rebase" ? "side" : "main";
    if (c.kind == "revert") repo.commit("later", {{"src/a.txt", "1\nlater\n3\n"}});
    const std::string before = trimmed(repo.git({"rev-parse", branch}));
    stop_in(repo, c.kind == "conflict" ? "merge" : c.kind);
    if (c.kind == "conflict") fs::remove(repo.file(".git/MERGE_HEAD"));
    auto handle = open(repo);
    ASSERT_EQ(*engine().operation_in_progress(handle), c.kind);
    ASSERT_NE(unmerged(repo), "") << c.kind;
    // A resolution made so far goes with the operation.
    ASSERT_GIT_OK(engine().resolve_with_content(handle, "src/a.txt", std::string("half way\n")));

    GitShim::get().clear();
    ASSERT_GIT_OK(engine().abort_operation(handle));
    auto calls = GitShim::get().calls();
    ASSERT_EQ(calls.size(), 1u) << c.kind;
    EXPECT_EQ(after_folder(calls[0]), c.args) << c.kind;
    EXPECT_EQ(trimmed(repo.head()), before) << c.kind;
    EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "--short", "HEAD"})), branch) << c.kind;
    EXPECT_EQ(repo.git({"status", "--porcelain=v2"}), "") << c.kind;
    EXPECT_EQ(*engine().operation_in_progress(handle), "conflict") << c.kind;
  }
}

TEST(ContinueAndAbort, FailuresAreGitsOrTheBareRefusal) {
  set_locale("en");
  // git's refusal comes back after our sentence naming the command, its trimmed standard
  // error before its output.
  auto repo = TestRepo::create("abort-fail");
  repo.commit("base", {{"a.txt", "1\n"}});
  repo.write(".git/CHERRY_PICK_HEAD", "0000000000000000000000000000000000000000\n");
  auto handle = open(repo);
  GitShim::get().fake("echo 'fatal: refused  ' >&2; echo ' said'; exit 128");
  EXPECT_EQ(failure_text(engine().abort_operation(handle)),
            translate("error.git.failed", {{"command", "cherry-pick"}}) + "\nfatal: refused\nsaid");
  EXPECT_EQ(failure_text(engine().continue_operation(handle)),
            translate("error.git.failed", {{"command", "cherry-pick"}}) + "\nfatal: refused\nsaid");
  GitShim::get().unfake();

  auto bare = TestRepo::create("abort-bare", true);
  auto bh = open(bare);
  GitShim::get().clear();
  EXPECT_EQ(failure_text(engine().abort_operation(bh)), "The repository is bare (no working tree)");
  // With nothing in progress and nothing conflicted, continuing needs no working tree.
  EXPECT_GIT_OK(engine().continue_operation(bh));
  bare.write("MERGE_HEAD", "0000000000000000000000000000000000000000\n");
  EXPECT_EQ(failure_text(engine().continue_operation(bh)), "The repository is bare (no working tree)");
  EXPECT_TRUE(GitShim::get().calls().empty());
}

// A resolution whose index change fails after the file was written puts the file back as it
// was: the conflict stays listed and the file holds what it held, as if nothing had run.
// libgit2 refuses to stage a file whose line endings it could not give back (core.safecrlf),
// which fails the index step after the working-tree file changed.
TEST(ResolveConflict, AFailedIndexChangeLeavesTheFileAndTheConflictAsTheyWere) {
  struct Case {
    const char* name;
    std::function<GitResult<Unit>(Repository&)> resolve;
  } cases[] = {
      {"with content",
       [](Repository& h) { return engine().resolve_with_content(h, "a.txt", std::string("mixed\r\nends\n")); }},
      {"incoming side", [](Repository& h) { return engine().resolve_with_side(h, "a.txt", true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto repo = TestRepo::create("resolve-fails");
    repo.fork({.base = {{"a.txt", "1\n2\n3\n"}},
               .side = {{"a.txt", "1\r\nside\n3\n"}},
               .main = {{"a.txt", "1\nmain\n3\n"}}});
    repo.git_run({"merge", "--no-edit", "side"});
    repo.git({"config", "core.autocrlf", "true"});
    repo.git({"config", "core.safecrlf", "true"});
    const std::string conflict = unmerged(repo);
    ASSERT_NE(conflict, "");
    const std::string on_disk = repo.read("a.txt");
    const std::string status = repo.git({"status", "--porcelain=v2", "-z"});
    auto handle = open(repo);
    auto res = c.resolve(handle);
    ASSERT_FALSE(res.ok());
    EXPECT_NE(text_of(res.error()).find("CRLF"), std::string::npos) << text_of(res.error());
    EXPECT_EQ(unmerged(repo), conflict);
    EXPECT_EQ(repo.read("a.txt"), on_disk);
    EXPECT_EQ(repo.git({"status", "--porcelain=v2", "-z"}), status);
    EXPECT_FALSE(repo.exists(".git/index.lock"));
    // Nothing of ours is left in the git folder.
    for (const auto& f : fs::directory_iterator(repo.file(".git")))
      EXPECT_EQ(f.path().filename().string().rfind("tarnwick-", 0), std::string::npos) << f.path();
  }
}
