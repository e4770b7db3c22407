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

class OpenAiCompatibleProvider final : public AiProvider {
 public:
  explicit OpenAiCompatibleProvider(HttpProviderConfig config) : c_(std::move(config)) {}
  std::string name() const override { return "openai-compatible"; }
  ProviderCapabilities capabilities() const override { return {true, true, true}; }
  Result<std::vector<std::string>, AiError> list_models() const override;
  Result<Completion, AiError> complete(ChatRequest request) const override;
  Result<std::unique_ptr<ChunkStream>, AiError> stream(ChatRequest request) const override;

  // The bodies as they go on the wire.
  std::string complete_body(const ChatRequest& request) const;
  Result<std::string, AiError> stream_body(const ChatRequest& request) const;

 private:
  HttpRequest post(std::string body) const;
  HttpProviderConfig c_;
};

class AnthropicCompatibleProvider final : public AiProvider {
 public:
  explicit AnthropicCompatibleProvider(HttpProviderConfig config) : c_(std::move(config)) {}
  std::string name() const override { return "anthropic-compatible"; }
  ProviderCapabilities capabilities() const override { return {true, true, true}; }
  Result<std::vector<std::string>, AiError> list_models() const override;
  Result<Completion, AiError> complete(ChatRequest request) const override;
  Result<std::unique_ptr<ChunkStream>, AiError> stream(ChatRequest request) const override;

  std::string complete_body(const ChatRequest& request) const;
  Result<std::string, AiError> stream_body(const ChatRequest& request) const;

 private:
  HttpRequest request(std::string method, std::string path) const;
  HttpProviderConfig c_;
};

std::optional<std::string> extract_openai_delta(const nlohmann::json& payload);
std::optional<std::string> extract_anthropic_delta(const nlohmann::json& payload);

}  // namespace tarnwick::ai
