// Working-tree and commit diffs against git's own unified diffs of the same repository.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "engine/diffs_and_blame/diff.h"
#include "engine/filters/filter_drivers.h"
#include "git_outputs.h"
#include "helpers.h"

using namespace tarnwick::git;
using namespace tarnwick::git::test;

namespace {

std::vector<std::string> diff_args(bool staged, Context context) {
  std::vector<std::string> args{"-c", "core.quotePath=false", "diff", "--no-color", "--no-ext-diff", "--no-renames"};
  if (staged) args.push_back("--cached");
  if (context) args.push_back("-U" + std::to_string(*context));
  return args;
}

// git's answer cut the way the engine cuts: lines past the budget dropped, later hunks kept
// with their headers.
std::vector<FileDiff> cut(std::vector<FileDiff> files, std::uint32_t budget) {
  for (auto& f : files) {
    std::uint32_t left = budget;
    for (auto& h : f.hunks) {
      if (h.lines.size() > left) {
        h.lines.resize(left);
        f.is_truncated = true;
      }
      left -= static_cast<std::uint32_t>(h.lines.size());
    }
  }
  return files;
}

struct State {
  const char* name;
  std::function<void(TestRepo&)> make;
};

TestRepo base_repo() {
  auto repo = TestRepo::create("diff");
  repo.commit("base", {{"a.txt", numbered(1, 30)},
                       {"crlf.txt", "one\r\ntwo\r\nthree\r\n"},
                       {"noeol.txt", "first\nlast"},
                       {"bin.dat", std::string("\x01\x02\0\x03", 4)},
                       {"latin1.txt", "caf\xE9\nna\xEFve\n"},
                       {"code.c", "int main(void)\n{\n  int a = 1;\n  int b = 2;\n  int c = 3;\n  int d = 4;\n  "
                                  "return a + b;\n}\n"},
                       {"dir/gone.txt", "bye\n"},
                       {"sp ace é.txt", "x\n"}});
  return repo;
}

const std::vector<State>& states() {
  static const std::vector<State> s = {
      {"separate edits in one file",
       [](TestRepo& r) {
         std::string t = numbered(1, 30);
         t.replace(t.find("line 2\n"), 7, "LINE TWO\n");
         t.replace(t.find("line 15\n"), 8, "");
         t += "line 31\n";
         r.write("a.txt", t);
       }},
      {"crlf lines", [](TestRepo& r) { r.write("crlf.txt", "one\r\nTWO\r\nthree\r\nfour\r\n"); }},
      {"last line without line break",
       [](TestRepo& r) {
         r.write("noeol.txt", "first\nlast changed");
       }},
      {"line break added at the end", [](TestRepo& r) { r.write("noeol.txt", "first\nlast\n"); }},
      {"binary file", [](TestRepo& r) { r.write("bin.dat", std::string("\x01\x02\0\x04\x05", 5)); }},
      {"content not in utf-8", [](TestRepo& r) { r.write("latin1.txt", "caf\xE9\nna\xEFve\n\xFF\xFE end\n"); }},
      {"function context", [](TestRepo& r) {
         r.write("code.c", "int main(void)\n{\n  int a = 1;\n  int b = 2;\n  int c = 3;\n  int d = 5;\n  "
                           "return a + b;\n}\n");
       }},
      {"deleted and added files",
       [](TestRepo& r) {
         r.remove("dir/gone.txt");
         r.write("new file.txt", "fresh\ncontent\n");
         r.git({"add", "-N", "new file.txt"});
       }},
      {"name with space and accent", [](TestRepo& r) { r.write("sp ace é.txt", "y\n"); }},
      // The index's cached tree: naming HEAD's tree (nothing at all changed), and naming the
      // tree of a commit HEAD no longer points at.
      {"nothing changed", [](TestRepo&) {}},
      {"HEAD moved back, the index kept",
       [](TestRepo& r) { r.commit("second", {{"code.c", "int x;\n"}}).git({"reset", "-q", "--soft", "HEAD~1"}); }},
      {"line endings alone changed", [](TestRepo& r) { r.write("crlf.txt", "one\ntwo\nthree\n"); }},
      {"a file replaced by a link", [](TestRepo& r) { r.remove("code.c").symlink("code.c", "target/x"); }},
      {"a link replaced by a file",
       [](TestRepo& r) {
         r.symlink("ln", "a.txt").add({"ln"});
         r.git({"commit", "-q", "-m", "link"});
         r.remove("ln").write("ln", "now a file\nof two lines\n");
       }},
  };
  return s;
}

// git shows a path whose kind changed (a file became a link, or a link a file) as two
// diffs, the old one's and the new one's; the engine's record of it is one, with the hunks
// of both in that order.
std::vector<FileDiff> joined_by_path(std::vector<FileDiff> files) {
  std::vector<FileDiff> out;
  for (FileDiff& f : files) {
    if (out.empty() || out.back().path != f.path) {
      out.push_back(std::move(f));
      continue;
    }
    out.back().is_binary = out.back().is_binary || f.is_binary;
    for (DiffHunk& h : f.hunks) out.back().hunks.push_back(std::move(h));
  }
  return out;
}

TEST(WorkingDiffs, AgreeWithGitDiffOnBothSidesAndEveryContext) {
  for (const State& state : states()) {
    for (bool staged : {false, true}) {
      auto repo = base_repo();
      state.make(repo);
      if (staged) repo.git({"add", "-A"});
      Repository handle = open(repo);
      for (Context context : {Context{}, Context{0}, Context{1}, Context{10}}) {
        SCOPED_TRACE(std::string(state.name) + (staged ? " staged" : " unstaged") + " context " +
                     (context ? std::to_string(*context) : "default"));
        auto ours = engine().working_diffs_with_context(handle, staged, context);
        ASSERT_GIT_OK(ours);
        auto theirs = joined_by_path(parse_unified(repo.git(diff_args(staged, context))));
        EXPECT_EQ(show(*ours), show(theirs));
        // Each file alone answers the same record.
        for (const FileDiff& f : theirs) {
          auto one = engine().working_file_diff(handle, f.path, staged, context);
          ASSERT_GIT_OK(one);
          ASSERT_TRUE(one->has_value()) << f.path;
          EXPECT_EQ(show({**one}), show({f}));
        }
      }
    }
  }
}

TEST(WorkingDiffs, LineBudgetCutsAtExactly4000LinesAndKeepsLaterHunkHeaders) {
  auto repo = TestRepo::create("budget");
  repo.commit("base", {{"exact.txt", numbered(1, 2000)}, {"over.txt", numbered(1, 4001)},
                       {"spill.txt", numbered(1, 5000)}, {"small.txt", "a\n"}});
  repo.write("exact.txt", numbered(1, 2000, "new "));  // 2000 removed + 2000 added = 4000 lines
  repo.remove("over.txt");                             // 4001 removed lines
  std::string spill = numbered(1, 5000);
  spill.replace(0, numbered(1, 2000).size(), numbered(1, 2000, "changed "));
  spill.replace(spill.find("line 3000\n"), 10, "line three thousand\n");
  repo.write("spill.txt", spill);  // a first hunk of exactly 4000 lines, then a second hunk
  repo.write("small.txt", "b\n");
  Repository handle = open(repo);

  auto ours = engine().working_diffs_with_context(handle, false, 0);
  ASSERT_GIT_OK(ours);
  auto theirs = parse_unified(repo.git(diff_args(false, 0)));
  EXPECT_EQ(show(*ours), show(cut(theirs, 4000)));
  ASSERT_EQ(ours->size(), 4u);
  const FileDiff& exact = (*ours)[0];
  EXPECT_FALSE(exact.is_truncated);
  EXPECT_EQ(exact.hunks.at(0).lines.size(), 4000u);
  const FileDiff& over = (*ours)[1];
  EXPECT_TRUE(over.is_truncated);
  EXPECT_EQ(over.hunks.at(0).lines.size(), 4000u);
  EXPECT_EQ(over.hunks.at(0).lines.back().old_lineno, 4000u);
  const FileDiff& spilled = (*ours)[3];  // small.txt sorts before spill.txt
  EXPECT_EQ(spilled.path, "spill.txt");
  EXPECT_TRUE(spilled.is_truncated);
  ASSERT_EQ(spilled.hunks.size(), 2u);
  EXPECT_EQ(spilled.hunks[1].header, "@@ -3000 +3000 @@ line 2999");
  EXPECT_TRUE(spilled.hunks[1].lines.empty());
  const FileDiff& small = (*ours)[2];
  EXPECT_EQ(small.path, "small.txt");
  EXPECT_FALSE(small.is_truncated);  // the budget starts afresh for every file
}

TEST(WorkingDiffs, UntrackedFilesInNewFoldersComeWithTheirWholeContent) {
  auto repo = TestRepo::create("untracked");
  repo.commit("base", {{"a.txt", "a\n"}});
  repo.write("new/deeper/f.txt", "1\n2\n3\n");
  Repository handle = open(repo);
  auto ours = engine().working_diffs_with_context(handle, false, std::nullopt);
  ASSERT_GIT_OK(ours);
  ASSERT_EQ(ours->size(), 1u);
  EXPECT_EQ(show(*ours), "file new/deeper/f.txt\n  @@ -0,0 +1,3 @@\n    a - 1 |1|\n    a - 2 |2|\n    a - 3 |3|\n");
  auto one = engine().working_file_diff(handle, "new/deeper/f.txt", false, std::nullopt);
  ASSERT_GIT_OK(one);
  ASSERT_TRUE(one->has_value());
  EXPECT_EQ(show({**one}), show(*ours));
  EXPECT_GIT_OK(engine().working_diffs_with_context(handle, true, std::nullopt));
  EXPECT_TRUE(engine().working_diffs_with_context(handle, true, std::nullopt)->empty());
}

TEST(WorkingDiffs, StagedDiffWithoutCommitsListsEveryIndexEntryAsAdded) {
  auto repo = TestRepo::create("unborn");
  repo.write("a.txt", "x\ny\n").write("b/c.txt", "z\n").add({"a.txt", "b/c.txt"});
  Repository handle = open(repo);
  auto ours = engine().working_diffs_with_context(handle, true, std::nullopt);
  ASSERT_GIT_OK(ours);
  EXPECT_EQ(show(*ours), show(parse_unified(repo.git(diff_args(true, std::nullopt)))));
  ASSERT_EQ(ours->size(), 2u);
  for (const auto& f : *ours)
    for (const auto& l : f.hunks.at(0).lines) {
      EXPECT_EQ(l.kind, DiffLineKind::Add);
      EXPECT_FALSE(l.old_lineno.has_value());
    }
}

TEST(WorkingDiffs, StagedRenameIsOneEntryUnderTheNewName) {
  auto repo = TestRepo::create("rename");
  repo.commit("base", {{"old.txt", numbered(1, 20)}});
  repo.git({"mv", "old.txt", "new.txt"});
  Repository handle = open(repo);
  auto list = engine().working_diffs_with_context(handle, true, std::nullopt);
  ASSERT_GIT_OK(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].path, "new.txt");
  EXPECT_TRUE((*list)[0].hunks.empty());
  auto patches = engine().working_patch(handle, true);
  ASSERT_GIT_OK(patches);
  ASSERT_EQ(patches->size(), 1u);
  EXPECT_EQ((*patches)[0].path, "new.txt");
  EXPECT_NE((*patches)[0].patch.find("rename to new.txt"), std::string::npos);
  // Alone, without rename detection, the new name is an added file.
  auto one = engine().working_file_diff(handle, "new.txt", true, std::nullopt);
  ASSERT_GIT_OK(one);
  ASSERT_TRUE(one->has_value());
  EXPECT_EQ((*one)->hunks.at(0).lines.size(), 20u);
  for (const auto& l : (*one)->hunks[0].lines) EXPECT_EQ(l.kind, DiffLineKind::Add);
}

