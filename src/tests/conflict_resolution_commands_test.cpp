// Resolving conflicts and continuing or aborting the operation through the real
// dispatcher, as the page calls them, compared with git's view of the repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "dispatch_helper.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/testkit.h"

using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

// A merge of side stopped on src/a.txt (changed on both) and d.txt (deleted by side).
TestRepo merge_stopped() {
  auto repo = TestRepo::create("conflictres");
  repo.fork({.base = {{"src/a.txt", "1\n2\n3\n"}, {"d.txt", "keep\n"}},
             .removed = {"d.txt"},
             .side = {{"src/a.txt", "1\nside\n3\n"}},
             .main = {{"src/a.txt", "1\nmain\n3\n"}, {"d.txt", "changed\n"}}});
  // git exits non-zero when a merge stops on conflicts, so this result is left unread.
  repo.git_run({"merge", "--no-edit", "side"});
  return repo;
}

}  // namespace

// Each step builds on the index the previous one left: src/a.txt by content, a refused continue,
// d.txt by side, then the commit.
TEST(ConflictResolutionCommands, AMergeResolvedFileByFileThenContinued) {
  // The expected errors below are English sentences, so the locale is fixed first.
  tarnwick::set_locale("en");
  Harness h;
  auto repo = merge_stopped();
  const std::string key = open_repo(h, repo);
  // Taken before the merge commit exists, to compare with its first parent at the end.
  const std::string main_before = trimmed(repo.head());

  // The content the page sends, for the path written another way.
  expect_null(h.dispatch("resolve_conflict", args(key, R"(,"path":"./src/a.txt","content":"both\n")")));
  EXPECT_EQ(repo.read("src/a.txt"), "both\n");
  // `ls-files -u` prints the unmerged stages 1 to 3; no output means the path is no longer in
  // conflict in the index.
  EXPECT_EQ(repo.git({"ls-files", "-u", "--", "src/a.txt"}), "");

  // One file left: continuing is refused and git is not started.
  GitShim::get().clear();
  expect_operation_error(h.dispatch("continue_conflict", args(key)), "There are still unresolved files");
  EXPECT_TRUE(GitShim::get().calls().empty());
  auto list = h.dispatch("conflicts_list", args(key));
  ASSERT_TRUE(list.ok) << list.json_text;
  // An assertion that stops the test, since the next line indexes the first entry.
  ASSERT_EQ(list.json().size(), 1u);
  EXPECT_EQ(list.json()[0]["path"], "d.txt");

  // The incoming side deleted it.
  expect_null(h.dispatch("resolve_conflict_side", args(key, R"(,"path":"d.txt","incoming":true)")));
  EXPECT_FALSE(repo.exists("d.txt"));
  EXPECT_EQ(h.dispatch("conflicts_list", args(key)).json_text, "[]");

  // Forgets the git calls recorded so far, so the count below belongs to the continue alone.
  GitShim::get().clear();
  expect_null(h.dispatch("continue_conflict", args(key)));
  ASSERT_EQ(GitShim::get().calls().size(), 1u);
  const auto argv = GitShim::get().calls()[0].argv;
  // Just the last three arguments are compared, leaving room for options before the subcommand.
  // With --no-edit git would keep comment lines by default; strip drops the "# Conflicts:" block a
  // stopped merge puts in its message.
  EXPECT_EQ(std::vector<std::string>(argv.end() - 3, argv.end()), (std::vector<std::string>{"commit", "--no-edit", "--cleanup=strip"}));
  EXPECT_EQ(std::count(argv.begin(), argv.end(), "core.editor=true"), 0);
  // With the merge concluded no operation name is left to report, and the answer is the general
  // word; during a cherry-pick it is "cherry-pick".
  EXPECT_EQ(h.dispatch("conflict_operation", args(key)).json_text, R"("conflict")");
  EXPECT_EQ(repo.git({"status", "--porcelain=v2"}), "");
  // Two parents in this order, old main then side, show that the commit concluded the merge and is
  // not an ordinary commit.
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "HEAD^1"})), main_before);
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "HEAD^2"})), trimmed(repo.git({"rev-parse", "side"})));
  EXPECT_EQ(repo.git({"show", "HEAD:src/a.txt"}), "both\n");
}

