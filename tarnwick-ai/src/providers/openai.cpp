#include "providers/json_members.h"
#include "tarnwick/ai/openai.h"

namespace tarnwick::ai {
namespace {

std::string dump_sorted(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const std::string& model_of(const ChatRequest& r, const std::string& fallback) {
  return r.model.empty() ? fallback : r.model;
}

std::string bearer(const SecretText& key) {
  std::string v = "Bearer ";
  v.append(key.view());
  return v;
}

}  // namespace

std::string OpenAiCompatibleProvider::complete_body(const ChatRequest& r) const {
  Json body;
  body["model"] = model_of(r, c_.default_model);
  body["messages"] = messages_json<Json>(r, true);
  if (r.temperature) body["temperature"] = float32_json(*r.temperature);
  if (r.max_tokens) body["max_tokens"] = *r.max_tokens;
  body["stream"] = false;
  return to_json_text(body);
}

Result<std::string, AiError> OpenAiCompatibleProvider::stream_body(const ChatRequest& r) const {
  nlohmann::json body;  // members sorted by name
  if (r.max_tokens) body["max_tokens"] = *r.max_tokens;
  body["messages"] = messages_json<nlohmann::json>(r, true);
  body["model"] = model_of(r, c_.default_model);
  body["stream"] = true;
  if (r.temperature) body["temperature"] = float64_json(*r.temperature);
  return dump_sorted(body);
}

Result<std::vector<std::string>, AiError> HttpChatProvider::list_models() const {
  return fetch_models(c_.client, models_request());
}

Result<Completion, AiError> HttpChatProvider::complete(ChatRequest request) const {
  TRY_ASSIGN(auto value, fetch_json(c_.client, chat_request(complete_body(request))));
  return read_completion(value);
}

Result<std::unique_ptr<ChunkStream>, AiError> HttpChatProvider::stream(ChatRequest request) const {
  TRY_ASSIGN(auto body, stream_body(request));
  return open_event_stream(c_.client, chat_request(std::move(body)), delta_extractor());
}

HttpRequest OpenAiCompatibleProvider::chat_request(std::string body) const {
  HttpRequest req;
  req.method = "POST";
  req.url = c_.base_url + "/chat/completions";
  req.headers.push_back({"authorization", bearer(c_.api_key)});
  req.json_body = std::move(body);
  return req;
}

HttpRequest OpenAiCompatibleProvider::models_request() const {
  HttpRequest req;
  req.url = c_.base_url + "/models";
  if (!c_.api_key.empty()) req.headers.push_back({"authorization", bearer(c_.api_key)});
  return req;
}

Completion OpenAiCompatibleProvider::read_completion(const nlohmann::json& value) const {
  Completion out;
  out.text = text_or_empty(member(member(first_item(member(&value, "choices")), "message"), "content"));
  out.usage.input_tokens = json_count(value, "usage", "prompt_tokens");
  out.usage.output_tokens = json_count(value, "usage", "completion_tokens");
  return out;
}

EventExtractor OpenAiCompatibleProvider::delta_extractor() const { return &extract_openai_delta; }

std::optional<std::string> extract_openai_delta(const nlohmann::json& v) {
  return text_of(member(member(first_item(member(&v, "choices")), "delta"), "content"));
}

}  // namespace tarnwick::ai
