// Discarding against git's own view: what it refuses leaves status, index and files as
// they were; what it does ends as git checkout and git clean leave a twin repository.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <tuple>

#include "helpers.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

// Every file, link and folder of the working tree (the git folder left out) with its
// content, target or executable bit, in path order.
std::string disk_state(const TestRepo& r) {
  return working_tree_rows(r, [&](const fs::directory_entry& e, const std::string& rel) {
    std::string row = rel + "\t";
    if (e.is_symlink())
      row += "link " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      row += "folder";
    else
      row += ((fs::status(e.path()).permissions() & fs::perms::owner_exec) != fs::perms::none ? "exec " : "file ") +
             r.read(rel);
    return row;
  });
}

// What git says of the repository, and the files themselves.
std::string whole_state(const TestRepo& r) { return status_and_index(r) + disk_state(r); }

std::string git_folder_state(const TestRepo& r) {
  return r.read(".git/HEAD") + "--\n" + r.read(".git/config");
}

}  // namespace

// Paths no status lists: the git folder, other spellings of a tracked file, the empty path,
// and files that belong to a submodule or another repository inside the working tree.
TEST(DiscardRefusal, PathFormsAndOtherRepositoriesLeaveEverythingAsItWas) {
  auto inner = TestRepo::create("inner");
  inner.commit("inner", {{"s.txt", "inner s\n"}});
  auto repo = TestRepo::create();
  repo.commit("base", {{"a b", "a b\n"}, {"a.txt", "alpha\n"}, {"x/y.txt", "y\n"}});
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.path().string(), "sub"});
  repo.git({"commit", "-q", "-m", "sub"});
  auto nested = TestRepo::init(repo.path() / "nested");
  nested.commit("nested", {{"n.txt", "nested n\n"}});
  repo.write("a b", "edited\n").write("a.txt", "edited\n").write("sub/s.txt", "edited in sub\n");
  nested.write("n.txt", "edited in nested\n");

  auto odd_part = [](std::string p) { return translate("error.path.emptyPart", {{"path", p}}); };
  auto git_folder = [](std::string p) { return translate("error.path.gitFolder", {{"path", p}}); };
  struct Case {
    std::string path, expected;
    bool form;  // refused for its form by the reads of one file too
    // A spelling git add reads as the path without its empty and "." parts: stage takes it
    // so (tested against git with the other staging cases), discard and unstage refuse it.
    bool staged_as_spelled = false;
  } cases[] = {
      {".git/HEAD", git_folder(".git/HEAD"), true},
      {".git/config", git_folder(".git/config"), true},
      {".GIT/config", git_folder(".GIT/config"), true},
      {".git./config", git_folder(".git./config"), true},
      {"git~1/config", git_folder("git~1/config"), true},
      {"sub/.git", git_folder("sub/.git"), true},
      {"./a b", odd_part("./a b"), true, true},
      {"a//b", odd_part("a//b"), true, true},
      {"x/", odd_part("x/"), true, true},
      {"x/./y.txt", odd_part("x/./y.txt"), true, true},
      {".", odd_part("."), true, true},
      {"", translate("error.path.empty"), true},
      {"sub/s.txt", translate("error.discard.submodule", {{"path", "sub/s.txt"}, {"submodule", "sub"}}), false},
      {"nested/n.txt", translate("error.discard.submodule", {{"path", "nested/n.txt"}, {"submodule", "nested"}}), false},
  };
  auto handle = open(repo);
  const std::string before = whole_state(repo);
  const std::string git_before = git_folder_state(repo);
  const std::string sub_before = TestRepo(repo.path() / "sub").git({"status", "--porcelain=v2"});
  for (const auto& c : cases) {
    EXPECT_EQ(failure_text(engine().discard_paths(handle, {c.path, "a.txt"})), c.expected) << c.path;
    if (!c.staged_as_spelled)
      EXPECT_EQ(failure_text(engine().stage_paths(handle, {"a.txt", c.path})), c.expected) << c.path;
    EXPECT_EQ(failure_text(engine().unstage_paths(handle, {"a.txt", c.path})), c.expected) << c.path;
    if (c.form) {
      // The reads of one file refuse a path that names no file (empty, ".") as naming none.
      const std::string none = translate("error.path.traversal", {{"path", c.path}});
      for (const std::string& text : {failure_text(engine().working_file_diff(handle, c.path, false, Context{})),
                                      failure_text(engine().blame_worktree_file(handle, c.path))})
        EXPECT_TRUE(text == c.expected || text == none) << c.path << ": " << text;
    }
    EXPECT_EQ(whole_state(repo), before) << c.path;
    EXPECT_EQ(git_folder_state(repo), git_before) << c.path;
    EXPECT_EQ(repo.read("sub/s.txt"), "edited in sub\n") << c.path;
    EXPECT_EQ(nested.read("n.txt"), "edited in nested\n") << c.path;
  }
  EXPECT_EQ(TestRepo(repo.path() / "sub").git({"status", "--porcelain=v2"}), sub_before);
  // git refuses to add the submodule's file as well; the submodule itself is a path of ours.
  EXPECT_NE(repo.git_run({"add", "--", "sub/s.txt"}).code, 0);
  ASSERT_GIT_OK(engine().stage_paths(handle, {"sub"}));
  // The spelling git keeps still works.
  ASSERT_GIT_OK(engine().discard_paths(handle, {"a b"}));
  EXPECT_EQ(repo.read("a b"), "a b\n");
}

