// Shallow clones made as a user's git makes them (--depth 1, --depth 50, --shallow-since over
// file://): the commits of the clone's shallow file are roots, and every read of the history
// is judged against git on the same clone.
#include <gtest/gtest.h>

#include <set>

#include "helpers.h"

using namespace tarnwick::git;
using namespace tarnwick::git::test;

namespace {

// Base of every commit time: main commit i is stamped kStart + i * 100, so a time can be turned
// back into a commit, as the --shallow-since option below does with commit 100.
constexpr long kStart = 1700000000;
constexpr int kMainCommits = 150;

// 150 commits on main, one every 100 seconds, each tenth (12, 22, ...) merging a line of two topic
// commits that starts four commits earlier: 180 commits, written in one fast-import run.
const TestRepo& source() {
  // Built on the first call and shared by every test in the process; the tests change only their
  // clones of it. If the build throws, the static stays unset and the next call tries again.
  static const TestRepo repo = [] {
    TestRepo r = TestRepo::create("shallow-source");
    std::string stream;
    // Appends one commit to the fast-import stream. An empty `from` leaves the parent to
    // fast-import: the branch's current tip if this stream already wrote the branch, otherwise
    // none, which makes the commit a root.
    auto commit = [&](const std::string& ref, int mark, long time, const std::string& from,
                      const std::string& merge, const std::string& path, const std::string& text) {
      const std::string msg = ref + " " + std::to_string(mark) + "\n";
      // Each "data" count must be the exact byte length of what follows, or fast-import would read
      // the rest of the stream out of step. The newline added after a file's text is the optional
      // one the format allows and is not part of the file.
      stream += "commit " + ref + "\nmark :" + std::to_string(mark) + "\nauthor A <a@x.invalid> " +
                std::to_string(time) + " +0000\ncommitter C <c@x.invalid> " + std::to_string(time) +
                " +0000\ndata " + std::to_string(msg.size()) + "\n" + msg;
      if (!from.empty()) stream += "from " + from + "\n";
      if (!merge.empty()) stream += "merge " + merge + "\n";
      stream += "M 100644 inline " + path + "\ndata " + std::to_string(text.size()) + "\n" + text + "\n";
    };
    for (int i = 1; i <= kMainCommits; ++i) {
      std::string merge;
      // For i = 12 the topic starts at main commit 8, with marks 1024 and 1025 at kStart + 810 and
      // + 820, between main commits 8 and 9 in time; main commit 12 then merges mark 1025. Marks
      // from 1000 up cannot collide with main's 1 to 150.
      if (i % 10 == 2 && i > 10) {
        const std::string topic = "refs/heads/topic" + std::to_string(i);
        commit(topic, 1000 + 2 * i, kStart + (i - 4) * 100 + 10, ":" + std::to_string(i - 4), "", "t.txt",
               "topic " + std::to_string(i) + "\n");
        commit(topic, 1001 + 2 * i, kStart + (i - 4) * 100 + 20, "", "", "t.txt",
               "topic " + std::to_string(i) + " again\n");
        merge = ":" + std::to_string(1001 + 2 * i);
      }
      commit("refs/heads/main", i, kStart + i * 100, i > 1 ? ":" + std::to_string(i - 1) : "", merge,
             "m" + std::to_string(i % 5) + ".txt", numbered(1, i % 7 + 1, std::to_string(i) + " "));
    }
    auto run = testkit::git_run(r.path(), {"fast-import", "--quiet"}, stream);
    if (run.code != 0) throw std::runtime_error("fast-import: " + run.err);
    // fast-import writes objects and refs but neither the index nor the working tree; the forced
    // checkout fills both.
    r.git({"checkout", "-q", "-f", "main"});
    // Without this setting the serving side does not honour --filter=blob:none, and the partial
    // clone test would receive every blob up front.
    r.git({"config", "uploadpack.allowFilter", "true"});
    return r;
  }();
  return repo;
}

struct Kind {
  const char* label;
  Args options;
};

// The order matters: the linked worktree test takes the depth 50 entry by its position.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all{
      {"depth 1", {"--depth", "1"}},
      {"depth 50", {"--depth", "50"}},
      {"shallow-since", {"--shallow-since=" + std::to_string(kStart + 100 * 100)}},
  };
  return all;
}

