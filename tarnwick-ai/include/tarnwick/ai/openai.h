#pragma once
// Providers for OpenAI-compatible and Anthropic-compatible HTTP services.
#include <optional>
#include <string>

#include "tarnwick/ai/http.h"
#include "tarnwick/ai/provider.h"
#include "tarnwick/ai/secret.h"

namespace tarnwick::ai {

// The record both HTTP providers share; nothing in it changes after construction.
struct HttpProviderConfig {
  std::string base_url;  // without a trailing "/"
  SecretText api_key;
  std::string default_model;
  SharedHttpClient client;
};

// What both HTTP providers do with their record: list the models, complete, stream. Each
// dialect says how its requests and bodies look, where a completion's text and counts
// stand, and how a stream event carries text.
class HttpChatProvider : public AiProvider {
 public:
  explicit HttpChatProvider(HttpProviderConfig config) : c_(std::move(config)) {}
  ProviderCapabilities capabilities() const override { return {true, true, true}; }
  Result<std::vector<std::string>, AiError> list_models() const override;
  Result<Completion, AiError> complete(ChatRequest request) const override;
  Result<std::unique_ptr<ChunkStream>, AiError> stream(ChatRequest request) const override;

  // The bodies as they go on the wire.
  virtual std::string complete_body(const ChatRequest& request) const = 0;
  virtual Result<std::string, AiError> stream_body(const ChatRequest& request) const = 0;

 protected:
  virtual HttpRequest models_request() const = 0;
  virtual HttpRequest chat_request(std::string body) const = 0;
  virtual Completion read_completion(const nlohmann::json& value) const = 0;
  virtual EventExtractor delta_extractor() const = 0;
  HttpProviderConfig c_;
};

class OpenAiCompatibleProvider final : public HttpChatProvider {
 public:
  using HttpChatProvider::HttpChatProvider;
  std::string name() const override { return "openai-compatible"; }
  std::string complete_body(const ChatRequest& request) const override;
  Result<std::string, AiError> stream_body(const ChatRequest& request) const override;

 private:
  HttpRequest models_request() const override;
  HttpRequest chat_request(std::string body) const override;
  Completion read_completion(const nlohmann::json& value) const override;
  EventExtractor delta_extractor() const override;
};

class AnthropicCompatibleProvider final : public HttpChatProvider {
 public:
  using HttpChatProvider::HttpChatProvider;
  std::string name() const override { return "anthropic-compatible"; }
  std::string complete_body(const ChatRequest& request) const override;
  Result<std::string, AiError> stream_body(const ChatRequest& request) const override;

 private:
  HttpRequest request(std::string method, std::string path) const;
  HttpRequest models_request() const override;
  HttpRequest chat_request(std::string body) const override;
  Completion read_completion(const nlohmann::json& value) const override;
  EventExtractor delta_extractor() const override;
};

std::optional<std::string> extract_openai_delta(const nlohmann::json& payload);
std::optional<std::string> extract_anthropic_delta(const nlohmann::json& payload);

}  // namespace tarnwick::ai
