// Creating, removing, pruning and reading the state of linked worktrees through the real
// dispatcher, beside git's own listing; and the worktree notes with their metadata file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "dispatch_helper.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/testkit.h"

using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

// git's own porcelain records, reduced to "path branch" per worktree.
std::string git_worktrees(const TestRepo& repo) {
  std::string out, line;
  std::istringstream in(repo.git({"worktree", "list", "--porcelain"}));
  while (std::getline(in, line)) {
    if (line.rfind("worktree ", 0) == 0) out += line.substr(9);
    if (line.rfind("branch ", 0) == 0) out += " " + line.substr(7);
    if (line == "detached") out += " detached";
    if (line.empty()) out += ";";
  }
  return out;
}

std::vector<std::string> last_argv() {
  auto calls = GitShim::get().calls();
  return calls.empty() ? std::vector<std::string>{} : calls.back().argv;
}

// The arguments of a worktree change in the working tree `root`, after "git".
std::vector<std::string> change_argv(const std::string& root, const std::vector<std::string>& args) {
  return concat(concat(hardened_prefix(root), {"-c", "core.editor=true"}), args);
}

}  // namespace

TEST(WorktreeChanges, CreateRemoveAndPruneAsGitSeesThem) {
  tarnwick::set_locale("en");
  Harness h;
  auto repo = TestRepo::create("wtchange");
  repo.commit("base", {{"a.txt", "1\n"}});
  repo.branch("existing");
  const std::string key = open_repo(h, repo);
  const std::string root = repo.path().string();
  const std::string fresh = root + "-fresh", old = root + "-old";

  GitShim::get().clear();
  auto created = h.dispatch("create_worktree", args(key, R"(,"path":)" + q(fresh) + R"(,"branch":"topic/new","newBranch":true)"));
  ASSERT_TRUE(created.ok) << created.json_text;
  EXPECT_EQ(created.json_text, "null");
  EXPECT_EQ(last_argv(), change_argv(repo.root(), {"worktree", "add", "-b", "topic/new", fresh}));
  // The existing branch, with the path before the branch; a relative path is resolved in the
  // session's working tree.
  auto existing = h.dispatch("create_worktree", args(key, R"(,"path":"../)" + repo.path().filename().string() +
                                                              R"(-old","branch":"existing","newBranch":false)"));
  ASSERT_TRUE(existing.ok) << existing.json_text;
  EXPECT_EQ(git_worktrees(repo), root + " refs/heads/main;" + fresh + " refs/heads/topic/new;" + old +
                                     " refs/heads/existing;");

  // A branch already checked out elsewhere: git's own refusal, unchanged.
  auto twice = h.dispatch("create_worktree", args(key, R"(,"path":)" + q(root + "-twice") + R"(,"branch":"existing","newBranch":false)"));
  EXPECT_FALSE(twice.ok);
  EXPECT_EQ(twice.code(), "operation");
  EXPECT_NE(twice.message().find("existing"), std::string::npos) << twice.message();
  EXPECT_EQ(twice.message(), twice.message().substr(0, twice.message().find_last_not_of(" \n") + 1));

  // Values git would read as options are refused before git runs, the branch first.
  GitShim::get().clear();
  struct Refusal {
    const char* name;
    std::string more, value;
  } refusals[] = {
      {"create_worktree", R"(,"path":"-p","branch":"-b","newBranch":true)", "-b"},
      {"create_worktree", R"(,"path":"--force","branch":"x","newBranch":false)", "--force"},
      {"remove_worktree", R"(,"path":"-f","force":true)", "-f"},
  };
  for (const auto& r : refusals)
    expect_operation_error(h.dispatch(r.name, args(key, r.more)), "Invalid value (can't start with “-”): " + r.value);
  EXPECT_TRUE(GitShim::get().calls().empty());
  // An empty branch passes the check and git says what is wrong.
  auto empty = h.dispatch("create_worktree", args(key, R"(,"path":)" + q(root + "-empty") + R"(,"branch":"","newBranch":false)"));
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(last_argv(), change_argv(repo.root(), {"worktree", "add", root + "-empty", ""}));

  // A worktree with a change is kept unless forced; "--force" goes before the path.
  write_file(fs::path(fresh) / "a.txt", "changed\n");
  auto kept = h.dispatch("remove_worktree", args(key, R"(,"path":)" + q(fresh) + R"(,"force":false)"));
  EXPECT_FALSE(kept.ok);
  EXPECT_TRUE(fs::exists(fresh));
  GitShim::get().clear();
  auto forced = h.dispatch("remove_worktree", args(key, R"(,"path":)" + q(fresh) + R"(,"force":true)"));
  ASSERT_TRUE(forced.ok) << forced.json_text;
  EXPECT_EQ(last_argv(), change_argv(repo.root(), {"worktree", "remove", "--force", fresh}));
  EXPECT_FALSE(fs::exists(fresh));

  // A folder deleted behind git's back stays listed until pruned.
  fs::remove_all(old);
  EXPECT_NE(git_worktrees(repo).find(old), std::string::npos);
  auto pruned = h.dispatch("prune_worktrees", args(key));
  ASSERT_TRUE(pruned.ok) << pruned.json_text;
  EXPECT_EQ(pruned.json_text, "null");
  EXPECT_EQ(git_worktrees(repo), root + " refs/heads/main;");
}

