// Changed-file statistics of commits, ranges and stashes against git's --numstat and
// --name-status of the same revisions.
#include <gtest/gtest.h>

#include "git_outputs.h"
#include "helpers.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;

namespace {

// git's view of the difference between two revisions, in the engine's form and order.
std::string git_changes(const TestRepo& repo, const std::vector<std::string>& revs) {
  // Renames stay off in both calls, so a move gives two paths in each output and the two parses
  // can be joined by path. With rename detection on, numstat would give one record for the pair.
  // The -z form ends names with a NUL, so odd names come through unquoted.
  std::vector<std::string> num{"diff", "--numstat", "--no-renames", "-z"};
  std::vector<std::string> names{"diff", "--name-status", "--no-renames", "-z"};
  num.insert(num.end(), revs.begin(), revs.end());
  names.insert(names.end(), revs.begin(), revs.end());
  auto counts = parse_numstat_z(repo.git(num));
  auto statuses = parse_name_status_z(repo.git(names));
  std::vector<FileChange> list;
  // The status list leads and fixes the order of the result. Counts are looked up by path, and a
  // path that numstat did not give gets a fresh pair of zeros from operator[].
  for (const auto& [path, status] : statuses)
    list.push_back(FileChange{path, status, counts[path].first, counts[path].second});
  return show_changes(list);
}

// The id git gives a tree with no entries. It stands in as the base of a root commit, so that all
// its files count as added.
const char* kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// Builds six commits, and the tests below address them from the tip: HEAD is the merge, HEAD~1
// "main work", HEAD~2 the move, HEAD~3 "edit" and HEAD~4 the root. Adding a commit shifts these
// names and breaks the expected texts and the count of six.
TestRepo history() {
  auto repo = TestRepo::create("stats");
  // The src names test the order of the list: by bytes src-b/y.txt comes before src/x.txt, since
  // '-' sorts below '/', but by path component src comes first. The binary text needs its explicit
  // length, as a literal that starts with a NUL would otherwise give an empty string.
  repo.commit("root", {{"a.txt", numbered(1, 10, "l")}, {"move/me.txt", numbered(1, 30, "l")}, {"bin.dat", std::string("\0\1", 2)},
                       {"src/x.txt", "x\n"}, {"src-b/y.txt", "y\n"}});
  repo.commit("edit", {{"a.txt", numbered(1, 12, "m")}, {"bin.dat", std::string("\0\2\3", 3)}, {"big.txt", numbered(1, 10000, "l")}});
  repo.git({"mv", "move/me.txt", "moved.txt"});
  repo.git({"commit", "-q", "-m", "move"});
  repo.branch("side");
  repo.commit("main work", {{"main.txt", "m\n"}});
  repo.git({"checkout", "-q", "side"});
  repo.commit("side work", {{"side.txt", numbered(1, 3, "l")}, {"a.txt", numbered(1, 12, "m") + "tail\n"}});
  repo.git({"checkout", "-q", "main"});
  // Main and side each have a commit the other lacks, so this makes a real merge commit with two
  // parents. Only side changed a.txt after the fork, so no conflict can stop the merge.
  repo.git({"merge", "-q", "--no-edit", "side"});
  return repo;
}

TEST(CommitFileStats, AgreeWithGitNumstatForEveryCommitOfAHistoryWithAMerge) {
  auto repo = history();
  Repository handle = open(repo);
  auto oids = repo.git({"rev-list", "--topo-order", "HEAD"});
  int n = 0;
  // Each id is 40 digits and a newline, so start moves on by 41 and ends at the size of the text,
  // 246 for six commits. This relies on the last newline: without it find would give npos, and
  // npos + 1 wraps to 0.
  for (std::size_t start = 0; start < oids.size(); start = oids.find('\n', start) + 1, ++n) {
    std::string oid = oids.substr(start, 40);
    SCOPED_TRACE(oid);
    std::string parents = trimmed(repo.git({"log", "-1", "--format=%P", oid}));
    // %P is empty for the root and holds two ids with a space between them for the merge, so the
    // first 40 characters are the parent whose side the merge was made on.
    std::string base = parents.empty() ? kEmptyTree : parents.substr(0, 40);  // first parent only
    auto ours = engine().commit_file_stats(handle, oid);
    ASSERT_GIT_OK(ours);
    EXPECT_EQ(show_changes(*ours), git_changes(repo, {base, oid}));
  }
  // Proves that the loop really walked the whole history, since an empty rev-list would pass
  // without a single comparison.
  EXPECT_EQ(n, 6);
  // A move is a deletion and an addition; a binary file counts nothing; counts are not cut.
  auto move = engine().commit_file_stats(handle, trimmed(repo.git({"rev-parse", "HEAD~2"})));
  ASSERT_GIT_OK(move);
  EXPECT_EQ(show_changes(*move), "move/me.txt deleted +0 -30\nmoved.txt added +30 -0\n");
  auto edit = engine().commit_file_stats(handle, trimmed(repo.git({"rev-parse", "HEAD~3"})));
  ASSERT_GIT_OK(edit);
  // The ten "l" lines of a.txt give way to twelve "m" lines, hence +12 -10. The 10000 lines of
  // big.txt are counted in full, although a diff of the same file is cut at 4000.
  EXPECT_EQ(show_changes(*edit), "a.txt modified +12 -10\nbig.txt added +10000 -0\nbin.dat modified +0 -0\n");
}

// A wide commit of every kind of change, counted where no attribute applies and again where
// one could: the same list both ways, and git's counts for every file, also where the
// working tree's, the index's or the repository's attributes make files binary.
TEST(CommitFileStats, CountAWideCommitAsGitDoesWhereverAttributesLie) {
  auto repo = TestRepo::create("widestats");
  testkit::Files root{{"bin.dat", std::string("\0\1\2", 3)}, {"exe.sh", "echo 1\n"}, {"empty.txt", ""}, {"nonl.txt", "a\nb"},
             {"crlf.txt", "a\r\nb\r\nc\r\n"}, {"kind.txt", "k\n"}, {"mode.txt", "m\n"}, {"gone.txt", numbered(1, 7)},
             {"dir", "a file, then a folder\n"}, {"same/keep.txt", "kept\n"}};
  for (int d = 0; d < 6; ++d)
    for (int f = 0; f < 60; ++f)
      root.emplace_back("d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", numbered(1, 20 + f, "line "));
  repo.symlink("link", "exe.sh");
  repo.git({"add", "link"});
  repo.commit("root", root);
  const std::string sub_a = repo.head();
  // Writes a submodule entry straight into the index. It needs a commit id only, so no repository
  // has to stand at sub on disk.
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + sub_a + ",sub"});
  repo.git({"commit", "-q", "-m", "submodule"});
  const std::string base = repo.head();

  testkit::Files changed{{"bin.dat", std::string("\0\3", 2)}, {"exe.sh", "echo 2\necho 3\n"}, {"empty.txt", "now\n"},
                {"nonl.txt", "a\nc"}, {"crlf.txt", "a\r\nB\r\nc\r\n"}, {"new.txt", numbered(1, 4)},
                {"added/deep/er.txt", "x\n"}};
  for (int d = 0; d < 6; ++d)
    for (int f = 0; f < 60; f += 1 + d % 2)
      changed.emplace_back("d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt",
                           numbered(1 + f % 3, 20 + f + d, f % 5 ? "line " : "other "));
  repo.remove("gone.txt").remove("kind.txt").symlink("kind.txt", "mode.txt").remove("link").symlink("link", "bin.dat");
  repo.remove("dir").write("dir/inside.txt", "in\n");
  repo.git({"add", "-A"});
  // Must follow add -A: the mode is set in the index alone, and a later add would take the mode of
  // the file on disk again.
  repo.git({"update-index", "--chmod=+x", "mode.txt"});
  // Also after add -A, which stages sub as deleted because nothing stands there on disk. With
  // --add the entry can be made anew, now naming a later commit.
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + base + ",sub"});
  repo.commit("wide", changed);
  const std::string wide = repo.head();
  Repository handle = open(repo);

  // git's counts of every path but the two whose kind changed (git takes each as one change).
  auto counts_of = [](const std::vector<FileChange>& list) {
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> m;
    // kind.txt has two records in the engine's list, a deletion and an addition, and a map keyed
    // by path would keep just the last of them.
    for (const auto& f : list)
      if (f.path != "kind.txt" && f.path != "sub") m[f.path] = {f.additions, f.deletions};
    return m;
  };
  // Runs git again on each call, because the attributes in force change from case to case and
  // git's counts change with them.
  auto git_counts = [&] {
    auto m = parse_numstat_z(repo.git({"diff", "--numstat", "--no-renames", "-z", base, wide}));
    m.erase("kind.txt");
    m.erase("sub");
    return m;
  };
  auto plain = engine().commit_file_stats(handle, wide);
  ASSERT_GIT_OK(plain);
  // Makes sure the commit stays wide, so that the comparison below covers hundreds of files.
  EXPECT_GT(plain->size(), 200u);
  EXPECT_EQ(counts_of(*plain), git_counts());
  const std::string shown = show_changes(*plain);
  // A pure mode change is listed with zero counts, a link counts its target as one line, and a
  // last line without a newline counts like any other. Records joined in one string must also
  // stand next to each other.
  for (const char* line : {"kind.txt deleted +0 -1\nkind.txt added +1 -0\n", "link modified +1 -1\n",
                           "mode.txt modified +0 -0\n", "sub modified +1 -1\n", "bin.dat modified +0 -0\n",
                           "dir deleted +0 -1\ndir/inside.txt added +1 -0\n", "gone.txt deleted +0 -7\n",
                           "empty.txt modified +1 -0\n", "nonl.txt modified +1 -1\n", "crlf.txt modified +1 -1\n"})
    EXPECT_NE(shown.find(line), std::string::npos) << line;
  EXPECT_EQ(shown.find("same/"), std::string::npos);

  struct Case {
    std::string file;    // repository-relative, or in the git folder
    std::string text;
    bool staged_only;    // in the index, not on disk
    std::string binary;  // a path that becomes binary, or none
  } cases[] = {
      {".gitattributes", "*.none -text\n", false, ""},
      {".gitattributes", "*.txt binary\n", false, "d3/f10.txt"},
      {"d2/.gitattributes", "*.txt -diff\n", false, "d2/f0.txt"},
      {".gitattributes", "d1/* -diff\n", true, "d1/f0.txt"},
      {".git/info/attributes", "crlf.txt binary\n", false, "crlf.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.text);
    repo.write(c.file, c.text);
    // Staging the file and then deleting it from disk leaves the index as the one place where its
    // rules can be found.
    if (c.staged_only) repo.add({c.file}).remove(c.file);
    auto ours = engine().commit_file_stats(handle, wide);
    ASSERT_GIT_OK(ours);
    const auto expected = git_counts();
    EXPECT_EQ(counts_of(*ours), expected);
    if (c.binary.empty()) {
      EXPECT_EQ(show_changes(*ours), shown);
    } else {
      // The sample path has to be among the wide commit's changes, or at() would throw. The zero
      // counts then show that git itself took the file as binary, without which the case would
      // prove nothing.
      ASSERT_TRUE(expected.count(c.binary));
      EXPECT_EQ(expected.at(c.binary), std::make_pair(0u, 0u));
    }
    // Each case clears its attribute file, so its rules do not leak into the next one. The staged
    // case has no copy on disk left to remove.
    if (c.staged_only)
      repo.git({"rm", "-q", "--cached", c.file});
    else
      repo.remove(c.file);
  }
  // The same handle has now seen five sets of rules. With all of them gone it must give the first
  // list again, so no attribute may linger from an earlier call.
  EXPECT_EQ(show_changes(*engine().commit_file_stats(handle, wide)), shown);
}