TEST(WorkingDiffs, SingleFileDiffAnswersOnlyTheFileOfThatExactPath) {
  auto repo = TestRepo::create("exact");
  repo.commit("base", {{"a[1].txt", "one\n"}, {"a1.txt", "one\n"}, {"dir/c.txt", "c\n"}, {"same.txt", "s\n"}});
  repo.write("a1.txt", "changed\n").write("dir/c.txt", "changed\n");
  Repository handle = open(repo);
  struct Case {
    const char* path;
    const char* expected;  // the path answered, or "" for none
  } cases[] = {
      {"a1.txt", "a1.txt"},       {"a[1].txt", ""},   // a wildcard never matches another file
      {"a?.txt", ""},             {"dir", ""},        // a folder is not a file
      {"dir/c.txt", "dir/c.txt"}, {"dir\\c.txt", ""},  // a backslash is part of a name
      {"same.txt", ""},           {"missing.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = engine().working_file_diff(handle, c.path, false, std::nullopt);
    ASSERT_GIT_OK(r);
    if (*c.expected) {
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ((*r)->path, c.expected);
    } else {
      EXPECT_FALSE(r->has_value());
    }
  }
}

TEST(WorkingDiffs, RefusesPathsWithNul) {
  auto repo = TestRepo::create("badnames");
  repo.commit("base", {{"ok.txt", "a\n"}});
  repo.write("ok.txt", "b\n");
  Repository handle = open(repo);
  auto nul = engine().working_file_diff(handle, std::string("ok\0.txt", 7), false, std::nullopt);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(text_of(nul.error()), "git:data contained a nul byte that could not be represented as a string");
}

namespace {

// Every file of a list by its path, with the content of its first added line.
std::string listed(const GitResult<std::vector<FileDiff>>& r) {
  if (!r.ok()) return failure_text(r);
  std::string out;
  for (const auto& f : *r) {
    std::string first;
    for (const auto& h : f.hunks)
      for (const auto& l : h.lines)
        if (first.empty() && l.kind == DiffLineKind::Add) first = l.content;
    out += f.path + " " + first + "\n";
  }
  return out;
}

}  // namespace

// A name that is not UTF-8 (git allows any bytes) is listed in its display form, beside
// every other file, on both sides and in a commit's diffs and file list.
TEST(WorkingDiffs, ListEveryFileWhenANameIsNotUtf8) {
  auto repo = TestRepo::create("latin1names");
  repo.commit("base", {{"good.txt", "one\n"}});
  repo.write("caf\xE9.txt", "staged\n").add({"caf\xE9.txt"});
  repo.write("good.txt", "two\n").add({"good.txt"});
  repo.write("good.txt", "three\n").write("new\xFF\xFE.txt", "untracked\n");
  Repository handle = open(repo);

  EXPECT_EQ(listed(engine().working_diffs_with_context(handle, true, std::nullopt)),
            "caf\uFFFD.txt staged\ngood.txt two\n");
  EXPECT_EQ(listed(engine().working_diffs_with_context(handle, false, std::nullopt)),
            "good.txt three\nnew\uFFFD\uFFFD.txt untracked\n");

  repo.git({"commit", "-q", "-m", "odd"});
  auto diffs = engine().commit_diffs_with_context(handle, repo.head(), std::nullopt);
  EXPECT_EQ(listed(diffs), "caf\uFFFD.txt staged\ngood.txt two\n");
  auto files = engine().commit_file_stats(handle, repo.head());
  ASSERT_GIT_OK(files);
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].path, "caf\uFFFD.txt");
  EXPECT_EQ((*files)[0].status, "added");
  EXPECT_EQ((*files)[1].path, "good.txt");
  // The status record keeps its own rule for such a name: an empty path.
  auto status = engine().status_entries(handle);
  ASSERT_GIT_OK(status);
  ASSERT_EQ(status->size(), 2u);
  EXPECT_EQ((*status)[0].path, "good.txt");
  EXPECT_EQ((*status)[1].path, "");
}

