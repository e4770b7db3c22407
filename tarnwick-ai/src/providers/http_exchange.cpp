// One request and its response over libcurl, driven from the calling thread: the request's
// checks, same-origin redirects, and the body piece by piece.
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "tarnwick/ai/http.h"
#include "tarnwick/base/curl.h"
#include "tarnwick/base/text.h"

namespace tarnwick::ai {
namespace {

// Catches CR and LF, which would end a header line early, and also tab. The unsigned cast matters
// where char is signed: bytes from 0x80 up would otherwise be negative and count as controls.
bool has_control(std::string_view v) {
  return std::any_of(v.begin(), v.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

struct UrlParts {
  std::string scheme, host, port;
};
std::optional<UrlParts> curl_parts(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::string s(url);
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, s.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
      out = UrlParts{scheme, host, port};
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

// A reference (absolute or relative) resolved against a base address; none when either
// does not parse or the reference is empty.
std::optional<std::string> resolve_reference(const std::string& base, const std::string& reference) {
  if (reference.empty() || has_control(reference)) return std::nullopt;
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, reference.c_str(), 0) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) out = std::string(full);
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

// A timeout has one fixed wording, whatever detail curl wrote. Otherwise curl's message for this
// transfer is preferred to the general text of its code.
std::string failure_cause(CURLcode code, const char* errbuf) {
  if (code == CURLE_OPERATION_TIMEDOUT) return "operation timed out";
  if (errbuf && *errbuf) return errbuf;
  return curl_easy_strerror(code);
}

}  // namespace

// Header values can carry API keys, so they are overwritten before their memory is released.
HttpRequest::~HttpRequest() {
  for (auto& h : headers) wipe_string(h.value);
}

// The state of one exchange. The curl handles hold pointers to this object, its error buffer and
// its header list, so it must stay at one address while they exist; HttpExchange keeps it on the
// heap for that. The callbacks run inside curl_multi_perform, on the thread that calls drive(), so
// the fields need no lock.
struct HttpExchange::Impl {
  SharedHttpClient client;
  HttpRequest request;
  std::string url;  // current (after same-origin redirects)
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::chrono::steady_clock::time_point started;

  long status = 0;
  std::string location;  // the Location header of the last head
  bool head_done = false;
  bool transfer_done = false;
  CURLcode result = CURLE_OK;
  std::string body;  // received, not yet handed out

  ~Impl() { cleanup(); }

  // Releases in the order curl needs: the easy handle leaves the multi handle before either is
  // freed, and the header list goes last because curl uses it without copying it. Each pointer is
  // reset, so the call can be repeated: start() makes it before every hop and the destructor makes
  // it again.
  void cleanup() {
    if (easy) {
      if (multi) curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      easy = nullptr;
    }
    if (multi) {
      curl_multi_cleanup(multi);
      multi = nullptr;
    }
    if (headers) {
      for (curl_slist* h = headers; h; h = h->next) wipe_bytes(h->data, std::strlen(h->data));
      curl_slist_free_all(headers);
      headers = nullptr;
    }
  }

  // Called by curl once for each header line. A status line opens a new head, so it replaces the
  // status and forgets the Location of an earlier one; "HTTP/1.1 302 Found" gives 302 from the
  // three characters after the first space. A blank line closes the head. After a 1xx head the
  // flag stays unset and drive() goes on to the final response.
  static size_t on_header(char* data, size_t size, size_t n, void* self_) {
    auto* self = static_cast<Impl*>(self_);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      auto sp = line.find(' ');
      self->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
      self->location.clear();
    } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
      std::string_view v = line.substr(9);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
      self->location.assign(v);
    } else if (line == "\r\n" || line == "\n") {
      if (self->status >= 200 || self->status < 100) self->head_done = true;  // 1xx heads are interim
    }
    // Any other count would make curl abort the transfer with a write error.
    return size * n;
  }

  // Collects the bytes until next_piece() takes them. One round of curl_multi_perform may call
  // this several times, so the pieces handed out need not match curl's own blocks.
  static size_t on_body(char* data, size_t size, size_t n, void* self_) {
    auto* self = static_cast<Impl*>(self_);
    self->head_done = true;
    self->body.append(data, size * n);
    return size * n;
  }

  // The address goes through display_url, which drops user information and masks key-like query
  // values, because this text ends up in error messages.
  ClientFailure sending_failure(std::vector<std::string> causes) const {
    return ClientFailure{"error sending request for url (" + display_url(url) + ")", std::move(causes)};
  }

