// What both HTTP providers do around an exchange: the settings of new clients, the status
// rules, a models list or a reply read as one JSON value, and the number forms of the
// request bodies.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "providers/json_members.h"
#include "tarnwick/ai/http.h"
#include "tarnwick/ai/sanitizer.h"
#include "tarnwick/base/json.h"
#include "tarnwick/base/sync.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::ai {
namespace {

Guarded<HttpSettings> provider_settings_value;

}  // namespace

// Returns a copy made inside the guard, so a later set_provider_http_settings does not change
// settings already handed out.
HttpSettings provider_http_settings() {
  return provider_settings_value.read([](const HttpSettings& s) { return s; });
}
void set_provider_http_settings(HttpSettings settings) {
  provider_settings_value.with([&](HttpSettings& v) { v = settings; });
}

// Reads at most max_error_body_bytes and cuts the rest instead of failing. The cut may split a
// character, hence the lossy decoding. A failed read gives the empty text, so the status error is
// still reported.
std::string error_body(HttpExchange& exchange) {
  auto body = exchange.read_all(exchange.settings().max_error_body_bytes, false);
  std::string text = body.ok() ? lossy_utf8(body.value()) : std::string();
  return sanitize_provider_error(text);
}

// None means 200 to 299. Call it after send() and before reading the body, because a refusal uses
// the body up for its text. A 429 becomes RateLimit for completions only; under the Models rule it
// ends as Provider with status 429, as does a redirect that was not followed.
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

Result<std::vector<std::string>, AiError> fetch_models(SharedHttpClient client, HttpRequest request) {
  HttpExchange ex(std::move(client), std::move(request));
  auto sent = ex.send();
  if (!sent.ok()) return err(sent.error().to_error());
  if (auto e = check_http_status(ex, StatusRule::Models)) return err(std::move(*e));
  return read_models_reply(ex);
}

// An oversized reply fails instead of being cut, since half a JSON value could not be parsed. An
// empty 2xx body also ends as a decoding error.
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
    return err(ClientFailure{"error decoding response body", {json_error_text(e)}}.to_error());
  }
}

// None for a missing, negative or non-integer value: 12 is a count, while -1, 12.0 and "12" are
// not.
std::optional<std::uint32_t> json_count(const nlohmann::json& object, std::string_view outer, std::string_view inner) {
  const nlohmann::json* v = member(member(&object, outer), inner);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(v->get<std::int64_t>());
  return std::nullopt;
}

template <class J>
J messages_json(const ChatRequest& r, bool with_system) {
  // Starting from an array makes an empty conversation [] and not null.
  J messages = J::array();
  for (const auto& m : r.messages) {
    if (!with_system && m.role == ChatRole::System) continue;
    J o;
    o["role"] = std::string(role_word(m.role));
    o["content"] = m.content;
    messages.push_back(std::move(o));
  }
  return messages;
}
// The template's body is visible in this file only, so another JSON type needs its own line here.
template nlohmann::json messages_json<nlohmann::json>(const ChatRequest&, bool);
template nlohmann::ordered_json messages_json<nlohmann::ordered_json>(const ChatRequest&, bool);

// Goes through the shortest decimal that names the float, so 0.7f is sent as 0.7. JSON has no NaN
// or infinity; both become null.
nlohmann::ordered_json float32_json(float v) {
  if (!std::isfinite(v)) return nullptr;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

// Widens the float directly, so 0.7f is sent as 0.699999988079071.
nlohmann::json float64_json(float v) {
  if (!std::isfinite(v)) return nullptr;
  return static_cast<double>(v);
}

}  // namespace tarnwick::ai