// Clones source() into a new folder, with the kind's options and then `more` placed before the
// URL.
TestRepo shallow_clone(const Kind& kind, const Args& more = {}) {
  const std::string url = "file://" + source().path().string();
  const auto dir = testkit::IsolatedEnv::get().new_folder("shallow-clone");
  testkit::git(dir.parent_path(), concat(concat(concat({"clone", "-q"}, kind.options), more), {url, dir.string()}));
  TestRepo clone(dir);
  // A full clone would let the tests pass without meeting a boundary at all.
  if (!clone.exists(".git/shallow")) throw std::runtime_error("the clone is not shallow");
  return clone;
}

// The boundary commits the clone holds: git's shallow file may also list commits it was not
// sent (a --shallow-since clone lists one here).
std::vector<std::string> boundary(const TestRepo& repo) {
  std::vector<std::string> held;
  for (const std::string& id : lines(repo.read(".git/shallow")))
    if (repo.git_run({"cat-file", "-e", id + "^{commit}"}).code == 0) held.push_back(id);
  // The callers loop over this list or take its first element, so an empty one must fail here
  // instead of checking nothing.
  if (held.empty()) throw std::runtime_error("the clone holds no boundary commit");
  return held;
}

std::vector<std::string> ids_of(const std::vector<CommitInfo>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.oid);
  return out;
}

// Drops order and duplicates, so a caller that cares about repeated ids has to compare sizes as
// well.
std::set<std::string> set_of(const std::vector<std::string>& ids) { return {ids.begin(), ids.end()}; }

}  // namespace

TEST(ShallowClones, TheLogPagesDownToTheBoundaryAsGitListsIt) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.label);
    TestRepo clone = shallow_clone(kind);
    Repository handle = open(clone);
    // git's order and merge marks: a boundary commit shows no parents.
    std::vector<std::string> expected;
    std::vector<bool> merges;
    for (const std::string& line : lines(clone.git({"log", "--date-order", "--format=%H %P"}))) {
      expected.push_back(line.substr(0, 40));
      // The format puts one space after the commit's own id and one between parents: a root or
      // single-parent line has at most one space, a merge of two parents has two.
      merges.push_back(std::count(line.begin(), line.end(), ' ') >= 2);
    }
    ASSERT_EQ(std::to_string(expected.size()), trimmed(clone.git({"rev-list", "--count", "HEAD"})));

    std::vector<CommitInfo> paged;
    // Pages of 7 until one comes back short. When the history's length is a multiple of 7, the
    // last request returns an empty page and ends the loop.
    for (std::size_t skip = 0;; skip += 7) {
      auto page = engine().log_commits(handle, skip, 7);
      ASSERT_GIT_OK(page);
      paged.insert(paged.end(), page->begin(), page->end());
      if (page->size() < 7) break;
    }
    EXPECT_EQ(ids_of(paged), expected);
    // The comparison of ids above does not stop the test, so the two lengths may still differ
    // here.
    for (std::size_t i = 0; i < paged.size() && i < merges.size(); ++i)
      EXPECT_EQ(paged[i].is_merge, merges[i]) << paged[i].oid;
    auto past = engine().log_commits(handle, expected.size() + 3, 7);
    ASSERT_GIT_OK(past);
    EXPECT_TRUE(past->empty());
  }
}

