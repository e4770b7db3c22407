// The worktree commands' git runs and the worktree metadata file, on real repositories.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "fixture.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/core/worktree_meta.h"
#include "tarnwick/core/worktrees.h"

using namespace tarnwick;
using namespace tarnwick::core;
using namespace tarnwick::core::test;
namespace fs = std::filesystem;

namespace {

// Runs the worktree commands on real repositories and checks the git runs they start, the errors
// they return and the metadata file they keep. text_of folds a WorktreeError into one string, its
// kind as a prefix and then its wording, so one comparison covers both. The git tests record or
// replace git through the one GitShim and change the process environment, state that outlives a
// single call, so it is put back before later steps run. The notes tests first drive the metadata
// file on disk through set and read, then the parser and formatter directly on text.
std::string text_of(const WorktreeError& e) {
  if (auto g = std::get_if<WorktreeError::Git>(&e.kind)) return "git:" + g->text;
  if (auto io = std::get_if<WorktreeError::Io>(&e.kind)) return "io:" + io->error.text();
  if (auto p = std::get_if<WorktreeError::PathEncoding>(&e.kind)) return "encoding:" + p->path;
  // The kind left over yields only this bare word, so a test cannot tell two such errors apart.
  return "json";
}

}  // namespace

TEST(WorktreeGit, EveryRunStartsHardenedAndReadsTakeNoLock) {
  set_locale("en");
  auto repo = TestRepo::create("wtruns");
  repo.commit("base", {{"a.txt", "1\n"}});
  const std::string root = repo.root(), fresh = repo.path().string() + "-fresh";
  const Args prefix = hardened_prefix(root);
  const Args read = git::testkit::read_options();
  // With `true` as its editor, git goes on at once wherever it would otherwise open one and wait.
  const Args change{"-c", "core.editor=true"};
  // Variables that would point git at another repository are never passed on.
  ::setenv("GIT_DIR", "/nonexistent", 1);
  ::setenv("GIT_WORK_TREE", "/nonexistent", 1);
  ::setenv("GIT_INDEX_FILE", "/nonexistent", 1);
  // The cases run in table order and build on each other: "add new" creates branch topic, the
  // forced removal takes away the folder but leaves the branch, and "add existing" can then check
  // topic out without -b.
  struct Case {
    const char* name;
    std::function<bool()> run;
    Args expected;  // after the fixed prefix
    bool is_read;
  } cases[] = {
      {"list", [&] { return list_worktrees(root).ok(); }, concat(read, {"worktree", "list", "--porcelain"}), true},
      {"add new", [&] { return create_worktree(root, fresh, "topic", true).ok(); },
       concat(change, {"worktree", "add", "-b", "topic", fresh}), false},
      {"remove forced", [&] { return remove_worktree(root, fresh, true).ok(); },
       concat(change, {"worktree", "remove", "--force", fresh}), false},
      {"add existing", [&] { return create_worktree(root, fresh, "topic", false).ok(); },
       concat(change, {"worktree", "add", fresh, "topic"}), false},
      {"remove", [&] { return remove_worktree(root, fresh, false).ok(); },
       concat(change, {"worktree", "remove", fresh}), false},
      {"prune", [&] { return prune_worktrees(root).ok(); }, concat(change, {"worktree", "prune"}), false},
      {"metadata file", [&] { return worktree_meta_path(root).ok(); },
       concat(read, {"rev-parse", "--git-common-dir"}), true},
  };
  for (const auto& c : cases) {
    // Clearing first leaves in calls() only what this case starts, which the count of one below
    // relies on.
    GitShim::get().clear();
    ASSERT_TRUE(c.run()) << c.name;
    auto calls = GitShim::get().calls();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    // The whole argument list is compared, so an extra option or a changed order fails too.
    EXPECT_EQ(calls[0].argv, concat(prefix, c.expected)) << c.name;
    auto& env = calls[0].env;
    EXPECT_FALSE(env.count("GIT_DIR") || env.count("GIT_WORK_TREE") || env.count("GIT_INDEX_FILE")) << c.name;
    EXPECT_EQ(env["GIT_TERMINAL_PROMPT"], "0") << c.name;
    // A variable that is not set reads as empty here, so a read must come without GIT_EDITOR and a
    // change must carry "true".
    EXPECT_EQ(env.count("GIT_EDITOR") ? env["GIT_EDITOR"] : "", c.is_read ? "" : "true") << c.name;
    // With the value 0 git skips locks it can do without, such as the one for refreshing the index
    // during a read.
    EXPECT_EQ(env.count("GIT_OPTIONAL_LOCKS") ? env["GIT_OPTIONAL_LOCKS"] : "", c.is_read ? "0" : "") << c.name;
  }
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");
  ::unsetenv("GIT_INDEX_FILE");

  // How runs end: our sentence naming the command, then standard error alone, trimmed; how
  // git ended when it said nothing; no git at all.
  GitShim::get().fake("#!/bin/bash\necho out; printf '  fatal: no  \\n' >&2; exit 128\n");
  // The fake writes "out" to standard output and pads its error with blanks; the expected text
  // holds neither.
  auto failed = prune_worktrees(root);
  GitShim::get().fake("#!/bin/bash\nexit 1\n");
  auto silent = prune_worktrees(root);
  // Both results are already taken, and the real git is back before an assertion can end the test
  // early.
  GitShim::get().unfake();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(text_of(failed.error()), "git:" + translate("error.git.failed", {{"command", "worktree"}}) + "\nfatal: no");
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(text_of(silent.error()),
            "git:" + translate("error.git.failedSilently", {{"command", "worktree"}, {"code", "1"}}));
  // A copy is needed, because setenv may invalidate the pointer getenv returned.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  // No git can be found on this PATH, so starting it fails with ENOENT, worded "program not
  // found".
  auto no_git = list_worktrees(root);
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(no_git.ok());
  EXPECT_EQ(text_of(no_git.error()), "io:program not found");
}

