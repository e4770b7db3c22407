// Remote credentials that last: store_remote_credentials hands them to our git credential
// helper, which keeps them in gnome-keyring on the test's private session bus; a later
// fetch over HTTP with Basic authentication (git http-backend behind a small server of
// this test on 127.0.0.1) finds them after the application state is made anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop_env.h"
#include "dispatch_helper.h"
#include "git_http_server.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/testkit.h"

using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

const std::string kHelper = TARNWICK_CREDENTIAL_HELPER;

// An application state whose engine finds our helper where the build put it (the
// program finds it beside itself).
struct App {
  Harness h;
  App() { h.state->inner->engine = std::make_unique<tarnwick::git::DefaultGitEngine>(kHelper); }
};

std::string store_args(const std::string& key, const std::string& user, const std::string& password) {
  return Json({{"repo", key}, {"remote", "origin"}, {"username", user}, {"password", password}}).dump();
}

struct CredentialHelperTest : ::testing::Test {
  void SetUp() override {
    DesktopEnv::get();
    tarnwick::set_locale("en");
  }
  void TearDown() override { tarnwick::set_locale("es"); }
};

TEST_F(CredentialHelperTest, StoredCredentialsServeAFetchAfterARestartAndEraseRemovesThem) {
  auto local = TestRepo::create("http-local");
  local.commit("root", {{"a.txt", "1\n"}});
  auto remote = local.bare_clone("http-origin");
  const std::string password = "s3 cr:t=ü\"'";
  GitHttpServer server(remote.path().parent_path(), "me", password, IsolatedEnv::get().real_git());
  const std::string url = server.url(remote.path().filename().string());
  local.git({"remote", "add", "origin", url});
  const std::string fetch_args = [&] {
    App app;
    auto key = open_repo(app.h, local.path().string());
    const std::string args = Json({{"repo", key}, {"remote", "origin"}}).dump();
    // Nothing stored yet: git may not ask, so the fetch fails.
    EXPECT_EQ(app.h.dispatch("fetch", args).code(), "operation");
    auto stored = app.h.dispatch("store_remote_credentials", store_args(key, "me", password));
    EXPECT_TRUE(stored.ok) << stored.json_text;
    EXPECT_EQ(trimmed(local.git({"config", "--local", "credential.helper"})), kHelper);
    return args;
  }();

  // secret-tool writes the attributes to standard error, the rest to standard output.
  auto search = run({"secret-tool", "search", "--all", "protocol", "http", "host", server.host()});
  const std::string found = search.out + search.err;
  for (const std::string& line : std::vector<std::string>{"attribute.username = me", "attribute.path = ", "schema = dev.tarnwick.desktop.Git",
                                  "label = Git: " + url.substr(0, url.rfind('/')) + " (me)", "secret = " + password})
    EXPECT_NE(found.find(line + "\n"), std::string::npos) << line << "\n" << found;

  // No helper daemon stays: git's memory cache has none running, and ours runs per request.
  tarnwick::git::testkit::git_run(local.path(), {"credential-cache", "exit"});
  auto other = remote.clone("http-other");
  other.commit("theirs", {{"b.txt", "b\n"}});
  other.git({"push", "-q", "origin", "main"});

  {
    App restarted;
    open_repo(restarted.h, local.path().string());
    auto fetched = restarted.h.dispatch("fetch", fetch_args);
    EXPECT_TRUE(fetched.ok) << fetched.json_text;
    EXPECT_EQ(trimmed(local.git({"rev-parse", "refs/remotes/origin/main"})), other.head());
    EXPECT_GT(server.authorized(), 0);
  }

  // git's reject reaches the helper's erase: the entry is gone, and a fetch fails again.
  auto rejected = tarnwick::git::testkit::git_run(local.path(), {"credential", "reject"}, "url=" + url + "\nusername=me\n\n");
  EXPECT_EQ(rejected.code, 0) << rejected.err;
  auto after = run({"secret-tool", "search", "--all", "protocol", "http", "host", server.host()});
  EXPECT_EQ((after.out + after.err).find("attribute.username"), std::string::npos) << after.out << after.err;
  App again;
  open_repo(again.h, local.path().string());
  EXPECT_EQ(again.h.dispatch("fetch", fetch_args).code(), "operation");
}