TEST(ShallowClones, ABoundaryCommitShowsEveryFileAddedAsGitDoes) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.label);
    TestRepo clone = shallow_clone(kind);
    Repository handle = open(clone);
    for (const std::string& oid : boundary(clone)) {
      SCOPED_TRACE(oid);
      // git diff-tree --root: the boundary against the empty tree.
      std::set<std::string> expected;
      // Rows of additions, deletions and path separated by tabs, the same shape built from the
      // engine's answer below.
      for (const std::string& line :
           lines(clone.git({"diff-tree", "-r", "--root", "--numstat", "--no-commit-id", oid})))
        expected.insert(line);
      auto files = engine().commit_file_stats(handle, oid);
      ASSERT_GIT_OK(files);
      std::set<std::string> got;
      for (const FileChange& f : *files) {
        EXPECT_EQ(f.status, "added") << f.path;
        got.insert(std::to_string(f.additions) + "\t" + std::to_string(f.deletions) + "\t" + f.path);
      }
      EXPECT_EQ(got, expected);
      // Fatal, because the first file is taken next.
      ASSERT_FALSE(files->empty());

      const std::string path = files->front().path;
      auto diff = engine().commit_file_diff(handle, oid, path);
      ASSERT_GIT_OK(diff);
      ASSERT_TRUE(diff->has_value());
      std::string added;
      // With every line an addition, joining the lines in order must give the whole file as the
      // commit holds it.
      for (const DiffHunk& h : (*diff)->hunks)
        for (const DiffLine& l : h.lines) {
          EXPECT_EQ(l.kind, DiffLineKind::Add);
          added += l.content;
          // A content such as "x" gains its newline here; one that already ends in a newline is
          // left alone.
          if (added.empty() || added.back() != '\n') added += "\n";
        }
      EXPECT_EQ(added, clone.git({"show", oid + ":" + path}));
      auto patch = engine().commit_patch(handle, oid);
      ASSERT_GIT_OK(patch);
      EXPECT_EQ(patch->size(), files->size());
    }
  }
}

TEST(ShallowClones, CountsComparisonsAndMergeBasesAfterALocalMergeStopAtTheBoundary) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.label);
    TestRepo clone = shallow_clone(kind);
    const std::vector<std::string> edge = boundary(clone);
    // A local merge on main, and for each boundary commit a branch there with one commit of
    // its own: its comparison with HEAD walks across the boundary on both sides.
    clone.git({"checkout", "-q", "-b", "side"});
    clone.commit("side work", {{"side.txt", "s\n"}});
    clone.git({"checkout", "-q", "main"});
    clone.commit("main work", {{"main.txt", "m\n"}});
    clone.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
    for (std::size_t i = 0; i < edge.size(); ++i) {
      const std::string name = "at-edge-" + std::to_string(i);
      clone.git({"branch", name, edge[i]});
      clone.git({"checkout", "-q", name});
      clone.commit("on the edge " + std::to_string(i), {{"edge.txt", std::to_string(i) + "\n"}});
    }
    // HEAD must be main again: the counts and comparisons below are all taken from HEAD.
    clone.git({"checkout", "-q", "main"});
    Repository handle = open(clone);

    // Compares the current branch with its configured upstream. For origin/main the three local
    // commits (side work, main work and the merge) give "3\t0". The handle is opened once, so the
    // second call also checks that an upstream set after opening is seen.
    auto check_upstream = [&](const std::string& upstream) {
      SCOPED_TRACE("upstream " + upstream);
      auto sync = engine().upstream_status(handle);
      ASSERT_GIT_OK(sync);
      EXPECT_TRUE(sync->has_upstream);
      EXPECT_EQ(std::to_string(sync->ahead) + "\t" + std::to_string(sync->behind),
                trimmed(clone.git({"rev-list", "--left-right", "--count", "HEAD...@{u}"})));
      auto unpushed = engine().unpushed_commit_ids(handle);
      ASSERT_GIT_OK(unpushed);
      EXPECT_EQ(set_of(*unpushed), set_of(lines(clone.git({"rev-list", "@{u}..HEAD"}))));
      // The set comparison hides duplicates; an id listed twice would show here.
      EXPECT_EQ(unpushed->size(), sync->ahead);
    };
    check_upstream("origin/main");

    std::vector<std::string> others{"origin/main", "side"};
    for (std::size_t i = 0; i < edge.size(); ++i) others.push_back("at-edge-" + std::to_string(i));
    // Each at-edge branch forks from a boundary commit that HEAD also reaches, so only its own
    // commit is behind, and the boundary commit is the merge base.
    for (const std::string& other : others) {
      SCOPED_TRACE(other);
      auto cmp = engine().compare_branch(handle, other);
      ASSERT_GIT_OK(cmp);
      // (The local commits share one time: their order among themselves is not git's to fix.)
      EXPECT_EQ(set_of(ids_of(cmp->ahead)), set_of(lines(clone.git({"rev-list", other + "..HEAD"}))));
      EXPECT_EQ(set_of(ids_of(cmp->behind)), set_of(lines(clone.git({"rev-list", "HEAD.." + other}))));
      // What a pull request of HEAD onto it would show: from their merge base.
      const std::string base = trimmed(clone.git({"merge-base", other, "HEAD"}));
      auto patch = engine().merge_base_patch(handle, other);
      ASSERT_GIT_OK(patch);
      std::set<std::string> paths;
      for (const FilePatch& p : *patch) paths.insert(p.path);
      EXPECT_EQ(paths, set_of(lines(clone.git({"diff", "--name-only", base, "HEAD"}))));
    }

    // An upstream whose line meets HEAD's only at the boundary.
    clone.git({"branch", "-q", "--set-upstream-to=at-edge-0"});
    check_upstream("at-edge-0");
  }
}