TEST(WorktreeChanges, StatusCountsChangesAndUpstreamDistance) {
  tarnwick::set_locale("en");
  Harness h;
  Linked l{"wtstatus-clone", "wtstatus-remote"};
  auto& repo = l.local;
  const std::string key = open_repo(h, repo);
  const std::string linked = repo.path().string() + "-linked";
  repo.git({"worktree", "add", "-q", "-b", "local-only", linked});
  auto status = [&](const std::string& path) { return h.dispatch("worktree_status", args(key, R"(,"path":)" + q(path))); };

  // Level with its upstream, then two commits ahead and three changed files.
  EXPECT_EQ(status(repo.path().string()).json_text, R"({"changedFiles":0,"ahead":0,"behind":0,"hasUpstream":true})");
  repo.commit("one").commit("two");
  repo.write("a.txt", "2\n").write("new.txt", "n\n").write("sub/other.txt", "o\n");
  EXPECT_EQ(status(repo.path().string()).json_text, R"({"changedFiles":3,"ahead":2,"behind":0,"hasUpstream":true})");
  // A branch without an upstream: its changes, with no distance.
  write_file(fs::path(linked) / "x.txt", "x\n");
  EXPECT_EQ(status(linked).json_text, R"({"changedFiles":1,"ahead":0,"behind":0,"hasUpstream":false})");

  // The same folder written another way is the same worktree.
  EXPECT_EQ(status(linked + "/").json_text, R"({"changedFiles":1,"ahead":0,"behind":0,"hasUpstream":false})");
}