TEST(RangeFileStats, AreTheDifferenceOfTwoSnapshots) {
  auto repo = history();
  Repository handle = open(repo);
  struct Case {
    std::string base, head;
  } cases[] = {{"HEAD~3", "HEAD"}, {"HEAD", "HEAD~3"}, {"side", "main"}, {"main", "side"}, {"HEAD", "main"}};
  // Swapping the two ends turns additions into deletions. Between side and main just main.txt
  // differs, as the merge brought everything of side into main.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + ".." + c.head);
    auto ours = engine().range_file_stats(handle, c.base, c.head);
    ASSERT_GIT_OK(ours);
    EXPECT_EQ(show_changes(*ours), git_changes(repo, {c.base, c.head}));
  }
  EXPECT_TRUE(engine().range_file_stats(handle, "HEAD", "main")->empty());
  // Abbreviated ids resolve here (they do not for a commit's own list).
  std::string abbrev = repo.head().substr(0, 7);
  EXPECT_GIT_OK(engine().range_file_stats(handle, abbrev, "HEAD~1"));
  EXPECT_FALSE(engine().commit_file_stats(handle, abbrev).ok());

  struct Bad {
    std::string base, head, error;
  } bad[] = {
      {"nope", "alsonope", "git:revspec 'nope' not found"},
      {"HEAD", "nope", "git:revspec 'nope' not found"},
      {std::string("HEAD\0x", 6), "HEAD", "git:data contained a nul byte that could not be represented as a string"},
      {"HEAD^{tree}", "HEAD", "git:"},
  };
  for (const auto& b : bad) {
    auto r = engine().range_file_stats(handle, b.base, b.head);
    ASSERT_FALSE(r.ok());
    // Compares the start of the message only, so the bare "git:" of the tree case fixes the kind
    // of error and leaves the wording open. The first case has two bad names and expects the base
    // to be reported.
    EXPECT_EQ(text_of(r.error()).substr(0, b.error.size()), b.error);
  }
}