TEST(ConflictResolutionCommands, ContentNullOrMissingDeletesAndFromDiskStagesAsItIs) {
  tarnwick::set_locale("en");
  Harness h;
  // Resolving uses the conflicts up, so each form of the argument gets a repository of its own.
  for (const char* content : {R"(,"content":null)", ""}) {
    auto repo = merge_stopped();
    const std::string key = open_repo(h, repo);
    expect_null(h.dispatch("resolve_conflict", args(key, std::string(R"(,"path":"src/a.txt")") + content)));
    EXPECT_FALSE(repo.exists("src/a.txt"));
    // `-s` lists stage 0 as well, so empty output means the path left the index altogether, not
    // just that its conflict ended.
    EXPECT_EQ(repo.git({"ls-files", "-s", "--", "src/a.txt"}), "");

    // From disk: the file as it is; once deleted by the user, it is no longer there to stage.
    repo.write("d.txt", "edited by hand\n");
    expect_null(h.dispatch("resolve_conflict_from_disk", args(key, R"(,"path":"d.txt")")));
    // `:0:` names the stage 0 entry, the resolved one, which must hold the hand-edited text.
    EXPECT_EQ(repo.git({"show", ":0:d.txt"}), "edited by hand\n");
    EXPECT_EQ(repo.git({"ls-files", "-u"}), "");
  }
  auto repo = merge_stopped();
  const std::string key = open_repo(h, repo);
  // Removes just the disk copy: the index still lists the conflict, so the error differs from the
  // one for a path without a conflict.
  repo.remove("d.txt");
  expect_operation_error(h.dispatch("resolve_conflict_from_disk", args(key, R"(,"path":"d.txt")")),
                         "Path encoding error: d.txt");
}

TEST(ConflictResolutionCommands, PathsThatNameNoConflictChangeNothing) {
  tarnwick::set_locale("en");
  Harness h;
  auto repo = merge_stopped();
  const std::string key = open_repo(h, repo);
  // This snapshot covers unmerged entries and working tree changes, so comparing it at the end
  // catches a refused call that still touched something.
  const std::string status = repo.git({"status", "--porcelain=v2"});
  expect_operation_error(h.dispatch("resolve_conflict", args(key, R"(,"path":"../x.txt","content":"x")")),
                         "No pending conflict in ../x.txt");
  expect_operation_error(h.dispatch("resolve_conflict_from_disk", args(key, R"(,"path":"nope")")),
                         "No pending conflict in nope");
  // The side commands take only the path exactly as listed; a backslash is part of a name.
  expect_operation_error(h.dispatch("resolve_conflict_side", args(key, R"(,"path":"./src/a.txt","incoming":false)")),
                         "No pending conflict in ./src/a.txt");
  // The raw string holds a JSON escape, so the command receives src\a.txt with one backslash; the
  // C++ literal expected below also stands for one.
  expect_operation_error(h.dispatch("resolve_conflict_side", args(key, R"(,"path":"src\\a.txt","incoming":false)")),
                         "No pending conflict in src\\a.txt");
  expect_operation_error(h.dispatch("resolve_conflict_from_disk", args(key, R"(,"path":"src\\a.txt")")),
                         "No pending conflict in src\\a.txt");
  EXPECT_EQ(repo.git({"status", "--porcelain=v2"}), status);
  // ../x.txt would land beside the repository, where its status cannot show it.
  EXPECT_FALSE(fs::exists(repo.path().parent_path() / "x.txt"));
}