// A bare repository's worktrees are listed as git lists them, its git folder first, and its
// notes read; the commands that change a worktree, and a worktree's state, take it as not
// open and run nothing.
TEST(WorktreeChanges, BareRepositoriesListTheirWorktreesAndChangeNone) {
  tarnwick::set_locale("en");
  Harness h;
  auto bare = TestRepo::create("wtbare6", true);
  auto seed = bare.clone("wtbare6-seed");
  seed.commit("base", {{"a.txt", "1\n"}});
  seed.git({"push", "-q", "origin", "HEAD:main"});
  const std::string linked = bare.path().string() + "-linked";
  bare.git({"worktree", "add", "-q", "-b", "side", linked, "main"});
  const std::string key = open_repo(h, bare);

  auto listed = h.dispatch("list_worktrees", args(key));
  ASSERT_TRUE(listed.ok) << listed.json_text;
  const std::string head = bare.rev("main");
  EXPECT_EQ(listed.json(), Json::parse(R"([{"path":)" + q(fs::canonical(bare.path()).string()) +
                                       R"(,"branch":null,"head":"","isDetached":false,"isBare":true,"isMain":true},)"
                                       R"({"path":)" + q(fs::canonical(linked).string()) + R"(,"branch":"side","head":")" +
                                       head + R"(","isDetached":false,"isBare":false,"isMain":false}])"))
      << listed.json_text << "\ngit: " << git_worktrees(bare);
  // The notes: the file in the bare folder, which the linked worktree's session shares.
  EXPECT_EQ(h.dispatch("worktree_metas", args(key)).json_text, "{}");
  const std::string linked_key = open_repo(h, linked);
  ASSERT_TRUE(h.dispatch("set_worktree_meta", args(linked_key, R"(,"path":)" + q(linked) + R"(,"task":"t","notes":"n")")).ok);
  EXPECT_TRUE(fs::exists(bare.path() / "tarnwick-worktrees.json"));
  EXPECT_EQ(h.dispatch("worktree_metas", args(key)).json(), (Json{{linked, {{"task", "t"}, {"notes", "n"}}}}));
  EXPECT_EQ(h.dispatch("worktree_meta", args(key, R"(,"path":)" + q(linked))).json(),
            (Json{{"task", "t"}, {"notes", "n"}}));

  const std::string not_open = "Repository not open: " + key;
  GitShim::get().clear();
  for (auto [name, more] : std::vector<std::pair<std::string, std::string>>{
           {"create_worktree", R"(,"path":"/x","branch":"b","newBranch":true)"},
           {"remove_worktree", R"(,"path":"/x","force":false)"},
           {"prune_worktrees", ""},
           {"worktree_status", R"(,"path":"/x")"},
           {"set_worktree_meta", R"(,"path":"/x","task":"t","notes":"n")"},
       })
    expect_operation_error(h.dispatch(name, args(key, more)), not_open);
  EXPECT_TRUE(GitShim::get().calls().empty());

  // Arguments are read in order before anything runs.
  auto missing = h.dispatch("create_worktree", args(key, R"(,"path":"/x","branch":"b")"));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json_text.find("newBranch"), std::string::npos) << missing.json_text;
  auto typed = h.dispatch("set_worktree_meta", args(key, R"(,"path":"/x","task":1,"notes":"n")"));
  EXPECT_NE(typed.json_text.find("task"), std::string::npos) << typed.json_text;
}

