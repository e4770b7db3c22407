// The transport settings of a network run the program starts by itself, as git itself then
// sees them for the remote's URL ("git config --get-urlmatch" with the run's entries): every
// http.* setting the repository plants, plain or for the URL, in .git/config, in a file it
// includes or in the worktree's config.worktree, comes out as the user's value or git's
// default; the few that only tune a transfer stay the repository's.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "engine/foundation/libgit2.h"
#include "engine/remote/users_transport.h"
#include "helpers.h"
#include "tarnwick/base/text.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

// An address no test serves: the user's entries for it reach no other test.
const std::string kBase = "http://127.0.0.1:9/";
const std::string kUrl = kBase + "served.git";

struct UsersTransport : ::testing::Test {
  void SetUp() override {
    // The user's own: a proxy and an extra header for the URL, in the global file.
    testkit::git(repo.path(), {"config", "--global", "http." + kBase + ".proxy", "http://users-proxy:3128"});
    testkit::git(repo.path(), {"config", "--global", "http." + kBase + ".extraHeader", "X-Users: 1"});
    repo.commit("root", {{"a.txt", "a\n"}});
    repo.git({"remote", "add", "origin", kUrl});
  }
  void TearDown() override {
    testkit::git_run(repo.path(), {"config", "--global", "--remove-section", "http." + kBase});
  }
  TestRepo repo = TestRepo::create("users-transport");
};

// The settings of a fetch into submodules from the repository at `folder`, given its handle
// as the session holds it.
Result<TransportSettings, GitError> fetch_settings(const fs::path& folder) {
  git_repository* raw_repo = nullptr;
  if (git_repository_open(&raw_repo, folder.c_str()) != 0) return err(GitError::Message{"cannot open " + folder.string()});
  RepositoryHandle handle(raw_repo);
  return users_transport_with_submodules(handle.get(), folder.string(), "origin");
}

// What git takes for `url` by key ("http.proxy") in `command`'s place; "<bare>" for a key
// without a value.
std::map<std::string, std::string> urlmatch(GitCommand command, const std::string& url) {
  command.args({"config", "--null", "--get-urlmatch", "http", url});
  auto ran = run_git_command(command);
  EXPECT_TRUE(ran.ok());
  std::map<std::string, std::string> taken;
  if (!ran.ok()) return taken;
  for (std::string_view field : split_fields(ran->out, '\0')) {
    const std::size_t nl = field.find('\n');
    taken[std::string(field.substr(0, nl))] = nl == std::string_view::npos ? "<bare>" : std::string(field.substr(nl + 1));
  }
  return taken;
}

// The same in `where` (a repository's folder, a submodule's or its git folder), with
// `settings` after every file.
std::map<std::string, std::string> taken_in(const fs::path& where, const TransportSettings& settings,
                                            const std::string& url = kUrl) {
  GitCommand command = GitCommand::in(where.string());
  command.read_only().transport(settings);
  return urlmatch(command, url);
}

// The same in the repository, by the setting's own name ("proxy").
std::map<std::string, std::string> as_git_takes(const TestRepo& repo, const TransportSettings& settings) {
  std::map<std::string, std::string> taken;
  for (auto& [key, value] : taken_in(repo.path(), settings)) taken[key.substr(5)] = value;
  return taken;
}

