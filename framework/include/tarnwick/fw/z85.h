#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::fw {

// ZeroMQ Z85: each 4-byte group, read big-endian, becomes 5 characters. The input length
// must be a multiple of 4 (none otherwise).
std::optional<std::string> z85_encode(std::string_view bytes);
std::optional<std::string> z85_decode(std::string_view text);

// A fresh invoke key: 16 bytes from the system's random generator as 20 Z85 characters.
std::string make_invoke_key();

// Compares in time that depends only on the lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tarnwick::fw
