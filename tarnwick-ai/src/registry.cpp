#include "tarnwick/ai/registry.h"

#include "tarnwick/base/i18n.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "unicode.h"

namespace tarnwick::ai {

std::string_view cli_preset_id(CliToolKind kind) {
  switch (kind) {
    case CliToolKind::Claude: return "claude-code";
    case CliToolKind::Codex: return "codex";
    case CliToolKind::Copilot: return "copilot";
    case CliToolKind::Cursor: return "cursor";
  }
  return "claude-code";
}

std::string_view cli_executable_name(CliToolKind kind) {
  switch (kind) {
    case CliToolKind::Claude: return "claude";
    case CliToolKind::Codex: return "codex";
    case CliToolKind::Copilot: return "copilot";
    case CliToolKind::Cursor: return "cursor-agent";
  }
  return "claude";
}

const std::array<PresetInfo, 11>& preset_table() {
  using K = ProviderKind;
  static const std::array<PresetInfo, 11> table{{
      {AiPreset::OpenAi, "openai", K::OpenAiCompatible, "openai", "https://api.openai.com/v1", "gpt-4o-mini", {}},
      {AiPreset::Anthropic, "anthropic", K::AnthropicCompatible, "anthropic", "https://api.anthropic.com/v1",
       "claude-3-5-haiku-latest", {}},
      {AiPreset::DeepSeek, "deepseek", K::OpenAiCompatible, "openai", "https://api.deepseek.com/v1", "deepseek-chat", {}},
      {AiPreset::MiniMax, "minimax", K::OpenAiCompatible, "openai", "https://api.minimax.io/v1", "MiniMax-M2.7", {}},
      {AiPreset::Mistral, "mistral", K::OpenAiCompatible, "openai", "https://api.mistral.ai/v1", "mistral-small-latest",
       {}},
      {AiPreset::Groq, "groq", K::OpenAiCompatible, "openai", "https://api.groq.com/openai/v1", "llama-3.1-8b-instant",
       {}},
      {AiPreset::Ollama, "ollama", K::OpenAiCompatible, "openai", "http://localhost:11434/v1", "llama3.1", {}},
      {AiPreset::ClaudeCode, "claude-code", K::Cli, "claude-code", "", "", CliToolKind::Claude},
      {AiPreset::Codex, "codex", K::Cli, "codex", "", "", CliToolKind::Codex},
      {AiPreset::Copilot, "copilot", K::Cli, "copilot", "", "", CliToolKind::Copilot},
      {AiPreset::Cursor, "cursor", K::Cli, "cursor", "", "", CliToolKind::Cursor},
  }};
  return table;
}

const PresetInfo& preset_info(AiPreset preset) { return preset_table()[static_cast<std::size_t>(preset)]; }

Result<AiPreset, AiError> parse_ai_preset(std::string_view text) {
  std::string lower = unicode_lower(text);
  for (const auto& p : preset_table())
    if (lower == p.id) return p.preset;
  return err(AiError(AiError::ProviderNotFound{std::move(lower)}));
}

std::optional<CliToolKind> parse_cli_tool_kind(std::string_view text) {
  std::string key = ascii_lower(trim(text));
  for (auto k : {CliToolKind::Claude, CliToolKind::Codex, CliToolKind::Copilot, CliToolKind::Cursor})
    if (key == cli_preset_id(k)) return k;
  return std::nullopt;
}

void ProviderRegistry::register_provider(std::string_view id, SharedProvider provider) {
  // The replaced provider may be released (and its key wiped) here, under the lock.
  providers_.with([&](auto& map) {
    auto it = map.find(id);
    if (it != map.end())
      it->second = std::move(provider);
    else
      map.emplace(std::string(id), std::move(provider));
  });
}

Result<Unit, AiError> ProviderRegistry::set_active(std::string_view id) {
  bool found = providers_.with([&](auto& map) { return map.find(id) != map.end(); });
  if (!found) return err(AiError(AiError::ProviderNotFound{std::string(id)}));
  active_.with([&](auto& active) { active = std::string(id); });
  return Unit{};
}

Result<SharedProvider, AiError> ProviderRegistry::active() const {
  std::optional<std::string> message;
  std::string id = active_.with([&](auto& active) -> std::string {
    if (!active) {
      message = translate("error.ai.noProvider");
      return {};
    }
    return *active;
  });
  if (message) return err(AiError(AiError::Other{std::move(*message)}));
  SharedProvider p = providers_.with([&](auto& map) -> SharedProvider {
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
  });
  if (!p) return err(AiError(AiError::ProviderNotFound{std::move(id)}));
  return p;
}

}  // namespace tarnwick::ai
