// The branch list, the current and default branch, and the upstream state against what git
// says about the same repositories.
#include <git2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "helpers.h"

using namespace tarnwick::git;
using namespace tarnwick::git::test;

namespace {

std::string show(const std::vector<BranchInfo>& list) {
  std::string s;
  for (const auto& b : list)
    s += b.name + (b.is_current ? " current" : "") + (b.has_remote ? " remote" : "") + "\n";
  return s;
}

// A repository whose refs/remotes hold `names` (remote/branch), all at HEAD.
void remote_refs(const TestRepo& repo, const std::vector<std::string>& names) {
  for (const auto& n : names) repo.git({"update-ref", "refs/remotes/" + n, "HEAD"});
}

}  // namespace

TEST(BranchList, LocalBranchesThenRemoteOnlyEntries) {
  auto repo = TestRepo::create("branches");
  repo.commit("root", {{"a.txt", "a\n"}});
  repo.branch("work").branch("feature/x").branch("lonely");
  // origin/main and origin/feature/x have local namesakes; upstream/work is the only
  // namesake of the local work (a remote other than its own); origin/HEAD is the remote's
  // symbolic default; the two topics have no local branch.
  remote_refs(repo, {"origin/main", "origin/feature/x", "origin/topic", "upstream/topic", "upstream/work"});
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  auto r = open(repo);

  auto list = engine().list_branches(r);
  ASSERT_GIT_OK(list);
  const auto& got = list.value();
  // Locals first: exactly git's local branches; then the remote-only entries.
  std::vector<std::string> locals;
  for (std::size_t i = 0; i < 4 && i < got.size(); ++i) locals.push_back(got[i].name);
  std::sort(locals.begin(), locals.end());
  EXPECT_EQ(locals, lines(repo.git({"for-each-ref", "--format=%(refname:short)", "refs/heads"})));
  std::vector<BranchInfo> want{{"feature/x", false, true},    {"lonely", false, false},
                               {"main", true, true},          {"work", false, true},         {"origin/topic", false, true},
                               {"upstream/topic", false, true}};
  auto sorted_locals = got;
  if (sorted_locals.size() == want.size()) {
    std::sort(sorted_locals.begin(), sorted_locals.begin() + 4,
              [](const BranchInfo& a, const BranchInfo& b) { return a.name < b.name; });
    std::sort(sorted_locals.begin() + 4, sorted_locals.end(),
              [](const BranchInfo& a, const BranchInfo& b) { return a.name < b.name; });
  }
  EXPECT_EQ(show(sorted_locals), show(want));
  EXPECT_EQ(trimmed(repo.git({"branch", "--show-current"})), "main");

  auto current = engine().head_branch_name(r);
  ASSERT_GIT_OK(current);
  EXPECT_EQ(current.value(), std::optional<std::string>("main"));
}

TEST(BranchList, DetachedHeadAndUnbornBranch) {
  auto repo = TestRepo::create("detached");
  repo.commit("root", {{"a.txt", "a\n"}}).branch("side");
  repo.git({"checkout", "-q", "--detach"});
  auto r = open(repo);
  auto list = engine().list_branches(r);
  ASSERT_GIT_OK(list);
  EXPECT_EQ(show(list.value()), "main\nside\n");
  EXPECT_EQ(engine().head_branch_name(r).value(), std::nullopt);
  EXPECT_EQ(engine().upstream_status(r).value().has_upstream, false);
  EXPECT_TRUE(engine().unpushed_commit_ids(r).value().empty());

  // Detached with no branch at all: an empty list.
  repo.git({"branch", "-q", "-D", "main", "side"});
  auto none = engine().list_branches(r);
  ASSERT_GIT_OK(none);
  EXPECT_TRUE(none.value().empty()) << show(none.value());

  // A new repository: HEAD names a branch without a commit, which is the current branch
  // and the only one listed; nothing is ahead of it, and it is behind nothing.
  auto fresh = TestRepo::create("unborn");
  auto f = open(fresh);
  auto listed = engine().list_branches(f);
  ASSERT_GIT_OK(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "main");
  EXPECT_TRUE(listed->front().is_current);
  EXPECT_FALSE(listed->front().has_remote);
  EXPECT_EQ(engine().head_branch_name(f).value(), std::optional<std::string>("main"));
  EXPECT_EQ(engine().default_branch_name(f).value(), std::nullopt);
  auto sync = engine().upstream_status(f);
  ASSERT_GIT_OK(sync);
  EXPECT_FALSE(sync.value().has_upstream);
  EXPECT_TRUE(engine().unpushed_commit_ids(f).value().empty());
}

