// Window and language commands: all synchronous, answered on the main thread.
#include "commands/families.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::app {
namespace {

void has_mica(Call& c) { c.resolve(c.state()->mica_active.load()); }

void core_version(Call& c) { c.resolve("tarnwick-core v1.2.1"); }

void set_window_theme(Call& c) {
  std::optional<bool> dark = c.opt_boolean("dark");
  if (fw::Window* w = c.window()) {
    if (auto failure = w->set_theme(dark)) return c.reject(CommandError::internal(*failure));
  }
  c.resolve(nullptr);
}

constexpr std::pair<const char*, const char*> kLanguages[] = {{"es", "Español"}, {"en", "English"}, {"fr", "Français"}};

// Only the codes of the three languages are taken: any other text would be kept for
// nothing (translation falls back to Spanish) and an unbounded one held the window.
void set_locale_cmd(Call& c) {
  std::string code = c.text("code");
  bool known = false;
  for (auto [lang, name] : kLanguages) known = known || code == lang;
  if (!known)
    c.fail_arg("code", "invalid value: string " + json_quote(quoted_prefix(code)) + ", expected one of es, en, fr");
  tarnwick::set_locale(code);
  c.resolve(nullptr);
}

void available_languages(Call& c) {
  Json list = Json::array();
  for (auto [code, name] : kLanguages) {
    Json o = Json::object();
    o["code"] = code;
    o["nativeName"] = name;
    list.push_back(std::move(o));
  }
  c.resolve(list);
}

constexpr CommandDef kCommands[] = {
    {"has_mica", has_mica, true},
    {"core_version", core_version, true},
    {"set_window_theme", set_window_theme, true},
    {"set_locale", set_locale_cmd, true},
    {"available_languages", available_languages, true},
};

}  // namespace

std::span<const CommandDef> window_commands() { return kCommands; }

}  // namespace tarnwick::app