namespace {

// The unstaged diff of the whole tree, narrowed first by the status's quick pass or not, as
// patches (every header, mode and line) in libgit2's order.
std::string unstaged_patches(Repository& handle, WorktreePass pass) {
  FilterScope filters(handle, FilterRuns::kRead);
  DiffOptions opts;
  auto diff = working_diff(raw(handle), false, opts, pass);
  if (!diff.ok()) return failure_text(diff);
  if (!*diff) return "";
  git_diff* d = (*diff)->diff.get();
  if (git_diff_find_similar(d, nullptr) < 0) git_error_clear();
  std::string out;
  for (const FilePatch& p : build_file_patches(d, (*diff)->shown)) out += "=== " + p.path + "\n" + p.patch;
  return out;
}

// libgit2's FileDiff records of every entry of the whole tree.
std::string whole_tree_file_diffs(Repository& handle, Context context) {
  FilterScope filters(handle, FilterRuns::kRead);
  DiffOptions opts;
  opts.set_context(context);
  auto diff = working_diff(raw(handle), false, opts, WorktreePass::kWholeTree);
  if (!diff.ok()) return failure_text(diff);
  if (!*diff) return "";
  git_diff* d = (*diff)->diff.get();
  if (git_diff_find_similar(d, nullptr) < 0) git_error_clear();
  auto files = working_file_diffs(raw(handle), false, **diff, *opts.get());
  if (!files.ok()) return failure_text(files);
  return show(*files);
}

// The paths of the files the engine diffed itself, outside libgit2's diff.
std::vector<std::string> diffed_by_the_engine(Repository& handle) {
  FilterScope filters(handle, FilterRuns::kRead);
  DiffOptions opts;
  auto diff = working_diff(raw(handle), false, opts, WorktreePass::kNarrowedFileDiffs);
  std::vector<std::string> out;
  if (diff.ok() && *diff)
    for (const UnfilteredDiff& own : (*diff)->unfiltered) out.push_back(own.path);
  return out;
}

}  // namespace

