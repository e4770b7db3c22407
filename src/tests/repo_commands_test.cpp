// The repository, status and commit commands through the real dispatcher, as the page
// calls them, on repositories made with git.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include "dispatch_helper.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/index_lock.h"
#include "tarnwick/git/testkit.h"

using namespace tarnwick::testing;
namespace git = tarnwick::git;

namespace {

// The tests count on these exact texts: a discarded a.txt must read "alpha\n" again, and the `dir`
// folder gives them a place below the root to open from.
TestRepo base_repo() {
  auto repo = TestRepo::create();
  repo.commit("base", {{"a.txt", "alpha\n"}, {"b.txt", "bravo\n"}, {"dir/c.txt", "charlie\n"}});
  return repo;
}

}  // namespace

TEST(RepoCommands, ArgumentsAreDecodedInOrderBeforeAnyWork) {
  Harness h;
  // Every case with a `repo` that decodes gives "x", which was never opened. An answer that names
  // an argument rather than a repository that is not open therefore shows that decoding comes
  // before the lookup. Only the start of the answer is fixed, so the wording after "invalid type:
  // " stays free.
  struct Case {
    const char* name;
    const char* args;
    std::string expected_prefix;
  } cases[] = {
      {"get_status", "{}", "invalid args `repo` for command `get_status`: command get_status missing required key repo"},
      {"get_status", R"({"repo":5})", "invalid args `repo` for command `get_status`: invalid type: "},
      {"stage", "{}", "invalid args `repo` for command `stage`: command stage missing required key repo"},
      {"stage", R"({"repo":"x"})", "invalid args `paths` for command `stage`: command stage missing required key paths"},
      {"discard", R"({"repo":"x","paths":[1]})", "invalid args `paths` for command `discard`: invalid type: "},
      {"commit", R"({"repo":"x","message":"m"})",
       "invalid args `noVerify` for command `commit`: command commit missing required key noVerify"},
      {"amend_commit", R"({"repo":"x","message":null,"noVerify":true})",
       "invalid args `message` for command `amend_commit`: invalid type: "},
      {"clone_repository", R"({"path":"/tmp/x"})",
       "invalid args `url` for command `clone_repository`: command clone_repository missing required key url"},
      {"open_repository", "{}",
       "invalid args `path` for command `open_repository`: command open_repository missing required key path"},
      // Arguments of every kind are read in the order of the operation's keys: with all of
      // them wrong, the first is named.
      {"push", R"({"repo":"x","remote":1,"branch":2,"force":3})", "invalid args `remote` for command `push`: "},
      {"push", R"({"repo":"x","remote":"o","branch":2,"force":3})", "invalid args `branch` for command `push`: "},
      {"push", R"({"repo":"x","remote":"o","branch":"b","force":3})", "invalid args `force` for command `push`: "},
      {"working_file_diff", R"({"repo":"x","path":"p","staged":1,"context":"c"})",
       "invalid args `staged` for command `working_file_diff`: "},
      {"commit_file_diff", R"({"repo":"x","oid":1,"path":2,"context":"c"})",
       "invalid args `oid` for command `commit_file_diff`: "},
      {"commit_file_diff", R"({"repo":"x","oid":"o","path":"p","context":"c"})",
       "invalid args `context` for command `commit_file_diff`: "},
      {"stash_file_diff", R"({"repo":"x","index":-1,"path":2})", "invalid args `index` for command `stash_file_diff`: "},
      {"stash_file_diff", R"({"repo":"x","index":0,"path":2})", "invalid args `path` for command `stash_file_diff`: "},
      {"get_log", R"({"repo":"x","skip":"a","limit":"b"})", "invalid args `skip` for command `get_log`: "},
      {"create_tag", R"({"repo":"x","name":"n","oid":2,"message":3})", "invalid args `oid` for command `create_tag`: "},
      {"create_tag", R"({"repo":"x","name":"n","oid":"o","message":3})",
       "invalid args `message` for command `create_tag`: "},
      {"resolve_conflict", R"({"repo":"x","path":1,"content":2})",
       "invalid args `path` for command `resolve_conflict`: "},
  };
  for (const auto& c : cases) {
    auto r = h.dispatch(c.name, c.args);
    // Tells a command the dispatcher doesn't know from one that it knows and refuses.
    ASSERT_TRUE(r.handled) << c.name;
    EXPECT_FALSE(r.ok) << c.name;
    // A decoding error is a bare JSON string, without the code and message an operation error
    // carries. The check comes first because get<std::string>() throws on any other JSON type.
    ASSERT_TRUE(r.json().is_string()) << c.name << ": " << r.json_text;
    // rfind with position 0 can match only at the very start, so a result of 0 means "starts
    // with"; a prefix found further along gives npos.
    EXPECT_EQ(r.json().get<std::string>().rfind(c.expected_prefix, 0), 0u) << c.name << ": " << r.json_text;
  }
}

