// A child driven piece by piece: reads as output arrives, bounded waits, and the child's
// process group ended at its exit and when it is dropped.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "process_watch.h"
#include "tarnwick/base/process.h"

using namespace tarnwick;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

ProcessSpec sh(std::string script) {
  ProcessSpec s;
  s.argv = {"/bin/sh", "-c", std::move(script)};
  return s;
}

PipedChild start(const ProcessSpec& spec) {
  auto r = PipedChild::start(spec);
  if (!r.ok()) throw std::runtime_error("start failed: " + r.error().text());
  return std::move(r).value();
}

ProcessClock::time_point after(std::chrono::milliseconds d) { return ProcessClock::now() + d; }

// Reads everything up to the end; each element is one read's bytes.
std::vector<std::string> read_pieces(ChildOutput& out, ProcessClock::time_point until) {
  std::vector<std::string> pieces;
  char buf[4096];
  while (true) {
    auto r = out.read(buf, sizeof buf, until);
    if (!r.ok()) throw std::runtime_error(r.error().text());
    if (r.value().timed_out) {
      pieces.push_back("<timeout>");
      return pieces;
    }
    if (r.value().size == 0) return pieces;
    pieces.emplace_back(buf, r.value().size);
  }
}

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("tarnwick-piped-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
  pid_t read_pid(const std::string& name) const {
    pid_t pid = 0;
    for (int i = 0; i < 200 && pid == 0; ++i) {
      std::ifstream f(path / name);
      f >> pid;
      if (pid == 0) ::usleep(10000);
    }
    return pid;
  }
};

}  // namespace

TEST(PipedChild, InputAndOutputMoveInPiecesAsTheyArrive) {
  // The child answers each line of input as it gets it, so every write has its own read.
  auto child = start(sh("while read -r line; do echo \"got $line\"; echo \"err $line\" >&2; done; exit 4"));
  ChildInput in = child.take_stdin();
  ChildOutput out = child.take_stdout();
  ChildOutput err = child.take_stderr();
  EXPECT_FALSE(child.take_stdout());  // handed out once
  char buf[4096];
  for (std::string word : {"one", "two"}) {
    ASSERT_TRUE(in.write_all(word + "\n", after(5s)).ok());
    auto r = out.read(buf, sizeof buf, after(5s));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(std::string(buf, r.value().size), "got " + word + "\n");
  }
  in.close();
  EXPECT_TRUE(read_pieces(out, after(5s)).empty());
  auto errs = read_pieces(err, after(5s));
  std::string all;
  for (auto& p : errs) all += p;
  EXPECT_EQ(all, "err one\nerr two\n");
  auto status = child.wait_until(after(5s));
  ASSERT_TRUE(status.ok());
  ASSERT_TRUE(status.value());
  EXPECT_EQ(status.value()->exit_code, 4);
  // The same answer again once reaped.
  EXPECT_EQ(child.wait_until(after(0ms)).value()->exit_code, 4);
}

TEST(PipedChild, EveryWaitIsBounded) {
  auto child = start(sh("exec sleep 30"));
  ChildOutput out = child.take_stdout();
  ChildInput input = child.take_stdin();
  char buf[16];
  auto t0 = ProcessClock::now();
  auto r = out.read(buf, sizeof buf, after(150ms));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().timed_out);
  EXPECT_GE(ProcessClock::now() - t0, 150ms);
  // A limit already past still looks once, and still times out.
  EXPECT_TRUE(out.read(buf, sizeof buf, ProcessClock::now() - 1s).value().timed_out);
  // The pipe fills up: the write stops at its limit.
  auto w = input.write_all(std::string(1 << 20, 'x'), after(150ms));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().code, ETIMEDOUT);
  auto status = child.wait_until(after(100ms));
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status.value());
  EXPECT_LT(ProcessClock::now() - t0, 5s);
  pid_t pid = child.pid();
  child.end();
  EXPECT_FALSE(watch::running(pid));
  auto ended = child.wait_until(after(0ms));
  ASSERT_TRUE(ended.ok() && ended.value());
  EXPECT_EQ(ended.value()->signal, SIGKILL);
}