TEST(RangeFileDiff, AnswersTheFileBetweenTwoRevisionsOrNone) {
  auto repo = history();
  Repository handle = open(repo);
  auto added = engine().range_file_diff(handle, "HEAD~3", "HEAD", "side.txt");
  ASSERT_GIT_OK(added);
  ASSERT_TRUE(added->has_value());
  EXPECT_EQ(show({**added}), show(parse_unified(repo.git({"diff", "--no-color", "HEAD~3", "HEAD", "--", "side.txt"}))));
  for (const auto& l : (*added)->hunks.at(0).lines) EXPECT_EQ(l.kind, DiffLineKind::Add);
  auto deleted = engine().range_file_diff(handle, "HEAD", "HEAD~3", "side.txt");
  ASSERT_GIT_OK(deleted);
  ASSERT_TRUE(deleted->has_value());
  for (const auto& l : (*deleted)->hunks.at(0).lines) EXPECT_EQ(l.kind, DiffLineKind::Del);
  auto big = engine().range_file_diff(handle, "HEAD~4", "HEAD", "big.txt");
  ASSERT_GIT_OK(big);
  EXPECT_TRUE((*big)->is_truncated);
  EXPECT_EQ((*big)->hunks.at(0).lines.size(), 4000u);
  // An unchanged file and a name that is only a folder are both successful answers without a
  // value, not errors.
  EXPECT_FALSE(engine().range_file_diff(handle, "HEAD", "HEAD", "a.txt")->has_value());
  EXPECT_FALSE(engine().range_file_diff(handle, "HEAD~1", "HEAD", "src")->has_value());
}

