// Filter drivers as git runs them, judged against git on twin repositories: git-lfs as its
// own installation sets it up, clean and smudge commands of the user's and of the
// repository's configuration, required drivers that fail, and a long-running process of
// the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "helpers.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

// Bytes that no text filter leaves alone and no compression shrinks much.
std::string big_content(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

std::vector<std::string> listed(Repository& repo) {
  auto entries = engine().status_entries(repo);
  if (!entries.ok()) throw std::runtime_error("status failed: " + text_of(entries.error()));
  std::vector<std::string> out;
  for (const auto& e : entries.value()) out.push_back(e.path + (e.staged ? " staged" : " unstaged"));
  return out;
}

// git's own view of the same state, in the same form (`options` before the command).
std::vector<std::string> listed_by_git(const TestRepo& r, const Args& options = {}) {
  std::vector<std::string> out;
  for (const auto& line : lines(r.git(concat(options, {"status", "--porcelain", "--untracked-files=all"})))) {
    const std::string path = line.substr(3);
    if (line[0] != ' ' && line[0] != '?') out.push_back(path + " staged");
    if (line[1] != ' ') out.push_back(path + " unstaged");
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A file's mtime moved on, its bytes the same: what an editor's save or a build leaves.
void touch(const TestRepo& r, const std::string& rel) {
  const auto p = r.file(rel);
  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
}

// ---------------------------------------------------------------------------------------
// git-lfs, installed for the user as "git lfs install" does it.

class LfsFilters : public ::testing::Test {
 protected:
  void SetUp() override { testkit::git(testkit::IsolatedEnv::get().home(), {"lfs", "install", "--skip-repo"}); }

  // A repository tracking "*.bin" with git-lfs, the attributes committed.
  static TestRepo lfs_repo(const std::string& hint) {
    auto r = TestRepo::create(hint);
    r.git({"lfs", "track", "*.bin"});
    r.git({"add", ".gitattributes"});
    r.git({"commit", "-q", "-m", "track"});
    return r;
  }

  UserConfig user_;
};

TEST_F(LfsFilters, StageCommitDiscardAndStatusMatchGit) {
  auto ours = lfs_repo("lfs-ours");
  auto theirs = lfs_repo("lfs-git");
  const std::string big = big_content(300'000, 1), other = big_content(70'000, 2);
  for (auto* r : {&ours, &theirs}) {
    r->write("big.bin", big);
    r->write("dir/other.bin", other);
    r->write("plain.txt", "plain\n");
  }
  auto repo = open(ours);
  // One named file, then everything.
  ASSERT_GIT_OK(engine().stage_paths(repo, {"big.bin"}));
  theirs.git({"add", "big.bin"});
  EXPECT_EQ(ours.git({"ls-files", "-s"}), theirs.git({"ls-files", "-s"}));
  ASSERT_GIT_OK(engine().stage_paths(repo, {}));
  theirs.git({"add", "-A"});
  EXPECT_EQ(ours.git({"ls-files", "-s"}), theirs.git({"ls-files", "-s"}));
  const std::string pointer = ours.git({"cat-file", "-p", ":big.bin"});
  EXPECT_EQ(pointer.rfind("version https://git-lfs.github.com/spec/v1\n", 0), 0u) << pointer;
  EXPECT_EQ(pointer, theirs.git({"cat-file", "-p", ":big.bin"}));
  // The object itself is where git-lfs keeps it.
  EXPECT_EQ(ours.git({"lfs", "ls-files", "-n"}), theirs.git({"lfs", "ls-files", "-n"}));
  EXPECT_EQ(ours.git({"lfs", "fsck"}).find("corrupt"), std::string::npos);

  ASSERT_GIT_OK(engine().commit_staged(repo, "add", false));
  theirs.git({"commit", "-q", "-m", "add"});
  EXPECT_EQ(ours.git({"rev-parse", "HEAD^{tree}"}), theirs.git({"rev-parse", "HEAD^{tree}"}));

  // Touched but unchanged: listed by neither.
  touch(ours, "big.bin");
  touch(theirs, "big.bin");
  EXPECT_EQ(listed(repo), listed_by_git(theirs));
  EXPECT_TRUE(listed(repo).empty());

  // Changed, then discarded: the real content comes back, as git's checkout writes it.
  for (auto* r : {&ours, &theirs}) {
    r->write("big.bin", "scribbled over\n");
    r->remove("dir/other.bin");
  }
  EXPECT_EQ(sorted(listed(repo)), listed_by_git(theirs));
  ASSERT_GIT_OK(engine().discard_paths(repo, {"big.bin", "dir/other.bin"}));
  theirs.git({"checkout", "--", "big.bin", "dir/other.bin"});
  EXPECT_EQ(ours.read("big.bin"), big);
  EXPECT_EQ(ours.read("big.bin"), theirs.read("big.bin"));
  EXPECT_EQ(ours.read("dir/other.bin"), other);
  EXPECT_TRUE(listed(repo).empty());
  EXPECT_EQ(ours.git({"status", "--porcelain"}), "");
}

TEST_F(LfsFilters, SwitchingBranchesWritesTheRealContent) {
  auto r = lfs_repo("lfs-switch");
  const std::string first = big_content(100'000, 3), second = big_content(120'000, 4);
  r.write("big.bin", first);
  r.git({"add", "big.bin"});
  r.git({"commit", "-q", "-m", "first"});
  r.git({"checkout", "-q", "-b", "other"});
  r.write("big.bin", second);
  r.write("new.bin", first);
  r.git({"add", "-A"});
  r.git({"commit", "-q", "-m", "second"});
  r.git({"checkout", "-q", "main"});
  auto repo = open(r);
  ASSERT_GIT_OK(engine().switch_branch(repo, "other"));
  EXPECT_EQ(r.read("big.bin"), second);
  EXPECT_EQ(r.read("new.bin"), first);
  ASSERT_GIT_OK(engine().switch_branch(repo, "main"));
  EXPECT_EQ(r.read("big.bin"), first);
  EXPECT_FALSE(r.exists("new.bin"));
  EXPECT_EQ(r.git({"status", "--porcelain"}), "");
}

// A figure of /proc/self/status ("VmRSS", "VmHWM"), in KiB; -1 where there is none.
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

// A status of a large file that git-lfs cleans streams the file through the driver, as git
// does: the program's peak memory grows by far less than the file, on the first status (the
// file touched) as on the second (its answer kept).
TEST_F(LfsFilters, StatusOfALargeFileHoldsNoneOfItInMemory) {
  auto r = lfs_repo("lfs-large");
  constexpr std::size_t kSize = 160u << 20, kChunk = 1u << 20;
  {
    std::ofstream out(r.file("large.bin"), std::ios::binary);
    std::string chunk = big_content(kChunk, 5);
    for (std::size_t n = 0; n < kSize / kChunk; ++n) {
      chunk[n % kChunk] ^= 1;
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  r.git({"add", "large.bin"});
  r.git({"commit", "-q", "-m", "large"});
  ASSERT_EQ(r.git({"lfs", "ls-files", "-n"}), "large.bin\n");
  fs::last_write_time(r.file("large.bin"), fs::file_time_type::clock::now() - std::chrono::minutes(1));
  auto repo = open(r);
  for (const char* round : {"first", "second"}) {
    SCOPED_TRACE(round);
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts again from here
    const long start = status_kib("VmRSS"), reset = status_kib("VmHWM");
    if (start < 0 || reset - start > (16 << 10)) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    EXPECT_TRUE(listed(repo).empty());
    const long growth = status_kib("VmHWM") - start;
    EXPECT_LT(growth, 64 << 10) << growth << " KiB for a file of " << (kSize >> 10) << " KiB";
  }
}

// ---------------------------------------------------------------------------------------
// Clean and smudge commands.

class CommandFilters : public ::testing::Test {
 protected:
  UserConfig user_;
  MarkingPrograms programs_{"filter-marks"};
};

// Twin repositories with "*.t filter=up" committed (files "a.t" = "hello\n", "b.t").
std::pair<TestRepo, TestRepo> twins(const std::string& hint, const std::string& attributes = "*.t filter=up\n") {
  auto make = [&](const std::string& h) {
    auto r = TestRepo::create(h);
    r.commit("attributes", {{".gitattributes", attributes}});
    return r;
  };
  return {make(hint + "-ours"), make(hint + "-git")};
}

// Whose configuration defines the driver: each runs for the writes the user asks for, and
// only the user's own runs for reads (status, diffs).
TEST_F(CommandFilters, UsersAndRepositorysDriversRunForWritesAndOnlyTheUsersForReads) {
  struct Case {
    const char* where;
    bool runs_for_reads;
  } cases[] = {{"user", true}, {"repository", false}, {"environment", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    auto [ours, theirs] = twins(std::string("drv-") + c.where);
    const std::string clean = programs_.add("clean", "tr a-z A-Z");
    const std::string smudge = programs_.add("smudge", "tr A-Z a-z");
    std::vector<std::pair<std::string, std::string>> env_entries;
    if (std::string(c.where) == "user") {
      user_.set("filter.up.clean", clean);
      user_.set("filter.up.smudge", smudge);
    } else {
      for (auto* r : {&ours, &theirs}) {
        r->git({"config", "filter.up.clean", clean});
        r->git({"config", "filter.up.smudge", smudge});
      }
    }
    if (std::string(c.where) == "environment") {
      // The user's GIT_CONFIG_COUNT entries: the repository's own definition gives way.
      const std::string other_clean = programs_.add("envclean", "tr a-z A-Z");
      setenv("GIT_CONFIG_COUNT", "1", 1);
      setenv("GIT_CONFIG_KEY_0", "filter.up.clean", 1);
      setenv("GIT_CONFIG_VALUE_0", other_clean.c_str(), 1);
    }
    for (auto* r : {&ours, &theirs}) r->write("a.t", "hello\n").write("b.t", "bee\n");
    auto repo = open(ours);
    ASSERT_GIT_OK(engine().stage_paths(repo, {"a.t", "b.t"}));
    theirs.git({"add", "a.t", "b.t"});
    EXPECT_EQ(ours.git({"ls-files", "-s"}), theirs.git({"ls-files", "-s"}));
    EXPECT_EQ(ours.git({"cat-file", "-p", ":a.t"}), "HELLO\n");
    for (auto* r : {&ours, &theirs}) r->git({"commit", "-q", "-m", "files"});
    programs_.marks_left();

    // Touched, unchanged: git's status runs the clean command and lists nothing.
    touch(ours, "a.t");
    const auto seen = listed(repo);
    if (c.runs_for_reads) {
      EXPECT_TRUE(seen.empty()) << seen.size();
      EXPECT_NE(programs_.marks_left(), "");
    } else {
      EXPECT_EQ(programs_.marks_left(), "");
    }
    // A changed file's diff is of the cleaned content where the driver runs for reads.
    ours.write("a.t", "hello there\n");
    auto diff = engine().working_file_diff(repo, "a.t", false, std::nullopt);
    ASSERT_GIT_OK(diff);
    ASSERT_TRUE(diff.value().has_value());
    std::string added;
    for (const auto& h : diff.value()->hunks)
      for (const auto& l : h.lines)
        if (l.kind == DiffLineKind::Add) added += l.content;
    EXPECT_EQ(added, c.runs_for_reads ? "HELLO THERE" : "hello there");
    EXPECT_EQ(programs_.marks_left() != "", c.runs_for_reads);

    // Discard writes what the smudge command gives, as git's checkout does.
    theirs.write("a.t", "hello there\n");
    ASSERT_GIT_OK(engine().discard_paths(repo, {"a.t"}));
    theirs.git({"checkout", "--", "a.t"});
    EXPECT_EQ(ours.read("a.t"), "hello\n");
    EXPECT_EQ(ours.read("a.t"), theirs.read("a.t"));
    EXPECT_NE(programs_.marks_left(), "");
    unsetenv("GIT_CONFIG_COUNT");
    unsetenv("GIT_CONFIG_KEY_0");
    unsetenv("GIT_CONFIG_VALUE_0");
    testkit::write_file(testkit::IsolatedEnv::get().home() / ".gitconfig", "");
  }
}

// A status of a file touched but unchanged runs the user's clean command once: its answer
// is kept while the file stays exactly as it was, and the command runs again once the file
// is written, even with other bytes of the same size and its old mtime put back.
TEST_F(CommandFilters, StatusKeepsTheCleanAnswerWhileTheFileStaysAsItWas) {
  auto r = TestRepo::create("clean-kept");
  r.commit("attributes", {{".gitattributes", "*.t filter=up\n"}});
  user_.set("filter.up.clean", programs_.add("clean", "tr a-z A-Z"));
  user_.set("filter.up.smudge", programs_.add("smudge", "tr A-Z a-z"));
  r.write("a.t", "hello\n");
  auto repo = open(r);
  ASSERT_GIT_OK(engine().stage_paths(repo, {"a.t"}));
  r.git({"commit", "-q", "-m", "a"});
  // Touched into the past, as an unpacked archive or a build leaves a file.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  fs::last_write_time(r.file("a.t"), long_ago);
  programs_.marks_left();
  EXPECT_TRUE(listed(repo).empty());
  EXPECT_NE(programs_.marks_left(), "");
  EXPECT_TRUE(listed(repo).empty());
  EXPECT_EQ(programs_.marks_left(), "");

  r.write("a.t", "world\n");
  fs::last_write_time(r.file("a.t"), long_ago);
  EXPECT_EQ(listed(repo), std::vector<std::string>{"a.t unstaged"});
  EXPECT_NE(programs_.marks_left(), "");
  ASSERT_GIT_OK(engine().stage_paths(repo, {"a.t"}));
  EXPECT_EQ(r.git({"cat-file", "-p", ":a.t"}), "WORLD\n");
  testkit::write_file(testkit::IsolatedEnv::get().home() / ".gitconfig", "");
}

// A file whose size is not its index entry's is modified, as git and libgit2 take it, even
// where its clean gives the committed bytes: no driver runs for it.
TEST_F(CommandFilters, AFileOfAnotherSizeIsModifiedWithoutItsCleanRunning) {
  auto [ours, theirs] = twins("size", "*.t filter=nosp\n");
  user_.set("filter.nosp.clean", programs_.add("clean", "tr -d ' '"));
  user_.set("filter.nosp.smudge", "cat");
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  for (auto* r : {&ours, &theirs}) {
    r->write("a.t", "ab\n").write("b.t", "same\n");
    // Old enough that the index's stat data vouch for them.
    for (const char* f : {"a.t", "b.t"}) fs::last_write_time(r->file(f), long_ago);
    r->git({"add", "a.t", "b.t"});
    r->git({"commit", "-q", "-m", "files"});
    r->write("a.t", "a b\n");
  }
  auto repo = open(ours);
  programs_.marks_left();
  EXPECT_EQ(listed(repo), std::vector<std::string>{"a.t unstaged"});
  EXPECT_EQ(programs_.marks_left(), "");
  EXPECT_EQ(listed_by_git(theirs), std::vector<std::string>{"a.t unstaged"});
  testkit::write_file(testkit::IsolatedEnv::get().home() / ".gitconfig", "");
}

// What a running instance kept of files touched but unchanged gives way once what decides
// their clean changes: a rule of an attribute file (changed, added below, or in
// info/attributes) or the user's driver. Its status then answers what git's answers on a twin
// whose statuses, like ours, never wrote the index (git --no-optional-locks), and what a new
// instance answers.
TEST_F(CommandFilters, KeptCleanAnswersGiveWayWhenARuleOrTheDriverChanges) {
  struct Case {
    const char* name;
    std::function<void(TestRepo&)> change;  // on both twins; the user's settings are shared
  } cases[] = {
      {"the rule removed from .gitattributes", [](TestRepo& r) { r.write(".gitattributes", "\n"); }},
      {"the driver's clean is cat", [this](TestRepo&) { user_.set("filter.up.clean", "cat"); }},
      {"a rule in a new .gitattributes below", [](TestRepo& r) { r.write("sub/.gitattributes", "*.t -filter\n"); }},
      {"a rule in info/attributes", [](TestRepo& r) { r.write(".git/info/attributes", "*.t -filter\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ours, theirs] = twins(std::string("rules-") + c.name);
    user_.set("filter.up.clean", programs_.add("clean", "tr a-z A-Z"));
    user_.set("filter.up.smudge", "cat");
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    for (auto* r : {&ours, &theirs}) {
      r->write("a.t", "hello\n").write("sub/b.t", "bee\n");
      r->git({"add", "a.t", "sub/b.t"});
      r->git({"commit", "-q", "-m", "files"});
      // Touched into the past: the index's stat data no longer vouch for them.
      for (const char* f : {"a.t", "sub/b.t"}) fs::last_write_time(r->file(f), long_ago);
    }
    EXPECT_EQ(theirs.git({"cat-file", "-p", ":a.t"}), "HELLO\n");
    auto unrefreshed = [&] { return listed_by_git(theirs, {"--no-optional-locks"}); };
    auto repo = open(ours);
    programs_.marks_left();
    EXPECT_TRUE(listed(repo).empty());
    EXPECT_NE(programs_.marks_left(), "");
    EXPECT_TRUE(listed(repo).empty());
    EXPECT_EQ(programs_.marks_left(), "") << "the second status keeps what the first found";
    EXPECT_EQ(unrefreshed(), std::vector<std::string>{});

    c.change(ours);
    if (std::string(c.name) != "the driver's clean is cat") c.change(theirs);
    const auto expected = unrefreshed();
    EXPECT_NE(expected, std::vector<std::string>{});
    EXPECT_EQ(sorted(listed(repo)), expected);
    EXPECT_EQ(sorted(listed(repo)), expected) << "a second status";
    auto fresh = open(ours);
    EXPECT_EQ(sorted(listed(fresh)), expected) << "a new instance";
    testkit::write_file(testkit::IsolatedEnv::get().home() / ".gitconfig", "");
  }
}

// A required driver that fails or cannot be found refuses the stage and the discard: the
// index and the file stay as they were. One that is not required lets the content through,
// as git does; so does a driver without a command for the direction.
TEST_F(CommandFilters, FailingMissingAndOneWayDrivers) {
  struct Case {
    const char* name;
    const char* clean;
    const char* smudge;
    bool required;
    bool fails;          // the stage
    bool discard_fails;
  } cases[] = {
      {"failing", "echo broken >&2; exit 3", "exit 3", true, true, true},
      {"missing", "/nonexistent/filter-program", "/nonexistent/filter-program", true, true, true},
      {"lenient", "exit 3", "exit 3", false, false, false},
      {"cleanonly", "tr a-z A-Z", "", false, false, false},
      {"cleanonlyrequired", "tr a-z A-Z", "", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ours, theirs] = twins(std::string("req-") + c.name, "*.t filter=" + std::string(c.name) + "\n");
    for (auto* r : {&ours, &theirs}) {
      const std::string base = std::string("filter.") + c.name + ".";
      r->git({"config", base + "clean", c.clean});
      if (*c.smudge) r->git({"config", base + "smudge", c.smudge});
      r->git({"config", base + "required", c.required ? "true" : "false"});
    }
    // The committed version, made without the driver.
    const Args off = {"-c", std::string("filter.") + c.name + ".clean=", "-c",
                      std::string("filter.") + c.name + ".required=false"};
    for (auto* r : {&ours, &theirs}) {
      r->write("a.t", "stored\n");
      r->git(concat(off, {"add", "a.t"}));
      r->git(concat(off, {"commit", "-q", "-m", "a"}));
      r->write("a.t", "edited\n");
    }
    auto repo = open(ours);
    const std::string before = ours.git({"ls-files", "-s"});
    auto staged = engine().stage_paths(repo, {"a.t"});
    const bool git_staged = theirs.git_run({"add", "a.t"}).code == 0;
    EXPECT_EQ(staged.ok(), !c.fails) << failure_text(staged);
    EXPECT_EQ(git_staged, !c.fails);
    EXPECT_EQ(ours.git({"ls-files", "-s"}), theirs.git({"ls-files", "-s"}));
    if (c.fails) {
      EXPECT_EQ(ours.git({"ls-files", "-s"}), before);
      EXPECT_NE(failure_text(staged).find(c.name), std::string::npos) << failure_text(staged);
    }
    if (std::string(c.name) == "failing") EXPECT_NE(failure_text(staged).find("broken"), std::string::npos);

    // git's checkout removes the file before its smudge fails; the discard keeps it.
    auto discarded = engine().discard_paths(repo, {"a.t"});
    const bool git_discarded = theirs.git_run({"checkout", "HEAD", "--", "a.t"}).code == 0;
    EXPECT_EQ(discarded.ok(), !c.discard_fails) << failure_text(discarded);
    EXPECT_EQ(git_discarded, !c.discard_fails);
    if (discarded.ok()) {
      EXPECT_EQ(ours.read("a.t"), theirs.read("a.t"));
    } else {
      EXPECT_EQ(ours.read("a.t"), "edited\n");
      // The refusal names the driver and the file, in the interface language.
      const std::string said = failure_text(discarded);
      EXPECT_NE(said.find(c.name), std::string::npos) << said;
      EXPECT_NE(said.find("a.t"), std::string::npos) << said;
      EXPECT_EQ(said.find("internal error"), std::string::npos) << said;
    }
  }
}

// "%f" is the path quoted for the shell, whatever the name holds; "%%" is a percent sign.
TEST_F(CommandFilters, PathArgumentQuotedAsGitQuotesIt) {
  auto [ours, theirs] = twins("pathq", "*.t filter=named\n");
  const fs::path marks = testkit::IsolatedEnv::get().new_folder("pathq-marks");
  for (auto* r : {&ours, &theirs}) {
    const std::string file = (marks / (r == &ours ? "ours" : "git")).string();
    r->git({"config", "filter.named.clean", "printf '%%s|' %f >>'" + file + "'; cat"});
  }
  const std::vector<std::string> names = {"with space.t", "quote'd.t", "bang!.t", "dollar $HOME.t", "back\\slash.t",
                                          "semi;colon.t"};
  for (auto* r : {&ours, &theirs})
    for (const auto& n : names) r->write(n, "x\n");
  auto repo = open(ours);
  ASSERT_GIT_OK(engine().stage_paths(repo, names));
  theirs.add(names);
  const auto got = testkit::read_file(marks / "ours");
  EXPECT_EQ(sorted(testkit::split(got, '|')), sorted(names));
  EXPECT_EQ(sorted(testkit::split(got, '|')), sorted(testkit::split(testkit::read_file(marks / "git"), '|')));
}

// Taking one side of a conflict writes that side as a checkout would: smudged.
TEST_F(CommandFilters, ResolvingWithASideWritesItsSmudgedContent) {
  auto [ours, theirs] = twins("side");
  for (auto* r : {&ours, &theirs}) {
    r->git({"config", "filter.up.clean", "tr a-z A-Z"});
    r->git({"config", "filter.up.smudge", "tr A-Z a-z"});
    r->fork({.base = {{"a.t", "base\n"}}, .side = {{"a.t", "theirs\n"}}, .main = {{"a.t", "ours\n"}}});
    stop_in(*r, "merge");
  }
  auto repo = open(ours);
  ASSERT_GIT_OK(engine().resolve_with_side(repo, "a.t", true));
  theirs.git({"checkout", "--theirs", "--", "a.t"});
  theirs.git({"add", "a.t"});
  EXPECT_EQ(ours.read("a.t"), "theirs\n");
  EXPECT_EQ(ours.read("a.t"), theirs.read("a.t"));
  EXPECT_EQ(ours.git({"ls-files", "-s"}), theirs.git({"ls-files", "-s"}));
}

// ---------------------------------------------------------------------------------------
// A long-running process of the test's own (in Perl, which git itself needs): it marks each start, upper-cases on clean and
// lower-cases on smudge, and answers status=error for "bad.t" (abort for "stop.t").

std::string process_script() {
  return R"PL(use strict;
binmode STDIN; binmode STDOUT; $| = 1;
open(my $mark, '>>', $ARGV[0]) or die; print $mark "start\n"; close $mark;
sub take { my ($n) = @_; my $buf = '';
  while (length($buf) < $n) { my $r = read(STDIN, $buf, $n - length($buf), length($buf)); exit 0 unless $r; }
  return $buf; }
sub packet { my $n = hex(take(4)); return undef if $n == 0; return take($n - 4); }
sub list { my @l; while (defined(my $p = packet())) { $p =~ s/\n\z//; push @l, $p; } return @l; }
sub put { my ($d) = @_; printf STDOUT "%04x", length($d) + 4; print STDOUT $d; }
sub flush { print STDOUT "0000"; }
die "greeting" unless join(' ', list()) eq 'git-filter-client version=2';
put("git-filter-server\n"); put("version=2\n"); flush();
list(); put("capability=clean\n"); put("capability=smudge\n"); flush();
while (1) {
  my %meta = map { split(/=/, $_, 2) } list();
  my $data = ''; while (defined(my $p = packet())) { $data .= $p; }
  if ($meta{pathname} =~ /bad\.t\z/) { put("status=error\n"); flush(); next; }
  if ($meta{pathname} =~ /stop\.t\z/) { put("status=abort\n"); flush(); next; }
  my $out = $meta{command} eq 'clean' ? uc($data) : lc($data);
  put("status=success\n"); flush();
  for (my $i = 0; $i < length($out); $i += 65516) { put(substr($out, $i, 65516)); }
  flush(); flush();
}
)PL";
}

TEST_F(CommandFilters, ProcessServesEveryFileOfTheCallAndItsErrorsAreGits) {
  struct Case {
    const char* name;
    bool required;
    std::vector<std::string> files;
    bool fails;
  } cases[] = {
      {"many", true, {"a.t", "b.t", "dir/c.t", "d.t", "big.t"}, false},
      {"erroring-required", true, {"a.t", "bad.t", "b.t"}, true},
      {"erroring", false, {"a.t", "bad.t", "b.t"}, false},
      {"aborting", false, {"a.t", "stop.t", "z.t"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ours, theirs] = twins(std::string("proc-") + c.name, "*.t filter=proc\n");
    const fs::path folder = testkit::IsolatedEnv::get().new_folder("proc");
    testkit::write_file(folder / "filter.pl", process_script());
    for (auto* r : {&ours, &theirs}) {
      const std::string starts = (folder / (r == &ours ? "ours" : "git")).string();
      r->git({"config", "filter.proc.process", "perl '" + (folder / "filter.pl").string() + "' '" + starts + "'"});
      r->git({"config", "filter.proc.required", c.required ? "true" : "false"});
    }
    for (auto* r : {&ours, &theirs})
      for (const auto& f : c.files) r->write(f, f == "big.t" ? std::string(200'000, 'q') : "content of " + f + "\n");
    auto repo = open(ours);
    const auto staged = engine().stage_paths(repo, {});
    const bool git_staged = theirs.git_run({"add", "-A"}).code == 0;
    EXPECT_EQ(staged.ok(), !c.fails) << failure_text(staged);
    EXPECT_EQ(git_staged, !c.fails);
    EXPECT_EQ(ours.git({"ls-files", "-s"}), theirs.git({"ls-files", "-s"}));
    // One process for the whole call.
    EXPECT_EQ(testkit::read_file(folder / "ours"), "start\n");
    if (c.fails) {
      EXPECT_NE(failure_text(staged).find("bad.t"), std::string::npos) << failure_text(staged);
      continue;
    }
    EXPECT_EQ(ours.git({"cat-file", "-p", ":a.t"}), "CONTENT OF A.T\n");
    // Discard of them all: the smudged content, one process again.
    for (auto* r : {&ours, &theirs}) {
      r->git({"commit", "-q", "-m", "files"});
      for (const auto& f : c.files) r->remove(f);
    }
    testkit::write_file(folder / "ours", "");
    ASSERT_GIT_OK(engine().discard_paths(repo, c.files));
    std::vector<std::string> checkout = {"checkout", "--"};
    checkout.insert(checkout.end(), c.files.begin(), c.files.end());
    theirs.git(checkout);
    for (const auto& f : c.files) EXPECT_EQ(ours.read(f), theirs.read(f)) << f;
    EXPECT_EQ(testkit::read_file(folder / "ours"), "start\n");
  }
}

// A status keeps what it found for a file touched but unchanged by the file's stat data, as
// git's refreshed index does: while the file stays as it was, the next status starts no
// driver and reads nothing. A file whose mtime does not lie safely before the status looked
// at it (racily clean, as git says; here a time ahead of the clock) is cleaned again by every
// status. Either way an edit of the same size is seen, even with the mtime put back by hand:
// its ctime moved on. git, which keeps whole seconds, misses that one when the edit falls in
// the ctime's second; for the racy file it compares the bytes as we do.
TEST_F(CommandFilters, StatusTrustsAKeptAnswerByStatDataOnlyForASettledFile) {
  struct Case {
    const char* name;
    std::chrono::minutes mtime;  // from now
    bool kept;
  } cases[] = {{"settled", std::chrono::minutes(-1), true}, {"racy", std::chrono::minutes(60), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ours, theirs] = twins(std::string("stat-") + c.name, "*.t filter=proc\n");
    const fs::path folder = testkit::IsolatedEnv::get().new_folder("stat-proc");
    testkit::write_file(folder / "filter.pl", process_script());
    const fs::path marks = folder / "marks";
    // The user's own driver, which reads run too.
    user_.set("filter.proc.process", "perl '" + (folder / "filter.pl").string() + "' '" + marks.string() + "'");
    user_.set("filter.proc.required", "true");
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    for (auto* r : {&ours, &theirs}) {
      r->write("a.t", "hello\n").write("b.t", "other\n");
      // Old enough that the index's stat data vouch for them.
      for (const char* f : {"a.t", "b.t"}) fs::last_write_time(r->file(f), long_ago);
      r->git({"add", "a.t", "b.t"});
      r->git({"commit", "-q", "-m", "files"});
    }
    const auto when = fs::file_time_type::clock::now() + c.mtime;
    for (auto* r : {&ours, &theirs}) fs::last_write_time(r->file("a.t"), when);
    auto repo = open(ours);
    auto starts = [&] {
      const std::string s = fs::exists(marks) ? testkit::read_file(marks) : "";
      testkit::write_file(marks, "");
      return s;
    };
    starts();
    EXPECT_TRUE(listed(repo).empty());
    EXPECT_EQ(starts(), "start\n");
    EXPECT_EQ(listed_by_git(theirs), std::vector<std::string>{});
    starts();
    EXPECT_TRUE(listed(repo).empty());
    EXPECT_EQ(starts(), c.kept ? "" : "start\n");

    // The same size, other bytes, the mtime put back: listed by both.
    for (auto* r : {&ours, &theirs}) {
      r->write("a.t", "world\n");
      fs::last_write_time(r->file("a.t"), when);
    }
    EXPECT_EQ(listed(repo), std::vector<std::string>{"a.t unstaged"});
    EXPECT_EQ(listed(repo), std::vector<std::string>{"a.t unstaged"});
    if (!c.kept) EXPECT_EQ(listed(repo), listed_by_git(theirs));
    // And back to the committed bytes: unchanged again for both.
    for (auto* r : {&ours, &theirs}) {
      r->write("a.t", "hello\n");
      fs::last_write_time(r->file("a.t"), when);
    }
    EXPECT_TRUE(listed(repo).empty());
    EXPECT_EQ(listed_by_git(theirs), std::vector<std::string>{});
    testkit::write_file(testkit::IsolatedEnv::get().home() / ".gitconfig", "");
  }
}

}  // namespace
