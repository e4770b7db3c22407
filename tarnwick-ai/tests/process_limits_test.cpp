// The process runner's limits the AI tools rely on: the deadline ends the whole process
// group (a grandchild holding the pipes included), and output beyond the cap is dropped.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "../../tarnwick-base/tests/process_watch.h"
#include "tarnwick/base/process.h"

using namespace tarnwick;

TEST(ProcessLimits, DeadlineEndsTheGroup) {
  auto pidfile = std::filesystem::temp_directory_path() / ("tarnwick-grandchild-" + std::to_string(getpid()));
  ProcessSpec spec;
  // the child leaves a grandchild that keeps stdout open, then exits at once
  spec.argv = {"/bin/sh", "-c", "sleep 30 & echo $! > '" + pidfile.string() + "'; echo started"};
  spec.deadline = std::chrono::milliseconds(500);
  auto start = std::chrono::steady_clock::now();
  auto out = run_process(spec);
  ASSERT_TRUE(out.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(out.value().timed_out);
  EXPECT_EQ(out.value().out, "started\n");
  pid_t grandchild = watch::read_pid(pidfile);
  std::filesystem::remove(pidfile);
  ASSERT_GT(grandchild, 0);
  usleep(100000);
  EXPECT_FALSE(watch::running(grandchild));

  ProcessSpec forever;
  forever.argv = {"/bin/sh", "-c", "exec sleep 30"};
  forever.deadline = std::chrono::milliseconds(200);
  auto f2 = run_process(forever);
  ASSERT_TRUE(f2.ok());
  EXPECT_TRUE(f2.value().timed_out);
  EXPECT_FALSE(f2.value().success());
}

TEST(ProcessLimits, OutputCapAndUnchangedDefaults) {
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", "head -c 100000 /dev/zero; echo done >&2"};
  spec.output_cap = 1000;
  spec.deadline = std::chrono::seconds(10);
  auto out = run_process(spec);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value().out.size(), 1000u);
  EXPECT_TRUE(out.value().truncated);
  EXPECT_EQ(out.value().err, "done\n");
  EXPECT_TRUE(out.value().success());
  EXPECT_FALSE(out.value().timed_out);
}
