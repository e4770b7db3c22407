// The benchmark programs themselves, each run with a temporary folder of the test's own
// (TMPDIR): a command line they do not know is refused before anything is made, --help
// makes nothing either, and whatever way a run ends, what it made is gone afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_args.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

// A folder for one test, removed with it.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string templ = (fs::temp_directory_path() / "tarnwick-bench-test-XXXXXX").string();
    if (::mkdtemp(templ.data())) dir = templ;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
  fs::path tmp() const { return dir / "tmp"; }
};

std::string read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Starts `program` with `args`, TMPDIR set to the scratch's own temporary folder and its
// two outputs in files of the scratch; answers its pid (-1 when it could not start).
pid_t start(const Scratch& s, const std::string& program, const std::vector<std::string>& args) {
  fs::create_directories(s.tmp());
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  std::vector<std::string> env = {"TMPDIR=" + s.tmp().string()};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = (s.dir / "out").string(), err = (s.dir / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, raw.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

// The end of a program started by start(): its exit code, or 128 + the signal that ended it.
int finish(pid_t pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run(const Scratch& s, const std::string& program, const std::vector<std::string>& args) {
  return finish(start(s, program, args));
}

// What is left in the temporary folder, once it stays empty or a minute has passed (the
// clean-up after a signal happens in a process of its own, a moment after the program's end).
std::vector<std::string> left_after_a_while(const fs::path& tmp) {
  std::vector<std::string> left;
  for (int i = 0; i < 600; ++i) {
    left.clear();
    std::error_code ec;  // a file removed while it is listed: listed again
    for (auto it = fs::recursive_directory_iterator(tmp, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      left.push_back(it->path().string());
    if (left.empty() && !ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return left;
}

const std::vector<std::string> kPrograms = {TARNWICK_BENCH_WRITES, TARNWICK_BENCH_DISCARD, TARNWICK_BENCH_FILTERS,
                                            TARNWICK_BENCH_READS, TARNWICK_BENCH_SANITIZER};

}  // namespace

TEST(BenchCommandLine, AWrongCommandLineIsRefusedAndHelpAnsweredBeforeAnythingIsMade) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* shown;  // in the output the program writes it on
  } cases[] = {
      {{"--help"}, 0, "usage: "},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"--runs"}, 2, "--runs needs N"},
      {{"--runs", "two"}, 2, "whole number"},
      {{"--runs", "0"}, 2, "whole number"},
      {{"-h"}, 2, "unknown option -h"},
  };
  for (const auto& program : kPrograms) {
    for (const auto& c : cases) {
      Scratch s;
      ASSERT_FALSE(s.dir.empty());
      const std::string what = fs::path(program).filename().string() + " " + c.args.front();
      EXPECT_EQ(run(s, program, c.args), c.code) << what;
      const std::string shown = read_whole(s.dir / (c.code == 0 ? "out" : "err"));
      EXPECT_NE(shown.find(c.shown), std::string::npos) << what << ": " << shown;
      EXPECT_NE(shown.find("usage: "), std::string::npos) << what << ": " << shown;
      EXPECT_TRUE(fs::is_empty(s.tmp())) << what;
    }
  }
  // Words where the program takes none.
  Scratch s;
  EXPECT_EQ(run(s, TARNWICK_BENCH_WRITES, {"--runs", "1", "stray"}), 2);
  EXPECT_NE(read_whole(s.dir / "err").find("unexpected stray"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(s.tmp()));
}

TEST(BenchCommandLine, OptionsAreReadByNameWithTheLastOneGiven) {
  std::vector<std::string> line = {"bench", "--runs", "3", "--only", "stage", "repo", "--cpu", "--runs", "5", "--", "--x"};
  std::vector<char*> argv;
  for (auto& a : line) argv.push_back(a.data());
  const tarnwick::bench::Args args(static_cast<int>(argv.size()), argv.data(),
                                   {{"--runs", "N"}, {"--only", "TEXT"}, {"--cpu", ""}, {"--files", "N"}}, "WORD...");
  EXPECT_EQ(args.number("--runs", 1), 5);
  EXPECT_EQ(args.number("--files", 7), 7);
  EXPECT_EQ(args.text("--only", ""), "stage");
  EXPECT_TRUE(args.flag("--cpu"));
  EXPECT_EQ(args.words(), (std::vector<std::string>{"repo", "--x"}));
  EXPECT_EQ(args.usage(), "usage: bench [--help] [--runs N] [--only TEXT] [--cpu] [--files N] WORD...");
}

// A failed step ends the program with exit(): the folder goes with it.
TEST(BenchCleanUp, ARunThatFailsLeavesNothing) {
  Scratch s;
  ASSERT_FALSE(s.dir.empty());
  // Not a repository: the first read of it fails.
  EXPECT_EQ(run(s, TARNWICK_BENCH_READS, {"--runs", "1", (s.dir / "missing").string()}), 2)
      << read_whole(s.dir / "err");
  EXPECT_EQ(left_after_a_while(s.tmp()), std::vector<std::string>{});
}

// Ended from outside once its repositories are on disk: by the user's Ctrl-C or SIGTERM, or
// killed outright.
TEST(BenchCleanUp, ARunEndedBySignalLeavesNothing) {
  for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
    Scratch s;
    ASSERT_FALSE(s.dir.empty());
    const pid_t pid = start(s, TARNWICK_BENCH_WRITES, {"--files", "400", "--changed", "100", "--runs", "100000"});
    ASSERT_GT(pid, 0);
    // On an early return the program goes too.
    struct Reaper {
      pid_t pid;
      ~Reaper() {
        if (pid > 0) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
        }
      }
    } reaper{pid};
    // Both repositories made and the program past its set-up: the second one's configuration
    // holds the name the benchmark gives its commits. (The set-up runs git through
    // std::system, which ignores SIGINT in the program while it waits, as a shell does; the
    // terminal's Ctrl-C reaches that git too, but a signal sent to the program alone would
    // wait for it.)
    bool made = false;
    for (int i = 0; i < 1200 && !made; ++i) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(s.tmp(), ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec))
        made = made || (it->path().filename() == "config" && it->path().parent_path().parent_path().filename() == "theirs" &&
                        read_whole(it->path()).find("Bench") != std::string::npos);
      if (!made) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(made) << "signal " << sig << ": " << read_whole(s.dir / "err");
    ASSERT_EQ(::kill(pid, sig), 0);
    EXPECT_EQ(finish(pid), 128 + sig);
    reaper.pid = 0;  // reaped
    EXPECT_EQ(left_after_a_while(s.tmp()), std::vector<std::string>{}) << "signal " << sig;
  }
}
