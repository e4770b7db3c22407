#pragma once
// The AI back-end interface and the records that pass through it.
//
// Operations block the calling task until they finish; the runtime runs every command in
// its own task, so a provider waiting on the network or on a tool holds only that task.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarnwick/ai/error.h"
#include "tarnwick/base/json.h"
#include "tarnwick/base/result.h"

namespace tarnwick::ai {

enum class ChatRole : std::uint8_t { System = 0, User = 1, Assistant = 2 };
std::string_view role_word(ChatRole role);

struct ChatMessage {
  ChatRole role;
  std::string content;
};

struct ChatRequest {
  std::string model;  // empty: the provider's own model
  std::vector<ChatMessage> messages;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::map<std::string, Json> metadata;  // "workspace": folder a command-line tool runs in
};

struct TokenUsage {
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
};

struct Completion {
  std::string text;
  TokenUsage usage;
};

struct ProviderCapabilities {
  bool streaming = false;
  bool models = false;   // can list its models through its service
  bool sampling = false; // honours temperature and reply limits
};

// One item of a streamed answer: the next text chunk (never empty) or the error that ends it.
using ChunkItem = std::variant<std::string, AiError>;

// A streamed answer, pulled item by item by the one task that owns it. Nothing is sent
// or started before the first call of next(). Dropping the stream abandons the request
// (or ends the tool run) at any point.
class ChunkStream {
 public:
  virtual ~ChunkStream() = default;
  // The next item, or none at the end; after an error item the stream ends.
  virtual std::optional<ChunkItem> next() = 0;
};

class AiProvider {
 public:
  virtual ~AiProvider() = default;
  virtual std::string name() const = 0;
  virtual ProviderCapabilities capabilities() const = 0;
  virtual Result<std::vector<std::string>, AiError> list_models() const = 0;
  virtual Result<Completion, AiError> complete(ChatRequest request) const = 0;
  virtual Result<std::unique_ptr<ChunkStream>, AiError> stream(ChatRequest request) const = 0;
};

using SharedProvider = std::shared_ptr<const AiProvider>;

// The text an Http error carries: the client's text, then ": " and each cause in order
// from the outermost to the innermost.
std::string chain_error_text(std::string_view client_text, const std::vector<std::string>& causes);

}  // namespace tarnwick::ai
