// Commits against git rev-parse, the clone and the submodule update.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "helpers.h"
#include "own_test_program.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/commit_made.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

TEST(Commit, AnswersTheNewHeadAsGitSeesIt) {
  auto repo = TestRepo::create();
  repo.commit("base", {{"a.txt", "1\n"}});
  repo.write("a.txt", "2\n").add({"a.txt"});
  auto handle = open(repo);
  auto id = engine().commit_staged(handle, "\n  second  \n\nbody\n", false);
  ASSERT_GIT_OK(id);
  EXPECT_EQ(*id, repo.head());
  EXPECT_EQ(id->size(), 40u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  // git cleans the message up itself (blank lines and trailing spaces); we pass it unchanged.
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "  second\n\nbody\n\n");

  // Nothing staged: our words, where git prints its whole status.
  auto nothing = engine().commit_staged(handle, "again", false);
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(failure_text(nothing), translate("error.commit.nothingStaged"));
  repo.write("a.txt", "3\n").add({"a.txt"});
  auto empty_message = engine().commit_staged(handle, "", false);
  ASSERT_FALSE(empty_message.ok());
  EXPECT_NE(failure_text(empty_message).find("empty commit message"), std::string::npos);
}

// Another program committing in the same repository at the same time, played by the hooks
// git runs around our commit (the other's commits leave the index alone).
TEST(Commit, AnswersItsOwnCommitWhenAnotherProgramCommitsAtOnce) {
  const std::string other =
      "c=$(git commit-tree -p HEAD -m other 'HEAD^{tree}') && git update-ref -m 'commit: other' HEAD \"$c\"\n";
  const std::string ours_is_head = "git rev-parse HEAD > .git/ours\n";
  struct Case {
    const char* name;
    const char* hook;
    std::string script;  // run by the hook; leaves our commit's id in .git/ours
  } cases[] = {
      {"a commit lands after ours", "post-commit", ours_is_head + other},
      {"two commits land after ours", "post-commit", ours_is_head + other + other},
      {"HEAD goes to another branch", "post-commit", ours_is_head + "git checkout -q -b elsewhere HEAD~1\n" + other},
      {"a hook rewrites our message", "commit-msg", "echo reworded > \"$1\"\n"},
  };
  for (const auto& c : cases) {
    auto repo = TestRepo::create("concurrent");
    repo.commit("base", {{"a.txt", "1\n"}});
    repo.write(std::string(".git/hooks/") + c.hook, "#!/bin/sh\n" + c.script);
    fs::permissions(repo.file(std::string(".git/hooks/") + c.hook), fs::perms::owner_all);
    repo.write("a.txt", "2\n").add({"a.txt"});
    auto handle = open(repo);
    auto id = engine().commit_staged(handle, "ours\n\n", false);
    ASSERT_GIT_OK(id);
    const std::string expected = repo.exists(".git/ours") ? trimmed(repo.read(".git/ours")) : repo.head();
    EXPECT_EQ(*id, expected) << c.name;
    EXPECT_EQ(repo.git({"show", "--name-only", "--format=", *id}), "a.txt\n") << c.name;
  }
}

namespace {

// A line of HEAD's reflog as another git is writing it: cut short, then finished.
std::string reflog_line_start(const std::string& id) { return id + " " + id + " Other <o@x.invalid> 17"; }
const char* const kReflogLineEnd = "00000000 +0000\tcommit: other\n";

void append(const TestRepo& repo, const std::string& rel, const std::string& bytes) {
  std::ofstream(repo.file(rel), std::ios::binary | std::ios::app) << bytes;
}

std::string outcome(const Result<std::string, GitError>& r) { return r.ok() ? *r : failure_text(r); }

std::string not_found() { return "git:" + translate("error.commit.notFound"); }

}  // namespace