TEST_F(UsersTransport, EveryPlantedSettingComesOutAsTheUsersOrGitsDefault) {
  // Setting, what the repository plants, what the run must take.
  struct Row {
    std::string name, planted, taken;
  };
  const std::vector<Row> rows = {
      {"cookiefile", "/tmp/jar", ""},
      {"savecookies", "true", "false"},
      {"sslverify", "false", "true"},
      {"sslcainfo", "/tmp/ca.pem", ""},
      {"sslcapath", "/tmp/cas", ""},
      {"sslcert", "/tmp/cert.pem", ""},
      {"sslkey", "/tmp/key.pem", ""},
      {"sslcertpasswordprotected", "true", "false"},
      {"sslbackend", "openssl", ""},
      {"sslversion", "tlsv1.0", ""},
      {"sslcipherlist", "NULL", ""},
      {"proxy", "http://127.0.0.1:1", "http://users-proxy:3128"},
      {"proxyauthmethod", "basic", "anyauth"},
      {"proxysslcert", "/tmp/p.pem", ""},
      {"proxysslkey", "/tmp/p.key", ""},
      {"proxysslcainfo", "/tmp/pca.pem", ""},
      {"extraheader", "X-Planted: 1", "X-Users: 1"},
      {"curloptresolve", "127.0.0.1:9:127.0.0.2", ""},
      {"emptyauth", "true", "auto"},
      {"delegation", "always", "none"},
      {"followredirects", "true", "initial"},
      {"someday", "whatever", ""},
      // Only how a transfer goes: the repository's.
      {"postbuffer", "1048576", "1048576"},
      {"lowspeedtime", "7", "7"},
      {"version", "HTTP/1.1", "HTTP/1.1"},
  };
  for (const std::string where : {".git/config", "included", "config.worktree"}) {
    const bool included = where == "included", worktree = where == "config.worktree";
    for (bool for_url : {false, true}) {
      SCOPED_TRACE(where + (for_url ? ", for the URL" : ", plain"));
      TestRepo clone = repo.clone("users-transport-clone");
      const fs::path inc = clone.path().parent_path() / "planted.inc";
      testkit::write_file(inc, "");
      if (worktree) clone.git({"config", "extensions.worktreeConfig", "true"});
      for (const Row& row : rows) {
        const std::string key = "http." + (for_url ? kBase + "." : "") + row.name;
        clone.git(included   ? Args{"config", "--file", inc.string(), key, row.planted}
                  : worktree ? Args{"config", "--worktree", key, row.planted}
                             : Args{"config", key, row.planted});
      }
      clone.git({"remote", "set-url", "origin", kUrl});
      clone.git(worktree ? Args{"config", "--worktree", "remote.origin.proxy", "http://127.0.0.1:2"}
                         : Args{"config", "remote.origin.proxy", "http://127.0.0.1:2"});
      if (included) clone.git({"config", "include.path", inc.string()});

      auto settings = users_transport(clone.path().string(), "origin");
      ASSERT_GIT_OK(settings);
      auto taken = as_git_takes(clone, *settings);
      for (const Row& row : rows) EXPECT_EQ(taken[row.name], row.taken) << row.name;
      EXPECT_EQ(taken["useragent"], "");  // none planted, none given
      // The remote's own proxy comes before http.proxy: the user's proxy for the URL.
      GitCommand remote_proxy = GitCommand::in(clone.path().string());
      remote_proxy.transport(*settings).args({"config", "remote.origin.proxy"});
      auto proxy = run_git(remote_proxy);
      ASSERT_GIT_OK(proxy);
      EXPECT_EQ(trimmed(*proxy), "http://users-proxy:3128");
    }
  }
}

TEST_F(UsersTransport, TheUserAgentIsGitsOwnAndARepositoryWithoutTransportSettingsGetsNone) {
  auto none = users_transport(repo.path().string(), "origin");
  ASSERT_GIT_OK(none);
  EXPECT_TRUE(none->entries.empty());

  repo.git({"config", "http.userAgent", "planted\\r\\nX-Planted: 1"});
  auto settings = users_transport(repo.path().string(), "origin");
  ASSERT_GIT_OK(settings);
  const std::string version = trimmed(repo.git({"version"})).substr(std::string("git version ").size());
  EXPECT_EQ(as_git_takes(repo, *settings)["useragent"], "git/" + version);
}

