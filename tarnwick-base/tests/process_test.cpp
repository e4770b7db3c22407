#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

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
