/*
 * Each accepted connection carries one request: serve() does the TLS handshake, reads up to the
 * blank line that ends the head, lets parse() split it, and respond() records it, asks the handler
 * and writes the reply before the connection is closed. A request body is not parsed or handed on.
 * The list of requests is shared between serving and the test that reads it, so both sides go
 * through the mutex.
 */
#pragma once
// A small HTTPS server on 127.0.0.1 (OpenSSL, the test environment's self-signed
// certificate) for the update tests. It records each request's path and headers and
// answers with what the handler says: a status, headers, and a body sent whole with a
// Content-Length, as chunks without one, or not at all for a while (a stalled transfer).
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../tarnwick-ai/tests/loopback_server.h"

namespace tarnwick::testing {

struct HttpRequest {
  std::string method, path;
  std::map<std::string, std::string> headers;  // names in lower case
};

// The server adds Content-Length or Transfer-Encoding and "Connection: close" itself, so headers
// should not contain them.
struct HttpReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  // Pieces are written one by one with a pause between them in both modes; chunked changes only
  // the framing.
  std::vector<std::string> chunks;  // the body, in pieces
  bool chunked = false;             // Transfer-Encoding: chunked, no Content-Length
  int stall_ms = 0;                 // after the head, send nothing for this long

  static HttpReply text(int status, std::string reason, std::string body, std::string type = "application/json") {
    HttpReply r;
    r.status = status;
    r.reason = std::move(reason);
    r.headers = {{"Content-Type", std::move(type)}};
    r.chunks = {std::move(body)};
    return r;
  }
  static HttpReply redirect(std::string location) {
    HttpReply r;
    r.status = 302;
    r.reason = "Found";
    r.headers = {{"Location", std::move(location)}};
    return r;
  }
};

class TlsServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  // A certificate or key that cannot be loaded throws while ctx_ is being built, before the accept
  // loop exists, so no half-ready server ever takes a connection.
  TlsServer(const std::string& cert, const std::string& key, Handler handler)
      : handler_(std::move(handler)), ctx_(server_context(cert, key)) {}

  int port() const { return accept_.port(); }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port()) + path; }
  // Returns a copy made under the lock, so the caller can go through it while further requests
  // arrive.
  std::vector<HttpRequest> requests() {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
  }

 private:
  using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
  static Context server_context(const std::string& cert, const std::string& key) {
    Context ctx(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("TLS server: cannot load the certificate");
    return ctx;
  }

  // Goes on after a partial write until all bytes are out. False means the connection failed and
  // the caller should send nothing more; empty data succeeds without a write.
  bool write_all(SSL* ssl, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      int n = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve(int c) {
    // Set before the handshake, so a client that connects and stays silent holds this call for
    // about ten seconds per read, not forever.
    timeval tv{10, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx_.get());
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) == 1) {
      std::string head;
      char buf[4096];
      // The whole head is searched after each read, because the blank line may be split across two
      // of them. If the client closes or times out first, no request is recorded and no reply is
      // sent.
      while (head.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      if (head.find("\r\n\r\n") != std::string::npos) respond(ssl, parse(head));
    }
    SSL_shutdown(ssl);
    // SSL_set_fd does not hand over ownership of the socket, so freeing the SSL object leaves it
    // open and it is closed separately.
    SSL_free(ssl);
    ::close(c);
  }

  // Needs a head with at least one line end, which serve() checks first. For "GET /a HTTP/1.1" the
  // spaces are at 3 and 6, so the path is the 6 - 3 - 1 = 2 characters from position 4: "/a".
  static HttpRequest parse(const std::string& head) {
    HttpRequest r;
    std::size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    auto s1 = line.find(' '), s2 = line.rfind(' ');
    r.method = line.substr(0, s1);
    r.path = line.substr(s1 + 1, s2 - s1 - 1);
    std::size_t at = eol + 2;
    while (at < head.size()) {
      std::size_t end = head.find("\r\n", at);
      // An empty line (end == at) closes the headers; whatever was read after it is ignored.
      if (end == std::string::npos || end == at) break;
      std::string h = head.substr(at, end - at);
      auto colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = h.substr(0, colon);
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // A header sent twice keeps its last value.
        r.headers[name] = value;
      }
      at = end + 2;
    }
    return r;
  }

  void respond(SSL* ssl, const HttpRequest& req) {
    {
      // The lock ends before the handler runs, so a handler may call requests() without blocking
      // itself. Recording comes first, so a request whose reply stalls or breaks off is listed
      // too.
      std::lock_guard<std::mutex> g(m_);
      requests_.push_back(req);
    }
    HttpReply reply = handler_(req);
    std::string body;
    for (auto& c : reply.chunks) body += c;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    head += reply.chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!write_all(ssl, head)) return;
    // Waits in steps of 20 ms to notice a server that is shutting down. The time is rounded up: 50
    // ms takes three steps, 60 ms.
    for (int waited = 0; waited < reply.stall_ms && !accept_.stopping(); waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto& c : reply.chunks) {
      // In chunked mode an empty piece would be written as size 0, which tells the client that the
      // body is complete.
      if (c.empty()) continue;
      char size[32];
      // Chunk sizes are hexadecimal: a piece of 26 bytes is announced as "1a".
      std::snprintf(size, sizeof size, "%zx\r\n", c.size());
      if (!write_all(ssl, reply.chunked ? std::string(size) + c + "\r\n" : c)) return;
      // Separate reads on the client's side, so each piece arrives as its own chunk.
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    if (reply.chunked) write_all(ssl, "0\r\n\r\n");
  }

  Handler handler_;
  Context ctx_;
  std::mutex m_;
  std::vector<HttpRequest> requests_;
  AcceptLoop accept_{[this](int c) { serve(c); }};  // last: stopped before the rest goes
};

}  // namespace tarnwick::testing