// A clone from a URL that carries the password: the new repository keeps the URL without
// it, the Secret Service keeps the password, and a fetch after a restart needs nothing typed.
TEST_F(CredentialHelperTest, AClonePasswordGoesToTheSecretServiceAndLeavesTheUrl) {
  auto source = TestRepo::create("clone-pw-source");
  source.commit("root", {{"a.txt", "1\n"}});
  auto remote = source.bare_clone("clone-pw-origin");
  const std::string password = "s3 cr:t@=\xc3\xbc";
  GitHttpServer server(remote.path().parent_path(), "m@e", password, IsolatedEnv::get().real_git());
  const std::string plain = server.url(remote.path().filename().string());
  const std::string with_password = "http://m%40e:s3%20cr%3At%40%3D%C3%BC@" + plain.substr(7);
  const std::string without = "http://m%40e@" + plain.substr(7);
  const fs::path dest = IsolatedEnv::get().new_folder("clone-pw") / "copy";
  {
    App app;
    auto cloned = app.h.dispatch("clone_repository", Json({{"url", with_password}, {"path", dest.string()}}).dump());
    ASSERT_TRUE(cloned.ok) << cloned.json_text;
  }
  EXPECT_EQ(tarnwick::git::testkit::git(dest, {"config", "--get-all", "remote.origin.url"}), without + "\n");
  const std::string config = read_file(dest / ".git" / "config");
  for (const std::string& leak : {std::string("s3%20cr"), std::string("s3 cr")})
    EXPECT_EQ(config.find(leak), std::string::npos) << config;
  EXPECT_EQ(trimmed(tarnwick::git::testkit::git(dest, {"config", "--local", "credential.helper"})), kHelper);
  auto seen = run({"secret-tool", "lookup", "protocol", "http", "host", server.host(), "username", "m@e"});
  EXPECT_EQ(seen.out, password);

  auto other = remote.clone("clone-pw-other");
  other.commit("theirs", {{"b.txt", "b\n"}});
  other.git({"push", "-q", "origin", "main"});
  App restarted;
  auto key = open_repo(restarted.h, dest.string());
  auto fetched = restarted.h.dispatch("fetch", Json({{"repo", key}, {"remote", "origin"}}).dump());
  EXPECT_TRUE(fetched.ok) << fetched.json_text;
  EXPECT_EQ(trimmed(tarnwick::git::testkit::git(dest, {"rev-parse", "refs/remotes/origin/main"})), other.head());
  run({"secret-tool", "clear", "protocol", "http", "host", server.host()});
}

// What the user types goes to the Secret Service through our helper and to nothing else:
// a helper the repository names (a plain-text store, a shell function) gets no password and
// stays in the configuration, with ours after it; none, an empty one, the old cache and a
// moved copy of ours give way to ours.
TEST_F(CredentialHelperTest, TypedCredentialsReachOnlyOurHelperWhateverTheRepositoryNames) {
  const fs::path spill = IsolatedEnv::get().new_folder("helper-spill");
  const std::string to_file = "store --file=" + (spill / "creds").string();
  const std::string function = "!f() { cat >> '" + (spill / "seen").string() + "'; }; f";
  struct Case {
    std::optional<std::string> start;
    std::vector<std::string> after;
  } cases[] = {
      {std::nullopt, {kHelper}},
      {"", {kHelper}},
      {"osxkeychain", {kHelper}},
      {"cache", {kHelper}},
      {"/moved/away/tarnwick-credential-helper", {kHelper}},
      {"store", {"store", kHelper}},
      {to_file, {to_file, kHelper}},
      {function, {function, kHelper}},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto repo = TestRepo::create("helper-choice");
    repo.commit("root", {{"a.txt", "1\n"}});
    const std::string host = "host" + std::to_string(++n) + ".example.test";
    repo.git({"remote", "add", "origin", "https://" + host + "/r.git"});
    if (c.start) repo.git({"config", "--local", "credential.helper", *c.start});
    App app;
    auto key = open_repo(app.h, repo.path().string());
    const std::string password = "pw-" + host;
    auto r = app.h.dispatch("store_remote_credentials", store_args(key, "me", password));
    EXPECT_TRUE(r.ok) << r.json_text;
    std::string expected;
    for (const auto& v : c.after) expected += v + "\n";
    EXPECT_EQ(repo.git({"config", "--local", "--get-all", "credential.helper"}), expected) << host;
    auto seen = run({"secret-tool", "lookup", "protocol", "https", "host", host, "username", "me"});
    EXPECT_EQ(seen.out, password) << host;
    for (const fs::path& file : {spill / "creds", spill / "seen", IsolatedEnv::get().home() / ".git-credentials"})
      EXPECT_FALSE(fs::exists(file)) << host << " " << file << ": " << read_file(file);
    run({"secret-tool", "clear", "protocol", "https", "host", host});
  }
}