TEST(ShallowClones, ALinkedWorktreeReadsTheBoundaryOfTheCommonFolder) {
  TestRepo clone = shallow_clone(kinds()[1]);
  const auto dir = testkit::IsolatedEnv::get().new_folder("shallow-linked");
  // The folder only reserves a free name; git worktree add creates it again.
  std::filesystem::remove(dir);
  clone.git({"worktree", "add", "-q", "-b", "linked", dir.string()});
  TestRepo linked(dir);
  Repository handle = open(linked);
  auto log = engine().log_commits(handle, 0, 1000);
  ASSERT_GIT_OK(log);
  EXPECT_EQ(ids_of(*log), lines(linked.git({"log", "--date-order", "--format=%H"})));
  // The boundary is read through the main clone, since a linked worktree's .git is a file and has
  // no shallow file below it.
  auto files = engine().commit_file_stats(handle, boundary(clone).front());
  ASSERT_GIT_OK(files);
  EXPECT_FALSE(files->empty());
}

TEST(ShallowClones, AShallowPartialCloneFetchesWhatTheBoundarysReadsNeed) {
  const Kind kind{"depth 5", {"--depth", "5"}};
  TestRepo clone = shallow_clone(kind, {"--filter=blob:none"});
  // git fetches missing blobs as it reads, so running it on the engine's clone could supply the
  // very blobs the engine has to fetch. The twin keeps git's reads apart.
  TestRepo twin = shallow_clone(kind, {"--filter=blob:none"});
  Repository handle = open(clone);
  // Depth 5 keeps main commits 146 to 150. The clone's checkout brought m0.txt as commit 150 wrote
  // it, but boundary commit 146 still holds the version from 145, whose blob has to be fetched to
  // count its lines.
  for (const std::string& oid : boundary(clone)) {
    SCOPED_TRACE(oid);
    auto files = engine().commit_file_stats(handle, oid);
    ASSERT_GIT_OK(files);
    std::set<std::string> got;
    for (const FileChange& f : *files) got.insert(std::to_string(f.additions) + "\t" + std::to_string(f.deletions) + "\t" + f.path);
    EXPECT_EQ(got, set_of(lines(twin.git({"diff-tree", "-r", "--root", "--numstat", "--no-commit-id", oid}))));
  }
  // m1.txt was last written by the boundary commit, m0.txt by the one before HEAD.
  std::size_t boundary_lines = 0;
  for (const std::string path : {"m1.txt", "m0.txt"}) {
    SCOPED_TRACE(path);
    auto blame = engine().blame_file_at_revision(handle, path, "HEAD");
    ASSERT_GIT_OK(blame);
    std::vector<std::string> ours, git;
    for (const BlameLine& l : *blame) ours.push_back(l.oid);
    for (const std::string& line : lines(twin.git({"blame", "-l", "-s", "HEAD", "--", path}))) {
      if (line[0] == '^') ++boundary_lines;
      // A boundary line is "^" and 39 digits, so the 40 characters taken after the mark include
      // the space that follows; only the first 39 are compared below.
      git.push_back(line.substr(line[0] == '^' ? 1 : 0, 40));
    }
    EXPECT_EQ(ours.size(), git.size());
    // git marks lines of the boundary with "^" and cuts their id by one character.
    for (std::size_t i = 0; i < ours.size() && i < git.size(); ++i)
      EXPECT_EQ(ours[i].substr(0, 39), git[i].substr(0, 39)) << i;
  }
  // Proves that at least one blamed line reached the boundary, so the "^" case was really
  // exercised.
  EXPECT_GT(boundary_lines, 0u);
}