TEST(RepoCommands, OpenAnswersLibgit2sKeyAndUnknownKeysAreNotOpen) {
  Harness h;
  auto repo = base_repo();
  // Opening searches upward: the subfolder and the .git folder both answer the key of the working
  // tree's root.
  EXPECT_EQ(open_repo(h, (repo.path() / "dir").string()), repo.root());
  EXPECT_EQ(open_repo(h, (repo.path() / ".git").string()), repo.root());
  auto bare = repo.bare_clone();
  EXPECT_EQ(open_repo(h, bare.path().string() + "/"), bare.path().string() + "/");

  // The refusals below are compared with literal Spanish text, so the language must be set before
  // they are produced.
  tarnwick::set_locale("es");
  // The key is matched as text. The repository is open at this point, yet its own folder spelled
  // without the final slash finds nothing.
  const std::string typed_differently = repo.path().string();  // no closing '/'
  for (const char* command : {"get_status", "stage_all", "update_submodules"})
    expect_operation_error(h.dispatch(command, args(typed_differently)), "Repositorio no abierto: " + typed_differently);
  // The message and noVerify arguments are there so that decoding succeeds and the lookup of
  // "nope" is reached.
  expect_operation_error(h.dispatch("commit", args("nope", R"(,"message":"m","noVerify":false)")),
                         "Repositorio no abierto: nope");

  // Because opening searches upward, this refusal also depends on no parent of the new folder
  // being a repository.
  auto outside = IsolatedEnv::get().new_folder("outside");
  expect_operation_error(h.dispatch("open_repository", R"({"path":)" + q(outside.string()) + "}"),
                         "No se encontró un repositorio en " + outside.string());
  // The bare clone was opened above under this same key, so the lookup succeeds and the refusal is
  // about the missing working tree.
  expect_operation_error(h.dispatch("update_submodules", args(bare.path().string() + "/")),
                         tarnwick::translate("error.repo.bare"));
}

