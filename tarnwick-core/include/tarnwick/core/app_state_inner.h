#pragma once
// The one state of the process that every command reaches through AppState.
// Fields are released in declaration order.
#include <memory>
#include <string>

#include "tarnwick/ai/registry.h"
#include "tarnwick/ai/sanitizer.h"
#include "tarnwick/base/sync.h"

namespace tarnwick::core {

struct PromptConfig {
  std::string language = "Español";
  std::string commit_convention = "conventional";
  std::string detail_level = "conciso";
  std::string extra_instructions;
};

struct AppStateInner {
  // engine, repositories: the Git engine and the open sessions (added with the engine).
  // The configured AI providers (empty at start) and the sanitizer settings (no custom
  // patterns, redacting; never changed, read without a lock).
  std::shared_ptr<ai::ProviderRegistry> registry = std::make_shared<ai::ProviderRegistry>();
  std::shared_ptr<const ai::SanitizerConfig> sanitizer = std::make_shared<const ai::SanitizerConfig>();
  Guarded<PromptConfig> prompt_config;
};

}  // namespace tarnwick::core
