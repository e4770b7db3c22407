#pragma once
// Running a prepared AI task: one complete reply, or a stream of chunks; the diff budget
// that bounds the patch material; removal of the models' reasoning blocks; and the
// commit-message task.
//
// Every runner waits on the provider in the calling thread: call them from a blocking job.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarnwick/core/ai_request.h"
#include "tarnwick/core/app_error.h"
#include "tarnwick/core/app_state_inner.h"
#include "tarnwick/git/records.h"

namespace tarnwick::core {

// One item of a streamed answer: a text chunk or the error that ends it.
using AppChunkItem = std::variant<std::string, AppError>;

// A streamed answer, drained by the one caller that owns it; nothing is asked of the
// provider before the first next().
class AppChunkStream {
 public:
  virtual ~AppChunkStream() = default;
  // The next item, or none at the end; after an error item the stream ends.
  virtual std::optional<AppChunkItem> next() = 0;
};

inline constexpr std::size_t kDiffFileMaxBytes = 12288;
inline constexpr std::size_t kDiffFileMaxLines = 300;
inline constexpr std::size_t kDiffTotalBytes = 32768;

// The patches in order, each whole while it fits, otherwise a one-line summary with its
// +/- counts; a closing note when anything was summarised. A file that exists to hold
// credentials is always a summary line that says its content was left out.
std::string budget_diffs(const std::vector<git::FilePatch>& patches);

// Removes every "<think>…</think>" block (an unclosed one runs to the end of the text).
std::string strip_think_blocks(std::string_view text);
std::string strip_think_and_trim(std::string_view text);

// One complete reply of the active provider, reasoning blocks removed and trimmed.
Result<std::string, AppError> run_ai_task(AppStateInner& state, const std::string& system_prompt,
                                          const std::string& task, const std::string& content,
                                          std::optional<std::filesystem::path> workspace);
Result<std::string, AppError> run_ai_prompt(AppStateInner& state, PromptParts parts);
// NoStaged for an empty list, before any provider is looked up.
Result<std::string, AppError> run_ai_with_diff_budget(AppStateInner& state, const std::string& system_prompt,
                                                      const std::string& task,
                                                      const std::vector<git::FilePatch>& patches,
                                                      std::optional<std::filesystem::path> workspace);
// The provider's own stream, or one chunk over a complete reply for a provider that
// cannot stream.
Result<std::unique_ptr<AppChunkStream>, AppError> stream_ai_task(AppStateInner& state, PromptParts parts);

// The commit-message task.
inline constexpr std::string_view kCommitTaskText = "Genera el mensaje de commit para este diff:";
std::string commit_message_system_prompt(std::string_view convention, bool breaking);
std::string clean_commit_line(std::string_view line);
std::string clean_commit_message(std::string_view reply);
// Reads the staged patches of the repository and asks the active provider for a message.
Result<std::string, AppError> generate_commit_message(AppStateInner& state, std::string_view repo, bool breaking);

}  // namespace tarnwick::core