// Without a Secret Service that answers (none on the bus, no bus, a bus that never says a
// word) the credential has nowhere to go: the command says so, and the repository's
// configuration is left as it was. (The helper reads the bus from the
// environment it is started with; the program itself keeps no connection here.)
TEST_F(CredentialHelperTest, NoSecretServiceFailsClearlyAndWritesNothing) {
  auto repo = TestRepo::create("helper-nobus");
  repo.commit("root", {{"a.txt", "1\n"}});
  repo.git({"remote", "add", "origin", "https://nobus.example.test/r.git"});
  DesktopEnv& env = DesktopEnv::get();
  App app;
  auto key = open_repo(app.h, repo.path().string());
  SilentPeer silent(env.root / "helper-silent-bus");
  for (const std::string& bus : {env.bare_bus_address, "unix:path=" + (env.root / "no-bus").string(), silent.address()}) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    auto r = app.h.dispatch("store_remote_credentials", store_args(key, "me", "pw"));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", env.bus_address.c_str(), 1);
    EXPECT_FALSE(r.ok) << bus;
    EXPECT_EQ(r.code(), "operation") << r.json_text;
    EXPECT_EQ(r.message().rfind("tarnwick-credential-helper: Couldn't access platform secure storage: ", 0), 0u)
        << r.json_text;
    EXPECT_NE(repo.git_run({"config", "--local", "credential.helper"}).code, 0);
  }
  EXPECT_NE(run({"secret-tool", "lookup", "protocol", "https", "host", "nobus.example.test"}).code, 0);
}

}  // namespace

// A password that worked goes, by git's rule, to every helper on the list. The helpers a
// repository's own configuration names (a logging script, git's plain-text store with and
// without a file of its own, a shell function, one for the server's URL alone, one in a file
// the configuration includes) are on no list of ours: none of them holds the password after
// it is stored, nor after a push, a fetch or the tags view's read, all of which need it. A
// helper in the user's own configuration still gets it from git as ever.
TEST_F(CredentialHelperTest, HelpersTheRepositoryNamesNeverReceiveThePassword) {
  auto seed = TestRepo::create("spill-seed");
  seed.commit("root", {{"a.txt", "1\n"}});
  seed.git({"tag", "v1"});
  auto remote = seed.bare_clone("spill-origin");
  // Only characters that git's store writes as they are, so its file shows the password whole.
  const std::string password = "pw123-spill";
  GitHttpServer server(remote.path().parent_path(), "me", password, IsolatedEnv::get().real_git());
  const std::string url = server.url(remote.path().filename().string());
  const fs::path spill = IsolatedEnv::get().new_folder("repo-helpers");
  const fs::path git_credentials = IsolatedEnv::get().home() / ".git-credentials";
  auto logging = [&](const std::string& name) { return "!f() { cat >> '" + (spill / name).string() + "'; }; f"; };
  const fs::path script = spill / "bin" / "log-helper";
  write_file(script, "#!/bin/sh\ncat >> '" + (spill / "script.log").string() + "'\n");
  make_executable(script);
  const fs::path included = spill / "bin" / "included.cfg";
  tarnwick::git::testkit::git(spill, {"config", "-f", included.string(), "credential.helper", logging("included.log")});

  // The user's own helper, in the test's global configuration until the test ends.
  struct RestoredAtEnd {
    fs::path file;
    std::string text;
    ~RestoredAtEnd() { write_file(file, text); }
  } global{IsolatedEnv::get().home() / ".gitconfig", read_file(IsolatedEnv::get().home() / ".gitconfig")};
  const fs::path users_log = IsolatedEnv::get().new_folder("users-helper") / "seen";
  tarnwick::git::testkit::git(spill, {"config", "--global", "credential.helper",
                                      "!f() { cat >> '" + users_log.string() + "'; }; f"});

  // Every form at once in one repository (one run of each step covers them all), each with
  // the file it would write.
  struct Form {
    std::string name, key, value;
    fs::path file;
  } forms[] = {
      {"script", "credential.helper", script.string(), spill / "script.log"},
      {"store", "credential.helper", "store", git_credentials},
      {"store --file", "credential.helper", "store --file=" + (spill / "store-file").string(), spill / "store-file"},
      {"function", "credential.helper", logging("function.log"), spill / "function.log"},
      {"URL-scoped", "credential.http://" + server.host() + ".helper", logging("url.log"), spill / "url.log"},
      {"included", "include.path", included.string(), spill / "included.log"},
  };
  auto local = remote.clone("spill-local");
  local.git({"remote", "set-url", "origin", url});
  for (const auto& form : forms) local.git({"config", "--add", form.key, form.value});
  App app;
  auto key = open_repo(app.h, local.path().string());
  auto check = [&](const std::string& step, bool users_helper_saw_it) {
    for (const auto& form : forms)
      EXPECT_EQ(read_file(form.file).find(password), std::string::npos)
          << form.name << " after " << step << ": " << read_file(form.file);
    EXPECT_EQ(read_file(users_log).find("password=" + password) != std::string::npos, users_helper_saw_it)
        << "the user's helper after " << step;
    fs::remove(users_log);
  };
  auto stored = app.h.dispatch("store_remote_credentials", store_args(key, "me", password));
  ASSERT_TRUE(stored.ok) << stored.json_text;
  check("store", false);

  local.git({"checkout", "-q", "-b", "topic"});
  local.commit("topic", {{"f.txt", "f\n"}});
  auto pushed =
      app.h.dispatch("push", Json({{"repo", key}, {"remote", "origin"}, {"branch", "topic"}, {"force", false}}).dump());
  EXPECT_TRUE(pushed.ok) << pushed.json_text;
  EXPECT_EQ(remote.ref_id("refs/heads/topic"), local.head());
  check("push", true);

  auto fetched = app.h.dispatch("fetch", Json({{"repo", key}, {"remote", "origin"}}).dump());
  EXPECT_TRUE(fetched.ok) << fetched.json_text;
  check("fetch", true);

  auto tags = app.h.dispatch("remote_tags", Json({{"repo", key}, {"remote", "origin"}}).dump());
  EXPECT_EQ(tags.json_text, R"(["v1"])");
  check("remote tags", true);

  // The fixture shows what it guards against: git itself hands the password to them all.
  auto plain = remote.clone("spill-plain");
  plain.git({"remote", "set-url", "origin", url});
  for (const auto& form : forms) plain.git({"config", "--add", form.key, form.value});
  plain.git({"config", "--add", "credential.helper", kHelper});
  plain.git({"fetch", "-q", "origin"});
  for (const auto& form : forms) EXPECT_NE(read_file(form.file).find(password), std::string::npos) << form.name;
  fs::remove(git_credentials);
  run({"secret-tool", "clear", "protocol", "http", "host", server.host()});
}

