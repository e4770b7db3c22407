// A backslash is a character of a file name like any other: every operation that takes a
// path works on "d\f.txt" itself and leaves "d/f.txt" alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "helpers.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;

namespace {

// A file f.txt inside the folder d, while the name below is a single seven-character file in the
// root.
const std::string kSlash = "d/f.txt";
const std::string kBack = "d\\f.txt";

// Both files committed twice, then edited in the working tree.
TestRepo edited() {
  // Every version has its own text, so a result shows both which file was read and whether it came
  // from HEAD~1, HEAD or the working tree.
  auto repo = TestRepo::create("backslash");
  repo.commit("one", {{kSlash, "slash 1\n"}, {kBack, "back 1\n"}});
  repo.commit("two", {{kSlash, "slash 2\n"}, {kBack, "back 2\n"}});
  repo.write(kSlash, "slash edited\n").write(kBack, "back edited\n");
  return repo;
}

TestRepo staged() {
  auto repo = edited();
  repo.add({kSlash, kBack});
  return repo;
}

// Two new files that differ only in the separator; nothing of them in git.
TestRepo untracked() {
  auto repo = TestRepo::create("backslash-new");
  // Gives the repository a HEAD, with nothing of the two new files in it.
  repo.commit("one", {{"keep.txt", "k\n"}});
  repo.write("u/v.txt", "slash\n").write("u\\v.txt", "back\n");
  return repo;
}

// A merge stopped on both files.
TestRepo conflicted() {
  auto repo = TestRepo::create("backslash-merge");
  // Both branches change the only line of each file, so neither merges by itself.
  repo.fork({.base = {{kSlash, "slash\n"}, {kBack, "back\n"}},
             .side = {{kSlash, "slash side\n"}, {kBack, "back side\n"}},
             .main = {{kSlash, "slash main\n"}, {kBack, "back main\n"}}});
  // Run through git_run because a merge that stops on conflicts exits with a failure, which git()
  // would turn into an exception.
  repo.git_run({"merge", "--no-edit", "side"});
  return repo;
}

// Gives one string to compare: two items read "a | b", an empty list "".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : " | ") + i;
  return out;
}

// With -z the names come raw; otherwise git puts a name with a backslash in quotes and doubles the
// backslash.
std::string staged_names(const TestRepo& r) { return joined(split_nul(r.git({"diff", "--cached", "--name-only", "-z"}))); }
std::string unmerged_names(const TestRepo& r) {
  return joined(split_nul(r.git({"diff", "--name-only", "--diff-filter=U", "-z"})));
}
// How a change ended, then what it left (read by the caller once the change has run).
std::string then(const GitResult<Unit>& done, const std::string& left) { return failure_text(done) + " " + left; }
// The backslash file comes first, so the expected text reads in that order.
std::string both(const TestRepo& r) { return r.read(kBack) + r.read(kSlash); }

// The file a diff answered and its added lines.
std::string shown(const GitResult<std::optional<FileDiff>>& diff) {
  // Failure, no diff and a diff each give a different text, so a mismatch in a test shows which
  // one happened.
  if (!diff.ok()) return failure_text(diff);
  if (!diff->has_value()) return "none";
  std::string out = (*diff)->path;
  for (const auto& h : (*diff)->hunks)
    for (const auto& l : h.lines)
      if (l.kind == DiffLineKind::Add) out += " +" + l.content;
  return out;
}

std::string blamed(const GitResult<std::vector<BlameLine>>& lines) {
  if (!lines.ok()) return failure_text(lines);
  std::vector<std::string> contents;
  for (const auto& l : *lines) contents.push_back(l.content);
  return joined(contents);
}

template <class T>
std::string paths_of(const GitResult<std::vector<T>>& list) {
  if (!list.ok()) return failure_text(list);
  std::vector<std::string> paths;
  for (const auto& e : *list) paths.push_back(e.path);
  // Sorted so that the order of the engine's list does not matter; "/" sorts before "\", which
  // puts d/f.txt first.
  std::sort(paths.begin(), paths.end());
  return joined(paths);
}

}  // namespace

