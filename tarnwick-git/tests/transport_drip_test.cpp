// A peer behind a transport program (git's ssh command) that drips: what the transport reads
// for itself, as an ssh client reads dozens of encrypted bytes for each byte it hands git, does
// not keep the run going, so a drip ends as stalled as it does over git:// and HTTP.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/runner.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

// The bytes of one frame on the line, of which one is payload: about what an ssh client reads
// for each byte of a channel's data.
constexpr std::size_t kFrame = 52;

// A server on 127.0.0.1 that sends every connection frames of kFrame bytes, one every `every`,
// whose first bytes carry the start of a packet line that never comes whole ("0fff", then
// one "a" a frame): the transport reads plenty, git gets a byte now and then.
class FramedDripServer {
 public:
  explicit FramedDripServer(std::chrono::milliseconds every) : every_(every) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FramedDripServer() {
    stop_ = true;
    thread_.join();
    for (auto& c : clients_) ::close(c.fd);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  struct Client {
    int fd;
    std::size_t sent = 0;
  };
  void serve() {
    const std::string opening = "0fff";
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      ::poll(&p, 1, 5);
      if (p.revents & POLLIN) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) clients_.push_back({fd});
      }
      if (std::chrono::steady_clock::now() < next) continue;
      next += every_;
      for (auto& c : clients_) {
        std::string frame(kFrame, 'x');
        frame[0] = c.sent < opening.size() ? opening[c.sent] : 'a';
        if (::send(c.fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(kFrame)) ++c.sent;
      }
    }
  }
  std::chrono::milliseconds every_;
  int listener_ = -1;
  int port_ = 0;
  std::vector<Client> clients_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

TEST(TransportDrip, ADripBehindTheSshCommandEndsAsStalled) {
  set_locale("en");
  NetworkIdleLimit limit(std::chrono::seconds(2));
  const std::string stalled = translate("error.git.stalled", {{"seconds", "2"}});
  // 50 bytes a second for git, 2,600 for the transport: well above the floor on the line,
  // well below it for git.
  FramedDripServer server(std::chrono::milliseconds(20));
  const fs::path dir = testkit::IsolatedEnv::get().new_folder("framed-transport");
  // The transport: connects to the port it is given, reads whole frames and hands git the
  // payload byte of each, as an ssh client does with what it decrypts.
  const fs::path transport = dir / "framed-ssh";
  testkit::write_file(transport,
                      "#!/usr/bin/perl\n"
                      "use IO::Socket::INET;\n"
                      "my $s = IO::Socket::INET->new(PeerAddr => \"127.0.0.1:$ARGV[0]\") or exit 255;\n"
                      "my $frame;\n"
                      "while (read($s, $frame, " + std::to_string(kFrame) + ") == " + std::to_string(kFrame) +
                          ") { syswrite(STDOUT, substr($frame, 0, 1)); }\n");
  fs::permissions(transport, fs::perms::owner_all);

  struct Case {
    std::string what;
    std::function<std::string(Repository&)> run;
  } cases[] = {
      {"fetch", [](Repository& r) { return failure_text(engine().fetch_prune(r, "drip")); }},
      {"push", [](Repository& r) { return failure_text(engine().push_branch(r, "drip", "main", false)); }},
      {"remote tags", [](Repository& r) { return failure_text(engine().list_remote_tags(r, "drip")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Linked l("framed-" + std::to_string(&c - cases));
    l.local.git({"remote", "add", "drip", "ssh://git@127.0.0.1/r.git"});
    l.local.git({"config", "ssh.variant", "simple"});
    l.local.git({"config", "core.sshCommand", transport.string() + " " + std::to_string(server.port())});
    auto handle = open(l.local);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c.run(handle), stalled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
  set_locale("es");
}
