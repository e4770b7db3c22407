// The index file's cached tree as git writes it, read back; a file cut short or changed
// since libgit2 read it gives none.
#include "engine/working_tree/index_cached_tree.h"

#include <gtest/gtest.h>

#include "engine/foundation/libgit2.h"
#include "helpers.h"

using namespace tarnwick::git;
using namespace tarnwick::git::test;

namespace {

TestRepo two_folders() {
  auto repo = TestRepo::create("cached-tree");
  repo.commit("base", {{"a.txt", "a\n"}, {"dir/b.txt", "b\n"}, {"dir/sub/c.txt", "c\n"}, {"e.txt", "e\n"}});
  return repo;
}

std::string tree_hex(const std::optional<CachedTree>& t) { return t ? oid_hex(&t->tree) : "none"; }

}  // namespace

TEST(IndexCachedTree, ReadAsGitWritesItInEveryIndexVersion) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> runs;  // git commands run after the commit
    bool valid;
  } cases[] = {
      {"version 2, as the commit left it", {}, true},
      // Marking the entry drops the record; the next commit writes it whole again.
      {"version 3: an entry with extended flags",
       {{"update-index", "--skip-worktree", "e.txt"}, {"commit", "-q", "--allow-empty", "-m", "again"}},
       true},
      {"version 4: names kept by their shared start", {{"update-index", "--index-version", "4"}}, true},
      {"a file staged: the record of its folders dropped", {{"add", "a.txt"}}, false},
  };
  for (const auto& c : cases) {
    auto repo = two_folders();
    if (!c.valid) repo.write("a.txt", "changed\n");
    for (const auto& run : c.runs) repo.git(run);
    const auto cached = cached_top_tree(repo.read(".git/index"));
    EXPECT_EQ(tree_hex(cached), c.valid ? repo.rev("HEAD^{tree}") : "none") << c.name;
    if (cached) {
      EXPECT_EQ(cached->entries, 4) << c.name;
    }
  }
}

TEST(IndexCachedTree, AFileCutShortOrChangedSinceReadGivesNone) {
  auto repo = two_folders();
  const std::string bytes = repo.read(".git/index");
  ASSERT_TRUE(cached_top_tree(bytes));
  // Cut anywhere before its end, the checksum taken as bytes: nothing read out of bounds.
  for (std::size_t size = 0; size + 20 < bytes.size(); ++size)
    EXPECT_FALSE(cached_top_tree(bytes.substr(0, size) + std::string(20, '\0'))) << size;

  const std::string path = repo.file(".git/index").string();
  git_index* raw = nullptr;
  ASSERT_EQ(git_index_open(&raw, path.c_str()), 0);
  IndexHandle index(raw);
  EXPECT_EQ(tree_hex(index_cached_top_tree(index.get())), repo.rev("HEAD^{tree}"));
  git_oid head_tree;
  ASSERT_EQ(git_oid_fromstr(&head_tree, repo.rev("HEAD^{tree}").c_str()), 0);
  EXPECT_TRUE(index_matches_tree_by_cache(index.get(), head_tree));
  // Written by git since libgit2 read it: the record on disk is no longer the one read.
  repo.write("a.txt", "changed\n").add({"a.txt"});
  repo.git({"reset", "-q"});
  EXPECT_FALSE(index_cached_top_tree(index.get()));
  EXPECT_FALSE(index_matches_tree_by_cache(index.get(), head_tree));
}