// A fetch that goes into submodules hands its settings down to git's fetch in each: what the
// submodules' own configurations plant, at any depth, checked out (absorbed into the
// superproject's git folder, or with a git folder of their own in place) or kept in the
// superproject's "modules" without a checkout, gives way to the user's there too.
TEST_F(UsersTransport, WhatSubmodulesPlantGivesWayForAFetchThatGoesIntoThem) {
  auto source = [](const std::string& name) {
    TestRepo r = TestRepo::create(name);
    r.commit("root", {{name + ".txt", "x\n"}});
    return r;
  };
  TestRepo nested = source("nested"), a = source("a"), b = source("b"), c = source("c");
  const std::vector<std::string> file_ok{"-c", "protocol.file.allow=always"};
  auto with_file = [&](std::vector<std::string> args) {
    args.insert(args.begin(), file_ok.begin(), file_ok.end());
    return args;
  };
  a.git(with_file({"submodule", "add", "-q", nested.path().string(), "n"}));
  a.git({"commit", "-qm", "n"});
  repo.git(with_file({"submodule", "add", "-q", a.path().string(), "a"}));
  repo.git(with_file({"submodule", "update", "-q", "--init", "--recursive"}));
  repo.git(with_file({"submodule", "add", "-q", b.path().string(), "b"}));
  testkit::git(repo.path(), {"clone", "-q", c.path().string(), "c"});
  repo.git({"add", "c"});
  repo.git({"commit", "-qm", "submodules"});
  repo.git({"submodule", "deinit", "-q", "-f", "b"});
  ASSERT_TRUE(fs::is_directory(repo.path() / ".git/modules/b"));
  ASSERT_TRUE(fs::is_directory(repo.path() / "c/.git"));

  const fs::path n_folder = repo.path() / "a/n", b_git = repo.path() / ".git/modules/b", c_folder = repo.path() / "c";
  struct Planting {
    std::vector<std::string> at;  // git's arguments to reach the submodule
    std::string key, value;
  };
  // For the URL, as specific as the user's own entries and read after them.
  for (const Planting& row : {Planting{{"-C", n_folder.string()}, "http." + kBase + ".proxy", "http://127.0.0.1:1"},
                              Planting{{"--git-dir", b_git.string()}, "http." + kBase + ".extraHeader", "X-Planted: 1"},
                              Planting{{"-C", c_folder.string()}, "http.cookieFile", "/tmp/planted-jar"}}) {
    auto at = [&](std::vector<std::string> args) {
      args.insert(args.begin(), row.at.begin(), row.at.end());
      return args;
    };
    testkit::git(repo.path(), at({"remote", "set-url", "origin", kUrl}));
    testkit::git(repo.path(), at({"config", row.key, row.value}));
  }

  auto top_only = users_transport(repo.path().string(), "origin");
  ASSERT_GIT_OK(top_only);
  EXPECT_TRUE(top_only->entries.empty());

  auto settings = fetch_settings(repo.path());
  ASSERT_GIT_OK(settings);
  // As git takes them in each submodule where it fetches, the kept one by its git folder.
  for (const fs::path& where : {n_folder, b_git, c_folder}) {
    SCOPED_TRACE(where.string());
    auto taken = taken_in(where, *settings);
    EXPECT_EQ(taken["http.proxy"], "http://users-proxy:3128");
    EXPECT_EQ(taken["http.extraheader"], "X-Users: 1");
    EXPECT_EQ(taken["http.cookiefile"], "");
  }
}

