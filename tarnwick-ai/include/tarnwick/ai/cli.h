#pragma once
// The provider that answers by running an installed AI command-line tool: the prompt on
// its standard input, the answer on its standard output.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarnwick/ai/provider.h"
#include "tarnwick/ai/registry.h"

namespace tarnwick::ai {

struct CliSettings {
  std::chrono::milliseconds run_timeout{300'000};   // a completion or a stream, from the tool's start
  std::chrono::milliseconds probe_timeout{10'000};  // "--version" and "--list-models"
  std::size_t output_cap = 64u << 20;               // bytes kept of each output stream
};
// The process-wide settings (tests shorten the limits).
CliSettings cli_settings();
void set_cli_settings(CliSettings settings);

class CliProvider final : public AiProvider {
 public:
  CliProvider(std::string executable, std::string model, CliToolKind kind)
      : executable_(std::move(executable)), model_(std::move(model)), kind_(kind) {}
  std::string name() const override { return std::string(cli_preset_id(kind_)); }
  ProviderCapabilities capabilities() const override { return {true, false, false}; }
  Result<std::vector<std::string>, AiError> list_models() const override;
  Result<Completion, AiError> complete(ChatRequest request) const override;
  Result<std::unique_ptr<ChunkStream>, AiError> stream(ChatRequest request) const override;

  const std::string& executable() const { return executable_; }
  const std::string& model() const { return model_; }
  CliToolKind kind() const { return kind_; }

 private:
  std::string executable_;
  std::string model_;
  CliToolKind kind_;
};

// Looks for the tool: PATH entries (absolute ones only), the user's tool folders, the
// npm folder under APPDATA, then /opt/homebrew/bin and /usr/local/bin.
std::optional<std::string> find_cli_binary(CliToolKind kind);
std::string flatten_prompt(const std::vector<ChatMessage>& messages);
std::vector<std::string> cli_arguments(CliToolKind kind, std::string_view model, bool streaming, bool has_workspace);
AiError cli_failure_error(int status, std::string_view output);

struct CliEventNone {};
using CliEvent = std::variant<CliEventNone, std::string, AiError>;
CliEvent parse_cli_event(CliToolKind kind, std::string_view line);
// Takes every complete line out of `buffer` (what follows the last line end stays) and
// joins the texts their events give; the first error event is the result instead. A
// tool's whole messages (codex) are paragraphs: a blank line goes before each one that
// follows a message already given, in this call or an earlier one (`spoken`).
Result<std::string, AiError> take_complete_lines(std::string& buffer, CliToolKind kind, bool& spoken);
std::optional<std::string> parse_model_line(std::string_view line);

struct CliToolStatus {
  bool installed = false;
  std::string path;
  std::string version;
};
// Runs the executable with "--version" within the probe limit.
CliToolStatus cli_tool_status(const std::string& executable);

}  // namespace tarnwick::ai
