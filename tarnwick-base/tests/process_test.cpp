#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <filesystem>
#include <sstream>
#include <thread>

#include "process/progress_watch.h"
#include "process_watch.h"
#include "tarnwick/base/process.h"

using namespace tarnwick;

namespace {
ProcessOutput run_ok(ProcessSpec spec) {
  auto r = run_process(spec);
  if (!r.ok()) {
    ADD_FAILURE() << "run failed: " << r.error().text();
    return {};
  }
  return std::move(r).value();
}
ProcessSpec sh(std::string script, std::vector<std::string> args = {}) {
  ProcessSpec s;
  s.argv = {"sh", "-c", std::move(script), "sh"};
  for (auto& a : args) s.argv.push_back(std::move(a));
  return s;
}
ProcessSpec program(std::vector<std::string> argv) {
  ProcessSpec s;
  s.argv = std::move(argv);
  return s;
}
}  // namespace

TEST(Process, ArgumentsReachTheChildUnsplitAndUninterpreted) {
  auto out = run_ok(sh(R"(for a in "$@"; do printf '[%s]' "$a"; done)", {"a b", "-x", "$HOME", "'q'", "", "*"}));
  EXPECT_TRUE(out.success());
  EXPECT_EQ(out.out, "[a b][-x][$HOME]['q'][][*]");
}

TEST(Process, ExitStatusSignalAndBothStreams) {
  auto out = run_ok(sh("echo out; echo err >&2; exit 3"));
  EXPECT_EQ(out.exit_code, 3);
  EXPECT_EQ(out.out, "out\n");
  EXPECT_EQ(out.err, "err\n");
  auto killed = run_ok(sh("kill -TERM $$"));
  EXPECT_FALSE(killed.exit_code.has_value());
  EXPECT_EQ(killed.signal, SIGTERM);
  EXPECT_FALSE(killed.success());
}

TEST(Process, LargeOutputOnBothPipesAndLargeInputNeverDeadlock) {
  // 2 MiB on each stream, written alternately, while 3 MiB go in.
  ProcessSpec spec = sh("exec 3<&0; cat <&3 >/dev/null & i=0; while [ $i -lt 32 ]; do head -c 65536 /dev/zero; head -c 65536 /dev/zero >&2; i=$((i+1)); done; wait");
  spec.stdin_bytes = std::string(3 << 20, 'x');
  spec.error_kept = 2u << 20;
  auto out = run_ok(spec);
  EXPECT_TRUE(out.success());
  EXPECT_EQ(out.out.size(), 2u << 20);
  EXPECT_EQ(out.err.size(), 2u << 20);
  ProcessSpec echo;
  echo.argv = {"cat"};
  echo.stdin_bytes = std::string("line one\nline two\0end", 22);
  EXPECT_EQ(run_ok(echo).out, std::string("line one\nline two\0end", 22));
}

TEST(Process, StdinIsNullWithoutBytes) {
  auto out = run_ok(program({"cat"}));
  EXPECT_TRUE(out.success());
  EXPECT_EQ(out.out, "");
}

TEST(Process, ChildThatStopsReadingFailsTheWriteWithoutKillingUs) {
  ProcessSpec spec = sh("exit 0");
  spec.stdin_bytes = std::string(8 << 20, 'y');
  auto r = run_process(spec);
  // Either the child was gone before the pipe filled (EPIPE) or it took everything.
  if (!r.ok()) {
    EXPECT_EQ(r.error().code, EPIPE);
  }
}

TEST(Process, EnvironmentEditsAndWorkingFolder) {
  ::setenv("TARNWICK_PROCESS_TEST_DROP", "present", 1);
  ProcessSpec spec = sh("printf '%s|%s|' \"${TARNWICK_PROCESS_TEST_DROP-unset}\" \"$TARNWICK_PROCESS_TEST_SET\"; pwd");
  spec.env = {{"TARNWICK_PROCESS_TEST_DROP", std::nullopt}, {"TARNWICK_PROCESS_TEST_SET", "v=1"}};
  auto tmp = std::filesystem::canonical(std::filesystem::temp_directory_path());
  spec.cwd = tmp.string();
  EXPECT_EQ(run_ok(spec).out, "unset|v=1|" + tmp.string() + "\n");
  ::unsetenv("TARNWICK_PROCESS_TEST_DROP");
}