// A path that can name no file of a tree is refused, alike by every single-file diff; any
// other name is looked up as it is, one that begins with a dash included.
TEST(RangeFileDiff, RefusesPathsThatNameNoFileAsEverySingleFileDiffDoes) {
  auto repo = TestRepo::create("rangepaths");
  repo.commit("one", {{"a.txt", "1\n"}, {"-x", "1\n"}});
  repo.commit("two", {{"a.txt", "2\n"}, {"-x", "2\n"}});
  repo.write("a.txt", "3\n").write("-x", "3\n");
  // Stashing puts the files back to "2", and the next line writes "4". So a.txt and -x differ in
  // the last commit, in the stash and on disk, and all four diffs have something to show.
  repo.git({"stash", "push", "-q"});
  repo.write("a.txt", "4\n").write("-x", "4\n");
  Repository handle = open(repo);
  const std::string outside = repo.path().parent_path().string() + "/a.txt";
  auto traversal = [](const std::string& p) { return translate("error.path.traversal", {{"path", p}}); };
  auto absolute = [](const std::string& p) { return translate("error.path.absolute", {{"path", p}}); };
  struct Case {
    std::string path;
    std::string expected;  // "diff", "null" or the refusal
  } cases[] = {
      {"..", traversal("..")},
      {"../a.txt", traversal("../a.txt")},
      {"dir/../a.txt", traversal("dir/../a.txt")},
      {"dir\\..\\a.txt", "null"},  // one name on Linux, which no commit holds
      {"", traversal("")},
      {".", traversal(".")},
      {"./", traversal("./")},
      {outside, absolute(outside)},
      {"C:\\x", "null"},
      {std::string("a\0.txt", 6), "git:data contained a nul byte that could not be represented as a string"},
      {"-x", "diff"},
      {"-y", "null"},
      {"a.txt", "diff"},
  };
  // Folds a result into one word or its failure text, so one expected value per path serves all
  // four calls.
  auto outcome = [](const GitResult<std::optional<FileDiff>>& r) {
    if (!r.ok()) return failure_text(r);
    return std::string(r->has_value() ? "diff" : "null");
  };
  const std::string head = repo.head();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(outcome(engine().range_file_diff(handle, "HEAD~1", "HEAD", c.path)), c.expected);
    EXPECT_EQ(outcome(engine().stash_file_diff(handle, 0, c.path)), c.expected);
    EXPECT_EQ(outcome(engine().commit_file_diff(handle, head, c.path)), c.expected);
    EXPECT_EQ(outcome(engine().working_file_diff(handle, c.path, false, std::nullopt)), c.expected);
  }
}

