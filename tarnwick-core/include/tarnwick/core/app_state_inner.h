#pragma once
// The one state of the process that every command reaches through AppState.
// Fields are released in declaration order.
#include <string>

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
  // registry, sanitizer: the AI providers and the secret sanitizer (added with the AI layer).
  Guarded<PromptConfig> prompt_config;
};

}  // namespace tarnwick::core
