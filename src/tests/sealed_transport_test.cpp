// The network runs the program starts by itself (the fetch of what a partial clone lacks for
// a file list, the tags view's list, the fetch the page runs on a timer, and git's own fetch
// of what a blame still lacks) take the user's transport settings and none of the
// repository's, and a value the user gave for one URL goes to no other server. Each setting
// is planted in the clone's .git/config and, in turn, in a file that it includes; git
// itself, run on the same clone, shows that the setting bites. The peers are on loopback:
// git http-backend behind Basic authentication that sets a cookie, a proxy listener that
// only counts who connects, and a TLS server with a self-signed certificate. The password
// comes from the user's own credential helper, in the isolated global configuration, or is
// stored through the program on the Secret Service.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "desktop_env.h"
#include "dispatch_helper.h"
#include "git_http_server.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/testkit.h"
#include "tls_server.h"

using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

const std::string kVictim = "untouched\n";

// The peers, made once for the whole suite.
struct Peers {
  fs::path root = IsolatedEnv::get().new_folder("sealed");
  fs::path served = root / "served.git";
  fs::path cert = root / "cert.pem", key = root / "key.pem";
  std::unique_ptr<GitHttpServer> http;
  std::atomic<int> proxied{0};
  std::unique_ptr<AcceptLoop> proxy;
  std::unique_ptr<TlsServer> tls;
  std::string old_commit;

  Peers() {
    auto source = TestRepo::create("sealed-source");
    source.commit("one", {{"a.txt", "1\n"}, {"d/b.txt", "b\n"}});
    source.commit("two", {{"a.txt", "1\n2\n"}, {"d/b.txt", "b\nb\n"}});
    source.commit("three", {{"a.txt", "3\n"}});
    source.git({"tag", "v1"});
    old_commit = source.rev("HEAD~1");
    tarnwick::git::testkit::git(root, {"clone", "-q", "--bare", source.path().string(), served.string()});
    tarnwick::git::testkit::git(served, {"config", "uploadpack.allowFilter", "true"});
    tarnwick::git::testkit::git(served, {"config", "uploadpack.allowAnySHA1InWant", "true"});
    http = std::make_unique<GitHttpServer>(root, "me", "pw", IsolatedEnv::get().real_git());
    http->add_reply_header("Set-Cookie: x=$(touch${IFS}owned)");
    proxy = std::make_unique<AcceptLoop>([this](int c) {
      ++proxied;
      ::close(c);
    });
    Ran made = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1"});
    if (made.code != 0) throw std::runtime_error("openssl: " + made.err);
    tls = std::make_unique<TlsServer>(cert.string(), key.string(), [](const HttpRequest&) {
      HttpReply r = HttpReply::text(401, "Unauthorized", "", "text/plain");
      r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"tls\"");
      return r;
    });
    // The user's own helper gives the password, for both servers.
    for (const std::string& base : {http_base(), tls_base()})
      tarnwick::git::testkit::git(root, {"config", "--global", "credential." + base + ".helper",
                               "!f() { test \"$1\" = get && printf 'username=me\\npassword=pw\\n'; }; f"});
  }
  std::string http_base() const { return "http://" + http->host() + "/"; }
  std::string tls_base() const { return "https://127.0.0.1:" + std::to_string(tls->port()) + "/"; }
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy->port()); }

  static Peers& get() {
    static Peers peers;
    return peers;
  }
};

// A setting planted by the repository, and what would show that git took it.
struct Planted {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
  bool on_tls = false;  // the remote is the self-signed server, not the direct road
};

std::vector<Planted> planted(const Peers& p, const fs::path& victim) {
  const std::string base = p.http_base(), v = victim.string(), proxy = p.proxy_url();
  return {
      {"cookie jar", {{"http.cookieFile", v}, {"http.saveCookies", "true"}}},
      {"cookie jar for the URL", {{"http." + base + ".cookieFile", v}, {"http." + base + ".saveCookies", "true"}}},
      {"proxy", {{"http.proxy", proxy}}},
      {"proxy for the URL", {{"http." + base + ".proxy", proxy}}},
      {"remote's proxy", {{"remote.origin.proxy", proxy}}},
      {"extra header", {{"http.extraHeader", "X-Planted: 1"}}},
      {"no TLS check", {{"http.sslVerify", "false"}}, true},
      {"no TLS check for the URL", {{"http." + p.tls_base() + ".sslVerify", "false"}}, true},
  };
}

// What git or the program let through of a planted setting since the last look.
struct Leaks {
  bool victim_changed = false;
  int proxied = 0;
  std::size_t tls_requests = 0;
  bool header = false;
  bool any() const { return victim_changed || proxied || tls_requests || header; }
};