// The unstaged diff of the whole tree looks only at the paths the status's quick pass finds
// (a file's stat data that differs from the index, or too recent to vouch for it, and every
// name the index does not track); it answers what libgit2's diff of every entry answers.
// Where no filter or attribute can apply, the page's list of file diffs takes the tracked
// files whose bytes alone decide their diff out of libgit2's diff and diffs them itself: the
// same records, in the same places.
TEST(WorkingDiffs, TheFirstPassOverTheTreeAnswersWhatTheWholeTreeDiffAnswers) {
  auto make = [](bool attributes) {
    auto repo = TestRepo::create("narrowed");
    std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", "alpha\n"},
        {"b.txt", "bravo\n"},
        {"run.sh", "echo\n"},
        {"dir/c.txt", "charlie\n"},
        {"dir/deep/d.txt", "delta\n"},
        // Names that sort beside a folder's files, either side of its '/'.
        {"dir-1.txt", "dash\n"},
        {"dir.txt", "dot\n"},
        {"dir0.txt", "zero\n"},
        {"caf\xE9.txt", "latin-1 name\n"},
        {"bin.dat", std::string("\x01\0\x02", 3)},
        {"crlf.txt", "one\r\ntwo\r\n"},
        {"id.txt", "$Id$\n"}};
    if (attributes) files.push_back({".gitattributes", "crlf.txt text eol=crlf\nid.txt ident\n"});
    repo.commit("base", files);
    return repo;
  };
  // The repository every case's submodule is cloned from, made once.
  auto inner = TestRepo::create("inner");
  inner.commit("inner", {{"s.txt", "s\n"}});
  auto with_submodule = [&inner](TestRepo& r) {
    r.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.path().string(), "sub"});
    r.git({"commit", "-q", "-m", "submodule"});
  };
  // Rewrites a file with other bytes of the same size and puts its old time back: only its
  // change time (and maybe its inode) tells it changed.
  auto same_size_and_time = [](TestRepo& r, const std::string& path, const std::string& bytes) {
    const auto then = std::filesystem::last_write_time(r.file(path));
    r.write(path, bytes);
    std::filesystem::last_write_time(r.file(path), then);
  };
  struct Case {
    const char* name;
    std::function<void(TestRepo&)> change;
    // Without attribute files: the files the engine diffs itself.
    std::vector<std::string> by_the_engine;
    // Fresh, git looks again at the bytes of files written in the index's second, which
    // libgit2 trusts by their nanoseconds, and lists those that new attributes change.
    bool git_sees_racy_files = false;
  } cases[] = {
      {"nothing changed", [](TestRepo&) {}, {}},
      {"edits, a deletion and untracked files in old and new folders",
       [](TestRepo& r) {
         r.write("a.txt", "changed\n").remove("dir/c.txt").write("dir/new.txt", "n\n").write("fresh/x/y.txt", "y\n");
       },
       {"a.txt"}},
      {"edits of every size beside a folder's files, a binary and a name not in UTF-8",
       [](TestRepo& r) {
         r.write("dir-1.txt", "DASH\n")           // the same size
             .write("dir.txt", "dot\nmore\n")   // grown
             .write("dir0.txt", "z\n")           // shrunk
             .write("dir/c.txt", "charlie\n")    // touched, the bytes unchanged
             .write("dir/deep/d.txt", "delta\ndelta\n")
             .write("bin.dat", std::string("\x01\0\x03\x04", 4))
             .write("caf\xE9.txt", "changed\n");
         std::filesystem::permissions(r.file("run.sh"), std::filesystem::perms::owner_exec,
                                      std::filesystem::perm_options::add);
       },
       {"bin.dat", "caf\xE9.txt", "dir-1.txt", "dir.txt", "dir/deep/d.txt", "dir0.txt"}},
      {"same size, same modification time", [&](TestRepo& r) { same_size_and_time(r, "b.txt", "BRAVO\n"); },
       {"b.txt"}},
      {"same size and time, change times not trusted",
       [&](TestRepo& r) {
         age_files(r);  // not of the index's second, where git would look at its bytes
         r.git({"config", "core.trustCtime", "false"});
         same_size_and_time(r, "b.txt", "BRAVO\n");
         r.write("a.txt", "changed\n");
       },
       {}},
      {"touched, the bytes unchanged", [](TestRepo& r) { r.write("dir/deep/d.txt", "delta\n"); }, {}},
      {"mode alone changed",
       [](TestRepo& r) {
         std::filesystem::permissions(r.file("run.sh"), std::filesystem::perms::owner_exec,
                                      std::filesystem::perm_options::add);
       },
       {}},
      {"line endings and ident",
       [](TestRepo& r) { r.write("crlf.txt", "one\r\ntwo\r\nthree\r\n").write("id.txt", "$Id$\n"); },
       {"crlf.txt"}},
      {"line endings configured", [](TestRepo& r) {
         r.git({"config", "core.autocrlf", "true"});
         r.write("crlf.txt", "one\r\ntwo\r\nthree\r\n").write("a.txt", "changed\n");
       },
       {}},
      {"attributes changed over untouched files",
       [](TestRepo& r) { r.write(".gitattributes", "* text eol=crlf\n").write("a.txt", "changed\n"); }, {}, true},
      {"an attribute file in a folder on the way",
       [](TestRepo& r) { r.write("dir/.gitattributes", "*.txt -diff\n").write("dir/c.txt", "changed\n"); }, {}},
      {"skip-worktree files changed and removed",
       [](TestRepo& r) {
         r.git({"update-index", "--skip-worktree", "a.txt", "dir/c.txt"});
         r.write("a.txt", "hidden change\n").remove("dir/c.txt");
       },
       {}},
      {"assumed unchanged", [](TestRepo& r) {
         r.git({"update-index", "--assume-unchanged", "a.txt"});
         r.write("a.txt", "hidden change\n").write("b.txt", "b2\n");
       },
       {"b.txt"}},
      {"staged, then edited again", [](TestRepo& r) { r.write("b.txt", "b2\n").add({"b.txt"}).write("b.txt", "b3\n"); },
       {"b.txt"}},
      {"staged and marked skip-worktree, changed on disk",
       [](TestRepo& r) {
         r.write("b.txt", "b2\n").add({"b.txt"});
         r.git({"update-index", "--skip-worktree", "b.txt"});
         r.write("b.txt", "b3\n");
       },
       {}},
      {"no commit yet", [](TestRepo& r) {
         r.git({"update-ref", "-d", "HEAD"});
         r.write("a.txt", "changed\n");
       },
       {"a.txt"}},
      {"an intent-to-add copy of an edited file, copies looked for",
       [](TestRepo& r) {
         r.git({"config", "diff.renames", "copies"});
         r.write("copy.txt", "alpha\n");
         r.git({"add", "-N", "copy.txt"});
         r.write("a.txt", "changed\n").write("b.txt", "changed\n");
       },
       {"a.txt", "b.txt"}},
      {"a conflict beside edits",
       [](TestRepo& r) {
         r.git({"checkout", "-q", "-b", "side"});
         r.write("b.txt", "side\n").add({"b.txt"});
         r.git({"commit", "-q", "-m", "side"});
         r.git({"checkout", "-q", "-"});
         r.write("b.txt", "main\n").add({"b.txt"});
         r.git({"commit", "-q", "-m", "main"});
         r.git_run({"merge", "-q", "side"});
         r.write("a.txt", "changed\n");
       },
       {"a.txt"}},
      {"ignored files",
       [](TestRepo& r) { r.write(".gitignore", "*.log\n").write("x.log", "l\n").write("dir/y.log", "l\n"); }, {}},
      {"a file replaced by a folder and a folder by a link",
       [](TestRepo& r) {
         r.remove("b.txt").write("b.txt/in.txt", "i\n").remove("dir/deep").symlink("dir/deep", "../fresh");
       },
       {}},
      {"a file replaced by a link", [](TestRepo& r) { r.remove("a.txt").symlink("a.txt", "b.txt"); }, {}},
  };
  for (const auto& c : cases)
    for (bool attributes : {true, false})
      for (bool submodule : {false, true})
        for (bool aged : {false, true}) {
          SCOPED_TRACE(std::string(c.name) + (attributes ? ", attributes" : ", no attributes") +
                       (submodule ? ", with a submodule" : "") + (aged ? ", aged" : ", fresh"));
          auto repo = make(attributes);
          if (submodule) with_submodule(repo);
          if (aged) age_files(repo);
          c.change(repo);
          if (submodule) {
            // The submodule's checkout moved to a new commit, and a file of it edited.
            TestRepo sub(repo.path() / "sub");
            sub.write("s.txt", "moved\n").add({"s.txt"});
            sub.git({"commit", "-q", "-m", "moved"});
            sub.write("s.txt", "dirty\n");
          }
          Repository handle = open(repo);
          const std::string whole = unstaged_patches(handle, WorktreePass::kWholeTree);
          EXPECT_EQ(unstaged_patches(handle, WorktreePass::kNarrowed), whole);
          // Every file git's own diff names is in it.
          if (aged || !c.git_sees_racy_files) {
            for (const std::string& name : split_nul(repo.git({"diff", "--name-only", "-z", "--no-renames"})))
              EXPECT_NE(whole.find("=== " + name + "\n"), std::string::npos) << name;
          }
          // And the engine's answer is the narrowed one.
          auto patches = engine().working_patch(handle, false);
          ASSERT_GIT_OK(patches);
          std::string engine_text;
          for (const FilePatch& p : *patches) engine_text += "=== " + p.path + "\n" + p.patch;
          EXPECT_EQ(engine_text, whole);
          // The list of file diffs, with the files the engine diffs itself where it may.
          for (Context context : {Context{}, Context{0}}) {
            auto diffs = engine().working_diffs_with_context(handle, false, context);
            ASSERT_GIT_OK(diffs);
            EXPECT_EQ(show(*diffs), whole_tree_file_diffs(handle, context));
          }
          EXPECT_EQ(diffed_by_the_engine(handle), attributes ? std::vector<std::string>{} : c.by_the_engine);
        }
}

