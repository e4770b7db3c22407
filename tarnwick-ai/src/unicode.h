#pragma once
// Unicode case mapping used by the AI layer (the C library's tables, C.UTF-8).
#include <string>
#include <string_view>

namespace tarnwick::ai {

// Lower case by the Unicode mapping; invalid UTF-8 bytes are kept as they are.
std::string unicode_lower(std::string_view text);
// ASCII letters A-Z lower-cased, everything else kept.
std::string ascii_lower(std::string_view text);
// Number of Unicode scalar values (invalid bytes count one each).
std::size_t count_chars(std::string_view text);
// The first n scalar values (invalid bytes counted one each).
std::string_view first_chars(std::string_view text, std::size_t n);
// Decodes one code point at byte i; returns its length (0 at the end), cp = U+FFFD for a bad byte (length 1).
std::size_t decode_at(std::string_view text, std::size_t i, char32_t& cp);
void append_utf8(std::string& out, char32_t cp);

}  // namespace tarnwick::ai
