#pragma once
// The explanation and pull-request tasks: what each gathers from the repository and what
// it asks. Repository material goes into the content (redacted and framed as data when the
// request is built); names that the task text quotes (paths, branches) are redacted here.
#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/core/ai_request.h"
#include "tarnwick/core/app_error.h"
#include "tarnwick/core/app_state_inner.h"

namespace tarnwick::core {

inline constexpr std::size_t kConflictVersionMaxChars = 8192;
inline constexpr std::size_t kPrCommitsListed = 50;

// One commit's changes against its first parent (`oid`), or the staged changes; NoStaged
// when there are none.
Result<PromptParts, AppError> explain_diff_prompt(AppStateInner& state, std::string_view repo,
                                                  const std::optional<std::string>& oid);
// The three versions of one conflicted text file; ConflictNotFound for no such entry (or a
// binary one), ConflictTooLarge for a version over 8192 characters.
Result<PromptParts, AppError> explain_conflict_prompt(AppStateInner& state, std::string_view repo,
                                                      const std::string& path);
// The commits HEAD has over the default branch and the changes since their merge base.
Result<PromptParts, AppError> pr_description_prompt(AppStateInner& state, std::string_view repo);

// A repository name quoted in a task text, redacted like the content.
Result<std::string, AppError> redact_name(const AppStateInner& state, std::string_view name);

}  // namespace tarnwick::core