// Hundreds of files, enough to be shared out among the engine's threads, in a repository's
// working tree and in a linked worktree of it (whose git folder the threads open their
// handles from): the same records as libgit2's diff of every entry, in its order.
TEST(WorkingDiffs, ManyFilesDiffedOnSeveralThreadsComeInLibgit2sOrder) {
  auto repo = TestRepo::create("many");
  testkit::Files files;
  for (int f = 0; f < 12; ++f)
    for (int i = 0; i < 40; ++i)
      files.push_back({"d" + std::to_string(f) + "/f" + std::to_string(i) + ".txt", numbered(1, 20 + i)});
  repo.commit("base", files);
  const std::filesystem::path linked = repo.path().parent_path() / "many-linked";
  repo.git({"worktree", "add", "-q", "-b", "other", linked.string()});
  for (TestRepo tree : {TestRepo(repo.path()), TestRepo(linked)}) {
    SCOPED_TRACE(tree.path().string());
    age_files(tree);
    std::size_t modified = 0;
    for (std::size_t n = 0; n < files.size(); ++n) {
      const std::string& path = files[n].first;
      std::string text = files[n].second;
      switch (n % 6) {
        case 0: text += "added\n"; break;                              // grown
        case 1: text.replace(text.find("line 3\n"), 7, "LINE 3\n"); break;  // the same size
        case 2: text = text.substr(text.find("line 5\n")); break;      // shrunk
        case 3: break;                                                 // touched, the bytes unchanged
        case 4: text += std::string("\0binary\n", 8); break;
        default: continue;                                             // left as it was
      }
      tree.write(path, text);
      if (n % 6 != 3) ++modified;
    }
    tree.remove("d3/f7.txt").symlink("d3/f7.txt", "f8.txt").write("d5/new.txt", "new\n").remove("d9/f0.txt");
    Repository handle = open(tree);
    for (Context context : {Context{}, Context{1}}) {
      auto diffs = engine().working_diffs_with_context(handle, false, context);
      ASSERT_GIT_OK(diffs);
      EXPECT_EQ(show(*diffs), whole_tree_file_diffs(handle, context));
    }
    // All the modified files but the one made a link and the one removed.
    EXPECT_EQ(diffed_by_the_engine(handle).size(), modified - 2);
  }
}