TEST(WorktreeNotes, SharedByEveryWorkingTreeOfTheRepository) {
  tarnwick::set_locale("en");
  Harness h;
  auto repo = TestRepo::create("wtnotes");
  repo.commit("base", {{"a.txt", "1\n"}});
  const std::string linked = repo.path().string() + "-linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked});
  const std::string main_key = open_repo(h, repo);
  const std::string linked_key = open_repo(h, linked);
  const fs::path file = repo.path() / ".git" / "tarnwick-worktrees.json";

  EXPECT_EQ(h.dispatch("worktree_metas", args(main_key)).json_text, "{}");
  EXPECT_EQ(h.dispatch("worktree_meta", args(main_key, R"(,"path":"/none")")).json_text, R"({"task":"","notes":""})");
  EXPECT_FALSE(fs::exists(file));

  // Stored through the linked worktree, read through the main one: one file in the common folder.
  const std::string task = "fix \"quotes\" \\ and\ttabs \x1f", notes = "línea 1\nlínea 2 €";
  auto set = h.dispatch("set_worktree_meta", args(linked_key, R"(,"path":)" + q(linked) + R"(,"task":)" + q(task) +
                                                                  R"(,"notes":)" + q(notes)));
  ASSERT_TRUE(set.ok) << set.json_text;
  EXPECT_EQ(set.json_text, "null");
  EXPECT_EQ(read_file(file), "{\n  " + q(linked) +
                                 ": {\n    \"task\": \"fix \\\"quotes\\\" \\\\ and\\ttabs \\u001f\",\n"
                                 "    \"notes\": \"línea 1\\nlínea 2 €\"\n  }\n}");
  auto one = h.dispatch("worktree_meta", args(main_key, R"(,"path":)" + q(linked)));
  EXPECT_EQ(one.json(), (Json{{"task", task}, {"notes", notes}}));

  // A folder whose name differs from the worktree's has none of its notes; the same key
  // again replaces its entry; empty texts are still an entry.
  const std::string root = repo.path().string();
  const std::string near = linked.substr(0, linked.size() - 1) + "D";
  EXPECT_EQ(h.dispatch("worktree_meta", args(main_key, R"(,"path":)" + q(near))).json_text, R"({"task":"","notes":""})");
  ASSERT_TRUE(h.dispatch("set_worktree_meta", args(main_key, R"(,"path":)" + q(linked) + R"(,"task":"second","notes":"")")).ok);
  ASSERT_TRUE(h.dispatch("set_worktree_meta", args(main_key, R"(,"path":)" + q(root) + R"(,"task":"","notes":"")")).ok);
  auto all = h.dispatch("worktree_metas", args(linked_key));
  ASSERT_TRUE(all.ok) << all.json_text;
  EXPECT_EQ(nlohmann::json::parse(all.json_text),
            (nlohmann::json{{linked, {{"task", "second"}, {"notes", ""}}}, {root, {{"task", ""}, {"notes", ""}}}}))
      << all.json_text;
  // The file parses as the object it holds (in whatever order the map gave).
  EXPECT_EQ(nlohmann::json::parse(read_file(file)), nlohmann::json::parse(all.json_text));
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(entry.path().filename().string().find("tarnwick-worktrees.json."), std::string::npos) << entry.path();

  // A file that is not UTF-8 fails the read; it is not taken for empty.
  write_file(file, "{\"k\": {\"task\": \"\xff\", \"notes\": \"\"}}");
  expect_operation_error(h.dispatch("worktree_metas", args(main_key)), "stream did not contain valid UTF-8");
  expect_operation_error(h.dispatch("set_worktree_meta", args(main_key, R"(,"path":)" + q(root) + R"(,"task":"t","notes":"n")")),
                         "stream did not contain valid UTF-8");

  // A file that does not parse reads as empty; a store keeps it aside instead of losing it,
  // and a second one beside the first.
  const std::string broken = "{\"kept\": {\"task\": \"t\"}}";
  write_file(file, broken);
  EXPECT_EQ(h.dispatch("worktree_metas", args(main_key)).json_text, "{}");
  const std::string set_root = args(main_key, R"(,"path":)" + q(root) + R"(,"task":"t","notes":"n")");
  ASSERT_TRUE(h.dispatch("set_worktree_meta", set_root).ok);
  write_file(file, "[]");
  ASSERT_TRUE(h.dispatch("set_worktree_meta", set_root).ok);
  EXPECT_EQ(read_file(file.string() + ".bak"), broken);
  EXPECT_EQ(read_file(file.string() + ".bak.1"), "[]");
  EXPECT_EQ(h.dispatch("worktree_metas", args(main_key)).json_text, "{" + q(root) + R"(:{"task":"t","notes":"n"}})");
  // A path holding a NUL byte is no key.
  expect_operation_error(h.dispatch("set_worktree_meta", args(main_key, R"(,"path":"a\u0000b","task":"","notes":"")")),
                         "Path encoding error: a\\0b");

  // The folder git names for the repository is gone: git's own failure.
  fs::remove_all(linked);
  auto gone = h.dispatch("worktree_metas", args(linked_key));
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.code(), "operation");
  EXPECT_FALSE(gone.message().empty());
}