// A tracked file's place taken by a folder (or a tracked folder's by a file): restoring it
// would delete what git never had, unless the same call discards that too.
TEST(DiscardRefusal, WhatStandsInTheWayIsNeverDeletedUnasked) {
  struct Case {
    const char* name;
    std::function<void(TestRepo&)> state;
    Paths refused;
    std::string expected;
    Paths whole;  // the call that discards the path and what is in its way ("discard all")
  } cases[] = {
      {"folder in a file's place",
       [](TestRepo& r) { r.remove("f.txt").write("f.txt/inside.txt", "precious\n"); },
       {"f.txt"},
       translate("error.discard.inTheWay", {{"path", "f.txt"}, {"blocker", "f.txt/inside.txt"}}),
       {"f.txt", "f.txt/inside.txt"}},
      {"staged in the folder",
       [](TestRepo& r) {
         r.remove("f.txt").write("f.txt/inside.txt", "precious\n");
         r.git({"add", "-A", "--", "f.txt"});
       },
       {"f.txt"},
       translate("error.discard.inTheWay", {{"path", "f.txt"}, {"blocker", "f.txt/inside.txt"}}),
       {"f.txt", "f.txt/inside.txt"}},
      {"ignored deep in the folder",
       [](TestRepo& r) { r.remove("f.txt").write("f.txt/a/b/x.log", "log\n"); },
       {"a.txt", "f.txt"},
       translate("error.discard.inTheWay", {{"path", "f.txt"}, {"blocker", "f.txt/a/b/x.log"}}),
       {"f.txt/a/b/x.log", "f.txt"}},
      {"file in a folder's place",
       [](TestRepo& r) { r.remove("d").write("d", "precious\n"); },
       {"d/x.txt"},
       translate("error.discard.inTheWay", {{"path", "d/x.txt"}, {"blocker", "d"}}),
       {"d", "d/x.txt", "d/y/z.txt"}},
      {"file in a folder's place, the folder named",
       [](TestRepo& r) { r.remove("d").write("d", "precious\n"); },
       {"d/y"},
       translate("error.discard.inTheWay", {{"path", "d/y"}, {"blocker", "d"}}),
       {"d/y", "d/x.txt", "d"}},
      {"inside a folder restored whole",
       [](TestRepo& r) { r.remove("d/y/z.txt").write("d/y/z.txt/new.txt", "precious\n"); },
       {"d"},
       translate("error.discard.inTheWay", {{"path", "d"}, {"blocker", "d/y/z.txt/new.txt"}}),
       {"d", "d/y/z.txt/new.txt"}},
  };
  for (const auto& c : cases) {
    auto make = [&] {
      auto repo = TestRepo::create();
      repo.commit("base", {{"a.txt", "alpha\n"}, {"f.txt", "eff\n"}, {"d/x.txt", "x\n"}, {"d/y/z.txt", "z\n"},
                           {".gitignore", "*.log\n"}});
      repo.write("a.txt", "edited\n");
      c.state(repo);
      return repo;
    };
    auto repo = make();
    auto handle = open(repo);
    const std::string before = whole_state(repo);
    // Refused with nothing changed; a path before it is discarded.
    const bool a_first = c.refused.front() == "a.txt";
    EXPECT_EQ(failure_text(engine().discard_paths(handle, c.refused)), c.expected) << c.name;
    if (a_first) repo.write("a.txt", "edited\n");
    EXPECT_EQ(whole_state(repo), before) << c.name;
    // Named in the call, it goes as the user asked, whatever the order.
    ASSERT_GIT_OK(engine().discard_paths(handle, c.whole));
    auto twin = make();
    twin.git({"reset", "-q", "--hard"});
    twin.git({"clean", "-fdxq", "--", "f.txt", "d"});
    twin.write("a.txt", "edited\n");
    EXPECT_EQ(whole_state(repo), whole_state(twin)) << c.name;
  }
  // An empty folder in a file's place loses nothing.
  auto repo = TestRepo::create();
  repo.commit("base", {{"f.txt", "eff\n"}});
  repo.remove("f.txt");
  fs::create_directories(repo.path() / "f.txt" / "empty");
  auto handle = open(repo);
  ASSERT_GIT_OK(engine().discard_paths(handle, {"f.txt"}));
  EXPECT_EQ(repo.read("f.txt"), "eff\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
}

// Names git keeps that pathspecs cannot spell: each comes back with HEAD's bytes, whether
// edited, deleted or staged, and a new one goes.
TEST(Discard, NamesWithControlCharactersAreRestored) {
  const std::vector<std::string> odd = {"new\nline.txt", "tab\there.txt", "cr\r.txt", "dir/a\nb/c\rd\te", " lead", "end ",
                                        "back\\slash"};
  auto repo = TestRepo::create();
  testkit::Files files;
  for (const auto& p : odd) files.push_back({p, "head of " + p + "\n"});
  repo.commit("base", files);
  repo.write(odd[0], "edited\n").remove(odd[1]).write(odd[2], "staged\n").write(odd[3], "edited\n");
  repo.write(odd[4], "edited\n").write(odd[5], "edited\n").write(odd[6], "edited\n");
  repo.add({odd[2]});
  repo.write("brand\nnew.txt", "new\n").write("staged\tnew.txt", "new\n").add({"staged\tnew.txt"});
  auto handle = open(repo);
  auto status = engine().status_entries(handle);
  ASSERT_TRUE(status.ok());
  Paths all;
  for (const auto& e : *status) all.push_back(e.path);
  EXPECT_EQ(all.size(), odd.size() + 2);
  ASSERT_GIT_OK(engine().discard_paths(handle, all));
  for (const auto& p : odd) EXPECT_EQ(repo.read(p), "head of " + p + "\n") << p;
  EXPECT_FALSE(repo.exists("brand\nnew.txt"));
  EXPECT_FALSE(repo.exists("staged\tnew.txt"));
  EXPECT_EQ(repo.git({"status", "--porcelain=v2", "-z", "--untracked-files=all"}), "");
}

// The page's "discard all" of many kinds of change at once, against git on a twin: tracked
// paths through git checkout, new ones through git rm --cached and git clean.
TEST(Discard, AMixedCallEndsAsGitLeavesATwin) {
  auto make = [] {
    auto repo = TestRepo::create();
    testkit::Files files;
    for (int i = 0; i < 40; ++i) files.push_back({"many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n"});
    files.push_back({"a.txt", "alpha\n"});
    files.push_back({"b.txt", "bravo\n"});
    files.push_back({"run.sh", "#!/bin/sh\n"});
    files.push_back({"deep/er/c.txt", "charlie\n"});
    files.push_back({"kept.txt", "kept\n"});
    repo.commit("base", files);
    repo.git({"update-index", "--chmod=+x", "run.sh"});
    repo.symlink("link", "a.txt").add({"link"});
    repo.git({"commit", "-q", "-m", "exec and link"});
    for (int i = 0; i < 40; i += 3) repo.write("many/f" + std::to_string(i) + ".txt", "edited\n");
    for (int i = 1; i < 40; i += 7) repo.remove("many/f" + std::to_string(i) + ".txt");
    repo.write("a.txt", "staged\n").add({"a.txt"}).write("a.txt", "and edited\n");
    repo.remove("b.txt").symlink("b.txt", "kept.txt");              // a file became a link
    repo.remove("link").write("link", "a file now\n");              // a link became a file
    fs::permissions(repo.file("run.sh"), fs::perms::owner_exec, fs::perm_options::remove);
    repo.remove("deep");                                            // a whole folder gone
    repo.write("new/n1.txt", "n\n").write("new/n2.txt", "n\n").write("n3.txt", "n\n");
    repo.write("staged-new.txt", "s\n").add({"staged-new.txt"});
    repo.write("intended.txt", "i\n").git({"add", "-N", "intended.txt"});
    repo.symlink("new-link", "/etc/passwd");
    repo.write("kept.txt", "not discarded\n");
    return repo;
  };
  auto ours = make();
  auto theirs = make();
  auto handle = open(ours);
  auto status = engine().status_entries(handle);
  ASSERT_TRUE(status.ok());
  Paths paths;
  Args tracked, fresh;
  for (const auto& e : *status) {
    if (e.path == "kept.txt") continue;
    paths.push_back(e.path);
    const bool in_head = theirs.git_run({"cat-file", "-e", "HEAD:" + e.path}).code == 0;
    (in_head ? tracked : fresh).push_back(e.path);
  }
  ASSERT_GIT_OK(engine().discard_paths(handle, paths));
  theirs.git(concat({"--literal-pathspecs", "checkout", "HEAD", "--"}, tracked));
  theirs.git(concat({"--literal-pathspecs", "rm", "-q", "--cached", "--ignore-unmatch", "--"}, fresh));
  theirs.git(concat({"--literal-pathspecs", "clean", "-fq", "--"}, fresh));
  EXPECT_EQ(whole_state(ours), whole_state(theirs));
  EXPECT_EQ(ours.read("kept.txt"), "not discarded\n");
  EXPECT_EQ(ours.git({"status", "--porcelain"}), " M kept.txt\n");
  EXPECT_EQ(fs::read_symlink(ours.file("link")).string(), "a.txt");
  // Listed in git's index with the files' stat data: nothing left for git to refresh.
  EXPECT_EQ(ours.git({"diff-files", "--name-only"}), "kept.txt\n");
}

// An entry marked assume-unchanged keeps its mark through a discard, as git's checkout keeps
// the entry itself where it held HEAD's version already; an entry of a staged change gives
// way to HEAD's, unmarked, in both.
TEST(Discard, AnAssumeUnchangedEntryKeepsItsMarkAsGitsCheckoutKeepsIt) {
  struct Case {
    const char* name;
    std::function<void(TestRepo&)> state;
  } cases[] = {
      {"edited on disk",
       [](TestRepo& r) {
         r.git({"update-index", "--assume-unchanged", "a.txt"});
         r.write("a.txt", "local\n");
       }},
      {"gone from the disk",
       [](TestRepo& r) {
         r.git({"update-index", "--assume-unchanged", "a.txt"});
         r.remove("a.txt");
       }},
      {"a staged change, marked",
       [](TestRepo& r) {
         r.write("a.txt", "staged\n").add({"a.txt"});
         r.git({"update-index", "--assume-unchanged", "a.txt"});
         r.write("a.txt", "and edited\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&] {
      auto repo = TestRepo::create("assume");
      repo.commit("base", {{"a.txt", "alpha\n"}, {"b.txt", "bravo\n"}});
      c.state(repo);
      return repo;
    };
    auto ours = make();
    auto theirs = make();
    auto handle = open(ours);
    ASSERT_GIT_OK(engine().discard_paths(handle, {"a.txt"}));
    theirs.git({"checkout", "HEAD", "--", "a.txt"});
    EXPECT_EQ(ours.git({"ls-files", "-v"}), theirs.git({"ls-files", "-v"}));
    EXPECT_EQ(status_and_index(ours) + disk_state(ours), status_and_index(theirs) + disk_state(theirs));
  }
}

// New files git never saw leave the index as it is: its file is not written again (the same
// file, its times and all), and nothing of ours is left in the git folder. A staged new
// file's discard does write it, without that entry.
TEST(Discard, NewFilesAloneLeaveTheIndexFileAsItWas) {
  auto repo = TestRepo::create();
  repo.commit("base", {{"a.txt", "alpha\n"}});
  repo.write("n1.txt", "n\n").write("sub/n2.txt", "n\n");
  repo.git({"status", "--porcelain"});
  auto index_file = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(repo.file(".git/index").c_str(), &st), 0);
    return std::make_tuple(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  const auto before = index_file();
  auto handle = open(repo);
  ASSERT_GIT_OK(engine().discard_paths(handle, {"n1.txt", "sub/n2.txt"}));
  EXPECT_EQ(index_file(), before);
  EXPECT_FALSE(repo.exists("n1.txt"));
  EXPECT_FALSE(repo.exists("sub/n2.txt"));
  EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{});
  EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=all"}), "");

  repo.write("s.txt", "s\n").add({"s.txt"});
  const auto staged = index_file();
  ASSERT_GIT_OK(engine().discard_paths(handle, {"s.txt"}));
  EXPECT_NE(index_file(), staged);
  EXPECT_FALSE(repo.exists("s.txt"));
  EXPECT_EQ(repo.git({"ls-files"}), "a.txt\n");
  EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{});
}

// A staged rename is one row under its old path; discarding that row undoes the whole rename,
// as git checkout of the old path and git rm and git clean of the new one do on a twin.
TEST(Discard, AStagedRenameIsUndoneWhole) {
  struct Case {
    const char* name;
    std::function<void(TestRepo&)> make;
  } cases[] = {
      {"moved", [](TestRepo& r) { r.git({"mv", "long.txt", "moved.txt"}); }},
      {"moved into a folder", [](TestRepo& r) { r.git({"mv", "long.txt", "to/moved.txt"}); }},
      {"moved, then edited on disk",
       [](TestRepo& r) {
         r.git({"mv", "long.txt", "moved.txt"});
         r.write("moved.txt", r.read("moved.txt") + "more\n");
       }},
      {"moved and edited, staged",
       [](TestRepo& r) {
         r.git({"mv", "long.txt", "moved.txt"});
         r.write("moved.txt", "0\n" + r.read("moved.txt")).add({"moved.txt"});
       }},
      {"moved, the old name holding a new untracked file",
       [](TestRepo& r) {
         r.git({"mv", "long.txt", "moved.txt"});
         r.write("long.txt", "something else\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&] {
      auto repo = TestRepo::create("rename");
      repo.commit("base", {{"long.txt", numbered(1, 20)}, {"other.txt", "other\n"}, {"to/x.txt", "x\n"}});
      return repo;
    };
    auto ours = make();
    auto theirs = make();
    c.make(ours);
    c.make(theirs);
    auto handle = open(ours);
    auto status = engine().status_entries(handle);
    ASSERT_TRUE(status.ok());
    // One staged row under the old path ("modified" when the content changed too).
    const bool listed = std::any_of(status->begin(), status->end(),
                                    [](const StatusEntry& e) { return e.path == "long.txt" && e.staged; });
    EXPECT_TRUE(listed);
    const std::string moved_to = theirs.git({"diff", "--cached", "--no-renames", "--name-only", "--diff-filter=A"});
    ASSERT_GIT_OK(engine().discard_paths(handle, {"long.txt"}));
    theirs.git({"checkout", "HEAD", "--", "long.txt"});
    const std::string added = trimmed(moved_to);
    theirs.git({"rm", "-q", "-f", "--cached", "--", added});
    theirs.git({"clean", "-fq", "--", added});
    EXPECT_EQ(whole_state(ours), whole_state(theirs));
    EXPECT_EQ(ours.git({"status", "--porcelain"}), "");
  }
}

namespace {

// Runs `f` on a thread of its own and fails the whole run when it has not answered within
// a minute: a call that waits on a path for ever would otherwise hold the test suite.
template <class F>
auto bounded(F f) {
  auto answer = std::async(std::launch::async, std::move(f));
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within a minute";
    std::fflush(nullptr);
    std::abort();
  }
  return answer.get();
}

// A named pipe, a socket (one nobody listens on) or a device node at `path`.
void make_special(const fs::path& path, const std::string& kind) {
  if (kind == "pipe") {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  } else if (kind == "socket") {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof a.sun_path);
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  } else if (kind == "device") {
    ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);  // as /dev/null
  }
}

bool can_make_devices() {
  const fs::path probe = fs::temp_directory_path() / ("tarnwick-device-probe-" + std::to_string(::getpid()));
  const bool ok = ::mknod(probe.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  ::unlink(probe.c_str());
  return ok;
}

}  // namespace

// Whatever stands at a tracked path (a named pipe, a socket, a device node, links, an empty
// folder) is never opened: it goes as git removes it and the file comes back, as git
// checkout leaves a twin.
TEST(Discard, SpecialFilesAtATrackedPathGoAsGitRemovesThem) {
  struct Case {
    std::string kind, at;  // what stands where; "at" is also the path discarded
    Paths discard;
  } cases[] = {
      {"pipe", "t", {"t"}},
      {"pipe", "d/x", {"d"}},
      {"pipe", "d", {"d"}},
      {"socket", "t", {"t"}},
      {"device", "t", {"t"}},
      {"link to a file", "t", {"t"}},
      {"link to a folder", "d", {"d"}},
      {"dangling link", "t", {"t"}},
      {"empty folder", "t", {"t"}},
  };
  const bool devices = can_make_devices();
  for (const auto& c : cases) {
    if (c.kind == "device" && !devices) continue;
    auto make = [&] {
      auto repo = TestRepo::create();
      repo.commit("base", {{"t", "tee\n"}, {"d/x", "ex\n"}, {"d/y", "why\n"}, {"other", "other\n"}});
      repo.write("d/y", "edited\n");
      repo.remove(c.at);
      if (c.kind == "link to a file") repo.symlink(c.at, "other");
      else if (c.kind == "link to a folder") repo.symlink(c.at, "/tmp");
      else if (c.kind == "dangling link") repo.symlink(c.at, "nowhere");
      else if (c.kind == "empty folder") fs::create_directories(repo.file(c.at));
      else make_special(repo.file(c.at), c.kind);
      return repo;
    };
    auto repo = make();
    auto handle = open(repo);
    const auto done = bounded([&] { return engine().discard_paths(handle, c.discard); });
    ASSERT_TRUE(done.ok()) << c.kind << " at " << c.at << ": " << failure_text(done);
    auto twin = make();
    twin.git(concat({"checkout", "HEAD", "--"}, c.discard));
    EXPECT_EQ(whole_state(repo), whole_state(twin)) << c.kind << " at " << c.at;
    EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{}) << c.kind << " at " << c.at;
  }
}