TEST(PipedChild, AChildThatExitsWithoutReadingFailsTheWritePromptly) {
  auto child = start(sh("exit 3"));
  ChildInput input = child.take_stdin();
  auto t0 = ProcessClock::now();
  auto w = input.write_all(std::string(4 << 20, 'y'), after(10s));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().code, EPIPE);
  EXPECT_LT(ProcessClock::now() - t0, 5s);
  EXPECT_EQ(child.wait_until(after(5s)).value()->exit_code, 3);
}

TEST(PipedChild, AGrandchildHoldingThePipesEndsWithTheChild) {
  TempDir dir;
  // The grandchild inherits all three pipes and would keep them open for 30 seconds.
  auto child = start(sh("sleep 30 & echo $! > '" + (dir.path / "grandchild").string() + "'; echo done"));
  ChildOutput out = child.take_stdout();
  ChildOutput err = child.take_stderr();
  auto t0 = ProcessClock::now();
  auto pieces = read_pieces(out, after(10s));
  std::string all;
  for (auto& p : pieces) all += p;
  EXPECT_EQ(all, "done\n");
  EXPECT_TRUE(read_pieces(err, after(10s)).empty());
  EXPECT_LT(ProcessClock::now() - t0, 5s);
  pid_t grandchild = dir.read_pid("grandchild");
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(watch::ends_within(grandchild, 1s));
  EXPECT_EQ(child.wait_until(after(5s)).value()->exit_code, 0);
}

TEST(PipedChild, AWriterThatLeftTheGroupCannotKeepTheOutputGoing) {
  TempDir dir;
  // A descendant in a session of its own floods the inherited standard output.
  auto child = start(sh("setsid sh -c 'echo $$ > \"$0\"; while :; do echo flood; done' '" +
                        (dir.path / "escaped").string() + "' & echo mine; sleep 0.2; exit 0"));
  ChildOutput out = child.take_stdout();
  auto t0 = ProcessClock::now();
  auto pieces = read_pieces(out, after(10s));
  pid_t escaped = dir.read_pid("escaped");
  if (escaped > 0) ::kill(escaped, SIGKILL);
  ASSERT_FALSE(pieces.empty());
  EXPECT_NE(pieces.back(), "<timeout>");
  EXPECT_LT(ProcessClock::now() - t0, 5s);
  EXPECT_EQ(child.wait_until(after(5s)).value()->exit_code, 0);
}

TEST(PipedChild, DroppingEndsTheProcessGroupAndFreesTheEndsHandedOut) {
  TempDir dir;
  ChildOutput out;
  ChildInput input;
  pid_t pid = 0;
  {
    auto child = start(sh("sleep 30 & echo $! > '" + (dir.path / "grandchild").string() + "'; echo up; sleep 30"));
    pid = child.pid();
    out = child.take_stdout();
    input = child.take_stdin();
    char buf[16];
    ASSERT_EQ(out.read(buf, sizeof buf, after(5s)).value().size, 3u);
  }
  pid_t grandchild = dir.read_pid("grandchild");
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(watch::running(pid));
  EXPECT_TRUE(watch::ends_within(grandchild, 1s));
  // Ends that outlive their child see its end at once, not at their limit.
  auto t0 = ProcessClock::now();
  char buf[16];
  auto r = out.read(buf, sizeof buf, after(10s));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().timed_out);
  EXPECT_EQ(r.value().size, 0u);
  EXPECT_EQ(input.write_all(std::string(1 << 20, 'z'), after(10s)).error().code, EPIPE);
  EXPECT_LT(ProcessClock::now() - t0, 5s);
}

