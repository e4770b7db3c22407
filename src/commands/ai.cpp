// AI configuration commands: presets and custom endpoints, the active provider and its
// models, the prompt settings, and the status of an AI command-line tool.
#include "commands/families.h"
#include "tarnwick/ai/cli.h"
#include "tarnwick/ai/openai.h"
#include "tarnwick/ai/registry.h"
#include "tarnwick/ai/url.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::app {
namespace {

using core::AppError;
using ai::AiError;

AppError ai_error(AiError e) { return AppError(std::move(e)); }
AppError ai_other(std::string text) { return AppError(AiError(AiError::Other{std::move(text)})); }

ai::SharedHttpClient new_client() { return std::make_shared<const ai::HttpClient>(ai::provider_http_settings()); }

// Only AnthropicCompatible selects its own class; any other kind gets the OpenAI-compatible one.
// Each call makes a new HTTP client, so providers built here share none. The key is moved into the
// config and is not left with the caller.
ai::SharedProvider http_provider(ai::ProviderKind kind, std::string base_url, std::string model, ai::SecretText key) {
  ai::HttpProviderConfig config{std::move(base_url), std::move(key), std::move(model), new_client()};
  if (kind == ai::ProviderKind::AnthropicCompatible)
    return std::make_shared<const ai::AnthropicCompatibleProvider>(std::move(config));
  return std::make_shared<const ai::OpenAiCompatibleProvider>(std::move(config));
}

// The order of choice is the typed path, then a binary found on the machine, then the bare
// executable name. A typed text of blanks only counts as empty and goes on to the search. The last
// step means that a name comes back even when nothing was found.
std::string tool_executable(ai::CliToolKind kind, std::string_view typed) {
  std::string_view t = trim(typed);
  if (!t.empty()) return std::string(t);
  if (auto found = ai::find_cli_binary(kind)) return *found;
  return std::string(ai::cli_executable_name(kind));
}

// Registration comes first, so that the id already has its provider when set_active is asked for
// it. A refusal by set_active is returned as the command's error.
Result<Unit, AppError> activate(core::AppStateInner& inner, std::string_view id, ai::SharedProvider provider) {
  inner.registry->register_provider(id, std::move(provider));
  if (auto r = inner.registry->set_active(id); !r.ok()) return err(ai_error(std::move(r).error()));
  return Unit{};
}

void configure_ai_preset(Call& c) {
  std::string preset = c.text("preset");
  std::string key = c.text("apiKey");
  auto inner = c.state()->inner;
  // The job's lambda is not mutable, so its captures are const. Holding the key through a shared
  // pointer still lets the job clear it or move it out.
  auto secret = std::make_shared<ai::SecretText>(ai::SecretText::take(key));
  run_blocking(c, [inner, preset, secret]() -> Result<Json, AppError> {
    auto parsed = ai::parse_ai_preset(preset);
    if (!parsed.ok()) return err(ai_error(std::move(parsed).error()));
    const ai::PresetInfo& info = ai::preset_info(parsed.value());
    ai::SharedProvider provider;
    if (info.tool) {
      // A command-line tool gets no API key, so one that was sent is dropped at once instead of
      // living on until the job is destroyed.
      secret->clear();
      // The empty first text makes tool_executable go straight to its search. The empty second one
      // stands where configure_ai_custom passes the model, so a preset names no model for the
      // tool.
      provider = std::make_shared<const ai::CliProvider>(tool_executable(*info.tool, ""), "", *info.tool);
    } else {
      provider = http_provider(info.kind, std::string(info.base_url), std::string(info.model), std::move(*secret));
    }
    TRY(activate(*inner, info.id, std::move(provider)));
    return Json(nullptr);
  });
}

// One command serves two kinds of provider, told apart by the protocol. For a command-line tool,
// baseUrl carries the path of the executable; otherwise it is a URL that must pass the check. Both
// ways register under the id "custom".
void configure_ai_custom(Call& c) {
  std::string protocol = c.text("protocol");
  std::string base_url = c.text("baseUrl");
  std::string model = c.text("model");
  std::string key = c.text("apiKey");
  auto inner = c.state()->inner;
  auto secret = std::make_shared<ai::SecretText>(ai::SecretText::take(key));
  run_blocking(c, [inner, protocol, base_url, model, secret]() -> Result<Json, AppError> {
    // This test has to come before the URL check, which would otherwise be given an executable
    // path.
    if (auto kind = ai::parse_cli_tool_kind(protocol)) {
      secret->clear();
      TRY(activate(*inner, "custom",
                   std::make_shared<const ai::CliProvider>(tool_executable(*kind, base_url), model, *kind)));
      return Json(nullptr);
    }
    // The result holds either a refusal or the accepted URL. Each case of the switch returns, so
    // the code below it can take the string out of the variant. The provider gets that checked
    // string, not the text as typed.
    auto checked = ai::check_base_url(trim(base_url));
    if (auto* refusal = std::get_if<ai::BaseUrlRefusal>(&checked)) {
      switch (refusal->problem) {
        case ai::BaseUrlProblem::Invalid:
          // The URL as typed, less any user information it carries.
          return err(ai_other(translate("error.ai.urlInvalid", {{"url", ai::display_url(base_url)}})));
        case ai::BaseUrlProblem::Scheme:
          return err(ai_other(translate("error.ai.scheme", {{"scheme", refusal->scheme}})));
        case ai::BaseUrlProblem::HttpOnly: return err(ai_other(translate("error.ai.httpOnly")));
        case ai::BaseUrlProblem::HostBlocked: return err(ai_other(translate("error.ai.hostBlocked")));
        case ai::BaseUrlProblem::QueryOrFragment: return err(ai_other(translate("error.ai.urlQuery")));
        case ai::BaseUrlProblem::UserInfo: return err(ai_other(translate("error.ai.urlUserInfo")));
      }
    }
    // The comparison ignores ASCII case, so "Anthropic" matches too. Any other protocol text, an
    // empty one included, is taken as OpenAI-compatible and not refused.
    auto kind = ascii_iequals(protocol, "anthropic") ? ai::ProviderKind::AnthropicCompatible
                                                     : ai::ProviderKind::OpenAiCompatible;
    TRY(activate(*inner, "custom",
                 http_provider(kind, std::get<std::string>(std::move(checked)), model, std::move(*secret))));
    return Json(nullptr);
  });
}

// Only looks the preset up: the registry is not touched and the active provider stays as it was.
// An unknown preset name is an error, as in configure_ai_preset.
void preset_defaults(Call& c) {
  std::string preset = c.text("preset");
  run_blocking(c, [preset]() -> Result<Json, AppError> {
    auto parsed = ai::parse_ai_preset(preset);
    if (!parsed.ok()) return err(ai_error(std::move(parsed).error()));
    const auto& info = ai::preset_info(parsed.value());
    Json out = Json::object();
    out["protocol"] = std::string(info.protocol);
    out["baseUrl"] = std::string(info.base_url);
    out["model"] = std::string(info.model);
    return out;
  });
}

void active_ai_provider(Call& c) {
  auto inner = c.state()->inner;
  auto active = inner->registry->active();
  // Having no active provider is an ordinary answer here, null, while list_ai_models rejects in
  // the same state.
  if (!active.ok()) return c.resolve(nullptr);
  c.resolve(active.value()->name());
}

// Replaces the whole configuration and merges nothing with the old one. The new value is built
// completely before with() is entered, so the callback has only a move to do.
void set_prompt_config(Call& c) {
  auto record = c.record("config");
  core::PromptConfig config;
  config.language = record.text("language");
  config.commit_convention = record.text("commitConvention");
  config.detail_level = record.text("detailLevel");
  config.extra_instructions = record.text("extraInstructions");
  auto inner = c.state()->inner;
  inner->prompt_config.with([&](core::PromptConfig& p) { p = std::move(config); });
  c.resolve(nullptr);
}

// The model list and the tool check wait on the network or on a child for seconds: they
// run as blocking jobs, so that slow ones never hold every task thread and stall the
// other commands.
void list_ai_models(Call& c) {
  // The provider is picked before the job starts, so a missing one is refused without using a job.
  // The shared pointer captured below keeps it alive, and the job goes on asking the same provider
  // even if another becomes active meanwhile.
  auto active = c.state()->inner->registry->active();
  if (!active.ok()) return c.reject(CommandError::from_app_error(ai_error(std::move(active).error())));
  ai::SharedProvider provider = std::move(active).value();
  run_blocking(c, [provider]() -> Result<Json, AppError> {
    auto models = provider->list_models();
    if (!models.ok()) return err(ai_error(std::move(models).error()));
    Json list = Json::array();
    for (auto& m : models.value()) list.push_back(m);
    return list;
  });
}

void ai_cli_status(Call& c) {
  std::string preset = c.text("preset");
  std::string binary = c.text("binary");
  auto kind = ai::parse_cli_tool_kind(preset);
  // An unknown tool name is refused before any job starts, and the error carries the name as it
  // was sent.
  if (!kind) return c.reject(CommandError::from_app_error(ai_error(AiError(AiError::ProviderNotFound{preset}))));
  run_blocking(c, [kind = *kind, binary]() -> Result<Json, AppError> {
    // The binary goes through the same choice as in configure_ai_custom, so an empty one reports
    // on the tool that would be found. Nothing is registered.
    auto status = ai::cli_tool_status(tool_executable(kind, binary));
    Json out = Json::object();
    out["installed"] = status.installed;
    out["path"] = status.path;
    out["version"] = status.version;
    return out;
  });
}

// The third field is true for the two commands that do their work in place, and false for those
// that hand it to run_blocking. Keep the two in step when a command changes from one way to the
// other.
constexpr CommandDef kCommands[] = {
    {"configure_ai_preset", configure_ai_preset, false},
    {"configure_ai_custom", configure_ai_custom, false},
    {"preset_defaults", preset_defaults, false},
    {"active_ai_provider", active_ai_provider, true},
    {"set_prompt_config", set_prompt_config, true},
    {"list_ai_models", list_ai_models, false},
    {"ai_cli_status", ai_cli_status, false},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const CommandDef> ai_commands() { return kCommands; }

}  // namespace tarnwick::app