// A checkout that fails half-way through a folder (an object missing from the store) leaves
// every file of the folder as it was: the edits that were set aside come back, and what the
// checkout wrote where nothing was goes again.
TEST(Discard, AFailedCheckoutOfAFolderLeavesEveryFileAsItWas) {
  auto repo = TestRepo::create();
  repo.commit("base", {{"d/a", "a\n"}, {"d/x", "ex\n"}, {"d/y", "why, only here\n"}, {"d/z", "zed\n"}, {"e", "e\n"}});
  repo.write("d/x", "edited x\n").write("d/y", "edited y\n").remove("d/a").remove("d/z").write("e", "edited e\n");
  const std::string blob = trimmed(repo.git({"rev-parse", "HEAD:d/y"}));
  fs::remove(repo.path() / ".git" / "objects" / blob.substr(0, 2) / blob.substr(2));
  auto handle = open(repo);
  const std::string before = disk_state(repo);
  const std::string index_before = repo.git({"ls-files", "-s"});
  EXPECT_NE(failure_text(engine().discard_paths(handle, {"e", "d"})), "<ok>");
  EXPECT_EQ(disk_state(repo), before);
  EXPECT_EQ(repo.read("d/x"), "edited x\n");
  EXPECT_EQ(repo.git({"ls-files", "-s"}), index_before);
  EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{});
}

