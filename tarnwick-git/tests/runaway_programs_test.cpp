// Filters and hooks of the test's own that flood or drip: a filter process whose greeting
// never ends, one that drips it or its answer a byte at a time, one whose answer has no end,
// a clean that prints without end, drips (reading its input or not) or floods its error
// output, hooks that drip, flood or stall, also once they have become another program. Each
// run ends, before what it keeps grows past its limit (lowered here, as the bounds on
// progress are), with a text that says what stopped, its processes gone and no lock left;
// and the repository stays as it was. An error flood is held as a small part of it, and a
// path too long for the filter protocol is refused without breaking it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <atomic>
#include <fstream>
#include <string>

#include "engine/filters/filter_programs.h"
#include "helpers.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A long-running filter speaking git's protocol in perl, which writes its pid to the file
// it is given and then misbehaves as `mode` says: "flood-greeting" (its list of greeting
// lines never ends), "drip-greeting" (a byte a second of a greeting that never completes),
// "flood-errors" (no greeting, its error output without end),
// "flood-answer" (a clean answer with no end) or "drip-answer" (an answer of a few bytes a
// second). Its waits are perl's own, so a drip is all it does.
const char kProcessFilter[] = R"(#!/usr/bin/perl
use strict;
$| = 1;
my ($mode, $pids) = @ARGV;
open(my $p, '>>', $pids) or die; print $p "$$\n"; close $p;
sub pkt { my $d = shift; printf "%04x%s", length($d) + 4, $d; }
sub readpkt { my $h; read(STDIN, $h, 4) == 4 or exit 0; my $n = hex $h; return undef if $n == 0;
              my $d = ''; read(STDIN, $d, $n - 4) if $n > 4; return $d; }
sub readlist { my @l; while (defined(my $d = readpkt())) { push @l, $d; } return @l; }
readlist();
if ($mode eq 'flood-greeting') { pkt("git-filter-server\n"); pkt("version=2\n") while 1; }
if ($mode eq 'drip-greeting') { while (1) { print "1"; sleep 1; } }
if ($mode eq 'flood-errors') { my $junk = 'e' x 65536; print STDERR $junk while 1; }
pkt("git-filter-server\n"); pkt("version=2\n"); print "0000";
readlist(); pkt("capability=clean\n"); pkt("capability=smudge\n"); print "0000";
while (1) {
  readlist(); my @content = readlist();
  pkt("status=success\n"); print "0000";
  if ($mode eq 'flood-answer') { my $chunk = 'x' x 65516; pkt($chunk) while 1; }
  if ($mode eq 'drip-answer') { while (1) { pkt('x'); sleep 1; } }
  pkt(join('', @content)) if @content; print "0000"; print "0000";
}
)";

// The floor of a filter's answer's limit, lowered for one test.
struct AnswerFloor {
  explicit AnswerFloor(std::size_t bytes) : saved(filter_answer_floor()) { set_filter_answer_floor(bytes); }
  ~AnswerFloor() { set_filter_answer_floor(saved); }
  std::size_t saved;
};
struct OutputLimit {
  explicit OutputLimit(std::size_t bytes) : saved(git_output_limit()) { set_git_output_limit(bytes); }
  ~OutputLimit() { set_git_output_limit(saved); }
  std::size_t saved;
};

// What a misbehaving program left: every pid it wrote is gone soon after the call, and
// none was ever written is a fixture that did not run.
void expect_gone(const fs::path& pids) {
  const auto started = pids_in(pids);
  ASSERT_FALSE(started.empty()) << "the program never ran";
  for (pid_t pid : started) EXPECT_TRUE(gone_within(pid, std::chrono::seconds(10))) << "process " << pid << " lives on";
}

}  // namespace

