// Partial clones ("--filter=blob:none", "--filter=tree:0") of a local repository over
// file://: file lists with their counts, file diffs, blame and a branch switch read what the
// clone lacks from its promisor remote, each judged against git on a twin clone made the same
// way; with the remote gone they fail with our own text and change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "git_outputs.h"
#include "helpers.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

// git's list of a commit against its first parent, in the engine's form and order.
std::string git_changes(const TestRepo& repo, const std::string& oid) {
  const Args revs{oid + "^", oid};
  auto counts = parse_numstat_z(repo.git(concat({"diff", "--numstat", "--no-renames", "-z"}, revs)));
  auto statuses = parse_name_status_z(repo.git(concat({"diff", "--name-status", "--no-renames", "-z"}, revs)));
  std::vector<FileChange> list;
  for (const auto& [path, status] : statuses)
    list.push_back(FileChange{path, status, counts[path].first, counts[path].second});
  return show_changes(list);
}

// The lines of a file diff as git's patch writes them: "+", "-" or " " and the content.
std::string diff_lines(const std::optional<FileDiff>& diff) {
  std::string s;
  if (!diff) return "<none>";
  for (const auto& hunk : diff->hunks) {
    s += hunk.header + "\n";
    for (const auto& l : hunk.lines)
      s += (l.kind == DiffLineKind::Add ? "+" : l.kind == DiffLineKind::Del ? "-" : " ") + l.content + "\n";
  }
  return s;
}
std::string git_diff_lines(const TestRepo& repo, const std::string& oid, const std::string& path) {
  auto parsed = parse_unified(repo.git({"diff", "--no-color", "--no-indent-heuristic", oid + "^", oid, "--", path}));
  return parsed.empty() ? "<none>" : diff_lines(parsed.front());
}

std::string blame_commits(const std::vector<BlameLine>& lines) {
  std::string s;
  for (const auto& l : lines) s += std::to_string(l.lineno) + " " + l.oid + " " + l.content + "\n";
  return s;
}

// How many fetches the engine ran since the shim was cleared.
std::size_t fetches() {
  auto calls = GitShim::get().calls();
  return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [](const GitShim::Call& c) {
    auto args = after_folder(c);
    return std::find(args.begin(), args.end(), "fetch") != args.end();
  }));
}

// The source: a history of ten commits over files in nested folders, a file that moves,
// and a branch "side" whose files main never had; allowFilter set as a server needs it.
TestRepo source() {
  auto repo = TestRepo::create("promisor-source");
  repo.commit("root", {{"a.txt", numbered(1, 20)}, {"deep/er/b.txt", numbered(1, 8, "b ")}, {"c.txt", "c\n"}});
  for (int i = 2; i <= 9; ++i) {
    repo.commit("edit " + std::to_string(i),
                {{"a.txt", numbered(1, 20 + i) + numbered(1, i, "more ")},
                 {"deep/er/b.txt", numbered(i, 8 + i, "b ")},
                 {"deep/n" + std::to_string(i) + ".txt", numbered(1, i, "n ")}});
  }
  repo.git({"mv", "c.txt", "deep/c-moved.txt"});
  repo.git({"commit", "-q", "-m", "move"});
  repo.branch("side");
  repo.git({"checkout", "-q", "side"});
  repo.commit("side work", {{"side/only.txt", numbered(1, 30, "s ")}, {"a.txt", numbered(5, 40)},
                            {"deep/er/b.txt", "side\n"}});
  repo.git({"checkout", "-q", "main"});
  repo.git({"config", "uploadpack.allowFilter", "true"});
  return repo;
}

TestRepo partial_clone(const TestRepo& from, const std::string& filter, const std::string& hint) {
  const fs::path dest = testkit::IsolatedEnv::get().new_folder(hint) / "clone";
  testkit::git(dest.parent_path(), {"clone", "-q", "--filter=" + filter, "file://" + from.path().string(), dest.string()});
  return TestRepo(dest);
}

