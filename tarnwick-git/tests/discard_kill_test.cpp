// A program killed outright in the middle of a large discard loses nothing: the next open of
// the repository finds every file as it was or as HEAD has it, no lock or temporary index of
// the dead program in the way, git's object store sound, and staging works.
//
// The program is this test binary run again in a mode of its own (the disabled test below,
// asked for by name): it opens the repository, says so on a pipe, and discards everything
// status lists, as the page's "discard all" does; the test kills it at several moments:
// at each of the discard's pause points, where it is stopped for the kill, and after delays.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "own_test_program.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 1000, kNew = 250, kDeleted = 50;

std::string tracked(int i) { return "d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".txt"; }
std::string fresh(int i) { return "d" + std::to_string(i % 20) + "/new" + std::to_string(i) + ".txt"; }
std::string head_of(int i) { return std::string(1500, 'h') + " head of " + std::to_string(i) + "\n"; }
std::string edit_of(int i) { return std::string(1500, 'e') + " edited " + std::to_string(i) + "\n"; }
std::string new_of(int i) { return "new " + std::to_string(i) + "\n"; }

// Modified files, a few deleted ones and new ones, on a clean working tree.
void change(TestRepo& repo) {
  for (int i = 0; i < kFiles; ++i) {
    if (i % (kFiles / kDeleted) == 7)
      repo.remove(tracked(i));
    else
      repo.write(tracked(i), edit_of(i));
  }
  for (int i = 0; i < kNew; ++i) repo.write(fresh(i), new_of(i));
}

}  // namespace

// The program of the test below; it does nothing unless that test runs it.
TEST(DiscardKillProgram, DISABLED_DiscardsEverything) {
  const auto test = run_by_test();
  if (!test) GTEST_SKIP() << "run by the discard kill tests";
  auto handle = engine().open_at(test->repo);
  ASSERT_TRUE(handle.ok());
  auto status = engine().status_entries(*handle);
  ASSERT_TRUE(status.ok());
  Paths all;
  for (const auto& e : *status) all.push_back(e.path);
  ASSERT_TRUE(test->say('s'));
  ASSERT_TRUE(engine().discard_paths(*handle, all).ok());
  ASSERT_TRUE(test->say('d'));
}

namespace {

constexpr const char* kProgram = "DiscardKillProgram.DISABLED_DiscardsEverything";

// Starts the program on `repo` and waits until it has begun to discard; without a delay it
// runs to its end, else it is killed `delay_ms` later. Either way it is gone after.
void run_discard(const TestRepo& repo, std::optional<int> delay_ms) {
  const OwnRun ran = run_own_program(kProgram, repo.path().string(), [&] {
    if (!delay_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(*delay_ms));
    return true;
  });
  if (delay_ms) {
    EXPECT_TRUE(ran.killed);
  } else {
    EXPECT_TRUE(ran.done && ran.exited_ok) << "the program did not end its discard";
  }
}

void kill_discard_after(const TestRepo& repo, int delay_ms) { run_discard(repo, delay_ms); }

// Starts the program on `repo` with the discard to stop at the pause point `at`, and kills it
// once it has stopped there.
void kill_discard_at(const TestRepo& repo, const std::string& at) {
  ASSERT_EQ(kill_at_pause_point(kProgram, repo.path().string(), at), std::nullopt);
}

// The discard's pause points, in the order it reaches them: what it would overwrite set
// aside; HEAD's files written; the index written, the record not yet dropped. A kill at any
// of them leaves the record in the git folder.
const std::vector<std::string> kPausePoints = {"discard.set-aside", "discard.checked-out", "discard.index-written"};

TestRepo committed_repo() {
  auto repo = TestRepo::create();
  testkit::Files files;
  for (int i = 0; i < kFiles; ++i) files.push_back({tracked(i), head_of(i)});
  repo.commit("base", files);
  return repo;
}

void changed_afresh(TestRepo& repo) {
  repo.git({"reset", "-q", "--hard"});
  repo.git({"clean", "-fdxq"});
  change(repo);
  repo.git({"status", "--porcelain"});  // a refreshed index, as a user's git leaves it
}

bool deleted(int i) { return i % (kFiles / kDeleted) == 7; }

// The index takes changes from us and from git again, and git agrees with what it holds.
void index_works(const TestRepo& repo, Repository& handle, const std::string& when) {
  EXPECT_EQ(repo.git_run({"fsck", "--no-progress"}).code, 0) << when;
  ASSERT_GIT_OK(engine().stage_paths(handle, {tracked(1), tracked(2)}));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only", "--", tracked(1)}),
            repo.read(tracked(1)) == head_of(1) ? "" : tracked(1) + "\n");
  EXPECT_EQ(repo.git_run({"add", "--", tracked(3)}).code, 0) << when;
}

