// The commands that talk to a remote, through the real dispatcher as the page calls them,
// against bare repositories (and one git daemon on the loopback address), compared with git.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "../../tarnwick-ai/tests/loopback_server.h"
#include "dispatch_helper.h"
#include "git_http_server.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/runner.h"
#include "tarnwick/git/testkit.h"

using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

// `git daemon` serving one folder on 127.0.0.1, pushes allowed; stopped by its own pid.
class Daemon {
 public:
  explicit Daemon(const fs::path& base) {
    port_ = free_port();
    // Everything the child needs is made before the fork: it only redirects and execs.
    const std::string git = IsolatedEnv::get().real_git(), port = "--port=" + std::to_string(port_),
                      base_path = "--base-path=" + base.string(), folder = base.string();
    pid_ = fork();
    if (pid_ == 0) {
      int null_fd = ::open("/dev/null", O_WRONLY);  // the probes below make it complain
      if (null_fd >= 0) dup2(null_fd, 2);
      execl(git.c_str(), "git", "daemon", "--listen=127.0.0.1", port.c_str(), base_path.c_str(), "--export-all",
            "--enable=receive-pack", "--reuseaddr", folder.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && !accepts(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~Daemon() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string url(const std::string& name) const {
    return "git://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  int port() const { return port_; }

  static int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
  }

 private:
  bool accepts() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  }
  int port_ = 0;
  pid_t pid_ = -1;
};

// A port on 127.0.0.1 whose connections complete and then hear nothing, ever: the listener
// never accepts, so the kernel holds each one in its queue.
class SilentServer {
 public:
  SilentServer() {
    fd_ = listen_loopback(port_);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A proxy on 127.0.0.1 to another local port that passes what the client sends at once and
// what the server answers a few bytes at a time with a pause after each: a slow line that
// never stops moving.
class TrickleProxy {
 public:
  TrickleProxy(int upstream, std::size_t chunk, std::chrono::milliseconds pause)
      : upstream_(upstream), chunk_(chunk), pause_(pause) {
    listener_ = listen_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~TrickleProxy() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  // One connection at a time, as git makes them.
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      int server = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = loopback(upstream_);
      if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) relay(client, server);
      close(server);
      close(client);
    }
  }
  void relay(int client, int server) {
    std::vector<char> buf(std::max<std::size_t>(chunk_, 65536));
    while (!stop_) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      if (p[0].revents) {
        ssize_t got = read(client, buf.data(), buf.size());
        if (got <= 0 || write(server, buf.data(), got) != got) return;
      }
      if (p[1].revents) {
        ssize_t got = read(server, buf.data(), chunk_);
        if (got <= 0 || write(client, buf.data(), got) != got) return;
        std::this_thread::sleep_for(pause_);
      }
    }
  }
  int upstream_;
  std::size_t chunk_;
  std::chrono::milliseconds pause_;
  int port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A server on 127.0.0.1 that takes every connection, answers with the start of what its
// protocol expects (`opening`) and then one byte at every `every`, for as long as the client
// stays: never silent, never moving. What the client sends is read and dropped.
class DripServer {
 public:
  DripServer(std::string opening, std::chrono::milliseconds every) : opening_(std::move(opening)), every_(every) {
    listener_ = listen_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~DripServer() {
    stop_ = true;
    thread_.join();
    for (int fd : clients_) close(fd);
    close(listener_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    auto next_drip = std::chrono::steady_clock::now() + every_;
    char buf[4096];
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
      poll(fds.data(), fds.size(), 20);
      if (fds[0].revents & POLLIN) {
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          (void)!send(client, opening_.data(), opening_.size(), MSG_NOSIGNAL);
          clients_.push_back(client);
        }
      }
      for (std::size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents & POLLIN) (void)!recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (std::chrono::steady_clock::now() >= next_drip) {
        next_drip += every_;
        for (int fd : clients_) (void)!send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    }
  }
  std::string opening_;
  std::chrono::milliseconds every_;
  int port_ = 0;
  int listener_ = -1;
  std::vector<int> clients_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The bound on a network run's silence, shortened for one test.
struct IdleLimit {
  explicit IdleLimit(std::chrono::milliseconds limit) : saved(tarnwick::git::network_idle_limit()) {
    tarnwick::git::set_network_idle_limit(limit);
  }
  ~IdleLimit() { tarnwick::git::set_network_idle_limit(saved); }
  std::chrono::milliseconds saved;
};

}  // namespace

TEST(RemoteCommands, PushFetchPullAndRemoteBranchesAgreeWithGit) {
  Harness h;
  Linked l{"cmd-local", "cmd-origin"};
  auto key = open_repo(h, l.local.path().string());

  l.local.git({"checkout", "-q", "-b", "topic"});
  l.local.commit("topic work", {{"t.txt", "t\n"}});
  expect_null(h.dispatch("push", args(key, R"(,"remote":"origin","branch":"topic","force":false)")));
  EXPECT_EQ(l.remote.ref_id("refs/heads/topic"), l.local.head());
  EXPECT_EQ(trimmed(l.local.git({"rev-parse", "--abbrev-ref", "topic@{upstream}"})), "origin/topic");
  l.local.git({"commit", "-q", "--amend", "-m", "rewritten"});
  auto rejected = h.dispatch("push", args(key, R"(,"remote":"origin","branch":"topic","force":false)"));
  EXPECT_EQ(rejected.code(), "operation");
  EXPECT_NE(rejected.message().find("rejected"), std::string::npos) << rejected.json_text;
  expect_null(h.dispatch("push", args(key, R"(,"remote":"origin","branch":"topic","force":true)")));
  EXPECT_EQ(l.remote.ref_id("refs/heads/topic"), l.local.head());

  // Another clone moves main; fetch sees it, fetch_branch moves the local main (not checked out).
  auto other = l.remote.clone("cmd-other");
  other.commit("theirs", {{"b.txt", "b\n"}});
  other.git({"push", "-q", "origin", "main"});
  expect_null(h.dispatch("fetch", args(key, R"(,"remote":"origin")")));
  EXPECT_EQ(l.local.ref_id("refs/remotes/origin/main"), other.head());
  expect_null(h.dispatch("fetch_branch", args(key, R"(,"remote":"origin","branch":"main")")));
  EXPECT_EQ(l.local.ref_id("refs/heads/main"), other.head());

  // pull fast-forward, then a diverged main: pull fails with git's text, pull_merge merges.
  l.local.git({"checkout", "-q", "main"});
  l.local.git({"reset", "-q", "--hard", "HEAD~1"});
  expect_null(h.dispatch("pull", args(key, R"(,"remote":"origin","branch":"main")")));
  EXPECT_EQ(l.local.head(), other.head());
  l.local.commit("mine", {{"c.txt", "c\n"}});
  other.commit("theirs again", {{"d.txt", "d\n"}});
  other.git({"push", "-q", "origin", "main"});
  auto ff = h.dispatch("pull", args(key, R"(,"remote":"origin","branch":"main")"));
  EXPECT_EQ(ff.code(), "operation") << ff.json_text;
  expect_null(h.dispatch("pull_merge", args(key, R"(,"remote":"origin","branch":"main")")));
  EXPECT_TRUE(l.local.exists("c.txt") && l.local.exists("d.txt"));

  expect_null(h.dispatch("delete_remote_branch", args(key, R"(,"remote":"origin","branch":"topic")")));
  EXPECT_EQ(l.remote.ref_id("refs/heads/topic"), "");

  // Checks come from the engine, in argument order; arguments are the framework's.
  tarnwick::set_locale("en");
  GitShim::get().clear();
  expect_operation_error(h.dispatch("push", args(key, R"(,"remote":"-o","branch":"","force":false)")),
                         "Invalid reference (can't start with “-”): -o");
  expect_operation_error(h.dispatch("fetch_branch", args(key, R"(,"remote":"origin","branch":"")")), "Empty reference");
  expect_operation_error(h.dispatch("delete_remote_branch", args(key, R"(,"remote":"origin","branch":"a\nb")")),
                         "Reference with invalid characters");
  EXPECT_TRUE(GitShim::get().calls().empty());
  expect_operation_error(h.dispatch("fetch", R"({"repo":"nowhere","remote":"origin"})"), "Repository not open: nowhere");
  auto missing = h.dispatch("push", args(key, R"(,"remote":"origin","branch":"main")"));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json_text.find("force"), std::string::npos) << missing.json_text;
  tarnwick::set_locale("es");
}

namespace {
// Every ref of a repository with its id, as git lists them.
std::string all_refs(const TestRepo& repo) { return repo.git({"for-each-ref", "--format=%(refname) %(objectname)"}); }
}  // namespace

// A name for a branch or a tag never turns into another refspec: a forced update, a second
// destination, a deletion, a pattern. Each is refused before git starts, and neither the
// remote's refs nor the local ones change.
TEST(RemoteCommands, HostileRefNamesAreRefusedAndNoRefMoves) {
  Harness h;
  tarnwick::set_locale("en");
  Linked l{"cmd-local", "cmd-origin"};
  // The remote's main has a commit the local main lacks; local branches and tags carry
  // names a refspec would read as syntax, as git allows them.
  auto other = l.remote.clone("hostile-other");
  other.commit("theirs", {{"b.txt", "b\n"}});
  other.git({"push", "-q", "origin", "main", "main:other"});
  other.git({"push", "-q", "origin", "main:refs/tags/t0"});
  l.local.commit("mine", {{"m.txt", "m\n"}});
  l.local.git({"branch", "+main"});
  l.local.git({"tag", "lt"});
  l.local.git({"tag", "+lt"});
  auto key = open_repo(h, l.local.path().string());
  const std::string remote_before = all_refs(l.remote), local_before = all_refs(l.local);

  const std::vector<std::string> names = {
      "+main", "+main:main", ":refs/heads/other", "main:other", "lt:refs/heads/evil", "+lt", "*", "refs/heads/*",
      "ma?n", "ma[i]n", "ma\\in", "main^{}", "main~1", "a..b", "main.lock", "@{-1}", "ma in", "/main", "main/", "+", ":",
  };
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"push", "branch"}, {"fetch_branch", "branch"}, {"delete_remote_branch", "branch"}, {"pull", "branch"},
      {"pull_merge", "branch"}, {"push_tag", "name"}, {"delete_remote_tag", "name"},
  };
  GitShim::get().clear();
  for (const auto& [command, key_name] : commands) {
    for (const auto& name : names) {
      for (bool force : {false, true}) {
        if (force && command != "push") continue;
        Json args = {{"repo", key}, {"remote", "origin"}, {key_name, name}};
        if (command == "push") args["force"] = force;
        expect_operation_error(h.dispatch(command, args.dump()), "Reference with invalid characters");
      }
    }
  }
  EXPECT_TRUE(GitShim::get().calls().empty());
  EXPECT_EQ(all_refs(l.remote), remote_before);
  EXPECT_EQ(all_refs(l.local), local_before);

  // The sound names still work, written out in full: no tag "main" on the remote is hit by
  // a branch push, and a branch push never forces.
  l.remote.git({"tag", "main", l.remote.ref_id("refs/heads/main")});
  auto rejected = h.dispatch("push", Json({{"repo", key}, {"remote", "origin"}, {"branch", "main"}, {"force", false}}).dump());
  EXPECT_NE(rejected.message().find("rejected"), std::string::npos) << rejected.json_text;
  EXPECT_EQ(l.remote.ref_id("refs/heads/main"), other.head());
  expect_null(h.dispatch("push_tag", Json({{"repo", key}, {"remote", "origin"}, {"name", "lt"}}).dump()));
  EXPECT_EQ(l.remote.ref_id("refs/tags/lt"), l.local.head());
  EXPECT_EQ(l.remote.ref_id("refs/heads/lt"), "");
  tarnwick::set_locale("es");
}

TEST(RemoteCommands, BareSessionsAndTheUnlockedFetch) {
  Harness h;
  tarnwick::set_locale("en");
  Linked l{"cmd-local", "cmd-origin"};
  auto bare_key = open_repo(h, l.remote.path().string());
  GitShim::get().clear();
  expect_operation_error(h.dispatch("fetch", args(bare_key, R"(,"remote":"origin")")), "Repository not open: " + bare_key);
  expect_operation_error(h.dispatch("fetch_branch", args(bare_key, R"(,"remote":"origin","branch":"main")")),
                         "Repository not open: " + bare_key);
  expect_operation_error(h.dispatch("pull", args(bare_key, R"(,"remote":"-x","branch":"main")")),
                         "Invalid reference (can't start with “-”): -x");
  for (const char* cmd : {"pull", "pull_merge", "delete_remote_branch"})
    expect_operation_error(h.dispatch(cmd, args(bare_key, R"(,"remote":"origin","branch":"main")")),
                           "The repository is bare (no working tree)");
  expect_operation_error(h.dispatch("remote_tags", args(bare_key, R"(,"remote":"origin")")),
                         "The repository is bare (no working tree)");
  EXPECT_TRUE(GitShim::get().calls().empty());

  // A push that hangs inside git holds the session's locks; a fetch of the same repository
  // still starts and answers while it runs.
  auto key = open_repo(h, l.local.path().string());
  fs::path gate = IsolatedEnv::get().new_folder("gate") / "open";
  GitShim::get().fake("case \" $* \" in *' push '*) while [ ! -e '" + gate.string() +
                      "' ]; do sleep 0.05; done; exit 0;; esac\nexec \"$TARNWICK_REAL_GIT\" \"$@\"\n");
  auto pushing = std::async(std::launch::async, [&] {
    return h.dispatch("push", args(key, R"(,"remote":"origin","branch":"main","force":false)"));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto fetched = h.dispatch("fetch", args(key, R"(,"remote":"origin")"), std::chrono::seconds(20));
  std::ofstream(gate) << "";
  auto pushed = pushing.get();
  GitShim::get().unfake();
  expect_null(fetched);
  expect_null(pushed);
  tarnwick::set_locale("es");
}

namespace {

// A point a git run of the test's own stops at: the run marks `started` when it gets there
// and goes on once the test opens the gate (also when the test ends early).
struct HeldRun {
  fs::path dir = IsolatedEnv::get().new_folder("held-run");
  fs::path started = dir / "started", gate = dir / "open";
  ~HeldRun() { open(); }
  // Shell lines that mark the start and wait at the gate.
  std::string wait_lines() const {
    return ": > '" + started.string() + "'\nwhile [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done\n";
  }
  bool reached() const {
    for (int i = 0; i < 1200 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(started);
  }
  void open() const { std::ofstream(gate) << ""; }
};

bool answered(Harness::Sent& sent) {
  return sent.answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

// While a push waits on its server (the remote's pre-receive hook holds it) and while a
// pull's fetch waits, the repository's reads answer and a fetch of another remote runs; a
// change asked meanwhile waits for the push or pull to end, and then runs. The pull merges
// what its own fetch brought, not what the other fetch wrote.
TEST(RemoteCommands, ReadsAnswerWhileAPushOrAPullWaitsAndChangesWaitForIt) {
  Harness h;
  Linked l{"held-local", "held-origin"};
  auto side = l.remote.clone("held-side");
  side.commit("side", {{"s.txt", "s\n"}});
  const TestRepo side_bare = side.bare_clone("held-side-bare");
  l.local.git({"remote", "add", "other", side_bare.path().string()});
  auto key = open_repo(h, l.local.path().string());

  struct Case {
    const char* command;
    std::string args, staged;
    std::function<void(const HeldRun&)> hold;
    std::function<void()> expect_done;
  };
  auto theirs = l.remote.clone("held-theirs");
  const fs::path hook = l.remote.path() / "hooks" / "pre-receive";
  Case cases[] = {
      {"push", args(key, R"(,"remote":"origin","branch":"main","force":false)"), "w1.txt",
       [&](const HeldRun& held) {
         l.local.commit("to push", {{"p.txt", "p\n"}});
         write_file(hook, "#!/bin/sh\n" + held.wait_lines());
         fs::permissions(hook, fs::perms::owner_all);
       },
       [&] {
         fs::remove(hook);
         EXPECT_EQ(l.remote.ref_id("refs/heads/main"), l.local.head());
       }},
      {"pull", args(key, R"(,"remote":"origin","branch":"main")"), "w2.txt",
       [&](const HeldRun& held) {
         l.local.git({"push", "-q", "origin", "main"});
         theirs.git({"pull", "-q", "origin", "main"});
         theirs.commit("theirs", {{"t.txt", "t\n"}});
         theirs.git({"push", "-q", "origin", "main"});
         // The pull's fetch has brought the branch and waits before it ends.
         GitShim::get().fake("case \" $* \" in *' fetch '*' refs/heads/main '*) \"$TARNWICK_REAL_GIT\" \"$@\"; rc=$?\n" +
                             held.wait_lines() + "exit $rc;; esac\nexec \"$TARNWICK_REAL_GIT\" \"$@\"\n");
       },
       [&] {
         GitShim::get().unfake();
         EXPECT_EQ(l.local.head(), theirs.head());
         EXPECT_FALSE(l.local.exists("s.txt"));
       }},
  };
  for (auto& c : cases) {
    HeldRun held;
    c.hold(held);
    l.local.write(c.staged, "staged later\n");
    auto running = h.send(c.command, c.args);
    ASSERT_TRUE(held.reached()) << c.command;
    auto staging = h.send("stage", args(key, R"(,"paths":[)" + q(c.staged) + "]"));
    auto status = h.dispatch("get_status", args(key), std::chrono::seconds(60));
    EXPECT_TRUE(status.ok) << c.command << ": " << status.json_text;
    EXPECT_NE(status.json_text.find(c.staged), std::string::npos) << status.json_text;
    EXPECT_TRUE(h.dispatch("get_log", args(key, R"(,"skip":0,"limit":5)"), std::chrono::seconds(60)).ok) << c.command;
    expect_null(h.dispatch("fetch", args(key, R"(,"remote":"other")"), std::chrono::seconds(60)));
    EXPECT_FALSE(answered(running)) << c.command;
    EXPECT_FALSE(answered(staging)) << c.command;
    EXPECT_EQ(l.local.git({"diff", "--cached", "--name-only"}), "") << c.command;
    held.open();
    expect_null(running.wait());
    expect_null(staging.wait());
    EXPECT_EQ(trimmed(l.local.git({"diff", "--cached", "--name-only"})), c.staged) << c.command;
    c.expect_done();
    l.local.git({"commit", "-q", "-m", c.staged});
  }
}

// A rejected push and a pull that stops on conflicts, over git://: the text's first line,
// which the page shows as the headline, says why the push was refused, or which git
// command failed, and git's own text after it leads with the line that says what failed;
// git's transport lines follow.
TEST(RemoteCommands, FailureTextsLeadWithWhatFailed) {
  Harness h;
  Linked l{"lead-local", "lead-origin"};
  Daemon daemon(l.remote.path().parent_path());
  const std::string url = daemon.url(l.remote.path().filename().string());
  l.local.git({"remote", "set-url", "origin", url});
  auto key = open_repo(h, l.local.path().string());
  auto other = l.remote.clone("lead-other");
  other.commit("theirs", {{"a.txt", "theirs\n"}});
  other.git({"push", "-q", "origin", "main"});
  l.local.commit("mine", {{"a.txt", "mine\n"}});

  struct Case {
    const char* command;
    std::string sentence, headline, transport;
  } cases[] = {
      {"push", tarnwick::translate("error.push.behind"), "! [rejected]", "To git://127.0.0.1:"},
      {"pull_merge", tarnwick::translate("error.git.failed", {{"command", "pull"}}),
       "CONFLICT (content): Merge conflict in a.txt", "From git://127.0.0.1:"},
  };
  for (const auto& c : cases) {
    auto r = h.dispatch(c.command, args(key, R"(,"remote":"origin","branch":"main","force":false)"));
    ASSERT_EQ(r.code(), "operation") << r.json_text;
    const std::string text = r.message();
    const std::string sentence = c.sentence + "\n";
    ASSERT_EQ(text.substr(0, sentence.size()), sentence) << text;
    const std::string git_said = text.substr(sentence.size());
    EXPECT_EQ(git_said.substr(0, git_said.find('\n')).rfind(c.headline, 0), 0u) << text;
    EXPECT_NE(text.find("\n" + c.transport), std::string::npos) << text;
  }
}

// A push that git http-backend, behind Basic authentication on loopback, refuses for a
// wrong password: the lead sentence says the server refused the credentials, in each
// language, with git's own text after it.
TEST(RemoteCommands, APushWhoseCredentialsTheServerRefusesSaysSo) {
  Harness h;
  Linked l{"creds-push-local", "creds-push-origin"};
  GitHttpServer server(l.remote.path().parent_path(), "ana", "secret", IsolatedEnv::get().real_git());
  const std::string url = server.url(l.remote.path().filename().string());
  l.local.git({"remote", "set-url", "origin", "http://ana:wrong@" + url.substr(std::string("http://").size())});
  l.local.commit("mine", {{"a.txt", "mine\n"}});
  auto key = open_repo(h, l.local.path().string());
  for (const char* lang : {"es", "en", "fr"}) {
    tarnwick::set_locale(lang);
    auto r = h.dispatch("push", args(key, R"(,"remote":"origin","branch":"main","force":false)"));
    ASSERT_EQ(r.code(), "operation") << r.json_text;
    const std::string lead = tarnwick::translate("error.push.credentials") + "\n";
    EXPECT_EQ(r.message().substr(0, lead.size()), lead) << lang << ": " << r.message();
    EXPECT_NE(r.message().find("Authentication failed", lead.size()), std::string::npos) << r.message();
  }
  tarnwick::set_locale("es");
  EXPECT_GT(server.refused(), 0);
  EXPECT_NE(l.remote.ref_id("refs/heads/main"), l.local.head());
}

TEST(RemoteCommands, AddRemoteAndRemoteTagsOverAGitDaemon) {
  Harness h;
  tarnwick::set_locale("en");
  Linked l{"cmd-local", "cmd-origin"};
  auto key = open_repo(h, l.local.path().string());
  Daemon daemon(l.remote.path().parent_path());
  const std::string url = daemon.url(l.remote.path().filename().string());

  // The URL is kept exactly as sent, spaces included; the URL is checked before the name.
  expect_null(h.dispatch("add_remote", args(key, R"(,"name":"spaced","url":" )" + url + R"( ")")));
  EXPECT_EQ(l.local.git({"config", "remote.spaced.url"}), " " + url + " \n");
  expect_operation_error(h.dispatch("add_remote", args(key, R"(,"name":"","url":"  ")")), "The URL is empty");
  expect_operation_error(h.dispatch("add_remote", args(key, R"(,"name":"x","url":"EXT::sh -c id")")),
                         "Transport not allowed in the URL: ext");
  auto dup = h.dispatch("add_remote", args(key, R"(,"name":"spaced","url":"/elsewhere")"));
  EXPECT_EQ(dup.code(), "operation");
  EXPECT_NE(dup.message().find("already exists"), std::string::npos) << dup.json_text;
  EXPECT_EQ(l.local.git({"config", "remote.spaced.url"}), " " + url + " \n");
  expect_null(h.dispatch("add_remote", args(key, R"(,"name":"net","url":)" + q(url))));
  EXPECT_EQ(l.local.git({"config", "remote.net.fetch"}), "+refs/heads/*:refs/remotes/net/*\n");

  // Tags over the network: published, listed in git's order, deleted.
  l.local.git({"tag", "v1.0"});
  l.local.git({"tag", "-a", "-m", "rel", "release/2.0"});
  expect_null(h.dispatch("push_tag", args(key, R"(,"remote":"net","name":"v1.0")")));
  expect_null(h.dispatch("push_tag", args(key, R"(,"remote":"net","name":"release/2.0")")));
  EXPECT_EQ(l.remote.ref_id("refs/tags/v1.0"), l.local.head());
  auto tags = h.dispatch("remote_tags", args(key, R"(,"remote":"net")"));
  EXPECT_EQ(tags.json_text, R"(["release/2.0","v1.0"])");
  EXPECT_EQ(l.local.git({"ls-remote", "--tags", "--refs", "net"}).find("^{}"), std::string::npos);
  expect_null(h.dispatch("delete_remote_tag", args(key, R"(,"remote":"net","name":"v1.0")")));
  EXPECT_EQ(h.dispatch("remote_tags", args(key, R"(,"remote":"net")")).json_text, R"(["release/2.0"])");
  EXPECT_EQ(l.remote.ref_id("refs/tags/v1.0"), "");
  expect_null(h.dispatch("fetch", args(key, R"(,"remote":"net")")));
  EXPECT_EQ(l.local.ref_id("refs/remotes/net/main"), l.remote.ref_id("refs/heads/main"));

  expect_operation_error(h.dispatch("push_tag", args(key, R"(,"remote":"","name":"-t")")), "Empty reference");
  expect_operation_error(h.dispatch("delete_remote_tag", args(key, R"(,"remote":"net","name":"-t")")),
                         "Invalid reference (can't start with “-”): -t");
  tarnwick::set_locale("es");
}

TEST(RemoteCommands, StoreRemoteCredentialsHandsTheTypedValuesToTheHelper) {
  Harness h;
  tarnwick::set_locale("en");
  auto local = TestRepo::create("cmd-creds");
  local.commit("root", {{"a.txt", "1\n"}});
  local.git({"remote", "add", "origin", "https://example.test/r.git"});
  local.git({"remote", "add", "ssh", "git@example.test:r.git"});
  fs::path stored = local.path().parent_path() / "cmd-stored.txt";
  fs::path helper = local.path().parent_path() / "cmd-helper.sh";
  std::ofstream(helper) << "#!/bin/sh\n[ \"$1\" = store ] && cat > '" << stored.string() << "'\nexit 0\n";
  fs::permissions(helper, fs::perms::owner_all);
  // The throwaway helper stands for ours: the engine configures it and hands it the values.
  h.state->inner->engine = std::make_unique<tarnwick::git::DefaultGitEngine>(helper.string());
  auto key = open_repo(h, local.path().string());

  expect_null(h.dispatch("store_remote_credentials", args(key, R"(,"remote":"origin","username":"me","password":" s3 cret ")")));
  std::ifstream in(stored);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_NE(got.str().find("host=example.test\n"), std::string::npos) << got.str();
  EXPECT_NE(got.str().find("username=me\n"), std::string::npos) << got.str();
  EXPECT_NE(got.str().find("password= s3 cret \n"), std::string::npos) << got.str();
  EXPECT_EQ(trimmed(local.git({"config", "--local", "credential.helper"})), helper.string());

  expect_operation_error(h.dispatch("store_remote_credentials", args(key, R"(,"remote":"origin","username":"  ","password":"x")")),
                         "Username and credential are required");
  expect_operation_error(h.dispatch("store_remote_credentials", args(key, R"(,"remote":"ssh","username":"me","password":"x")")),
                         "Saved credentials only apply to HTTPS remotes");
  auto unknown = h.dispatch("store_remote_credentials", args(key, R"(,"remote":"none","username":"me","password":"x")"));
  EXPECT_EQ(unknown.code(), "operation");
  EXPECT_NE(unknown.message().find("none"), std::string::npos) << unknown.json_text;
  tarnwick::set_locale("es");
}

// A server that takes the connection and then says nothing: every transfer ends after the
// bound with its own text, whatever the transport, and the repository's other commands,
// which wait behind a push, go on.
TEST(RemoteCommands, ASilentServerEndsTheRunAfterTheBoundAndFreesTheRepository) {
  Harness h;
  tarnwick::set_locale("en");
  IdleLimit limit(std::chrono::seconds(2));
  const std::string stalled = tarnwick::translate("error.git.stalled", {{"seconds", "2"}});
  SilentServer server;
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  Linked l{"silent-local", "silent-origin"};
  l.local.git({"remote", "add", "git", "git://" + host + "/r.git"});
  l.local.git({"remote", "add", "http", "http://" + host + "/r.git"});
  l.local.git({"remote", "add", "ssh", "ssh://git@" + host + "/r.git"});
  l.local.git({"config", "core.sshCommand", "ssh -o BatchMode=yes -o StrictHostKeyChecking=no"});
  auto key = open_repo(h, l.local.path().string());
  const fs::path dest = IsolatedEnv::get().new_folder("silent-clone") / "c";

  struct Case {
    std::string command, args;
  } cases[] = {
      {"push", args(key, R"(,"remote":"git","branch":"main","force":false)")},
      {"push", args(key, R"(,"remote":"http","branch":"main","force":false)")},
      {"push", args(key, R"(,"remote":"ssh","branch":"main","force":false)")},
      {"fetch", args(key, R"(,"remote":"git")")},
      {"fetch", args(key, R"(,"remote":"ssh")")},
      {"pull", args(key, R"(,"remote":"http","branch":"main")")},
      {"remote_tags", args(key, R"(,"remote":"git")")},
      {"clone_repository", R"({"url":)" + q("git://" + host + "/r.git") + R"(,"path":)" + q(dest.string()) + "}"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto running = std::async(std::launch::async, [&] { return h.dispatch(c.command, c.args, std::chrono::seconds(60)); });
    // A locked command of the same repository, asked while the transfer hangs, answers once
    // the transfer is cut.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto status = h.dispatch("sync_status", args(key), std::chrono::seconds(60));
    auto ended = running.get();
    const auto took = std::chrono::steady_clock::now() - started;
    expect_operation_error(ended, stalled);
    EXPECT_TRUE(status.ok) << c.command << ": " << status.json_text;
    EXPECT_LT(took, std::chrono::seconds(30)) << c.command << " " << c.args;
  }
  EXPECT_FALSE(fs::exists(dest / ".git"));  // git, asked to end, took its half-made clone away
  EXPECT_EQ(l.remote.ref_id("refs/heads/main"), l.local.head());
  tarnwick::set_locale("es");
}

// A server that sends a byte now and then holds a run no longer than a silent one: over
// git://, HTTP and ssh, the push, the fetch and the tags of the remote end after the bound
// with the same text, and the repository's other commands answer. (The drip is faster than
// git's HTTP floor of a byte a second, so only the bound on progress can end those runs.)
TEST(RemoteCommands, ADrippingServerEndsTheRunAfterTheBoundLikeASilentOne) {
  Harness h;
  tarnwick::set_locale("en");
  IdleLimit limit(std::chrono::seconds(2));
  const std::string stalled = tarnwick::translate("error.git.stalled", {{"seconds", "2"}});
  const auto every = std::chrono::milliseconds(200);
  // A packet line of 4095 bytes that never comes whole, a header line that never ends, a
  // version line that never ends.
  DripServer git_server("0fff", every), http_server("HTTP/1.1 200 OK\r\nX-Drip: ", every),
      ssh_server("SSH-2.0-drip", every);
  struct Transport {
    const char* name;
    std::string url;
  } transports[] = {
      {"git", "git://127.0.0.1:" + std::to_string(git_server.port()) + "/r.git"},
      {"http", "http://127.0.0.1:" + std::to_string(http_server.port()) + "/r.git"},
      {"ssh", "ssh://git@127.0.0.1:" + std::to_string(ssh_server.port()) + "/r.git"},
  };
  struct Run {
    std::string what, key;
    std::unique_ptr<Linked> repos;
    std::future<CallResult> running, status;
    std::chrono::steady_clock::time_point started;
  };
  std::vector<Run> runs;
  // Every run at once, each on a repository of its own, so the table costs one bound.
  for (const auto& t : transports) {
    for (const char* command : {"push", "fetch", "remote_tags"}) {
      Run run;
      run.what = std::string(command) + " over " + t.name;
      const std::string name = std::string("drip-") + command + "-" + t.name;
      run.repos = std::make_unique<Linked>(name + "-local", name + "-origin");
      run.repos->local.git({"remote", "add", "drip", t.url});
      run.repos->local.git({"config", "core.sshCommand", "ssh -o BatchMode=yes -o StrictHostKeyChecking=no"});
      run.key = open_repo(h, run.repos->local.path().string());
      const std::string more = std::string(command) == "push" ? R"(,"remote":"drip","branch":"main","force":false)"
                                                              : R"(,"remote":"drip")";
      run.started = std::chrono::steady_clock::now();
      run.running = std::async(std::launch::async, [&h, command, a = args(run.key, more)] {
        return h.dispatch(command, a, std::chrono::seconds(60));
      });
      runs.push_back(std::move(run));
    }
  }
  // The status of each repository, asked while its transfer drips, answers.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto& run : runs)
    run.status = std::async(std::launch::async, [&h, a = args(run.key)] {
      return h.dispatch("get_status", a, std::chrono::seconds(60));
    });
  for (auto& run : runs) {
    auto ended = run.running.get();
    const auto took = std::chrono::steady_clock::now() - run.started;
    SCOPED_TRACE(run.what);
    expect_operation_error(ended, stalled);
    EXPECT_LT(took, std::chrono::seconds(30));
    auto status = run.status.get();
    EXPECT_TRUE(status.ok) << status.json_text;
  }
  tarnwick::set_locale("es");
}

// A transfer that keeps moving is never cut, however much longer than the bound it takes.
TEST(RemoteCommands, ASlowTransferThatMovesOutlastsTheBound) {
  Harness h;
  IdleLimit limit(std::chrono::seconds(3));
  Linked l{"trickle-local", "trickle-origin"};
  auto key = open_repo(h, l.local.path().string());
  // Content that does not compress: about 12 KiB on the line at 1 KiB a second.
  auto other = l.remote.clone("trickle-other");
  std::string noise;
  std::uint32_t x = 12345;
  for (int i = 0; i < 12 * 1024; ++i) noise += static_cast<char>(' ' + (x = x * 1103515245u + 12345u) % 90);
  other.commit("big", {{"noise.txt", noise}});
  other.git({"push", "-q", "origin", "main"});
  Daemon daemon(l.remote.path().parent_path());
  TrickleProxy proxy(daemon.port(), 256, std::chrono::milliseconds(250));
  l.local.git({"remote", "add", "slow", "git://127.0.0.1:" + std::to_string(proxy.port()) + "/" +
                                            l.remote.path().filename().string()});

  const auto started = std::chrono::steady_clock::now();
  expect_null(h.dispatch("fetch", args(key, R"(,"remote":"slow")"), std::chrono::seconds(120)));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(l.local.ref_id("refs/remotes/slow/main"), other.head());
  EXPECT_GT(took, std::chrono::seconds(6)) << "the line was not slow enough to show anything";
}

// The page fetches by itself every few minutes and the tags view loads its remote's tags:
// neither starts a program that the repository's configuration names (the upload-pack of a
// path remote, a file-system monitor, a hook, the reader of borrowed objects' refs), and both
// still do their work.
TEST(RemoteCommands, TheFetchAndTheRemoteTagsStartNoProgramTheRepositoryNames) {
  Harness h;
  Linked l{"planted-local", "planted-origin"};
  auto other = l.remote.clone("planted-other");
  other.commit("theirs", {{"b.txt", "b\n"}});
  other.git({"tag", "v2"});
  other.git({"push", "-q", "origin", "main", "v2"});
  MarkingPrograms planted("planted");
  l.local.git({"config", "remote.origin.uploadpack", planted.add("uploadpack", "exec git-upload-pack \"$@\"")});
  l.local.git({"config", "core.fsmonitor", planted.add("monitor", "exit 1")});
  fs::create_directories(l.local.path() / ".git" / "hooks");
  fs::copy_file(planted.add("hook", "cat > /dev/null"), l.local.path() / ".git" / "hooks" / "reference-transaction");
  // Objects borrowed from another repository, whose refs git reads with the program
  // core.alternateRefsCommand names.
  auto lender = l.remote.clone("planted-lender");
  write_file(l.local.path() / ".git" / "objects" / "info" / "alternates", (lender.path() / ".git" / "objects").string() + "\n");
  l.local.git({"config", "core.alternateRefsCommand", planted.add("alternates")});
  auto key = open_repo(h, l.local.path().string());

  auto tags = h.dispatch("remote_tags", args(key, R"(,"remote":"origin")"));
  EXPECT_EQ(tags.json_text, R"(["v2"])");
  expect_null(h.dispatch("fetch", args(key, R"(,"remote":"origin")")));
  EXPECT_EQ(l.local.ref_id("refs/remotes/origin/main"), other.head());
  EXPECT_EQ(planted.marks_left(), "");

  // The same fetch by git itself starts them (the fixture shows what it guards against).
  other.commit("more", {{"c.txt", "c\n"}});
  other.git({"push", "-q", "origin", "main"});
  l.local.git({"fetch", "-q", "origin"});
  const std::string plain = planted.marks_left();
  EXPECT_NE(plain.find("uploadpack"), std::string::npos) << plain;
  EXPECT_NE(plain.find("hook"), std::string::npos) << plain;
  EXPECT_NE(plain.find("alternates"), std::string::npos) << plain;
}
