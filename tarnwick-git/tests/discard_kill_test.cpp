// A program killed outright in the middle of a large discard loses nothing: the next open of
// the repository finds every file as it was or as HEAD has it, no lock or temporary index of
// the dead program in the way, git's object store sound, and staging works.
//
// The program is this test binary run again in a mode of its own (the disabled test below,
// asked for by name): it opens the repository, says so on a pipe, and discards everything
// status lists, as the page's "discard all" does; the test kills it at several moments.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

extern char** environ;

namespace {

constexpr const char* kRepoVar = "TARNWICK_DISCARD_KILL_REPO";
constexpr const char* kPipeVar = "TARNWICK_DISCARD_KILL_PIPE";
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
  const char* path = std::getenv(kRepoVar);
  const char* pipe = std::getenv(kPipeVar);
  if (!path || !pipe) GTEST_SKIP() << "run by AKillAtAnyMomentLosesNothing";
  auto handle = engine().open_at(path);
  ASSERT_TRUE(handle.ok());
  auto status = engine().status_entries(*handle);
  ASSERT_TRUE(status.ok());
  Paths all;
  for (const auto& e : *status) all.push_back(e.path);
  const int fd = std::atoi(pipe);
  ASSERT_EQ(::write(fd, "s", 1), 1);
  ASSERT_TRUE(engine().discard_paths(*handle, all).ok());
  ASSERT_EQ(::write(fd, "d", 1), 1);
}

namespace {

// The body of run_discard (gtest's assertions return nothing).
void run_discard_into(const TestRepo& repo, std::optional<int> delay_ms, int& took_ms) {
  OwnTestProgram program("DiscardKillProgram.DISABLED_DiscardsEverything",
                         {std::string(kRepoVar) + "=" + repo.path().string()}, kPipeVar);
  ASSERT_EQ(program.next(std::chrono::seconds(60)), std::optional<char>('s')) << "the program did not start";
  const auto began = std::chrono::steady_clock::now();
  if (!delay_ms) {
    ASSERT_EQ(program.next(std::chrono::seconds(600)), std::optional<char>('d'))
        << "the program did not end its discard";
    took_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
    const std::optional<int> status = program.reap();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(*delay_ms));
  ASSERT_TRUE(program.kill_and_reap());
}

// Starts the program on `repo`, waits until it has begun to discard, kills it `delay_ms`
// later and waits until it is gone. Without a delay the program runs to its end, and the
// answer is how long its discard took (in ms).
int run_discard(const TestRepo& repo, std::optional<int> delay_ms) {
  int took_ms = -1;
  run_discard_into(repo, delay_ms, took_ms);
  return took_ms;
}

void kill_discard_after(const TestRepo& repo, int delay_ms) { run_discard(repo, delay_ms); }

// Kills at each of `delays`, then, while none has come at the moment a test waits for,
// sweeps again from no delay at all up to 6.4 s, doubling, a few times over: on a loaded
// machine the discard may not have begun to move anything a few hundred ms in, and on a
// quiet one it may be done within the first delay; where the moment is short, the time a
// kill takes to land varies more than the moment lasts, so one sweep can miss it.
// `kill_at(delay_ms)` makes one kill and its checks and answers whether it came at that
// moment. Answers whether any did.
bool kill_until_one_hits(const std::vector<int>& delays, const std::function<bool(int)>& kill_at) {
  bool hit = false;
  for (int delay : delays) hit = kill_at(delay) || hit;
  for (int sweep = 0; !hit && sweep < 4; ++sweep)
    for (int delay = 0; !hit && delay <= 6400; delay = delay == 0 ? 1 : delay * 2) hit = kill_at(delay);
  return hit;
}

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
void index_works(const TestRepo& repo, Repository& handle, int delay_ms) {
  EXPECT_EQ(repo.git_run({"fsck", "--no-progress"}).code, 0) << delay_ms << " ms";
  ASSERT_GIT_OK(engine().stage_paths(handle, {tracked(1), tracked(2)}));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only", "--", tracked(1)}),
            repo.read(tracked(1)) == head_of(1) ? "" : tracked(1) + "\n");
  EXPECT_EQ(repo.git_run({"add", "--", tracked(3)}).code, 0) << delay_ms << " ms";
}

}  // namespace

TEST(DiscardKill, AKillAtAnyMomentLosesNothing) {
  auto repo = committed_repo();
  // Later kills follow until one comes while the discard is under way.
  const bool found_left = kill_until_one_hits({0, 5, 20, 60, 200}, [&](int delay_ms) {
    changed_afresh(repo);
    kill_discard_after(repo, delay_ms);
    const bool left = !left_in_git_folder(repo).empty();

    // A new instance: opening the repository puts back what the dead one set aside.
    auto handle = open(repo);
    EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{}) << delay_ms << " ms";
    int lost = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string p = tracked(i);
      const bool fine = repo.exists(p) ? (repo.read(p) == head_of(i) || (!deleted(i) && repo.read(p) == edit_of(i)))
                                       : deleted(i);
      if (!fine && ++lost <= 5) ADD_FAILURE() << p << " after a kill at " << delay_ms << " ms";
    }
    for (int i = 0; i < kNew; ++i)
      if (repo.exists(fresh(i)) && repo.read(fresh(i)) != new_of(i) && ++lost <= 5)
        ADD_FAILURE() << fresh(i) << " after a kill at " << delay_ms << " ms";
    EXPECT_EQ(lost, 0) << delay_ms << " ms";
    index_works(repo, handle, delay_ms);
    return left;
  });
  // At least one kill came while the discard was under way.
  EXPECT_TRUE(found_left);
}

