/*
 * Serves git repositories over HTTP from a background thread, so that a test can use them as
 * remotes that ask for a password. The constructor opens the listening socket and starts the
 * thread, which polls, accepts one connection, answers it in handle() and closes it. handle()
 * reads the whole request, compares the Authorization header with the expected text and passes an
 * accepted request to git as a CGI program, whose output it rewrites as an HTTP answer. The test's
 * thread shares atomic counters with the server, while a mutex guards the extra reply lines and
 * the header names seen.
 */
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "../../tarnwick-ai/tests/loopback_server.h"
#include "platform/base64.h"
#include "tarnwick/base/process.h"

namespace tarnwick::testing {

// git http-backend (run from the git program `git`) for the repositories below one folder,
// behind HTTP Basic authentication for one user, on 127.0.0.1. One connection at a time,
// each closed after its answer.
class GitHttpServer {
 public:
  // The credentials are encoded once into the complete header value, so handle() needs just one
  // string comparison. User "a" with password "b" gives "Basic YTpi".
  GitHttpServer(std::filesystem::path root, const std::string& user, const std::string& password, std::string git = "git")
      : root_(std::move(root)), user_(user), git_(std::move(git)),
        expected_("Basic " + tarnwick::platform::base64_encode(user + ":" + password)) {
    // The socket must be in place before the thread starts, since serve() reads listener_ without
    // a lock.
    listener_ = listen_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~GitHttpServer() {
    // The order matters: the flag lets serve() leave its loop, the join waits for a request still
    // being answered, and only then is the socket closed. Closing it earlier would leave the
    // thread polling a descriptor that may already belong to something else.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& repo) const { return "http://" + host() + "/" + repo; }
  // Requests answered, and requests refused for want of the right credentials.
  int authorized() const { return authorized_; }
  int refused() const { return refused_; }
  // A header line ("Name: value") sent with every answer from now on.
  void add_reply_header(const std::string& line) {
    std::lock_guard<std::mutex> g(m_);
    reply_extra_ += line + "\r\n";
  }
  // The names (in lower case) of every header the requests carried since the last call.
  std::set<std::string> take_header_names() {
    // Reading and emptying under one lock means that a name the server records meanwhile falls
    // into this set or the next one and is not lost.
    std::lock_guard<std::mutex> g(m_);
    return std::exchange(header_names_, {});
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The 50 ms limit lets an idle server notice stop_ without a connection to wake it.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      handle(fd);
      ::close(fd);
    }
  }

  // Appends what one recv gives, at most 8192 bytes. False means that the peer closed or the read
  // failed, and handle() then gives up without an answer.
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
    // The whole buffer is searched after each read because the empty line may arrive split over
    // two of them. Bytes already read beyond it are the start of the body.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
      if (!read_some(fd, data)) return;
    std::string head = data.substr(0, head_end);
    std::string body = data.substr(head_end + 4);
    std::string request_line = head.substr(0, head.find("\r\n"));
    std::map<std::string, std::string> headers;
    // `at` stands on the line break before a header, hence the + 2. In "GET / HTTP/1.1\r\nHost: x"
    // it is 14, the header starts at 16, and with no further break the line runs to the end.
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
      std::size_t next = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // HTTP header names ignore case, so they are stored in lower case, which the lookups below
        // rely on. A repeated name keeps its last value.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
      at = next;
    }
    std::string extra;
    {
      std::lock_guard<std::mutex> g(m_);
      for (const auto& [name, value] : headers) header_names_.insert(name);
      extra = reply_extra_;
    }
    if (headers.count("content-length")) {
      std::size_t want = std::stoul(headers["content-length"]);
      while (body.size() < want)
        if (!read_some(fd, body)) return;
    } else if (headers["transfer-encoding"] == "chunked") {
      // Each chunk is a hexadecimal size line, the data and a line break. For "4\r\nabcd\r\n"
      // line_end is 1 and size 4, so 1 + 2 + 4 + 2 = 9 bytes must be there before the data is
      // taken. A chunk of size 0 ends the body.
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

    // The body is read before this check: closing a socket with unread input can reset the
    // connection and cost the client the 401 answer. A missing header reads as an empty string and
    // is refused.
    if (headers["authorization"] != expected_) {
      ++refused_;
      send(fd, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"tarnwick-test\"\r\n" + extra +
                   "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    ++authorized_;
    std::string method = request_line.substr(0, request_line.find(' '));
    // The target lies between the first and the last space: "GET /r HTTP/1.1" gives substr(4, 2),
    // which is "/r".
    std::string target = request_line.substr(method.size() + 1, request_line.rfind(' ') - method.size() - 1);
    std::size_t question = target.find('?');
    tarnwick::ProcessSpec cgi;
    cgi.argv = {git_, "http-backend"};
    // GIT_HTTP_EXPORT_ALL makes http-backend serve repositories that carry no export marker file,
    // and REMOTE_USER is what makes it accept pushes by default. CONTENT_LENGTH is counted from
    // the decoded body, since a chunked request states none.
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
    // The empty line may be written with CRLF or with bare LF. skip is the length of the separator
    // found, so that the body starts right after it.
    std::size_t split = text.find("\r\n\r\n");
    std::size_t skip = 4;
    if (split == std::string::npos) {
      split = text.find("\n\n");
      skip = 2;
    }
    std::string status = "200 OK", reply_headers;
    std::string cgi_head = text.substr(0, split);
    std::size_t start = 0;
    // Lines are cut at LF and lose a trailing CR, so both endings come out as CRLF. "Status: 404
    // Not Found" becomes the status line and is not repeated as a header; without one the answer
    // is "200 OK".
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
    send(fd, "HTTP/1.1 " + status + "\r\n" + reply_headers + extra + "Content-Length: " + std::to_string(reply_body.size()) +
                 "\r\nConnection: close\r\n\r\n" + reply_body);
  }

  // One send may take only part of the bytes, so the loop goes on from where it stopped.
  // MSG_NOSIGNAL turns a vanished client into an error return, where SIGPIPE would end the test
  // process.
  static void send(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  std::filesystem::path root_;
  std::string user_, git_, expected_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> authorized_{0};
  std::atomic<int> refused_{0};
  std::mutex m_;
  std::string reply_extra_;
  std::set<std::string> header_names_;
  std::thread thread_;
};

}  // namespace tarnwick::testing
