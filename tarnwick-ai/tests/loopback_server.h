/*
 * Runs real socket exchanges inside the test process. AcceptLoop owns the listening socket and
 * gives an accepted connection to a worker thread, where LoopbackServer or LoopbackProxy parses it
 * with read_request, stores what it needs under a mutex and writes an answer. A connection carries
 * one request and is then closed by its worker. Handlers are called outside the mutex and may run
 * on several workers at once, so state they share with a test needs its own guard.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the provider tests: it records every request
// exactly as received and answers with a scripted reply (status, headers, body pieces
// sent one by one with pauses, a slow head, a connection closed mid-body). A second kind of
// listener acts as a forwarding proxy.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

struct Received {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;
  std::string raw_head;
  std::string header(const std::string& name) const {
    for (auto& [k, v] : headers)
      if (k == name) return v;
    // The leading control byte keeps an absent header apart from one sent with an empty value.
    // has() compares with the same text, so the two literals change together.
    return "\x01missing";
  }
  bool has(const std::string& name) const { return header(name) != "\x01missing"; }
};

struct Piece {
  std::string bytes;
  int delay_ms = 0;  // pause before this piece
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<Piece> pieces;
  int head_delay_ms = 0;
  bool chunked = false;          // send the pieces as chunks
  bool close_mid_body = false;   // announce more than is sent, then close
  static Reply json(int status, std::string body) {
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.pieces = {{std::move(body), 0}};
    return r;
  }
  static Reply sse(std::vector<Piece> pieces) {
    Reply r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.pieces = std::move(pieces);
    r.chunked = true;
    return r;
  }
};

inline bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into a false return; without it SIGPIPE would end the whole test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

inline int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back the chosen number.
  a.sin_port = 0;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Reads one request (head and a Content-Length body) from the socket.
inline bool read_request(int fd, Received& r, std::string& raw) {
  std::string buf;
  char tmp[4096];
  size_t head_end;
  // The whole buffer is searched after every read, so a blank line split across two reads is still
  // found. The last read may also bring in the first body bytes.
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
  r.raw_head = buf.substr(0, head_end + 4);
  std::string head = buf.substr(0, head_end);
  size_t pos = head.find("\r\n");
  std::string line = head.substr(0, pos);
  // First and last space: in "GET /v1/models HTTP/1.1" they are at 3 and 14, so the target is the
  // 10 characters from 4.
  auto s1 = line.find(' '), s2 = line.rfind(' ');
  r.method = line.substr(0, s1);
  r.target = line.substr(s1 + 1, s2 - s1 - 1);
  r.version = line.substr(s2 + 1);
  size_t content_length = 0;
  while (pos != std::string::npos) {
    size_t next = head.find("\r\n", pos + 2);
    std::string h = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    // Moved on before the colon test, since its continue would otherwise repeat the same line for
    // ever.
    pos = next;
    auto colon = h.find(':');
    if (colon == std::string::npos) continue;
    std::string name = h.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(::tolower(c));
    std::string value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (name == "content-length") content_length = std::stoul(value);
    r.headers.emplace_back(name, value);
  }
  std::string body = buf.substr(head_end + 4);
  while (body.size() < content_length) {
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    body.append(tmp, static_cast<size_t>(n));
  }
  // Without a Content-Length header the length stays 0 and the body is empty; surplus bytes are
  // cut off.
  r.body = body.substr(0, content_length);
  raw = r.raw_head + r.body;
  return true;
}

// A listening socket on 127.0.0.1 and its accept loop: every connection is handed to
// `serve` on a thread of its own. The destructor stops accepting and waits for them all, so
// an owner declares its AcceptLoop last (it goes first, before what `serve` uses).
class AcceptLoop {
 public:
  explicit AcceptLoop(std::function<void(int)> serve) : serve_(std::move(serve)) {
    // Listening starts before the thread does, so port() is valid and clients can connect as soon
    // as the constructor returns.
    fd_ = listen_loopback(port_);
    thread_ = std::thread([this] { loop(); });
  }
  ~AcceptLoop() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The accept thread is joined first because it appends to workers_ without a lock; only then
    // may the vector be walked.
    thread_.join();
    for (auto& t : workers_) t.join();
  }
  int port() const { return port_; }
  bool stopping() const { return stop_; }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      workers_.emplace_back([this, c] { serve_(c); });
    }
  }

  std::function<void(int)> serve_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const Received&)>;
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {}
  int port() const { return accept_.port(); }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
  std::vector<Received> requests() {
    std::lock_guard<std::mutex> g(m_);
    return received_;
  }
  Received last() {
    std::lock_guard<std::mutex> g(m_);
    return received_.empty() ? Received{} : received_.back();
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m_);
    return received_.size();
  }

 private:
  void serve(int c) {
    Received r;
    std::string raw;
    if (read_request(c, r, raw)) {
      {
        std::lock_guard<std::mutex> g(m_);
        // Stored before the handler runs, so a client holding any part of the reply can count on
        // its request being listed.
        received_.push_back(r);
      }
      Reply reply = handler_(r);
      if (reply.head_delay_ms) sleep_while_running(reply.head_delay_ms);
      std::string total;
      for (auto& p : reply.pieces) total += p.bytes;
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
      for (auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
      // The length counts the bytes of all pieces: 20 bytes are announced as 20, or as 120 with
      // close_mid_body, so the client still expects data when the connection closes.
      if (reply.chunked)
        head += "Transfer-Encoding: chunked\r\n";
      else
        head += "Content-Length: " + std::to_string(total.size() + (reply.close_mid_body ? 100 : 0)) + "\r\n";
      head += "Connection: close\r\n\r\n";
      bool ok = !accept_.stopping() && send_all(c, head);
      for (auto& p : reply.pieces) {
        if (!ok) break;
        if (p.delay_ms) sleep_while_running(p.delay_ms);
        if (reply.chunked) {
          char size[32];
          snprintf(size, sizeof size, "%zx\r\n", p.bytes.size());
          // An empty chunk would read as the end of the body, so an empty piece adds only its
          // pause.
          if (p.bytes.empty()) continue;
          ok = send_all(c, std::string(size) + p.bytes + "\r\n");
        } else {
          ok = send_all(c, p.bytes);
        }
      }
      if (ok && reply.chunked && !reply.close_mid_body) send_all(c, "0\r\n\r\n");
    }
    ::shutdown(c, SHUT_RDWR);
    ::close(c);
  }
  // Sleeps in 5 ms steps so that a long scripted pause does not hold up the destructor, which
  // joins this thread.
  void sleep_while_running(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!accept_.stopping() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  Handler handler_;
  std::mutex m_;
  std::vector<Received> received_;
  // Connections may arrive while the constructor is still running, so the handler, mutex and list
  // above must be built before this member.
  AcceptLoop accept_{[this](int c) { serve(c); }};
};

// A forwarding HTTP proxy on 127.0.0.1: records the absolute-form request it is given and
// relays it to the named host and port.
class LoopbackProxy {
 public:
  std::string url() const { return "http://127.0.0.1:" + std::to_string(accept_.port()); }
  std::vector<std::string> targets() {
    std::lock_guard<std::mutex> g(m_);
    return targets_;
  }

 private:
  void relay(int c) {
    Received r;
    std::string raw;
    if (read_request(c, r, raw)) {
      {
        std::lock_guard<std::mutex> g(m_);
        targets_.push_back(r.target);
      }
      // http://127.0.0.1:PORT/path
      auto hostport = r.target.substr(7, r.target.find('/', 7) - 7);
      // With port 8080 and path /v1, hostport is the 14 characters from index 7, and the path
      // starts at index 21.
      int port = std::stoi(hostport.substr(hostport.find(':') + 1));
      std::string path = r.target.substr(7 + hostport.size());
      // Only the request line is rewritten, from absolute to origin form; headers and body pass on
      // as received.
      std::string forwarded = r.method + " " + path + " " + r.version + "\r\n" +
                              r.raw_head.substr(r.raw_head.find("\r\n") + 2) + r.body;
      int u = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port));
      if (::connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && send_all(u, forwarded)) {
        char tmp[4096];
        ssize_t n;
        // Copies until the upstream closes, which marks the end of the reply here; LoopbackServer
        // closes after a single reply.
        while ((n = ::recv(u, tmp, sizeof tmp, 0)) > 0)
          if (!send_all(c, std::string_view(tmp, static_cast<size_t>(n)))) break;
      }
      ::close(u);
    }
    ::shutdown(c, SHUT_RDWR);
    ::close(c);
  }
  std::mutex m_;
  std::vector<std::string> targets_;
  AcceptLoop accept_{[this](int c) { relay(c); }};
};

}  // namespace tarnwick::testing