// The states other programs can leave behind by the time our git has returned, each with the
// answer: our commit, or an error when no commit there is ours.
TEST(CommitFinder, AnswersOnlyACommitWithOurMessageOnTheNotedHead) {
  struct Built {
    CommitRun run;
    std::string expected;  // our commit's id, or "" when none is ours
  };
  // Our commit's line as git prints it.
  auto summary = [](const std::string& id, const std::string& subject) {
    return "[main " + id.substr(0, 7) + "] " + subject + "\n 1 file changed, 1 insertion(+)\n";
  };
  auto end_of = [](TestRepo& repo) {
    auto handle = open(repo);
    return head_reflog_end(handle);
  };
  auto noted = [](TestRepo& repo) {
    repo.commit("base0", {{"a.txt", "0\n"}}).commit("base", {{"a.txt", "1\n"}});
    CommitRun run;
    run.head_before = repo.head();
    run.message = "ours\n";
    return run;
  };
  struct Case {
    const char* name;
    std::function<Built(TestRepo&)> build;
  } cases[] = {
      {"another program's commit lands on ours and HEAD's reflog ends in a half-written line",
       [&](TestRepo& r) {
         CommitRun run = noted(r);
         const std::string ours = r.commit("ours", {{"a.txt", "2\n"}}).head();
         r.commit("other", {{"o.txt", "o\n"}});
         append(r, ".git/logs/HEAD", reflog_line_start(r.head()));
         return Built{run, ours};
       }},
      {"others commit before ours and after it",
       [&](TestRepo& r) {
         CommitRun run = noted(r);
         r.commit("other 1", {{"o.txt", "1\n"}});
         const std::string ours = r.commit("ours", {{"a.txt", "2\n"}}).head();
         r.commit("other 2", {{"o.txt", "2\n"}});
         return Built{run, ours};
       }},
      {"another program's commit with our very message lands before ours: the one git named",
       [&](TestRepo& r) {
         CommitRun run = noted(r);
         r.commit("ours", {{"o.txt", "o\n"}});
         const std::string ours = r.commit("ours", {{"a.txt", "2\n"}}).head();
         run.output = summary(ours, "ours");
         return Built{run, ours};
       }},
      {"HEAD went to another branch after ours",
       [&](TestRepo& r) {
         CommitRun run = noted(r);
         run.reflog_before = end_of(r);
         const std::string ours = r.commit("ours", {{"a.txt", "2\n"}}).head();
         r.git({"checkout", "-q", "-b", "elsewhere", *run.head_before});
         r.commit("other", {{"o.txt", "o\n"}});
         return Built{run, ours};
       }},
      {"our message on a commit undone before git ran: only the entries after the noted end",
       [&](TestRepo& r) {
         CommitRun run = noted(r);
         r.commit("ours", {{"a.txt", "undone\n"}}).git({"reset", "-q", "--hard", *run.head_before});
         run.reflog_before = end_of(r);
         const std::string ours = r.commit("ours", {{"a.txt", "2\n"}}).head();
         r.git({"checkout", "-q", "-b", "elsewhere", *run.head_before});
         r.commit("other", {{"o.txt", "o\n"}});
         return Built{run, ours};
       }},
      {"HEAD's reflog rewritten since its end was noted: all its entries",
       [&](TestRepo& r) {
         CommitRun run = noted(r);
         run.reflog_before = end_of(r);
         const std::string ours = r.commit("ours", {{"a.txt", "2\n"}}).head();
         r.git({"checkout", "-q", "-b", "elsewhere", *run.head_before});
         r.commit("other", {{"o.txt", "o\n"}});
         const std::string log = r.read(".git/logs/HEAD");
         r.write(".git/logs/HEAD", log.substr(log.find('\n') + 1));  // its oldest entry expired
         return Built{run, ours};
       }},
      {"HEAD went elsewhere and its reflog kept nothing of ours",
       [&](TestRepo& r) {
         CommitRun run = noted(r);
         r.commit("ours", {{"a.txt", "2\n"}});
         r.git({"checkout", "-q", "-b", "elsewhere", *run.head_before});
         r.commit("other", {{"o.txt", "o\n"}});
         r.write(".git/logs/HEAD", "");
         return Built{run, ""};
       }},
      {"only another program's commit is above the noted HEAD",
       [&](TestRepo& r) {
         CommitRun run = noted(r);
         r.commit("other", {{"o.txt", "o\n"}});
         return Built{run, ""};
       }},
      {"our message on a commit that does not sit on the noted HEAD",
       [&](TestRepo& r) {
         CommitRun run = noted(r);
         r.git({"checkout", "-q", "-b", "stray", "HEAD~1"});
         r.commit("ours", {{"a.txt", "2\n"}});
         return Built{run, ""};
       }},
      {"a hook rewrote our message: git's summary names the commit",
       [&](TestRepo& r) {
         CommitRun run = noted(r);
         const std::string ours = r.commit("reworded", {{"a.txt", "2\n"}}).head();
         r.commit("other", {{"o.txt", "o\n"}});
         run.output = summary(ours, "reworded");
         return Built{run, ours};
       }},
      {"a hook rewrote our message and git printed nothing",
       [&](TestRepo& r) {
         CommitRun run = noted(r);
         r.commit("reworded", {{"a.txt", "2\n"}});
         return Built{run, ""};
       }},
      {"git's summary line names a commit with another subject",
       [&](TestRepo& r) {
         CommitRun run = noted(r);
         run.output = summary(r.commit("other", {{"o.txt", "o\n"}}).head(), "ours");
         return Built{run, ""};
       }},
      {"our message twice above the noted HEAD: the one git named",
       [&](TestRepo& r) {
         CommitRun run = noted(r);
         r.commit("ours", {{"a.txt", "2\n"}});
         const std::string ours = r.commit("ours", {{"a.txt", "3\n"}}).head();
         run.output = summary(ours, "ours");
         return Built{run, ours};
       }},
      {"a first commit, with another program's commit on it",
       [&](TestRepo& r) {
         CommitRun run;
         run.message = "ours\n";
         const std::string ours = r.commit("ours", {{"a.txt", "1\n"}}).head();
         r.commit("other", {{"o.txt", "o\n"}});
         return Built{run, ours};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto repo = TestRepo::create("finder");
    Built built = c.build(repo);
    auto handle = open(repo);
    auto found = find_commit_made(handle, built.run, ReflogReads{2, std::chrono::milliseconds(1)});
    EXPECT_EQ(outcome(found), built.expected.empty() ? not_found() : built.expected);
  }
}

// When HEAD went elsewhere, its reflog is the one place left to look: a last line another
// git is still writing, cut anywhere, or one that is no entry at all, hides nothing.
TEST(CommitFinder, FindsOursInHeadsReflogWhateverItsLastLineHolds) {
  auto repo = TestRepo::create("halfline");
  repo.commit("base", {{"a.txt", "1\n"}});
  CommitRun run;
  run.head_before = repo.head();
  run.message = "ours";
  const std::string ours = repo.commit("ours", {{"a.txt", "2\n"}}).head();
  repo.git({"checkout", "-q", "-b", "elsewhere", *run.head_before});
  repo.commit("other", {{"o.txt", "o\n"}});
  const std::string log = repo.read(".git/logs/HEAD");
  const std::string line = reflog_line_start(repo.head()) + kReflogLineEnd;
  auto handle = open(repo);
  for (std::size_t cut : {20, 90, 104, 130}) {
    SCOPED_TRACE(cut);
    repo.write(".git/logs/HEAD", log + line.substr(0, cut));
    EXPECT_EQ(outcome(find_commit_made(handle, run)), ours);
  }
  repo.write(".git/logs/HEAD", log + std::string(120, 'z') + "\n");
  EXPECT_EQ(outcome(find_commit_made(handle, run)), ours);
}

// A reflog that cannot be read at all (here a link to a folder stands in its place for a
// moment) is read again until it can, a bounded number of times; one that is not there has
// no entries, and looking at it leaves none behind. What stands there changes just before a
// read opens it, so each case meets the moment it is about, on a loaded machine too.
TEST(CommitFinder, ReadsHeadsReflogAgainWhileItCannotBeRead) {
  auto repo = TestRepo::create("noreflog");
  repo.commit("base", {{"a.txt", "1\n"}});
  CommitRun run;
  run.head_before = repo.head();
  run.message = "ours";
  auto handle = open(repo);
  const std::optional<ReflogEnd> noted_end = head_reflog_end(handle);
  ASSERT_TRUE(noted_end);
  const std::string ours = repo.commit("ours", {{"a.txt", "2\n"}}).head();
  repo.git({"checkout", "-q", "-b", "elsewhere", *run.head_before});
  repo.commit("other", {{"o.txt", "o\n"}});
  const std::string log = repo.read(".git/logs/HEAD");

  // The log, put back in one step, as git's lock file is renamed over it; and taken away the
  // same way, a link to a folder taking its place.
  auto put_back = [&] {
    repo.write(".git/logs/HEAD.new", log);
    fs::rename(repo.file(".git/logs/HEAD.new"), repo.file(".git/logs/HEAD"));
  };
  auto take_away = [&] {
    fs::create_symlink(".", repo.file(".git/logs/HEAD.link"));
    fs::rename(repo.file(".git/logs/HEAD.link"), repo.file(".git/logs/HEAD"));
  };
  take_away();
  EXPECT_EQ(outcome(find_commit_made(handle, run, ReflogReads{1, std::chrono::milliseconds(0)})), not_found());

  // Which reads meet the link ('l') and which the log ('f'), read after read, with the whole
  // log read or the lines after the end noted before our commit; the reads are as many as
  // the pattern is long. (A read that saw no file and then answered no entries although the
  // file had come back meanwhile ended the search with nothing.)
  struct Case {
    const char* reads;
    bool after_noted_end;
  } cases[] = {{"f", false}, {"lf", false}, {"llllf", false}, {"lflf", false},
               {"f", true},  {"lf", true},  {"llllf", true},  {"lflf", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reads) + (c.after_noted_end ? ", after the noted end" : ", the whole log"));
    const std::string pattern = c.reads;
    CommitRun r = run;
    if (c.after_noted_end) r.reflog_before = noted_end;
    unsigned reads_made = 0;
    ReflogReads reads{static_cast<unsigned>(pattern.size()), std::chrono::milliseconds(0)};
    reads.before_read = [&](unsigned read) {
      reads_made = read;
      const bool link = fs::is_symlink(repo.file(".git/logs/HEAD"));
      const bool want_link = read <= pattern.size() && pattern[read - 1] == 'l';
      if (want_link && !link) take_away();
      if (!want_link && link) put_back();
    };
    EXPECT_EQ(outcome(find_commit_made(handle, r, reads)), ours);
    EXPECT_GE(reads_made, pattern.find('f') + 1);
    take_away();
  }
  // Never readable within the reads: nothing is found, and the search ends.
  {
    ReflogReads reads{3, std::chrono::milliseconds(0)};
    unsigned reads_made = 0;
    reads.before_read = [&](unsigned read) { reads_made = read; };
    EXPECT_EQ(outcome(find_commit_made(handle, run, reads)), not_found());
    EXPECT_EQ(reads_made, 3u);
  }

  // No reflog at all (HEAD's is not kept): nothing is found there, and no file appears, which
  // git would go on to write HEAD's moves into.
  repo.remove(".git/logs/HEAD");
  EXPECT_EQ(outcome(find_commit_made(handle, run, ReflogReads{1, std::chrono::milliseconds(0)})), not_found());
  EXPECT_FALSE(repo.exists(".git/logs/HEAD"));
}

// Real git committing in the same repository the whole time our commits run, with our very
// message (git keeps the message of a run in one file of the repository, which the two runs
// share: with different messages either could store the other's): every id we answer is a
// commit with that message, our file, and the HEAD we saw before as an ancestor along first
// parents.
TEST(Commit, AnswersItsOwnCommitWhileAnotherGitCommitsInALoop) {
  auto repo = TestRepo::create("racing");
  repo.commit("base", {{"a.txt", "1\n"}});
  auto handle = open(repo);
  std::atomic<bool> done{false};
  std::atomic<int> others{0};
  // Set while our commit has just lost to the other git: on a loaded machine a git that
  // commits every few milliseconds can move HEAD under every run of ours ("cannot lock ref
  // 'HEAD': is at ... but expected ..."), as it would under a terminal's git commit too, so
  // it then leaves longer gaps.
  std::atomic<bool> ours_lost{false};
  std::thread other([&] {
    while (!done) {
      // --only without paths: an empty commit of HEAD's tree that leaves our staged files alone.
      auto r = repo.git_run({"commit", "-q", "--allow-empty", "--only", "-m", "work"});
      if (r.code == 0) ++others;
      std::this_thread::sleep_for(std::chrono::milliseconds(ours_lost ? 100 : 2));
    }
  });
  struct Answer {
    std::string id, message, file, before;
  };
  constexpr int kRounds = 20;
  std::vector<Answer> answered;
  std::string last_failure;
  for (int round = 0; round < kRounds; ++round) {
    const std::string file = "r" + std::to_string(round) + ".txt";
    const std::string message = "work";
    repo.write(file, "x\n");
    const std::string before = repo.head();
    // Each try stages the file first: git add finds the index locked by the other git most of
    // the time, and on a loaded machine the file has been seen unstaged again after the other
    // git's commit (an index it read before our add, written back). Our commit
    // may then find the index locked, HEAD moved under it, or nothing staged: it made nothing,
    // and we try again, for as long as a loaded machine may keep the other one ahead of us.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      if (repo.git_run({"add", "--", file}).code != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      auto id = engine().commit_staged(handle, message, false);
      if (id.ok()) {
        answered.push_back({*id, message, file, before});
        ours_lost = false;
        break;
      }
      ours_lost = true;
      EXPECT_EQ(failure_text(id).find(translate("error.commit.notFound")), std::string::npos) << failure_text(id);
      last_failure = failure_text(id);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  done = true;
  other.join();
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kRounds)) << "our last refusal: " << last_failure;
  EXPECT_GT(others.load(), 0);
  for (const auto& a : answered) {
    SCOPED_TRACE(a.file);
    EXPECT_EQ(repo.git({"log", "-1", "--format=%B", a.id}), a.message + "\n\n");
    EXPECT_EQ(repo.git({"show", "--name-only", "--format=", a.id}), a.file + "\n");
    EXPECT_EQ(repo.git_run({"merge-base", "--is-ancestor", a.before, a.id + "~1"}).code, 0);
  }
  // Each answer once, and all of them in the history git ends with.
  const std::string history = repo.git({"rev-list", "--first-parent", "HEAD"});
  std::vector<std::string> ids;
  for (const auto& a : answered) {
    EXPECT_NE(history.find(a.id), std::string::npos) << a.id;
    ids.push_back(a.id);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

namespace {

// One committer of the race: commits `rounds` times, each time a file of its own written
// anew and staged through the engine, with the message "commit <round>"; a try refused (the index locked by the
// other, HEAD moved under it, or its file taken along by the other's commit) is made again
// with the file written anew. Answers the ids it was answered, with their messages.
std::vector<std::pair<std::string, std::string>> commit_rounds(Repository& handle, const TestRepo& repo,
                                                               const std::string& files, int rounds,
                                                               std::atomic<bool>* lost, std::string& last_failure) {
  std::vector<std::pair<std::string, std::string>> answered;
  for (int round = 0; round < rounds; ++round) {
    const std::string file = files + std::to_string(round) + ".txt", message = "commit " + std::to_string(round);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int attempt = 0; std::chrono::steady_clock::now() < give_up; ++attempt) {
      testkit::write_file(repo.file(file), files + " " + message + " try " + std::to_string(attempt) + "\n");
      // Staged by the engine, as an instance stages: a test program of its own runs no
      // git but the engine's.
      if (!engine().stage_paths(handle, {file}).ok()) continue;
      auto id = engine().commit_staged(handle, message, false);
      if (lost) *lost = !id.ok();
      if (id.ok()) {
        answered.emplace_back(*id, message);
        break;
      }
      last_failure = failure_text(id);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return answered;
}

constexpr const char* kRaceRepoVar = "TARNWICK_TEST_COMMIT_RACE_REPO";
constexpr const char* kRaceAnswersVar = "TARNWICK_TEST_COMMIT_RACE_ANSWERS";
// Which committer a git run belongs to, in the environment of each (the hook reads it).
constexpr const char* kCommitterVar = "TARNWICK_TEST_COMMITTER";
constexpr int kRaceRounds = 18;

}  // namespace

// The other instance of the race below, a program of its own: commits as ours does and
// writes each id it was answered and its message, one a line.
TEST(CommitRaceProgram, DISABLED_CommitsAsAnotherInstance) {
  const char* path = std::getenv(kRaceRepoVar);
  const char* answers = std::getenv(kRaceAnswersVar);
  if (!path || !answers) GTEST_SKIP() << "run by AnswersTheCommitOurRunMadeBesideAnotherCommitter";
  TestRepo repo(path);
  auto handle = open(repo);
  std::string last_failure;
  std::string out;
  for (const auto& [id, message] : commit_rounds(handle, repo, "o", kRaceRounds, nullptr, last_failure))
    out += id + " " + message + "\n";
  testkit::write_file(answers, out);
}

// Another committer beside ours the whole time, both staging in the one index as two
// instances do: another git with messages of its own, or another instance (a program of
// its own) with the very messages ours gives. Every id an instance answers is the commit its
// run made: the one that git's reference-transaction hook saw the run of that instance given
// that message move the branch to (git keeps a run's message in COMMIT_EDITMSG, which the
// two runs share, so the message stored may be the other's; and git may write back an index
// it read before our stage, so the tree may lack our latest edit).
TEST(Commit, AnswersTheCommitOurRunMadeBesideAnotherCommitter) {
  for (const bool other_is_instance : {false, true}) {
    SCOPED_TRACE(other_is_instance ? "another instance with our messages" : "another git");
    auto repo = TestRepo::create("two-committers");
    repo.commit("base", {{"a.txt", "1\n"}});
    const std::string made = repo.file(".git/made").string();
    // The hook runs in the git commit process that moved the branch: the committer is in its
    // environment, the message is the argument after "-m" on its command line.
    write_program(repo.file(".git/hooks/reference-transaction"),
                  "[ \"$1\" = committed ] || exit 0\n"
                  "who=$(tr '\\0' '\\n' < /proc/$PPID/environ | sed -n 's/^" + std::string(kCommitterVar) +
                      "=//p')\n"
                  "given=$(tr '\\0' '\\n' < /proc/$PPID/cmdline | sed -n '/^-m$/{n;p;q;}')\n"
                  "while read -r old new ref; do\n"
                  "  if [ \"$ref\" = refs/heads/main ]; then printf '%s %s %s\\n' \"$new\" \"${who:-git}\" \"$given\" >> '" +
                      made + "'; fi\n"
                  "done\n");
    auto handle = open(repo);
    ::setenv(kCommitterVar, "ours", 1);
    std::atomic<bool> ours_lost{false}, done{false};
    pid_t instance = -1;
    const std::string answers = repo.file(".git/theirs").string();
    std::thread other;
    if (other_is_instance) {
      const std::string self = fs::read_symlink("/proc/self/exe").string();
      std::vector<std::string> entries = {std::string(kRaceRepoVar) + "=" + repo.path().string(),
                                          std::string(kRaceAnswersVar) + "=" + answers,
                                          std::string(kCommitterVar) + "=theirs"};
      std::vector<char*> envp;
      for (char* e : environment_for_own_program())
        if (std::string_view(e).rfind(std::string(kCommitterVar) + "=", 0) != 0) envp.push_back(e);
      for (auto& e : entries) envp.push_back(e.data());
      envp.push_back(nullptr);
      instance = ::fork();
      ASSERT_GE(instance, 0);
      if (instance == 0) {
        // Nothing to read, nothing said: a git it runs reads no input of ours.
        const int quiet = ::open("/dev/null", O_RDWR);
        if (quiet >= 0) {
          ::dup2(quiet, 0);
          ::dup2(quiet, 1);
        }
        ::execle(self.c_str(), self.c_str(), "--gtest_filter=CommitRaceProgram.DISABLED_CommitsAsAnotherInstance",
                 "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr), envp.data());
        ::_exit(127);
      }
    } else {
      // Another git, committing until ours is done, with longer gaps while ours loses.
      other = std::thread([&] {
        for (int n = 0; !done && n < 100000; ++n) {
          testkit::write_file(repo.file("o.txt"), std::to_string(n) + "\n");
          if (repo.git_run({"add", "o.txt"}).code == 0)
            repo.git_run({"commit", "-q", "-m", "other " + std::to_string(n)});
          std::this_thread::sleep_for(std::chrono::milliseconds(ours_lost ? 50 : 2));
        }
      });
    }
    std::string last_failure;
    const auto ours = commit_rounds(handle, repo, "r", kRaceRounds, &ours_lost, last_failure);
    done = true;
    if (other.joinable()) other.join();
    int status = 0;
    if (instance > 0) {
      ASSERT_EQ(::waitpid(instance, &status, 0), instance);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other instance failed: " << status;
    }
    ::unsetenv(kCommitterVar);

    // committer and message given: the commits its runs made.
    std::map<std::string, std::vector<std::string>> moved_by;
    const auto runs_made = lines(testkit::read_file(made));
    for (const std::string& line : runs_made) moved_by[line.substr(41)].push_back(line.substr(0, 40));
    EXPECT_GT(runs_made.size(), static_cast<std::size_t>(kRaceRounds)) << "the other committed nothing";
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> answered = {{"ours", ours}};
    if (other_is_instance) {
      std::vector<std::pair<std::string, std::string>> theirs;
      for (const std::string& line : lines(testkit::read_file(answers)))
        theirs.emplace_back(line.substr(0, 40), line.substr(41));
      answered.emplace_back("theirs", std::move(theirs));
    }
    EXPECT_EQ(last_failure.find(translate("error.commit.notFound")), std::string::npos) << last_failure;
    for (const auto& [who, list] : answered) {
      EXPECT_EQ(list.size(), static_cast<std::size_t>(kRaceRounds)) << who << "; our last refusal: " << last_failure;
      for (const auto& [id, message] : list)
        EXPECT_EQ(moved_by[who + " " + message], std::vector<std::string>{id}) << who << ": " << message;
    }
  }
}

TEST(Commit, NoVerifySkipsTheHooksAndAmendKeepsOrReplacesTheMessage) {
  auto repo = TestRepo::create();
  repo.commit("base", {{"a.txt", "1\n"}});
  repo.write(".git/hooks/pre-commit", "#!/bin/sh\necho 'hook says no' >&2\nexit 1\n");
  fs::permissions(repo.file(".git/hooks/pre-commit"), fs::perms::owner_all);
  repo.write("a.txt", "2\n").add({"a.txt"});
  auto handle = open(repo);
  EXPECT_EQ(failure_text(engine().commit_staged(handle, "blocked", false)),
            translate("error.git.failed", {{"command", "commit"}}) + "\nhook says no");
  auto id = engine().commit_staged(handle, "-starts with a dash", true);
  ASSERT_GIT_OK(id);
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"})), "-starts with a dash");

  repo.write("b.txt", "b\n").add({"b.txt"});
  ASSERT_GIT_OK(engine().amend_head(handle, " \n ", true));
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"})), "-starts with a dash");
  EXPECT_EQ(repo.git({"show", "--name-only", "--format=", "HEAD"}), "a.txt\nb.txt\n");
  ASSERT_GIT_OK(engine().amend_head(handle, "reworded", true));
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"})), "reworded");
  EXPECT_EQ(trimmed(repo.git({"rev-list", "--count", "HEAD"})), "2");
}

TEST(Clone, ClonesAndOpensTheNewRepository) {
  auto source = TestRepo::create("source");
  source.commit("base", {{"a.txt", "1\n"}});
  auto remote = source.bare_clone();
  auto dest = testkit::IsolatedEnv::get().new_folder("clones") / "my clone";
  GitShim::get().clear();
  const std::string url = "file://" + remote.path().string();
  auto r = engine().clone_into(url, dest.string());
  ASSERT_GIT_OK(r);
  EXPECT_EQ(r->workdir(), fs::canonical(dest).string() + "/");
  EXPECT_EQ(TestRepo(dest).head(), source.head());
  auto calls = GitShim::get().calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-c", "protocol.ext.allow=never", "-c", "protocol.fd.allow=never",
                                                     "-c", "http.lowSpeedLimit=1", "-c", "http.lowSpeedTime=240",
                                                     "clone", "--progress", "--", url, dest.string()}));
}

TEST(Clone, RefusalsAndFailures) {
  GitShim::get().clear();
  auto dest = (testkit::IsolatedEnv::get().new_folder("clones") / "x").string();
  EXPECT_EQ(failure_text(engine().clone_into(" \t", dest)), translate("error.url.empty"));
  EXPECT_EQ(failure_text(engine().clone_into(" -u x", dest)), translate("error.url.dash"));
  EXPECT_EQ(failure_text(engine().clone_into("Ext::sh", dest)), translate("error.url.transport", {{"transport", "ext"}}));
  EXPECT_EQ(failure_text(engine().clone_into("https://h/r\n", dest)), translate("error.url.newline"));
  EXPECT_EQ(failure_text(engine().clone_into("/srv/r", std::string("/tmp/\xFF", 6))), "encoding:/tmp/\xEF\xBF\xBD");
  EXPECT_TRUE(GitShim::get().calls().empty());

  // git's standard error when it has one; the URL reaches git as given, spaces included.
  const std::string spaced = " " + (testkit::IsolatedEnv::get().root() / "no-such-repo").string() + " ";
  auto missing = engine().clone_into(spaced, dest);
  ASSERT_FALSE(missing.ok());
  ASSERT_EQ(GitShim::get().calls().size(), 1u);
  EXPECT_EQ(GitShim::get().calls()[0].argv[11], spaced);
  EXPECT_NE(failure_text(missing).find("does not exist"), std::string::npos) << failure_text(missing);
  // A silent failure still says something.
  GitShim::get().fake("echo 'only on stdout'; exit 128");
  EXPECT_EQ(failure_text(engine().clone_into("/srv/r", dest)),
            translate("error.git.failed", {{"command", "clone"}}) + "\nonly on stdout");
  GitShim::get().fake("exit 7");
  EXPECT_EQ(failure_text(engine().clone_into("/srv/r", dest)),
            translate("error.git.failedSilently", {{"command", "clone"}, {"code", "7"}}));
  GitShim::get().unfake();
}

// A destination that is not a full path would be resolved from the program's own working
// folder: refused before git starts, whatever it looks like, and nothing is made there.
TEST(Clone, ARelativeDestinationIsRefusedAndNothingIsMade) {
  auto source = TestRepo::create("clone-relative-source");
  source.commit("base", {{"a.txt", "1\n"}});
  const std::string url = "file://" + source.bare_clone().path().string();
  const fs::path here = fs::current_path();
  auto entries_here = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(here)) names.insert(e.path().filename().string());
    return names;
  };
  const auto before = entries_here();
  GitShim::get().clear();
  for (const std::string dest : {"file:", "http:", "ssh:/-oProxyCommand=touch made", "c:x", "sub/clone", "./clone",
                                 "~/clone", "", " /tmp/x"}) {
    SCOPED_TRACE(dest);
    EXPECT_EQ(failure_text(engine().clone_into(url, dest)),
              translate("error.clone.relativeDestination", {{"path", dest}}));
  }
  EXPECT_TRUE(GitShim::get().calls().empty());
  EXPECT_EQ(entries_here(), before);
}

TEST(Submodules, UpdateInitialisesThemRecursively) {
  auto inner = TestRepo::create("inner");
  inner.commit("inner", {{"i.txt", "inner\n"}});
  auto outer = TestRepo::create("outer");
  outer.commit("outer", {{"o.txt", "outer\n"}});
  outer.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.path().string(), "sub"});
  outer.git({"commit", "-q", "-m", "add sub"});
  auto copy_dir = testkit::IsolatedEnv::get().new_folder("copy") / "outer";
  testkit::git(outer.path(), {"clone", "-q", outer.path().string(), copy_dir.string()});
  TestRepo copy(copy_dir);
  EXPECT_FALSE(copy.exists("sub/i.txt"));
  // The isolated global configuration lets the update clone from a local folder.
  copy.git({"config", "--global", "protocol.file.allow", "always"});
  auto handle = open(copy);
  ASSERT_GIT_OK(engine().update_submodules_recursive(handle));
  EXPECT_EQ(copy.read("sub/i.txt"), "inner\n");
  copy.git({"config", "--global", "--unset", "protocol.file.allow"});
}