TEST(ConflictResolutionCommands, AbortGoesBackAndBareRepositoriesAreRefused) {
  tarnwick::set_locale("en");
  Harness h;
  auto repo = TestRepo::create("conflictabort");
  repo.fork({.base = {{"a.txt", "1\n2\n3\n"}}, .side = {{"a.txt", "1\nside\n3\n"}}, .main = {{"a.txt", "1\nmain\n3\n"}}});
  const std::string before = trimmed(repo.head());
  repo.git_run({"cherry-pick", "side"});
  const std::string key = open_repo(h, repo);
  EXPECT_EQ(h.dispatch("conflict_operation", args(key)).json_text, R"("cherry-pick")");
  expect_null(h.dispatch("resolve_conflict_side", args(key, R"(,"path":"a.txt","incoming":true)")));
  expect_null(h.dispatch("abort_conflict", args(key)));
  EXPECT_EQ(trimmed(repo.head()), before);
  EXPECT_EQ(repo.git({"status", "--porcelain=v2"}), "");
  EXPECT_EQ(repo.read("a.txt"), "1\nmain\n3\n");
  // Nothing in progress any more: git's own refusal after our sentence.
  repo.write(".git/MERGE_HEAD", trimmed(repo.head()) + "\n");
  // The MERGE_HEAD written above makes a merge appear to be in progress, so abort runs git merge;
  // the fake then supplies the failure, whose standard error must follow the translated sentence.
  GitShim::get().fake("echo 'fatal: There is no merge to abort (MERGE_HEAD missing).' >&2; exit 128");
  expect_operation_error(h.dispatch("abort_conflict", args(key)),
                         tarnwick::translate("error.git.failed", {{"command", "merge"}}) +
                             "\nfatal: There is no merge to abort (MERGE_HEAD missing).");
  // The shim is shared through get(), so the fake would otherwise answer later git calls too.
  GitShim::get().unfake();

  auto bare = TestRepo::create("conflictbare", true);
  const std::string bare_key = open_repo(h, bare);
  GitShim::get().clear();
  expect_operation_error(h.dispatch("abort_conflict", args(bare_key)), "The repository is bare (no working tree)");
  // Unlike abort, continue answers null on a bare repository, and neither of the two starts git.
  expect_null(h.dispatch("continue_conflict", args(bare_key)));
  EXPECT_TRUE(GitShim::get().calls().empty());
}

TEST(ConflictResolutionCommands, UnknownRepositoryAndArgumentErrors) {
  tarnwick::set_locale("en");
  Harness h;
  // One argument set serves all five commands; those that take just the repository still have to
  // report it as not open, with its path as sent.
  const std::string nowhere = args("/nowhere/", R"(,"path":"a","incoming":true,"content":"x")");
  for (const char* name :
       {"resolve_conflict", "resolve_conflict_from_disk", "resolve_conflict_side", "continue_conflict", "abort_conflict"})
    expect_operation_error(h.dispatch(name, nowhere), "Repository not open: /nowhere/");

  // The first argument that fails is named, in the order repo, path, then the third.
  struct Case {
    const char* name;
    const char* args;
    // The argument name the error text must contain.
    const char* key;
  } cases[] = {
      {"resolve_conflict", R"({"path":"a"})", "repo"},
      {"resolve_conflict", R"({"repo":"r","path":null})", "path"},
      {"resolve_conflict", R"({"repo":"r","path":"a","content":7})", "content"},
      {"resolve_conflict_from_disk", R"({"repo":"r"})", "path"},
      {"resolve_conflict_side", R"({"repo":"r","path":"a"})", "incoming"},
      {"resolve_conflict_side", R"({"repo":"r","path":"a","incoming":"yes"})", "incoming"},
      {"continue_conflict", R"({"repo":1})", "repo"},
      {"abort_conflict", R"({})", "repo"},
  };
  // These arguments are written out whole so that repo itself can be missing or mistyped. No
  // repository "r" is open, yet content 7 must be reported as a bad "content": arguments are
  // checked before the repository is looked up.
  for (const auto& c : cases) {
    auto r = h.dispatch(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name << " " << c.args;
    ASSERT_TRUE(r.json().is_string()) << c.name << " " << r.json_text;  // the framework's plain text
    // Looks for the names alone, leaving the rest of the wording free.
    EXPECT_NE(r.json_text.find(c.key), std::string::npos) << c.name << " " << r.json_text;
    EXPECT_NE(r.json_text.find(c.name), std::string::npos) << c.name << " " << r.json_text;
  }
}