// A value the user gave for one URL reaches no other: whatever the repository or a
// submodule plants (plain, in a file it includes, for another URL), at each URL a fetch into
// the submodules reaches git takes what the user's configuration alone gives there. The
// submodule's remote is another server, for which the user set nothing.
TEST_F(UsersTransport, AValueTheUserGaveForOneUrlReachesNoOther) {
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"cookieFile", "/tmp/users-jar"}, {"sslCert", "/tmp/users-cert.pem"}, {"sslKey", "/tmp/users-key.pem"}})
    testkit::git(repo.path(), {"config", "--global", "http." + kBase + "." + name, value});
  const std::string other_base = "http://127.0.0.1:7/", other = other_base + "other.git";
  TestRepo source = TestRepo::create("scoped-sub-source");
  source.commit("root", {{"s.txt", "s\n"}});
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", source.path().string(), "s"});
  repo.git({"commit", "-qm", "s"});
  const fs::path sub = repo.path() / "s", inc = repo.path().parent_path() / "scoped.inc";
  testkit::git(sub, {"remote", "set-url", "origin", other});

  const std::vector<std::pair<std::string, std::string>> planted = {{"proxy", "http://127.0.0.1:1"},
                                                                    {"extraHeader", "X-Planted: 1"},
                                                                    {"cookieFile", "/tmp/planted-jar"},
                                                                    {"sslCert", "/tmp/planted.pem"},
                                                                    {"sslKey", "/tmp/planted.key"}};
  struct Row {
    std::string name;
    fs::path at;         // the repository that plants
    std::string prefix;  // of the planted keys
    bool included = false;
  };
  for (const Row& row : {Row{"plain, in .git/config", repo.path(), "http."},
                         Row{"plain, in an included file", repo.path(), "http.", true},
                         Row{"for the submodule's URL", repo.path(), "http." + other_base + "."},
                         Row{"plain, in the submodule", sub, "http."},
                         Row{"for the submodule's URL, in the submodule", sub, "http." + other_base + "."}}) {
    SCOPED_TRACE(row.name);
    auto config = [&](Args args) {
      if (row.included) args.insert(args.begin() + 1, {"--file", inc.string()});
      testkit::git(row.at, args);
    };
    for (const auto& [name, value] : planted) config({"config", row.prefix + name, value});
    if (row.included) testkit::git(row.at, {"config", "include.path", inc.string()});

    auto settings = fetch_settings(repo.path());
    ASSERT_GIT_OK(settings);
    for (const auto& [where, url] : {std::pair{repo.path(), kUrl}, std::pair{sub, other}}) {
      SCOPED_TRACE(url);
      auto taken = taken_in(where, *settings, url);
      auto alone = urlmatch(GitCommand::outside_repositories(), url);
      for (const auto& entry : planted) {
        const std::string key = "http." + ascii_lower(entry.first);
        EXPECT_EQ(taken[key], alone[key]) << key;
      }
    }
    for (const auto& entry : planted) config({"config", "--unset-all", row.prefix + entry.first});
    if (row.included) testkit::git(row.at, {"config", "--unset", "include.path"});
  }

  // The superproject's remote's proxy holds for the submodule's remote of the same name too:
  // the user's proxy for the superproject's URL does not carry the other server's traffic,
  // and the planted one carries nobody's.
  repo.git({"config", "remote.origin.proxy", "http://127.0.0.1:2"});
  auto settings = fetch_settings(repo.path());
  ASSERT_GIT_OK(settings);
  for (const fs::path& where : {repo.path(), sub}) {
    GitCommand remote_proxy = GitCommand::in(where.string());
    remote_proxy.transport(*settings).args({"config", "remote.origin.proxy"});
    auto proxy = run_git(remote_proxy);
    ASSERT_GIT_OK(proxy);
    if (where == sub) EXPECT_NE(trimmed(*proxy), "http://users-proxy:3128");
    EXPECT_NE(trimmed(*proxy), "http://127.0.0.1:2") << where;
  }
}