TEST(Process, ChildHasItsOwnSessionNoTerminalAndOnlyTheThreeStandardDescriptors) {
  // /proc/<pid>/stat fields: pid (comm) state ppid pgrp session tty_nr ...
  auto out = run_ok(sh("read -r pid comm state ppid pgrp sid tty rest < /proc/$$/stat; echo $$ $sid $tty; ls /proc/$$/fd"));
  std::istringstream in(out.out);
  std::string pid, sid, tty;
  in >> pid >> sid >> tty;
  EXPECT_EQ(pid, sid);
  EXPECT_EQ(tty, "0");
  std::string fd;
  std::vector<std::string> fds;
  while (in >> fd) fds.push_back(fd);
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
}

TEST(Process, RefusalsBeforeStart) {
  auto missing = run_process(program({"tarnwick-no-such-program"}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
  auto nul = run_process(program({"echo", std::string("a\0b", 3)}));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().code, EINVAL);
  EXPECT_FALSE(run_process(ProcessSpec{}).ok());
}

TEST(Process, RelativeSearchPathEntriesAreNeverUsed) {
  // An empty or relative PATH entry names a folder relative to whichever folder the search
  // runs in; the program found there is not the one a child in another folder would run.
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / ("tarnwick-relpath-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const fs::path here = base / "here", there = base / "there";
  for (const fs::path& dir : {here / "relbin", there / "relbin"}) fs::create_directories(dir);
  for (const fs::path& dir : {here, here / "relbin", there, there / "relbin"}) {
    const fs::path tool = dir / "tarnwick-relpath-probe";
    std::ofstream(tool) << "#!/bin/sh\necho " << dir.string() << "\n";
    fs::permissions(tool, fs::perms::owner_all);
  }
  const fs::path before = fs::current_path();
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  fs::current_path(here);
  for (const char* path : {"relbin:/usr/bin:/bin", ":/usr/bin:/bin", "/usr/bin:/bin:."}) {
    ProcessSpec spec = program({"tarnwick-relpath-probe"});
    spec.env = {{"PATH", path}};
    spec.cwd = there.string();
    auto run = run_process(spec);
    if (run.ok())
      ADD_FAILURE() << path << " ran " << run->out;
    else
      EXPECT_EQ(run.error().code, ENOENT) << path;
    ::setenv("PATH", path, 1);
    EXPECT_EQ(find_on_path("tarnwick-relpath-probe"), std::nullopt) << path;
    ::setenv("PATH", saved_path.c_str(), 1);
  }
  fs::current_path(before);
  fs::remove_all(base);
}

namespace {
bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    ::usleep(25 * 1000);
  }
  return done();
}
}  // namespace

TEST(ProcessDetached, OwnSessionNullStreamsNoLeakedDescriptorAndReaped) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("tarnwick-detached-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path report = dir / "report";
  // A descriptor that is not close-on-exec must still not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  ProcessSpec spec = sh(
      "read -r pid comm state ppid pgrp sid rest < /proc/$$/stat;"
      "if [ -e /proc/$$/fd/$2 ]; then leak=leaked; else leak=none; fi;"
      "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2);"
      "echo $$ $sid $streams $leak > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"",
      {report.string(), std::to_string(leaked)});
  auto pid = spawn_detached(spec);
  ::close(leaked);
  ASSERT_TRUE(pid.ok()) << pid.error().text();
  ASSERT_TRUE(wait_for([&] { return fs::exists(report); }));
  std::ifstream in(report);
  std::string child, sid, s0, s1, s2, leak;
  in >> child >> sid >> s0 >> s1 >> s2 >> leak;
  EXPECT_EQ(child, std::to_string(*pid));
  EXPECT_EQ(sid, child);
  EXPECT_EQ(s0, "/dev/null");
  EXPECT_EQ(s1, "/dev/null");
  EXPECT_EQ(s2, "/dev/null");
  EXPECT_EQ(leak, "none");
  // Once it has ended it is reaped: its /proc entry goes (a zombie would keep it).
  std::string proc = "/proc/" + std::to_string(*pid);
  EXPECT_TRUE(wait_for([&] { return !fs::exists(proc); })) << "child left as a zombie";
  fs::remove_all(dir);
}

