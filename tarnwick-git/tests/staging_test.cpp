// Staging and unstaging against git add and git reset on twin repositories; discarding
// against the bytes git keeps in HEAD.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "helpers.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

// The same description twice gives byte-identical repositories (fixed dates).
TestRepo make_repo(const std::function<void(TestRepo&)>& state) {
  auto repo = TestRepo::create();
  // Several names are also patterns that reach a neighbour: read as a glob, "a[1].txt" matches
  // a1.txt and "*" matches every path. In an ignore-style list "!x" would negate x. Each
  // look-alike is a tracked file, so a path taken as a pattern changes the wrong index entry and
  // shows up in the comparison.
  repo.commit("base", {{"a.txt", "alpha\n"},
                       {"a1.txt", "one\n"},
                       {"a[1].txt", "bracket\n"},
                       {"*", "star\n"},
                       {"!x", "bang\n"},
                       {"x", "ex\n"},
                       {"b.txt", "bravo\n"},
                       {"dir/c.txt", "charlie\n"},
                       {"long.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"},
                       {".gitignore", "*.log\n"}});
  // Runs after the base commit, so whatever it writes is an uncommitted change unless it commits
  // for itself.
  state(repo);
  return repo;
}

// Leaves b.txt and long.txt as committed, which lets the cases use one for deletion and the other
// as the unchanged path. Each new content holds its own path, so the blobs differ and an entry
// pointing at another file's content would be noticed.
void touch_all(TestRepo& r) {
  for (auto p : {"a.txt", "a1.txt", "a[1].txt", "*", "!x", "x", "dir/c.txt"}) r.write(p, std::string(p) + " edited\n");
}

// The first half gives mode, blob id, stage number and path of every entry, the second the
// difference from HEAD. A conflict is visible as stages 1 to 3. The working tree is not part of
// it, so tests that care about files on disk check them separately.
std::string index_state(const TestRepo& r) {
  return r.git({"ls-files", "-s"}) + "--\n" + r.git({"diff", "--cached", "--name-status"});
}

}  // namespace

TEST(Stage, MatchesGitAddOfTheSamePaths) {
  struct Case {
    const char* name;
    std::function<void(TestRepo&)> state;
    // An empty list means the whole working tree; on the git side it becomes "add -A --" with no
    // path, which does the same.
    Paths ours;
    Args git_paths;  // what git add is given for the same intent (literal pathspecs)
  } cases[] = {
      {"everything",
       [](TestRepo& r) { touch_all(r); r.write("new/n.txt", "n").write("x.log", "ignored").remove("b.txt"); },
       {},
       {}},
      {"bracket name is one file", touch_all, {"a[1].txt"}, {"a[1].txt"}},
      {"star name is one file", touch_all, {"*"}, {"*"}},
      {"bang name is one file", touch_all, {"!x"}, {"!x"}},
      {"backslash is part of the name", [](TestRepo& r) { touch_all(r); r.write("dir\\c.txt", "b\n"); }, {"dir\\c.txt"},
       {"dir\\c.txt"}},
      {"deleted on disk", [](TestRepo& r) { r.remove("b.txt"); }, {"b.txt"}, {"b.txt"}},
      {"unchanged path", touch_all, {"long.txt"}, {"long.txt"}},
      {"several", [](TestRepo& r) { touch_all(r); r.write("n.txt", "n"); }, {"n.txt", "x", "a.txt"},
       {"n.txt", "x", "a.txt"}},
      {"a folder: the files below it", [](TestRepo& r) { touch_all(r); r.write("dir/new.txt", "n\n"); }, {"dir"},
       {"dir"}},
      {"a folder gone from the disk", [](TestRepo& r) { r.remove("dir"); }, {"dir"}, {"dir"}},
      {"a folder that became a file", [](TestRepo& r) { r.remove("dir").write("dir", "now a file\n"); }, {"dir"},
       {"dir"}},
      {"a file that became a folder, by the file inside",
       [](TestRepo& r) { r.remove("b.txt").write("b.txt/in.txt", "in\n"); }, {"b.txt/in.txt"}, {"b.txt/in.txt"}},
      {"a file that became a link", [](TestRepo& r) { r.remove("b.txt").symlink("b.txt", "a.txt"); }, {"b.txt"},
       {"b.txt"}},
      {"a tracked file the ignore rules name",
       [](TestRepo& r) {
         // Needs -f because *.log is ignored. Once the file is in the index the ignore rule no
         // longer applies to it, so the second write is an ordinary modification that has to be
         // staged.
         r.write("kept.log", "1\n").git({"add", "-f", "kept.log"});
         r.write("kept.log", "2\n");
       },
       {"kept.log"}, {"kept.log"}},
      {"a conflicted file, resolved on disk",
       [](TestRepo& r) {
         // Remembered before "ours" is committed, so that side branches off the base. Both
         // branches then change a.txt from "alpha" in different ways, and the merge has to
         // conflict.
         const std::string base = r.head();
         r.commit("ours", {{"a.txt", "ours\n"}});
         r.git({"checkout", "-q", "-b", "side", base});
         r.commit("theirs", {{"a.txt", "theirs\n"}});
         r.git({"checkout", "-q", "-"});
         // git merge exits with a non-zero code on a conflict; git_run hands back a result
         // carrying the code, which is deliberately not looked at here.
         r.git_run({"merge", "-q", "side"});  // stops on the conflict
         // The index still holds stages 1, 2 and 3 of a.txt at this point. Staging the path must
         // replace them with a single stage 0 entry for "resolved".
         r.write("a.txt", "resolved\n");
       },
       {"a.txt"}, {"a.txt"}},
  };
  for (const auto& c : cases) {
    auto ours = make_repo(c.state);
    auto theirs = make_repo(c.state);
    auto handle = open(ours);
    ASSERT_GIT_OK(engine().stage_paths(handle, c.ours));
    // The option belongs to git itself and so stands before the subcommand. Without it git would
    // expand "*" to all the files and the twin would no longer show the one-file intent.
    theirs.git(concat({"--literal-pathspecs", "add", "-A", "--"}, c.git_paths));
    EXPECT_EQ(index_state(ours), index_state(theirs)) << c.name;
  }
}

