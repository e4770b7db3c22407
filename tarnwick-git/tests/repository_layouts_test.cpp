// Repositories laid out as git makes them beyond a plain ".git" folder: a git folder kept
// apart from its working tree (git init and git clone --separate-git-dir), one placed inside
// the working tree under another name, linked worktrees. Each read and write is judged
// against git on a twin made the same way; nothing of the git folder is ever touched.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <tuple>

#include "git_outputs.h"
#include "helpers.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

std::string real_path(const fs::path& p) { return fs::canonical(p).string(); }

// Every file below `folder` with its bytes, mode and modification time, one a line: equal
// before and after exactly when nothing in it was written, removed or added.
std::string snapshot(const fs::path& folder) {
  std::map<std::string, std::string> rows;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    std::string row = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                      std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) row += " " + std::to_string(std::hash<std::string>{}(testkit::read_file(e.path())));
    rows[e.path().lexically_relative(folder).string()] = row;
  }
  std::string out;
  for (const auto& [path, row] : rows) out += path + " " + row + "\n";
  return out;
}

void expect_fsck_clean(const TestRepo& r) {
  auto fsck = r.git_run({"fsck", "--no-progress"});
  EXPECT_EQ(fsck.code, 0) << fsck.err;
  EXPECT_EQ(fsck.err, "");
}

// A work tree whose ".git" is a file naming a git folder elsewhere, made by git one of the
// two ways users make it, holding one commit of a.txt, d.txt and keep.txt.
struct Separate {
  fs::path work, git_dir;
};

Separate separate_repo(const std::string& how, const std::string& hint) {
  const fs::path top = testkit::IsolatedEnv::get().new_folder(hint);
  Separate s{top / "work", top / "store" / "proj.git"};
  fs::create_directories(top / "store");
  if (how == "init") {
    testkit::git(top, {"init", "-q", "--separate-git-dir=" + s.git_dir.string(), s.work.string()});
    TestRepo(s.work).commit("one", {{"a.txt", "alpha\n"}, {"d.txt", "delta\n"}, {"keep.txt", "k\n"}});
  } else {
    static const TestRepo origin = [] {
      auto o = TestRepo::create("separate-origin");
      o.commit("one", {{"a.txt", "alpha\n"}, {"d.txt", "delta\n"}, {"keep.txt", "k\n"}});
      return o;
    }();
    testkit::git(top, {"clone", "-q", "--separate-git-dir=" + s.git_dir.string(), origin.path().string(),
                       s.work.string()});
  }
  return s;
}

// What the working tree of a test holds beside its committed files.
void change(TestRepo& r) {
  r.write("a.txt", "alpha changed\n").remove("d.txt").write("new/n.txt", "n\n");
  r.write("s.txt", "staged\n").add({"s.txt"});
}

}  // namespace