// A file staged through a driver of the repository's (a write the user asked for, so the
// driver runs), the driver required: each misbehaviour ends the stage with the filter's
// failure in the interface language, saying what it did, and nothing is staged.
TEST(RunawayPrograms, FiltersThatFloodOrDripEndTheirStage) {
  LocalIdleLimit idle(std::chrono::seconds(3));
  AnswerFloor floor(1 << 20);
  OutputLimit output(1 << 20);
  struct Case {
    std::string name;
    std::string key, program;  // "clean" or "process", and its script after "#!/bin/sh"
    std::string expected;      // the reason the failure gives
  } cases[] = {
      {"flood-greeting", "process", "", translate("error.filter.endlessList", {{"count", "128"}})},
      {"drip-greeting", "process", "", translate("error.filter.stalled", {{"seconds", "3"}})},
      {"flood-errors", "process", "", translate("error.filter.saidTooMuch", {{"mib", "1"}})},
      {"flood-answer", "process", "",
       translate("error.filter.answerTooLarge", {{"limit", std::to_string(16 * 6 + (1 << 20))}, {"input", "6"}})},
      {"drip-answer", "process", "", translate("error.filter.stalled", {{"seconds", "3"}})},
      {"endless-clean", "clean", "exec cat /dev/zero",
       translate("error.filter.answerTooLarge", {{"limit", std::to_string(16 * 6 + (1 << 20))}, {"input", "6"}})},
      {"dripping-clean", "clean", "while :; do printf x; sleep 1; done",
       translate("error.filter.stalled", {{"seconds", "3"}})},
      {"error-flooding-clean", "clean", "exec cat /dev/zero >&2", translate("error.filter.saidTooMuch", {{"mib", "1"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto repo = TestRepo::create("runaway-" + c.name);
    repo.commit("data", {{"d.dat", "one\n"}, {".gitattributes", "*.dat filter=" + c.name + "\n"}});
    const fs::path pids = repo.path().parent_path() / (repo.path().filename().string() + "-pids");
    const fs::path program = repo.path().parent_path() / (repo.path().filename().string() + "-filter");
    if (c.key == "process") {
      testkit::write_file(program, kProcessFilter);
      fs::permissions(program, fs::perms::owner_all);
      repo.git({"config", "filter." + c.name + ".process", program.string() + " " + c.name + " '" + pids.string() + "'"});
    } else {
      write_program(program, "echo $$ >> '" + pids.string() + "'\n" + c.program + "\n");
      repo.git({"config", "filter." + c.name + ".clean", program.string()});
    }
    repo.git({"config", "filter." + c.name + ".required", "true"});
    repo.write("d.dat", "two!!\n");
    const std::string index_before = repo.git({"ls-files", "-s"});
    auto handle = open(repo);

    const auto started = Clock::now();
    auto staged = engine().stage_paths(handle, {"d.dat"});
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(failure_text(staged),
              "git:" + translate("error.filter.failedWith", {{"driver", c.name}, {"path", "d.dat"}, {"error", c.expected}}));
    expect_gone(pids);
    EXPECT_FALSE(fs::exists(repo.path() / ".git" / "index.lock"));
    EXPECT_EQ(repo.git({"ls-files", "-s"}), index_before);
    EXPECT_EQ(repo.read("d.dat"), "two!!\n");
  }
}

// A driver that is not required and floods is given up as git gives up a failing driver:
// the file's content is taken as it is, and the process is gone all the same.
TEST(RunawayPrograms, ADriverNotRequiredThatFloodsLetsTheContentThrough) {
  LocalIdleLimit idle(std::chrono::seconds(3));
  AnswerFloor floor(1 << 20);
  auto repo = TestRepo::create("runaway-lenient");
  repo.commit("data", {{"d.dat", "one\n"}, {".gitattributes", "*.dat filter=lenient\n"}});
  const fs::path pids = repo.path().parent_path() / "runaway-lenient-pids";
  const fs::path program = repo.path().parent_path() / "runaway-lenient-filter";
  testkit::write_file(program, kProcessFilter);
  fs::permissions(program, fs::perms::owner_all);
  repo.git({"config", "filter.lenient.process", program.string() + " flood-answer '" + pids.string() + "'"});
  repo.write("d.dat", "two\n");
  auto handle = open(repo);
  ASSERT_GIT_OK(engine().stage_paths(handle, {"d.dat"}));
  EXPECT_EQ(repo.git({"cat-file", "blob", ":d.dat"}), "two\n");
  expect_gone(pids);
}

// Hooks of a commit that drip on git's error output or flood it: the commit ends with a
// text that names the hook (or the output's limit), git's lock is gone, nothing is committed.
// A pre-push hook that stalls a push is named too, not taken for a silent server.
TEST(RunawayPrograms, HooksThatDripFloodOrStallEndTheirRunAndAreNamed) {
  LocalIdleLimit idle(std::chrono::seconds(3));
  NetworkIdleLimit network(std::chrono::seconds(3));
  OutputLimit output(1 << 20);
  struct Case {
    std::string name, hook, script, expected;
  } cases[] = {
      {"dripping", "pre-commit", "while :; do printf x >&2; sleep 1; done",
       translate("error.git.stalledHook", {{"hook", "pre-commit"}, {"seconds", "3"}})},
      {"flooding", "commit-msg", "cat /dev/zero >&2", translate("error.git.outputTooLarge", {{"mib", "1"}})},
      {"pushing", "pre-push", "sleep 60", translate("error.git.stalledHook", {{"hook", "pre-push"}, {"seconds", "3"}})},
      // A hook that became another program is still the hook, whatever that program is named.
      {"exec-pushing", "pre-push", "exec sleep 60",
       translate("error.git.stalledHookProgram", {{"program", "sleep"}, {"seconds", "3"}})},
      {"exec-committing", "pre-commit", "exec perl -e 'sleep 60'",
       translate("error.git.stalledHookProgram", {{"program", "perl"}, {"seconds", "3"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Linked l("runaway-hook-" + c.name);
    if (c.hook == "pre-push") l.local.commit("to push", {{"p.txt", "p\n"}});
    l.local.write("b.txt", "b\n").add({"b.txt"});
    const fs::path pids = l.local.path().parent_path() / ("runaway-hook-" + c.name + "-pids");
    write_program(l.local.path() / ".git" / "hooks" / c.hook, "echo $$ >> '" + pids.string() + "'\n" + c.script + "\n");
    const std::string head = l.local.head(), pushed = l.remote.rev("main");
    auto handle = open(l.local);

    const auto started = Clock::now();
    const std::string said = c.hook == "pre-push"
                                 ? failure_text(engine().push_branch(handle, "origin", "main", false))
                                 : failure_text(engine().commit_staged(handle, "held", false));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(said, c.expected);
    expect_gone(pids);
    EXPECT_FALSE(fs::exists(l.local.path() / ".git" / "index.lock"));
    EXPECT_EQ(l.local.head(), head);
    EXPECT_EQ(l.remote.rev("main"), pushed);
  }
}

// A clean that never reads what it is given and prints a byte now and then, starting a
// short program each time (whose start-up reads are no progress of its own), is stopped as
// one that drips, its processes gone with it; the file is larger than the pipe holds, so
// the content it was given is still waiting when it is stopped.
TEST(RunawayPrograms, ACleanThatNeverReadsAndDripsIsStopped) {
  LocalIdleLimit idle(std::chrono::seconds(6));
  auto repo = TestRepo::create("runaway-unread");
  repo.commit("data", {{"d.dat", "one\n"}, {".gitattributes", "*.dat filter=unread\n"}});
  const fs::path pids = repo.path().parent_path() / "runaway-unread-pids";
  const fs::path program = repo.path().parent_path() / "runaway-unread-filter";
  write_program(program, "echo $$ >> '" + pids.string() + "'\nwhile :; do printf x; sleep 1; done\n");
  repo.git({"config", "filter.unread.clean", program.string()});
  repo.git({"config", "filter.unread.required", "true"});
  repo.write("d.dat", std::string(1 << 20, 'd'));
  const std::string index_before = repo.git({"ls-files", "-s"});
  auto handle = open(repo);
  auto staged = engine().stage_paths(handle, {"d.dat"});
  EXPECT_EQ(failure_text(staged),
            "git:" + translate("error.filter.failedWith",
                               {{"driver", "unread"},
                                {"path", "d.dat"},
                                {"error", translate("error.filter.stalled", {{"seconds", "6"}})}}));
  expect_gone(pids);
  EXPECT_EQ(repo.git({"ls-files", "-s"}), index_before);
}

namespace {

// The resident memory of this test program, in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The growth of this test program's resident memory at its peak, from the moment it is
// made: the kernel's peak (VmHWM) is set back to what is resident now, so the peak of an
// earlier test does not hide this one's.
struct PeakGrowth {
  PeakGrowth() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start = status_bytes("VmRSS:");
  }
  std::size_t mib() const {
    const std::size_t peak = status_bytes("VmHWM:");
    return (peak > start ? peak - start : 0) >> 20;
  }
  static std::size_t status_bytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size())) << 10;  // given in kB
    return 0;
  }
  std::size_t start = 0;
};

}  // namespace

// Smudges that flood on a discard, as a single command and as a process, one alone and two
// in two repositories at once, with the answer's real bound (a 2-byte file's smudge may
// give 1 GiB before it is stopped). The drivers are not required, so each answer is held
// until the driver has ended: that holding costs disk in the git folder, not memory. Each
// discard puts the file back as it came, past the driver given up, and the program grows
// by a small part of what the drivers wrote.
TEST(RunawayPrograms, SmudgesThatFloodOnADiscardAreHeldOutOfMemory) {
  struct Case {
    std::string name;
    std::vector<std::string> kinds;  // one repository and discard for each: "command" or "process"
  } cases[] = {
      {"one command", {"command"}},
      {"one process", {"process"}},
      {"two commands at once", {"command", "command"}},
      {"a command and a process at once", {"command", "process"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TestRepo> repos;
    std::vector<fs::path> pid_files;
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      auto repo = TestRepo::create("flooding-smudge-" + c.kinds[i] + "-" + std::to_string(i));
      repo.commit("data", {{"d.dat", "ab"}, {".gitattributes", "*.dat filter=flood\n"}});
      const fs::path pids = repo.path().parent_path() / (repo.path().filename().string() + "-pids");
      const fs::path program = repo.path().parent_path() / (repo.path().filename().string() + "-filter");
      if (c.kinds[i] == "process") {
        testkit::write_file(program, kProcessFilter);
        fs::permissions(program, fs::perms::owner_all);
        repo.git({"config", "filter.flood.process", program.string() + " flood-answer '" + pids.string() + "'"});
      } else {
        write_program(program, "echo $$ >> '" + pids.string() + "'\nexec cat /dev/zero\n");
        repo.git({"config", "filter.flood.smudge", program.string()});
      }
      repo.write("d.dat", "cd");
      repos.push_back(std::move(repo));
      pid_files.push_back(pids);
    }
    std::vector<Repository> handles;
    for (auto& repo : repos) handles.push_back(open(repo));
    std::vector<std::string> said(repos.size());

    PeakGrowth growth;
    std::vector<std::thread> discards;
    for (std::size_t i = 0; i < repos.size(); ++i)
      discards.emplace_back([&, i] { said[i] = failure_text(engine().discard_paths(handles[i], {"d.dat"})); });
    for (auto& t : discards) t.join();
    EXPECT_LT(growth.mib(), 600u) << "grew by " << growth.mib() << " MiB";

    for (std::size_t i = 0; i < repos.size(); ++i) {
      EXPECT_EQ(said[i], "<ok>") << c.kinds[i];
      EXPECT_EQ(repos[i].read("d.dat"), "ab") << c.kinds[i];
      expect_gone(pid_files[i]);
      std::size_t left = 0;
      for (const auto& e : fs::directory_iterator(repos[i].path() / ".git"))
        left += e.path().filename().string().rfind("tarnwick-filter-", 0) == 0;
      EXPECT_EQ(left, 0u) << "a held answer left in the git folder";
    }
  }
}

// A hook that floods git's error output up to the limit: the commit is stopped there, and
// what the program holds meanwhile is a small part of what was written (the head and the
// tail of it), never the flood itself.
TEST(RunawayPrograms, AnErrorFloodIsStoppedWithLittleOfItKept) {
  constexpr std::size_t kLimit = std::size_t(192) << 20;
  OutputLimit output(kLimit);
  auto repo = TestRepo::create("runaway-error-flood");
  repo.commit("first", {{"a.txt", "a\n"}});
  repo.write("b.txt", "b\n").add({"b.txt"});
  write_program(repo.path() / ".git" / "hooks" / "commit-msg", "cat /dev/zero >&2\n");
  const std::string head = repo.head();
  auto handle = open(repo);

  const std::size_t before = resident_bytes();
  std::atomic<bool> done{false};
  std::atomic<std::size_t> most{before};
  std::thread sampler([&] {
    while (!done) {
      most = std::max(most.load(), resident_bytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const std::string said = failure_text(engine().commit_staged(handle, "held", false));
  done = true;
  sampler.join();
  EXPECT_EQ(said, translate("error.git.outputTooLarge", {{"mib", "192"}}));
  EXPECT_LT(most.load() - before, std::size_t(48) << 20) << "grew by " << ((most.load() - before) >> 20) << " MiB";
  EXPECT_EQ(repo.head(), head);
}

// A path longer than a packet of git's filter protocol can carry is refused for its file
// before anything is sent, in the interface language; the process goes on serving the
// next file, the protocol in step.
TEST(RunawayPrograms, AFilterProcessRefusesAPathLongerThanAPacketAndGoesOn) {
  auto repo = TestRepo::create("runaway-long-path");
  const fs::path pids = repo.path().parent_path() / "runaway-long-path-pids";
  const fs::path program = repo.path().parent_path() / "runaway-long-path-filter";
  testkit::write_file(program, kProcessFilter);
  fs::permissions(program, fs::perms::owner_all);
  auto process = FilterProcess::start(repo.path().string(), program.string() + " echo '" + pids.string() + "'");
  ASSERT_TRUE(process.ok()) << process.error().why;
  FilterProcess& p = *process.value();
  ASSERT_TRUE(p.can("clean"));

  const auto refused = p.begin("clean", std::string(65520, 'p'));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().why, translate("error.filter.pathTooLong", {{"bytes", "65506"}}));
  EXPECT_FALSE(p.broken());

  ASSERT_TRUE(p.begin("clean", std::string(65506, 'q')).ok());
  ASSERT_TRUE(p.send("content\n").ok());
  std::string answer;
  auto verdict = p.finish([&](std::string_view piece) {
    answer.append(piece);
    return true;
  });
  ASSERT_TRUE(verdict.ok()) << verdict.error().why;
  EXPECT_EQ(verdict.value(), FilterProcess::Verdict::kSuccess);
  EXPECT_EQ(answer, "content\n");
}