// A named folder, walked on its own: what git add -A -- <folder> stages from it, and nothing
// outside it (the files modified elsewhere stay unstaged).
TEST(Stage, AFolderMatchesGitAddOfThatFolder) {
  // Runs as the state of make_repo, on top of its base commit, and replaces .gitignore with one
  // that also ignores build/.
  auto base = [](TestRepo& r) {
    r.commit("folder", {{"box/a.txt", "a\n"},
                        {"box/b.txt", "b\n"},
                        {"box/deep/c.txt", "c\n"},
                        {"box/deep/d.txt", "d\n"},
                        {"box/run.sh", "echo\n"},
                        {"box/.gitattributes", "*.crlf text\n"},
                        {".gitignore", "*.log\nbuild/\n"}});
    // Forced in because build/ is ignored. It gives a tracked file inside an ignored folder, which
    // a walk that skips ignored folders outright would miss.
    r.write("box/build/kept.txt", "kept\n").git({"add", "-f", "box/build/kept.txt"});
    r.commit("kept");
    // Both must stay unstaged. boxes.txt begins with the letters "box" but is not below box/, so
    // matching by bare string prefix would wrongly take it in.
    r.write("a.txt", "edited outside\n").write("boxes.txt", "new outside\n");
  };
  struct Case {
    const char* name;
    std::function<void(TestRepo&)> state;
    // Cases that give no folder use box; the last one names box/run.sh, which is a file in HEAD
    // and a folder on disk.
    std::string folder = "box";
  } cases[] = {
      {"modified, new, deleted and ignored files at every depth",
       [](TestRepo& r) {
         r.write("box/a.txt", "a edited\n").write("box/deep/new.txt", "new\n").remove("box/deep/d.txt");
         // Neither file may be staged: the first matches *.log, the second lies in build/. The
         // edit to the tracked kept.txt beside it must be.
         r.write("box/x.log", "ignored\n").write("box/build/new.txt", "in an ignored folder\n");
         r.write("box/build/kept.txt", "tracked in an ignored folder, edited\n");
         // The attribute "*.crlf text" makes git store line feeds only, so the blob must hold
         // "one\ntwo\n". Staging the raw bytes would give a different blob id in index_state.
         r.write("box/line.crlf", "one\r\ntwo\r\n");
       }},
      {"a file that became a folder and a folder that became a file",
       [](TestRepo& r) { r.remove("box/b.txt").write("box/b.txt/in.txt", "in\n").remove("box/deep").write("box/deep", "f\n"); }},
      {"links", [](TestRepo& r) { r.remove("box/a.txt").symlink("box/a.txt", "b.txt").symlink("box/new-link", "../a.txt"); }},
      {"the executable bit alone", [](TestRepo& r) {
         // The content and its blob id stay the same; only the entry's mode goes from 100644 to
         // 100755.
         fs::permissions(r.file("box/run.sh"), fs::perms::owner_exec, fs::perm_options::add);
       }},
      {"other bytes of the same size at the same modification time",
       [](TestRepo& r) {
         // "a\n" and "A\n" are both two bytes, and the old time is put back after the write
         // because writing changes it. A check of size and modification time alone would take the
         // file for unchanged.
         const auto when = fs::last_write_time(r.file("box/a.txt"));
         r.write("box/a.txt", "A\n");
         fs::last_write_time(r.file("box/a.txt"), when);
       }},
      {"a conflicted file, resolved on disk",
       [](TestRepo& r) {
         const std::string start = r.head();
         r.commit("ours", {{"box/a.txt", "ours\n"}});
         r.git({"checkout", "-q", "-b", "side", start});
         r.commit("theirs", {{"box/a.txt", "theirs\n"}});
         r.git({"checkout", "-q", "-"});
         r.git_run({"merge", "-q", "side"});  // stops on the conflict
         r.write("box/a.txt", "resolved\n");
       }},
      {"a skip-worktree entry without its file",
       [](TestRepo& r) {
         // With this flag git does not count a missing file as deleted, so c.txt must keep its
         // entry while the edit to d.txt beside it is staged.
         r.git({"update-index", "--skip-worktree", "box/deep/c.txt"});
         r.remove("box/deep/c.txt").write("box/deep/d.txt", "d edited\n");
       }},
      {"the folder gone", [](TestRepo& r) { r.remove("box"); }},
      {"a file that became the named folder", [](TestRepo& r) { r.remove("box/run.sh").write("box/run.sh/in.txt", "in\n"); },
       "box/run.sh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ours = make_repo(base);
    auto theirs = make_repo(base);
    // Applied after make_repo has run the shared base, so these changes sit on top of the "kept"
    // commit in both twins.
    c.state(ours);
    c.state(theirs);
    auto handle = open(ours);
    ASSERT_GIT_OK(engine().stage_paths(handle, {c.folder}));
    // The folder names used here hold no pattern characters, so plain pathspecs mean the same as
    // literal ones.
    theirs.git({"add", "-A", "--", c.folder});
    EXPECT_EQ(index_state(ours), index_state(theirs));
    // Goes further than the index: it also compares what is left modified or untracked on disk,
    // file by file within new folders.
    EXPECT_EQ(ours.git({"status", "--porcelain=v2", "-z", "--untracked-files=all"}),
              theirs.git({"status", "--porcelain=v2", "-z", "--untracked-files=all"}));
    // The -v letter in front of each entry shows its flags, S for skip-worktree. An entry
    // rewritten without its flag would look the same in index_state but differ here.
    EXPECT_EQ(ours.git({"ls-files", "-s", "-v"}), theirs.git({"ls-files", "-s", "-v"}));
  }
}

TEST(Stage, IgnoredFilesAreNotAddedAndTheIndexStaysOnFailure) {
  auto repo = make_repo([](TestRepo& r) { r.write("x.log", "ignored"); });
  auto before = index_state(repo);
  auto handle = open(repo);
  // Named alone, it is refused as git add refuses it.
  EXPECT_EQ(failure_text(engine().stage_paths(handle, {"x.log"})),
            translate("error.stage.ignored", {{"paths", "x.log"}}));
  EXPECT_EQ(index_state(repo), before);
  repo.write("a.txt", "changed\n");
  // The explicit length keeps the NUL inside the string; built from the literal alone it would end
  // after "b". The good path comes first, so staging path by path would leave a.txt in the index
  // and fail the check below.
  auto nul = engine().stage_paths(handle, {"a.txt", std::string("b\0c", 3)});
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(index_state(repo), before);
}

TEST(Stage, AGitRunBetweenTwoIndexChangesIsNeverUndone) {
  auto repo = make_repo([](TestRepo& r) { r.write("a.txt", "a2\n").write("n.txt", "n"); });
  // The same handle stays open through the whole test while separate git processes change the
  // index. Had it written back entries it read earlier, b.txt would return or n.txt would vanish.
  auto handle = open(repo);
  ASSERT_GIT_OK(engine().stage_paths(handle, {"a.txt"}));
  auto id = engine().commit_staged(handle, "commit a", false);
  ASSERT_GIT_OK(id);
  // Done by git behind the handle's back: b.txt leaves the index but stays on disk. This "D" has
  // to survive each later call on the handle.
  repo.git({"rm", "-q", "--cached", "b.txt"});
  ASSERT_GIT_OK(engine().stage_paths(handle, {"n.txt"}));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-status"}), "D\tb.txt\nA\tn.txt\n");
  ASSERT_GIT_OK(engine().unstage_paths(handle, {"n.txt"}));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-status"}), "D\tb.txt\n");
  repo.git({"add", "n.txt"});
  // a.txt was committed above and equals HEAD, so the discard has no change of its own to show;
  // the two entries made by git must still be there.
  ASSERT_GIT_OK(engine().discard_paths(handle, {"a.txt"}));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-status"}), "D\tb.txt\nA\tn.txt\n");
}

TEST(Unstage, MatchesGitResetOfTheSamePaths) {
  // The order matters: the last write comes after "add -A", so a.txt has three contents, "alpha"
  // in HEAD, "a.txt edited" in the index and "edited again" on disk. Unstaging may move the index
  // back to the first but must leave the third.
  auto staged = [](TestRepo& r) {
    touch_all(r);
    r.write("n.txt", "n").write("dir\\c.txt", "b\n").remove("b.txt");
    r.remove("x").symlink("x", "a.txt");  // a file become a link: "T" in git's status
    r.git({"add", "-A"});
    // Stages the removal of long.txt and the addition of moved.txt with the same content, which
    // git reports as a rename.
    r.git({"mv", "long.txt", "moved.txt"});
    r.write("a.txt", "edited again\n");
  };
  struct Case {
    const char* name;
    Paths ours;
    // Same as ours except for the rename, where git reset has to be given both names to reach the
    // state that the old path alone gives here.
    Args git_paths;
  } cases[] = {
      {"everything", {}, {}},
      {"one path keeps its working-tree edits", {"a.txt"}, {"a.txt"}},
      {"bracket name is one file", {"a[1].txt"}, {"a[1].txt"}},
      {"star name is one file", {"*"}, {"*"}},
      {"removal and new file", {"b.txt", "n.txt"}, {"b.txt", "n.txt"}},
      // The status lists a staged rename under its old path; unstaging it unstages both sides.
      {"rename by its old path", {"long.txt"}, {"long.txt", "moved.txt"}},
      {"backslash is part of the name", {"dir\\c.txt"}, {"dir\\c.txt"}},
      {"type change keeps the path", {"x"}, {"x"}},
  };
  for (const auto& c : cases) {
    auto ours = make_repo(staged);
    auto theirs = make_repo(staged);
    auto handle = open(ours);
    ASSERT_GIT_OK(engine().unstage_paths(handle, c.ours));
    theirs.git(concat({"--literal-pathspecs", "reset", "-q", "--"}, c.git_paths));
    EXPECT_EQ(index_state(ours), index_state(theirs)) << c.name;
    // Once x is unstaged the index holds the regular file again while the disk still has the link,
    // so the type change must move from the staged to the unstaged column.
    EXPECT_EQ(ours.git({"status", "--porcelain", "--", "x"}), theirs.git({"status", "--porcelain", "--", "x"})) << c.name;
    EXPECT_EQ(ours.read("a.txt"), "edited again\n") << c.name;
  }
}

TEST(Unstage, NothingStagedAndNoCommitYet) {
  auto repo = make_repo([](TestRepo&) {});
  auto before = index_state(repo);
  auto handle = open(repo);
  ASSERT_GIT_OK(engine().unstage_paths(handle, {}));
  EXPECT_EQ(index_state(repo), before);

  // Without a first commit there is no HEAD to take entries from, so unstaging means removing them
  // from the index, first n.txt alone and then, with the empty list, the rest.
  auto fresh = TestRepo::create();
  fresh.write("n.txt", "n").write("m.txt", "m").add({"n.txt", "m.txt"});
  auto fh = open(fresh);
  ASSERT_GIT_OK(engine().unstage_paths(fh, {"n.txt"}));
  EXPECT_EQ(fresh.git({"ls-files"}), "m.txt\n");
  ASSERT_GIT_OK(engine().unstage_paths(fh, {}));
  EXPECT_EQ(fresh.git({"ls-files"}), "");
  EXPECT_TRUE(fresh.exists("n.txt") && fresh.exists("m.txt"));
  auto status = engine().status_entries(fh);
  ASSERT_TRUE(status.ok());
  // Both files must still be reported, now as untracked, rather than disappear along with their
  // entries.
  EXPECT_EQ(status->size(), 2u);
  for (const auto& e : *status) EXPECT_FALSE(e.staged);
}

// A path that leaves the working tree gets the refusal discard gives; nothing of the list
// is staged or unstaged, the index stays byte for byte.
TEST(StageAndUnstage, PathsOutsideTheWorkingTreeAreRefused) {
  auto repo = make_repo([](TestRepo& r) {
    r.write("a.txt", "edited\n").write("b.txt", "edited\n");
    r.git({"add", "b.txt"});
  });
  auto handle = open(repo);
  // An absolute path beside the repository. The file is not created; the refusal goes by the form
  // of the path.
  const std::string outside = (repo.path().parent_path() / "elsewhere.txt").string();
  struct Case {
    // The ".." itself is refused, not where it leads: "dir/../a.txt" would resolve to a tracked
    // file inside the tree and still gets the traversal error. A leading "//" counts as absolute.
    std::string bad, expected;
  } cases[] = {
      {"../x", translate("error.path.traversal", {{"path", "../x"}})},
      {"dir/../a.txt", translate("error.path.traversal", {{"path", "dir/../a.txt"}})},
      {"dir/x/../../../a.txt", translate("error.path.traversal", {{"path", "dir/x/../../../a.txt"}})},
      {outside, translate("error.path.absolute", {{"path", outside}})},
      {"//x", translate("error.path.absolute", {{"path", "//x"}})},
  };
  const std::string before = index_state(repo);
  for (const auto& c : cases) {
    // Each list starts with a path that would succeed alone: a.txt has an edit to stage, b.txt a
    // staged one to take back. If the refusal came only when the bad path was reached, the index
    // would already have changed.
    EXPECT_EQ(failure_text(engine().stage_paths(handle, {"a.txt", c.bad})), c.expected) << c.bad;
    EXPECT_EQ(failure_text(engine().unstage_paths(handle, {"b.txt", c.bad})), c.expected) << c.bad;
    EXPECT_EQ(index_state(repo), before) << c.bad;
  }
}

// As git refuses it: the file beyond the link is not ours to stage, and nothing of the list is.
TEST(Stage, NothingBeyondASymbolicLinkIsStaged) {
  auto outside = testkit::IsolatedEnv::get().new_folder("outside");
  testkit::TestRepo(outside).write("secret.txt", "secret\n");
  auto repo = make_repo([&](TestRepo& r) { r.symlink("out", outside.string()).write("a.txt", "edited\n"); });
  auto handle = open(repo);
  const std::string before = index_state(repo);
  EXPECT_EQ(failure_text(engine().stage_paths(handle, {"a.txt", "out/secret.txt"})),
            translate("error.path.beyondLink", {{"path", "out/secret.txt"}}));
  EXPECT_EQ(index_state(repo), before);
  // Confirms that git refuses the same path; the non-zero exit code is the expected outcome.
  EXPECT_NE(repo.git_run({"add", "--", "out/secret.txt"}).code, 0);
  // The link itself is a file of the tree like any other.
  ASSERT_GIT_OK(engine().stage_paths(handle, {"out"}));
  // 120000 is the mode git records for a symbolic link. The entry holds the link's target path,
  // not the contents of the folder it points to.
  EXPECT_EQ(repo.git({"ls-files", "-s", "out"}).substr(0, 6), "120000");
}

// Names git allows that a pathspec line cannot carry (a line feed ends it, trailing blanks
// and a trailing backslash are dropped, a leading '#' makes it a comment) are staged and
// unstaged as git add and git reset do, and never answered as done with nothing done. Their
// plain neighbours ("new", "trailing", "back") must stay as they are.
TEST(StageAndUnstage, NamesWithLineBreaksTabsAndTrailingBlanksMatchGit) {
  const std::vector<std::string> tracked = {"new\nline.txt", "tab\there.txt", "cr\rx.txt", "ends in cr\r",
                                            "trailing ",     "trailing\t",    "back\\",    "#hash",
                                            "dir\nname/in.txt", "gone\nfile"};
  const std::vector<std::string> fresh = {"fresh\nfile", "fresh\ttab", "fresh dir\r/in.txt"};
  auto make = [&] {
    auto r = TestRepo::create("odd");
    testkit::Files files{{"new", "plain\n"}, {"trailing", "plain\n"}, {"back", "plain\n"}};
    // Every tracked name starts as "old" and is then edited, except "gone\nfile", which is removed
    // below and so covers a staged deletion.
    for (const auto& n : tracked) files.push_back({n, "old\n"});
    r.commit("base", files);
    for (const auto& n : tracked) r.write(n, "edited\n");
    for (const auto& n : fresh) r.write(n, "new\n");
    // The neighbours are edited too, so a name cut short, such as "new\nline.txt" read as "new",
    // would stage a real change and be seen.
    r.write("new", "edited\n").write("trailing", "edited\n").write("back", "edited\n").remove("gone\nfile");
    return r;
  };
  auto state = [](const TestRepo& r) {
    // With -z git prints names raw and ends each with a NUL; otherwise it would quote names
    // holding tabs or line breaks, and a line feed could not be told from a separator.
    return r.git({"ls-files", "-s", "-z"}) + "--" + r.git({"diff", "--cached", "--name-only", "-z"});
  };
  std::vector<std::string> names = tracked;
  names.insert(names.end(), fresh.begin(), fresh.end());
  // One twin pair for the whole table: each name is staged and unstaged again on both sides.
  auto ours = make();
  auto theirs = make();
  auto handle = open(ours);
  for (const auto& name : names) {
    ASSERT_GIT_OK(engine().stage_paths(handle, {name}));
    theirs.git({"--literal-pathspecs", "add", "-A", "--", name});
    EXPECT_EQ(state(ours), state(theirs)) << name;
    // The whole output must be this one name and its NUL. Comparing with the twin alone would not
    // catch both sides staging nothing.
    EXPECT_EQ(ours.git({"diff", "--cached", "--name-only", "-z"}), name + '\0') << name;

    ASSERT_GIT_OK(engine().unstage_paths(handle, {name}));
    theirs.git({"--literal-pathspecs", "reset", "-q", "--", name});
    EXPECT_EQ(state(ours), state(theirs)) << name;
    // Back to an empty difference, so the next name starts from a clean index and the check above
    // can expect a single path.
    EXPECT_EQ(ours.git({"diff", "--cached", "--name-only", "-z"}), "") << name;
  }
  // Everything at once, as git add -A and git reset do.
  ASSERT_GIT_OK(engine().stage_paths(handle, {}));
  theirs.git({"add", "-A"});
  EXPECT_EQ(state(ours), state(theirs));
  ASSERT_GIT_OK(engine().unstage_paths(handle, {}));
  theirs.git({"reset", "-q"});
  EXPECT_EQ(state(ours), state(theirs));
  EXPECT_EQ(ours.git({"diff", "--cached", "--name-only", "-z"}), "");
}

// A committed file replaced by a folder of the same name (or a folder by a file), both sides
// staged: unstaging either path, or everything, is what git reset does; the working tree stays.
TEST(Unstage, AFileThatBecameAFolderAndTheOtherWayRoundMatchGitReset) {
  auto make = [] {
    auto r = TestRepo::create("swap");
    r.commit("base", {{"f.txt", "file\n"}, {"d/x.txt", "in d\n"}, {"keep.txt", "k\n"}});
    // The index cannot hold f.txt and f.txt/inside.txt together. Bringing one back therefore
    // affects the other, and what remains after each unstage has to agree with git reset.
    r.remove("f.txt").write("f.txt/inside.txt", "inside\n");
    r.remove("d").write("d", "now a file\n");
    r.git({"add", "-A"});
    return r;
  };
  // Covers both sides of each swap on its own, the two swaps together, and the empty list for
  // everything.
  const std::vector<Paths> cases = {{"f.txt"}, {"f.txt/inside.txt"}, {"d"}, {"d/x.txt"}, {"f.txt", "d"}, {}};
  for (const auto& paths : cases) {
    auto ours = make();
    auto theirs = make();
    auto handle = open(ours);
    std::string label;
    for (const auto& p : paths) label += p + " ";
    ASSERT_GIT_OK(engine().unstage_paths(handle, paths));
    theirs.git(concat({"--literal-pathspecs", "reset", "-q", "--"}, paths));
    EXPECT_EQ(index_state(ours), index_state(theirs)) << label;
    EXPECT_EQ(ours.git({"status", "--porcelain"}), theirs.git({"status", "--porcelain"})) << label;
    EXPECT_EQ(ours.read("f.txt/inside.txt"), "inside\n") << label;
    EXPECT_EQ(ours.read("d"), "now a file\n") << label;
  }
}

TEST(Discard, RestoresExactlyTheBytesOfHead) {
  auto repo = make_repo([](TestRepo& r) {
    touch_all(r);
    r.remove("b.txt");
  });
  // Same size, same modification time: the content must still come back.
  auto stamp = fs::last_write_time(repo.file("long.txt"));
  // Replaces "10" with "XY", so the file stays at 21 bytes.
  repo.write("long.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\nXY\n");
  fs::last_write_time(repo.file("long.txt"), stamp);
  // Leaves a.txt with one edit in the index and another on disk. The discard has to undo both,
  // which the empty cached diff and the comparison with HEAD check below.
  repo.add({"a.txt"});
  repo.write("a.txt", "again\n");
  auto handle = open(repo);
  ASSERT_GIT_OK(engine().discard_paths(handle, {"long.txt", "b.txt", "a.txt", "dir/c.txt"}));
  for (auto p : {"long.txt", "b.txt", "a.txt", "dir/c.txt"})
    EXPECT_EQ(repo.read(p), repo.git({"show", std::string("HEAD:") + p})) << p;
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-status"}), "");
  // Only the named files: the look-alikes keep their edits.
  EXPECT_EQ(repo.read("a1.txt"), "a1.txt edited\n");
  // As globs these would also restore a1.txt and all the other edited files, so the reads that
  // follow check that a1.txt, "!x" and x keep their edits.
  ASSERT_GIT_OK(engine().discard_paths(handle, {"a[1].txt", "*"}));
  EXPECT_EQ(repo.read("a[1].txt"), "bracket\n");
  EXPECT_EQ(repo.read("*"), "star\n");
  EXPECT_EQ(repo.read("a1.txt"), "a1.txt edited\n");
  EXPECT_EQ(repo.read("!x"), "!x edited\n");
  EXPECT_EQ(repo.read("x"), "x edited\n");
  ASSERT_GIT_OK(engine().discard_paths(handle, {}));
}

TEST(Discard, NewFilesGoFromIndexAndDisk) {
  // One new file is in the index and one is untracked; HEAD has no version of either, so
  // discarding them means deleting them.
  auto repo = make_repo([](TestRepo& r) { r.write("staged.txt", "s").add({"staged.txt"}).write("loose.txt", "l"); });
  auto handle = open(repo);
  ASSERT_GIT_OK(engine().discard_paths(handle, {"staged.txt", "loose.txt"}));
  EXPECT_FALSE(repo.exists("staged.txt"));
  EXPECT_FALSE(repo.exists("loose.txt"));
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");

  // The same without any commit, where there is no HEAD to look the paths up in.
  auto fresh = TestRepo::create();
  fresh.write("n.txt", "n").add({"n.txt"}).write("u.txt", "u");
  auto fh = open(fresh);
  ASSERT_GIT_OK(engine().discard_paths(fh, {"n.txt", "u.txt"}));
  EXPECT_FALSE(fresh.exists("n.txt") || fresh.exists("u.txt"));
  EXPECT_EQ(fresh.git({"ls-files"}), "");
}

TEST(Discard, RefusedPathsStopTheListAndTouchNothingOutside) {
  auto outside = testkit::IsolatedEnv::get().new_folder("outside");
  std::filesystem::create_directories(outside);
  testkit::TestRepo(outside).write("f.txt", "outside\n").write("keep.txt", "keep\n");
  const std::string outside_file = (outside / "keep.txt").string();

  struct Case {
    std::string bad, expected;
  } cases[] = {
      {"../x", translate("error.path.traversal", {{"path", "../x"}})},
      {"dir/../../x", translate("error.path.traversal", {{"path", "dir/../../x"}})},
      {outside_file, translate("error.path.absolute", {{"path", outside_file}})},
      {"//x", translate("error.path.absolute", {{"path", "//x"}})},
      {"a/..", translate("error.path.traversal", {{"path", "a/.."}})},
      {"", translate("error.path.empty")},
  };
  // A new repository for each case, because the discard changes a.txt before it fails.
  for (const auto& c : cases) {
    auto repo = make_repo([](TestRepo& r) { r.write("a.txt", "edited\n").write("b.txt", "edited\n"); });
    auto handle = open(repo);
    auto r = engine().discard_paths(handle, {"a.txt", c.bad, "b.txt"});
    EXPECT_EQ(failure_text(r), c.expected) << c.bad;
    // The list is worked through in order, unlike staging, which changes nothing when one path is
    // refused: a.txt, before the bad path, is already restored, while b.txt, after it, keeps its
    // edit.
    EXPECT_EQ(repo.read("a.txt"), "alpha\n") << c.bad;
    EXPECT_EQ(repo.read("b.txt"), "edited\n") << c.bad;
  }
  EXPECT_EQ(testkit::TestRepo(outside).read("keep.txt"), "keep\n");
}

TEST(Discard, SymbolicLinksAreNeverFollowedOutOfTheWorkingTree) {
  auto outside = testkit::IsolatedEnv::get().new_folder("outside");
  testkit::TestRepo out(outside);
  out.write("c.txt", "outside c\n").write("target.txt", "target\n");

  auto repo = make_repo([&](TestRepo& r) {
    // dir/c.txt is tracked, but on disk the name now leads to the outside folder, which has a
    // c.txt of its own. Writing through the link would overwrite that file.
    r.remove("dir").symlink("dir", outside.string());
    r.symlink("link.txt", (outside / "target.txt").string());
  });
  auto handle = open(repo);
  auto beyond = engine().discard_paths(handle, {"dir/c.txt"});
  EXPECT_EQ(failure_text(beyond), translate("error.path.beyondLink", {{"path", "dir/c.txt"}}));
  EXPECT_EQ(out.read("c.txt"), "outside c\n");
  // A new path that is a link: the link goes, its target stays.
  ASSERT_GIT_OK(engine().discard_paths(handle, {"link.txt"}));
  EXPECT_FALSE(repo.exists("link.txt"));
  EXPECT_EQ(out.read("target.txt"), "target\n");
  // The tracked folder itself, replaced by a link, comes back as a folder.
  ASSERT_GIT_OK(engine().discard_paths(handle, {"dir"}));
  EXPECT_EQ(repo.read("dir/c.txt"), "charlie\n");
  EXPECT_EQ(out.read("c.txt"), "outside c\n");
}

TEST(Discard, AFailedCheckoutKeepsTheFilesContent) {
  auto repo = make_repo([](TestRepo& r) { r.write("a.txt", "precious edit\n"); });
  // Trimmed because the line feed git prints would otherwise become part of the object's file
  // name.
  std::string blob = trimmed(repo.git({"rev-parse", "HEAD:a.txt"}));
  // A loose object lies in a folder named by the first two digits of its id, in a file named by
  // the rest. HEAD still names the blob after this, but its content can no longer be read.
  fs::remove(repo.path() / ".git" / "objects" / blob.substr(0, 2) / blob.substr(2));
  auto handle = open(repo);
  auto r = engine().discard_paths(handle, {"a.txt"});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().as<GitError::Git>()) << failure_text(r);
  // The edit is the only copy of that text, so the file must not be removed or emptied before the
  // content from HEAD is at hand.
  EXPECT_EQ(repo.read("a.txt"), "precious edit\n");
}