TEST(StashFiles, AgreeWithGitStashShowIncludingUntrackedFiles) {
  auto repo = TestRepo::create("stash");
  repo.commit("root", {{"a.txt", numbered(1, 5, "l")}, {"src/x.txt", "x\n"}, {"gone.txt", "g\n"}});
  // Entry 1 (older): tracked changes only.
  repo.write("a.txt", numbered(1, 6, "l"));
  repo.git({"stash", "push", "-q", "-m", "tracked only"});
  // Entry 0: staged, unstaged and untracked files, with names that sort by component.
  repo.write("a.txt", numbered(1, 3, "l")).write("staged.txt", "s\n").add({"staged.txt"});
  repo.remove("gone.txt");
  repo.write("src-b/y.txt", "1\n2\n").write("src/z.txt", "z\n").write("srcfile", "f\n");
  repo.git({"stash", "push", "-q", "--include-untracked", "-m", "everything"});
  Repository handle = open(repo);

  for (std::uint32_t index : {0u, 1u}) {
    SCOPED_TRACE(index);
    std::string rev = "stash@{" + std::to_string(index) + "}";
    auto counts = parse_numstat_z(repo.git({"stash", "show", "--include-untracked", "--numstat", "--no-renames", "-z", rev}));
    auto ours = engine().stash_file_stats(handle, index);
    ASSERT_GIT_OK(ours);
    // A map compares paths and counts but loses the order, which the full text for entry 0 checks
    // further down.
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> mine;
    for (const auto& f : *ours) mine[f.path] = {f.additions, f.deletions};
    EXPECT_EQ(mine, counts);
  }
  auto everything = engine().stash_file_stats(handle, 0);
  EXPECT_EQ(show_changes(*everything),
            "a.txt modified +0 -2\ngone.txt deleted +0 -1\nsrc/z.txt added +1 -0\nsrc-b/y.txt added +2 -0\n"
            "srcfile added +1 -0\nstaged.txt added +1 -0\n");
  auto missing = engine().stash_file_stats(handle, 2);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(text_of(missing.error()).substr(0, 4), "git:");

  auto untracked = engine().stash_file_diff(handle, 0, "src-b/y.txt");
  ASSERT_GIT_OK(untracked);
  ASSERT_TRUE(untracked->has_value());
  EXPECT_EQ(show({**untracked}), "file src-b/y.txt\n  @@ -0,0 +1,2 @@\n    a - 1 |1|\n    a - 2 |2|\n");
  auto tracked = engine().stash_file_diff(handle, 0, "a.txt");
  ASSERT_GIT_OK(tracked);
  ASSERT_TRUE(tracked->has_value());
  // The first parent of a stash commit is the HEAD it was made on, so this is git's own diff of
  // the tracked changes. Untracked files are kept apart, in a third parent that entry 1 lacks.
  EXPECT_EQ(show({**tracked}), show(parse_unified(repo.git({"diff", "--no-color", "stash@{0}^", "stash@{0}", "--", "a.txt"}))));
  EXPECT_FALSE(engine().stash_file_diff(handle, 0, "src/x.txt")->has_value());
  EXPECT_FALSE(engine().stash_file_diff(handle, 1, "srcfile")->has_value());  // no untracked part
}

}  // namespace
