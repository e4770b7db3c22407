// A repository that arrives from someone else (an archive, a shared folder) may name programs
// in its own configuration. Every read the page makes, and what the program starts by itself
// (the timed fetch, the tags view), runs none of them, whether the repository's .git/config
// names them or a file it includes does; git itself runs each of them (the control, which
// shows the planted setting is live); and the user's own filter driver still runs for reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "dispatch_helper.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

// Every hook git knows; each marks "hook-<name>" when it runs.
const char* const kHooks[] = {
    "applypatch-msg", "pre-applypatch",  "post-applypatch",       "pre-commit",        "pre-merge-commit",
    "prepare-commit-msg", "commit-msg",  "post-commit",           "pre-rebase",        "post-checkout",
    "post-merge",     "pre-push",        "pre-receive",           "update",            "proc-receive",
    "post-receive",   "post-update",     "reference-transaction", "push-to-checkout",  "pre-auto-gc",
    "post-rewrite",   "sendemail-validate", "fsmonitor-watchman", "post-index-change",
};

std::set<std::string> marks_of(const std::string& text) {
  std::set<std::string> out;
  for (const auto& line : lines(text))
    if (!line.empty()) out.insert(line);
  return out;
}

// A commit object like `id` with a signature header of the given kind (git picks the program
// that checks it from the header's first line).
std::string signed_copy(const TestRepo& repo, const std::string& id, const std::string& kind) {
  std::string commit = repo.git({"cat-file", "commit", id});
  const std::size_t body = commit.find("\n\n");
  commit.insert(body + 1, "gpgsig -----BEGIN " + kind + "-----\n \n -----END " + kind + "-----\n");
  auto written = tarnwick::git::testkit::git_run(repo.path(), {"hash-object", "-t", "commit", "-w", "--stdin"}, commit);
  if (written.code != 0) throw std::runtime_error(written.err);
  return trimmed(written.out);
}

// The user's global configuration, put back as it was when the test ends.
struct UsersConfig {
  fs::path file = IsolatedEnv::get().home() / ".gitconfig";
  std::string text = fs::exists(file) ? read_file(file) : std::string();
  ~UsersConfig() { write_file(file, text); }
};

// A row of the table: a setting that names a program (the mark its program leaves) and the
// git command that runs it (none: git runs it only for a terminal's output).
struct Planted {
  std::string mark;
  std::vector<std::string> control;
};

}  // namespace