// The objects the clone lacks (git's own count, which fetches nothing).
std::size_t missing_objects(const TestRepo& repo) {
  std::size_t n = 0;
  for (const auto& line : lines(repo.git({"rev-list", "--objects", "--all", "--missing=print"})))
    if (line[0] == '?') ++n;
  return n;
}

class PartialClone : public ::testing::TestWithParam<std::string> {
 protected:
  TestRepo src = source();
  TestRepo ours = partial_clone(src, GetParam(), "ours");
  TestRepo twin = partial_clone(src, GetParam(), "twin");
};

INSTANTIATE_TEST_SUITE_P(Filters, PartialClone, ::testing::Values("blob:none", "tree:0"),
                         [](const auto& info) { return info.param == "blob:none" ? "BlobNone" : "TreeZero"; });

TEST_P(PartialClone, FileListsAndDiffsOfOldCommitsAgreeWithGitInABatchOfFetches) {
  ASSERT_GT(missing_objects(ours), 0u);
  Repository handle = open(ours);
  for (const std::string rev : {"HEAD~7", "HEAD~3", "HEAD"}) {
    const std::string oid = ours.rev(rev);
    SCOPED_TRACE(rev);
    GitShim::get().clear();
    auto list = engine().commit_file_stats(handle, oid);
    ASSERT_GIT_OK(list);
    EXPECT_EQ(show_changes(*list), git_changes(twin, oid));
    // One git for the blobs, and one for each level of trees a tree:0 clone lacks.
    EXPECT_LE(fetches(), GetParam() == "blob:none" ? 1u : 5u);
    for (const auto& change : *list) {
      auto diff = engine().commit_file_diff(handle, oid, change.path);
      ASSERT_GIT_OK(diff);
      EXPECT_EQ(diff_lines(*diff), git_diff_lines(twin, oid, change.path)) << change.path;
    }
  }
  // A range's list and one of its files, from a commit whose trees came with none of these.
  auto range = engine().range_file_stats(handle, ours.rev("HEAD~9"), "origin/side");
  ASSERT_GIT_OK(range);
  auto counts = parse_numstat_z(twin.git({"diff", "--numstat", "--no-renames", "-z", "HEAD~9", "origin/side"}));
  ASSERT_EQ(range->size(), counts.size());
  for (const auto& f : *range)
    EXPECT_EQ(std::make_pair(f.additions, f.deletions), counts[f.path]) << f.path;
  auto side_file = engine().range_file_diff(handle, ours.rev("HEAD~9"), "origin/side", "side/only.txt");
  ASSERT_GIT_OK(side_file);
  ASSERT_TRUE(side_file->has_value());
  EXPECT_EQ((*side_file)->hunks.at(0).lines.size(), 30u);
  EXPECT_EQ(ours.git({"fsck", "--no-progress"}), "");
}

TEST_P(PartialClone, AfterGitChecksOutAnOldCommitTheCountsOfEveryCommitAgreeWithGitShow) {
  // git's own checkout fetches the trees and files of that one commit, no other.
  ours.git({"checkout", "-q", "--detach", "HEAD~6"});
  Repository handle = open(ours);
  const std::vector<std::string> commits = lines(ours.git({"rev-list", "--first-parent", "origin/main"}));
  for (std::size_t i = 0; i + 1 < commits.size(); ++i) {
    const std::string& oid = commits[i];
    SCOPED_TRACE(oid);
    auto list = engine().commit_file_stats(handle, oid);
    ASSERT_GIT_OK(list);
    auto counts = parse_numstat_z(twin.git({"show", "--numstat", "--no-renames", "-z", "--format=", oid}));
    ASSERT_EQ(list->size(), counts.size());
    for (const auto& f : *list) EXPECT_EQ(std::make_pair(f.additions, f.deletions), counts[f.path]) << f.path;
  }
}