TEST(RepoCommands, StatusStageUnstageDiscardAndCommitEndToEnd) {
  Harness h;
  auto repo = base_repo();
  auto key = open_repo(h, repo);
  EXPECT_EQ(h.dispatch("get_status", args(key)).json_text, "[]");

  // The index now holds "staged" and the disk "edited again", so a.txt differs twice: index
  // against HEAD and disk against index. That is why the status lists it once as staged and once
  // as not staged.
  repo.write("a.txt", "staged\n").add({"a.txt"}).write("a.txt", "edited again\n").write("new/n.txt", "n\n");
  repo.remove("b.txt");
  auto status = h.dispatch("get_status", args(key));
  ASSERT_TRUE(status.ok) << status.json_text;
  // Comparing the raw text also pins the order of the keys and of the entries. The untracked file
  // appears by its own path, not as the folder `new/`, and counts as "added".
  EXPECT_EQ(status.json_text,
            R"([{"path":"a.txt","status":"modified","isStaged":true},)"
            R"({"path":"a.txt","status":"modified","isStaged":false},)"
            R"({"path":"b.txt","status":"deleted","isStaged":false},)"
            R"({"path":"new/n.txt","status":"added","isStaged":false}])");

  // Staging a path that is gone from the disk records its deletion. The M for a.txt in the next
  // check comes from the `add` made earlier, not from this call.
  EXPECT_EQ(h.dispatch("stage", args(key, R"(,"paths":["new/n.txt","b.txt"])")).json_text, "null");
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-status"}), "M\ta.txt\nD\tb.txt\nA\tnew/n.txt\n");
  // An empty list means every path: all three staged changes leave the index, while the files on
  // disk keep their content.
  EXPECT_EQ(h.dispatch("unstage", args(key, R"(,"paths":[])")).json_text, "null");
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-status"}), "");
  EXPECT_EQ(repo.read("a.txt"), "edited again\n");
  // Discard treats the two paths differently: the tracked a.txt gets its committed content back,
  // and the untracked new/n.txt is deleted.
  EXPECT_EQ(h.dispatch("discard", args(key, R"(,"paths":["a.txt","new/n.txt"])")).json_text, "null");
  EXPECT_EQ(repo.read("a.txt"), repo.git({"show", "HEAD:a.txt"}));
  EXPECT_FALSE(repo.exists("new/n.txt"));
  // After the discard, the deletion of b.txt is the one difference left, so staging everything
  // must stage exactly that.
  EXPECT_EQ(h.dispatch("stage_all", args(key)).json_text, "null");
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-status"}), "D\tb.txt\n");

  // Forgets the git runs recorded so far, so that the list read after the commit shows that
  // command's run alone.
  GitShim::get().clear();
  auto commit = h.dispatch("commit", args(key, R"(,"message":"remove b","noVerify":true)"));
  ASSERT_TRUE(commit.ok) << commit.json_text;
  EXPECT_EQ(commit.json().get<std::string>(), repo.head());
  auto calls = GitShim::get().calls();
  ASSERT_EQ(calls.size(), 1u);
  // The whole argument list is pinned, order included: the protocol limits stand before the
  // subcommand, `--no-verify` follows from noVerify being true, and the message is an argument of
  // its own after `-m`, so its space needs no quoting.
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-c", "protocol.ext.allow=never", "-c", "protocol.fd.allow=never",
                                                     "-C", repo.root(), "-c", "core.abbrev=40", "commit", "--no-verify",
                                                     "-m", "remove b"}));
  // A message of blanks only keeps the message the commit already has. The answer is null, whereas
  // `commit` answers the new commit's id.
  EXPECT_EQ(h.dispatch("amend_commit", args(key, R"(,"message":"  ","noVerify":false)")).json_text, "null");
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "remove b\n");
  // The amended commit took in all that was staged, so the index equals HEAD and a further commit
  // is refused with an operation error.
  auto nothing = h.dispatch("commit", args(key, R"(,"message":"again","noVerify":false)"));
  EXPECT_EQ(nothing.code(), "operation");
  EXPECT_EQ(nothing.message(), tarnwick::translate("error.commit.nothingStaged")) << nothing.json_text;
}