// A new instance after a kill: opening the repository puts back what the dead one set
// aside, and every file is as it was or as HEAD has it.
void nothing_lost(const TestRepo& repo, const std::string& when) {
  auto handle = open(repo);
  EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{}) << when;
  int lost = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string p = tracked(i);
    const bool fine = repo.exists(p) ? (repo.read(p) == head_of(i) || (!deleted(i) && repo.read(p) == edit_of(i)))
                                     : deleted(i);
    if (!fine && ++lost <= 5) ADD_FAILURE() << p << " after a kill " << when;
  }
  for (int i = 0; i < kNew; ++i)
    if (repo.exists(fresh(i)) && repo.read(fresh(i)) != new_of(i) && ++lost <= 5)
      ADD_FAILURE() << fresh(i) << " after a kill " << when;
  EXPECT_EQ(lost, 0) << when;
  index_works(repo, handle, when);
}

}  // namespace

TEST(DiscardKill, AKillAtAnyMomentLosesNothing) {
  auto repo = committed_repo();
  // At each pause point, where the discard is stopped for the kill: its record is left.
  for (const auto& at : kPausePoints) {
    changed_afresh(repo);
    kill_discard_at(repo, at);
    EXPECT_NE(left_in_git_folder(repo), std::vector<std::string>{}) << "at " << at;
    nothing_lost(repo, "at " + at);
  }
}

// At moments a timer picks, wherever the discard is then (before it has begun, in the middle
// of a step, after its end): whatever a kill there leaves, nothing is lost.
TEST(DiscardKill, AKillAtAMomentATimerPicksLosesNothing) {
  if (!timed_kills_asked()) GTEST_SKIP() << "runs with " << kTimedKillsVar << "=1";
  auto repo = committed_repo();
  for (int delay_ms : {0, 5, 20, 60, 200}) {
    changed_afresh(repo);
    kill_discard_after(repo, delay_ms);
    nothing_lost(repo, "after " + std::to_string(delay_ms) + " ms");
  }
}

// After a kill the user sees files gone or as HEAD has them, and writes some by hand before
// the next open: what they wrote stays, and the edit the discard had set aside for such a
// path is kept beside it ("<path>.tarnwick-original"), as the status then shows. The kills
// come where files are set aside, and where HEAD's are written over them.
TEST(DiscardKill, FilesWrittenByHandAfterAKillStayAndTheEarlierEditIsKeptBeside) {
  auto repo = committed_repo();
  for (const std::string at : {"discard.set-aside", "discard.checked-out"}) {
    SCOPED_TRACE(at);
    changed_afresh(repo);
    kill_discard_at(repo, at);
    std::vector<int> touched;
    for (int i = 0; i < kFiles; ++i)
      if (!repo.exists(tracked(i)) || repo.read(tracked(i)) != edit_of(i)) touched.push_back(i);
    ASSERT_TRUE(std::any_of(touched.begin(), touched.end(), [](int i) { return !deleted(i); }));
    ASSERT_TRUE(fs::exists(repo.file(".git/tarnwick-aside")));
    // Every other such file is written by hand; the rest is left to the recovery.
    std::vector<bool> by_hand(kFiles, false);
    for (std::size_t t = 0; t < touched.size(); t += 2) {
      by_hand[touched[t]] = true;
      repo.write(tracked(touched[t]), "mine " + std::to_string(touched[t]) + "\n");
    }

    auto handle = open(repo);
    EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{});
    int lost = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string p = tracked(i);
      const std::string beside = p + ".tarnwick-original";
      const std::string mine = "mine " + std::to_string(i) + "\n";
      bool fine;
      if (!by_hand[i] && deleted(i))
        fine = !repo.exists(p) && !repo.exists(beside);
      else if (!by_hand[i])
        fine = repo.read(p) == edit_of(i) && !repo.exists(beside);
      else if (deleted(i))
        fine = repo.read(p) == mine && !repo.exists(beside);
      else
        fine = repo.read(p) == mine && repo.exists(beside) && repo.read(beside) == edit_of(i);
      if (!fine && ++lost <= 5) ADD_FAILURE() << p;
    }
    EXPECT_EQ(lost, 0);
    index_works(repo, handle, at);
  }
}