TEST(PipedChild, StartRefusals) {
  ProcessSpec missing;
  missing.argv = {"tarnwick-no-such-program"};
  auto r = PipedChild::start(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, ENOENT);
  ProcessSpec with_input = sh("cat");
  with_input.stdin_bytes = "x";
  EXPECT_EQ(PipedChild::start(with_input).error().code, EINVAL);
  ProcessSpec nul = sh(std::string("echo a\0b", 8));
  EXPECT_EQ(PipedChild::start(nul).error().code, EINVAL);
  // The working folder and environment edits apply as for run_process.
  ProcessSpec env = sh("printf '%s %s' \"$TARNWICK_PIPED\" \"$(pwd)\"");
  env.env = {{"TARNWICK_PIPED", "yes"}};
  env.cwd = "/";
  auto child = start(env);
  ChildOutput out = child.take_stdout();
  std::string all;
  for (auto& p : read_pieces(out, after(5s))) all += p;
  EXPECT_EQ(all, "yes /");
}

// Every child started is one the program can end when it goes: once the table of running
// children is full, a start is refused (run_process's too) until a child ends.
TEST(PipedChild, NoChildStartsThatTheTableCannotFollow) {
  std::vector<PipedChild> children;
  std::optional<IoError> refused;
  for (int i = 0; i < 600 && !refused; ++i) {
    auto started = PipedChild::start(sh("exec sleep 30"));
    if (!started.ok()) {
      refused = started.error();
      break;
    }
    // Only the child is kept: its ends are closed, so the descriptors stay few.
    (void)started->take_stdin();
    (void)started->take_stdout();
    (void)started->take_stderr();
    children.push_back(std::move(started).value());
  }
  ASSERT_TRUE(refused.has_value()) << "600 children started";
  EXPECT_EQ(refused->code, 0) << refused->text();
  EXPECT_LE(children.size(), 512u);
  EXPECT_GE(children.size(), 500u) << refused->text();
  ProcessSpec quick = sh("exit 0");
  EXPECT_FALSE(run_process(quick).ok());
  children.pop_back();
  auto ran = run_process(quick);
  ASSERT_TRUE(ran.ok()) << ran.error().text();
  EXPECT_TRUE(ran->success());
}

// Under a bound on progress, a read or a write waits for as long as the child moves: a
// child that only drips is stopped after the bound, one whose output flows above the floor
// is read to its end however long that takes, and one that reads nothing fails the write.
TEST(PipedChild, AProgressBoundStopsADripButNotAFlow) {
  const std::string drip = R"(perl -e '$|=1; while (1) { print "."; select(undef, undef, undef, 0.1) }')";
  const std::string flow = R"(perl -e '$|=1; for (1..12) { print "." x 512; select(undef, undef, undef, 0.1) }')";
  auto bounded = [](const std::string& script) {
    ProcessSpec spec = sh(script);
    spec.inactivity = 600ms;
    spec.inactivity_bytes = 1024;
    return spec;
  };
  for (const auto& [script, stalls] : {std::pair{drip, true}, std::pair{flow, false}}) {
    SCOPED_TRACE(script);
    const ProcessSpec spec = bounded(script);
    PipedChild child = start(spec);
    ChildProgress progress(child, spec);
    ChildOutput out = child.take_stdout();
    const auto started = ProcessClock::now();
    std::size_t got = 0;
    bool timed_out = false;
    char buf[4096];
    while (true) {
      auto r = out.read(buf, sizeof buf, progress);
      ASSERT_TRUE(r.ok()) << r.error().text();
      if (r->timed_out) {
        timed_out = true;
        break;
      }
      if (r->size == 0) break;
      got += r->size;
      ASSERT_LT(ProcessClock::now() - started, 20s) << "the drip was never stopped";
    }
    EXPECT_EQ(timed_out, stalls);
    if (!stalls) EXPECT_EQ(got, 12u * 512);
  }

  // A child that reads nothing: a write larger than the pipe holds fails once it is quiet.
  const ProcessSpec spec = bounded("exec sleep 30");
  PipedChild child = start(spec);
  ChildProgress progress(child, spec);
  ChildInput in = child.take_stdin();
  const auto started = ProcessClock::now();
  auto written = in.write_all(std::string(1 << 20, 'x'), progress);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code, ETIMEDOUT);
  EXPECT_LT(ProcessClock::now() - started, 10s);
}
