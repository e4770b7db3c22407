#pragma once
// The AI review of the staged changes: the repository's guideline files as review criteria,
// a focus chosen by the caller, and the findings read from the model's JSON array.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/core/app_error.h"
#include "tarnwick/core/app_state_inner.h"

namespace tarnwick::core {

struct ReviewItem {
  std::string severity;  // "high", "medium", "low" or "info"
  std::string file;
  std::optional<std::uint32_t> line;
  std::string title;
  std::string detail;
};

struct ReviewResult {
  std::vector<ReviewItem> items;
  std::string text;  // the whole reply, reasoning blocks removed, trimmed
};

// Guideline files looked up at the working-tree root, in this order.
inline constexpr std::string_view kGuidelineFiles[] = {"CLAUDE.md", "AGENTS.md", ".github/copilot-instructions.md",
                                                       "CONTRIBUTING.md", ".cursorrules"};
inline constexpr std::size_t kGuidelineFileMaxChars = 6144;
inline constexpr std::size_t kGuidelinesMaxChars = 16384;

// One block "# <name>\n<text>\n\n" per readable guideline file; only regular UTF-8 files
// inside the tree count (a symbolic link is skipped), each cut to its first 6144
// characters, the gathering stopped before the 16384 characters are passed.
std::string gather_review_guidelines(const std::string& workdir);

std::string normalize_severity(std::string_view text);
// The first JSON array in the reply that runs up to its last "]", as findings.
std::vector<ReviewItem> parse_review_items(std::string_view reply);

std::string review_system_prompt(std::string_view instructions, bool with_guidelines);
std::string review_task_text(bool deep, std::string_view redacted_guidelines);

// Reviews the staged changes of the session; with `deep` a command-line tool may read the
// working tree. Waits on the provider: call it from a blocking job.
Result<ReviewResult, AppError> review_staged(AppStateInner& state, std::string_view repo,
                                             std::string_view instructions, bool deep);

}  // namespace tarnwick::core