struct Watch {
  Peers& p;
  fs::path victim;
  int proxied = 0;
  std::size_t tls = 0;
  void start() {
    write_file(victim, kVictim);
    proxied = p.proxied;
    tls = p.tls->requests().size();
    p.http->take_header_names();
  }
  Leaks seen() {
    Leaks l;
    l.victim_changed = read_file(victim) != kVictim;
    l.proxied = p.proxied - proxied;
    l.tls_requests = p.tls->requests().size() - tls;
    l.header = p.http->take_header_names().count("x-planted") > 0;
    return l;
  }
};

struct SealedTransport : ::testing::Test {
  void SetUp() override { tarnwick::set_locale("en"); }
  void TearDown() override { tarnwick::set_locale("es"); }
};

TEST_F(SealedTransport, RunsStartedByTheProgramTakeNoTransportSettingOfTheRepository) {
  Peers& p = Peers::get();
  int n = 0;
  for (bool included : {false, true}) {
    const fs::path folder = IsolatedEnv::get().new_folder("sealed-clone");
    Watch watch{p, folder / "victim"};
    for (const Planted& row : planted(p, watch.victim)) {
      SCOPED_TRACE(row.name + (included ? ", in an included file" : ", in .git/config"));
      // A partial clone that lacks the old commit's files; its remote on the road of the row.
      const fs::path dest = folder / ("clone" + std::to_string(++n));
      tarnwick::git::testkit::git(folder, {"clone", "-q", "--filter=blob:none", "file://" + p.served.string(), dest.string()});
      TestRepo clone(dest);
      clone.git({"remote", "set-url", "origin", (row.on_tls ? p.tls_base() : p.http_base()) + "served.git"});
      const fs::path inc = folder / ("planted" + std::to_string(n) + ".inc");
      write_file(inc, "");
      for (const auto& [k, value] : row.entries)
        clone.git(included ? std::vector<std::string>{"config", "--file", inc.string(), k, value}
                           : std::vector<std::string>{"config", k, value});
      if (included) clone.git({"config", "include.path", inc.string()});

      // git itself takes the setting.
      watch.start();
      tarnwick::git::testkit::git_run(dest, {"ls-remote", "origin"});
      EXPECT_TRUE(watch.seen().any()) << "git did not take the setting";

      Harness h;
      const std::string key = open_repo(h, dest.string());
      struct Run {
        const char* name;
        std::string command, args;
      };
      for (const Run& r : {Run{"the fetch of what a file list lacks", "commit_files", R"(,"oid":")" + p.old_commit + "\""},
                           Run{"the tags view", "remote_tags", R"(,"remote":"origin")"},
                           Run{"the fetch on a timer", "fetch", R"(,"remote":"origin")"}}) {
        SCOPED_TRACE(r.name);
        watch.start();
        auto answer = h.dispatch(r.command, args(key, r.args));
        const Leaks leaks = watch.seen();
        EXPECT_FALSE(leaks.victim_changed) << read_file(watch.victim);
        EXPECT_EQ(leaks.proxied, 0);
        EXPECT_EQ(leaks.tls_requests, 0u);
        EXPECT_FALSE(leaks.header);
        if (row.on_tls) {
          // The self-signed server is refused: nothing is answered from it.
          EXPECT_FALSE(answer.ok) << answer.json_text;
          continue;
        }
        ASSERT_TRUE(answer.ok) << answer.json_text;
        if (r.command == "commit_files") {
          EXPECT_EQ(answer.json().size(), 2u) << answer.json_text;
        } else if (r.command == "remote_tags") {
          EXPECT_EQ(answer.json_text, R"(["v1"])");
        }
      }
    }
  }
}