// Discarding a file while the attribute files are changed on disk writes what git checkout
// writes: the index's attributes when the file is gone, the working tree's when it is there.
TEST(Discard, AttributesComeFromWhereGitsCheckoutTakesThem) {
  struct Case {
    const char* name;
    std::function<void(TestRepo&)> change;
    Paths discard;
  } cases[] = {
      {"eol, attributes deleted", [](TestRepo& r) { r.remove(".gitattributes"); }, {"a.txt"}},
      {"ident, attributes deleted", [](TestRepo& r) { r.remove(".gitattributes"); }, {"x.c"}},
      {"a folder's attributes deleted", [](TestRepo& r) { r.remove("sub/.gitattributes"); }, {"sub/n.txt"}},
      {"attributes changed on disk", [](TestRepo& r) { r.write(".gitattributes", "*.txt eol=lf\n"); }, {"a.txt"}},
      {"attributes discarded too", [](TestRepo& r) { r.remove(".gitattributes"); }, {"a.txt", ".gitattributes", "x.c"}},
  };
  for (const auto& c : cases) {
    auto make = [&] {
      auto repo = TestRepo::create();
      repo.commit("base", {{".gitattributes", "*.txt eol=crlf\n*.c ident\n"},
                           {"a.txt", "one\ntwo\n"},
                           {"x.c", "/* $Id$ */\n"},
                           {"sub/.gitattributes", "*.txt -text\n"},
                           {"sub/n.txt", "n\r\nm\n"}});
      repo.write("a.txt", "edited\n").write("x.c", "edited\n").remove("sub/n.txt");
      c.change(repo);
      return repo;
    };
    auto repo = make();
    auto handle = open(repo);
    ASSERT_GIT_OK(engine().discard_paths(handle, c.discard));
    auto twin = make();
    twin.git(concat({"checkout", "HEAD", "--"}, c.discard));
    EXPECT_EQ(whole_state(repo), whole_state(twin)) << c.name;
  }
}