// An unborn branch beside remote-tracking branches, as a clone of an empty repository that
// fetched later leaves it: the unborn branch is listed first with its remote namesake noted
// (the namesake is no remote-only entry), and against a remote branch it is behind by every
// commit of that branch and ahead by none; a revision that names nothing still fails.
TEST(BranchList, AnUnbornBranchBesideRemoteBranches) {
  auto source = TestRepo::create("unborn-source");
  source.commit("one", {{"a.txt", "1\n"}}).commit("two", {{"a.txt", "2\n"}});
  source.git({"branch", "topic"});
  auto repo = TestRepo::create("unborn-fetching");
  repo.git({"remote", "add", "origin", source.path().string()});
  repo.git({"fetch", "-q", "origin"});
  auto r = open(repo);
  auto listed = engine().list_branches(r);
  ASSERT_GIT_OK(listed);
  EXPECT_EQ(show(listed.value()), "main current remote\norigin/topic remote\n");
  EXPECT_FALSE(engine().upstream_status(r).value().has_upstream);

  auto compared = engine().compare_branch(r, "origin/main");
  ASSERT_GIT_OK(compared);
  EXPECT_TRUE(compared->ahead.empty());
  ASSERT_EQ(compared->behind.size(), 2u);
  EXPECT_EQ(compared->behind[0].oid, source.rev("main"));
  EXPECT_EQ(compared->behind[1].oid, source.rev("main~1"));
  EXPECT_FALSE(engine().compare_branch(r, "no-such-branch").ok());
}

