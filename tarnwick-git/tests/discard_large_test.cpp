// Discarding large files: the working tree and the index end as git checkout leaves a twin,
// whether the objects are loose or packed, and a discard that fails on one of them leaves
// every file and the index as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "helpers.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

// A few megabytes of lines that name the file and what they hold, larger than what is
// written in one piece.
std::string large(const std::string& what, std::size_t mb) {
  std::string out;
  out.reserve(mb << 20);
  for (std::size_t i = 0; out.size() < (mb << 20); ++i) out += what + ", line " + std::to_string(i) + "\n";
  return out;
}

// What git says of the repository, its index, and every file of the working tree (the git
// folder left out) with its executable bit and its bytes (a large file's as its size and a
// digest, so that a failure prints a readable line).
std::string state(const TestRepo& r) {
  return status_and_index(r) + working_tree_rows(r, [&](const fs::directory_entry& e, const std::string& rel) {
           if (e.is_directory()) return rel + "\tfolder";
           const bool exec = (fs::status(e.path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
           const std::string bytes = r.read(rel);
           return rel + (exec ? "\texec " : "\tfile ") +
                  (bytes.size() < 4096 ? bytes
                                       : std::to_string(bytes.size()) + " bytes, digest " +
                                             std::to_string(std::hash<std::string>{}(bytes)));
         });
}

fs::path loose_object(const TestRepo& r, const std::string& what) {
  const std::string id = trimmed(r.git({"rev-parse", what}));
  return r.path() / ".git" / "objects" / id.substr(0, 2) / id.substr(2);
}

}  // namespace

// Large files of every kind a discard meets (modified, deleted with their folder, staged,
// executable, ones that line endings or a filter driver change on their way out) beside a
// small one, from loose objects and from a pack.
TEST(DiscardLarge, EndsAsGitCheckoutLeavesATwin) {
  struct Case {
    const char* name;
    bool packed;
  } cases[] = {{"loose objects", false}, {"packed objects", true}};
  for (const auto& c : cases) {
    auto make = [&] {
      auto repo = TestRepo::create();
      repo.git({"config", "filter.up.smudge", "tr a-z A-Z"});
      repo.git({"config", "filter.up.clean", "tr A-Z a-z"});
      repo.commit("base", {{".gitattributes", "*.txt eol=crlf\n*.up filter=up\n"},
                           {"shout.up", large("shout", 5)},
                           {"big.bin", large("big", 6)},
                           {"deep/er/down.bin", large("down", 6)},
                           {"run.sh", large("#!/bin/sh\necho run", 5)},
                           {"text.txt", large("text", 5)},
                           {"small.txt", "small\n"}});
      repo.git({"update-index", "--chmod=+x", "run.sh"});
      repo.git({"commit", "-q", "-m", "executable"});
      if (c.packed) repo.git({"gc", "-q", "--prune=now"});
      repo.write("big.bin", large("edited big", 6)).write("run.sh", "edited\n").write("small.txt", "edited\n");
      repo.remove("shout.up");
      repo.write("text.txt", large("edited text", 5)).add({"text.txt"}).write("text.txt", "edited again\n");
      fs::remove_all(repo.path() / "deep");
      return repo;
    };
    const Paths paths = {"big.bin", "deep", "run.sh", "shout.up", "small.txt", "text.txt"};
    auto repo = make();
    EXPECT_EQ(c.packed, !fs::exists(loose_object(repo, "HEAD:big.bin"))) << c.name;
    auto handle = open(repo);
    ASSERT_GIT_OK(engine().discard_paths(handle, paths));
    auto twin = make();
    twin.git(concat({"checkout", "HEAD", "--"}, paths));
    EXPECT_EQ(state(repo), state(twin)) << c.name;
    EXPECT_EQ(repo.git({"status", "--porcelain=v2", "-z", "--untracked-files=all"}), "") << c.name;
    EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{}) << c.name;
  }
}

// One object that cannot be read (gone from the store, or cut short so that only its
// header reads) stops the discard: the large file written before it and the small one go
// back to their edits, the deleted one stays deleted, and the index stays as it was.
TEST(DiscardLarge, AFailureOnOneFileLeavesEveryFileAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    bool names_path;  // the failure says which file could not be written
  } cases[] = {
      {"object missing", [](const fs::path& p) { fs::remove(p); }, false},
      {"object cut short", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }, true},
  };
  for (const auto& c : cases) {
    auto repo = TestRepo::create();
    repo.commit("base", {{"a.bin", large("a", 5)}, {"b.bin", large("b", 5)}, {"c.bin", large("c", 5)},
                         {"s.txt", "small\n"}});
    const fs::path object = loose_object(repo, "HEAD:b.bin");
    fs::permissions(object, fs::perms::owner_write, fs::perm_options::add);
    c.damage(object);
    repo.write("a.bin", "edited a\n").write("b.bin", "edited b\n").remove("c.bin").write("s.txt", "edited\n");
    const std::string before = state(repo);
    auto handle = open(repo);
    const std::string failure = failure_text(engine().discard_paths(handle, {"a.bin", "b.bin", "c.bin", "s.txt"}));
    EXPECT_NE(failure, "<ok>") << c.name;
    if (c.names_path) EXPECT_NE(failure.find("'b.bin'"), std::string::npos) << c.name << ": " << failure;
    EXPECT_EQ(state(repo), before) << c.name;
    EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{}) << c.name;
  }
}

// git streaming a large file that gives a byte now and then, each within the bound, is
// stopped as a silent one is, once the bound passes without progress: the discard fails
// with the stop's text and leaves every file and the index as they were.
TEST(DiscardLarge, AStreamThatOnlyDripsIsStoppedAsStalled) {
  LocalIdleLimit idle(std::chrono::seconds(3));
  auto repo = TestRepo::create("discard-drip");
  repo.commit("base", {{"a.bin", large("a", 5)}, {"s.txt", "small\n"}});
  repo.write("a.bin", "edited a\n").write("s.txt", "edited\n");
  const std::string before = state(repo);
  auto handle = open(repo);
  // The stream of the blob drips (for a minute at the most); every other git run is git's.
  GitShim::get().fake(
      "case \" $* \" in *' cat-file blob '*) for i in $(seq 60); do printf x; sleep 1; done; exit 0;; esac\n"
      "exec \"$TARNWICK_REAL_GIT\" \"$@\"\n");
  const auto started = std::chrono::steady_clock::now();
  const std::string failure = failure_text(engine().discard_paths(handle, {"a.bin", "s.txt"}));
  GitShim::get().unfake();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));
  EXPECT_NE(failure.find(translate("error.git.stalledLocal", {{"seconds", "3"}})), std::string::npos) << failure;
  EXPECT_NE(failure.find("'a.bin'"), std::string::npos) << failure;
  EXPECT_EQ(state(repo), before);
  EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{});
}
