// Fetch, pull, push, remote tags and remote branch deletion against bare repositories
// (compared with git), and the credential handed to git's helper.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "helpers.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/process.h"
#include "tarnwick/base/text.h"
#include "tarnwick/git/parse.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

// The arguments of a recorded run after the fixed prefix and the folder.
std::vector<std::string> after_prefix(const GitShim::Call& call) {
  const std::vector<std::string> prefix{"-c", "protocol.ext.allow=never", "-c", "protocol.fd.allow=never", "-C"};
  if (call.argv.size() < prefix.size() + 1 ||
      !std::equal(prefix.begin(), prefix.end(), call.argv.begin()))
    return {"<no prefix>"};
  return {call.argv.begin() + prefix.size() + 1, call.argv.end()};
}

using Pairs = std::vector<std::pair<std::string, std::string>>;
Pairs concat_pairs(Pairs a, const Pairs& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(Transfers, RunTheRightGitCommandLines) {
  Linked l;
  auto handle = open(l.local);
  // Every run talks to the remote: HTTP's own low-speed limit at the idle bound, git's
  // progress on. The reads that also run on their own (the page's timed fetch, the tags
  // view) start no program the repository names: read options, no hook, git's upload-pack.
  const std::vector<std::string> net{"-c", "http.lowSpeedLimit=1", "-c", "http.lowSpeedTime=240"};
  const std::vector<std::string> background = concat(read_options(), net);
  struct Case {
    std::function<std::string()> op;  // the failure text
    std::vector<std::string> args;
    // A background read asks git for the filter drivers and the transport settings first
    // (the fetch reads the index's submodules, whose own settings give way too, itself).
    std::size_t runs = 1;
    std::vector<std::string> first_args = {};  // a pull's fetch, before its merge
  } cases[] = {
      {[&] { return failure_text(engine().push_branch(handle, "origin", "main", true)); },
       concat(net, {"push", "--progress", "--set-upstream", "--force-with-lease", "origin",
                    "refs/heads/main:refs/heads/main"})},
      {[&] { return failure_text(engine().push_branch(handle, "origin", "main", false)); },
       concat(net, {"push", "--progress", "--set-upstream", "origin", "refs/heads/main:refs/heads/main"})},
      {[&] { return failure_text(engine().fetch_prune(handle, "origin")); },
       concat(background, {"fetch", "--progress", "--upload-pack=git-upload-pack", "--no-write-fetch-head", "--prune",
                           "origin"}),
       3},
      {[&] { return failure_text(engine().fetch_branch_ref(handle, "origin", "dev")); },
       concat(net, {"fetch", "--progress", "--upload-pack=git-upload-pack", "--no-write-fetch-head", "origin",
                    "refs/heads/dev:refs/heads/dev"})},
      {[&] { return failure_text(engine().delete_remote_branch_ref(handle, "origin", "x")); },
       concat(net, {"push", "--progress", "origin", "--delete", "refs/heads/x"})},
      {[&] { return failure_text(engine().pull_fast_forward(handle, "origin", "main")); },
       {"merge", "--ff-only", "FETCH_HEAD"}, 2,
       concat(net, {"fetch", "--progress", "--upload-pack=git-upload-pack", "origin", "refs/heads/main"})},
      {[&] { return failure_text(engine().pull_with_merge(handle, "origin", "main")); },
       {"merge", "--no-edit", "FETCH_HEAD"}, 2,
       concat(net, {"fetch", "--progress", "--upload-pack=git-upload-pack", "origin", "refs/heads/main"})},
      {[&] { return failure_text(engine().push_tag_to_remote(handle, "origin", "v1")); },
       concat(net, {"push", "--progress", "origin", "refs/tags/v1:refs/tags/v1"})},
      {[&] { return failure_text(engine().delete_remote_tag_ref(handle, "origin", "v1")); },
       concat(net, {"push", "--progress", "origin", "--delete", "refs/tags/v1"})},
      {[&] { return failure_text(engine().list_remote_tags(handle, "origin")); },
       concat(background, {"ls-remote", "--upload-pack=git-upload-pack", "--tags", "--refs", "origin"}), 3},
  };
  GitShim::get().fake("exit 0\n");
  // The real git again however this test ends, for the tests after it.
  struct Unfake {
    ~Unfake() { GitShim::get().unfake(); }
  } unfake;
  for (auto& c : cases) {
    GitShim::get().clear();
    EXPECT_EQ(c.op(), "<ok>");
    auto calls = GitShim::get().calls();
    ASSERT_EQ(calls.size(), c.runs);
    EXPECT_EQ(after_prefix(calls.back()), c.args);
    if (!c.first_args.empty()) {
      EXPECT_EQ(after_prefix(calls.front()), c.first_args);
    }
  }
}

TEST(Transfers, RefuseBadValuesInOrderAndBareRepositoriesBeforeGitRuns) {
  set_locale("en");
  Linked l;
  auto handle = open(l.local);
  auto bare = engine().open_at(l.remote.path().string());
  ASSERT_GIT_OK(bare);
  GitShim::get().clear();
  // The remote is checked before the branch.
  EXPECT_EQ(failure_text(engine().push_branch(handle, "-x", "", false)), "Invalid reference (can't start with “-”): -x");
  EXPECT_EQ(failure_text(engine().pull_fast_forward(handle, "", "-y")), "Empty reference");
  EXPECT_EQ(failure_text(engine().fetch_branch_ref(handle, "origin", "a\nb")), "Reference with invalid characters");
  EXPECT_EQ(failure_text(engine().push_tag_to_remote(handle, "origin", "-t")),
            "Invalid reference (can't start with “-”): -t");
  EXPECT_EQ(failure_text(engine().list_remote_tags(handle, "\r")), "Reference with invalid characters");
  EXPECT_TRUE(GitShim::get().calls().empty());
  // Values first, then the working tree.
  EXPECT_EQ(failure_text(engine().pull_with_merge(*bare, "-r", "main")), "Invalid reference (can't start with “-”): -r");
  for (auto r : {engine().push_branch(*bare, "origin", "main", false), engine().fetch_prune(*bare, "origin"),
                 engine().delete_remote_tag_ref(*bare, "origin", "v1")})
    EXPECT_EQ(failure_text(r), "The repository is bare (no working tree)");
  EXPECT_EQ(failure_text(engine().list_remote_tags(*bare, "origin")), "The repository is bare (no working tree)");
  EXPECT_TRUE(GitShim::get().calls().empty());
  set_locale("es");
}

TEST(Transfers, PushFetchPullAndDeleteAgreeWithGit) {
  Linked l;
  auto handle = open(l.local);
  // Push of a new branch sets its upstream.
  l.local.git({"checkout", "-q", "-b", "topic"});
  l.local.commit("topic work", {{"t.txt", "t\n"}});
  ASSERT_GIT_OK(engine().push_branch(handle, "origin", "topic", false));
  EXPECT_EQ(l.remote.ref_id("refs/heads/topic"), l.local.head());
  EXPECT_EQ(trimmed(l.local.git({"rev-parse", "--abbrev-ref", "topic@{upstream}"})), "origin/topic");

  // A rewritten branch: the plain push is refused with git's words, the lease-guarded one passes.
  l.local.git({"commit", "-q", "--amend", "-m", "rewritten"});
  auto refused = engine().push_branch(handle, "origin", "topic", false);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(failure_text(refused).find("rejected"), std::string::npos) << failure_text(refused);
  ASSERT_GIT_OK(engine().push_branch(handle, "origin", "topic", true));
  EXPECT_EQ(l.remote.ref_id("refs/heads/topic"), l.local.head());

  // Someone else pushes to main; fetch with prune sees it and drops a branch deleted there.
  fs::path other_dir = testkit::IsolatedEnv::get().new_folder("other");
  testkit::git(other_dir, {"clone", "-q", l.remote.path().string(), "."});
  TestRepo other(other_dir);
  other.commit("theirs", {{"b.txt", "b\n"}});
  other.git({"push", "-q", l.remote.path().string(), "main"});
  l.remote.git({"branch", "-D", "topic"});
  ASSERT_GIT_OK(engine().fetch_prune(handle, "origin"));
  EXPECT_EQ(trimmed(l.local.git({"rev-parse", "origin/main"})), other.head());
  EXPECT_NE(l.local.git_run({"rev-parse", "--verify", "-q", "refs/remotes/origin/topic"}).code, 0);

  // fetch_branch updates a local branch that is not checked out, straight from the remote's.
  ASSERT_GIT_OK(engine().fetch_branch_ref(handle, "origin", "main"));
  EXPECT_EQ(trimmed(l.local.git({"rev-parse", "refs/heads/main"})), other.head());

  // pull --ff-only on main; then a diverged main: the fast-forward pull fails, the merge one merges.
  l.local.git({"checkout", "-q", "main"});
  l.local.git({"reset", "-q", "--hard", "HEAD~1"});
  ASSERT_GIT_OK(engine().pull_fast_forward(handle, "origin", "main"));
  EXPECT_EQ(l.local.head(), other.head());
  EXPECT_EQ(trimmed(l.local.git({"reflog", "-1", "--format=%gs"})), "pull --ff-only origin refs/heads/main: Fast-forward");
  l.local.commit("mine", {{"c.txt", "c\n"}});
  other.commit("theirs again", {{"d.txt", "d\n"}});
  other.git({"push", "-q", l.remote.path().string(), "main"});
  auto ff = engine().pull_fast_forward(handle, "origin", "main");
  ASSERT_FALSE(ff.ok());
  EXPECT_NE(failure_text(ff).find("\nfatal: Not possible to fast-forward, aborting.\nFrom "), std::string::npos)
      << failure_text(ff);
  // The merge takes pull.ff, as git's pull hands it on.
  l.local.git({"config", "pull.ff", "only"});
  ASSERT_FALSE(engine().pull_with_merge(handle, "origin", "main").ok());
  l.local.git({"config", "--unset", "pull.ff"});
  ASSERT_GIT_OK(engine().pull_with_merge(handle, "origin", "main"));
  EXPECT_EQ(trimmed(l.local.git({"rev-list", "--parents", "-n1", "HEAD"})).size(), 3u * 40 + 2);
  EXPECT_TRUE(l.local.exists("c.txt") && l.local.exists("d.txt"));
  // git's pull says the same of its merge, in the commit and in the reflog.
  std::string fetched_from = l.remote.path().string();
  if (fetched_from.size() > 4 && fetched_from.substr(fetched_from.size() - 4) == ".git") fetched_from.resize(fetched_from.size() - 4);
  EXPECT_EQ(trimmed(l.local.git({"log", "-1", "--format=%s"})), "Merge branch 'main' of " + fetched_from);
  EXPECT_EQ(trimmed(l.local.git({"reflog", "-1", "--format=%gs"})),
            "pull --no-rebase --no-edit origin refs/heads/main: Merge made by the 'ort' strategy.");

  // Delete the remote branch named by its full reference: a tag of the same name on the
  // remote is never taken for it, and a branch already gone stays gone.
  ASSERT_GIT_OK(engine().push_branch(handle, "origin", "main", false));
  l.local.git({"push", "-q", "origin", "main:gone", "main:refs/tags/gone"});
  ASSERT_GIT_OK(engine().delete_remote_branch_ref(handle, "origin", "gone"));
  EXPECT_EQ(l.remote.ref_id("refs/heads/gone"), "");
  ASSERT_GIT_OK(engine().delete_remote_branch_ref(handle, "origin", "gone"));
  EXPECT_EQ(l.remote.ref_id("refs/tags/gone"), l.local.head());
}

TEST(Transfers, TagsArePublishedListedAndDeletedOnTheRemote) {
  Linked l;
  auto handle = open(l.local);
  l.local.git({"tag", "v1.0"});
  l.local.git({"tag", "-a", "-m", "rel", "release/2.0"});
  l.local.git({"tag", "kept-local"});
  ASSERT_GIT_OK(engine().push_tag_to_remote(handle, "origin", "v1.0"));
  ASSERT_GIT_OK(engine().push_tag_to_remote(handle, "origin", "release/2.0"));
  auto names = engine().list_remote_tags(handle, "origin");
  ASSERT_GIT_OK(names);
  // git's order, the annotated tag without its peeled line.
  std::vector<std::string> from_git;
  for (auto line : split_lines(l.local.git({"ls-remote", "--tags", "--refs", "origin"})))
    from_git.emplace_back(line.substr(line.find("refs/tags/") + 10));
  EXPECT_EQ(*names, from_git);
  EXPECT_EQ(*names, (std::vector<std::string>{"release/2.0", "v1.0"}));
  EXPECT_EQ(l.remote.ref_id("refs/tags/release/2.0"), trimmed(l.local.git({"rev-parse", "release/2.0"})));

  ASSERT_GIT_OK(engine().delete_remote_tag_ref(handle, "origin", "v1.0"));
  EXPECT_EQ(*engine().list_remote_tags(handle, "origin"), (std::vector<std::string>{"release/2.0"}));
  auto unknown = engine().push_tag_to_remote(handle, "origin", "no-such-tag");
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(failure_text(unknown).find("no-such-tag"), std::string::npos) << failure_text(unknown);
  auto no_remote = engine().list_remote_tags(handle, "nowhere");
  ASSERT_FALSE(no_remote.ok());
  EXPECT_NE(failure_text(no_remote).find("nowhere"), std::string::npos) << failure_text(no_remote);
}

TEST(Transfers, RemoteTagNamesAreReadFromTheSecondField) {
  const std::string id = "0123456789abcdef0123456789abcdef01234567";
  struct Case {
    std::string out;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {id + "\trefs/tags/1.0\n" + id + "\trefs/tags/release/2.0\n", {"1.0", "release/2.0"}},
      {id + "\trefs/heads/main\n" + id + "\n" + id + "   \t refs/tags/b\r\n", {"b"}},
      {id + " refs/tags/\n" + id + " refs/tags/a extra\n" + id + " refs/tags/a", {"", "a", "a"}},
      {id + "\u3000refs/tags/wide\n\n", {"wide"}},  // an ideographic space separates too
      {id + " refs/tagsX\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_remote_tags(c.out), c.names) << c.out;
}

TEST(Transfers, CredentialsAreRefusedInOrderBeforeAnythingIsWritten) {
  set_locale("en");
  auto repo = TestRepo::create("creds");
  repo.commit("root", {{"a.txt", "1\n"}});
  repo.git({"remote", "add", "https", "https://example.test/r.git"});
  repo.git({"remote", "add", "ssh", "git@example.test:r.git"});
  repo.git({"remote", "add", "sshurl", "ssh://example.test/r.git"});
  repo.git({"remote", "add", "caps", "HTTPS://example.test/r.git"});
  repo.git({"config", "remote.nourl.pushurl", "https://example.test/push-only.git"});  // no fetch URL
  auto handle = open(repo);
  const std::string required = "Username and credential are required";
  const std::string invalid = "The credentials contain invalid characters";
  const std::string https_only = "Saved credentials only apply to HTTPS remotes";
  struct Case {
    std::string remote, user, password, message;
  } cases[] = {
      {"https", "", "pw", required},
      {"https", " \t\u00a0", "pw", required},
      {"https", "me", "", required},
      {"https\n", "", "pw", required},  // emptiness first
      {"https", "me", "p\nw", invalid},
      {"ht\rtps", "me", "pw", invalid},
      {"https", "m\ne", "pw", invalid},
      {"ssh", "me", "pw", https_only},
      {"sshurl", "me", "pw", https_only},
      {"caps", "me", "pw", https_only},
      {"nourl", "me", "pw", https_only},
  };
  GitShim::get().clear();
  for (const auto& c : cases)
    EXPECT_EQ(failure_text(engine().save_credentials(handle, c.remote, c.user, c.password)), c.message) << c.remote;
  auto unknown = engine().save_credentials(handle, "nope", "me", "pw");
  EXPECT_EQ(failure_text(unknown).rfind("git:", 0), 0u) << failure_text(unknown);
  EXPECT_NE(failure_text(unknown).find("nope"), std::string::npos);
  EXPECT_TRUE(GitShim::get().calls().empty());
  EXPECT_NE(repo.git_run({"config", "--local", "credential.helper"}).code, 0);

  // A bare repository passes the input checks and then stops before writing anything.
  auto bare_repo = repo.bare_clone("creds-bare");
  bare_repo.git({"remote", "add", "https", "https://example.test/r.git"});
  bare_repo.git({"remote", "add", "ssh", "git@example.test:r.git"});
  auto bare = engine().open_at(bare_repo.path().string());
  ASSERT_GIT_OK(bare);
  EXPECT_EQ(failure_text(engine().save_credentials(*bare, "ssh", "me", "pw")), https_only);
  EXPECT_EQ(failure_text(engine().save_credentials(*bare, "https", "me", "pw")),
            "The repository is bare (no working tree)");
  EXPECT_TRUE(GitShim::get().calls().empty());
  set_locale("es");
}

TEST(Transfers, CredentialsReachOurHelperAloneAndTheConfiguredOneStays) {
  auto repo = TestRepo::create("creds-helper");
  repo.commit("root", {{"a.txt", "1\n"}});
  repo.git({"remote", "add", "origin", "http://example.test/r.git"});
  // Two throwaway helpers of this test, each writing what git hands it to its own file: the
  // repository names one, the engine runs the other as its own.
  fs::path dir = repo.path().parent_path();
  auto helper = [&](const std::string& name) {
    fs::path script = dir / (name + ".sh");
    std::ofstream(script) << "#!/bin/sh\n[ \"$1\" = store ] && cat > '" << (dir / (name + ".txt")).string() << "'\nexit 0\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  };
  const std::string theirs = helper("theirs"), ours = helper("ours");
  repo.git({"config", "--local", "credential.helper", theirs});
  DefaultGitEngine engine_with(ours);
  auto handle = engine_with.open_at(repo.path().string());
  ASSERT_GIT_OK(handle);

  GitShim::get().clear();
  ASSERT_GIT_OK(engine_with.save_credentials(*handle, "origin", "  me ", "   "));
  auto calls = GitShim::get().calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(after_prefix(calls[0]), (std::vector<std::string>{"config", "--local", "--add", "credential.helper", ours}));
  EXPECT_EQ(after_prefix(calls[1]), (std::vector<std::string>{"-c", "credential.helper=", "-c", "credential.helper=" + ours,
                                                              "credential", "approve"}));
  EXPECT_EQ(calls[1].input, "url=http://example.test/r.git\nusername=  me \npassword=   \n\n");
  std::ifstream in(dir / "ours.txt");
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_NE(got.str().find("username=  me \n"), std::string::npos) << got.str();
  EXPECT_NE(got.str().find("password=   \n"), std::string::npos) << got.str();
  EXPECT_FALSE(fs::exists(dir / "theirs.txt"));
  EXPECT_EQ(repo.git({"config", "--local", "--get-all", "credential.helper"}), theirs + "\n" + ours + "\n");
  for (const auto& c : calls)
    for (const auto& a : c.argv) EXPECT_EQ(a.find("   \n"), std::string::npos);

  // Once ours is in the list, a second store adds nothing.
  GitShim::get().clear();
  ASSERT_GIT_OK(engine_with.save_credentials(*handle, "origin", "me", "pw2"));
  ASSERT_EQ(GitShim::get().calls().size(), 1u);
  EXPECT_EQ(repo.git({"config", "--local", "--get-all", "credential.helper"}), theirs + "\n" + ours + "\n");
  EXPECT_FALSE(fs::exists(dir / "theirs.txt"));
}

TEST(Transfers, CredentialsWithoutAUsableHelperGetOursFirst) {
  // The engine's helper stands here as the system's `true` (it answers the store check),
  // in a folder whose name git's shell would otherwise split.
  fs::path dir = testkit::IsolatedEnv::get().new_folder("helpers") / "the helper's dir";
  fs::create_directories(dir);
  fs::create_symlink(*find_on_path("true"), dir / "helper");
  DefaultGitEngine ours((dir / "helper").string());
  const std::string setting = "!'" + dir.parent_path().string() + "/the helper'\\''s dir/helper'";
  for (std::string start : {"", "osxkeychain", "<unset>", "cache"}) {
    auto repo = TestRepo::create("creds-none");
    repo.commit("root", {{"a.txt", "1\n"}});
    repo.git({"remote", "add", "origin", "https://example.test/r.git"});
    if (start != "<unset>") repo.git({"config", "--local", "credential.helper", start});
    auto handle = ours.open_at(repo.path().string());
    ASSERT_GIT_OK(handle);
    GitShim::get().fake(
        "case \" $* \" in *' credential approve '*) cat >/dev/null; exit 0;; esac\nexec \"$TARNWICK_REAL_GIT\" \"$@\"\n");
    GitShim::get().clear();
    auto r = ours.save_credentials(*handle, "origin", "me", "pw");
    GitShim::get().unfake();
    ASSERT_GIT_OK(r);
    auto calls = GitShim::get().calls();
    ASSERT_EQ(calls.size(), 2u) << start;
    EXPECT_EQ(after_prefix(calls[0]), (std::vector<std::string>{"config", "--local", "credential.helper", setting}));
    EXPECT_EQ(after_prefix(calls[1]), (std::vector<std::string>{"-c", "credential.helper=", "-c",
                                                                "credential.helper=" + setting, "credential", "approve"}));
    EXPECT_EQ(calls[1].input, "url=https://example.test/r.git\nusername=me\npassword=pw\n\n");
    EXPECT_EQ(trimmed(repo.git({"config", "--local", "credential.helper"})), setting);
  }
}

TEST(Transfers, CredentialsAreRefusedWhenOurHelperCannotStore) {
  auto repo = TestRepo::create("creds-nohelper");
  repo.commit("root", {{"a.txt", "1\n"}});
  repo.git({"remote", "add", "origin", "https://example.test/r.git"});
  fs::path dir = testkit::IsolatedEnv::get().new_folder("failing-helper");
  fs::create_symlink(*find_on_path("false"), dir / "helper");
  for (const std::string& program : {(dir / "missing").string(), (dir / "helper").string()}) {
    DefaultGitEngine engine_with(program);
    auto handle = engine_with.open_at(repo.path().string());
    ASSERT_GIT_OK(handle);
    GitShim::get().clear();
    auto r = engine_with.save_credentials(*handle, "origin", "me", "pw");
    ASSERT_FALSE(r.ok()) << program;
    EXPECT_TRUE(GitShim::get().calls().empty()) << program;
    EXPECT_NE(repo.git_run({"config", "--local", "credential.helper"}).code, 0) << program;
    if (program.find("missing") != std::string::npos) EXPECT_EQ(failure_text(r).rfind(program + ": ", 0), 0u) << failure_text(r);
    // Once set, our helper is checked again before every later store.
    repo.git({"config", "--local", "credential.helper", program});
    EXPECT_FALSE(engine_with.save_credentials(*handle, "origin", "me", "pw").ok());
    EXPECT_TRUE(GitShim::get().calls().empty());
    repo.git({"config", "--local", "--unset", "credential.helper"});
  }
  // A cache the user set in their own configuration stays theirs, but what is typed here
  // goes to our helper alone: without it, nothing runs and nothing is written.
  repo.git({"config", "--global", "credential.helper", "cache"});
  DefaultGitEngine missing((dir / "missing").string());
  auto handle = missing.open_at(repo.path().string());
  GitShim::get().clear();
  EXPECT_FALSE(missing.save_credentials(*handle, "origin", "me", "pw").ok());
  EXPECT_TRUE(GitShim::get().calls().empty());
  EXPECT_EQ(trimmed(repo.git({"config", "--global", "credential.helper"})), "cache");
  repo.git({"config", "--global", "--unset", "credential.helper"});
  EXPECT_NE(repo.git_run({"config", "--local", "credential.helper"}).code, 0);
}

namespace {

// The configuration a recorded run was given through git's environment, in order.
std::vector<std::pair<std::string, std::string>> env_config(const GitShim::Call& call) {
  std::vector<std::pair<std::string, std::string>> out;
  auto count = call.env.find("GIT_CONFIG_COUNT");
  const int n = count == call.env.end() ? 0 : std::stoi(count->second);
  for (int i = 0; i < n; ++i) {
    const std::string at = std::to_string(i);
    out.emplace_back(call.env.at("GIT_CONFIG_KEY_" + at), call.env.at("GIT_CONFIG_VALUE_" + at));
  }
  return out;
}

}  // namespace

// A network run asks for credentials through the helpers of the user's own files (with what
// they include, URL-scoped ones too, in git's order, resets included), then ours where the
// repository was set up for it; the helpers, the includes and the prompt program of the
// repository's own configuration are emptied away. The prompt is the user's core.askPass,
// else SSH_ASKPASS, else none.
TEST(Transfers, NetworkRunsAskTheUsersOwnHelpersAndOursOnly) {
  const fs::path global = testkit::IsolatedEnv::get().home() / ".gitconfig";
  const std::string global_before = testkit::read_file(global);
  const fs::path dir = testkit::IsolatedEnv::get().new_folder("helper-levels");
  testkit::write_file(dir / "user.inc", "[credential]\n\thelper = user-included\n");
  testkit::write_file(dir / "repo.inc", "[credential]\n\thelper = repo-included\n[core]\n\taskPass = repo-inc-askpass\n");
  testkit::write_file(global, global_before +
                                  "[credential]\n\thelper = user-first\n\thelper =\n\thelper = user-after-reset\n"
                                  "[credential \"https://example.test\"]\n\thelper = user-for-host\n"
                                  "[include]\n\tpath = " + (dir / "user.inc").string() + "\n");
  Linked l("helper-levels-local");
  l.local.git({"config", "credential.helper", "repo-helper"});
  l.local.git({"config", "credential.https://example.test.helper", "repo-for-host"});
  l.local.git({"config", "core.askPass", "repo-askpass"});
  l.local.git({"config", "include.path", (dir / "repo.inc").string()});
  const std::vector<std::pair<std::string, std::string>> users{
      {"credential.helper", ""},
      {"credential.helper", "user-first"},
      {"credential.helper", ""},
      {"credential.helper", "user-after-reset"},
      {"credential.https://example.test.helper", "user-for-host"},
      {"credential.helper", "user-included"},
  };
  const std::string ours = "/opt/tarnwick/tarnwick-credential-helper";
  DefaultGitEngine with_ours(ours);
  auto handle = with_ours.open_at(l.local.path().string());
  ASSERT_GIT_OK(handle);
  GitShim::get().fake("exit 0\n");
  // The real git again however this test ends, for the tests after it.
  struct Unfake {
    ~Unfake() { GitShim::get().unfake(); }
  } unfake;
  auto pushed = [&] {
    GitShim::get().clear();
    EXPECT_GIT_OK(with_ours.push_branch(*handle, "origin", "main", false));
    auto calls = GitShim::get().calls();
    return calls.empty() ? std::vector<std::pair<std::string, std::string>>{} : env_config(calls.back());
  };
  ::unsetenv("SSH_ASKPASS");
  EXPECT_EQ(pushed(), concat_pairs(users, {{"core.askPass", ""}}));

  // A repository that stored credentials names ours (from wherever it was installed then).
  l.local.git({"config", "--add", "credential.helper", "/moved/away/tarnwick-credential-helper"});
  ::setenv("SSH_ASKPASS", "/usr/bin/ssh-askpass", 1);
  EXPECT_EQ(pushed(), concat_pairs(users, {{"credential.helper", ours}, {"core.askPass", "/usr/bin/ssh-askpass"}}));
  ::unsetenv("SSH_ASKPASS");
  testkit::write_file(dir / "user.inc", "[credential]\n\thelper = user-included\n[core]\n\taskPass = user-askpass\n");
  EXPECT_EQ(pushed(), concat_pairs(users, {{"credential.helper", ours}, {"core.askPass", "user-askpass"}}));

  // The reads the program starts by itself get the same, and no alternate-refs program.
  GitShim::get().clear();
  EXPECT_GIT_OK(with_ours.fetch_prune(*handle, "origin"));
  EXPECT_GIT_OK(with_ours.list_remote_tags(*handle, "origin"));
  EXPECT_GIT_OK(with_ours.update_submodules_recursive(*handle));
  auto calls = GitShim::get().calls();
  // Each read asks git for the filter drivers and the transport settings first (the fetch
  // reads the index's submodules itself).
  ASSERT_EQ(calls.size(), 7u);
  const auto background = concat_pairs(concat_pairs({{"core.alternateRefsCommand", "true"}}, users),
                                       {{"credential.helper", ours}, {"core.askPass", "user-askpass"}});
  EXPECT_EQ(env_config(calls[2]), background);
  EXPECT_EQ(env_config(calls[5]), background);
  EXPECT_EQ(env_config(calls[6]), concat_pairs(users, {{"credential.helper", ours}, {"core.askPass", "user-askpass"}}));
  testkit::write_file(global, global_before);
}

// Entries the user gives git through the environment (GIT_CONFIG_COUNT and its keys and
// values) reach git as they stand, ours numbered after them; a credential helper and a
// prompt program set that way are the user's own and stay in the list a network run builds.
TEST(Transfers, TheUsersOwnEnvironmentEntriesReachGitBeforeOurs) {
  const std::vector<std::pair<std::string, std::string>> theirs{
      {"tarnwick.inherited", "theirs"},
      {"Credential.Helper", "user-env-helper"},
      {"core.askpass", "user-env-askpass"},
  };
  ::setenv("GIT_CONFIG_COUNT", "3", 1);
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    ::setenv(("GIT_CONFIG_KEY_" + std::to_string(i)).c_str(), theirs[i].first.c_str(), 1);
    ::setenv(("GIT_CONFIG_VALUE_" + std::to_string(i)).c_str(), theirs[i].second.c_str(), 1);
  }
  ::unsetenv("SSH_ASKPASS");
  Linked l("env-config-local");
  const fs::path seen = l.local.path().parent_path() / "env-config-seen";
  const fs::path hook = l.local.path() / ".git" / "hooks" / "pre-push";
  testkit::write_file(hook, "#!/bin/sh\ngit config --get tarnwick.inherited > '" + seen.string() +
                                "'\ngit config --get-all credential.helper >> '" + seen.string() +
                                "'\ngit config --get core.askPass >> '" + seen.string() + "'\n");
  fs::permissions(hook, fs::perms::owner_all);
  l.local.commit("to push", {{"p.txt", "p\n"}});
  auto handle = open(l.local);

  GitShim::get().clear();
  EXPECT_GIT_OK(engine().push_branch(handle, "origin", "main", false));
  auto calls = GitShim::get().calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(env_config(calls.back()),
            concat_pairs(theirs, {{"credential.helper", ""},
                                  {"credential.helper", "user-env-helper"},
                                  {"core.askPass", "user-env-askpass"}}));
  // git read them all: the user's setting, and the helpers in git's order, the user's last.
  EXPECT_EQ(testkit::read_file(seen), "theirs\nuser-env-helper\n\nuser-env-helper\nuser-env-askpass\n");
  EXPECT_EQ(l.remote.ref_id("refs/heads/main"), l.local.head());

  for (std::size_t i = 0; i < theirs.size(); ++i) {
    ::unsetenv(("GIT_CONFIG_KEY_" + std::to_string(i)).c_str());
    ::unsetenv(("GIT_CONFIG_VALUE_" + std::to_string(i)).c_str());
  }
  ::unsetenv("GIT_CONFIG_COUNT");
}

// The working tree's own file (config.worktree, under extensions.worktreeConfig) is the
// repository's as much as .git/config is: a helper or a prompt program it names is not run
// for a network run. Storing credentials reads the helpers there as git does, adds ours
// after them in the repository's own file and leaves the worktree file be; our helper
// named in either file is run.
TEST(Transfers, TheWorktreeFileIsTheRepositorysOwnForCredentials) {
  ::unsetenv("SSH_ASKPASS");
  Linked l("worktree-config-local");
  l.local.git({"remote", "set-url", "origin", "https://example.test/r.git"});
  l.local.git({"config", "core.repositoryformatversion", "1"});
  l.local.git({"config", "extensions.worktreeConfig", "true"});
  l.local.git({"config", "--worktree", "credential.helper", "worktree-helper"});
  l.local.git({"config", "--worktree", "core.askPass", "worktree-askpass"});
  const fs::path dir = testkit::IsolatedEnv::get().new_folder("worktree-config-helper");
  fs::create_symlink(*find_on_path("true"), dir / "tarnwick-credential-helper");
  const std::string ours = (dir / "tarnwick-credential-helper").string();
  DefaultGitEngine with_ours(ours);
  auto handle = with_ours.open_at(l.local.path().string());
  ASSERT_GIT_OK(handle);
  auto pushed = [&] {
    GitShim::get().fake("exit 0\n");
    GitShim::get().clear();
    EXPECT_GIT_OK(with_ours.push_branch(*handle, "origin", "main", false));
    auto calls = GitShim::get().calls();
    GitShim::get().unfake();
    return calls.empty() ? Pairs{} : env_config(calls.back());
  };
  EXPECT_EQ(pushed(), (Pairs{{"credential.helper", ""}, {"core.askPass", ""}}));

  GitShim::get().fake(
      "case \" $* \" in *' credential approve '*) cat >/dev/null; exit 0;; esac\nexec \"$TARNWICK_REAL_GIT\" \"$@\"\n");
  GitShim::get().clear();
  auto stored = with_ours.save_credentials(*handle, "origin", "me", "pw");
  GitShim::get().unfake();
  ASSERT_GIT_OK(stored);
  auto calls = GitShim::get().calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(after_prefix(calls[0]), (std::vector<std::string>{"config", "--local", "--add", "credential.helper", ours}));
  EXPECT_EQ(trimmed(l.local.git({"config", "--local", "--get-all", "credential.helper"})), ours);
  EXPECT_EQ(trimmed(l.local.git({"config", "--worktree", "--get-all", "credential.helper"})), "worktree-helper");
  EXPECT_EQ(pushed(), (Pairs{{"credential.helper", ""}, {"credential.helper", ours}, {"core.askPass", ""}}));

  // Ours from where it was installed before, named in the worktree file alone.
  l.local.git({"config", "--local", "--unset-all", "credential.helper"});
  l.local.git({"config", "--worktree", "--add", "credential.helper", "/moved/away/tarnwick-credential-helper"});
  EXPECT_EQ(pushed(), (Pairs{{"credential.helper", ""}, {"credential.helper", ours}, {"core.askPass", ""}}));
}