TEST(ProcessDetached, StartFailuresAreReported) {
  auto missing = spawn_detached(program({"tarnwick-no-such-program"}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
  // A file that exists but cannot be executed fails in the exec itself.
  std::string plain = (std::filesystem::temp_directory_path() / ("tarnwick-plain-" + std::to_string(::getpid()))).string();
  std::ofstream(plain) << "#!/bin/sh\n";
  std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto not_exec = spawn_detached(program({plain}));
  std::filesystem::remove(plain);
  ASSERT_FALSE(not_exec.ok());
  EXPECT_EQ(not_exec.error().code, EACCES);
  ProcessSpec with_input = program({"true"});
  with_input.stdin_bytes = "x";
  EXPECT_FALSE(spawn_detached(with_input).ok());
}

TEST(Process, SilenceBeyondTheLimitEndsTheGroupWhileOutputOrReadingKeepsTheRunGoing) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("tarnwick-silence-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string pid_file = (dir / "grandchild").string();
  struct Case {
    const char* what;
    std::string script;
    bool stalled;
    std::string out, err;
  } cases[] = {
      // A background child of the same group goes with it; nothing else is waited for.
      {"silent", "sleep 600 & echo $! > " + pid_file + "; sleep 600", true, "", ""},
      {"talks, then falls silent", "printf a; sleep 600", true, "a", ""},
      // A second of steady trickle on either stream, each gap well under the limit.
      {"trickles on stdout", "for i in 1 2 3 4 5 6 7 8; do printf .; sleep 0.15; done", false, "........", ""},
      {"trickles on stderr", "for i in 1 2 3 4 5 6 7 8; do printf . >&2; sleep 0.15; done", false, "", "........"},
      // Says nothing, but one of its processes goes on reading, as git does on a slow line.
      {"reads without a word", "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo x; sleep 0.15; done | cat > /dev/null", false,
       "", ""},
  };
  for (const auto& c : cases) {
    fs::remove(pid_file);
    ProcessSpec spec = sh(c.script);
    spec.inactivity = std::chrono::milliseconds(600);
    const auto started = std::chrono::steady_clock::now();
    auto out = run_ok(spec);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(out.stalled, c.stalled) << c.what;
    EXPECT_FALSE(out.timed_out) << c.what;
    EXPECT_EQ(out.out, c.out) << c.what;
    EXPECT_EQ(out.err, c.err) << c.what;
    EXPECT_LT(took, std::chrono::seconds(10)) << c.what;
    if (c.stalled) {
      EXPECT_FALSE(out.exit_code.has_value()) << c.what;  // asked to end, then killed
    } else {
      EXPECT_TRUE(out.success()) << c.what;
    }
    if (fs::exists(pid_file)) {
      pid_t grandchild = watch::read_pid(pid_file);
      ASSERT_GT(grandchild, 0);
      EXPECT_TRUE(watch::ends_within(grandchild, std::chrono::seconds(10))) << c.what << ": the group lives on";
    }
  }
  fs::remove_all(dir);
}

// With a floor on what counts as moving, a run that only drips a byte now and then, on an
// output or into what its group reads, is stalled like a silent one, while a flow above the
// floor goes on past the limit. (One perl process each, so that no program started on every
// turn of a loop counts its own start as reading.)
TEST(Process, ARunThatOnlyDripsStallsWhileAFlowAboveTheFloorGoesOn) {
  const std::string drip = R"(perl -e '$|=1; while (1) { print "."; select(undef, undef, undef, 0.1) }')";
  const std::string flow = R"(perl -e '$|=1; for (1..12) { print "." x 512; select(undef, undef, undef, 0.1) }')";
  struct Case {
    const char* what;
    std::string script;
    bool stalled;
    std::size_t out_size;
  } cases[] = {
      {"drips on stdout", drip, true, 0},
      {"drips on stderr", drip + " >&2", true, 0},
      {"drips into a reader of its group", drip + " | cat > /dev/null", true, 0},
      {"flows on stdout", flow, false, 12 * 512},
      {"flows into a reader of its group", flow + " | cat > /dev/null", false, 0},
  };
  for (const auto& c : cases) {
    ProcessSpec spec = sh(c.script);
    spec.inactivity = std::chrono::milliseconds(600);
    spec.inactivity_bytes = 1024;
    spec.deadline = std::chrono::seconds(20);  // a drip that is let go on ends here, as timed out
    const auto started = std::chrono::steady_clock::now();
    auto out = run_ok(spec);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(out.stalled, c.stalled) << c.what;
    EXPECT_FALSE(out.timed_out) << c.what;
    EXPECT_LT(took, std::chrono::seconds(10)) << c.what;
    if (c.stalled) {
      EXPECT_FALSE(out.exit_code.has_value()) << c.what;
    } else {
      EXPECT_TRUE(out.success()) << c.what << ": " << out.err;
      EXPECT_EQ(out.out.size(), c.out_size) << c.what;
    }
  }
}

// An output past the run's limit ends it as a stall does, with what came up to the limit
// kept; a run stopped either way names the programs of its group that were still running,
// the one the others waited for first.
TEST(Process, AnOutputPastItsLimitEndsTheRunAndAStoppedRunNamesItsPrograms) {
  for (const char* script : {"exec cat /dev/zero", "cat /dev/zero >&2"}) {
    ProcessSpec spec = sh(script);
    spec.output_limit = 1 << 20;
    spec.deadline = std::chrono::seconds(60);
    auto out = run_ok(spec);
    EXPECT_TRUE(out.over_limit) << script;
    EXPECT_FALSE(out.timed_out) << script;
    EXPECT_FALSE(out.success()) << script;
    EXPECT_EQ(out.out.size() + out.err_given, std::size_t(1) << 20) << script;
  }
  ProcessSpec spec = sh("sleep 30; true");
  spec.inactivity = std::chrono::milliseconds(500);
  auto out = run_ok(spec);
  ASSERT_TRUE(out.stalled);
  EXPECT_EQ(out.stopped_programs, (std::vector<std::string>{"sleep", "sh"}));
}

// However much a child writes on its error output, what is kept of it is its head and its
// tail, each from line to line, with the count of what it gave; the error output may have a
// limit of its own, and a run that passes it says that the error output did.
TEST(Process, TheErrorOutputKeepsItsHeadAndTailAndMayHaveALimitOfItsOwn) {
  ProcessSpec flood = sh("{ echo first; yes 'a line of the middle' | head -n 500000; echo last; } >&2");
  flood.error_kept = 64 * 1024;
  flood.deadline = std::chrono::seconds(60);
  auto out = run_ok(flood);
  EXPECT_TRUE(out.success());
  EXPECT_EQ(out.err_given, 6 + 500000 * 21 + 5);
  EXPECT_LE(out.err.size(), 64 * 1024 + 4);
  EXPECT_EQ(out.err.substr(0, 27), "first\na line of the middle\n");
  EXPECT_NE(out.err.find("a line of the middle\n…\na line of the middle\n"), std::string::npos);
  EXPECT_EQ(out.err.substr(out.err.size() - 26), "a line of the middle\nlast\n");

  struct Case {
    const char* script;
    bool on_errors;
  } cases[] = {{"exec cat /dev/zero", false}, {"exec cat /dev/zero >&2", true}};
  for (const auto& c : cases) {
    ProcessSpec spec = sh(c.script);
    spec.output_limit = 1 << 20;
    spec.error_limit = 4 << 20;
    spec.deadline = std::chrono::seconds(60);
    auto limited = run_ok(spec);
    EXPECT_TRUE(limited.over_limit) << c.script;
    EXPECT_EQ(limited.over_limit_on_errors, c.on_errors) << c.script;
    EXPECT_EQ(c.on_errors ? limited.err_given : limited.out.size(), std::size_t(c.on_errors ? 4 : 1) << 20) << c.script;
    EXPECT_LE(limited.err.size(), spec.error_kept + std::string_view("\n…\n").size()) << c.script;
  }
}

// A run bounded by progress ends when its child does: a process it left running that still
// holds both pipes (a hook's background job) is neither waited for nor, unless the run has a
// deadline too, ended, and what the child wrote before its end is all there.
TEST(Process, ARunEndsWithItsChildWhateverHoldsThePipesAfterIt) {
  namespace fs = std::filesystem;
  const fs::path pid_file = fs::temp_directory_path() / ("tarnwick-left-" + std::to_string(::getpid()));
  struct Case {
    const char* what;
    std::function<void(ProcessSpec&)> limits;
    bool left_running;
  } cases[] = {
      {"a bound on progress", [](ProcessSpec& s) { s.inactivity = std::chrono::seconds(5); }, true},
      {"a bound on progress and a deadline",
       [](ProcessSpec& s) {
         s.inactivity = std::chrono::seconds(5);
         s.deadline = std::chrono::seconds(30);
       },
       false},
  };
  for (const auto& c : cases) {
    fs::remove(pid_file);
    ProcessSpec spec = sh("head -c 100000 /dev/zero | tr '\\0' o; sleep 20 & echo $! > " + pid_file.string() +
                          "; echo done >&2");
    c.limits(spec);
    const auto started = std::chrono::steady_clock::now();
    auto out = run_ok(spec);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(out.success()) << c.what;
    EXPECT_EQ(out.out, std::string(100000, 'o')) << c.what;
    EXPECT_EQ(out.err, "done\n") << c.what;
    EXPECT_LT(took, std::chrono::seconds(5)) << c.what;
    pid_t job = watch::read_pid(pid_file.string());
    ASSERT_GT(job, 0) << c.what;
    if (c.left_running) {
      EXPECT_TRUE(watch::running(job)) << c.what << ": the job was ended";
      ::kill(job, SIGKILL);
    } else {
      EXPECT_TRUE(watch::ends_within(job, std::chrono::seconds(5))) << c.what << ": the job lives on";
    }
  }
  fs::remove(pid_file);
}

// What moves a run under a bound on progress: CPU time where asked for, and reads and writes
// of the processes named, when a name is given. (The runs that go on end at their deadline.)
namespace {

// A child driven step by step beside a watch on its progress whose clock is the test's: each
// look is taken at the moment the test names, once the child waits where the test wants it
// (asleep in a read), so what the watch counts never depends on how fast the machine runs.
// (The runs above show the watch working on the real clock; this is what it counts.)
class WatchedChild {
 public:
  explicit WatchedChild(const ProcessSpec& spec) {
    auto started = PipedChild::start(spec);
    if (!started.ok()) throw std::runtime_error("start failed: " + started.error().text());
    child_.emplace(std::move(started).value());
    in_ = child_->take_stdin();
    out_ = child_->take_stdout();
    progress_watch_ = std::make_unique<detail::ProgressWatch>(child_->pid(), spec);
    at_ = ProcessClock::now();
  }
  int pid() const { return child_->pid(); }
  // The next line it writes; an empty one once it has ended or said nothing for a minute.
  std::string line() {
    std::string got;
    char c;
    const auto until = ProcessClock::now() + std::chrono::seconds(60);
    while (true) {
      auto r = out_.read(&c, 1, until);
      if (!r.ok() || r.value().size == 0 || c == '\n') return got;
      got.push_back(c);
    }
  }
  void say(const std::string& text) { EXPECT_TRUE(in_.write_all(text, ProcessClock::now() + std::chrono::seconds(60)).ok()); }
  // The watch's answer (milliseconds until the bound passes; 0: stalled) at `after` past the
  // last moment named, and a look there if one is due.
  long long wait_ms_after(std::chrono::milliseconds after) { return progress_watch_->wait_ms(at_ += after); }
  void restart() { progress_watch_->restart(at_); }

 private:
  std::optional<PipedChild> child_;
  ChildInput in_;
  ChildOutput out_;
  std::unique_ptr<detail::ProgressWatch> progress_watch_;
  ProcessClock::time_point at_;
};

// Waits until `pid` runs `name` and sleeps (in a read, a wait): from then on it does nothing
// until it is woken. False when that is not so within a minute.
bool asleep_as(pid_t pid, const std::string& name) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open != std::string::npos && close != std::string::npos && close + 2 < line.size() &&
        line.substr(open + 1, close - open - 1) == name && line[close + 2] == 'S')
      return true;
    ::usleep(2000);
  }
  return false;
}