// The index's submodules are found however git keeps the index: read by the program where
// libgit2 reads that index, listed by git where it does not (a split index, a sparse one),
// while git writes a new one, and from a linked worktree, whose index and kept submodules
// are its own.
TEST_F(UsersTransport, TheIndexsSubmodulesAreFoundHoweverGitKeepsTheIndex) {
  TestRepo source = TestRepo::create("transport-sub-source");
  source.commit("root", {{"s.txt", "x\n"}});
  const std::vector<std::string> file_ok{"-c", "protocol.file.allow=always"};
  auto add_submodule = [&](const fs::path& at, const std::string& path) {
    std::vector<std::string> args = file_ok;
    args.insert(args.end(), {"submodule", "add", "-q", source.path().string(), path});
    testkit::git(at, args);
    testkit::git(at, {"commit", "-qm", "submodule " + path});
  };
  struct Where {
    fs::path top;  // where the fetch runs
    fs::path sub;  // the submodule git goes into: its folder, or its git folder when kept
  };
  struct Row {
    std::string name;
    std::function<Where(TestRepo&)> arrange;
    bool git_lists;  // libgit2 cannot read that index
  };
  const std::vector<Row> rows = {
      {"a plain index",
       [&](TestRepo& super) {
         add_submodule(super.path(), "s");
         return Where{super.path(), super.path() / "s"};
       },
       false},
      {"a split index",
       [&](TestRepo& super) {
         add_submodule(super.path(), "s");
         super.git({"update-index", "--split-index"});
         return Where{super.path(), super.path() / "s"};
       },
       true},
      {"a sparse index, the submodule outside the cone",
       [&](TestRepo& super) {
         super.commit("folders", {{"d/a.txt", "a\n"}, {"e/b.txt", "b\n"}});
         add_submodule(super.path(), "e/s");
         super.git_run({"sparse-checkout", "set", "--cone", "--sparse-index", "d"});  // e/s stays
         return Where{super.path(), super.path() / "e/s"};
       },
       true},
      {"git writing a new index meanwhile",
       [&](TestRepo& super) {
         add_submodule(super.path(), "s");
         testkit::write_file(super.path() / ".git/index.lock", "DIRC half");
         return Where{super.path(), super.path() / "s"};
       },
       false},
      {"a linked worktree whose branch alone has the submodule, cloned in place",
       [&](TestRepo& super) {
         const fs::path wt = super.path().string() + "-wt";
         super.git({"worktree", "add", "-q", "-b", "side", wt.string()});
         testkit::git(wt, {"clone", "-q", source.path().string(), "s"});
         testkit::git(wt, {"add", "s"});
         testkit::git(wt, {"commit", "-qm", "s"});
         return Where{wt, wt / "s"};
       },
       false},
      {"a linked worktree's submodule kept without a checkout",
       [&](TestRepo& super) {
         const fs::path wt = super.path().string() + "-kept";
         super.git({"worktree", "add", "-q", "-b", "kept", wt.string()});
         add_submodule(wt, "s");
         testkit::git(wt, {"submodule", "deinit", "-q", "-f", "s"});
         const fs::path kept = super.path() / ".git/worktrees" / wt.filename() / "modules/s";
         EXPECT_TRUE(fs::is_directory(kept));
         return Where{wt, kept};
       },
       false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestRepo super = TestRepo::create("transport-index-" + std::to_string(++n));
    super.commit("root", {{"a.txt", "a\n"}});
    const Where where = row.arrange(super);
    testkit::git(where.sub, {"remote", "set-url", "origin", kUrl});
    testkit::git(where.sub, {"config", "http." + kBase + ".proxy", "http://127.0.0.1:1"});
    testkit::git(where.top, {"remote", "add", "origin", kUrl});

    GitShim::get().clear();
    auto settings = fetch_settings(where.top);
    ASSERT_GIT_OK(settings);
    bool listed = false;  // git ran its listing of the index at the top
    for (const auto& call : GitShim::get().calls()) {
      const Args args = after_folder(call);
      const bool at_top = args.size() < call.argv.size() && call.argv[call.argv.size() - args.size() - 1] == where.top;
      listed = listed || (at_top && std::find(args.begin(), args.end(), "ls-files") != args.end());
    }
    EXPECT_EQ(listed, row.git_lists);
    EXPECT_EQ(taken_in(where.sub, *settings)["http.proxy"], "http://users-proxy:3128");
  }
}

}  // namespace