// git hands the run's settings down to the fetch it runs in each submodule, where the
// submodule's own configuration (.git/modules/<name>/config) would set its transport: the
// fetch on a timer goes into the submodule with the user's settings, and still fetches it.
TEST_F(SealedTransport, TheFetchOnATimerTakesNoTransportSettingOfASubmodule) {
  Peers& p = Peers::get();
  const fs::path folder = IsolatedEnv::get().new_folder("sealed-super");
  Watch watch{p, folder / "victim"};
  // The submodule's repository and the superproject's, both served behind the password.
  auto sub_source = TestRepo::create("sealed-sub-source");
  sub_source.commit("s1", {{"s.txt", "1\n"}});
  const fs::path sub_served = p.root / "sub.git", super_served = p.root / "super.git";
  tarnwick::git::testkit::git(p.root, {"clone", "-q", "--bare", sub_source.path().string(), sub_served.string()});
  auto super_source = TestRepo::create("sealed-super-source");
  super_source.commit("one", {{"a.txt", "1\n"}});
  super_source.git({"submodule", "add", "-q", p.http_base() + "sub.git", "sub"});
  super_source.git({"commit", "-qm", "sub"});
  tarnwick::git::testkit::git(p.root, {"clone", "-q", "--bare", super_source.path().string(), super_served.string()});

  int n = 0;
  for (const Planted& row : planted(p, watch.victim)) {
    if (row.on_tls) continue;
    for (bool on_demand : {false, true}) {
      SCOPED_TRACE(row.name + (on_demand ? ", a fetched commit moves the pointer" : ", recursion on"));
      const fs::path dest = folder / ("clone" + std::to_string(++n));
      tarnwick::git::testkit::git(folder, {"clone", "-q", p.http_base() + "super.git", dest.string()});
      TestRepo clone(dest);
      clone.git({"submodule", "update", "-q", "--init"});
      TestRepo sub(dest / "sub");
      for (const auto& [k, value] : row.entries) sub.git({"config", k, value});

      // A new commit in the submodule's remote; on demand, the superproject's remote moves
      // its pointer there, else the superproject fetches into every submodule.
      sub_source.commit("s" + std::to_string(n), {{"s.txt", std::to_string(n) + "\n"}});
      sub_source.git({"push", "-q", sub_served.string(), "HEAD"});
      const std::string wanted = sub_source.rev("HEAD");
      if (on_demand) {
        super_source.git({"-C", "sub", "fetch", "-q", "origin"});
        super_source.git({"-C", "sub", "checkout", "-q", wanted});
        super_source.git({"commit", "-qam", "move sub"});
        super_source.git({"push", "-q", super_served.string(), "HEAD"});
      } else {
        clone.git({"config", "fetch.recurseSubmodules", "true"});
      }

      // git itself, on a copy of the clone, takes the submodule's setting.
      const fs::path copy = folder / ("copy" + std::to_string(n));
      fs::copy(dest, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      watch.start();
      tarnwick::git::testkit::git_run(copy, {"fetch", "origin"});
      EXPECT_TRUE(watch.seen().any()) << "git did not take the setting";

      Harness h;
      const std::string key = open_repo(h, dest.string());
      watch.start();
      auto answer = h.dispatch("fetch", args(key, R"(,"remote":"origin")"));
      const Leaks leaks = watch.seen();
      EXPECT_FALSE(leaks.victim_changed) << read_file(watch.victim);
      EXPECT_EQ(leaks.proxied, 0);
      EXPECT_FALSE(leaks.header);
      ASSERT_TRUE(answer.ok) << answer.json_text;
      // The submodule was fetched over the direct road.
      EXPECT_EQ(sub.git_run({"cat-file", "-e", wanted + "^{commit}"}).code, 0) << row.name;
    }
  }
}

// git's own fetch inside a read: in a blob-less clone that already holds every version of
// new.txt (what the program fetches before a blame), a blame that follows the file across
// its rename makes git fetch the versions of old.txt by itself. That fetch takes what the
// program's own fetches take: no credential helper, prompt program, proxy, cookie jar or
// upload-pack that the repository names, and the password stored through the program on
// the Secret Service. git itself, on a copy of the clone, takes each planted setting.
TEST_F(SealedTransport, GitsOwnFetchInsideABlameTakesWhatTheProgramsFetchTakes) {
  DesktopEnv::get();
  Peers& p = Peers::get();
  const fs::path root = IsolatedEnv::get().new_folder("sealed-blame");
  auto source = TestRepo::create("sealed-blame-source");
  std::string text;
  for (int i = 1; i <= 12; ++i) text += "line " + std::to_string(i) + "\n";
  source.commit("one", {{"old.txt", text}});
  source.git({"mv", "old.txt", "new.txt"});
  source.commit("renamed", {{"new.txt", text + "added\n"}});
  const std::string one = source.rev("HEAD~1"), old_blob = source.rev("HEAD~1:old.txt");
  const fs::path served = root / "blame.git";
  tarnwick::git::testkit::git(root, {"clone", "-q", "--bare", source.path().string(), served.string()});
  tarnwick::git::testkit::git(served, {"config", "uploadpack.allowFilter", "true"});
  tarnwick::git::testkit::git(served, {"config", "uploadpack.allowAnySHA1InWant", "true"});
  const std::string password = "k3y ring";
  GitHttpServer keyed(root, "me", password, IsolatedEnv::get().real_git());
  keyed.add_reply_header("Set-Cookie: blamed=1");
  const std::string base = "http://" + keyed.host() + "/";
  MarkingPrograms planted("sealed-blame");
  Watch watch{p, root / "victim"};

  struct Row {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    bool over_http = true;  // else the remote is the served folder
    bool stored = true;     // over HTTP: the password stored through the program
  };
  const std::vector<Row> rows = {
      {"the repository's credential helpers",
       {{"credential.helper", planted.add("helper", "cat > /dev/null")},
        {"credential." + base + ".helper", planted.add("url-helper", "cat > /dev/null")}}},
      {"the repository's prompt program", {{"core.askPass", planted.add("askpass")}}, true, false},
      {"the repository's proxy", {{"http.proxy", p.proxy_url()}}},
      {"the repository's cookie jar", {{"http.cookieFile", watch.victim.string()}, {"http.saveCookies", "true"}}},
      {"the remote's upload-pack",
       {{"remote.origin.uploadpack", planted.add("uploadpack", "exec git-upload-pack \"$@\"")}},
       false,
       false},
  };
  int n = 0;
  for (const Row& row : rows) {
    for (const std::string command : {"blame", "blame_at"}) {
      SCOPED_TRACE(row.name + ", " + command);
      const fs::path dest = root / ("clone" + std::to_string(++n));
      tarnwick::git::testkit::git(root, {"clone", "-q", "--filter=blob:none", "file://" + served.string(), dest.string()});
      TestRepo clone(dest);
      clone.git({"log", "-p", "--", "new.txt"});
      ASSERT_NE(clone.git({"rev-list", "--objects", "--missing=print", "HEAD"}).find("?" + old_blob), std::string::npos);
      if (row.over_http) clone.git({"remote", "set-url", "origin", keyed.url("blame.git")});
      for (const auto& [key, value] : row.entries) clone.git({"config", key, value});

      Harness h;
      h.state->inner->engine = std::make_unique<tarnwick::git::DefaultGitEngine>(TARNWICK_CREDENTIAL_HELPER);
      const std::string repo = open_repo(h, dest.string());
      if (row.over_http && row.stored) {
        const Json typed{{"repo", repo}, {"remote", "origin"}, {"username", "me"}, {"password", password}};
        auto stored = h.dispatch("store_remote_credentials", typed.dump());
        ASSERT_TRUE(stored.ok) << stored.json_text;
      }
      if (command == "blame") {
        // git itself, on a copy, takes the setting as its blame fetches.
        const fs::path copy = root / ("copy" + std::to_string(n));
        fs::copy(dest, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        watch.start();
        tarnwick::git::testkit::git_run(copy, {"blame", "new.txt"});
        const bool marked = !planted.marks_left().empty();
        EXPECT_TRUE(watch.seen().any() || marked) << "git did not take the setting";
      }

      watch.start();
      const int authorized = keyed.authorized();
      auto answer = h.dispatch(command, args(repo, command == "blame" ? R"(,"path":"new.txt")"
                                                                      : R"(,"path":"new.txt","rev":"HEAD")"));
      const Leaks leaks = watch.seen();
      EXPECT_FALSE(leaks.victim_changed) << read_file(watch.victim);
      EXPECT_EQ(leaks.proxied, 0);
      EXPECT_EQ(planted.marks_left(), "");
      if (row.over_http && !row.stored) {
        // Nothing of the user's gives a password: git's fetch fails, and so does the blame.
        EXPECT_FALSE(answer.ok) << answer.json_text;
        continue;
      }
      ASSERT_TRUE(answer.ok) << answer.json_text;
      const Json blamed = answer.json();
      ASSERT_EQ(blamed["lines"].size(), 13u) << answer.json_text;
      // The line that came from before the rename is the first commit's.
      EXPECT_EQ(blamed["commits"][blamed["lineCommits"][0].get<std::size_t>()]["oid"], one);
      if (row.over_http) EXPECT_GT(keyed.authorized(), authorized);
    }
  }
  run({"secret-tool", "clear", "protocol", "http", "host", keyed.host()});
}

// A value the user gave for one server's URL goes there alone. The user's ~/.gitconfig
// gives the superproject's server an extra header and a cookie jar; the submodule is on
// another server. Whatever the superproject's configuration plants (an extra header or a
// cookie file that names no URL, in .git/config or in a file it includes, or one for the
// other server's URL), the fetch on a timer that goes into the submodule sends the other
// server neither, as git's own fetch does, and still sends the header where the user
// scoped it.
TEST_F(SealedTransport, AValueTheUserGaveForOneServerGoesThereAlone) {
  Peers& p = Peers::get();
  const fs::path folder = IsolatedEnv::get().new_folder("sealed-scoped");
  Watch watch{p, folder / "victim"};
  const fs::path other_root = folder / "other";
  fs::create_directories(other_root);
  GitHttpServer other(other_root, "me", "pw", IsolatedEnv::get().real_git());
  const std::string other_base = "http://" + other.host() + "/";
  const fs::path jar = folder / "users-cookies";
  write_file(jar, "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t2147483647\tusers\tsecret\n");
  const std::vector<std::pair<std::string, std::string>> users = {
      {"http." + p.http_base() + ".extraHeader", "X-Secret: s3cret"},
      {"http." + p.http_base() + ".cookieFile", jar.string()},
      {"credential." + other_base + ".helper", "!f() { test \"$1\" = get && printf 'username=me\\npassword=pw\\n'; }; f"}};
  for (const auto& [key, value] : users) tarnwick::git::testkit::git(folder, {"config", "--global", key, value});
  struct Unset {
    const fs::path& at;
    const std::vector<std::pair<std::string, std::string>>& keys;
    ~Unset() {
      for (const auto& entry : keys) tarnwick::git::testkit::git_run(at, {"config", "--global", "--unset", entry.first});
    }
  } unset{folder, users};

  auto sub_source = TestRepo::create("sealed-scoped-sub");
  sub_source.commit("s1", {{"s.txt", "1\n"}});
  const fs::path sub_served = other_root / "sub.git", super_served = p.root / "scoped-super.git";
  tarnwick::git::testkit::git(folder, {"clone", "-q", "--bare", sub_source.path().string(), sub_served.string()});
  auto super_source = TestRepo::create("sealed-scoped-super");
  super_source.commit("one", {{"a.txt", "1\n"}});
  super_source.git({"submodule", "add", "-q", other.url("sub.git"), "sub"});
  super_source.git({"commit", "-qm", "sub"});
  tarnwick::git::testkit::git(folder, {"clone", "-q", "--bare", super_source.path().string(), super_served.string()});

  struct Row {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    bool included = false;
  };
  const std::vector<Row> rows = {
      {"an extra header that names no URL", {{"http.extraHeader", "X-Planted: 1"}}},
      {"the same in an included file", {{"http.extraHeader", "X-Planted: 1"}}, true},
      {"an extra header for the other server", {{"http." + other_base + ".extraHeader", "X-Planted: 1"}}},
      {"a cookie file that names no URL", {{"http.cookieFile", watch.victim.string()}}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dest = folder / ("clone" + std::to_string(++n));
    tarnwick::git::testkit::git(folder, {"clone", "-q", p.http_base() + "scoped-super.git", dest.string()});
    TestRepo clone(dest);
    clone.git({"submodule", "update", "-q", "--init"});
    clone.git({"config", "fetch.recurseSubmodules", "true"});
    const fs::path inc = folder / ("planted" + std::to_string(n) + ".inc");
    write_file(inc, "");
    for (const auto& [key, value] : row.entries)
      clone.git(row.included ? std::vector<std::string>{"config", "--file", inc.string(), key, value}
                             : std::vector<std::string>{"config", key, value});
    if (row.included) clone.git({"config", "include.path", inc.string()});
    sub_source.commit("s" + std::to_string(n), {{"s.txt", std::to_string(n) + "\n"}});
    sub_source.git({"push", "-q", sub_served.string(), "HEAD"});
    const std::string wanted = sub_source.rev("HEAD");

    // git itself, on a copy, sends the other server neither the header nor the cookies.
    const fs::path copy = folder / ("copy" + std::to_string(n));
    fs::copy(dest, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    watch.start();
    other.take_header_names();
    EXPECT_EQ(tarnwick::git::testkit::git_run(copy, {"fetch", "origin"}).code, 0);
    std::set<std::string> at_other = other.take_header_names();
    EXPECT_FALSE(at_other.count("x-secret") || at_other.count("cookie")) << "git sent them";
    EXPECT_TRUE(p.http->take_header_names().count("x-secret"));

    Harness h;
    const std::string key = open_repo(h, dest.string());
    auto answer = h.dispatch("fetch", args(key, R"(,"remote":"origin")"));
    ASSERT_TRUE(answer.ok) << answer.json_text;
    at_other = other.take_header_names();
    EXPECT_FALSE(at_other.count("x-secret"));
    EXPECT_FALSE(at_other.count("cookie"));
    EXPECT_TRUE(p.http->take_header_names().count("x-secret"));
    EXPECT_EQ(TestRepo(dest / "sub").git_run({"cat-file", "-e", wanted + "^{commit}"}).code, 0);
  }
}

}  // namespace
