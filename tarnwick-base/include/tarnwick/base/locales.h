#pragma once
#include <string_view>

namespace tarnwick::base {
// The raw bytes of the embedded locale table for "es", "en" or "fr"; empty for any other code.
std::string_view locale_table_text(std::string_view code);
}
