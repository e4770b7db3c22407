#pragma once
// Unicode case mapping used by the AI layer (the C library's tables, C.UTF-8).
#include <string>
#include <string_view>

#include "tarnwick/base/utf8.h"

namespace tarnwick::ai {

// Lower case by the Unicode mapping; invalid UTF-8 bytes are kept as they are.
std::string unicode_lower(std::string_view text);

}  // namespace tarnwick::ai
