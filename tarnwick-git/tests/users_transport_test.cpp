// The transport settings of a network run the program starts by itself, as git itself then
// sees them for the remote's URL ("git config --get-urlmatch" with the run's entries): every
// http.* setting the repository plants, plain or for the URL, in .git/config, in a file it
// includes or in the worktree's config.worktree, comes out as the user's value or git's
// default; the few that only tune a transfer stay the repository's.
#include <gtest/gtest.h>

#include <map>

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

// What git takes for the URL, by the setting's own name, with `settings` after every file.
std::map<std::string, std::string> as_git_takes(const TestRepo& repo, const TransportSettings& settings) {
  GitCommand command = GitCommand::in(repo.path().string());
  command.read_only().transport(settings).args({"config", "--null", "--get-urlmatch", "http", kUrl});
  auto ran = run_git_command(command);
  EXPECT_TRUE(ran.ok());
  std::map<std::string, std::string> taken;
  if (!ran.ok()) return taken;
  for (std::string_view field : split_fields(ran->out, '\0')) {
    const std::size_t nl = field.find('\n');
    std::string key(field.substr(0, nl));
    taken[key.substr(5)] = nl == std::string_view::npos ? "<bare>" : std::string(field.substr(nl + 1));
  }
  return taken;
}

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

}  // namespace