TEST(DefaultBranch, RemoteDefaultFirstThenWellKnownNames) {
  struct Case {
    const char* what;
    std::vector<std::string> remotes;                            // configured remotes
    std::vector<std::pair<std::string, std::string>> symbolic;   // remote HEAD -> target
    std::vector<std::string> direct_heads;                       // remote HEADs that are not symbolic
    std::vector<std::string> locals;                             // extra local branches (main is renamed away)
    std::optional<std::string> want;
  } cases[] = {
      {"remote default over a local main", {"origin"}, {{"origin", "refs/remotes/origin/develop"}}, {}, {"main"},
       "develop"},
      {"the remote libgit2 lists first", {"zeta", "alpha"},
       {{"zeta", "refs/remotes/zeta/one"}, {"alpha", "refs/remotes/alpha/two"}}, {}, {}, "two"},
      {"last component only", {"origin"}, {{"origin", "refs/remotes/origin/release/next"}}, {}, {}, "next"},
      {"a remote HEAD that is not symbolic is passed over", {"origin"}, {}, {"origin"}, {"trunk"}, "trunk"},
      {"master before trunk", {}, {}, {}, {"trunk", "master"}, "master"},
      {"main first", {}, {}, {}, {"trunk", "master", "main"}, "main"},
      {"nothing known", {"origin"}, {}, {}, {"develop"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto repo = TestRepo::create("default");
    repo.commit("root", {{"a.txt", "a\n"}});
    repo.git({"branch", "-q", "-m", "main", "work"});
    for (const auto& l : c.locals) repo.branch(l);
    for (const auto& name : c.remotes) repo.git({"remote", "add", name, "https://example.invalid/" + name});
    for (const auto& [remote, target] : c.symbolic) {
      repo.git({"update-ref", target, "HEAD"});
      repo.git({"symbolic-ref", "refs/remotes/" + remote + "/HEAD", target});
    }
    for (const auto& remote : c.direct_heads) repo.git({"update-ref", "refs/remotes/" + remote + "/HEAD", "HEAD"});
    auto r = open(repo);
    auto got = engine().default_branch_name(r);
    ASSERT_GIT_OK(got);
    EXPECT_EQ(got.value(), c.want);
  }
}

namespace {

// main tracking origin/main, `local` commits only on main and `remote` only on origin/main.
TestRepo diverged(int local, int remote) {
  auto base = TestRepo::create("upstream-src");
  base.commit("root", {{"a.txt", "a\n"}});
  auto bare = base.bare_clone("upstream");
  auto other = TestRepo::create("other");
  other.git({"remote", "add", "origin", bare.path().string()});
  other.git({"fetch", "-q", "origin"});
  other.git({"checkout", "-q", "-B", "main", "origin/main"});
  for (int i = 0; i < remote; ++i) other.commit("theirs " + std::to_string(i), {{"t.txt", std::to_string(i)}});
  other.git({"push", "-q", "origin", "main"});

  auto repo = TestRepo::create("tracking");
  repo.git({"remote", "add", "origin", bare.path().string()});
  repo.git({"fetch", "-q", "origin"});
  repo.git({"checkout", "-q", "-B", "main", "--track", "origin/main"});
  repo.git({"reset", "-q", "--hard", "HEAD~" + std::to_string(remote)});
  for (int i = 0; i < local; ++i) repo.commit("mine " + std::to_string(i), {{"m.txt", std::to_string(i)}});
  return repo;
}

}  // namespace

TEST(UpstreamStatus, CountsAndUnpushedIdsAsGitGivesThem) {
  auto repo = diverged(3, 2);
  auto r = open(repo);
  auto sync = engine().upstream_status(r);
  ASSERT_GIT_OK(sync);
  // git rev-list --left-right --count main...origin/main: "<ahead>\t<behind>".
  const std::string counts = trimmed(repo.git({"rev-list", "--left-right", "--count", "main...origin/main"}));
  EXPECT_EQ(std::to_string(sync.value().ahead) + "\t" + std::to_string(sync.value().behind), counts);
  EXPECT_EQ(counts, "3\t2");
  EXPECT_TRUE(sync.value().has_upstream);

  auto ids = engine().unpushed_commit_ids(r);
  ASSERT_GIT_OK(ids);
  auto want = lines(repo.git({"rev-list", "origin/main..main"}));
  EXPECT_EQ(std::set<std::string>(ids.value().begin(), ids.value().end()),
            std::set<std::string>(want.begin(), want.end()));
  EXPECT_EQ(ids.value().size(), 3u);

  // Level with the upstream: 0, 0 and an upstream.
  repo.git({"reset", "-q", "--hard", "origin/main"});
  auto level = engine().upstream_status(r);
  ASSERT_GIT_OK(level);
  EXPECT_EQ(level.value().ahead + level.value().behind, 0u);
  EXPECT_TRUE(level.value().has_upstream);
  EXPECT_TRUE(engine().unpushed_commit_ids(r).value().empty());

  // The upstream's remote-tracking branch gone while the configuration still names it.
  repo.git({"update-ref", "-d", "refs/remotes/origin/main"});
  EXPECT_EQ(trimmed(repo.git({"config", "branch.main.merge"})), "refs/heads/main");
  auto gone = engine().upstream_status(r);
  ASSERT_GIT_OK(gone);
  EXPECT_FALSE(gone.value().has_upstream);
  EXPECT_TRUE(engine().unpushed_commit_ids(r).value().empty());

  // A branch that never had an upstream.
  repo.git({"checkout", "-q", "-b", "loose"});
  repo.commit("loose one");
  auto loose = engine().upstream_status(r);
  ASSERT_GIT_OK(loose);
  EXPECT_EQ(loose.value().ahead + loose.value().behind, 0u);
  EXPECT_FALSE(loose.value().has_upstream);
  EXPECT_TRUE(engine().unpushed_commit_ids(r).value().empty());
}

TEST(UpstreamStatus, UnpushedListStopsAtTenThousand) {
  auto repo = diverged(0, 0);
  // 12000 commits on top of the upstream, written straight through libgit2 (a git run per
  // commit would take minutes).
  {
    git_libgit2_init();
    git_repository* raw_repo = nullptr;
    ASSERT_EQ(git_repository_open(&raw_repo, repo.path().c_str()), 0);
    git_oid parent_id, tree_id;
    ASSERT_EQ(git_oid_fromstr(&parent_id, repo.head().c_str()), 0);
    git_commit* parent = nullptr;
    ASSERT_EQ(git_commit_lookup(&parent, raw_repo, &parent_id), 0);
    tree_id = *git_commit_tree_id(parent);
    git_commit_free(parent);
    git_tree* tree = nullptr;
    ASSERT_EQ(git_tree_lookup(&tree, raw_repo, &tree_id), 0);
    for (int i = 0; i < 12000; ++i) {
      git_signature* sig = nullptr;
      ASSERT_EQ(git_signature_new(&sig, "T", "t@example.com", 1700000000 + i, 0), 0);
      git_commit* p = nullptr;
      ASSERT_EQ(git_commit_lookup(&p, raw_repo, &parent_id), 0);
      const git_commit* parents[] = {p};
      git_oid id;
      int rc = git_commit_create(&id, raw_repo, nullptr, sig, sig, nullptr, "c", tree, 1, parents);
      git_commit_free(p);
      git_signature_free(sig);
      ASSERT_EQ(rc, 0);
      parent_id = id;
    }
    git_tree_free(tree);
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, &parent_id);
    git_repository_free(raw_repo);
    git_libgit2_shutdown();
    repo.git({"update-ref", "refs/heads/main", hex});
  }
  auto r = open(repo);
  auto ids = engine().unpushed_commit_ids(r);
  ASSERT_GIT_OK(ids);
  EXPECT_EQ(ids.value().size(), 10000u);
  const auto all = lines(repo.git({"rev-list", "origin/main..main"}));
  std::set<std::string> on_branch(all.begin(), all.end());
  EXPECT_EQ(all.size(), 12000u);
  for (const auto& id : ids.value()) ASSERT_TRUE(on_branch.count(id)) << id;
  EXPECT_EQ(std::set<std::string>(ids.value().begin(), ids.value().end()).size(), 10000u);
  EXPECT_EQ(engine().upstream_status(r).value().ahead, 12000u);
}
