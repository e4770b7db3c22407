// The conflicts of the index against git's own unmerged entries, after real merges,
// rebases, cherry-picks and reverts; the operation in progress from git's marker entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "helpers.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

// base: a.txt, d.txt, bin; "side" and "main" then change them in ways that cannot merge:
// a.txt changed on both, d.txt deleted on side and changed on main, n.txt added on both,
// bin changed on both with side's version holding a zero as its very last byte.
TestRepo diverged() {
  auto repo = TestRepo::create();
  repo.fork({.base = {{"a.txt", "1\n2\n3\n"}, {"d.txt", "keep\n"}, {"bin", "text\n"}},
             .removed = {"d.txt"},
             .side = {{"a.txt", "1\nside\n3\n"}, {"n.txt", "side new\n"}, {"bin", std::string("\x01\x02\x00", 3)}},
             .main = {{"a.txt", "1\nmain\n3\n"}, {"d.txt", "keep changed\n"}, {"n.txt", "main new\n"}, {"bin", "main\n"}}});
  return repo;
}

// git's unmerged entries made into the records we expect: one per path in index order,
// each stage's blob read by git.
std::vector<ConflictEntry> git_conflicts(const TestRepo& repo) {
  std::istringstream lines(repo.git({"ls-files", "-u"}));
  std::vector<ConflictEntry> out;
  std::string line;
  while (std::getline(lines, line)) {
    // "<mode> <oid> <stage>\t<path>"
    std::istringstream head(line.substr(0, line.find('\t')));
    std::string mode, oid;
    int stage = 0;
    head >> mode >> oid >> stage;
    std::string path = line.substr(line.find('\t') + 1);
    if (out.empty() || out.back().path != path) out.push_back(ConflictEntry{path});
    std::string content = repo.git({"cat-file", "blob", oid});
    auto& e = out.back();
    if (content.find('\0') != std::string::npos) e.is_binary = true;
    if (stage == 1) e.base = content;
    if (stage == 2) e.current = content, e.has_current = true;
    if (stage == 3) e.incoming = content, e.has_incoming = true;
  }
  return out;
}

std::string describe(const std::vector<ConflictEntry>& list) {
  std::ostringstream o;
  for (const auto& e : list)
    o << e.path << " base=[" << e.base << "] current=[" << e.current << "] incoming=[" << e.incoming
      << "] hasCurrent=" << e.has_current << " hasIncoming=" << e.has_incoming << " isBinary=" << e.is_binary
      << "\n";
  return o.str();
}

}  // namespace

TEST(Conflicts, MatchGitsUnmergedEntriesAfterEachKindOfOperation) {
  for (const char* name : {"merge", "rebase", "cherry-pick", "revert"}) {
    const std::string kind = name;
    auto repo = diverged();
    auto handle = open(repo);  // opened before the operation: the index must be read anew
    if (kind == "revert") repo.commit("after", {{"a.txt", "1\nlater\n3\n"}});
    stop_in(repo, kind);
    auto ours = engine().conflict_entries(handle);
    ASSERT_GIT_OK(ours);
    auto expected = git_conflicts(repo);
    ASSERT_FALSE(expected.empty()) << kind;
    EXPECT_EQ(describe(*ours), describe(expected)) << kind;
    auto in_progress = engine().operation_in_progress(handle);
    ASSERT_GIT_OK(in_progress);
    EXPECT_EQ(*in_progress, kind) << kind;
  }
}