// The work tree is the folder that holds the ".git" file, from wherever inside it the
// repository is opened; status, stage, unstage and discard give what git gives on a twin.
TEST(SeparateGitFolder, WorksInTheFolderHoldingTheGitFileAsGitDoes) {
  for (const std::string how : {"init", "clone"}) {
    SCOPED_TRACE(how);
    Separate ours_at = separate_repo(how, "sep-" + how);
    Separate twin_at = separate_repo(how, "sep-twin-" + how);
    TestRepo ours(ours_at.work), twin(twin_at.work);
    change(ours);
    change(twin);

    for (const fs::path& from : {ours_at.work, ours_at.work / "new"}) {
      auto opened = engine().open_at(from.string());
      ASSERT_GIT_OK(opened);
      EXPECT_EQ(opened->workdir(), ours.root()) << from;
      EXPECT_EQ(real_path(opened->git_dir()), real_path(ours_at.git_dir));
    }
    auto r = open(ours);
    auto status = engine().status_entries(r);
    ASSERT_GIT_OK(status);
    EXPECT_EQ(shown_status(*status), shown_status(git_status_entries(twin)));
    EXPECT_EQ(shown_status(*status),
              "a.txt worktree modified\nd.txt worktree deleted\nnew/n.txt worktree added\ns.txt staged added\n");

    ASSERT_GIT_OK(engine().stage_paths(r, {"a.txt", "d.txt"}));
    twin.git({"add", "-A", "--", "a.txt", "d.txt"});
    EXPECT_EQ(status_and_index(ours), status_and_index(twin));

    ASSERT_GIT_OK(engine().unstage_paths(r, {"a.txt", "s.txt"}));
    twin.git({"reset", "-q", "--", "a.txt", "s.txt"});
    EXPECT_EQ(status_and_index(ours), status_and_index(twin));

    ASSERT_GIT_OK(engine().discard_paths(r, {"a.txt", "new/n.txt"}));
    twin.git({"checkout", "-q", "--", "a.txt"});
    fs::remove_all(twin.file("new"));
    EXPECT_EQ(status_and_index(ours), status_and_index(twin));
    EXPECT_EQ(ours.read("a.txt"), "alpha\n");
    EXPECT_FALSE(ours.exists("new/n.txt"));

    ASSERT_GIT_OK(engine().stage_paths(r, {}));
    twin.git({"add", "-A"});
    EXPECT_EQ(status_and_index(ours), status_and_index(twin));
    expect_fsck_clean(ours);

    // Every path the git folder's parent, taken as the working tree, would have listed
    // (proj.git/HEAD, config, index, objects/..., refs/heads/main): discarded here they name
    // nothing of the git folder, and nothing of it changes; reaching it by ".." is refused.
    std::vector<std::string> old_listing;
    for (const auto& e : fs::recursive_directory_iterator(ours_at.git_dir))
      if (e.is_regular_file()) old_listing.push_back("proj.git/" + e.path().lexically_relative(ours_at.git_dir).string());
    ASSERT_GT(old_listing.size(), 10u);
    const std::string said = status_and_index(ours);  // git's status refreshes the index: first
    // The index is the discard's to rewrite (with the same entries); the rest stays as it is.
    auto all_but_index = [&] {
      std::string rows;
      for (const auto& line : testkit::lines(snapshot(ours_at.git_dir)))
        if (line.rfind("index ", 0) != 0) rows += line + "\n";
      return rows;
    };
    const std::string git_folder = all_but_index();
    ASSERT_GIT_OK(engine().discard_paths(r, old_listing));
    EXPECT_EQ(failure_text(engine().discard_paths(r, {"../store/proj.git/HEAD"})),
              translate("error.path.traversal", {{"path", "../store/proj.git/HEAD"}}));
    EXPECT_EQ(all_but_index(), git_folder);
    EXPECT_EQ(status_and_index(ours), said);
    expect_fsck_clean(ours);
    // The git folder's parent never became a working tree: nothing was written beside it.
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(ours_at.git_dir.parent_path())) beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"proj.git"});
  }
}

// The git folder opened by its own path has no working tree for git ("this operation must
// be run in a work tree"): the working-tree commands refuse, and its parent is never taken
// as one.
TEST(SeparateGitFolder, TheGitFolderOpenedByItsOwnPathHasNoWorkingTree) {
  Separate s = separate_repo("init", "sep-own-path");
  TestRepo work(s.work);
  change(work);
  const std::string before = snapshot(s.git_dir.parent_path());
  for (const fs::path& from : {s.git_dir, s.git_dir / "refs"}) {
    auto opened = engine().open_at(from.string());
    ASSERT_GIT_OK(opened);
    EXPECT_FALSE(opened->workdir().has_value()) << from;
    Repository r = std::move(opened).value();
    EXPECT_EQ(failure_text(engine().status_entries(r)), translate("error.repo.bare")) << from;
    EXPECT_FALSE(engine().discard_paths(r, {"proj.git/HEAD"}).ok());
    EXPECT_FALSE(engine().stage_paths(r, {}).ok());
  }
  EXPECT_EQ(snapshot(s.git_dir.parent_path()), before);
  expect_fsck_clean(work);
}

