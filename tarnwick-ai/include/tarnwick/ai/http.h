#pragma once
// What both HTTP providers share: the client settings, one request/response exchange over
// libcurl, the status rules, the server-sent-event reader and the models reply.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwick/ai/provider.h"
#include "tarnwick/ai/secret.h"

namespace tarnwick::ai {

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{60'000};  // from the start of a request to the end of its body
  std::size_t max_body_bytes = 16u << 20;            // a reply body (or one pending event line) beyond this fails
  std::size_t max_error_body_bytes = 64u << 10;      // what is read of an error reply
  int max_redirects = 10;                            // same-origin redirects followed per request
};

// One client per configured provider; shared by all its requests.
class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings = {}) : settings_(settings) {}
  const HttpSettings& settings() const { return settings_; }

 private:
  HttpSettings settings_;
};
using SharedHttpClient = std::shared_ptr<const HttpClient>;

// The settings the configuration commands give each new provider's client (tests shorten them).
HttpSettings provider_http_settings();
void set_provider_http_settings(HttpSettings settings);

// A header value that is wiped when the request is released (it may hold an API key).
struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> json_body;  // sent with "content-type: application/json"

  HttpRequest() = default;
  HttpRequest(HttpRequest&&) = default;
  HttpRequest& operator=(HttpRequest&&) = default;
  ~HttpRequest();
};

// A failure of the client, with its top-level text and its causes.
struct ClientFailure {
  std::string text;
  std::vector<std::string> causes;
  AiError to_error() const { return AiError(AiError::Http{chain_error_text(text, causes)}); }
};

// A URL as it may appear in an error text: without user information, and without the
// values of its query and fragment that look like keys.
std::string display_url(std::string_view url);

// One request and its response, driven from the calling thread.
class HttpExchange {
 public:
  HttpExchange(SharedHttpClient client, HttpRequest request);
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // Sends the request and waits for the final response head; redirects are followed only
  // to the same origin (scheme, host, port), any other comes back as the 3xx response.
  Result<Unit, ClientFailure> send();
  long status() const { return status_; }
  const HttpSettings& settings() const;
  // The next piece of the body as it arrives: none at its end.
  Result<std::optional<std::string>, ClientFailure> next_piece();
  // The whole body up to `cap` bytes; more than that fails when `fail_over_cap`, else is cut.
  Result<std::string, ClientFailure> read_all(std::size_t cap, bool fail_over_cap);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  long status_ = 0;
};

// The error body: the reply read whole (within the error cap), lossy UTF-8, cut and redacted.
std::string error_body(HttpExchange& exchange);

enum class StatusRule { Completion, Models };
// The status rule: 429 RateLimit (Provider for a models list), 401 Auth, other statuses
// outside 200-299 Provider; none when the status is a success.
std::optional<AiError> check_http_status(HttpExchange& exchange, StatusRule rule);

// Turns one parsed "data:" payload into the text it carries.
using EventExtractor = std::optional<std::string> (*)(const nlohmann::json& payload);

struct DrainResult {
  std::string text;
  bool done = false;
  // The service's text of an error event ({"error": ...} or {"type": "error", ...}); the
  // lines after it are dropped.
  std::optional<std::string> error;
};
// Consumes the complete lines of `pending` (everything up to its last line feed).
DrainResult drain_sse_lines(std::string& pending, EventExtractor extractor);

// A chunk stream over a prepared request; nothing is sent before the first next().
std::unique_ptr<ChunkStream> open_event_stream(SharedHttpClient client, HttpRequest request,
                                               EventExtractor extractor);

// The ids of a models reply (sorted by bytes, duplicates removed).
Result<std::vector<std::string>, AiError> read_models_reply(HttpExchange& exchange);

// Sends and applies the models-list rule, then reads the ids.
Result<std::vector<std::string>, AiError> fetch_models(SharedHttpClient client, HttpRequest request);
// Sends, applies the completion rule, reads the body as one JSON value.
Result<nlohmann::json, AiError> fetch_json(SharedHttpClient client, HttpRequest request);

// An unsigned 32-bit count from a JSON member: only a non-negative integer, its low 32 bits.
std::optional<std::uint32_t> json_count(const nlohmann::json& object, std::string_view outer, std::string_view inner);

// The messages of a request as the bodies of both protocols write them: each its role and
// content, in that order where `J` keeps the order of members; the system messages left out
// where `with_system` is false (the Anthropic bodies carry the first one apart).
// Instantiated for nlohmann::json and nlohmann::ordered_json.
template <class J>
J messages_json(const ChatRequest& r, bool with_system);

// The number forms of the two bodies: the shortest text of the 32-bit value, and of the
// value widened to 64 bits; a value that is not finite is null.
nlohmann::ordered_json float32_json(float v);
nlohmann::json float64_json(float v);

}  // namespace tarnwick::ai