// Each case builds its own repository, runs one operation and turns the outcome into a string. The
// loop at the end compares that string and also checks that the working file d/f.txt kept its
// bytes, which covers the operations whose text says nothing of it.
TEST(BackslashNames, EveryOperationThatTakesAPathNamesTheFileWithTheBackslash) {
  using Run = std::function<std::string(TestRepo&, Repository&)>;
  struct Case {
    const char* name;
    std::function<TestRepo()> make;
    Run run;
    std::string expected;
  } cases[] = {
      {"stage", edited,
       [](TestRepo& r, Repository& h) {
         // Kept as a statement of its own: C++ does not fix the order in which arguments are
         // evaluated, so calling the engine inside then(...) could read the index before the
         // change.
         auto done = engine().stage_paths(h, {kBack});
         return then(done, staged_names(r));
       },
       "<ok> d\\f.txt"},
      {"unstage", staged,
       [](TestRepo& r, Repository& h) {
         // Both files start out staged, so the slash name alone must remain.
         auto done = engine().unstage_paths(h, {kBack});
         return then(done, staged_names(r));
       },
       "<ok> d/f.txt"},
      {"discard a tracked file", edited,
       [](TestRepo& r, Repository& h) {
         // Nothing is staged here, so the file returns to the text of the second commit, "back 2",
         // and the other keeps its edit.
         auto done = engine().discard_paths(h, {kBack});
         return then(done, both(r));
       },
       "<ok> back 2\nslash edited\n"},
      {"discard a new file", untracked,
       [](TestRepo& r, Repository& h) {
         // The digits are the two exists() answers: 0 for the backslash file, now gone, and 1 for
         // its neighbour, still there.
         auto done = engine().discard_paths(h, {"u\\v.txt"});
         return then(done, std::to_string(r.exists("u\\v.txt")) + std::to_string(r.exists("u/v.txt")));
       },
       "<ok> 01"},
      {"working diff", edited,
       [](TestRepo&, Repository& h) { return shown(engine().working_file_diff(h, kBack, false, std::nullopt)); },
       "d\\f.txt +back edited"},
      {"staged diff", staged,
       [](TestRepo&, Repository& h) { return shown(engine().working_file_diff(h, kBack, true, std::nullopt)); },
       "d\\f.txt +back edited"},
      {"commit file diff", edited,
       [](TestRepo& r, Repository& h) { return shown(engine().commit_file_diff(h, r.head(), kBack)); },
       "d\\f.txt +back 2"},
      {"range file diff", edited,
       [](TestRepo& r, Repository& h) { return shown(engine().range_file_diff(h, r.rev("HEAD~1"), r.head(), kBack)); },
       "d\\f.txt +back 2"},
      {"blame of the working file", edited,
       [](TestRepo&, Repository& h) { return blamed(engine().blame_worktree_file(h, kBack)); }, "back edited"},
      {"blame at a revision", edited,
       [](TestRepo&, Repository& h) { return blamed(engine().blame_file_at_revision(h, kBack, "HEAD~1")); }, "back 1"},
      {"status list", edited, [](TestRepo&, Repository& h) { return paths_of(engine().status_entries(h)); },
       "d/f.txt | d\\f.txt"},
      {"commit file list", edited,
       [](TestRepo& r, Repository& h) { return paths_of(engine().commit_file_stats(h, r.head())); },
       "d/f.txt | d\\f.txt"},
      {"conflict list", conflicted, [](TestRepo&, Repository& h) { return paths_of(engine().conflict_entries(h)); },
       "d/f.txt | d\\f.txt"},
      {"resolve with a text", conflicted,
       [](TestRepo& r, Repository& h) {
         // The neighbour has to stay in the unmerged list: resolving one path must not settle the
         // other.
         auto done = engine().resolve_with_content(h, kBack, std::string("mine\n"));
         return then(done, r.read(kBack) + unmerged_names(r));
       },
       "<ok> mine\nd/f.txt"},
      {"resolve from disk", conflicted,
       [](TestRepo& r, Repository& h) {
         // The file still holds the merge's conflict markers; this case looks only at whether the
         // path left the unmerged list.
         auto done = engine().resolve_from_worktree(h, kBack);
         return then(done, unmerged_names(r));
       },
       "<ok> d/f.txt"},
      {"resolve with a side", conflicted,
       [](TestRepo& r, Repository& h) {
         // Here true takes the version of the branch merged in: "back side", not "back main".
         auto done = engine().resolve_with_side(h, kBack, true);
         return then(done, r.read(kBack) + unmerged_names(r));
       },
       "<ok> back side\nd/f.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto repo = c.make();
    auto handle = open(repo);
    // The untracked repository has no d/f.txt, and read() throws for a missing file, so the check
    // is skipped there.
    const bool has_slash = repo.exists(kSlash);
    const std::string slash_before = has_slash ? repo.read(kSlash) : "";
    EXPECT_EQ(c.run(repo, handle), c.expected) << c.name;
    if (has_slash) EXPECT_EQ(repo.read(kSlash), slash_before) << c.name;
  }
}

namespace {

// Names that only Windows reads as a drive, a root, a share or a way up: on Linux each is
// one file of the working tree, which git lists and keeps.
const std::vector<std::string> kLinuxNames = {
    "c:notes.txt", "\\lead.txt", "a\\..\\b.txt", "C:\\x", "\\\\server\\share\\x", "dir/x:y\\..\\z",
};

// Every name committed, then edited, with a new file beside each one.
TestRepo with_linux_names(const std::string& hint) {
  auto repo = TestRepo::create(hint);
  testkit::Files files;
  // The contents repeat the name, so reading the wrong file shows up in the text.
  for (const auto& n : kLinuxNames) files.push_back({n, "committed " + n + "\n"});
  repo.commit("names", files);
  // Leaves each name with an unstaged edit and, beside it, an untracked file, the two kinds of
  // change that stage and discard are tested on.
  for (const auto& n : kLinuxNames) repo.write(n, "edited " + n + "\n").write(n + ".new", "new\n");
  return repo;
}

// What git sees of a repository: its status, its index and the bytes of every file.
std::string git_view(const TestRepo& r) {
  // Nothing in this text depends on the repository's folder, and object ids follow from contents
  // alone, so two repositories built alike can be compared as strings.
  std::string out = r.git({"status", "--porcelain=v2", "-z", "--untracked-files=all"}) + "\n" +
                    r.git({"ls-files", "-s", "-z"}) + "\n";
  // Contents are added because neither command above shows the bytes of an edited or untracked
  // file. A missing one is written as "<gone>", so a deletion can be compared too.
  for (const auto& n : kLinuxNames)
    for (const auto& f : {n, n + ".new"}) out += f + "=" + (r.exists(f) ? r.read(f) : "<gone>") + "\n";
  return out;
}

}  // namespace

// Each change of ours, named all the names at once, leaves the repository as git's own
// command leaves its twin.
TEST(LinuxNames, StageUnstageAndDiscardDoWhatGitDoesOnItsTwin) {
  const Paths& names = kLinuxNames;
  Paths new_files;
  for (const auto& n : names) new_files.push_back(n + ".new");
  const Paths both = concat(names, new_files);
  using Change = std::function<GitResult<Unit>(Repository&)>;
  // The commands in gits leave out --literal-pathspecs, which the loop puts before the subcommand
  // for every case.
  struct Case {
    const char* name;
    bool staged_before;  // every name and new file staged on both twins first
    Change ours;
    Args gits;  // git's command for the twin
  } cases[] = {
      {"stage edited files", false, [&](Repository& h) { return engine().stage_paths(h, names); },
       concat({"add", "--"}, names)},
      {"stage new files", false, [&](Repository& h) { return engine().stage_paths(h, new_files); },
       concat({"add", "--"}, new_files)},
      {"unstage", true, [&](Repository& h) { return engine().unstage_paths(h, both); },
       concat({"reset", "-q", "--"}, both)},
      {"discard edited files", false, [&](Repository& h) { return engine().discard_paths(h, names); },
       concat({"checkout", "--"}, names)},
      {"discard new files", false, [&](Repository& h) { return engine().discard_paths(h, new_files); },
       concat({"clean", "-q", "-f", "--"}, new_files)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are built by the same steps and differ only in their folder, so any difference at the
    // end comes from the change itself. A fresh pair is made for each case.
    auto ours = with_linux_names("ours");
    auto twin = with_linux_names("twin");
    // The kit's git stages on both sides, so the engine's own staging plays no part in the unstage
    // case.
    if (c.staged_before) {
      ours.add(both);
      twin.add(both);
    }
    auto handle = open(ours);
    ASSERT_GIT_OK(c.ours(handle));
    // In a pathspec git can read a backslash as an escape for the next character; the option makes
    // it take each name as written.
    twin.git(concat({"--literal-pathspecs"}, c.gits));
    EXPECT_EQ(git_view(ours), git_view(twin));
  }
}

TEST(LinuxNames, TheWorkingFileDiffAndBlameReadTheNamedFile) {
  auto repo = with_linux_names("linux-diff");
  {
    // The block ends this handle before git changes the index from outside; the staged half opens
    // a new one that starts from the new index.
    auto handle = open(repo);
    for (const auto& n : kLinuxNames) {
      SCOPED_TRACE(n);
      EXPECT_EQ(shown(engine().working_file_diff(handle, n, false, std::nullopt)), n + " +edited " + n);
      // The new file is not in git, so its only line counts as added.
      EXPECT_EQ(shown(engine().working_file_diff(handle, n + ".new", false, std::nullopt)), n + ".new +new");
      EXPECT_EQ(blamed(engine().blame_worktree_file(handle, n)), "edited " + n);
    }
  }
  // Only the edited names are staged, and the diffs below ask for the index side (true) and must
  // show the same added line as before.
  repo.add(kLinuxNames);
  auto handle = open(repo);
  for (const auto& n : kLinuxNames)
    EXPECT_EQ(shown(engine().working_file_diff(handle, n, true, std::nullopt)), n + " +edited " + n);
}
