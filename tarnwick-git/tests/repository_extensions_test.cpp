// Repositories whose format or settings go beyond what libgit2 reads by itself, made by git:
// the extensions git writes (worktreeConfig works as git works; an object format or an
// extension libgit2 lacks is refused at the open), a split index (every index command
// refuses alike), a repository of another user, a bare repository and a branch checked out
// in another worktree, each refused in the interface language with what git would say.
#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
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

// Every file below `folder` by path, size, modification time and bytes (hashed).
std::string snapshot(const fs::path& folder) {
  std::map<std::string, std::string> rows;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    rows[e.path().lexically_relative(folder).string()] =
        std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
        " " + std::to_string(std::hash<std::string>{}(testkit::read_file(e.path())));
  }
  std::string out;
  for (const auto& [path, row] : rows) out += path + " " + row + "\n";
  return out;
}

// A repository with files inside and outside the folder "in", and a branch "feat" that
// changes both.
TestRepo two_folders(const std::string& hint) {
  auto r = TestRepo::create(hint);
  r.commit("base", {{"in/a.txt", "a\n"}, {"out/b.txt", "b\n"}, {"top.txt", "t\n"}});
  r.git({"checkout", "-q", "-b", "feat"});
  r.commit("feat", {{"in/a.txt", "a feat\n"}, {"out/b.txt", "b feat\n"}, {"in/f.txt", "f\n"}});
  r.git({"checkout", "-q", "main"});
  return r;
}

// Per-worktree configuration as `git worktree` and sparse-checkout tooling leave it:
// repository format 1 with extensions.worktreeConfig, the sparse-checkout settings in
// config.worktree.
void use_worktree_config(TestRepo& r) {
  r.git({"config", "core.repositoryformatversion", "1"});
  r.git({"config", "extensions.worktreeConfig", "true"});
  r.git({"sparse-checkout", "set", "in"});
}

}  // namespace

// extensions.worktreeConfig: the repository opens, and status, stage, commit and a switch
// give what git gives on a twin made the same way (the sparse checkout that config.worktree
// holds followed as git follows it).
TEST(RepositoryExtensions, WorktreeConfigWorksAsGitDoes) {
  auto ours = two_folders("wtconfig");
  auto twin = two_folders("wtconfig-twin");
  for (TestRepo* r : {&ours, &twin}) {
    use_worktree_config(*r);
    r->write("in/a.txt", "a changed\n").write("in/new.txt", "n\n");
  }
  ASSERT_NE(testkit::read_file(ours.file(".git/config.worktree")).find("sparseCheckout"), std::string::npos);
  ASSERT_FALSE(ours.exists("out/b.txt"));

  auto opened = engine().open_at(ours.path().string());
  ASSERT_GIT_OK(opened);
  Repository r = std::move(opened).value();
  auto status = engine().status_entries(r);
  ASSERT_GIT_OK(status);
  EXPECT_EQ(shown_status(*status), shown_status(git_status_entries(twin)));

  ASSERT_GIT_OK(engine().stage_paths(r, {"in/a.txt", "in/new.txt"}));
  twin.git({"add", "--", "in/a.txt", "in/new.txt"});
  EXPECT_EQ(status_and_index(ours, {"-s", "-t"}), status_and_index(twin, {"-s", "-t"}));

  ASSERT_GIT_OK(engine().commit_staged(r, "inside", false));
  twin.git({"commit", "-q", "-m", "inside"});
  EXPECT_EQ(ours.head(), twin.head());

  ASSERT_GIT_OK(engine().switch_branch(r, "feat"));
  twin.git({"switch", "-q", "feat"});
  EXPECT_EQ(ours.head_target(), "refs/heads/feat");
  EXPECT_EQ(status_and_index(ours, {"-s", "-t"}), status_and_index(twin, {"-s", "-t"}));
  EXPECT_EQ(files_of(ours), files_of(twin));
  EXPECT_FALSE(ours.exists("out/b.txt"));
  EXPECT_EQ(ours.git_run({"fsck", "--no-progress"}).code, 0);

  // A linked worktree of such a repository, with a configuration of its own.
  auto add_linked = [](TestRepo& repo) {
    const fs::path linked = repo.path().parent_path() / (repo.path().filename().string() + "-linked");
    repo.git({"worktree", "add", "-q", "-b", "side", linked.string(), "main"});
    TestRepo l(linked);
    l.git({"config", "--worktree", "status.showUntrackedFiles", "all"});
    l.write("top.txt", "t changed\n").write("in/new.txt", "n\n");
    return l;
  };
  TestRepo linked_ours = add_linked(ours);
  TestRepo linked_twin = add_linked(twin);
  auto linked_handle = engine().open_at(linked_ours.path().string());
  ASSERT_GIT_OK(linked_handle);
  Repository lr = std::move(linked_handle).value();
  EXPECT_EQ(lr.workdir(), linked_ours.root());
  auto linked_status = engine().status_entries(lr);
  ASSERT_GIT_OK(linked_status);
  EXPECT_EQ(shown_status(*linked_status), shown_status(git_status_entries(linked_twin)));
  ASSERT_GIT_OK(engine().stage_paths(lr, {}));
  linked_twin.git({"add", "-A"});
  EXPECT_EQ(status_and_index(linked_ours), status_and_index(linked_twin));
  ASSERT_GIT_OK(engine().commit_staged(lr, "side", false));
  linked_twin.git({"commit", "-q", "-m", "side"});
  EXPECT_EQ(linked_ours.head(), linked_twin.head());
}

