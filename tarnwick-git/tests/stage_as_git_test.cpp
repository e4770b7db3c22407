// Staging as git add stages, judged against git on twin repositories: other repositories
// nested in the working tree, entries marked assume-unchanged, paths spelled with "./" or a
// closing slash (a folder's, or a file's that matches nothing), paths the ignore rules name,
// attributes changed on disk and not yet staged, and named pipes where files were or beside them.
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

// The same description twice gives byte-identical repositories (fixed dates).
TestRepo make_repo(const std::string& hint, const std::function<void(TestRepo&)>& state) {
  auto repo = TestRepo::create(hint);
  repo.commit("base", {{"a.txt", "alpha\n"},
                       {"d/f", "config\n"},
                       {"d/g", "other\n"},
                       {"e/h", "eta\n"},
                       {".gitignore", "*.log\nign/\n"}});
  state(repo);
  return repo;
}

// A repository of its own at `rel` inside `r`, with one commit; untracked in `r`.
void nest_repository(TestRepo& r, const std::string& rel) {
  auto inner = TestRepo::init(r.file(rel));
  inner.commit("inner", {{"lib.c", "int x;\n"}});
}

}  // namespace

// Each case: a state, what the stage is given, what git add is given for the same intent,
// and the refusal ours answers where git refuses (git staged the rest all the same).
TEST(StageAsGit, TableOfCasesAgainstGitOnATwin) {
  const auto assume_unchanged = [](TestRepo& r) {
    r.git({"update-index", "--assume-unchanged", "d/f"});
    r.write("d/f", "local secret\n").write("d/g", "other edited\n");
  };
  const auto nested = [](TestRepo& r) {
    nest_repository(r, "vendor/lib");
    r.write("a.txt", "alpha edited\n").write("vendor/readme", "r\n");
  };
  const auto edits = [](TestRepo& r) {
    r.write("d/f", "f edited\n").write("d/new", "n\n").write("e/h", "h edited\n").write("a.txt", "a edited\n");
  };
  const auto ignored = [](TestRepo& r) {
    r.write("a.txt", "a edited\n").write("x.log", "log\n").write("ign/f", "i\n").write("d/y.log", "y\n");
  };
  // A tracked file replaced by a named pipe, with an edit beside it; an untracked pipe.
  const auto pipe = [](const std::string& rel) {
    return [rel](TestRepo& r) {
      r.write("a.txt", "a edited\n");
      if (r.exists(rel)) r.remove(rel);
      ASSERT_EQ(::mkfifo(r.file(rel).c_str(), 0644), 0);
    };
  };
  const std::string not_a_file = translate("error.stage.notAFile", {{"path", "d/f"}});
  struct Case {
    const char* name;
    std::function<void(TestRepo&)> state;
    Paths ours;
    Args git_args;         // after "add"
    std::string refusal;  // ours; git exits non-zero where this is set
  } cases[] = {
      {"assume-unchanged, the folder", assume_unchanged, {"d"}, {"-A", "--", "d"}, ""},
      {"assume-unchanged, the file", assume_unchanged, {"d/f"}, {"--", "d/f"}, ""},
      {"assume-unchanged, everything", assume_unchanged, {}, {"-A"}, ""},
      {"assume-unchanged and gone from the disk, the folder",
       [&](TestRepo& r) {
         assume_unchanged(r);
         r.remove("d/f");
       },
       {"d"}, {"-A", "--", "d"}, ""},
      {"nested repository, everything", nested, {}, {"-A"}, ""},
      {"nested repository, the folder holding it", nested, {"vendor"}, {"-A", "--", "vendor"}, ""},
      {"nested repository, named", nested, {"vendor/lib"}, {"-A", "--", "vendor/lib"}, ""},
      {"nested repository, named with its slash", nested, {"vendor/lib/"}, {"-A", "--", "vendor/lib/"}, ""},
      {"closing slash", edits, {"d/"}, {"-A", "--", "d/"}, ""},
      {"leading dot", edits, {"./d"}, {"-A", "--", "./d"}, ""},
      {"leading dot and closing slash", edits, {"./d/"}, {"-A", "--", "./d/"}, ""},
      {"doubled and dot parts", edits, {"d//f", "e/./h"}, {"-A", "--", "d//f", "e/./h"}, ""},
      {"the top", edits, {"."}, {"-A", "--", "."}, ""},
      {"an ignored file named alone", ignored, {"x.log"}, {"-A", "--", "x.log"},
       translate("error.stage.ignored", {{"paths", "x.log"}})},
      {"an ignored file among others", ignored, {"a.txt", "x.log", "d/y.log"}, {"-A", "--", "a.txt", "x.log", "d/y.log"},
       translate("error.stage.ignored", {{"paths", "x.log, d/y.log"}})},
      {"an ignored folder", ignored, {"ign", "a.txt"}, {"-A", "--", "ign", "a.txt"},
       translate("error.stage.ignored", {{"paths", "ign"}})},
      {"a file in an ignored folder", ignored, {"ign/f"}, {"-A", "--", "ign/f"},
       translate("error.stage.ignored", {{"paths", "ign/f"}})},
      {"ignored files below a named folder are left out quietly", ignored, {"d"}, {"-A", "--", "d"}, ""},
      // A closing slash names a folder only: a file so named matches nothing, and git stages
      // nothing of the call.
      {"a file named with a closing slash", edits, {"a.txt/"}, {"-A", "--", "a.txt/"},
       translate("error.stage.noMatch", {{"path", "a.txt/"}})},
      {"a file named with a closing slash among others", edits, {"d/f", "e/h/."}, {"-A", "--", "d/f", "e/h/."},
       translate("error.stage.noMatch", {{"path", "e/h/."}})},
      {"a file gone from the disk, named with a closing slash",
       [&](TestRepo& r) {
         edits(r);
         r.remove("a.txt");
       },
       {"a.txt/"}, {"-A", "--", "a.txt/"}, translate("error.stage.noMatch", {{"path", "a.txt/"}})},
      {"a folder gone from the disk, named with a closing slash",
       [&](TestRepo& r) {
         edits(r);
         r.remove("e");
       },
       {"e/"}, {"-A", "--", "e/"}, ""},
      {"a link to a folder, named with a closing slash",
       [&](TestRepo& r) {
         edits(r);
         r.symlink("l", "d");
       },
       {"l/"}, {"-A", "--", "l/"}, translate("error.path.beyondLink", {{"path", "l/"}})},
      // git stages only files, links and other repositories: a pipe, a socket or a device
      // at a path the index holds refuses the whole call, one it does not hold is passed over.
      {"a named pipe at a tracked path, named", pipe("d/f"), {"a.txt", "d/f"}, {"-A", "--", "a.txt", "d/f"}, not_a_file},
      {"a named pipe at a tracked path, its folder", pipe("d/f"), {"d"}, {"-A", "--", "d"}, not_a_file},
      {"a named pipe at a tracked path, the top", pipe("d/f"), {"."}, {"-A", "--", "."}, not_a_file},
      {"a named pipe at a tracked path, everything", pipe("d/f"), {}, {"-A"}, not_a_file},
      {"an untracked named pipe, named", pipe("d/p"), {"a.txt", "d/p"}, {"-A", "--", "a.txt", "d/p"}, ""},
      {"an untracked named pipe, its folder", pipe("d/p"), {"d", "a.txt"}, {"-A", "--", "d", "a.txt"}, ""},
      {"an untracked named pipe, everything", pipe("d/p"), {}, {"-A"}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hint = "sg" + std::to_string(n++);
    auto ours = make_repo(hint + "-ours", c.state);
    auto theirs = make_repo(hint + "-git", c.state);
    auto repo = open(ours);
    EXPECT_EQ(status_lines(repo), git_status_lines(theirs)) << "status before";
    auto staged = engine().stage_paths(repo, c.ours);
    auto git = theirs.git_run(concat({"add"}, c.git_args));
    if (c.refusal.empty()) {
      EXPECT_TRUE(staged.ok()) << failure_text(staged);
      EXPECT_EQ(git.code, 0) << git.err;
    } else {
      EXPECT_EQ(failure_text(staged), c.refusal);
      EXPECT_NE(git.code, 0);
    }
    EXPECT_EQ(status_and_index(ours, {"-s", "-v"}), status_and_index(theirs, {"-s", "-v"}));
    EXPECT_EQ(status_lines(repo), git_status_lines(theirs)) << "status after";
  }
}

// A nested repository with no commit is refused as git refuses it, and nothing is staged.
TEST(StageAsGit, ANestedRepositoryWithoutACommitStagesNothing) {
  auto state = [](TestRepo& r) {
    TestRepo::init(r.file("vendor/empty"));
    r.write("vendor/empty/x", "x\n").write("a.txt", "alpha edited\n");
  };
  auto ours = make_repo("sg-empty-ours", state);
  auto theirs = make_repo("sg-empty-git", state);
  auto repo = open(ours);
  auto staged = engine().stage_paths(repo, {});
  EXPECT_NE(theirs.git_run({"add", "-A"}).code, 0);
  EXPECT_EQ(failure_text(staged), translate("error.stage.nestedNoCommit", {{"path", "vendor/empty"}}));
  EXPECT_EQ(status_and_index(ours), status_and_index(theirs));
}

// The spellings git reads as a folder do not open a way out of the working tree.
TEST(StageAsGit, NormalisedPathsStillRefuseWhatLeavesTheWorkingTree) {
  auto r = make_repo("sg-refuse", [](TestRepo& t) { t.write("a.txt", "edited\n"); });
  auto repo = open(r);
  const std::string before = status_and_index(r);
  struct Case {
    std::string path, expected;
  } cases[] = {
      {"./../x", translate("error.path.traversal", {{"path", "./../x"}})},
      {"d/./../../x", translate("error.path.traversal", {{"path", "d/./../../x"}})},
      {"/etc/", translate("error.path.absolute", {{"path", "/etc/"}})},
      {"//x", translate("error.path.absolute", {{"path", "//x"}})},
      {"./.git/config", translate("error.path.gitFolder", {{"path", ".git/config"}})},
      {"", translate("error.path.empty")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_text(engine().stage_paths(repo, {"a.txt", c.path})), c.expected) << c.path;
    EXPECT_EQ(status_and_index(r), before) << c.path;
  }
}

// Attributes on disk win over the index's: a rule removed from a .gitattributes and not yet
// staged no longer applies, one added applies; where the disk has no attribute file, the
// index's applies. Stage and status, against git add and git status on a twin.
TEST(StageAsGit, AttributesComeFromTheWorkingTreeFirst) {
  UserConfig user;
  user.set("filter.up.clean", "tr a-z A-Z");
  user.set("filter.up.smudge", "cat");
  struct Case {
    const char* name;
    testkit::Files committed;
    std::function<void(TestRepo&)> change;
    Paths ours;
    Args git_args;  // after "add"
  } cases[] = {
      {"rule removed on disk, the file named",
       {{".gitattributes", "*.txt filter=up\n"}, {"f.txt", "hello\n"}},
       [](TestRepo& r) { r.write(".gitattributes", "*.md text\n").write("f.txt", "hello there\n"); },
       {"f.txt"},
       {"--", "f.txt"}},
      {"rule removed on disk, same bytes touched",
       {{".gitattributes", "*.txt filter=up\n"}, {"f.txt", "hello\n"}},
       [](TestRepo& r) { r.write(".gitattributes", "").remove("f.txt").write("f.txt", "hello\n"); },
       {"f.txt"},
       {"--", "f.txt"}},
      {"rule removed in a folder's file",
       {{"e.txt", "e\n"}, {"d/.gitattributes", "*.txt filter=up\n"}, {"d/f.txt", "hello\n"}},
       [](TestRepo& r) { r.write("d/.gitattributes", "# none\n").write("d/f.txt", "hello again\n"); },
       {"d/f.txt"},
       {"--", "d/f.txt"}},
      {"rule removed, the folder named with its attribute file",
       {{"d/.gitattributes", "*.txt filter=up\n"}, {"d/f.txt", "hello\n"}},
       [](TestRepo& r) { r.write("d/.gitattributes", "# none\n").write("d/f.txt", "hello again\n"); },
       {"d"},
       {"-A", "--", "d"}},
      {"rule removed, everything",
       {{".gitattributes", "*.txt filter=up\n"}, {"f.txt", "hello\n"}},
       [](TestRepo& r) { r.write(".gitattributes", "").write("f.txt", "hello there\n"); },
       {},
       {"-A"}},
      {"rule added on disk",
       {{".gitattributes", "*.md text\n"}, {"f.txt", "hello\n"}},
       [](TestRepo& r) { r.write(".gitattributes", "*.txt filter=up\n").write("f.txt", "hello there\n"); },
       {"f.txt"},
       {"--", "f.txt"}},
      {"attribute file gone from the disk: the index's applies",
       {{".gitattributes", "*.txt filter=up\n"}, {"f.txt", "hello\n"}},
       [](TestRepo& r) { r.remove(".gitattributes").write("f.txt", "hello there\n"); },
       {"f.txt"},
       {"--", "f.txt"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hint = "sga" + std::to_string(n++);
    auto make = [&](const std::string& side) {
      auto r = TestRepo::create(hint + side);
      r.commit("base", c.committed);
      c.change(r);
      return r;
    };
    auto ours = make("-ours");
    auto theirs = make("-git");
    auto repo = open(ours);
    EXPECT_EQ(status_lines(repo), git_status_lines(theirs)) << "status before";
    // The working diff of the edited file shows what git diff shows.
    const std::string file = c.committed.back().first;
    std::string added, git_added;
    auto diff = engine().working_file_diff(repo, file, false, std::nullopt);
    ASSERT_GIT_OK(diff);
    if (diff.value())
      for (const auto& h : diff.value()->hunks)
        for (const auto& l : h.lines)
          if (l.kind == DiffLineKind::Add) added += l.content + "\n";
    for (const auto& line : lines(theirs.git({"diff", "--no-color", "--", file})))
      if (line.rfind("+", 0) == 0 && line.rfind("+++", 0) != 0) git_added += line.substr(1) + "\n";
    EXPECT_EQ(added, git_added) << "working diff of " << file;
    auto staged = engine().stage_paths(repo, c.ours);
    EXPECT_TRUE(staged.ok()) << failure_text(staged);
    theirs.git(concat({"add"}, c.git_args));
    EXPECT_EQ(status_and_index(ours), status_and_index(theirs));
    EXPECT_EQ(status_lines(repo), git_status_lines(theirs)) << "status after";
  }
}

// A user attribute file that comes to apply while the repository is open, after a status
// has run (the user's attributes file created, or core.attributesFile newly set): its rules
// are taken by the next status and stage, as git and a fresh instance take them. A CRLF file
// under "*.dat text eol=lf" is staged without its CRs.
TEST(StageAsGit, AUserAttributeFileThatAppearsWhileOpenIsTaken) {
  const fs::path home = testkit::IsolatedEnv::get().home();
  const fs::path xdg = home / ".config" / "git" / "attributes";
  const fs::path named = home / "team-attributes";
  struct Case {
    const char* name;
    std::function<void(const UserConfig&)> appear;
  } cases[] = {
      {"the user's attributes file created", [&](const UserConfig&) { testkit::write_file(xdg, "*.dat text eol=lf\n"); }},
      {"core.attributesFile newly set",
       [&](const UserConfig& user) {
         testkit::write_file(named, "*.dat text eol=lf\n");
         user.set("core.attributesFile", named.string());
       }},
      {"core.attributesFile set to a file that appears later",
       [&](const UserConfig& user) {
         user.set("core.attributesFile", named.string());
         testkit::write_file(named, "*.dat text eol=lf\n");
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserConfig user;
    struct Gone {
      std::vector<fs::path> files;
      ~Gone() {
        for (const auto& f : files) fs::remove(f);
      }
    } gone{{xdg, named}};
    const std::string hint = "uattr" + std::to_string(n++);
    auto make = [&](const std::string& side) {
      auto r = TestRepo::create(hint + side);
      r.commit("base", {{".gitattributes", "*.txt text\n"}, {"a.txt", "a\n"}});
      r.write("a.txt", "a edited\n");
      return r;
    };
    auto ours = make("-ours");
    auto theirs = make("-git");
    auto repo = open(ours);
    EXPECT_EQ(status_lines(repo), git_status_lines(theirs)) << "status before";
    c.appear(user);
    for (TestRepo* r : {&ours, &theirs}) r->write("x.dat", "one\r\ntwo\r\n");
    EXPECT_EQ(status_lines(repo), git_status_lines(theirs)) << "status after";
    ASSERT_GIT_OK(engine().stage_paths(repo, {"x.dat"}));
    theirs.git({"add", "--", "x.dat"});
    EXPECT_EQ(ours.git({"cat-file", "blob", ":x.dat"}), "one\ntwo\n");
    EXPECT_EQ(status_and_index(ours), status_and_index(theirs));
    EXPECT_EQ(status_lines(repo), git_status_lines(theirs)) << "status after the stage";
  }
}

// The case of git-lfs: after "git lfs untrack", a file staged alone is kept as its bytes,
// not as a pointer.
TEST(StageAsGit, AfterLfsUntrackAFileIsStagedAsItsBytes) {
  UserConfig user;
  testkit::git(testkit::IsolatedEnv::get().home(), {"lfs", "install", "--skip-repo"});
  auto make = [](const std::string& hint) {
    auto r = TestRepo::create(hint);
    r.git({"lfs", "track", "*.dat"});
    r.write("x.dat", "large contents\n");
    r.git({"add", ".gitattributes", "x.dat"});
    r.git({"commit", "-q", "-m", "lfs"});
    r.git({"lfs", "untrack", "*.dat"});
    r.write("x.dat", "edited contents\n");
    return r;
  };
  auto ours = make("sglfs-ours");
  auto theirs = make("sglfs-git");
  auto repo = open(ours);
  EXPECT_EQ(status_lines(repo), git_status_lines(theirs));
  ASSERT_GIT_OK(engine().stage_paths(repo, {"x.dat"}));
  theirs.git({"add", "--", "x.dat"});
  EXPECT_EQ(ours.git({"ls-files", "-s"}), theirs.git({"ls-files", "-s"}));
  EXPECT_EQ(ours.git({"cat-file", "blob", ":x.dat"}), "edited contents\n");
  EXPECT_EQ(status_lines(repo), git_status_lines(theirs));
}

// A staged folder's files that no filter reaches are added from their bytes, the others
// through their filters: the modes, ids and stat data recorded are git add's, whether or not
// the repository trusts the executable bit. Every file is a day old, so no entry is racily
// clean, and git diff-files (which trusts the stat data alone) must find nothing.
TEST(StageAsGit, AFoldersFilesAreRecordedAsGitAddRecordsThem) {
  const testkit::Files committed{{"d/.gitattributes", "*.w text eol=crlf\n"},
                                 {"d/f", "f\n"},
                                 {"d/run", "#!/bin/sh\n"},
                                 {"d/win.w", "one\r\ntwo\r\n"},
                                 {"d/deeper/g", "g\n"},
                                 {"e.txt", "e\n"}};
  for (const bool trust_mode : {true, false}) {
    SCOPED_TRACE(trust_mode ? "core.fileMode true" : "core.fileMode false");
    auto make = [&](const std::string& side) {
      auto r = TestRepo::create(std::string("sgm") + (trust_mode ? "t" : "f") + side);
      r.commit("base", committed);
      r.git({"update-index", "--chmod=+x", "d/run"});
      r.git({"commit", "-q", "-m", "run"});
      r.git({"config", "core.fileMode", trust_mode ? "true" : "false"});
      r.write("d/f", "f edited\n").write("d/new", "new\n").write("d/win.w", "one\r\ntwo\r\nthree\r\n");
      r.write("d/deeper/g", "g edited\n").write("d/x", "x\n").write("e.txt", "e edited\n");
      fs::permissions(r.file("d/x"), fs::perms::owner_exec, fs::perm_options::add);
      fs::permissions(r.file("d/run"), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::remove);
      age_files(r);
      return r;
    };
    auto ours = make("-ours");
    auto theirs = make("-git");
    auto repo = open(ours);
    auto staged = engine().stage_paths(repo, {"d"});
    EXPECT_TRUE(staged.ok()) << failure_text(staged);
    theirs.git({"add", "-A", "--", "d"});
    // Before any git status, which would write the index back refreshed.
    EXPECT_EQ(ours.git({"diff-files", "--name-only"}), "e.txt\n");
    EXPECT_EQ(theirs.git({"diff-files", "--name-only"}), "e.txt\n");
    EXPECT_EQ(status_and_index(ours), status_and_index(theirs));
  }
}