TEST_P(PartialClone, BlameOfAFileWithALongHistoryAgreesWithGit) {
  Repository handle = open(ours);
  for (const std::string path : {"a.txt", "deep/er/b.txt"}) {
    SCOPED_TRACE(path);
    GitShim::get().clear();
    const std::size_t ours_missing = missing_objects(ours), twin_missing = missing_objects(twin);
    auto at = engine().blame_file_at_revision(handle, path, "HEAD~3");
    ASSERT_GIT_OK(at);
    EXPECT_EQ(blame_commits(*at), blame_commits(parse_blame_porcelain(twin.git({"blame", "--porcelain", "HEAD~3", "--", path}))));
    // Every version of the file at once, listed by git where the clone has every tree; else
    // the trees along the path level by level first.
    EXPECT_LE(fetches(), GetParam() == "blob:none" ? 1u : 4u);
    // No version more than git's own blame fetched blob after blob.
    if (GetParam() == "blob:none")
      EXPECT_LE(ours_missing - missing_objects(ours), twin_missing - missing_objects(twin));
    auto working = engine().blame_worktree_file(handle, path);
    ASSERT_GIT_OK(working);
    EXPECT_EQ(blame_commits(*working), blame_commits(parse_blame_porcelain(twin.git({"blame", "--porcelain", "--", path}))));
  }
}

TEST_P(PartialClone, SwitchToABranchWhoseFilesAreNotLocalLeavesWhatGitLeaves) {
  Repository handle = open(ours);
  ASSERT_GIT_OK(engine().switch_branch(handle, "origin/side"));
  twin.git({"switch", "-q", "side"});
  EXPECT_EQ(ours.head_target(), "refs/heads/side");
  EXPECT_EQ(ours.head(), twin.head());
  EXPECT_EQ(status_and_index(ours), status_and_index(twin));
  EXPECT_EQ(ours.read("side/only.txt"), twin.read("side/only.txt"));
  EXPECT_EQ(ours.read("a.txt"), twin.read("a.txt"));
  EXPECT_EQ(ours.read("deep/er/b.txt"), "side\n");
  // And back to main, whose files came with the clone.
  ASSERT_GIT_OK(engine().switch_branch(handle, "main"));
  twin.git({"switch", "-q", "main"});
  EXPECT_EQ(status_and_index(ours), status_and_index(twin));
  EXPECT_FALSE(ours.exists("side/only.txt"));
}

TEST_P(PartialClone, WithThePromisorRemoteGoneReadsAndTheSwitchFailInOurWordsAndChangeNothing) {
  Repository handle = open(ours);
  const std::string old = ours.rev("HEAD~7");
  fs::rename(src.path(), src.path().string() + "-gone");
  const std::string before = status_and_index(ours);
  const std::string prefix = translate("error.promisor.fetch", {{"count", "@"}}).substr(0, 12);
  auto starts_ours = [&](const std::string& text) { return text.rfind(prefix, 0) == 0 && text.find("origin") != std::string::npos; };

  auto list = engine().commit_file_stats(handle, old);
  ASSERT_FALSE(list.ok()) << show_changes(*list);
  EXPECT_PRED1(starts_ours, failure_text(list));
  auto diff = engine().commit_file_diff(handle, old, "a.txt");
  ASSERT_FALSE(diff.ok());
  EXPECT_PRED1(starts_ours, failure_text(diff));
  auto blame = engine().blame_file_at_revision(handle, "a.txt", "HEAD~1");
  ASSERT_FALSE(blame.ok());
  EXPECT_PRED1(starts_ours, failure_text(blame));

  auto switched = engine().switch_branch(handle, "origin/side");
  ASSERT_FALSE(switched.ok());
  EXPECT_PRED1(starts_ours, failure_text(switched));
  EXPECT_EQ(ours.head_target(), "refs/heads/main");
  EXPECT_EQ(status_and_index(ours), before);
  EXPECT_EQ(ours.read("a.txt"), twin.read("a.txt"));
  fs::rename(src.path().string() + "-gone", src.path());
}