// With no attribute file in the working tree or the index, line endings and attributes still
// come from the configuration, the repository's info/attributes and the user's attribute
// files: a discard writes what git checkout writes for each, and the plain files as they are.
TEST(Discard, FiltersSetOutsideTheWorkingTreeApplyAsForGitsCheckout) {
  testkit::IsolatedEnv::get();  // the test's own home, where the user's files are
  const fs::path user_attributes = fs::path(std::getenv("XDG_CONFIG_HOME")) / "git" / "attributes";
  const std::string rules = "*.txt eol=crlf\n*.c ident\n";
  struct Case {
    const char* name;
    std::function<void(TestRepo&)> set;
  } cases[] = {
      {"nothing set", [](TestRepo&) {}},
      {"core.autocrlf", [](TestRepo& r) { r.git({"config", "core.autocrlf", "true"}); }},
      {"info/attributes", [&](TestRepo& r) { r.write(".git/info/attributes", rules); }},
      {"core.attributesFile",
       [&](TestRepo& r) {
         r.write(".git/own-attributes", rules);
         r.git({"config", "core.attributesFile", (r.path() / ".git" / "own-attributes").string()});
       }},
      {"the user's attributes file", [&](TestRepo&) { testkit::write_file(user_attributes, rules); }},
  };
  const Paths paths = {"a.txt", "x.c", "d/b.txt"};
  for (const auto& c : cases) {
    auto make = [&] {
      auto repo = TestRepo::create();
      repo.commit("base", {{"a.txt", "one\ntwo\n"}, {"x.c", "/* $Id$ */\n"}, {"d/b.txt", "three\n"}});
      c.set(repo);
      repo.write("a.txt", "edited\n").write("x.c", "edited\n").remove("d/b.txt");
      return repo;
    };
    auto repo = make();
    auto handle = open(repo);
    ASSERT_GIT_OK(engine().discard_paths(handle, paths));
    auto twin = make();
    twin.git(concat({"checkout", "HEAD", "--"}, paths));
    EXPECT_EQ(whole_state(repo), whole_state(twin)) << c.name;
    fs::remove(user_attributes);
  }
}