constexpr auto kBound = std::chrono::seconds(8);  // a look every second

}  // namespace

// Reads and writes of the group count, of every process or of those named, and CPU time
// where asked; what a process did before the watch's first look is counted then. Each
// child does its work between two looks, woken by the test, and sleeps in a read at each.
TEST(Process, ProgressIsWhatTheRunCountsAsSuch) {
  const std::string busy = "my $i = 0; $i++ while $i < 5_000_000;";
  const std::string reads = "open(my $z, '<', '/dev/zero') or die; my $b; read($z, $b, 65536) for 1 .. 128;";
  struct Case {
    const char* what;
    std::string work;
    std::optional<std::chrono::milliseconds> cpu;
    std::optional<std::string> io_programs;
    bool stalled;
  } cases[] = {
      {"work of the CPU, CPU time no progress", busy, std::nullopt, std::nullopt, true},
      {"work of the CPU, any CPU time progress", busy, std::chrono::milliseconds(0), std::nullopt, false},
      {"no work, any CPU time progress", "", std::chrono::milliseconds(0), std::nullopt, true},
      {"reads of every process", reads, std::nullopt, std::nullopt, false},
      {"reads of the processes named", reads, std::nullopt, std::string("pe"), false},
      {"reads of other processes only", reads, std::nullopt, std::string("git"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessSpec spec = program({"perl", "-e", "$| = 1; print \"ready\\n\"; <STDIN>; " + c.work + " print \"done\\n\"; <STDIN>;"});
    spec.inactivity = kBound;
    spec.inactivity_bytes = 64 * 1024;
    spec.inactivity_cpu = c.cpu;
    spec.inactivity_io_programs = c.io_programs;
    WatchedChild child(spec);
    ASSERT_EQ(child.line(), "ready");
    ASSERT_TRUE(asleep_as(child.pid(), "perl"));
    // Its start is behind it: a look takes it in, and the quiet counts from there.
    child.wait_ms_after(std::chrono::seconds(1));
    child.restart();
    if (!c.work.empty()) {
      child.say("go\n");
      ASSERT_EQ(child.line(), "done");
      ASSERT_TRUE(asleep_as(child.pid(), "perl"));
    }
    EXPECT_EQ(child.wait_ms_after(kBound) == 0, c.stalled);
  }
}

// What a child had read and written when it was last looked at is counted once: the kernel
// adds it to its parent's when the parent reaps it, and that is no progress of the parent's.
TEST(Process, WhatAReapedChildDidCountsOnce) {
  ProcessSpec spec = sh("sh -c 'head -c 262144 /dev/zero > /dev/null; exec sleep 600' & echo $!; read go; "
                        "kill $!; wait $!; echo done; read end");
  spec.inactivity = kBound;
  spec.inactivity_bytes = 64 * 1024;
  WatchedChild child(spec);
  const pid_t background = static_cast<pid_t>(std::stol("0" + child.line()));
  ASSERT_GT(background, 0);
  ASSERT_TRUE(asleep_as(background, "sleep"));
  ASSERT_TRUE(asleep_as(child.pid(), "sh"));
  // The first look counts the 256 KiB the background child read, and the quiet counts from it.
  child.wait_ms_after(std::chrono::seconds(1));
  child.restart();
  child.say("go\n");
  ASSERT_EQ(child.line(), "done");
  ASSERT_TRUE(asleep_as(child.pid(), "sh"));
  // Reaped, the child's reads became its parent's: not counted again.
  EXPECT_EQ(child.wait_ms_after(kBound), 0);
}

TEST(Process, NoChildOutlivesTheProgram) {
  namespace fs = std::filesystem;
  enum class End { Exit, Term, Kill };
  struct Case {
    const char* what;
    End end;
    bool group_ends;  // the child's own background child goes too
    bool watchdog = false;  // the program starts the watchdog first
    bool ignores_term = false;  // the child ignores SIGTERM, which every end sends it first
  } cases[] = {
      {"exit", End::Exit, true},
      {"SIGTERM", End::Term, true},
      // Killed outright the program can do nothing more: the kernel ends its child, whose
      // own children are out of reach.
      {"SIGKILL", End::Kill, false},
      // ...but for the watchdog, which ends the child's group once the program is gone, and
      // goes itself.
      {"SIGKILL, with the watchdog", End::Kill, true, true},
      {"exit, with the watchdog", End::Exit, true, true},
      // A child that ignores the signal is ended all the same.
      {"exit, a child that ignores SIGTERM", End::Exit, true, false, true},
      {"SIGKILL, a child that ignores SIGTERM, with the watchdog", End::Kill, true, true, true},
  };
  for (const auto& c : cases) {
    fs::path dir = fs::temp_directory_path() / ("tarnwick-orphans-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string child_file = (dir / "child").string(), grandchild_file = (dir / "grandchild").string(),
                      watchdog_file = (dir / "watchdog").string(), term_file = (dir / "term").string();
    // The child notes SIGTERM, as git removes its lock files on it, before it ends.
    const std::string on_term = c.ignores_term ? "trap '' TERM; " : "trap 'echo > \"$3\"; exit 0' TERM; ";
    ProcessSpec spec = sh(on_term + "sleep 600 & echo $! > \"$2\"; echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; wait",
                          {child_file, grandchild_file, term_file});
    // The program: a run on a thread of its own, and the main thread ending as the case says.
    pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      if (c.watchdog) {
        // The watchdog's id for the test, before anything can end.
        if (!start_child_watchdog().ok()) std::_Exit(3);
        pid_t watchdog = 0;
        for (int i = 0; i < 300 && !(watchdog = watch::child_named(::getpid(), "tarnwick-watch")); ++i) ::usleep(10 * 1000);
        std::ofstream(watchdog_file) << watchdog;
      }
      std::thread([spec] { (void)run_process(spec); }).detach();
      for (int i = 0; i < 3000 && !fs::exists(child_file); ++i) ::usleep(10 * 1000);
      if (c.end == End::Exit) std::exit(0);
      for (;;) ::pause();
    }
    // A failed check below leaves no program behind (its run's child goes with it).
    struct Reaped {
      pid_t pid;
      ~Reaped() {
        if (::waitpid(pid, nullptr, WNOHANG) == 0) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
        }
      }
    } reaped{program};
    ASSERT_TRUE(wait_for([&] { return fs::exists(child_file); })) << c.what;
    pid_t child = watch::read_pid(child_file), grandchild = watch::read_pid(grandchild_file);
    ASSERT_GT(child, 0);
    ASSERT_GT(grandchild, 0);
    const pid_t watchdog = c.watchdog ? watch::read_pid(watchdog_file) : 0;
    if (c.watchdog) ASSERT_GT(watchdog, 0) << c.what << ": no watchdog runs";
    if (c.end == End::Term) ::kill(program, SIGTERM);
    if (c.end == End::Kill) ::kill(program, SIGKILL);
    int status = 0;
    ::waitpid(program, &status, 0);
    EXPECT_TRUE(watch::ends_within(child, std::chrono::seconds(10))) << c.what << ": the child lives on";
    if (!c.ignores_term) {
      EXPECT_TRUE(fs::exists(term_file)) << c.what << ": the child had no SIGTERM first";
    }
    if (c.group_ends) EXPECT_TRUE(watch::ends_within(grandchild, std::chrono::seconds(10))) << c.what << ": its group lives on";
    if (watchdog > 0) EXPECT_TRUE(watch::ends_within(watchdog, std::chrono::seconds(10))) << c.what << ": the watchdog lives on";
    ::kill(grandchild, SIGKILL);
    fs::remove_all(dir);
  }
}

// A run whose owner gives up ends with its group, whether the flag turns while it runs or
// was set before it began; a run whose flag never turns goes to its end.
TEST(Process, ACancelledRunEndsWithItsGroupAndSaysSo) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("tarnwick-cancel-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string pid_file = (dir / "grandchild").string();
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "set before the start" : "set while it runs");
    fs::remove(pid_file);
    auto flag = std::make_shared<std::atomic<bool>>(before);
    ProcessSpec spec = sh("sleep 600 & echo $! > " + pid_file + "; printf started; sleep 600");
    spec.cancel = flag;
    std::thread giver_up([&] {
      if (before) return;
      while (!fs::exists(pid_file) || fs::file_size(pid_file) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      *flag = true;
    });
    auto out = run_ok(spec);
    giver_up.join();
    EXPECT_TRUE(out.cancelled);
    EXPECT_FALSE(out.stalled);
    EXPECT_FALSE(out.exit_code.has_value());
    if (fs::exists(pid_file) && fs::file_size(pid_file) > 0) {
      pid_t grandchild = watch::read_pid(pid_file);
      ASSERT_GT(grandchild, 0);
      EXPECT_TRUE(watch::ends_within(grandchild, std::chrono::seconds(30))) << "the group lives on";
    }
  }
  ProcessSpec spec = sh("printf done");
  spec.cancel = std::make_shared<std::atomic<bool>>(false);
  auto out = run_ok(spec);
  EXPECT_FALSE(out.cancelled);
  EXPECT_TRUE(out.success());
  EXPECT_EQ(out.out, "done");
  fs::remove_all(dir);
}
