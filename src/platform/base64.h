#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding), as icons, keys and signatures use it.
#include <string>
#include <string_view>

#include "tarnwick/base/result.h"

namespace tarnwick::platform {

std::string base64_encode(std::string_view bytes);

// Decodes padded standard base64. Failures read like "Invalid symbol 33, offset 4.",
// "Invalid last symbol 66, offset 3.", "Invalid padding" or "Invalid input length".
Result<std::string, std::string> base64_decode(std::string_view text);

}  // namespace tarnwick::platform
