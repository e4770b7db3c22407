/*
 * Speaks the Anthropic-style messages protocol for the shared HTTP provider, which owns the
 * sending and calls these overrides for requests, bodies and reply reading. Each body takes the
 * request's model or falls back to the configured one, and carries the system prompt apart from
 * the messages. Replies come back either as one JSON value or as stream events, each of which may
 * yield a piece of text.
 */
#include "providers/json_members.h"
#include "tarnwick/ai/openai.h"

namespace tarnwick::ai {
namespace {

constexpr std::uint32_t kDefaultMaxTokens = 1024;

// Only the first system message reaches the service: messages_json is called with false, so later
// ones are dropped.
const ChatMessage* first_system(const ChatRequest& r) {
  for (const auto& m : r.messages)
    if (m.role == ChatRole::System) return &m;
  return nullptr;
}

}  // namespace

HttpRequest AnthropicCompatibleProvider::request(std::string method, std::string path) const {
  HttpRequest req;
  req.method = std::move(method);
  req.url = c_.base_url + path;
  // This plain copy of the key lives in a header value, which is wiped when the request is
  // released.
  req.headers.push_back({"x-api-key", std::string(c_.api_key.view())});
  req.headers.push_back({"anthropic-version", "2023-06-01"});
  return req;
}

HttpRequest AnthropicCompatibleProvider::models_request() const { return request("GET", "/models"); }

HttpRequest AnthropicCompatibleProvider::chat_request(std::string body) const {
  HttpRequest req = request("POST", "/messages");
  req.json_body = std::move(body);
  return req;
}

std::string AnthropicCompatibleProvider::complete_body(const ChatRequest& r) const {
  Json body;
  body["model"] = r.model.empty() ? c_.default_model : r.model;
  body["max_tokens"] = r.max_tokens.value_or(kDefaultMaxTokens);
  if (auto* sys = first_system(r)) body["system"] = sys->content;
  body["messages"] = messages_json<Json>(r, false);
  if (r.temperature) body["temperature"] = float32_json(*r.temperature);
  return to_json_text(body);
}

Result<std::string, AiError> AnthropicCompatibleProvider::stream_body(const ChatRequest& r) const {
  // This type sorts members by name, so the order of the assignments does not affect the text
  // sent.
  nlohmann::json body;
  body["max_tokens"] = r.max_tokens.value_or(kDefaultMaxTokens);
  body["messages"] = messages_json<nlohmann::json>(r, false);
  body["model"] = r.model.empty() ? c_.default_model : r.model;
  body["stream"] = true;
  if (auto* sys = first_system(r)) body["system"] = sys->content;
  // Widening shows in the digits: 0.7f is written 0.699999988079071 here but 0.7 in complete_body.
  if (r.temperature) body["temperature"] = float64_json(*r.temperature);
  // With the replace handler, invalid UTF-8 in a message becomes U+FFFD; the default handler would
  // throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Completion AnthropicCompatibleProvider::read_completion(const nlohmann::json& value) const {
  Completion out;
  out.text = text_or_empty(member(first_item(member(&value, "content")), "text"));
  out.usage.input_tokens = json_count(value, "usage", "input_tokens");
  out.usage.output_tokens = json_count(value, "usage", "output_tokens");
  return out;
}

EventExtractor AnthropicCompatibleProvider::delta_extractor() const { return &extract_anthropic_delta; }

std::optional<std::string> extract_anthropic_delta(const nlohmann::json& v) {
  // Other event types carry no answer text and give none.
  if (text_of(member(&v, "type")) != "content_block_delta") return std::nullopt;
  return text_of(member(member(&v, "delta"), "text"));
}

}  // namespace tarnwick::ai