// A git folder that lies inside its working tree under another name (git init
// --separate-git-dir=store/proj.git store): git itself lists its files as untracked. Every
// write of a path inside it, or of the folder itself, is refused in the interface language,
// whichever command and however many paths; nothing of it is touched.
TEST(SeparateGitFolder, NoWriteTouchesTheGitFolderInsideTheWorkingTree) {
  const fs::path top = testkit::IsolatedEnv::get().new_folder("sep-inside");
  const fs::path work = top / "store";
  fs::create_directories(work);
  testkit::git(top, {"init", "-q", "--separate-git-dir=" + (work / "proj.git").string(), work.string()});
  TestRepo repo(work);
  repo.commit("one", {{"a.txt", "alpha\n"}});
  repo.git({"branch", "other"});
  repo.write("a.txt", "changed\n");
  // The paths git's status lists in the git folder: HEAD, config, description, index,
  // objects/..., refs/heads/main and the rest.
  std::vector<std::string> listed;
  for (const auto& line : testkit::lines(repo.git({"status", "--porcelain", "-uall"})))
    if (line.rfind("?? proj.git/", 0) == 0) listed.push_back(line.substr(3));
  for (const char* wanted : {"proj.git/HEAD", "proj.git/config", "proj.git/description", "proj.git/index",
                             "proj.git/refs/heads/main"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), wanted), listed.end()) << wanted;
  ASSERT_GT(listed.size(), 10u);
  repo.symlink("link", "proj.git");

  auto r = open(repo);
  const std::string folder = real_path(work / "proj.git");
  const std::string before = snapshot(work / "proj.git");
  const std::string index_before = repo.git({"ls-files", "-s"});
  auto refusal = [&](const std::string& path) {
    return translate("error.path.repositoryFolder", {{"path", path}, {"folder", folder}});
  };
  std::vector<std::string> every = listed;
  every.insert(every.begin(), "a.txt");  // a path of the working tree first: the refusal keeps it too
  for (const auto& path : listed) {
    EXPECT_EQ(failure_text(engine().discard_paths(r, {path})), refusal(path));
    EXPECT_EQ(failure_text(engine().stage_paths(r, {path})), refusal(path));
    EXPECT_EQ(failure_text(engine().unstage_paths(r, {path})), refusal(path));
  }
  for (const std::string path : {"proj.git", "proj.git/objects", "link/HEAD", "link/refs/heads/main"}) {
    EXPECT_EQ(failure_text(engine().discard_paths(r, {path})), refusal(path));
    EXPECT_EQ(failure_text(engine().stage_paths(r, {path})), refusal(path));
  }
  // "Discard all" on the old list: the first refusal ends it before any file goes.
  EXPECT_EQ(failure_text(engine().discard_paths(r, listed)), refusal(listed.front()));
  EXPECT_EQ(snapshot(work / "proj.git"), before);
  EXPECT_EQ(repo.git({"ls-files", "-s"}), index_before);

  // Staging everything stages the working tree's files, never the git folder's.
  ASSERT_GIT_OK(engine().stage_paths(r, {}));
  EXPECT_EQ(repo.git({"ls-files", "-s"}), repo.git({"ls-files", "-s", "a.txt", "link"}));
  EXPECT_NE(repo.git({"ls-files", "-s", "link"}), "");
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "a.txt\nlink\n");

  // A branch whose commit holds a file at the git folder's place (git add -A made it) is
  // not checked out over it.
  repo.git({"reset", "-q"});
  repo.git({"checkout", "-q", "a.txt"});
  const testkit::EnvEdits own_index{{"GIT_INDEX_FILE", (top / "other-index").string()}};
  auto in_own_index = [&](const Args& args) {
    auto run = testkit::git_run(work, args, std::nullopt, own_index);
    if (run.code != 0) throw std::runtime_error(run.err);
    return trimmed(run.out);
  };
  in_own_index({"read-tree", "other"});
  const std::string blob = repo.git({"hash-object", "-w", "proj.git/description"});
  in_own_index({"update-index", "--add", "--cacheinfo", "100644," + trimmed(blob) + ",proj.git/description"});
  const std::string tree = in_own_index({"write-tree"});
  const std::string commit = in_own_index({"commit-tree", tree, "-p", "other", "-m", "git folder tracked"});
  repo.git({"branch", "-f", "other", commit});
  const std::string folder_now = snapshot(work / "proj.git" / "refs");
  auto switched = engine().switch_branch(r, "other");
  EXPECT_EQ(failure_text(switched), refusal("proj.git"));
  EXPECT_EQ(repo.head_target(), "refs/heads/main");
  EXPECT_EQ(snapshot(work / "proj.git" / "refs"), folder_now);
  EXPECT_EQ(testkit::read_file(work / "proj.git" / "description").rfind("Unnamed repository", 0), 0u);
  expect_fsck_clean(repo);
}

