// A git run ends when git does, whatever a hook leaves running, and every run, local ones
// too, ends as stalled once nothing of it moves for the bound.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/runner.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// For each kind of git run the program starts, a hook that leaves a background job holding
// git's standard output and error: the call answers as soon as git is done, and the job,
// which the hook meant to run, goes on.
TEST(GitRunEnd, AHooksBackgroundJobIsNeitherWaitedForNorEnded) {
  struct Case {
    std::string what, hook;
    std::function<void(Linked&)> prepare;
    std::function<GitResult<Unit>(Repository&)> run;
  } cases[] = {
      {"commit", "post-commit", [](Linked& l) { l.local.write("b.txt", "b\n").add({"b.txt"}); },
       [](Repository& r) {
         auto made = engine().commit_staged(r, "with a hook", false);
         return made.ok() ? GitResult<Unit>(Unit{}) : GitResult<Unit>(err(made.error()));
       }},
      {"checkout", "post-checkout", [](Linked& l) { l.local.commit("second", {{"a.txt", "2\n"}}); },
       [](Repository& r) { return engine().checkout_revision(r, "HEAD~1"); }},
      {"merge", "post-merge",
       [](Linked& l) {
         l.local.git({"checkout", "-q", "-b", "side"});
         l.local.commit("side", {{"s.txt", "s\n"}});
         l.local.git({"checkout", "-q", "main"});
         l.local.commit("main", {{"m.txt", "m\n"}});
       },
       [](Repository& r) { return engine().merge_into_head(r, "side"); }},
      {"rebase", "post-rewrite",
       [](Linked& l) {
         l.local.git({"checkout", "-q", "-b", "side"});
         l.local.commit("side", {{"s.txt", "s\n"}});
         l.local.git({"checkout", "-q", "main"});
         l.local.commit("main", {{"m.txt", "m\n"}});
         l.local.git({"checkout", "-q", "side"});
       },
       [](Repository& r) { return engine().rebase_current_onto(r, "main"); }},
      {"push", "pre-push", [](Linked& l) { l.local.commit("to push", {{"p.txt", "p\n"}}); },
       [](Repository& r) { return engine().push_branch(r, "origin", "main", false); }},
      {"stash", "post-index-change", [](Linked& l) { l.local.write("a.txt", "changed\n"); },
       [](Repository& r) { return engine().stash_push(r, "with a hook"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Linked l("bg-" + c.what);
    c.prepare(l);
    const fs::path jobs = l.local.path().parent_path() / ("bg-" + c.what + "-jobs");
    // The job inherits git's standard streams (the hook's own), as a daemon-style hook's does.
    write_program(l.local.path() / ".git" / "hooks" / c.hook, "sleep 20 &\necho $! >> '" + jobs.string() + "'\n");
    auto handle = open(l.local);
    const auto started = Clock::now();
    auto ran = c.run(handle);
    const auto took = Clock::now() - started;
    EXPECT_GIT_OK(ran);
    EXPECT_LT(took, std::chrono::seconds(5));
    const auto left = pids_in(jobs);
    EXPECT_FALSE(left.empty()) << "the hook did not run";
    for (pid_t pid : left) {
      EXPECT_TRUE(running(pid)) << "the hook's job was ended with the run";
      ::kill(pid, SIGKILL);
    }
  }
}

// A filter process that never answers holds a stash for no longer than the bound: the run
// ends as stalled with a text that names the program git was waiting for, git's lock is
// gone, the repository answers, and no process of the run is left. Work that only uses the
// processor, saying nothing, goes on past the bound.
TEST(GitRunEnd, ALocalRunThatStopsMovingEndsAsStalledWhileSilentWorkGoesOn) {
  set_locale("en");
  LocalIdleLimit limit(std::chrono::seconds(1));
  Linked l("hung-filter");
  l.local.commit("data", {{"d.dat", "one\n"}, {".gitattributes", "*.dat filter=hang\n"}});
  const fs::path pids = l.local.path().parent_path() / "hung-filter-pids";
  const fs::path filter = l.local.path().parent_path() / "hung-filter-program";
  write_program(filter, "echo $$ >> '" + pids.string() + "'\nexec sleep 60\n");
  l.local.git({"config", "filter.hang.process", filter.string()});
  l.local.git({"config", "filter.hang.required", "true"});
  l.local.write("d.dat", "two\n");
  auto handle = open(l.local);

  const auto started = Clock::now();
  auto stashed = engine().stash_push(handle, "held");
  const auto took = Clock::now() - started;
  EXPECT_EQ(failure_text(stashed), translate("error.git.stalledProgram", {{"program", "sleep"}, {"seconds", "1"}}));
  EXPECT_LT(took, std::chrono::seconds(10));
  const auto started_filters = pids_in(pids);
  ASSERT_FALSE(started_filters.empty()) << "the filter never ran";
  for (pid_t pid : started_filters) EXPECT_TRUE(gone_within(pid, std::chrono::seconds(3))) << "the filter lives on";
  EXPECT_FALSE(fs::exists(l.local.path() / ".git" / "index.lock"));
  // The repository answers, and the change is still there.
  auto branches = engine().stash_entries(handle);
  EXPECT_GIT_OK(branches);
  EXPECT_EQ(l.local.read("d.dat"), "two\n");

  // A hook that works silently for over twice the bound does not stall its commit (a longer
  // bound here, so that a loaded machine still gives it a tenth of each stretch).
  LocalIdleLimit longer(std::chrono::seconds(2));
  l.local.git({"config", "--unset", "filter.hang.process"});
  l.local.git({"config", "--unset", "filter.hang.required"});
  write_program(l.local.path() / ".git" / "hooks" / "pre-commit",
                "perl -e 'my $until = time + 5; while (time < $until) {}'\n");
  l.local.write("e.txt", "e\n").add({"e.txt"});
  auto committed = engine().commit_staged(handle, "after silent work", false);
  EXPECT_GIT_OK(committed);
  set_locale("es");
}