  // Sets up one hop and hands it to the multi handle; nothing is sent until drive() runs. All
  // per-response state is reset first, or the previous hop's head_done would end the next wait at
  // once.
  Result<Unit, ClientFailure> start(const std::string& method, const std::optional<std::string>& body_text) {
    cleanup();
    status = 0;
    location.clear();
    head_done = transfer_done = false;
    result = CURLE_OK;
    body.clear();
    errbuf[0] = 0;
    for (const auto& h : request.headers)
      if (has_control(h.name) || has_control(h.value) || h.name.empty())
        return err(ClientFailure{"builder error", {"invalid header value"}});
    if (has_control(url) || !curl_parts(url)) return err(ClientFailure{"builder error", {"invalid URL"}});
    auto& s = client->settings();
    // The total limit counts from send() and is shared by all hops: with 60 s allowed and 45 s
    // spent, this hop gets 15 s. The check for zero is needed because curl reads a timeout of 0 as
    // no limit.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    auto remaining = s.total_timeout - elapsed;
    if (remaining <= std::chrono::milliseconds(0)) return err(sending_failure({"operation timed out"}));

    multi = curl_multi_init();
    easy = curl_easy_init();
    if (!multi || !easy) return err(ClientFailure{"builder error", {"out of memory"}});
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // send() follows redirects itself so that it can compare origins before the headers go out
    // again.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    bool has_content_type = false;
    for (const auto& h : request.headers) {
      // curl drops a header written with nothing after its colon; "name;" sends it empty.
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      // curl_slist_append copies the line, so this temporary, which may hold a key, can be wiped
      // right away.
      headers = curl_slist_append(headers, line.c_str());
      wipe_string(line);
      if (ascii_iequals(h.name, "content-type")) has_content_type = true;
    }
    if (body_text && !has_content_type) headers = curl_slist_append(headers, "content-type: application/json");
    // A name with nothing after the colon removes curl's own header, so a large body does not wait
    // for a "100 Continue" answer.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      // Null keeps curl's normal POST; another method name replaces only the word in the request
      // line, and the body is still sent as for a POST.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method == "POST" ? nullptr : method.c_str());
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      const std::string& b = body_text ? *body_text : empty_;
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, b.data());
    }
    curl_multi_add_handle(multi, easy);
    return Unit{};
  }

  // Drives the transfer until `ready()` holds or the transfer ends.
  template <class Ready>
  void drive(Ready ready) {
    // The condition is tested before any network work, so data already buffered is returned
    // without waiting. It is tested again after each round, and the poll sleeps until there is
    // activity or 100 ms have passed. The transfer may end in the same round that makes the
    // condition true, so callers look at their data before the result.
    while (!ready() && !transfer_done) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg == CURLMSG_DONE) {
          transfer_done = true;
          result = m->data.result;
        }
      }
      if (ready() || transfer_done) break;
      curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
  }

  // Used when a request other than GET has no body: a null pointer would make curl ask its read
  // callback for the data.
  std::string empty_;
};

HttpExchange::HttpExchange(SharedHttpClient client, HttpRequest request) : impl_(std::make_unique<Impl>()) {
  ensure_curl_ready();
  impl_->client = std::move(client);
  impl_->request = std::move(request);
  impl_->url = impl_->request.url;
}

HttpExchange::~HttpExchange() = default;

const HttpSettings& HttpExchange::settings() const { return impl_->client->settings(); }

// Returns once the final head is in; the body may still be arriving and is read with next_piece().
// A status such as 404 or 500 is a success here and is left to check_http_status. Failure means
// that the request could not be built or that the transfer ended before a complete head.
Result<Unit, ClientFailure> HttpExchange::send() {
  auto& im = *impl_;
  im.started = std::chrono::steady_clock::now();
  std::string method = im.request.method;
  std::optional<std::string> body = im.request.json_body;
  // Compared with the first address on every hop. The request's headers, keys included, are sent
  // again each time, so they must not follow a redirect to another host, scheme or port.
  auto origin = curl_parts(im.url);
  for (int hop = 0;; ++hop) {
    TRY(im.start(method, body));
    im.drive([&] { return im.head_done; });
    if (!im.head_done) {
      return err(im.sending_failure({failure_cause(im.result, im.errbuf)}));
    }
    status_ = im.status;
    // 304 is not a redirect to follow. With max_redirects at 2, hops 0 and 1 may be followed and
    // the third response is final even if it is a 3xx.
    if (status_ < 300 || status_ > 399 || status_ == 304 || hop >= im.client->settings().max_redirects) break;
    // The target, resolved against the current address from the head we read ourselves:
    // curl's own redirect address is not always known yet when the head is complete.
    std::optional<std::string> location = resolve_reference(im.url, im.location);
    if (!location) break;
    auto target = curl_parts(*location);
    if (!target || !origin || target->scheme != origin->scheme || target->host != origin->host ||
        target->port != origin->port)
      break;  // another origin: the 3xx goes to the status rule
    im.url = *location;
    // 303 asks for the new address to be fetched with GET, and clients by custom treat 301 and 302
    // after a POST alike. Other redirects, such as 307 and 308, repeat the same method and body.
    if (status_ == 303 || ((status_ == 301 || status_ == 302) && method == "POST")) {
      method = "GET";
      body.reset();
    }
  }
  return Unit{};
}

// None means the end of the body, and also that send() has not been called. Received bytes are
// handed out before a failure is reported, so a connection that breaks midway first gives its last
// piece and then the error on the next call.
Result<std::optional<std::string>, ClientFailure> HttpExchange::next_piece() {
  auto& im = *impl_;
  if (!im.easy) return std::optional<std::string>{};
  im.drive([&] { return !im.body.empty(); });
  if (!im.body.empty()) {
    std::string piece;
    piece.swap(im.body);
    return std::optional<std::string>(std::move(piece));
  }
  if (im.result != CURLE_OK)
    return err(ClientFailure{"error decoding response body", {failure_cause(im.result, im.errbuf)}});
  return std::optional<std::string>{};
}

// A body of exactly `cap` bytes is accepted. With a cap of 10 and pieces of 6 and 5 bytes, the
// total of 11 either fails or is cut to 10, as `fail_over_cap` says. Reading stops there, so an
// endless reply cannot grow the text further.
Result<std::string, ClientFailure> HttpExchange::read_all(std::size_t cap, bool fail_over_cap) {
  std::string all;
  while (true) {
    TRY_ASSIGN(auto piece, next_piece());
    if (!piece) break;
    all += *piece;
    if (all.size() > cap) {
      if (fail_over_cap)
        return err(ClientFailure{"error decoding response body",
                                 {"reply body larger than " + std::to_string(cap) + " bytes"}});
      all.resize(cap);
      break;
    }
  }
  return all;
}

}  // namespace tarnwick::ai