// A linked worktree's ".git" is a file too: it opens on its own folder with its own git
// folder, and its reads and writes match git's on a twin.
TEST(LinkedWorktree, OpensOnItsOwnFolderAndWritesAsGitDoes) {
  for (const bool separate : {false, true}) {
    SCOPED_TRACE(separate ? "main work tree with a separate git folder" : "plain main work tree");
    auto make = [&](const std::string& hint) {
      fs::path main_work;
      if (separate) {
        main_work = separate_repo("init", hint).work;
      } else {
        main_work = TestRepo::create(hint).path();
        TestRepo(main_work).commit("one", {{"a.txt", "alpha\n"}, {"d.txt", "delta\n"}, {"keep.txt", "k\n"}});
      }
      const fs::path linked = main_work.parent_path() / (main_work.filename().string() + "-linked");
      testkit::git(main_work, {"worktree", "add", "-q", "-b", "feat", linked.string()});
      return std::pair(TestRepo(main_work), TestRepo(linked));
    };
    auto [main_ours, ours] = make("linked");
    auto [main_twin, twin] = make("linked-twin");
    change(ours);
    change(twin);
    auto r = open(ours);
    EXPECT_EQ(r.workdir(), ours.root());
    EXPECT_EQ(real_path(r.common_dir()),
              real_path(trimmed(ours.git({"rev-parse", "--path-format=absolute", "--git-common-dir"}))));
    EXPECT_EQ(real_path(r.git_dir()), real_path(trimmed(ours.git({"rev-parse", "--absolute-git-dir"}))));
    auto status = engine().status_entries(r);
    ASSERT_GIT_OK(status);
    EXPECT_EQ(shown_status(*status), shown_status(git_status_entries(twin)));
    ASSERT_GIT_OK(engine().stage_paths(r, {"a.txt", "d.txt"}));
    twin.git({"add", "-A", "--", "a.txt", "d.txt"});
    ASSERT_GIT_OK(engine().discard_paths(r, {"new/n.txt"}));
    fs::remove_all(twin.file("new"));
    ASSERT_GIT_OK(engine().unstage_paths(r, {"s.txt"}));
    twin.git({"reset", "-q", "--", "s.txt"});
    EXPECT_EQ(status_and_index(ours), status_and_index(twin));
    EXPECT_EQ(status_and_index(main_ours), status_and_index(main_twin));
    expect_fsck_clean(ours);
  }
}