namespace {

// A file larger than 256 MiB, streamed on its way out of the object store: HEAD's lines and
// the edit's, each written and never held whole.
constexpr std::size_t kBigHead = (std::size_t{256} << 20) + (std::size_t{3} << 20);
constexpr std::size_t kBigEdit = kBigHead + 1000;

void write_big(const fs::path& path, const std::string& what, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string piece;
  std::size_t written = 0;
  for (std::size_t line = 0; written < size; ++line) {
    piece += what + " line " + std::to_string(line) + "\n";
    if (piece.size() >= (1u << 20) || written + piece.size() >= size) {
      const std::size_t n = std::min(piece.size(), size - written);
      out.write(piece.data(), static_cast<std::streamsize>(n));
      written += n;
      piece.clear();
    }
  }
}

}  // namespace

// A discard of a file above 256 MiB (written back by streaming) and a small one, killed at
// each of its moments around the large file's write: the next open puts the edit back whole
// (the discard is undone), nothing is left beside the files or in the git folder, and the
// status lists the two files as modified and nothing else.
TEST(DiscardKill, AStreamedLargeFileKilledMidWriteComesBackWholeAndAlone) {
  auto repo = TestRepo::create("big");
  write_big(repo.file("big.bin"), "head", kBigHead);
  repo.write("small.txt", "small\n");
  repo.git({"add", "big.bin", "small.txt"});
  repo.git({"commit", "-q", "-m", "big"});
  const std::string head_id = trimmed(repo.git({"rev-parse", "HEAD:big.bin"}));
  auto edited = [&] {
    write_big(repo.file("big.bin"), "edit", kBigEdit);
    repo.write("small.txt", "edited\n");
    repo.git({"status", "--porcelain"});
  };
  edited();
  const std::string edit_id = trimmed(repo.git({"hash-object", "big.bin"}));
  ASSERT_NE(head_id, edit_id);

  // Run to its end, the discard writes HEAD's file.
  run_discard(repo, std::nullopt);
  ASSERT_EQ(trimmed(repo.git({"hash-object", "big.bin"})), head_id);
  ASSERT_EQ(repo.read("small.txt"), "small\n");

  // The moments, in the order the discard reaches them, and what stands at the large file's
  // path when it is killed there. The large file is written first (the paths go in order),
  // the small one after it.
  enum class Big { kGone, kCut, kHeads };
  struct Moment {
    const char* at;
    Big big;
  };
  const Moment moments[] = {
      {"discard.set-aside", Big::kGone},          // both files moved into the record
      {"stream.first-piece-written", Big::kCut},  // the first piece git gave is on disk
      {"stream.half-written", Big::kCut},         // half of it
      {"discard.file-landed", Big::kHeads},       // whole, not yet noted as the discard's
      {"discard.checked-out", Big::kHeads},       // both written and noted, the index as it was
      {"discard.index-written", Big::kHeads},     // the index too, the record not yet dropped
  };
  bool as_edited = false;  // both files hold the edit, as the last recovery put them back
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.at);
    if (!as_edited) edited();
    kill_discard_at(repo, m.at);
    // The kill came where it was meant to.
    EXPECT_NE(left_in_git_folder(repo), std::vector<std::string>{});
    switch (m.big) {
      case Big::kGone:
        EXPECT_FALSE(repo.exists("big.bin"));
        break;
      case Big::kCut:
        ASSERT_TRUE(repo.exists("big.bin"));
        EXPECT_GT(fs::file_size(repo.file("big.bin")), 0u);
        EXPECT_LT(fs::file_size(repo.file("big.bin")), kBigHead);
        break;
      case Big::kHeads:
        ASSERT_TRUE(repo.exists("big.bin"));
        EXPECT_EQ(fs::file_size(repo.file("big.bin")), kBigHead);
        break;
    }

    auto handle = open(repo);
    EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{});
    ASSERT_TRUE(repo.exists("big.bin"));
    const std::string big_now = trimmed(repo.git({"hash-object", "big.bin"}));
    EXPECT_EQ(big_now, edit_id) << "big.bin is not the edit, whole";
    EXPECT_EQ(repo.read("small.txt"), "edited\n");
    as_edited = big_now == edit_id && repo.read("small.txt") == "edited\n";
    // Nothing beside them: the status lists the two files, as modified.
    EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=all"}), " M big.bin\n M small.txt\n");
    EXPECT_EQ(repo.git_run({"fsck", "--no-progress"}).code, 0);
  }
  fs::remove_all(repo.path());
}
