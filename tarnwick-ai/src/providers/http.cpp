#include "tarnwick/ai/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <mutex>

#include "tarnwick/ai/sanitizer.h"
#include "tarnwick/base/json.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::ai {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

std::string failure_cause(CURLcode code, const char* errbuf) {
  if (code == CURLE_OPERATION_TIMEDOUT) return "operation timed out";
  if (errbuf && *errbuf) return errbuf;
  return curl_easy_strerror(code);
}

}  // namespace

namespace {
std::mutex provider_settings_mutex;
HttpSettings provider_settings_value;
}  // namespace

HttpSettings provider_http_settings() {
  std::lock_guard<std::mutex> g(provider_settings_mutex);
  return provider_settings_value;
}
void set_provider_http_settings(HttpSettings settings) {
  std::lock_guard<std::mutex> g(provider_settings_mutex);
  provider_settings_value = settings;
}

HttpRequest::~HttpRequest() {
  for (auto& h : headers) wipe_string(h.value);
}

namespace {

// A value of a URL's query or fragment that may be a credential: named like one, or
// shaped like one.
bool key_like(std::string_view name, std::string_view value) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  for (std::string_view word : {"key", "token", "secret", "pass", "pwd", "auth", "sig", "credential", "session"})
    if (lower.find(word) != std::string::npos) return true;
  return std::get<SanitizeClean>(sanitize(value, SanitizerConfig{})).text != value;
}

// The URL with each key-like value of its query and fragment replaced by the marker.
std::string redact_query_values(std::string_view url) {
  std::size_t at = url.find_first_of("?#");
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, at));
  while (at < url.size()) {
    out += url[at];  // "?", "#", "&" or ";"
    std::size_t end = url.find_first_of("&;#", at + 1);
    if (end == std::string_view::npos) end = url.size();
    std::string_view part = url.substr(at + 1, end - at - 1);
    std::size_t eq = part.find('=');
    std::string_view name = eq == std::string_view::npos ? std::string_view() : part.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? part : part.substr(eq + 1);
    if (!value.empty() && key_like(name, value)) {
      out.append(part.substr(0, part.size() - value.size()));
      out.append(kRedacted);
    } else {
      out.append(part);
    }
    at = end;
  }
  return out;
}

// The URL without its user information.
std::string without_user(std::string_view url) {
  CURLU* u = curl_url();
  std::string s(url), out;
  if (u && curl_url_set(u, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    curl_url_set(u, CURLUPART_USER, nullptr, 0);
    curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u, CURLUPART_OPTIONS, nullptr, 0);
    char* text = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) out = text;
    curl_free(text);
  }
  if (u) curl_url_cleanup(u);
  if (!out.empty()) return out;
  // Not parsable: drop whatever stands between "://" and the last "@" of the authority.
  auto scheme_end = s.find("://");
  if (scheme_end == std::string::npos) return s;
  auto auth_start = scheme_end + 3;
  auto auth_end = s.find_first_of("/?#", auth_start);
  if (auth_end == std::string::npos) auth_end = s.size();
  auto at = s.rfind('@', auth_end == 0 ? 0 : auth_end - 1);
  if (at == std::string::npos || at < auth_start) return s;
  return s.substr(0, auth_start) + s.substr(at + 1);
}

}  // namespace

std::string display_url(std::string_view url) { return redact_query_values(without_user(url)); }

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
    return size * n;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self_) {
    auto* self = static_cast<Impl*>(self_);
    self->head_done = true;
    self->body.append(data, size * n);
    return size * n;
  }

  ClientFailure sending_failure(std::vector<std::string> causes) const {
    return ClientFailure{"error sending request for url (" + display_url(url) + ")", std::move(causes)};
  }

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
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    auto remaining = s.total_timeout - elapsed;
    if (remaining <= std::chrono::milliseconds(0)) return err(sending_failure({"operation timed out"}));

    multi = curl_multi_init();
    easy = curl_easy_init();
    if (!multi || !easy) return err(ClientFailure{"builder error", {"out of memory"}});
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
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
      headers = curl_slist_append(headers, line.c_str());
      wipe_string(line);
      std::string lower = h.name;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (lower == "content-type") has_content_type = true;
    }
    if (body_text && !has_content_type) headers = curl_slist_append(headers, "content-type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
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

  std::string empty_;
};

HttpExchange::HttpExchange(SharedHttpClient client, HttpRequest request) : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->client = std::move(client);
  impl_->request = std::move(request);
  impl_->url = impl_->request.url;
}

HttpExchange::~HttpExchange() = default;

const HttpSettings& HttpExchange::settings() const { return impl_->client->settings(); }