TEST_P(PartialClone, AListWhoseFileContentsAreMissingFailsRatherThanCountingThemAsZero) {
  // Without its promisor setting nothing says where the missing objects are.
  ours.git({"config", "--unset", "remote.origin.promisor"});
  Repository handle = open(ours);
  auto list = engine().commit_file_stats(handle, ours.rev("HEAD~7"));
  ASSERT_FALSE(list.ok()) << show_changes(*list);
  if (GetParam() == "blob:none")
    EXPECT_EQ(failure_text(list), translate("error.object.missing", {{"path", "a.txt"}}));
}

// The promisor remotes as git reads them: remote.<name>.promisor from the working tree's own
// file too (under extensions.worktreeConfig), extensions.partialClone from the repository's
// own file alone (a user's file naming one makes no partial clone). Each clone keeps only the
// setting of its row; the list of an old commit is fetched where git's own diff fetches on a
// twin, and fails in our words where git's fails too.
TEST(PartialCloneReads, ThePromisorRemotesAreReadAsGitReadsThem) {
  struct Case {
    const char* name;
    std::function<void(TestRepo&, const UserConfig&)> setup;
    bool fetched;
  } cases[] = {
      {"remote.origin.promisor in the working tree's file",
       [](TestRepo& r, const UserConfig&) {
         r.git({"config", "extensions.worktreeConfig", "true"});
         r.git({"config", "--worktree", "remote.origin.promisor", "true"});
       },
       true},
      {"extensions.partialClone in the repository's own file",
       [](TestRepo& r, const UserConfig&) {
         r.git({"config", "core.repositoryformatversion", "0"});
         r.git({"config", "extensions.partialClone", "origin"});
       },
       true},
      {"extensions.partialClone in the user's file",
       [](TestRepo& r, const UserConfig& user) {
         r.git({"config", "core.repositoryformatversion", "0"});
         user.set("extensions.partialClone", "origin");
       },
       false},
  };
  auto src = source();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UserConfig user;
    const std::string hint = "promisor-read" + std::to_string(n++);
    auto ours = partial_clone(src, "blob:none", hint + "-ours");
    auto twin = partial_clone(src, "blob:none", hint + "-twin");
    for (auto* r : {&ours, &twin}) {
      r->git({"config", "--unset", "remote.origin.promisor"});
      r->git({"config", "--unset", "remote.origin.partialclonefilter"});
      c.setup(*r, user);
    }
    const std::string oid = ours.rev("HEAD~7");
    Repository handle = open(ours);
    auto list = engine().commit_file_stats(handle, oid);
    const auto git = twin.git_run({"diff", "--numstat", "--no-renames", "-z", oid + "^", oid});
    EXPECT_EQ(git.code == 0, c.fetched) << git.err;
    if (c.fetched) {
      EXPECT_GIT_OK(list);
      if (list.ok()) EXPECT_EQ(show_changes(*list), git_changes(twin, oid));
    } else {
      EXPECT_EQ(failure_text(list), translate("error.object.missing", {{"path", "a.txt"}}));
    }
  }
}

TEST(PartialCloneReads, ARepositoryThatIsNoPartialCloneFetchesNothing) {
  auto src = source();
  auto plain = src.clone("plain");
  Repository handle = open(plain);
  GitShim::get().clear();
  ASSERT_GIT_OK(engine().commit_file_stats(handle, plain.rev("HEAD~3")));
  ASSERT_GIT_OK(engine().blame_file_at_revision(handle, "a.txt", "HEAD"));
  ASSERT_GIT_OK(engine().switch_branch(handle, "origin/side"));
  EXPECT_EQ(fetches(), 0u);
}

}  // namespace