// ---- commits ----

TEST(CommitDiffs, AgreeWithGitForRootCommitsEditsAndEveryContext) {
  auto repo = TestRepo::create("commits");
  repo.commit("root", {{"a.txt", numbered(1, 12)}, {"b.txt", "b\n"}, {"bin.dat", std::string("\0\1", 2)}});
  const std::string root = repo.head();
  std::string a = numbered(1, 12);
  a.replace(a.find("line 3\n"), 7, "three\n");
  a += "line 13";
  repo.commit("edit", {{"a.txt", a}, {"c.txt", "new\n"}, {"bin.dat", std::string("\0\2", 2)}});
  repo.git({"rm", "-q", "b.txt"});
  repo.git({"commit", "-q", "-m", "remove"});
  const std::string edit = trimmed(repo.git({"rev-parse", "HEAD~1"}));
  const std::string remove = repo.head();
  Repository handle = open(repo);

  for (const std::string& oid : {root, edit, remove}) {
    for (Context context : {Context{}, Context{0}, Context{5}}) {
      SCOPED_TRACE(oid + " context " + (context ? std::to_string(*context) : "default"));
      std::vector<std::string> args{"-c", "core.quotePath=false", "show", "--format=", "--no-color", "--no-ext-diff",
                                    "--no-renames"};
      if (context) args.push_back("-U" + std::to_string(*context));
      args.push_back(oid);
      auto theirs = parse_unified(repo.git(args));
      auto ours = engine().commit_diffs_with_context(handle, oid, context);
      ASSERT_GIT_OK(ours);
      EXPECT_EQ(show(*ours), show(theirs));
      for (const FileDiff& f : theirs) {
        auto one = engine().commit_file_diff_with_context(handle, oid, f.path, context);
        ASSERT_GIT_OK(one);
        ASSERT_TRUE(one->has_value());
        EXPECT_EQ(show({**one}), show({f}));
      }
    }
  }
  auto unchanged = engine().commit_file_diff(handle, remove, "a.txt");
  ASSERT_GIT_OK(unchanged);
  EXPECT_FALSE(unchanged->has_value());
  auto patches = engine().commit_patch(handle, root);
  ASSERT_GIT_OK(patches);
  ASSERT_EQ(patches->size(), 3u);
  EXPECT_EQ((*patches)[0].path, "a.txt");
  EXPECT_EQ((*patches)[0].patch, repo.git({"diff", "--no-color", "--no-ext-diff",
                                           "4b825dc642cb6eb9a060e54bf8d69288fbee4904", root, "--", "a.txt"}));
}