TEST(PlantedPrograms, NoReadRunsAProgramTheRepositorysConfigurationNames) {
  tarnwick::set_locale("es");
  for (const bool included : {false, true}) {
    SCOPED_TRACE(included ? "through include.path" : "in .git/config");
    const std::string hint = included ? "planted-inc" : "planted-cfg";
    Harness h;
    Linked l{hint, hint + "-origin"};
    TestRepo& repo = l.local;
    MarkingPrograms marks(hint + "-marks");
    UsersConfig users;

    // The history: files under every planted driver, and a second worktree.
    repo.commit("files", {{".gitattributes", "*.txt filter=evil diff=evil\np.txt filter=evilproc\n"
                                             "mine.txt filter=mine\n"},
                          {"f.txt", "one\ntwo\nthree\n"}, {"g.txt", "g\n"}, {"p.txt", "p\n"}, {"mine.txt", "m\n"}});
    const fs::path other_tree = repo.path().string() + "-wt";
    repo.git({"worktree", "add", "-q", "-b", "wt", other_tree.string()});
    // Stashes whose commits carry signatures of the three kinds git checks.
    repo.write("f.txt", "one\nstashed\nthree\n");
    repo.git({"stash", "-q"});
    const std::string stash = repo.rev("refs/stash");
    repo.git({"stash", "drop", "-q"});
    for (const char* kind : {"PGP SIGNATURE", "SSH SIGNATURE", "SIGNED MESSAGE"})
      repo.git({"stash", "store", "-m", std::string("signed ") + kind, signed_copy(repo, stash, kind)});
    // The remote moves on, with a tag, so that the fetch updates refs.
    auto other = l.remote.clone(hint + "-other");
    other.commit("theirs", {{"b.txt", "b\n"}});
    other.git({"tag", "v2"});
    other.git({"push", "-q", "origin", "main", "v2"});
    // Objects borrowed from another repository, whose refs core.alternateRefsCommand lists.
    auto lender = l.remote.clone(hint + "-lender");
    write_file(repo.path() / ".git" / "objects" / "info" / "alternates",
               (lender.path() / ".git" / "objects").string() + "\n");
    // Local edits, and files whose times moved on with their bytes the same.
    repo.write("f.txt", "one\nedited\nthree\n");
    for (const char* name : {"g.txt", "p.txt", "mine.txt"})
      fs::last_write_time(repo.file(name), fs::last_write_time(repo.file(name)) + std::chrono::seconds(5));

    // The settings, each naming a program of the test's own.
    const fs::path hooks = repo.path() / ".git" / (included ? "planted-hooks" : "hooks");
    fs::create_directories(hooks);
    for (const char* name : kHooks) fs::copy_file(marks.add(std::string("hook-") + name, "cat > /dev/null"), hooks / name);
    const fs::path signers = repo.path() / ".git" / "allowed-signers";
    write_file(signers, "");
    std::vector<std::pair<std::string, std::string>> settings{
        {"log.showSignature", "true"},
        {"gpg.program", marks.add("gpg", "cat > /dev/null; exit 1")},
        {"gpg.ssh.program", marks.add("gpg-ssh", "cat > /dev/null; exit 1")},
        {"gpg.ssh.allowedSignersFile", signers.string()},
        {"gpg.x509.program", marks.add("gpg-x509", "cat > /dev/null; exit 1")},
        {"diff.external", marks.add("external-diff")},
        {"diff.evil.textconv", marks.add("textconv", "cat \"$1\"")},
        {"core.fsmonitor", marks.add("fsmonitor", "exit 1")},
        {"core.pager", marks.add("pager", "cat")},
        {"pager.stash", marks.add("stash-pager", "cat")},
        {"filter.evil.clean", marks.add("clean", "cat")},
        {"filter.evil.smudge", marks.add("smudge", "cat")},
        {"filter.evilproc.process", marks.add("process", "exit 1")},
        {"filter.mine.clean", marks.add("repository-mine", "cat")},
        {"remote.origin.uploadpack", marks.add("uploadpack", "exec git-upload-pack \"$@\"")},
        {"core.alternateRefsCommand", marks.add("alternate-refs")},
    };
    if (included) settings.emplace_back("core.hooksPath", hooks.string());
    const std::string target = included ? (repo.path() / "planted.cfg").string() : "";
    for (const auto& [key, value] : settings) {
      if (included)
        repo.git({"config", "-f", target, key, value});
      else
        repo.git({"config", key, value});
    }
    if (included) {
      repo.add({"planted.cfg"});
      repo.git({"-c", "core.hooksPath=/dev/null", "commit", "-q", "-m", "settings"});
      repo.git({"config", "include.path", "../planted.cfg"});
    }
    // The user's own driver of the same name, which is the one that runs for reads.
    repo.git({"config", "--global", "filter.mine.clean", marks.add("users-mine", "cat")});
    EXPECT_EQ(marks.marks_left(), "") << "the set-up ran a planted program";

    // Every read the page makes, on opening the repository and after.
    const std::string key = open_repo(h, repo);
    const std::string head = repo.head();
    const std::pair<const char*, std::string> reads[] = {
        {"get_status", ""},
        {"staged_diff", ""},
        {"unstaged_diff", R"(,"context":null)"},
        {"working_file_diff", R"(,"path":"f.txt","staged":false)"},
        {"get_log", R"(,"skip":0,"limit":0)"},
        {"get_branches", ""},
        {"current_branch", ""},
        {"default_branch", ""},
        {"head_oid", ""},
        {"tags_list", ""},
        {"remotes", ""},
        {"stash_list", ""},
        {"stash_files", R"(,"index":0)"},
        {"stash_file_diff", R"(,"index":0,"path":"f.txt")"},
        {"blame", R"(,"path":"f.txt")"},
        {"blame", R"(,"path":"g.txt")"},
        {"blame_at", R"(,"path":"f.txt","rev":"HEAD")"},
        {"commit_files", R"(,"oid":)" + q(head)},
        {"commit_file_diff", R"(,"oid":)" + q(head) + R"(,"path":"f.txt","context":3)"},
        {"range_files", R"(,"base":"HEAD~1","head":"main")"},
        {"range_file_diff", R"(,"base":"HEAD~1","head":"main","path":"f.txt")"},
        {"branch_comparison", R"(,"branch":"wt")"},
        {"sync_status", ""},
        {"unpushed_oids", ""},
        {"list_worktrees", ""},
        {"worktree_status", R"(,"path":)" + q(repo.path().string())},
        {"worktree_status", R"(,"path":)" + q(other_tree.string())},
        {"worktree_metas", ""},
        {"conflicts_list", ""},
        {"conflict_operation", ""},
        {"repository_settings", ""},
        {"review_profiles", ""},
        {"remote_tags", R"(,"remote":"origin")"},
        {"fetch", R"(,"remote":"origin")"},
        {"stash_list", ""},  // the page reads the stashes again after the fetch
    };
    for (const auto& [name, more] : reads) {
      auto r = h.dispatch(name, args(key, more));
      EXPECT_TRUE(r.ok) << name << more << ": " << r.json_text;
    }
    EXPECT_EQ(repo.ref_id("refs/remotes/origin/main"), other.head()) << "the fetch did not fetch";
    EXPECT_EQ(h.dispatch("remote_tags", args(key, R"(,"remote":"origin")")).json_text, R"(["v2"])");
    EXPECT_NE(h.dispatch("stash_list", args(key)).json_text.find("signed SSH SIGNATURE"), std::string::npos);
    const std::set<std::string> ran = marks_of(marks.marks_left());
    // The user's own driver ran, where the repository's version of it did not.
    EXPECT_TRUE(ran.count("users-mine")) << "the user's own clean did not run for a read";
    for (const auto& mark : ran) EXPECT_EQ(mark, "users-mine") << "a read ran the planted " << mark;

    // git itself runs each planted program: the settings are live.
    other.commit("more", {{"c.txt", "c\n"}});
    other.git({"push", "-q", "origin", "main"});
    const Planted table[] = {
        {"gpg", {"stash", "list"}},
        {"gpg-ssh", {"stash", "list"}},
        {"gpg-x509", {"stash", "list"}},
        {"external-diff", {"diff"}},
        {"textconv", {"blame", "--", "g.txt"}},
        {"fsmonitor", {"status", "--porcelain"}},
        {"clean", {"status", "--porcelain"}},
        {"process", {"status", "--porcelain"}},
        {"repository-mine", {"status", "--porcelain"}},
        {"uploadpack", {"ls-remote", "origin"}},
        {"alternate-refs", {"fetch", "-q", "origin"}},
        {"hook-pre-commit", {"commit", "-q", "--allow-empty", "-m", "control"}},
        {"hook-reference-transaction", {"commit", "-q", "--allow-empty", "-m", "control"}},
        {"pager", {}},  // only for a terminal
        {"stash-pager", {}},
    };
    for (const auto& row : table) {
      if (row.control.empty()) continue;
      for (const char* name : {"g.txt", "p.txt", "mine.txt"})
        fs::last_write_time(repo.file(name), fs::last_write_time(repo.file(name)) + std::chrono::seconds(5));
      // The planted process, which fails, stops any other git that reads its files.
      auto control = repo.git_run(row.mark == "process" ? row.control : concat({"-c", "filter.evilproc.process="}, row.control));
      EXPECT_TRUE(marks_of(marks.marks_left()).count(row.mark)) << "git did not run " << row.mark << ": " << control.out << control.err;
    }
  }
}