// After a kill the user sees files gone or as HEAD has them, and writes some by hand before
// the next open: what they wrote stays, and the edit the discard had set aside for such a
// path is kept beside it ("<path>.tarnwick-original"), as the status then shows.
TEST(DiscardKill, FilesWrittenByHandAfterAKillStayAndTheEarlierEditIsKeptBeside) {
  auto repo = committed_repo();
  int hits = 0;
  // Later kills follow until one comes while files are set aside.
  kill_until_one_hits({10, 20, 40, 80, 160, 320}, [&](int delay_ms) {
    changed_afresh(repo);
    kill_discard_after(repo, delay_ms);
    // Only a kill that left files moved and the record of them is of use here.
    std::vector<int> touched;
    for (int i = 0; i < kFiles; ++i)
      if (!repo.exists(tracked(i)) || repo.read(tracked(i)) != edit_of(i)) touched.push_back(i);
    const bool moved = std::any_of(touched.begin(), touched.end(), [](int i) { return !deleted(i); });
    bool recorded = false;  // the discard's record of what it set aside, not yet dropped
    if (fs::exists(repo.file(".git/tarnwick-aside")))
      for (const auto& e : fs::directory_iterator(repo.file(".git/tarnwick-aside")))
        recorded = recorded || fs::exists(e.path() / "record");
    if (!recorded || !moved) {
      open(repo);  // which puts back what the kill left
      return false;
    }
    ++hits;
    // Every other such file is written by hand; the rest is left to the recovery.
    std::vector<bool> by_hand(kFiles, false);
    for (std::size_t t = 0; t < touched.size(); t += 2) {
      by_hand[touched[t]] = true;
      repo.write(tracked(touched[t]), "mine " + std::to_string(touched[t]) + "\n");
    }

    auto handle = open(repo);
    EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{}) << delay_ms << " ms";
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
      if (!fine && ++lost <= 5) ADD_FAILURE() << p << " after a kill at " << delay_ms << " ms";
    }
    EXPECT_EQ(lost, 0) << delay_ms << " ms";
    index_works(repo, handle, delay_ms);
    return true;
  });
  EXPECT_GT(hits, 0) << "no kill came while files were set aside";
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

// A discard of a file above 256 MiB (written back by streaming) killed at many moments,
// most of them while the file is half written: the next open leaves the file as the edit or
// as HEAD has it, and nothing beside it. The kills land at fractions of the time a whole
// discard takes on this machine, and more follow while too few came mid-write.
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

  const int whole_ms = std::max(run_discard(repo, std::nullopt), 10);
  ASSERT_EQ(trimmed(repo.git({"hash-object", "big.bin"})), head_id);
  std::vector<int> delays;
  for (int tenth = 1; tenth <= 9; ++tenth) delays.push_back(whole_ms * tenth / 10);
  int mid_write = 0;
  for (std::size_t k = 0; k < delays.size(); ++k) {
    const int delay_ms = delays[k];
    if (!repo.exists("big.bin") || trimmed(repo.git({"hash-object", "big.bin"})) != edit_id) edited();
    kill_discard_after(repo, delay_ms);
    const bool cut = repo.exists("big.bin") && fs::file_size(repo.file("big.bin")) < kBigHead;
    if (cut && fs::file_size(repo.file("big.bin")) > 0) ++mid_write;
    // Too few in the middle of the write: the next kills spread over the whole discard again,
    // between the moments already tried.
    if (k + 1 == delays.size() && mid_write < 3 && delays.size() < 24)
      for (int tenth = 1; tenth <= 9 && delays.size() < 24; tenth += 2) delays.push_back(whole_ms * tenth / 10 + whole_ms / 20);

    auto handle = open(repo);
    EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{}) << delay_ms << " ms";
    const std::string now = repo.exists("big.bin") ? trimmed(repo.git({"hash-object", "big.bin"})) : "gone";
    EXPECT_TRUE(now == head_id || now == edit_id) << "big.bin after a kill at " << delay_ms << " ms"
                                                  << (cut ? ", cut mid-write" : "");
    const std::string small = repo.read("small.txt");
    EXPECT_TRUE(small == "small\n" || small == "edited\n") << delay_ms << " ms";
    // Nothing beside them: the status lists the two files at most, as modified.
    std::string status = repo.git({"status", "--porcelain", "--untracked-files=all"});
    for (const auto& line : lines(status))
      EXPECT_TRUE(line == " M big.bin" || line == " M small.txt") << line << " after a kill at " << delay_ms << " ms";
    EXPECT_EQ(repo.git_run({"fsck", "--no-progress"}).code, 0) << delay_ms << " ms";
  }
  EXPECT_GT(mid_write, 0) << "no kill came while the large file was being written (a whole discard took "
                          << whole_ms << " ms)";
  fs::remove_all(repo.path());
}