// A commit answers once git is done, whatever its post-commit hook left running in the
// background with git's standard streams, and a status asked meanwhile answers too; the job
// goes on.
TEST(RepoCommands, ACommitAnswersWhenGitEndsWhateverItsHookLeftRunning) {
  Harness h;
  auto repo = TestRepo::create("hook-job");
  // This commit must come before the hook is written, or it would run the hook and start a job of
  // its own.
  repo.commit("first", {{"a.txt", "1\n"}});
  // The file lies beside the repository, not in it, so it can't show up as an untracked file in
  // the status.
  const auto jobs = repo.path().parent_path() / "hook-job-pids";
  const auto hook = repo.path() / ".git" / "hooks" / "post-commit";
  // `$!` is the process id of the background sleep. The sleep inherits the hook's output streams,
  // so a reader that waits for them to close would wait about 20 seconds.
  tarnwick::git::testkit::write_file(hook, "#!/bin/sh\nsleep 20 &\necho $! > '" + jobs.string() + "'\n");
  // Git skips a hook that isn't executable.
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  auto key = open_repo(h, repo);
  repo.write("b.txt", "b\n").add({"b.txt"});
  const auto started = std::chrono::steady_clock::now();
  // The commit is dispatched from a second thread so that this one can ask for a status meanwhile.
  // The lambda uses the locals by reference; the get() below waits for it before they go away.
  auto committing = std::async(std::launch::async, [&] {
    return h.dispatch("commit", args(key, R"(,"message":"with a job","noVerify":false)"), std::chrono::seconds(60));
  });
  // Gives the commit a head start, so that the status is asked after it has begun.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto status = h.dispatch("get_status", args(key), std::chrono::seconds(60));
  auto commit = committing.get();
  // Five seconds lies well below the job's 20, so a commit or status that waited for the job would
  // exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_TRUE(commit.ok) << commit.json_text;
  EXPECT_EQ(commit.json().get<std::string>(), repo.head());
  EXPECT_TRUE(status.ok) << status.json_text;
  const std::string job = tarnwick::git::testkit::trimmed(tarnwick::git::testkit::read_file(jobs));
  // Must stop the test here: std::stol throws on an empty string.
  ASSERT_FALSE(job.empty()) << "the hook did not run";
  const pid_t pid = static_cast<pid_t>(std::stol(job));
  // Signal 0 delivers nothing and only reports whether the process exists. The SIGKILL that
  // follows ends the job, so that it doesn't outlive the test.
  EXPECT_EQ(::kill(pid, 0), 0) << "the hook's job was ended with the commit";
  ::kill(pid, SIGKILL);
}

TEST(RepoCommands, DiscardRefusalsKeepEarlierPathsDiscarded) {
  Harness h;
  auto repo = base_repo();
  auto key = open_repo(h, repo);
  repo.write("a.txt", "edited\n").write("b.txt", "edited\n");
  tarnwick::set_locale("en");
  // Paths are taken in the order given. a.txt is restored before "../x" is refused, and b.txt,
  // which comes after it, is never reached; the two reads at the end check both.
  expect_operation_error(h.dispatch("discard", args(key, R"(,"paths":["a.txt","../x","b.txt"])")),
                         "Path with “..” not allowed: ../x");
  expect_operation_error(h.dispatch("discard", args(key, R"(,"paths":["/etc/hosts"])")),
                         "Absolute path not allowed: /etc/hosts");
  // Puts back the language that other tests expect.
  tarnwick::set_locale("es");
  EXPECT_EQ(repo.read("a.txt"), "alpha\n");
  EXPECT_EQ(repo.read("b.txt"), "edited\n");
}

// A lock another program holds on the index: stage answers in the page's language and
// names the lock file to remove when no git is running.
TEST(RepoCommands, AHeldIndexLockIsNamedInTheInterfaceLanguage) {
  Harness h;
  auto repo = base_repo();
  auto key = open_repo(h, repo);
  // Git takes the index lock by creating this file, so its mere existence is enough to hold the
  // lock. It is written after the open, which therefore meets no lock.
  repo.write("a.txt", "edited\n").write(".git/index.lock", "held");
  // The message names the lock by its absolute path, so the expected path is built from git's own
  // answer, less its newline.
  const std::string lock = trimmed(repo.git({"rev-parse", "--absolute-git-dir"})) + "/index.lock";
  const auto wait_before = git::index_lock_wait();
  // Each of the three stage calls below has to wait this time out before it gives up, so it is cut
  // to 50 ms. The setting isn't tied to the harness, which is why the old value is put back
  // afterwards.
  git::set_index_lock_wait(std::chrono::milliseconds(50));
  struct Case {
    const char* locale;
    std::string message;
  } cases[] = {
      {"es", "El índice está bloqueado por otro proceso de Git; si no hay ninguno en marcha, elimina " + lock},
      {"en", "The index is locked by another Git process; if none is running, remove " + lock},
      {"fr", "L'index est verrouillé par un autre processus Git ; si aucun n'est en cours, supprimez " + lock},
  };
  for (const auto& c : cases) {
    tarnwick::set_locale(c.locale);
    expect_operation_error(h.dispatch("stage", args(key, R"(,"paths":["a.txt"])")), c.message);
  }
  tarnwick::set_locale("es");
  git::set_index_lock_wait(wait_before);
  // Stage must neither remove nor rewrite a lock that it didn't create, and must leave the index
  // as it was.
  EXPECT_EQ(repo.read(".git/index.lock"), "held");
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
}