// When no helper knows the password, git would run the prompt program the repository's
// core.askPass names; here the credentials sheet asks instead, so a fetch, a push and the
// tags view fail without it running. A prompt program of the user's own configuration
// still answers as git runs it.
TEST_F(CredentialHelperTest, ThePromptProgramTheRepositoryNamesNeverRuns) {
  ::unsetenv("GIT_ASKPASS");
  ::unsetenv("SSH_ASKPASS");
  auto seed = TestRepo::create("askpass-seed");
  seed.commit("root", {{"a.txt", "1\n"}});
  seed.git({"tag", "v1"});
  auto remote = seed.bare_clone("askpass-origin");
  const std::string password = "pw-asked";
  GitHttpServer server(remote.path().parent_path(), "me", password, IsolatedEnv::get().real_git());
  MarkingPrograms marks("askpass");
  const std::string answer = "case \"$1\" in Username*) echo me;; *) echo " + password + ";; esac";
  auto local = remote.clone("askpass-local");
  local.git({"remote", "set-url", "origin", server.url(remote.path().filename().string())});
  local.git({"config", "core.askPass", marks.add("repo-askpass", answer)});
  App app;
  auto key = open_repo(app.h, local.path().string());
  const std::string on_origin = Json({{"repo", key}, {"remote", "origin"}}).dump();
  const std::string push_main = Json({{"repo", key}, {"remote", "origin"}, {"branch", "main"}, {"force", false}}).dump();
  for (const auto& [command, arguments] : {std::pair{"fetch", on_origin}, {"remote_tags", on_origin}, {"push", push_main}}) {
    auto r = app.h.dispatch(command, arguments);
    EXPECT_FALSE(r.ok) << command << " " << r.json_text;
  }
  EXPECT_EQ(marks.marks_left(), "");

  struct RestoredAtEnd {
    fs::path file;
    std::string text;
    ~RestoredAtEnd() { write_file(file, text); }
  } global{IsolatedEnv::get().home() / ".gitconfig", read_file(IsolatedEnv::get().home() / ".gitconfig")};
  local.git({"config", "--global", "core.askPass", marks.add("users-askpass", answer)});
  auto fetched = app.h.dispatch("fetch", on_origin);
  EXPECT_TRUE(fetched.ok) << fetched.json_text;
  EXPECT_EQ(marks.marks_left(), "users-askpass\nusers-askpass\n");

  // The fixture shows what it guards against: git itself runs the repository's.
  EXPECT_EQ(local.git_run({"fetch", "-q", "origin"}).code, 0);
  EXPECT_NE(marks.marks_left().find("repo-askpass"), std::string::npos);
}