// A git folder whose work tree its core.worktree names (made as git makes it: "git init
// --bare", then core.bare false and core.worktree, absolute or relative to the git folder),
// opened by its git folder. Nothing in the work tree leads back to the git folder, so git is
// told where it is, as "git --git-dir" would be: every command that runs git works there, and
// each leaves what git given --git-dir leaves.
TEST(CoreWorktree, CommandsThatRunGitFindTheRepositoryAsTheOpenFoundIt) {
  for (const bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "relative core.worktree" : "absolute core.worktree");
    auto remote = TestRepo::create("cwt-remote", true);
    const fs::path top = testkit::IsolatedEnv::get().new_folder(relative ? "cwt-rel" : "cwt-abs");
    const fs::path git_dir = top / "store" / "proj.git";
    const fs::path work = top / "work";
    fs::create_directories(work);
    testkit::git(top, {"init", "-q", "--bare", git_dir.string()});
    testkit::git(git_dir, {"config", "core.bare", "false"});
    testkit::git(git_dir, {"config", "core.worktree", relative ? "../../work" : work.string()});
    auto git = [&](const std::vector<std::string>& args) {
      return testkit::git(work, concat({"--git-dir=" + git_dir.string()}, args));
    };
    testkit::write_file(work / "a.txt", "one\n");
    git({"add", "a.txt"});
    git({"commit", "-q", "-m", "first"});
    git({"remote", "add", "origin", remote.path().string()});
    const std::string branch = trimmed(git({"symbolic-ref", "--short", "HEAD"}));

    auto opened = engine().open_at(git_dir.string());
    ASSERT_GIT_OK(opened);
    Repository& r = *opened;
    ASSERT_EQ(r.workdir(), real_path(work) + "/");
    // Where git runs: the work tree, told its git folder; the usual layouts need no telling.
    const GitPlace place = place_of(r);
    EXPECT_EQ(place.folder, real_path(work) + "/");
    EXPECT_EQ(real_path(place.git_dir), real_path(git_dir));
    auto usual = TestRepo::create("cwt-usual");
    usual.commit("one", {{"a.txt", "1\n"}});
    EXPECT_EQ(place_of(open(usual)).git_dir, "");
    EXPECT_EQ(place_of(open(usual.bare_clone("cwt-usual-bare"))).git_dir, "");

    // Commit: git runs in the work tree with GIT_DIR and GIT_WORK_TREE naming the two.
    testkit::write_file(work / "a.txt", "one\ntwo\n");
    ASSERT_GIT_OK(engine().stage_paths(r, {}));
    GitShim::get().clear();
    ASSERT_GIT_OK(engine().commit_staged(r, "second", false));
    auto calls = GitShim::get().calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].argv, concat(hardened_prefix(*r.workdir()), {"-c", "core.abbrev=40", "commit", "-m", "second"}));
    EXPECT_EQ(calls[0].env["GIT_DIR"], r.git_dir());
    EXPECT_EQ(calls[0].env["GIT_WORK_TREE"], *r.workdir());
    EXPECT_EQ(git({"log", "--format=%s"}), "second\nfirst\n");

    // Blame, stash save, list and pop.
    auto blamed = engine().blame_worktree_file(r, "a.txt");
    ASSERT_GIT_OK(blamed);
    EXPECT_EQ(blamed->size(), 2u);
    testkit::write_file(work / "a.txt", "changed\n");
    ASSERT_GIT_OK(engine().stash_push(r, "wip"));
    EXPECT_EQ(testkit::read_file(work / "a.txt"), "one\ntwo\n");
    auto stashes = engine().stash_entries(r);
    ASSERT_GIT_OK(stashes);
    EXPECT_EQ(stashes->size(), 1u);
    ASSERT_GIT_OK(engine().stash_pop_index(r, 0));
    EXPECT_EQ(testkit::read_file(work / "a.txt"), "changed\n");
    git({"checkout", "-q", "--", "a.txt"});

    // A merge of a branch made beside.
    git({"branch", "side"});
    git({"update-ref", "refs/heads/side",
         trimmed(testkit::git_run(work, {"--git-dir=" + git_dir.string(), "commit-tree", "-p", "HEAD", "-m", "side",
                                         "HEAD^{tree}"})
                     .out)});
    ASSERT_GIT_OK(engine().merge_into_head(r, "side"));
    EXPECT_EQ(trimmed(git({"log", "-1", "--format=%s"})), "side");

    // Push, then pull what another clone pushed.
    ASSERT_GIT_OK(engine().push_branch(r, "origin", branch, false));
    EXPECT_EQ(remote.ref_id("refs/heads/" + branch), trimmed(git({"rev-parse", "HEAD"})));
    auto other = remote.clone("cwt-other");
    other.git({"checkout", "-q", branch});
    other.commit("from the other clone", {{"b.txt", "b\n"}});
    other.git({"push", "-q", "origin", branch});
    ASSERT_GIT_OK(engine().pull_fast_forward(r, "origin", branch));
    EXPECT_EQ(trimmed(git({"log", "-1", "--format=%s"})), "from the other clone");
    EXPECT_EQ(testkit::read_file(work / "b.txt"), "b\n");
    EXPECT_EQ(trimmed(git({"status", "--porcelain"})), "");
    // The work tree holds the files alone: nothing of git's was written there.
    EXPECT_FALSE(fs::exists(work / ".git"));
  }
}