TEST(RepoCommands, CloneChecksTheUrlClonesAndRegisters) {
  Harness h;
  auto source = base_repo();
  auto remote = source.bare_clone();
  // Only the parent folder is created; `c` itself must not exist until the clone makes it.
  auto dest = IsolatedEnv::get().new_folder("clones") / "c";
  GitShim::get().clear();
  // The three refusals are a URL of blanks only, a dash that is first once the leading tab is
  // skipped, and a line break in the middle.
  for (auto [url, key] : {std::pair{"  ", "error.url.empty"}, {"\t-x", "error.url.dash"}, {"a\nb", "error.url.newline"}})
    expect_operation_error(h.dispatch("clone_repository", R"({"url":)" + q(url) + R"(,"path":)" + q(dest.string()) + "}"),
                           tarnwick::translate(key));
  // In git's `transport::address` form the part before the colons picks a remote helper. The check
  // ignores case, and the message names the transport in lower case.
  expect_operation_error(h.dispatch("clone_repository", R"({"url":"GCRYPT::x","path":)" + q(dest.string()) + "}"),
                         tarnwick::translate("error.url.transport", {{"transport", "gcrypt"}}));
  // Shows that the four refusals were decided before any git process was started.
  EXPECT_TRUE(GitShim::get().calls().empty());

  auto r = h.dispatch("clone_repository", R"({"url":)" + q(remote.path().string()) + R"(,"path":)" + q(dest.string()) + "}");
  ASSERT_TRUE(r.ok) << r.json_text;
  EXPECT_EQ(r.json().get<std::string>(), dest.string() + "/");
  // No open_repository came first: the clone registers its result under the key it answers, the
  // destination with a closing slash.
  EXPECT_EQ(h.dispatch("get_status", args(dest.string() + "/")).json_text, "[]");
  // Cloning into a folder that is not empty: git's own refusal.
  auto again = h.dispatch("clone_repository", R"({"url":)" + q(remote.path().string()) + R"(,"path":)" + q(dest.string()) + "}");
  EXPECT_EQ(again.code(), "operation");
  EXPECT_NE(again.message().find("already exists"), std::string::npos) << again.json_text;
}

namespace {
// Only the status call throws; everything else is inherited and works. A later failure of another
// command must therefore come from the state the fault left behind. The quotes in the text test
// how the answer escapes it.
class FaultyEngine : public git::DefaultGitEngine {
 public:
  git::GitResult<std::vector<git::StatusEntry>> status_entries(git::Repository&) override {
    throw std::runtime_error("fault \"inside\"");
  }
};
}  // namespace