TEST(Conflicts, EntriesOfAMergeCarryEachSideAsItIs) {
  auto repo = diverged();
  repo.git_run({"merge", "--no-edit", "side"});
  auto handle = open(repo);
  auto list = engine().conflict_entries(handle);
  ASSERT_GIT_OK(list);
  std::map<std::string, ConflictEntry> by_path;
  for (auto& e : *list) by_path[e.path] = e;
  ASSERT_EQ(by_path.size(), 4u) << describe(*list);

  const auto& a = by_path["a.txt"];
  EXPECT_EQ(a.base, "1\n2\n3\n");
  EXPECT_EQ(a.current, "1\nmain\n3\n");
  EXPECT_EQ(a.incoming, "1\nside\n3\n");
  EXPECT_TRUE(a.has_current && a.has_incoming && !a.is_binary);

  const auto& d = by_path["d.txt"];  // deleted by the incoming side
  EXPECT_EQ(d.current, "keep changed\n");
  EXPECT_EQ(d.incoming, "");
  EXPECT_TRUE(d.has_current);
  EXPECT_FALSE(d.has_incoming);

  const auto& n = by_path["n.txt"];  // added on both sides: no ancestor
  EXPECT_EQ(n.base, "");
  EXPECT_TRUE(n.has_current && n.has_incoming);

  const auto& b = by_path["bin"];  // the only zero byte is the incoming version's last one
  EXPECT_TRUE(b.is_binary);
  EXPECT_EQ(b.incoming, std::string("\x01\x02\x00", 3));

  // Resolved with git itself, the listing follows the index file.
  repo.git({"add", "a.txt", "n.txt", "bin", "d.txt"});
  auto after = engine().conflict_entries(handle);
  ASSERT_GIT_OK(after);
  EXPECT_TRUE(after->empty()) << describe(*after);
}

TEST(Conflicts, InvalidUtf8IsReplacedAndNothingIsCut) {
  auto repo = TestRepo::create();
  std::string big(300000, 'x');
  repo.fork({.base = {{"a.txt", "base\n"}}, .side = {{"a.txt", big + "\xff\n"}}, .main = {{"a.txt", "caf\xc3\xa9 \xc3\n"}}});
  repo.git_run({"merge", "--no-edit", "side"});
  auto handle = open(repo);
  auto list = engine().conflict_entries(handle);
  ASSERT_GIT_OK(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].current, "caf\xc3\xa9 \xef\xbf\xbd\n");
  EXPECT_EQ((*list)[0].incoming, big + "\xef\xbf\xbd\n");
  EXPECT_FALSE((*list)[0].is_binary);
}

TEST(OperationInProgress, FirstMarkerOfTheGitFolderDecides) {
  struct Case {
    std::vector<std::string> files, folders;
    const char* kind;
  } cases[] = {
      {{}, {}, "conflict"},
      {{"MERGE_HEAD", "CHERRY_PICK_HEAD"}, {}, "merge"},
      {{}, {"rebase-apply"}, "rebase"},
      {{"REVERT_HEAD"}, {"rebase-merge"}, "rebase"},
      {{"CHERRY_PICK_HEAD", "REVERT_HEAD"}, {}, "cherry-pick"},
      {{"REVERT_HEAD"}, {}, "revert"},
  };
  for (const auto& c : cases) {
    auto repo = TestRepo::create();
    repo.commit("base", {{"a.txt", "1\n"}});
    for (const auto& f : c.files) repo.write(".git/" + f, "0000000000000000000000000000000000000000\n");
    for (const auto& d : c.folders) fs::create_directories(repo.file(".git/" + d));
    auto handle = open(repo);
    auto kind = engine().operation_in_progress(handle);
    ASSERT_GIT_OK(kind);
    EXPECT_EQ(*kind, c.kind) << ::testing::PrintToString(c.files) << ::testing::PrintToString(c.folders);
  }
}

TEST(OperationInProgress, ALinkedWorktreeReadsItsOwnGitFolder) {
  auto repo = diverged();
  auto linked_dir = repo.path().parent_path() / (repo.path().filename().string() + "-linked");
  repo.git({"worktree", "add", "-q", "-b", "other", linked_dir.string(), "main"});
  TestRepo linked(linked_dir);
  linked.git_run({"merge", "--no-edit", "side"});
  auto main_handle = open(repo);
  auto linked_handle = open(linked);
  EXPECT_EQ(*engine().operation_in_progress(linked_handle), "merge");
  EXPECT_EQ(*engine().operation_in_progress(main_handle), "conflict");
  auto linked_list = engine().conflict_entries(linked_handle);
  ASSERT_GIT_OK(linked_list);
  EXPECT_EQ(describe(*linked_list), describe(git_conflicts(linked)));
  EXPECT_TRUE(engine().conflict_entries(main_handle)->empty());
}
