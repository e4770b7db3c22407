// The git command lines the engine builds, how runs end, and the parsers of git's output.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>

#include "helpers.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/parse.h"
#include "tarnwick/git/runner.h"
#include "tarnwick/git/validate.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

TestRepo small_repo() {
  auto repo = TestRepo::create();
  repo.commit("first", {{"a.txt", "one\n"}}).commit("second", {{"a.txt", "two\n"}});
  return repo;
}

}  // namespace

// Error text comes first, then standard output, each trimmed, with one line break between them
// only when both have text left: " \n" with "\t\n" gives an empty message, not a lone break. A
// byte that is not UTF-8 (\xFF) comes out as the replacement character, EF BF BD.
TEST(GitFailureMessage, JoinsTrimmedErrorThenOutput) {
  struct Case {
    std::string out, err, expected;
  } cases[] = {
      {"", "", ""},
      {"  \n", "\t\n", ""},
      {"out line\n", "error: bad\n", "error: bad\nout line"},
      {"only stdout\r\n", "", "only stdout"},
      {"", "  fatal: x  \n", "fatal: x"},
      {"\xFF", "", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(git_failure_message(c.out, c.err), c.expected) << c.out << "|" << c.err;
}

// The headline of a failure is what failed, whatever git printed before it and in which of
// its catalogues' languages.
TEST(GitFailureMessage, LeadsWithTheLineThatSaysWhatFailed) {
  // The line that leads is moved, not copied, and loses its indent: " ! [rejected]" starts the
  // message as "! [rejected]", while " * branch" further down keeps its space. Everything else
  // stays in order, error text before output, even when the headline came from standard output.
  // Where a rejected ref and an "error:" line both occur, the rejected ref leads. The word must
  // open its line, so "my error: x" moves nothing, and French "fatal :" counts despite the space
  // before the colon.
  struct Case {
    std::string out, err, expected;
  } cases[] = {
      {"Auto-merging a.txt\nCONFLICT (content): Merge conflict in a.txt\nAutomatic merge failed; fix conflicts and then commit the result.\n",
       "From git://127.0.0.1:9418/r\n * branch            main       -> FETCH_HEAD\n",
       "CONFLICT (content): Merge conflict in a.txt\nFrom git://127.0.0.1:9418/r\n * branch            main       -> FETCH_HEAD\n"
       "Auto-merging a.txt\nAutomatic merge failed; fix conflicts and then commit the result."},
      {"", "To git://127.0.0.1:9418/r\n ! [rejected]        main -> main (fetch first)\nerror: failed to push some refs to 'x'\nhint: pull first\n",
       "! [rejected]        main -> main (fetch first)\nTo git://127.0.0.1:9418/r\nerror: failed to push some refs to 'x'\nhint: pull first"},
      {"", "To /srv/r\n ! [remote rejected] main -> main (pre-receive hook declined)\nerror: failed to push some refs to '/srv/r'\n",
       "! [remote rejected] main -> main (pre-receive hook declined)\nTo /srv/r\nerror: failed to push some refs to '/srv/r'"},
      {"", "From /srv/r\n * branch            main       -> FETCH_HEAD\nfatal: Not possible to fast-forward, aborting.\n",
       "fatal: Not possible to fast-forward, aborting.\nFrom /srv/r\n * branch            main       -> FETCH_HEAD"},
      {"", "Depuis /srv/r\n * branch            main       -> FETCH_HEAD\nfatal : refus de fusionner des historiques sans relation\n",
       "fatal : refus de fusionner des historiques sans relation\nDepuis /srv/r\n * branch            main       -> FETCH_HEAD"},
      {"CONFLIT (contenu) : Conflit de fusion dans a.txt\n", "Depuis /srv/r\n",
       "CONFLIT (contenu) : Conflit de fusion dans a.txt\nDepuis /srv/r"},
      {"CONFLICTO (contenido): Conflicto de fusión en a.txt\n", "Desde /srv/r\n",
       "CONFLICTO (contenido): Conflicto de fusión en a.txt\nDesde /srv/r"},
      {"", "Vers /srv/r\nerreur : impossible de pousser des références vers '/srv/r'\n",
       "erreur : impossible de pousser des références vers '/srv/r'\nVers /srv/r"},
      // Already first, or nothing that says what failed: as git wrote it.
      {"", "fatal: not a git repository\nFrom x\n", "fatal: not a git repository\nFrom x"},
      {"", "From /srv/r\nsomething went wrong\n", "From /srv/r\nsomething went wrong"},
      {"", "warning: errors: none\nmy error: x\n", "warning: errors: none\nmy error: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(git_failure_message(c.out, c.err), c.expected) << c.err;
}

// Progress is judged piece by piece, a piece ending at a carriage return or a line feed, so one
// line can mix git's own counters with those prefixed "remote: ". The rest keeps its line ends and
// indents: nothing is trimmed here, and "no end of line" gains no break. A piece closed by "\r"
// alone, such as "Writing objects:  50% (1/2)\r", disappears with its terminator.
TEST(GitProgress, LeftOutOfTheErrorTextWhateverTheLanguage) {
  struct Case {
    std::string err, expected;
  } cases[] = {
      // A fetch as git writes it to a pipe: pieces written over, lines ended with padding.
      {"remote: Enumerating objects: 9, done.        \n"
       "remote: Counting objects:  11% (1/9)        \rremote: Counting objects: 100% (9/9), done.        \n"
       "Receiving objects:  66% (6/9)\rremote: Total 9 (delta 1), reused 0 (delta 0), pack-reused 0        \n"
       "Receiving objects: 100% (9/9), 9.34 KiB | 1.17 MiB/s, done.\n"
       "Resolving deltas:   0% (0/1)\rResolving deltas: 100% (1/1), done.\n"
       "From git://h/r\n * branch            main       -> FETCH_HEAD\n",
       "From git://h/r\n * branch            main       -> FETCH_HEAD\n"},
      {"Total 0 (delta 0), reused 0 (delta 0), pack-reused 0\nTo ../d.git\n ! [rejected]        main -> main (fetch first)\n"
       "error: failed to push some refs to '../d.git'\n",
       "To ../d.git\n ! [rejected]        main -> main (fetch first)\nerror: failed to push some refs to '../d.git'\n"},
      {"Énumération des objets: 5, fait.\nDécompte des objets: 100% (5/5), fait.\nfatal: impossible de lire\n",
       "fatal: impossible de lire\n"},
      // Messages that only look a little like progress stay, and so do line ends of "\r\n".
      {"remote: GitLab: 2 files too large\r\nerror: 3: bad\nfatal: unable to access 'http://h/': 404\n"
       "warning: 5 (of 7), so 2 left, too\nremote: error: hook said 12, then 13\n",
       "remote: GitLab: 2 files too large\r\nerror: 3: bad\nfatal: unable to access 'http://h/': 404\n"
       "warning: 5 (of 7), so 2 left, too\nremote: error: hook said 12, then 13\n"},
      {"Writing objects:  50% (1/2)\r", ""},
      {"no end of line", "no end of line"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_progress(c.err), c.expected) << c.err;
}

// The drivers travel in GIT_CONFIG_* variables rather than in -c options. Git splits a -c argument
// at its first '=', so a driver called "a=b.c d" would be cut inside its name, whereas a key
// variable holds it whole.
TEST(GitCommandLines, AReadNamesEveryFilterDriverOff) {
  auto repo = small_repo();
  auto cmd = GitCommand::in(repo.root()).read_only().without_filter_drivers({"lfs", "a=b.c d"}).args({"blame"});
  // The first element, the program itself, is skipped. What follows must be the fixed prefix, the
  // read options and the arguments, with no trace of the drivers.
  EXPECT_EQ(Args(cmd.argv().begin() + 1, cmd.argv().end()),
            concat(concat(hardened_prefix(repo.root()), read_options()), {"blame"}));
  // An entry of the command's environment may have no value. Such entries are left out, so the map
  // holds just the variables that are given one.
  std::map<std::string, std::string> env;
  for (const auto& [name, value] : cmd.env())
    if (value) env[name] = *value;
  // Two drivers with four settings each make the count 8, numbered from 0 without gaps as git
  // requires. The empty commands turn the filters off, and required must be "false" with them: git
  // treats a required filter that does not run as an error.
  const std::map<std::string, std::string> config{
      {"GIT_CONFIG_COUNT", "8"},
      {"GIT_CONFIG_KEY_0", "filter.lfs.clean"},       {"GIT_CONFIG_VALUE_0", ""},
      {"GIT_CONFIG_KEY_1", "filter.lfs.smudge"},      {"GIT_CONFIG_VALUE_1", ""},
      {"GIT_CONFIG_KEY_2", "filter.lfs.process"},     {"GIT_CONFIG_VALUE_2", ""},
      {"GIT_CONFIG_KEY_3", "filter.lfs.required"},    {"GIT_CONFIG_VALUE_3", "false"},
      {"GIT_CONFIG_KEY_4", "filter.a=b.c d.clean"},   {"GIT_CONFIG_VALUE_4", ""},
      {"GIT_CONFIG_KEY_5", "filter.a=b.c d.smudge"},  {"GIT_CONFIG_VALUE_5", ""},
      {"GIT_CONFIG_KEY_6", "filter.a=b.c d.process"}, {"GIT_CONFIG_VALUE_6", ""},
      {"GIT_CONFIG_KEY_7", "filter.a=b.c d.required"}, {"GIT_CONFIG_VALUE_7", "false"},
      {"GIT_OPTIONAL_LOCKS", "0"},
      {"GIT_TERMINAL_PROMPT", "0"},
  };
  // Whole maps are compared, so an additional variable with a value fails the test as well as a
  // missing one.
  EXPECT_EQ(env, config);
  // No driver: no configuration through the environment at all.
  auto plain = GitCommand::in(repo.root()).read_only().without_filter_drivers({});
  // rfind with position 0 is a prefix test: it returns 0 only when the name starts with
  // GIT_CONFIG. Entries without a value are checked here too.
  for (const auto& entry : plain.env()) EXPECT_NE(entry.first.rfind("GIT_CONFIG", 0), 0u) << entry.first;

  // The drivers as git lists them with their scopes: whose each entry is, and what the
  // user's own entries alone make of a driver the repository changes.
  struct Case {
    // Each entry is a scope, a NUL, the key, then a line feed and the value if there is one, and a
    // closing NUL. The driver's name is what lies between the first and the last dot of the key:
    // "filter.a.b.process" belongs to "a.b" and "filter..clean" to a driver with an empty name.
    // "filter.x" has no setting after a name and "other.y.clean" is another section, so both are
    // passed over.
    std::string out;
    // Later entries override earlier ones. For "a.b" the system says "sys" and the repository
    // "repo", so `all` has "repo" and `users`, built without local and worktree entries, has
    // "sys". A driver is in the third list as soon as the repository sets anything of it: "q" is
    // there for its "off" alone. A bare required means true and so does 2, while a bare clean
    // reads as an empty command.
    std::vector<std::string> all, users, named_by_repository;
  } cases[] = {
      {"", {}, {}, {}},
      {"global\0filter.lfs.clean\ngit-lfs clean -- %f\0global\0filter.lfs.smudge\ngit-lfs smudge -- %f\0"
       "global\0filter.lfs.required\ntrue\0"s,
       {"lfs clean=git-lfs clean -- %f smudge=git-lfs smudge -- %f required"},
       {"lfs clean=git-lfs clean -- %f smudge=git-lfs smudge -- %f required"},
       {}},
      {"system\0filter.a.b.process\nsys\0local\0filter.a.b.process\nrepo\0worktree\0filter..clean\nx\0"
       "local\0filter.x\ny\0local\0other.y.clean\nz\0command\0filter.z.clean\0local\0filter.z.required\nyes\0"s,
       {" clean=x", "a.b process=repo", "z clean= required"},
       {"a.b process=sys", "z clean="},
       {"", "a.b", "z"}},
      {"global\0filter.q.required\0local\0filter.q.required\noff\0global\0filter.r.required\n2\0"s,
       {"q", "r required"},
       {"q required", "r required"},
       {"q"}},
  };
  // An absent command prints nothing and an empty one prints "clean=", so the expected texts tell
  // the two apart. The map is walked in key order, which puts the driver with the empty name
  // first, as " clean=x".
  auto shown = [](const std::map<std::string, FilterDriver>& drivers) {
    std::vector<std::string> out;
    for (const auto& [name, d] : drivers) {
      std::string s = name;
      if (d.clean) s += " clean=" + *d.clean;
      if (d.smudge) s += " smudge=" + *d.smudge;
      if (d.process) s += " process=" + *d.process;
      if (d.required) s += " required";
      out.push_back(s);
    }
    return out;
  };
  for (const auto& c : cases) {
    const FilterConfig parsed = parse_filter_config(c.out);
    EXPECT_EQ(shown(parsed.all), c.all) << c.out;
    EXPECT_EQ(shown(parsed.users), c.users) << c.out;
    EXPECT_EQ(std::vector<std::string>(parsed.named_by_repository.begin(), parsed.named_by_repository.end()),
              c.named_by_repository)
        << c.out;
  }

  // The submodule entries of the index as git lists them, each path once.
  const std::string link = "160000 " + std::string(40, 'a') + " ";
  // Mode 160000 marks a submodule in git's index and 100644 a plain file. `file` already ends in
  // its stage and tab; `link` stops before the stage, because the cases vary it.
  const std::string file = "100644 " + std::string(40, 'b') + " 0\t";
  struct LinkCase {
    // A path conflicted in a merge is listed at stages 1, 2 and 3, yet "x y" must come out once.
    // The path starts after the first tab and runs to the NUL, so later tabs, line feeds and bytes
    // that are not UTF-8 stay in it. A record without a tab is skipped, and only the mode that
    // opens a record counts: the last case is a plain file whose name merely looks like a
    // submodule entry.
    std::string out;
    std::vector<std::string> expected;
  } links[] = {
      {"", {}},
      {file + "a.txt\0"s + link + "0\tlib\0"s + file + "z\0"s, {"lib"}},
      {link + "1\tx y\0"s + link + "2\tx y\0"s + link + "3\tx y\0"s + link + "0\t\xff\tname\nline", {"x y", "\xff\tname\nline"}},
      {"160000 no tab\0"s + file + "160000 " + std::string(40, 'c') + " 0\tfile-named-like-a-link\0"s, {}},
  };
  for (const auto& c : links) EXPECT_EQ(parse_gitlink_paths(c.out), c.expected) << c.out;

  // run_git_read asks git for the drivers, then runs the read with the repository's off.
  repo.git({"config", "filter.Mixed Case.clean", "false"});
  // Forgets the runs recorded so far, so that the list below holds just what this one read
  // started.
  GitShim::get().clear();
  ASSERT_TRUE(run_git_read(repo.root(), {"status", "--porcelain"}).ok());
  auto calls = GitShim::get().calls();
  // This has to stop the test on a mismatch, since both elements are indexed next.
  ASSERT_EQ(calls.size(), 2u);
  // The listing run carries the same prefix and read options as the read itself. It needs
  // --show-scope, without which the user's entries could not be told from the repository's, and
  // --null, because values may contain line feeds.
  EXPECT_EQ(calls[0].argv, concat(concat(hardened_prefix(repo.root()), read_options()),
                                  {"config", "--show-scope", "--null", "--get-regexp", "^filter\\."}));
  // Git ignores case in a section and in a setting's name but not in the part between them, so
  // "Mixed Case" must be passed on letter for letter, space included.
  EXPECT_EQ(calls[1].env["GIT_CONFIG_KEY_0"], "filter.Mixed Case.clean");
  EXPECT_EQ(calls[1].env["GIT_CONFIG_COUNT"], "4");

  // A driver of the user's own (here a GIT_CONFIG_COUNT entry of the environment, which ours
  // follow) that the repository changes is given as the user's entries alone define it.
  repo.git({"config", "filter.u.clean", "false"});
  // The repository sets clean and required of "u", and the environment entry below adds smudge.
  // The three settings together give a driver in which just smudge is the user's.
  repo.git({"config", "filter.u.required", "true"});
  // Git reports entries given this way under the scope "command", which counts as the user's own.
  setenv("GIT_CONFIG_COUNT", "1", 1);
  setenv("GIT_CONFIG_KEY_0", "filter.u.smudge", 1);
  setenv("GIT_CONFIG_VALUE_0", "cat", 1);
  GitShim::get().clear();
  // The result is kept and asserted only after the variables are unset: a failed ASSERT returns
  // from the test at once and would leave them set for the tests that follow.
  const bool read_ok = run_git_read(repo.root(), {"status", "--porcelain"}).ok();
  unsetenv("GIT_CONFIG_COUNT");
  unsetenv("GIT_CONFIG_KEY_0");
  unsetenv("GIT_CONFIG_VALUE_0");
  ASSERT_TRUE(read_ok);
  calls = GitShim::get().calls();
  ASSERT_EQ(calls.size(), 2u);
  std::map<std::string, std::string> given;
  // Index 0 is still the user's smudge entry, so the engine's own start at 1: two drivers with
  // four settings fill 1 to 8 and bring the count to 9. Collecting them by key keeps the order of
  // the drivers out of the comparison.
  for (int i = 1; i < 9; ++i)
    given[calls[1].env["GIT_CONFIG_KEY_" + std::to_string(i)]] = calls[1].env["GIT_CONFIG_VALUE_" + std::to_string(i)];
  EXPECT_EQ(calls[1].env["GIT_CONFIG_COUNT"], "9");
  // "Mixed Case" has no user entry, so all of it is off. "u" keeps the user's "cat" for smudge,
  // but the repository's clean becomes empty and its required goes back to "false". The
  // parentheses around the map stop the macro from splitting it at its commas.
  EXPECT_EQ(given, (std::map<std::string, std::string>{{"filter.Mixed Case.clean", ""},
                                                        {"filter.Mixed Case.smudge", ""},
                                                        {"filter.Mixed Case.process", ""},
                                                        {"filter.Mixed Case.required", "false"},
                                                        {"filter.u.clean", ""},
                                                        {"filter.u.smudge", "cat"},
                                                        {"filter.u.process", ""},
                                                        {"filter.u.required", "false"}}));
}

TEST(ConfigListing, EntriesWithAndWithoutScopes) {
  // Shown as "[scope] key" then "=value" or nothing for a bare name: an empty value and no
  // value are two things to git (a bare name is a boolean's true, "=" an empty string).
  struct Case {
    // The first line feed ends the key. "http.extraheader\n" therefore has an empty value,
    // "http.emptyauth" has none, and in "X: 1\nY: 2" the second break belongs to the value.
    std::string out;
    // The text alone does not say whether scopes were asked for, so the caller must pass the flag
    // that matches how git was run: with it, every key is preceded by a scope and a NUL.
    bool scoped;
    std::vector<std::string> expected;
  } cases[] = {
      {"", false, {}},
      {"", true, {}},
      {"http.sslverify\nfalse\0http.emptyauth\0http.extraheader\n\0"s, false,
       {"http.sslverify=false", "http.emptyauth", "http.extraheader="}},
      // A value runs to its NUL: line breaks and the key's own dots are kept.
      {"http.https://h.example/a.b.extraheader\nX: 1\nY: 2\0"s, false,
       {"http.https://h.example/a.b.extraheader=X: 1\nY: 2"}},
      {"global\0filter.a.clean\ncat\0local\0filter.a.required\0command\0x.y\n\0"s, true,
       {"[global] filter.a.clean=cat", "[local] filter.a.required", "[command] x.y="}},
      // An output cut after a scope gives no entry for it.
      {"worktree\0a.b\nc\0local"s, true, {"[worktree] a.b=c"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> shown;
    for (const ConfigEntry& e : parse_config_entries(c.out, c.scoped))
      shown.push_back((c.scoped ? "[" + e.scope + "] " : "") + e.key + (e.value ? "=" + *e.value : ""));
    EXPECT_EQ(shown, c.expected) << c.out;
  }
  // Whose entries are whose: the user's files and the environment's entries, never the
  // repository's own files, its working tree's file or a scope git may add later.
  for (const char* users : {"system", "global", "command"}) EXPECT_TRUE(is_users_scope(users)) << users;
  // Names are compared exactly, so "Global" and an empty scope are refused like the repository's
  // own.
  for (const char* repos : {"local", "worktree", "submodule", "", "Global"}) EXPECT_FALSE(is_users_scope(repos)) << repos;
}

TEST(StashList, ParsesGitsLines) {
  struct Case {
    // The first colon separates the entry from its message, so "fix: a: b" stays whole, and a line
    // without a colon is dropped. Repeated "stash@{" and "}" around the number are stripped and a
    // plus sign is accepted, which makes the odd case 7. When no number can be read the index is
    // 0: "refs/stash" has none, and 4294967296 is one more than 32 bits hold.
    std::string out;
    std::vector<StashEntry> expected;
  } cases[] = {
      {"", {}},
      {"stash@{0}: On main: fix: a: b\n", {{0, "On main: fix: a: b"}}},
      {"stash@{12}: WIP on dev: 123 x\nstash@{13}: y", {{12, "WIP on dev: 123 x"}, {13, "y"}}},
      {"no colon here\n", {}},
      {"refs/stash: something\n", {{0, "something"}}},
      {"stash@{1}: crlf\r\n", {{1, "crlf"}}},
      {" stash@{stash@{+7}}} : odd\n", {{7, "odd"}}},
      {"stash@{4294967296}: too big\n", {{0, "too big"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stash_list(c.out), c.expected) << c.out;
}

TEST(GitCommandLines, EachOperationRunsExactlyItsArguments) {
  using Op = std::function<void(Repository&)>;
  struct Case {
    const char* name;
    // The lambdas drop the engine's result, because only the command line matters here. Some of
    // these runs cannot succeed in git: "cherry-pick none" names no commit, and the fresh
    // repository has no stash@{3} to pop.
    Op op;
    // A closing "--" makes git take the value before it as a revision, never as a path. Blank
    // messages differ by operation: an amend with only white space becomes --no-edit and keeps the
    // old message, a commit still passes -m "", and a stash leaves -m out only when the message is
    // entirely empty, so two spaces are passed on. The low speed options of the submodule update
    // end an HTTP transfer that stays under 1 byte per second for 240 seconds.
    Args expected;  // after the fixed prefix
    // Set for the operations that would otherwise open an editor. The command "true" exits at once
    // with success, so git goes on with the message as it stands.
    bool editor_off = false;
  } cases[] = {
      {"commit", [](Repository& r) { engine().commit_staged(r, "msg", false); },
       {"-c", "core.abbrev=40", "commit", "-m", "msg"}},
      {"commit no-verify", [](Repository& r) { engine().commit_staged(r, " -x \n", true); },
       {"-c", "core.abbrev=40", "commit", "--no-verify", "-m", " -x \n"}},
      {"commit empty message", [](Repository& r) { engine().commit_staged(r, "", false); },
       {"-c", "core.abbrev=40", "commit", "-m", ""}},
      {"amend blank", [](Repository& r) { engine().amend_head(r, " \n\t", true); },
       {"commit", "--amend", "--no-verify", "--no-edit"}},
      {"amend message", [](Repository& r) { engine().amend_head(r, "  new  ", false); },
       {"commit", "--amend", "-m", "  new  "}},
      {"rename", [](Repository& r) { engine().rename_local_branch(r, "main", "next"); },
       {"branch", "-m", "main", "next"}},
      {"checkout", [](Repository& r) { engine().checkout_revision(r, "HEAD~1"); }, {"checkout", "HEAD~1", "--"}},
      {"cherry-pick none", [](Repository& r) { engine().cherry_pick_commits(r, {}); },
       {"-c", "core.editor=true", "cherry-pick"}, true},
      {"cherry-pick two", [](Repository& r) { engine().cherry_pick_commits(r, {"HEAD~1", "HEAD"}); },
       {"-c", "core.editor=true", "cherry-pick", "HEAD~1", "HEAD"}, true},
      {"rebase", [](Repository& r) { engine().rebase_current_onto(r, "main"); },
       {"-c", "core.editor=true", "rebase", "main"}, true},
      {"revert", [](Repository& r) { engine().revert_commit_id(r, "HEAD"); }, {"revert", "--no-edit", "HEAD"}},
      {"reset keep", [](Repository& r) { engine().reset_head_to(r, "HEAD", ResetMode::Keep); },
       {"reset", "--keep", "HEAD", "--"}},
      {"reset soft", [](Repository& r) { engine().reset_head_to(r, "HEAD", ResetMode::Soft); },
       {"reset", "--soft", "HEAD", "--"}},
      {"merge", [](Repository& r) { engine().merge_into_head(r, "main"); }, {"merge", "--no-edit", "main"}},
      {"stash push", [](Repository& r) { engine().stash_push(r, ""); }, {"stash", "push", "--include-untracked"}},
      {"stash push spaces", [](Repository& r) { engine().stash_push(r, "  "); },
       {"stash", "push", "--include-untracked", "-m", "  "}},
      {"stash list", [](Repository& r) { engine().stash_entries(r); }, concat(read_options(), {"stash", "list"})},
      {"stash pop", [](Repository& r) { engine().stash_pop_index(r, 3); }, {"stash", "pop", "stash@{3}"}},
      {"stash apply", [](Repository& r) { engine().stash_apply_index(r, 0); }, {"stash", "apply", "stash@{0}"}},
      {"stash drop", [](Repository& r) { engine().stash_drop_index(r, 10); }, {"stash", "drop", "stash@{10}"}},
      {"submodules", [](Repository& r) { engine().update_submodules_recursive(r); },
       {"-c", "http.lowSpeedLimit=1", "-c", "http.lowSpeedTime=240", "submodule", "update", "--progress", "--init",
        "--recursive"}},
  };
  // Variables that would point git at another repository are never passed on.
  ::setenv("GIT_DIR", "/nonexistent", 1);
  ::setenv("GIT_WORK_TREE", "/nonexistent", 1);
  ::setenv("GIT_INDEX_FILE", "/nonexistent", 1);
  // Every case gets a new repository, since the operations move HEAD, rename main or change the
  // stash.
  for (const auto& c : cases) {
    auto repo = small_repo();
    auto handle = open(repo);
    // Cleared after the open, so that calls[0] is the first run of the operation itself. Later
    // runs, if an operation has them, are not compared.
    GitShim::get().clear();
    c.op(handle);
    auto calls = GitShim::get().calls();
    ASSERT_FALSE(calls.empty()) << c.name;
    EXPECT_EQ(calls[0].argv, concat(hardened_prefix(repo.root()), c.expected)) << c.name;
    EXPECT_EQ(calls[0].input, "") << c.name;
    EXPECT_FALSE(calls[0].env.count("GIT_DIR") || calls[0].env.count("GIT_WORK_TREE") ||
                 calls[0].env.count("GIT_INDEX_FILE"))
        << c.name;
    // Indexing the map gives an empty string for a missing variable, which fails against "true".
    // The other branch uses count, because there the variable must not exist at all.
    if (c.editor_off)
      EXPECT_EQ(calls[0].env["GIT_EDITOR"], "true") << c.name;
    else
      EXPECT_FALSE(calls[0].env.count("GIT_EDITOR")) << c.name;
  }
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");
  ::unsetenv("GIT_INDEX_FILE");
}

TEST(GitCommandLines, RefusedValuesAndBareRepositoriesStartNothing) {
  auto repo = small_repo();
  auto handle = open(repo);
  auto bare_repo = repo.bare_clone();
  auto bare = open(bare_repo);
  // From here to the end of the test nothing may be recorded; the clone and the opens above are
  // not part of what is checked.
  GitShim::get().clear();

  // One refused value refuses the whole call: HEAD is valid and comes first, yet it is not picked
  // on its own.
  EXPECT_EQ(failure_text(engine().cherry_pick_commits(handle, {"HEAD", "-n"})),
            translate("error.ref.dash", {{"value", "-n"}}));
  EXPECT_EQ(failure_text(engine().rename_local_branch(handle, "main", "-new")),
            translate("error.ref.dash", {{"value", "-new"}}));
  EXPECT_EQ(failure_text(engine().checkout_revision(handle, "")), translate("error.ref.empty"));
  EXPECT_EQ(failure_text(engine().reset_head_to(handle, "HEAD\n", ResetMode::Hard)),
            translate("error.ref.invalidChars"));
  // The length is given because a plain literal would end at the NUL and pass "a". A program
  // argument ends at its first NUL, so git could not receive this message whole.
  EXPECT_EQ(failure_text(engine().commit_staged(handle, std::string("a\0b", 3), false)),
            "git:" + std::string(kNulByteMessage));
  // A refused value wins over the missing working tree; valid values meet it.
  EXPECT_EQ(failure_text(engine().merge_into_head(bare, "-x")), translate("error.ref.dash", {{"value", "-x"}}));
  // The values below are valid, so what stops these calls is the missing working tree. That
  // includes listing the stash, although it only reads.
  const std::string bare_text = translate("error.repo.bare");
  EXPECT_EQ(failure_text(engine().merge_into_head(bare, "main")), bare_text);
  EXPECT_EQ(failure_text(engine().commit_staged(bare, "m", false)), bare_text);
  EXPECT_EQ(failure_text(engine().amend_head(bare, "m", false)), bare_text);
  EXPECT_EQ(failure_text(engine().stash_entries(bare)), bare_text);
  EXPECT_EQ(failure_text(engine().update_submodules_recursive(bare)), bare_text);
  EXPECT_TRUE(GitShim::get().calls().empty());
}

TEST(RunGitIn, OutcomesOfARun) {
  auto repo = small_repo();
  // A failure says which git command failed, then what git said, or how it ended.
  const std::string failed = translate("error.git.failed", {{"command", "status"}}) + "\n";
  struct Case {
    // Runs in place of git. A failure trims both streams and puts the error text first; a success
    // ignores the error text and returns the output with its spaces and line ends. \377 is the
    // byte FF, which becomes the replacement character even on success. The expected literal is
    // split before "b", because the hex escape would otherwise take that letter as another digit.
    const char* script;
    bool ok;
    std::string text;  // standard output on success, the failure text otherwise
  } cases[] = {
      {"exit 1", false, translate("error.git.failedSilently", {{"command", "status"}, {"code", "1"}})},
      {"echo ' out ' ; echo ' err ' >&2; exit 2", false, failed + "err\nout"},
      {"echo 'only out'; exit 1", false, failed + "only out"},
      {"echo warn >&2; exit 0", true, ""},
      {"printf 'a\\377b\\n'", true, "a\xEF\xBF\xBD" "b\n"},
      {"printf '  keep  \\n\\n'", true, "  keep  \n\n"},
  };
  for (const auto& c : cases) {
    GitShim::get().fake(c.script);
    auto r = run_git_in(repo.root(), {"status"});
    // The real git is back before anything is asserted, so a failed case cannot leave the script
    // in place for later tests.
    GitShim::get().unfake();
    ASSERT_EQ(r.ok(), c.ok) << c.script << ": " << failure_text(r);
    EXPECT_EQ(r.ok() ? *r : test::text_of(r.error()), c.text) << c.script;
  }
  // This is the real git again. The expected id is that of a blob holding "hello" and a line feed,
  // so it matches only if the input arrives unchanged and is then closed.
  auto input = run_git_with_stdin(repo.root(), {"hash-object", "--stdin"}, "hello\n");
  ASSERT_TRUE(input.ok());
  EXPECT_EQ(*input, "ce013625030ba8dba906f756967f9e9ca394464a\n");

  const char* path = std::getenv("PATH");
  // A copy, because the pointer from getenv need not stay valid once setenv replaces the variable.
  std::string saved = path ? path : "";
  ::setenv("PATH", (testkit::IsolatedEnv::get().root() / "nothing-here").c_str(), 1);
  // Run while PATH leads nowhere and judged after it is restored. A git that cannot be started is
  // an Io error, not a failure with git's text.
  auto missing = run_git_in(repo.root(), {"status"});
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().as<GitError::Io>());
}

TEST(GitCommandLines, ReadsStartNoMonitorAndWriteNoIndex) {
  auto repo = small_repo();
  // Only built here; it runs further down, once the monitor, the hook and the stale file are in
  // place.
  auto cmd = GitCommand::in(repo.root()).read_only().args({"status", "--porcelain"});

  // A monitor program and an index hook that leave a mark when git starts them; a file whose
  // times no longer match the index makes a plain status refresh and write the index.
  MarkingPrograms programs("read-marks");
  const fs::path hook = repo.path() / ".git" / "hooks" / "post-index-change";
  fs::create_directories(hook.parent_path());
  // The copy takes over the permissions of the source. Git passes over a hook that is not
  // executable, and the second half of the test would then find no mark.
  fs::copy_file(programs.add("hook"), hook);
  repo.git({"config", "core.fsmonitor", programs.add("monitor", "exit 1")});
  auto make_stale = [&] {
    // Moves the time back an hour from whatever it is now, so a second call makes the file stale
    // again after a refresh. The content stays the same, and status has only the index's record of
    // the file to update.
    fs::last_write_time(repo.file("a.txt"), fs::last_write_time(repo.file("a.txt")) - std::chrono::hours(1));
  };

  make_stale();
  ASSERT_TRUE(run_git(cmd).ok());
  EXPECT_EQ(programs.marks_left(), "");
  // The same status without the read options starts both (the fixture shows what it guards).
  make_stale();
  ASSERT_TRUE(run_git_in(repo.root(), {"status", "--porcelain"}).ok());
  const std::string plain = programs.marks_left();
  // Without these two checks, the empty result above could also mean that the programs never start
  // in this setup.
  EXPECT_NE(plain.find("monitor"), std::string::npos) << plain;
  EXPECT_NE(plain.find("hook"), std::string::npos) << plain;
}

TEST(WorktreePorcelain, ReadsGitsRecords) {
  auto text = [](const std::vector<WorktreeInfo>& list) {
    std::string s;
    for (const auto& w : list)
      s += w.path + "|" + w.branch.value_or("<none>") + "|" + w.head + "|" + (w.is_detached ? "D" : "-") +
           (w.is_bare ? "B" : "-") + (w.is_main ? "M" : "-") + ";";
    return s;
  };
  struct Case {
    // A "worktree" line starts a record, and a blank line or the end of the text completes it.
    // Another "worktree" line before that replaces the unfinished record, so "/dropped" is lost
    // and "/kept" becomes the main one, as the first that is kept. Lines ahead of any "worktree"
    // line do not leak into the next record, unknown keys are ignored, and a repeated HEAD takes
    // the last value.
    const char* output;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"worktree /a\nHEAD 1\nbranch refs/heads/main\n\nworktree /b\nHEAD 2\nbranch refs/heads/x/y\n\n",
       "/a|main|1|--M;/b|x/y|2|---;"},
      {"worktree /a\nHEAD 1\nbranch refs/heads/main", "/a|main|1|--M;"},
      {"worktree /a\r\nHEAD 1\r\ndetached\r\n\r\n", "/a|<none>|1|D-M;"},
      {"worktree /bare\nbare\n", "/bare|<none>||-BM;"},
      {"worktree /a\nbranch refs/heads/\n", "/a|||--M;"},
      {"worktree /a\nbranch other/ref\nHEAD 1\nHEAD 2\n", "/a|other/ref|2|--M;"},
      {"HEAD 0\nbranch refs/heads/z\ndetached\nworktree /a\nlocked\nlocked why\nprunable gone\nnew-key v\n",
       "/a|<none>||--M;"},
      {"worktree /dropped\nHEAD 1\nworktree /kept\nHEAD 2\n", "/kept|<none>|2|--M;"},
      {"worktree /with space\n\n\n", "/with space|<none>||--M;"},
      {"worktree -lead\xff\n", "-lead\xff|<none>||--M;"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(parse_worktree_porcelain(c.output)), c.expected) << c.output;
}

TEST(StatusCounts, LinesAndLeftRightCounts) {
  // Only empty lines are left out: the line of two spaces counts, which makes 3 with the two
  // entries.
  EXPECT_EQ(count_status_lines(" M a\n?? b\r\n  \n\n"), 3u);
  EXPECT_EQ(count_status_lines(" M a\n M b\n M c\n"), 3u);
  EXPECT_EQ(count_status_lines(""), 0u);
  using Counts = std::pair<std::uint32_t, std::uint32_t>;
  struct Case {
    // The first two words are read, separated by any white space, and a third is ignored. Each
    // side falls back to 0 by itself when it is missing, negative, not a number or above
    // 4294967295, so "-1\t2" still gives 2 on the right.
    const char* out;
    Counts expected;
  } cases[] = {
      {"3\t5\n", {3, 5}}, {"+7 x", {7, 0}}, {"4294967296\t4294967295", {0, 4294967295u}},
      {"", {0, 0}},       {"-1\t2", {0, 2}}, {"\n 1 \n\t 2 3", {1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_left_right_counts(c.out), c.expected) << c.out;
}

TEST(CommitSummary, ReadsTheIdAndSubjectGitPrinted) {
  struct Case {
    // The summary is the first line that opens with "[" and has, after a space, at least four
    // lowercase hex digits closed by "] ". Looking for the id rather than the first "]" is what
    // copes with a branch called "feat]x". The subject is everything after that "] ", trailing
    // spaces included, without the line end. "[abcdef0]" is refused because nothing stands before
    // the id.
    std::string out;
    const char* expected;  // "<id>|<subject>", or "" for none
  } cases[] = {
      {"[main 1a2b3c4] ours\n 1 file changed, 1 insertion(+)\n", "1a2b3c4|ours"},
      {"[main (root-commit) 1a2b3c4d] first one\n", "1a2b3c4d|first one"},
      {"[detached HEAD 0f0f] ] odd [x] subject \n", "0f0f|] odd [x] subject "},
      {"[HEAD separada abcdef0] tal\n", "abcdef0|tal"},  // another language
      {"[feat]x abcdef0] ours\r\n", "abcdef0|ours"},     // a ']' inside a branch name
      {"[a/b-c.d 0123456789012345678901234567890123456789] x\n", "0123456789012345678901234567890123456789|x"},
      {" 1 file changed\n[main abcdef0] late\n", "abcdef0|late"},
      {"[main ABCDEF0] upper\n", ""},
      {"[main abc] short\n", ""},
      {"[main abcdefg] not hex\n", ""},
      {"[main abcdef0]no space\n", ""},
      {"[abcdef0] no branch\n", ""},
      {"main abcdef0] no bracket\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto s = parse_commit_summary(c.out);
    // A summary that was found always shows a "|", so an empty text can only mean that there was
    // none.
    EXPECT_EQ(s ? s->abbreviated_id + "|" + s->subject : "", c.expected) << c.out;
  }
}
