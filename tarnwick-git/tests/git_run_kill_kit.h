#pragma once
// What the kill tests of git runs share: a repository of many files whose git can be held at
// a moment of its own (a hook, a filter) for the kill to land there, and the checks that
// every outcome of a kill shares.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"

namespace tarnwick::git::test {

namespace fs = std::filesystem;

inline constexpr int kFiles = 1500, kUntracked = 40;

inline std::string tracked(int i) { return "d" + std::to_string(i % 25) + "/f" + std::to_string(i) + ".txt"; }
inline std::string untracked(int i) { return "d" + std::to_string(i % 25) + "/mine" + std::to_string(i) + ".txt"; }
inline std::string base_of(int i) { return std::string(800, 'b') + " base " + std::to_string(i) + "\n"; }
inline std::string edit_of(int i) { return std::string(800, 'e') + " edit " + std::to_string(i) + "\n"; }

// Where a test holds git: a file of the test's outside the repository names the moment
// ("pre-commit", a reference transaction's "prepared" or "committed" phase, or "smudge" for
// the stash's putting back of its files), and the hook or filter says it is there by making
// "held". It waits there until the kill's signal ends it, or the moment is no longer named
// (bounded: two minutes).
struct Holds {
  fs::path folder = testkit::IsolatedEnv::get().new_folder("holds");
  fs::path moment() const { return folder / "moment"; }
  fs::path held() const { return folder / "held"; }
  fs::path count() const { return folder / "count"; }
  std::string wait_script() const {
    return "touch '" + held().string() + "'\ni=0\nwhile [ $i -lt 6000 ] && [ -e '" + moment().string() +
           "' ]; do sleep 0.02; i=$((i+1)); done\n";
  }
  void arm(const std::string& at) const {
    fs::remove(held());
    fs::remove(count());
    testkit::write_file(moment(), at);
  }
  void disarm() const {
    fs::remove(moment());
    fs::remove(held());
  }
  // Waits (bounded) until git is held; false when it never was.
  bool wait_held() const {
    for (int i = 0; i < 6000; ++i) {
      if (fs::exists(held())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

// The hooks and the filter that hold git where a Holds names; each does nothing otherwise.
inline void plant_holds(TestRepo& repo, const Holds& holds) {
  const std::string moment = "'" + holds.moment().string() + "'";
  write_program(repo.file(".git/hooks/pre-commit"),
                "[ \"$(cat " + moment + " 2>/dev/null)\" = pre-commit ] || exit 0\n" + holds.wait_script());
  write_program(repo.file(".git/hooks/reference-transaction"),
                "cat >/dev/null\n[ \"$(cat " + moment + " 2>/dev/null)\" = \"$1\" ] || exit 0\n" +
                    holds.wait_script());
  // The smudge of the files in d0 (the first git writes) passes each as it is; the 30th holds.
  const fs::path smudge = holds.folder / "smudge";
  write_program(smudge, "cat\n[ \"$(cat " + moment + " 2>/dev/null)\" = smudge ] || exit 0\n" +
                            "n=$(($(cat '" + holds.count().string() + "' 2>/dev/null || echo 0) + 1))\n" +
                            "echo $n > '" + holds.count().string() + "'\n[ $n -eq 30 ] || exit 0\n" +
                            holds.wait_script());
  repo.git({"config", "filter.held.smudge", smudge.string()});
}

inline TestRepo base_repo(const std::string& hint, const Holds& holds) {
  auto repo = TestRepo::create(hint);
  testkit::Files files{{".gitattributes", "d0/** filter=held\n"}};
  for (int i = 0; i < kFiles; ++i) files.push_back({tracked(i), base_of(i)});
  repo.commit("base", files);
  plant_holds(repo, holds);
  return repo;
}

inline std::vector<std::string> locks_left(const TestRepo& repo) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(repo.path() / ".git")) {
    const std::string name = e.path().filename().string();
    if (name.size() > 5 && name.substr(name.size() - 5) == ".lock") out.push_back(name);
  }
  return out;
}

// What a terminal's git and the program can do next: git stages a new file, the program
// takes it out of the index again.
inline void both_write(TestRepo& repo, Repository& handle, const std::string& when) {
  repo.write("next.txt", "next\n");
  EXPECT_EQ(repo.git_run({"add", "next.txt"}).code, 0) << when;
  const auto unstaged = engine().unstage_paths(handle, {"next.txt"});
  EXPECT_TRUE(unstaged.ok()) << when << ": " << failure_text(unstaged);
  repo.remove("next.txt");
}

// The checks every outcome shares: the next open leaves nothing of the dead run, git's
// object store is sound, and both git and the program write.
inline Repository opened_clean(TestRepo& repo, const std::string& when) {
  auto handle = open(repo);
  EXPECT_EQ(locks_left(repo), std::vector<std::string>{}) << when;
  EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{}) << when;
  EXPECT_EQ(repo.git_run({"fsck", "--no-progress"}).code, 0) << when;
  return handle;
}

}  // namespace tarnwick::git::test