// What the status lists that is no file of this repository: a repository of its own inside
// it, and the folder of a submodule that a switch left behind. git's clean leaves both
// alone; so does a discard, saying what each is, and the other paths of the call are
// discarded as if it had not named them.
TEST(Discard, ARepositoryOfItsOwnIsLeftAloneSayingWhatItIsAndTheRestIsDiscarded) {
  auto inner = TestRepo::create("inner");
  inner.commit("inner", {{"s.txt", "inner s\n"}});
  auto repo = TestRepo::create();
  repo.commit("base", {{"a.txt", "alpha\n"}});
  repo.branch("plain");
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.path().string(), "left"});
  repo.git({"commit", "-q", "-m", "left"});
  repo.git({"switch", "-q", "plain"});  // git leaves the submodule's folder, with its repository
  ASSERT_TRUE(repo.exists("left/.git"));
  auto nested = TestRepo::init(repo.path() / "nest");
  nested.commit("nested", {{"n.txt", "nested n\n"}});
  auto handle = open(repo);
  // Listed as git lists them.
  EXPECT_EQ(status_lines(handle), git_status_lines(repo));
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? left/\n?? nest/\n");

  const std::string nest_text = translate("error.discard.nestedRepository", {{"path", "nest"}});
  const std::string left_text = translate("error.discard.leftSubmodule", {{"path", "left"}});
  const struct {
    std::vector<std::string> paths;
    std::string expected;
  } cases[] = {
      {{"nest/", "a.txt", "new.txt"}, nest_text},
      {{"a.txt", "nest", "new.txt"}, nest_text},
      {{"left/", "new.txt", "a.txt"}, left_text},
      {{"new.txt", "left", "nest/", "a.txt"}, left_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paths.front() + " " + c.paths[1]);
    repo.write("a.txt", "edited\n").write("new.txt", "new\n");
    nested.write("n.txt", "edited in nested\n");
    EXPECT_EQ(failure_text(engine().discard_paths(handle, c.paths)), c.expected);
    // The rest discarded as git's checkout and clean leave them; the two folders untouched.
    EXPECT_EQ(repo.read("a.txt"), "alpha\n");
    EXPECT_FALSE(repo.exists("new.txt"));
    EXPECT_EQ(nested.read("n.txt"), "edited in nested\n");
    EXPECT_EQ(repo.read("left/s.txt"), "inner s\n");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? left/\n?? nest/\n");
  }
}