Result<Unit, ClientFailure> HttpExchange::send() {
  auto& im = *impl_;
  im.started = std::chrono::steady_clock::now();
  std::string method = im.request.method;
  std::optional<std::string> body = im.request.json_body;
  auto origin = curl_parts(im.url);
  for (int hop = 0;; ++hop) {
    TRY(im.start(method, body));
    im.drive([&] { return im.head_done; });
    if (!im.head_done) {
      return err(im.sending_failure({failure_cause(im.result, im.errbuf)}));
    }
    status_ = im.status;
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
    if (status_ == 303 || ((status_ == 301 || status_ == 302) && method == "POST")) {
      method = "GET";
      body.reset();
    }
  }
  return Unit{};
}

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

std::string error_body(HttpExchange& exchange) {
  auto body = exchange.read_all(exchange.settings().max_error_body_bytes, false);
  std::string text = body.ok() ? lossy_utf8(body.value()) : std::string();
  return sanitize_provider_error(text);
}

std::optional<AiError> check_http_status(HttpExchange& ex, StatusRule rule) {
  long st = ex.status();
  if (st == 429 && rule == StatusRule::Completion) return AiError(AiError::RateLimit{});
  if (st == 401) return AiError(AiError::Auth{error_body(ex)});
  if (st < 200 || st > 299) {
    auto body = error_body(ex);
    return AiError(AiError::Provider{std::move(body), static_cast<std::uint16_t>(std::clamp<long>(st, 0, 65535))});
  }
  return std::nullopt;
}

