// Remote credentials that last: store_remote_credentials hands them to our git credential
// helper, which keeps them in gnome-keyring on the test's private session bus; a later
// fetch over HTTP with Basic authentication (git http-backend behind a small server of
// this test on 127.0.0.1) finds them after the application state is made anew.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "desktop_env.h"
#include "dispatch_helper.h"
#include "platform/base64.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/process.h"
#include "tarnwick/git/testkit.h"

using tarnwick::Json;
using tarnwick::testing::DesktopEnv;
using tarnwick::testing::Harness;
using tarnwick::testing::open_repo;
using tarnwick::testing::run;
using tarnwick::git::testkit::IsolatedEnv;
using tarnwick::git::testkit::TestRepo;
namespace fs = std::filesystem;

namespace {

const std::string kHelper = TARNWICK_CREDENTIAL_HELPER;

// git http-backend for the repositories below one folder, behind HTTP Basic
// authentication for one user. One connection at a time, each closed after its answer.
class GitHttpServer {
 public:
  GitHttpServer(fs::path root, const std::string& user, const std::string& password)
      : root_(std::move(root)), user_(user),
        expected_("Basic " + tarnwick::platform::base64_encode(user + ":" + password)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~GitHttpServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& repo) const { return "http://" + host() + "/" + repo; }
  int authorized() const { return authorized_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      handle(fd);
      ::close(fd);
    }
  }

  static bool read_some(int fd, std::string& into) {
    char buf[8192];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  void handle(int fd) {
    std::string data;
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
      if (!read_some(fd, data)) return;
    std::string head = data.substr(0, head_end);
    std::string body = data.substr(head_end + 4);
    std::string request_line = head.substr(0, head.find("\r\n"));
    std::map<std::string, std::string> headers;
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
      std::size_t next = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
      at = next;
    }
    if (headers.count("content-length")) {
      std::size_t want = std::stoul(headers["content-length"]);
      while (body.size() < want)
        if (!read_some(fd, body)) return;
    } else if (headers["transfer-encoding"] == "chunked") {
      std::string decoded;
      for (;;) {
        std::size_t line_end;
        while ((line_end = body.find("\r\n")) == std::string::npos)
          if (!read_some(fd, body)) return;
        std::size_t size = std::stoul(body.substr(0, line_end), nullptr, 16);
        while (body.size() < line_end + 2 + size + 2)
          if (!read_some(fd, body)) return;
        decoded += body.substr(line_end + 2, size);
        body.erase(0, line_end + 2 + size + 2);
        if (size == 0) break;
      }
      body = std::move(decoded);
    }

    if (headers["authorization"] != expected_) {
      send(fd, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"tarnwick-test\"\r\n"
               "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    ++authorized_;
    std::string method = request_line.substr(0, request_line.find(' '));
    std::string target = request_line.substr(method.size() + 1, request_line.rfind(' ') - method.size() - 1);
    std::size_t question = target.find('?');
    tarnwick::ProcessSpec cgi;
    cgi.argv = {IsolatedEnv::get().real_git(), "http-backend"};
    cgi.env = {{"GIT_PROJECT_ROOT", root_.string()},
               {"GIT_HTTP_EXPORT_ALL", "1"},
               {"REQUEST_METHOD", method},
               {"PATH_INFO", target.substr(0, question)},
               {"QUERY_STRING", question == std::string::npos ? "" : target.substr(question + 1)},
               {"CONTENT_TYPE", headers["content-type"]},
               {"CONTENT_LENGTH", std::to_string(body.size())},
               {"REMOTE_USER", user_},
               {"REMOTE_ADDR", "127.0.0.1"},
               {"GIT_PROTOCOL", headers["git-protocol"]},
               {"HTTP_CONTENT_ENCODING", headers["content-encoding"]}};
    cgi.stdin_bytes = body;
    auto out = tarnwick::run_process(cgi);
    if (!out.ok() || !out->success()) {
      send(fd, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    // The CGI answer: its headers (a Status line among them), an empty line, the body.
    const std::string& text = out->out;
    std::size_t split = text.find("\r\n\r\n");
    std::size_t skip = 4;
    if (split == std::string::npos) {
      split = text.find("\n\n");
      skip = 2;
    }
    std::string status = "200 OK", reply_headers;
    std::string cgi_head = text.substr(0, split);
    std::size_t start = 0;
    while (start < cgi_head.size()) {
      std::size_t end = cgi_head.find('\n', start);
      std::string line = cgi_head.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("Status: ", 0) == 0)
        status = line.substr(8);
      else if (!line.empty())
        reply_headers += line + "\r\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
    std::string reply_body = split == std::string::npos ? "" : text.substr(split + skip);
    send(fd, "HTTP/1.1 " + status + "\r\n" + reply_headers + "Content-Length: " + std::to_string(reply_body.size()) +
                 "\r\nConnection: close\r\n\r\n" + reply_body);
  }

  static void send(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  fs::path root_;
  std::string user_, expected_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> authorized_{0};
  std::thread thread_;
};

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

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
  GitHttpServer server(remote.path().parent_path(), "me", password);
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
  fs::path other_dir = IsolatedEnv::get().new_folder("http-other");
  tarnwick::git::testkit::git(other_dir, {"clone", "-q", remote.path().string(), "."});
  TestRepo other(other_dir);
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

TEST_F(CredentialHelperTest, OurHelperReplacesNoneTheOldCacheAndAMovedCopyButKeepsOtherHelpers) {
  struct Case {
    std::optional<std::string> start;
    std::string after;
  } cases[] = {
      {std::nullopt, kHelper}, {"", kHelper}, {"osxkeychain", kHelper}, {"cache", kHelper},
      {"/moved/away/tarnwick-credential-helper", kHelper}, {"store", "store"},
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
    auto r = app.h.dispatch("store_remote_credentials", store_args(key, "me", "pw-" + host));
    EXPECT_TRUE(r.ok) << r.json_text;
    EXPECT_EQ(trimmed(repo.git({"config", "--local", "credential.helper"})), c.after);
    auto seen = run({"secret-tool", "lookup", "protocol", "https", "host", host, "username", "me"});
    EXPECT_EQ(seen.out, c.after == kHelper ? "pw-" + host : "") << host;
    run({"secret-tool", "clear", "protocol", "https", "host", host});
  }
}

// Without a Secret Service the credential has nowhere to go: the command says so, and the
// repository's configuration is left as it was. (The helper reads the bus from the
// environment it is started with; the program itself keeps no connection here.)
TEST_F(CredentialHelperTest, NoSecretServiceFailsClearlyAndWritesNothing) {
  auto repo = TestRepo::create("helper-nobus");
  repo.commit("root", {{"a.txt", "1\n"}});
  repo.git({"remote", "add", "origin", "https://nobus.example.test/r.git"});
  DesktopEnv& env = DesktopEnv::get();
  App app;
  auto key = open_repo(app.h, repo.path().string());
  for (const std::string& bus : {env.bare_bus_address, "unix:path=" + (env.root / "no-bus").string()}) {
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