// Whatever the engine's layer fails with reaches the page in words, never as an empty text.
TEST(WorktreeGit, EveryEngineFailureKeepsItsWords) {
  // The locale is set before the table, since an expected text is translated while the table is
  // being built.
  set_locale("en");
  using git::GitError;
  // Each error is paired with its full text. The number in Git{3, ...} does not show up in it,
  // while Utf8{{4, 1}} gives index 4 and length 1.
  struct Case {
    GitError error;
    std::string expected;
  } cases[] = {
      {GitError::Message{"fatal: not a worktree"}, "git:fatal: not a worktree"},
      {GitError::Git{3, "libgit2 failed"}, "git:libgit2 failed"},
      {GitError::RepoNotFound{"/gone"}, "git:" + translate("error.repo.notFound", {{"path", "/gone"}})},
      {GitError::Utf8{{4, 1}}, "git:invalid utf-8 sequence of 1 bytes from index 4"},
      {GitError::PathEncoding{"bad"}, "encoding:bad"},
      {GitError::Io{IoError::described("disk gone")}, "io:disk gone"},
      {GitError::Io{IoError::from_errno(ENOENT)}, "io:program not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(worktree_error(c.error)), c.expected);
}

TEST(WorktreeNotes, AFileThatDoesNotParseIsKeptUnderAFreeBackupName) {
  auto repo = TestRepo::create("wtbackups");
  repo.commit("base", {{"a.txt", "1\n"}});
  const fs::path file = repo.path() / ".git" / "tarnwick-worktrees.json";
  const std::string root = repo.root();
  // A backup left by an earlier build, then two bad files one after the other.
  write_file(file.string() + ".bak", "oldest");
  write_file(file, "{\"first\": broken");
  // The name .bak is taken, so the bad file moves to .bak.1 and a new file starts with "a" alone.
  ASSERT_TRUE(set_worktree_meta(root, "a", {"t1", "n1"}).ok());
  // This is valid JSON but not an object, and it counts as unreadable just the same. It also
  // overwrites the entry "a".
  write_file(file, "[\"second\"]");
  ASSERT_TRUE(set_worktree_meta(root, "b", {"t2", "n2"}).ok());
  EXPECT_EQ(read_file(file.string() + ".bak"), "oldest");
  EXPECT_EQ(read_file(file.string() + ".bak.1"), "{\"first\": broken");
  EXPECT_EQ(read_file(file.string() + ".bak.2"), "[\"second\"]");
  EXPECT_FALSE(fs::exists(file.string() + ".bak.3"));
  auto map = read_worktree_metas(root);
  ASSERT_TRUE(map.ok());
  // Only "b" is left, as nothing is carried over from a file that was set aside.
  EXPECT_EQ(map->size(), 1u);
  EXPECT_EQ(map->at("b").task, "t2");
  // A good file is rewritten with no backup.
  ASSERT_TRUE(set_worktree_meta(root, "c", {"", ""}).ok());
  EXPECT_FALSE(fs::exists(file.string() + ".bak.3"));
  // The entries are "b" and "c"; empty task and notes still make an entry.
  EXPECT_EQ(read_worktree_metas(root)->size(), 2u);

  // A key holding a NUL byte is refused and the file is left as it was.
  const std::string before = read_file(file);
  // The explicit length 4 keeps the NUL and the y after it; without it the string would end at
  // "/x".
  auto nul = set_worktree_meta(root, std::string("/x\0y", 4), {"t", "n"});
  ASSERT_FALSE(nul.ok());
  // The message shows the NUL as a backslash and a zero, so the text stays printable.
  EXPECT_EQ(text_of(nul.error()), "encoding:/x\\0y");
  EXPECT_EQ(read_file(file), before);
}

TEST(WorktreeNotes, MetadataFileReadingRules) {
  
  auto show = [](const std::optional<WorktreeMetaMap>& m) {
    if (!m) return std::string("<none>");
    std::map<std::string, WorktreeMeta> sorted(m->begin(), m->end());
    std::string s;
    for (const auto& [k, v] : sorted) s += k + "=" + v.task + "|" + v.notes + ";";
    return s;
  };
  // Unknown keys are skipped at any depth, a two-string array means task then notes, and the last
  // of two equal outer keys wins. A field that is repeated, missing or not a string refuses the
  // whole text, as do a byte order mark, a trailing comma and anything but blanks after the
  // object.
  struct Case {
    std::string text, expected;
  } cases[] = {
      {" \t\r\n{}\n ", ""},
      {R"({"a":{"notes":"n","task":"t","extra":{"deep":[1,null,{"task":5}]},"more":3}})", "a=t|n;"},
      {R"({"a":["t","n"],"b":{"task":"","notes":""}})", "a=t|n;b=|;"},
      {R"({"a":{"task":"1","notes":"1"},"a":{"task":"2","notes":"2"}})", "a=2|2;"},
      {"", "<none>"},
      {"[]", "<none>"},
      {"\"text\"", "<none>"},
      {R"({"a":{"task":"t"}})", "<none>"},
      {R"({"a":{"task":"t","task":"u","notes":"n"}})", "<none>"},
      {R"({"a":{"task":null,"notes":"n"}})", "<none>"},
      {R"({"a":{"task":1,"notes":"n"}})", "<none>"},
      {R"({"a":{"task":{},"notes":"n"}})", "<none>"},
      {R"({"a":{"task":"t","notes":"n"}} x)", "<none>"},
      {R"({"a":{"task":"t","notes":"n"}}{})", "<none>"},
      {"\xEF\xBB\xBF{}", "<none>"},
      {R"({"a":["t"]})", "<none>"},
      {R"({"a":["t","n","x"]})", "<none>"},
      {R"({"a":["t",1]})", "<none>"},
      {R"({"a":"t"})", "<none>"},
      {R"({"a":{"task":"t","notes":"n"},})", "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(parse_worktree_metas(c.text)), c.expected) << c.text;

  // The written layout, byte for byte, and what reads back.
    EXPECT_EQ(format_worktree_metas({}), "{}");
  EXPECT_EQ(format_worktree_metas({{"K", WorktreeMeta{"T", "N"}}}),
            "{\n  \"K\": {\n    \"task\": \"T\",\n    \"notes\": \"N\"\n  }\n}");
  WorktreeMetaMap two{{"a\\b\"", WorktreeMeta{"\b\f\r\x01\x7f", "é€"}}, {"/x", WorktreeMeta{"", ""}}};
  const std::string text = format_worktree_metas(two);
  // Searching for the entry rather than comparing the whole text lets the two entries come in
  // either order.
  EXPECT_NE(text.find("\"a\\\\b\\\"\": {\n    \"task\": \"\\b\\f\\r\\u0001\x7f\",\n    \"notes\": \"é€\"\n  }"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("},\n  \""), std::string::npos) << text;
  // The task's carriage return may appear only as an escape, and lines end in a bare newline.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(show(parse_worktree_metas(text)), show(two));
}