namespace {

// The text of an error event of either protocol: the error's "message" when it has one,
// else the error (or the whole event) as JSON.
std::optional<std::string> stream_error_text(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto error = v.find("error");
  auto type = v.find("type");
  const bool typed_error = type != v.end() && type->is_string() && type->get<std::string>() == "error";
  if (error == v.end() || error->is_null()) {
    if (!typed_error) return std::nullopt;
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (error->is_string()) return error->get<std::string>();
  if (error->is_object()) {
    auto message = error->find("message");
    if (message != error->end() && message->is_string()) return message->get<std::string>();
  }
  return error->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

DrainResult drain_sse_lines(std::string& pending, EventExtractor extractor) {
  DrainResult out;
  auto last = pending.rfind('\n');
  if (last == std::string::npos) return out;
  std::string decoded = lossy_utf8(std::string_view(pending).substr(0, last + 1));
  pending.erase(0, last + 1);
  for (std::string_view line : split_lines(decoded)) {
    if (line.size() < 5 || line.substr(0, 5) != "data:") continue;
    std::string_view payload = trim(line.substr(5));
    if (payload == "[DONE]") {
      out.done = true;
      return out;
    }
    auto value = nlohmann::json::parse(payload, nullptr, false);
    if (value.is_discarded()) continue;
    if (auto error = stream_error_text(value)) {
      out.error = std::move(error);
      return out;
    }
    if (auto text = extractor(value)) out.text += *text;
  }
  return out;
}

namespace {

class SseStream : public ChunkStream {
 public:
  SseStream(SharedHttpClient client, HttpRequest request, EventExtractor extractor)
      : client_(std::move(client)), request_(std::move(request)), extractor_(extractor) {}

  std::optional<ChunkItem> next() override {
    if (done_) return std::nullopt;
    if (error_) return finish(std::move(*error_));
    if (!exchange_) {
      exchange_ = std::make_unique<HttpExchange>(client_, std::move(request_));
      auto sent = exchange_->send();
      if (!sent.ok()) return finish(sent.error().to_error());
      if (auto e = check_http_status(*exchange_, StatusRule::Completion)) return finish(std::move(*e));
    }
    while (true) {
      auto drained = drain_sse_lines(pending_, extractor_);
      if (drained.error) return stream_failure(drained);
      if (!drained.text.empty()) {
        if (drained.done) end();
        return ChunkItem(std::move(drained.text));
      }
      if (drained.done) {
        end();
        return std::nullopt;
      }
      auto piece = exchange_->next_piece();
      if (!piece.ok()) {
        pending_.clear();
        return finish(piece.error().to_error());
      }
      if (!piece.value()) {
        pending_ += '\n';
        auto last = drain_sse_lines(pending_, extractor_);
        if (last.error) return stream_failure(last);
        end();
        if (!last.text.empty()) return ChunkItem(std::move(last.text));
        return std::nullopt;
      }
      pending_ += *piece.value();
      if (pending_.size() > client_->settings().max_body_bytes && pending_.find('\n') == std::string::npos) {
        pending_.clear();
        return finish(ClientFailure{"error decoding response body", {"event line too long"}}.to_error());
      }
    }
  }

 private:
  // An error event fails the stream as a failed request would, after the text that came
  // before it in the same read.
  std::optional<ChunkItem> stream_failure(DrainResult& drained) {
    AiError failure(AiError::Provider{sanitize_provider_error(*drained.error),
                                      static_cast<std::uint16_t>(std::clamp<long>(exchange_->status(), 0, 65535))});
    if (drained.text.empty()) return finish(std::move(failure));
    error_ = std::move(failure);
    exchange_.reset();
    return ChunkItem(std::move(drained.text));
  }
  std::optional<ChunkItem> finish(AiError e) {
    end();
    return ChunkItem(std::move(e));
  }
  void end() {
    done_ = true;
    exchange_.reset();
  }

  SharedHttpClient client_;
  HttpRequest request_;
  EventExtractor extractor_;
  std::unique_ptr<HttpExchange> exchange_;
  std::string pending_;
  std::optional<AiError> error_;  // reported after the text that came before it
  bool done_ = false;
};

}  // namespace

std::unique_ptr<ChunkStream> open_event_stream(SharedHttpClient client, HttpRequest request,
                                               EventExtractor extractor) {
  return std::make_unique<SseStream>(std::move(client), std::move(request), extractor);
}

namespace {

ClientFailure decoding(std::string cause) { return ClientFailure{"error decoding response body", {std::move(cause)}}; }

// Follows a models reply's reading and notes a "data" member given twice in the reply's
// object, or an "id" given twice in an object inside it (see JsonEvents).
class RepeatedModelField : public JsonEvents<nlohmann::json> {
 public:
  bool start_object(std::size_t) override {
    seen_.push_back(0);
    return true;
  }
  bool end_object() override {
    if (!seen_.empty()) seen_.pop_back();
    return true;
  }
  bool key(string_t& k) override {
    const bool watched = (seen_.size() == 1 && k == "data") || (seen_.size() == 2 && k == "id");
    if (watched && ++seen_.back() > 1) found = k;
    return !found;
  }

  std::optional<std::string> found;

 private:
  std::vector<int> seen_;  // per open object: how often its watched name came
};

// Parses a models reply, refusing a repeated "data" or "id" member.
Result<std::vector<std::string>, ClientFailure> parse_models(const std::string& body) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return err(decoding(json_error_text(e)));
  }
  RepeatedModelField repeated;
  (void)nlohmann::json::sax_parse(body, &repeated);
  if (repeated.found) return err(decoding("duplicate field `" + *repeated.found + "`"));
  if (!value.is_object()) return err(decoding("invalid type: expected struct ModelsResponse"));
  auto data = value.find("data");
  if (data == value.end()) return err(decoding("missing field `data`"));
  if (!data->is_array()) return err(decoding("invalid type for field `data`: expected a sequence"));
  std::vector<std::string> ids;
  for (const auto& rec : *data) {
    if (!rec.is_object()) return err(decoding("invalid type: expected struct ModelRecord"));
    auto id = rec.find("id");
    if (id == rec.end()) return err(decoding("missing field `id`"));
    if (!id->is_string()) return err(decoding("invalid type for field `id`: expected a string"));
    ids.push_back(id->get<std::string>());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

Result<std::vector<std::string>, AiError> read_models_reply(HttpExchange& ex) {
  auto body = ex.read_all(ex.settings().max_body_bytes, true);
  if (!body.ok()) return err(body.error().to_error());
  auto ids = parse_models(body.value());
  if (!ids.ok()) return err(ids.error().to_error());
  return std::move(ids).value();
}

Result<std::vector<std::string>, AiError> fetch_models(SharedHttpClient client, HttpRequest request) {
  HttpExchange ex(std::move(client), std::move(request));
  auto sent = ex.send();
  if (!sent.ok()) return err(sent.error().to_error());
  if (auto e = check_http_status(ex, StatusRule::Models)) return err(std::move(*e));
  return read_models_reply(ex);
}

Result<nlohmann::json, AiError> fetch_json(SharedHttpClient client, HttpRequest request) {
  HttpExchange ex(std::move(client), std::move(request));
  auto sent = ex.send();
  if (!sent.ok()) return err(sent.error().to_error());
  if (auto e = check_http_status(ex, StatusRule::Completion)) return err(std::move(*e));
  auto body = ex.read_all(ex.settings().max_body_bytes, true);
  if (!body.ok()) return err(body.error().to_error());
  try {
    return nlohmann::json::parse(body.value());
  } catch (const nlohmann::json::exception& e) {
    return err(decoding(json_error_text(e)).to_error());
  }
}

std::optional<std::uint32_t> json_count(const nlohmann::json& object, std::string_view outer, std::string_view inner) {
  if (!object.is_object()) return std::nullopt;
  auto o = object.find(outer);
  if (o == object.end() || !o->is_object()) return std::nullopt;
  auto v = o->find(inner);
  if (v == o->end()) return std::nullopt;
  if (v->is_number_unsigned()) return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(v->get<std::int64_t>());
  return std::nullopt;
}

nlohmann::ordered_json float32_json(float v) {
  if (!std::isfinite(v)) return nullptr;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

nlohmann::json float64_json(float v) {
  if (!std::isfinite(v)) return nullptr;
  return static_cast<double>(v);
}

}  // namespace tarnwick::ai