// core.splitIndex: libgit2 cannot read an index git split, so every command that reads or
// writes the index refuses alike with a text naming the setting, and nothing changes:
// the index, its shared part and the working tree stay as git left them. A commit, which
// git makes, works.
TEST(RepositoryExtensions, ASplitIndexRefusesEveryIndexCommandAlike) {
  auto repo = two_folders("split");
  repo.git({"config", "core.splitIndex", "true"});
  repo.git({"update-index", "--split-index"});
  repo.write("in/a.txt", "changed\n").write("new.txt", "n\n");
  repo.git({"add", "new.txt"});
  bool shared = false;
  for (const auto& e : fs::directory_iterator(repo.path() / ".git"))
    shared = shared || e.path().filename().string().rfind("sharedindex.", 0) == 0;
  ASSERT_TRUE(shared);

  auto r = open(repo);
  const std::string refusal = translate("error.index.split");
  EXPECT_NE(refusal.find("core.splitIndex"), std::string::npos);
  const std::string git_says = status_and_index(repo);  // git's status refreshes the index: first
  const std::string git_before = snapshot(repo.path() / ".git");
  const std::string files_before = files_of(repo);
  const std::vector<std::pair<const char*, std::function<std::string()>>> commands = {
      {"get_status", [&] { return failure_text(engine().status_entries(r)); }},
      {"working diffs", [&] { return failure_text(engine().working_diffs(r, false)); }},
      {"staged diffs", [&] { return failure_text(engine().working_diffs(r, true)); }},
      {"file diff", [&] { return failure_text(engine().working_file_diff(r, "in/a.txt", false, std::nullopt)); }},
      {"stage", [&] { return failure_text(engine().stage_paths(r, {"in/a.txt"})); }},
      {"stage_all", [&] { return failure_text(engine().stage_paths(r, {})); }},
      {"unstage", [&] { return failure_text(engine().unstage_paths(r, {"new.txt"})); }},
      {"discard", [&] { return failure_text(engine().discard_paths(r, {"in/a.txt"})); }},
      {"switch", [&] { return failure_text(engine().switch_branch(r, "feat")); }},
  };
  for (const auto& [name, run] : commands) {
    EXPECT_EQ(run(), refusal) << name;
    EXPECT_EQ(snapshot(repo.path() / ".git"), git_before) << name;
    EXPECT_EQ(files_of(repo), files_before) << name;
  }
  EXPECT_EQ(repo.head_target(), "refs/heads/main");
  EXPECT_EQ(status_and_index(repo), git_says);
  EXPECT_EQ(repo.git({"config", "core.splitIndex"}), "true\n");

  ASSERT_GIT_OK(engine().commit_staged(r, "with a split index", false));
  EXPECT_EQ(repo.git({"show", "--format=%s", "--name-status", "HEAD"}), "with a split index\n\nA\tnew.txt\n");
  EXPECT_EQ(repo.git_run({"fsck", "--no-progress"}).code, 0);
}

// What git refuses to work in, refused at the open in the interface language with git's
// reason: a SHA-256 repository, an extension neither knows, a repository of another user
// (git's safe.directory check, the setting named and never added).
TEST(RepositoryExtensions, RepositoriesGitRefusesOrLibgit2CannotReadAreRefusedAtTheOpenSayingWhy) {
  struct Case {
    std::string name;
    std::function<TestRepo()> make;
    std::function<std::string(const TestRepo&)> expected;
    std::string git_says;  // in git's own refusal, or "" where git works
  };
  auto other_user = [](const TestRepo& r) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) throw std::runtime_error("no user nobody");
    static uid_t uid;
    static gid_t gid;
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    ::nftw(
        r.path().c_str(),
        [](const char* p, const struct stat*, int, FTW*) { return ::lchown(p, uid, gid) == 0 ? 0 : 1; }, 16,
        FTW_PHYS);
  };
  std::vector<Case> cases = {
      {"sha256",
       [] {
         auto r = TestRepo(testkit::IsolatedEnv::get().new_folder("sha256"));
         testkit::git(r.path(), {"init", "-q", "--object-format=sha256"});
         r.commit("one", {{"a.txt", "1\n"}});
         return r;
       },
       [](const TestRepo&) { return translate("error.repo.objectFormat", {{"format", "sha256"}}); }, ""},
      {"unknown extension",
       [] {
         auto r = TestRepo::create("unknown-ext");
         r.commit("one", {{"a.txt", "1\n"}});
         r.git({"config", "core.repositoryformatversion", "1"});
         r.git({"config", "extensions.frobnicate", "true"});
         return r;
       },
       [](const TestRepo&) { return translate("error.repo.extension", {{"name", "extensions.frobnicate"}}); },
       "unknown repository extension"},
  };
  if (::geteuid() == 0)
    cases.push_back({"owned by another user",
                     [&] {
                       auto r = TestRepo::create("other-owner");
                       r.commit("one", {{"a.txt", "1\n"}});
                       other_user(r);
                       return r;
                     },
                     [](const TestRepo& r) {
                       return translate("error.repo.dubiousOwnership",
                                        {{"path", fs::canonical(r.path()).string()}});
                     },
                     "dubious ownership"});
  else
    std::cerr << "note: the case of a repository owned by another user needs root, and was left out\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TestRepo repo = c.make();
    const std::string before = snapshot(repo.path() / ".git");
    for (const fs::path& from : {repo.path(), repo.path() / ".git"}) {
      auto opened = engine().open_at(from.string());
      EXPECT_EQ(failure_text(opened), c.expected(repo)) << from;
    }
    EXPECT_EQ(snapshot(repo.path() / ".git"), before);
    auto git = repo.git_run({"status"});
    if (c.git_says.empty()) {
      EXPECT_EQ(git.code, 0) << git.err;
    } else {
      EXPECT_NE(git.code, 0);
      EXPECT_NE(git.err.find(c.git_says), std::string::npos) << git.err;
    }
  }
  // The setting is named, never added on the user's behalf.
  EXPECT_EQ(testkit::read_file(testkit::IsolatedEnv::get().home() / ".gitconfig").find("safe"), std::string::npos);
}

