#pragma once
// The configured providers under their ids, the active id, the presets and tool kinds.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/ai/provider.h"
#include "tarnwick/base/sync.h"

namespace tarnwick::ai {

enum class CliToolKind : std::uint8_t { Claude = 0, Codex = 1, Copilot = 2, Cursor = 3 };

// "claude-code", "codex", "copilot", "cursor": the preset id and the provider's name.
std::string_view cli_preset_id(CliToolKind kind);
// "claude", "codex", "copilot", "cursor-agent": the file searched for and run.
std::string_view cli_executable_name(CliToolKind kind);

enum class AiPreset : std::uint8_t {
  OpenAi = 0, Anthropic, DeepSeek, MiniMax, Mistral, Groq, Ollama, ClaudeCode, Codex, Copilot, Cursor
};

enum class ProviderKind : std::uint8_t { OpenAiCompatible, AnthropicCompatible, Cli };

struct PresetInfo {
  AiPreset preset;
  std::string_view id;
  ProviderKind kind;
  std::string_view protocol;
  std::string_view base_url;  // no trailing "/"; empty for the tools
  std::string_view model;     // empty for the tools
  std::optional<CliToolKind> tool;
};

const std::array<PresetInfo, 11>& preset_table();
const PresetInfo& preset_info(AiPreset preset);

// Lower-cases the whole text (Unicode) and compares it with the eleven ids;
// ProviderNotFound carries the lower-cased text.
Result<AiPreset, AiError> parse_ai_preset(std::string_view text);
// Trims Unicode white space, lower-cases ASCII letters, compares with the four tool ids.
std::optional<CliToolKind> parse_cli_tool_kind(std::string_view text);

class ProviderRegistry {
 public:
  // Stores the provider under the id, replacing an earlier one.
  void register_provider(std::string_view id, SharedProvider provider);
  // ProviderNotFound (the id as received) when nothing is registered under it.
  Result<Unit, AiError> set_active(std::string_view id);
  // Other ("error.ai.noProvider", translated) without an active id; ProviderNotFound
  // when the active id is missing from the map.
  Result<SharedProvider, AiError> active() const;

 private:
  // The two locks are never held together.
  mutable Guarded<std::map<std::string, SharedProvider, std::less<>>> providers_;
  mutable Guarded<std::optional<std::string>> active_;
};

}  // namespace tarnwick::ai