// However the caller writes a worktree's folder (as git lists it, with a trailing slash,
// through a symbolic link to it), its notes are one entry, under the path git lists.
TEST(WorktreeNotes, EverySpellingOfAWorktreeFolderIsOneEntry) {
  Harness h;
  auto repo = TestRepo::create("wtspell");
  repo.commit("base", {{"a.txt", "1\n"}});
  const std::string linked = repo.path().string() + "-linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked});
  const std::string link = repo.path().string() + "-alias";
  fs::create_directory_symlink(linked, link);
  const std::string key = open_repo(h, repo);
  const fs::path file = repo.path() / ".git" / "tarnwick-worktrees.json";
  // The path git lists for the linked worktree.
  std::string listed;
  for (const auto& line : lines(repo.git({"worktree", "list", "--porcelain"})))
    if (line.rfind("worktree ", 0) == 0 && line.find("-linked") != std::string::npos) listed = line.substr(9);
  ASSERT_FALSE(listed.empty());
  auto meta_of = [&](const std::string& path) {
    return h.dispatch("worktree_meta", args(key, R"(,"path":)" + q(path))).json();
  };
  const std::vector<std::string> spellings = {listed, listed + "/", link};

  for (const auto& saved_as : spellings) {
    SCOPED_TRACE("saved as " + saved_as);
    auto set = h.dispatch("set_worktree_meta", args(key, R"(,"path":)" + q(saved_as) + R"(,"task":)" + q(saved_as) +
                                                              R"(,"notes":"n")"));
    ASSERT_TRUE(set.ok) << set.json_text;
    EXPECT_EQ(nlohmann::json::parse(read_file(file)), (Json{{listed, {{"task", saved_as}, {"notes", "n"}}}}));
    EXPECT_EQ(h.dispatch("worktree_metas", args(key)).json(), (Json{{listed, {{"task", saved_as}, {"notes", "n"}}}}));
    for (const auto& read_as : spellings) EXPECT_EQ(meta_of(read_as), (Json{{"task", saved_as}, {"notes", "n"}})) << read_as;
  }

  // Notes a file already holds: under the listed path they are every spelling's; under
  // another spelling alone, that spelling still reads them.
  write_file(file, "{" + q(listed) + R"(: {"task": "earlier", "notes": ""}})");
  for (const auto& read_as : spellings) EXPECT_EQ(meta_of(read_as), (Json{{"task", "earlier"}, {"notes", ""}})) << read_as;
  write_file(file, "{" + q(listed + "/") + R"(: {"task": "by the slash", "notes": ""}})");
  EXPECT_EQ(meta_of(listed + "/"), (Json{{"task", "by the slash"}, {"notes", ""}}));
}

// Notes are kept only under a worktree that git lists for the repository, and only of a
// note's size; a refusal leaves the metadata file as it was.
TEST(WorktreeNotes, KeptOnlyForTheRepositorysWorktreesAndOfANotesSize) {
  tarnwick::set_locale("en");
  Harness h;
  auto repo = TestRepo::create("wtbound");
  repo.commit("base", {{"a.txt", "1\n"}});
  const std::string root = repo.path().string();
  const std::string linked = root + "-linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked});
  auto other = TestRepo::create("wtother");
  other.commit("base", {{"b.txt", "1\n"}});
  const std::string foreign = other.path().string() + "-linked";
  other.git({"worktree", "add", "-q", "-b", "side", foreign});
  const std::string key = open_repo(h, repo);
  const fs::path file = repo.path() / ".git" / "tarnwick-worktrees.json";
  auto set = [&](const std::string& path, const std::string& task, const std::string& notes) {
    return h.dispatch("set_worktree_meta",
                      args(key, R"(,"path":)" + q(path) + R"(,"task":)" + q(task) + R"(,"notes":)" + q(notes)));
  };
  ASSERT_TRUE(set(linked, "first", "").ok);
  const std::string before = read_file(file);

  const std::string not_listed = "Not a worktree of this repository: ";
  const std::string huge = "/" + std::string(300 * 1024, 'p');
  const std::string too_long = "The task and the notes hold at most 16384 bytes each";
  const std::string most(16384, 'n');
  struct Row {
    std::string path, task, notes, message;
  } rows[] = {
      {"..", "t", "n", not_listed + ".."},
      {"", "t", "n", not_listed},
      {"-x", "t", "n", not_listed + "-x"},
      {"/etc", "t", "n", not_listed + "/etc"},
      // An error quotes only the start of a long value.
      {huge, "t", "n", not_listed + huge.substr(0, 200) + "…"},
      // Another repository's worktrees, and the main one of it.
      {foreign, "t", "n", not_listed + foreign},
      {other.path().string(), "t", "n", not_listed + other.path().string()},
      // A folder inside a worktree, and a worktree's name read from the program's folder.
      {linked + "/sub", "t", "n", not_listed + linked + "/sub"},
      {fs::path(linked).filename().string(), "t", "n", not_listed + fs::path(linked).filename().string()},
      // A task or notes of a megabyte, or one byte past the bound (a listed worktree).
      {linked, std::string(1 << 20, 't'), "", too_long},
      {linked, "", std::string(1 << 20, 'n'), too_long},
      {linked, most + "t", "", too_long},
      {root, "", most + "é", too_long},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.substr(0, 80) + " task " + std::to_string(row.task.size()) + " notes " +
                 std::to_string(row.notes.size()));
    expect_operation_error(set(row.path, row.task, row.notes), row.message);
    EXPECT_EQ(read_file(file), before);
  }

  // Up to the bound is a note; the main worktree is one of the repository's too.
  const std::string task(16384, 't');
  ASSERT_TRUE(set(linked, task, most).ok);
  ASSERT_TRUE(set(root, "main task", "").ok);
  // (Compared as a whole, so a failure does not print sixteen kilobytes.)
  EXPECT_TRUE(h.dispatch("worktree_meta", args(key, R"(,"path":)" + q(linked))).json() == (Json{{"task", task}, {"notes", most}}));
  auto all = h.dispatch("worktree_metas", args(key));
  ASSERT_TRUE(all.ok);
  EXPECT_EQ(all.json().size(), 2u);
  EXPECT_EQ(all.json()[root]["task"], "main task");
}

