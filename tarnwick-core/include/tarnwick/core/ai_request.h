#pragma once
// Turning a prepared AI task into one chat request: the material is redacted and framed as
// data, and the user's prompt settings are added to the system prompt.
#include <filesystem>
#include <optional>
#include <string>

#include "tarnwick/ai/provider.h"
#include "tarnwick/core/app_error.h"
#include "tarnwick/core/app_state_inner.h"

namespace tarnwick::core {

struct PromptParts {
  std::string system_prompt;
  std::string task;
  std::string content;  // repository material; sanitized and framed
  std::optional<std::filesystem::path> workspace;
};

inline constexpr std::string_view kFrameOpen = "<<<DIFF>>>";
inline constexpr std::string_view kFrameClose = "<<<END DIFF>>>";

// Replaces every frame marker inside the material (the diff's and the review guidelines'),
// so repository text cannot close a frame early or open a second one.
std::string neutralise_frame_markers(std::string_view content);

Result<ai::ChatRequest, AppError> build_ai_request(AppStateInner& state, const std::string& system_prompt,
                                                   const std::string& task, const std::string& content,
                                                   std::optional<std::filesystem::path> workspace);
inline Result<ai::ChatRequest, AppError> build_ai_request(AppStateInner& state, PromptParts parts) {
  return build_ai_request(state, parts.system_prompt, parts.task, parts.content, std::move(parts.workspace));
}

}  // namespace tarnwick::core