TEST(RepoCommands, AFaultInsideAJobAnswersInternalAndPoisonsThatRepositoryOnly) {
  Harness h;
  auto repo = base_repo();
  auto other = base_repo();
  auto key = open_repo(h, repo);
  auto other_key = open_repo(h, other);
  // Replaced after both repositories are open, and shared by both, so the difference between them
  // at the end can't come from the engine.
  h.state->inner->engine = std::make_unique<FaultyEngine>();
  auto r = h.dispatch("get_status", args(key));
  EXPECT_EQ(r.code(), "internal");
  // What stands between "task " and " panicked" is left unchecked.
  EXPECT_EQ(r.message().rfind("task ", 0), 0u) << r.json_text;
  // In the raw string the backslashes are literal: the message shows the fault's text quoted, with
  // its inner quotes escaped.
  EXPECT_NE(r.message().find(R"( panicked with message "fault \"inside\"")"), std::string::npos) << r.json_text;
  // stage_all has no fault of its own; it fails because the earlier fault marked this repository.
  auto after = h.dispatch("stage_all", args(key));
  EXPECT_EQ(after.code(), "internal") << after.json_text;
  // Opening the repository again doesn't lift the mark, as the next call shows.
  open_repo(h, repo);
  EXPECT_EQ(h.dispatch("stage_all", args(key)).code(), "internal");
  EXPECT_EQ(h.dispatch("stage_all", args(other_key)).json_text, "null");
}

// git-lfs installed for the user: the page's stage, status and discard store the pointer,
// list nothing for a touched file and write the real content back, as git does on a twin.
TEST(RepoCommands, LfsTrackedFilesAsGitHandlesThem) {
  const auto home = tarnwick::git::testkit::IsolatedEnv::get().home();
  const auto global = home / ".gitconfig";
  // Remembers whether the file existed at all, so that an absent file is removed again at the end
  // instead of being left behind empty.
  const bool had = std::filesystem::exists(global);
  const std::string before = had ? tarnwick::git::testkit::read_file(global) : "";
  // Writes the LFS filter into the global configuration; `--skip-repo` leaves out the setup of a
  // repository, since the home folder isn't one.
  tarnwick::git::testkit::git(home, {"lfs", "install", "--skip-repo"});
  // Restores the configuration however the test ends, also by an exception. It is declared before
  // the repositories and the harness, so it is destroyed after them and the filter stays
  // configured as long as they exist.
  struct PutBack {
    std::filesystem::path file;
    bool had;
    std::string bytes;
    ~PutBack() {
      if (had)
        tarnwick::git::testkit::write_file(file, bytes);
      else
        std::filesystem::remove(file);
    }
  } put_back{global, had, before};

  // The attributes are committed before big.bin is written, so the filter already applies when the
  // file is first added. The 200,003 bytes are left uncommitted for each twin to stage in its own
  // way.
  auto make = [](const std::string& hint) {
    auto r = TestRepo::create(hint);
    r.git({"lfs", "track", "*.bin"});
    r.git({"add", ".gitattributes"});
    r.git({"commit", "-q", "-m", "track"});
    r.write("big.bin", std::string(200'000, '\x01') + "end");
    return r;
  };
  auto ours = make("cmd-lfs"), theirs = make("cmd-lfs-git");
  Harness h;
  const auto key = open_repo(h, ours);
  EXPECT_EQ(h.dispatch("stage_all", args(key)).json_text, "null");
  theirs.git({"add", "-A"});
  // `ls-files -s` prints each entry's mode and blob id, so equal output means that the same
  // pointer was stored.
  EXPECT_EQ(ours.git({"ls-files", "-s"}), theirs.git({"ls-files", "-s"}));
  ours.git({"commit", "-q", "-m", "big"});
  // Moves the file's time on by five seconds without touching its bytes. The time in the index no
  // longer matches, so status has to compare content, and must compare it in filtered form to find
  // no change.
  std::filesystem::last_write_time(ours.file("big.bin"),
                                   std::filesystem::last_write_time(ours.file("big.bin")) + std::chrono::seconds(5));
  EXPECT_EQ(h.dispatch("get_status", args(key)).json_text, "[]");
  ours.write("big.bin", "changed\n");
  EXPECT_EQ(h.dispatch("discard", args(key, R"(,"paths":["big.bin"])")).json_text, "null");
  // The twin's file was never changed, so it still holds the full content that discard has to
  // rebuild from the pointer.
  EXPECT_EQ(ours.read("big.bin"), theirs.read("big.bin"));
}

// A work tree whose ".git" is a file naming a git folder elsewhere is opened on the folder
// that holds the file, and keyed by it, from wherever inside it the page opens it; the git
// folder opened by its own path has no working tree, as git sees it; a git folder inside
// the working tree is never written through discard; a repository git stores with SHA-256
// is refused at the open, in the interface language.
TEST(RepoCommands, RepositoryLayoutsAreOpenedAsGitTakesThem) {
  Harness h;
  tarnwick::set_locale("es");
  const auto top = IsolatedEnv::get().new_folder("layouts");
  std::filesystem::create_directories(top / "store");
  // This makes `work/.git` a file that points to store/proj.git.
  git::testkit::git(top, {"init", "-q", "--separate-git-dir=" + (top / "store" / "proj.git").string(),
                          (top / "work").string()});
  TestRepo work(top / "work");
  work.commit("one", {{"a.txt", "alpha\n"}, {"dir/b.txt", "bravo\n"}}).write("a.txt", "changed\n");
  const std::string key = open_repo(h, (top / "work" / "dir").string());
  EXPECT_EQ(key, work.root());
  EXPECT_EQ(open_repo(h, work), key);
  EXPECT_EQ(h.dispatch("get_status", args(key)).json_text, R"([{"path":"a.txt","status":"modified","isStaged":false}])");
  EXPECT_EQ(work.git({"status", "--porcelain"}), " M a.txt\n");

  const std::string git_folder = (top / "store" / "proj.git").string();
  // Opened by its own path, the git folder gets a key without a closing slash, distinct from the
  // working tree's key, so both stay open side by side.
  EXPECT_EQ(open_repo(h, git_folder), git_folder);
  expect_operation_error(h.dispatch("get_status", args(git_folder)), tarnwick::translate("error.repo.bare"));
  // The path is written as seen from `store`, the folder around the git folder; the file must
  // survive even though it exists there.
  expect_operation_error(h.dispatch("discard", args(git_folder, R"(,"paths":["proj.git/HEAD"])")),
                         tarnwick::translate("error.repo.bare"));
  EXPECT_TRUE(std::filesystem::exists(top / "store" / "proj.git" / "HEAD"));

  std::filesystem::create_directories(top / "inside");
  // Here the git folder lies within the working tree under a name other than `.git`, so a check
  // for that name alone would not protect it.
  git::testkit::git(top, {"init", "-q", "--separate-git-dir=" + (top / "inside" / "proj.git").string(),
                          (top / "inside").string()});
  TestRepo inside(top / "inside");
  inside.commit("one", {{"a.txt", "alpha\n"}});
  const std::string inside_key = open_repo(h, inside);
  // The message gives the folder with symbolic links resolved, so the expected path is made
  // canonical too.
  const std::string inside_folder = std::filesystem::canonical(top / "inside" / "proj.git").string();
  // Both paths lead into the git folder; the first is refused and named. The checks after it show
  // that HEAD still points to main and that the repository is intact.
  expect_operation_error(
      h.dispatch("discard", args(inside_key, R"(,"paths":["proj.git/HEAD","proj.git/refs/heads/main"])")),
      tarnwick::translate("error.path.repositoryFolder", {{"path", "proj.git/HEAD"}, {"folder", inside_folder}}));
  EXPECT_EQ(inside.head_target(), "refs/heads/main");
  EXPECT_EQ(inside.git_run({"fsck", "--no-progress"}).code, 0);

  TestRepo sha256(IsolatedEnv::get().new_folder("sha256"));
  git::testkit::git(sha256.path(), {"init", "-q", "--object-format=sha256"});
  expect_operation_error(h.dispatch("open_repository", R"({"path":)" + q(sha256.path().string()) + "}"),
                         "El repositorio guarda sus objetos con sha256 (extensions.objectFormat), y Tarnwick solo lee "
                         "repositorios SHA-1");
}