TEST(WorktreeChanges, StatusRunsOnlyInTheRepositorysWorktreesAndStartsNoProgramOfIt) {
  tarnwick::set_locale("en");
  Harness h;
  auto& env = IsolatedEnv::get();
  auto repo = TestRepo::create("wtguard");
  repo.commit("base", {{"a.txt", "1\n"}});
  const std::string linked = repo.path().string() + "-linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked});
  auto foreign = TestRepo::create("wtforeign");
  foreign.commit("base", {{"f.txt", "1\n"}});
  const std::string key = open_repo(h, repo);

  // A monitor program and an index hook that leave a mark whenever git starts them.
  MarkingPrograms marks("wtmarks");
  const std::string program = marks.add("program", "exit 1");
  for (const TestRepo* r : {&repo, &foreign}) {
    r->git({"config", "core.fsmonitor", program});
    fs::create_directories(r->path() / ".git" / "hooks");
    fs::copy_file(program, r->path() / ".git" / "hooks" / "post-index-change");
  }
  auto status = [&](const std::string& path) { return h.dispatch("worktree_status", args(key, R"(,"path":)" + q(path))); };

  // Folders that are no worktree of the repository: refused before git runs there.
  const std::string plain = env.new_folder("wtplain").string();
  for (const std::string& path : {foreign.path().string(), plain, std::string("relative/elsewhere")})
    expect_operation_error(status(path), "Not a worktree of this repository: " + path);
  // A worktree of it, whose index is out of date with its files: the status is read and
  // neither the monitor nor the index hook runs.
  for (const std::string& path : {repo.path().string(), linked}) {
    write_file(fs::path(path) / "a.txt", "changed\n");
    fs::last_write_time(fs::path(path) / "a.txt", fs::file_time_type::clock::now() - std::chrono::hours(2));
    auto r = status(path);
    ASSERT_TRUE(r.ok) << r.json_text;
    EXPECT_EQ(r.json()["changedFiles"], 1) << path;
  }
  EXPECT_EQ(marks.marks_left(), "");
  // The fixture does what it guards against when git runs plainly.
  foreign.git_run({"status", "--porcelain"});
  EXPECT_NE(marks.marks_left(), "");
}