TEST(CommitDiffs, OidsAreParsedAsHexadecimalOverTheirWholeLength) {
  auto repo = TestRepo::create("oids");
  repo.commit("root", {{"a.txt", "a\n"}});
  Repository handle = open(repo);
  const std::string head = repo.head();
  struct Case {
    std::string oid;
    std::string error;
  } cases[] = {
      {"", "git:unable to parse OID - too short"},
      {head + "0", "git:unable to parse OID - too long"},
      {"zz" + head.substr(2), "git:unable to parse OID - contains invalid characters"},
      {head.substr(0, 7), "git:"},  // not resolved as an abbreviation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oid);
    auto r = engine().commit_diffs(handle, c.oid);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(text_of(r.error()).substr(0, c.error.size()), c.error);
  }
  EXPECT_GIT_OK(engine().commit_diffs(handle, head));
}

TEST(MergeBasePatch, IsWhatHeadGainedSinceTheHistoriesParted) {
  auto repo = TestRepo::create("mergebase");
  repo.commit("root", {{"a.txt", "a\n"}});
  repo.branch("other");
  repo.commit("ours", {{"ours.txt", "o\n"}});
  repo.git({"checkout", "-q", "other"});
  repo.commit("theirs", {{"theirs.txt", "t\n"}});
  repo.git({"checkout", "-q", "main"});
  Repository handle = open(repo);
  auto r = engine().merge_base_patch(handle, "other");
  ASSERT_GIT_OK(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].path, "ours.txt");
  EXPECT_EQ((*r)[0].patch, repo.git({"diff", "--no-color", "--no-ext-diff", "other...main"}));

  repo.git({"checkout", "-q", "--orphan", "lonely"});
  repo.git({"rm", "-rq", "--cached", "."});
  repo.commit("unrelated", {{"z.txt", "z\n"}});
  Repository again = open(repo);
  EXPECT_FALSE(engine().merge_base_patch(again, "main").ok());
  auto unborn = TestRepo::create("unborn-mb");
  Repository empty = open(unborn);
  EXPECT_FALSE(engine().merge_base_patch(empty, "HEAD").ok());
}

}  // namespace