// A bare repository opens (its log and branches are there to read), and every command that
// needs a working tree refuses in the interface language, touching nothing.
TEST(RepositoryExtensions, ABareRepositoryRefusesTheWorkingTreeCommands) {
  auto repo = two_folders("bare-source");
  auto bare = repo.bare_clone("bare");
  auto r = open(bare);
  EXPECT_FALSE(r.workdir().has_value());
  ASSERT_GIT_OK(engine().log_commits(r, 0, 10));
  const std::string refusal = translate("error.repo.bare");
  const std::string before = snapshot(bare.path());
  const std::vector<std::pair<const char*, std::function<std::string()>>> commands = {
      {"get_status", [&] { return failure_text(engine().status_entries(r)); }},
      {"working diffs", [&] { return failure_text(engine().working_diffs(r, false)); }},
      {"stage", [&] { return failure_text(engine().stage_paths(r, {"in/a.txt"})); }},
      {"stage_all", [&] { return failure_text(engine().stage_paths(r, {})); }},
      {"unstage", [&] { return failure_text(engine().unstage_paths(r, {"in/a.txt"})); }},
      {"discard", [&] { return failure_text(engine().discard_paths(r, {"in/a.txt"})); }},
      {"switch", [&] { return failure_text(engine().switch_branch(r, "feat")); }},
      {"commit", [&] { return failure_text(engine().commit_staged(r, "m", false)); }},
  };
  for (const auto& [name, run] : commands) EXPECT_EQ(run(), refusal) << name;
  EXPECT_EQ(snapshot(bare.path()), before);
  EXPECT_EQ(trimmed(bare.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
}

// A branch checked out in another worktree: the switch to it and its deletion are refused,
// naming that worktree, as git refuses them; nothing moves.
TEST(RepositoryExtensions, ABranchOfAnotherWorktreeIsRefusedNamingIt) {
  auto repo = two_folders("busy-branch");
  const fs::path linked = repo.path().parent_path() / "busy-branch-linked";
  repo.git({"worktree", "add", "-q", linked.string(), "feat"});
  TestRepo other(linked);
  other.git({"checkout", "-q", "-b", "topic"});
  other.git({"checkout", "-q", "feat"});

  auto main_handle = open(repo);
  auto linked_handle = open(other);
  const std::string feat_refusal =
      translate("error.branch.otherWorktree", {{"branch", "feat"}, {"path", linked.string()}});
  const std::string main_refusal =
      translate("error.branch.otherWorktree", {{"branch", "main"}, {"path", repo.path().string()}});
  EXPECT_EQ(failure_text(engine().switch_branch(main_handle, "feat")), feat_refusal);
  EXPECT_EQ(failure_text(engine().delete_local_branch(main_handle, "feat")), feat_refusal);
  EXPECT_EQ(failure_text(engine().switch_branch(linked_handle, "main")), main_refusal);
  EXPECT_EQ(failure_text(engine().delete_local_branch(linked_handle, "main")), main_refusal);
  EXPECT_NE(repo.git_run({"switch", "feat"}).err.find("already checked out"), std::string::npos);
  EXPECT_EQ(repo.head_target(), "refs/heads/main");
  EXPECT_EQ(other.head_target(), "refs/heads/feat");
  EXPECT_NE(repo.ref_id("refs/heads/feat"), "");
  EXPECT_NE(repo.ref_id("refs/heads/main"), "");
  // A branch no worktree has is still switched to and deleted as before.
  ASSERT_GIT_OK(engine().switch_branch(linked_handle, "topic"));
  ASSERT_GIT_OK(engine().delete_local_branch(main_handle, "feat"));
  EXPECT_EQ(repo.ref_id("refs/heads/feat"), "");
}