TEST(WorktreeChanges, SubmodulesAreReadWithoutTheProgramsTheirOwnConfigurationNames) {
  tarnwick::set_locale("en");
  Harness h;
  // The repository holds the submodule "lib", which holds the submodule "inner"; each file
  // kind has a filter driver that only the submodule's own configuration names.
  auto inner = TestRepo::create("wtsub-inner");
  inner.commit("inner", {{".gitattributes", "*.txt filter=innermark\n"}, {"i.txt", "1\n"}});
  auto lib = TestRepo::create("wtsub-lib");
  lib.commit("lib", {{".gitattributes", "*.txt filter=libmark\n"}, {"l.txt", "1\n"}});
  const std::vector<std::string> file_protocol{"-c", "protocol.file.allow=always"};
  lib.git(concat(file_protocol, {"submodule", "add", "-q", inner.path().string(), "inner"}));
  lib.commit("with inner");
  auto repo = TestRepo::create("wtsub");
  repo.commit("base", {{"a.txt", "1\n"}});
  repo.git(concat(file_protocol, {"submodule", "add", "-q", lib.path().string(), "lib"}));
  repo.git(concat(file_protocol, {"submodule", "update", "-q", "--init", "--recursive"}));
  repo.commit("with lib");
  const std::string key = open_repo(h, repo);

  MarkingPrograms marks("wtsubmarks");
  TestRepo in_lib(repo.path() / "lib"), in_inner(repo.path() / "lib" / "inner");
  in_lib.git({"config", "filter.libmark.clean", marks.add("clean", "cat")});
  in_lib.git({"config", "filter.libmark.required", "true"});
  in_inner.git({"config", "filter.innermark.process", marks.add("process", "exit 1")});
  in_inner.git({"config", "core.fsmonitor", marks.add("monitor", "exit 1")});
  // Files whose recorded times no longer match (each time another minute, since git's own
  // runs below record the times they find): git hashes them again, through their filters.
  int touched = 0;
  auto touch = [&] {
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(3) - std::chrono::minutes(++touched);
    for (const fs::path& file : {in_lib.path() / "l.txt", in_inner.path() / "i.txt"}) fs::last_write_time(file, when);
  };
  auto changed_files = [&] {
    auto r = h.dispatch("worktree_status", args(key, R"(,"path":)" + q(repo.path().string())));
    EXPECT_TRUE(r.ok) << r.json_text;
    return r.ok ? r.json()["changedFiles"].get<int>() : -1;
  };
  // git's own count once it is told to run none of those programs.
  auto git_lines = [&] {
    return static_cast<int>(lines(repo.git({"-c", "core.fsmonitor=false", "-c", "filter.libmark.clean=", "-c",
                                            "filter.libmark.required=false", "-c", "filter.innermark.process=",
                                            "status", "--porcelain"}))
                                .size());
  };

  // Unchanged submodules, then content changed in the inner one, then new commits in "lib":
  // each time the count git gives, and no program of the submodules runs for it.
  struct Step {
    const char* name;
    std::function<void()> change;
    int expected;
  } steps[] = {
      {"clean", [] {}, 0},
      {"inner content", [&] { in_inner.write("i.txt", "2\n"); }, 1},
      {"new commits",
       [&] {
         in_inner.write("i.txt", "1\n");
         in_lib.git({"commit", "-q", "--allow-empty", "-m", "more"});
       },
       1},
  };
  for (const auto& step : steps) {
    step.change();
    touch();
    EXPECT_EQ(changed_files(), step.expected) << step.name;
    EXPECT_EQ(marks.marks_left(), "") << step.name;
    EXPECT_EQ(git_lines(), step.expected) << step.name;
  }
  // The fixture does what it guards against when git runs plainly: every program ran. Whether
  // git's own status then fails depends on when the process filter that exits at once dies
  // (git fails only when it is still writing the handshake then), so its exit code is no check.
  EXPECT_EQ(marks.marks_left(), "");
  touch();
  repo.git_run({"status", "--porcelain"});
  const std::string plain = marks.marks_left();
  for (const char* name : {"clean", "process", "monitor"}) EXPECT_NE(plain.find(name), std::string::npos) << name;
}

