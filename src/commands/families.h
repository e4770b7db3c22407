#pragma once
// Every command family's table of commands. Each family lives in its own file.
#include <span>

#include "commands/mod.h"

namespace tarnwick::app {

std::span<const CommandDef> window_commands();  // has_mica, core_version, set_window_theme, set_locale, available_languages

}  // namespace tarnwick::app