TEST(WorktreeChanges, StatusBesideStagingAndFetchingNeverFailsThem) {
  tarnwick::set_locale("en");
  Harness h;
  auto source = TestRepo::create("wtrace-src");
  source.commit("base", {{"a.txt", "1\n"}, {"b.txt", "1\n"}});
  auto remote = source.bare_clone("wtrace-remote");
  auto repo = remote.clone("wtrace-clone");
  const std::string key = open_repo(h, repo);
  const std::string status_args = args(key, R"(,"path":)" + q(repo.path().string()));

  for (int round = 0; round < 100; ++round) {
    // Each round changes the files, so that every status has an index to refresh; staging
    // goes on for as long as the status and the fetch run.
    repo.write("a.txt", "a " + std::to_string(round) + "\n").write("b.txt", "b " + std::to_string(round) + "\n");
    std::atomic<bool> reads_done{false};
    auto stage = std::async(std::launch::async, [&] {
      CallResult last;
      do {
        last = h.dispatch("stage", args(key, R"(,"paths":["a.txt"])"));
      } while (last.ok && !reads_done);
      return last;
    });
    auto fetch = std::async(std::launch::async, [&] { return h.dispatch("fetch", args(key, R"(,"remote":"origin")")); });
    auto status = h.dispatch("worktree_status", status_args);
    auto fetched = fetch.get();
    reads_done = true;
    auto staged = stage.get();
    ASSERT_TRUE(staged.ok) << "round " << round << ": " << staged.json_text;
    ASSERT_TRUE(fetched.ok) << "round " << round << ": " << fetched.json_text;
    ASSERT_TRUE(status.ok) << "round " << round << ": " << status.json_text;
    EXPECT_EQ(status.json()["changedFiles"], 2) << "round " << round;
  }
}

// The page saves a worktree's task and notes as whole entries, one call per field left. Two
// saves sent one after the other both wait for the repository (here its operation lock,
// held as a long operation holds it) and then run in whatever order their jobs get it: the
// later sent is always what stays, and an earlier one is not written over it.
TEST(WorktreeNotes, OfTwoSavesSentOneAfterTheOtherTheLaterStays) {
  tarnwick::set_locale("en");
  Harness h;
  auto repo = TestRepo::create("wtorder");
  repo.commit("base", {{"a.txt", "1\n"}});
  const std::string linked = repo.path().string() + "-linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked});
  const std::string key = open_repo(h, repo);
  auto session = h.state->inner->session(key);
  ASSERT_TRUE(session.ok());
  std::shared_ptr<tarnwick::PoisonMutex> op_lock = session.value()->op_lock;
  auto save = [&](const std::string& task, const std::string& notes) {
    return h.send("set_worktree_meta",
                  args(key, R"(,"path":)" + q(linked) + R"(,"task":)" + q(task) + R"(,"notes":)" + q(notes)));
  };
  auto stored = [&] { return h.dispatch("worktree_meta", args(key, R"(,"path":)" + q(linked))).json(); };

  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string task = "task " + std::to_string(round), notes = "notes " + std::to_string(round);
    Harness::Sent first, second;
    {
      tarnwick::PoisonMutex::Guard busy(*op_lock);
      first = save(task, "");
      second = save(task, notes);
      // Both jobs are waiting for the lock by now, or soon will be.
      std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 * 10));
    }
    expect_null(first.wait());
    expect_null(second.wait());
    ASSERT_EQ(stored(), (Json{{"task", task}, {"notes", notes}}));
  }

  // A later save that is refused writes nothing, so the earlier one still counts.
  Harness::Sent kept, refused;
  {
    tarnwick::PoisonMutex::Guard busy(*op_lock);
    kept = save("kept", "n");
    refused = save("", std::string(16385, 'n'));
  }
  expect_null(kept.wait());
  expect_operation_error(refused.wait(), "The task and the notes hold at most 16384 bytes each");
  EXPECT_EQ(stored(), (Json{{"task", "kept"}, {"notes", "n"}}));
}
