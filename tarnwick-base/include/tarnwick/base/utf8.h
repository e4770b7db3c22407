#pragma once
// Lenient UTF-8 handling shared by every layer that shows repository text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Decodes bytes as UTF-8, replacing each maximal invalid subpart by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

struct Utf8Fault {
  std::size_t valid_up_to;           // bytes before the fault
  std::optional<std::size_t> length;  // length of the invalid sequence; none when the input ends mid-sequence
};
// None when the whole text is valid UTF-8.
std::optional<Utf8Fault> utf8_fault(std::string_view bytes);
inline bool is_utf8(std::string_view bytes) { return !utf8_fault(bytes).has_value(); }

// The code point that starts at byte `i` and its length in bytes (0 at the end): a byte
// that starts no valid sequence reads as U+FFFD of length 1.
std::size_t decode_utf8_at(std::string_view text, std::size_t i, char32_t& cp);
// Appends the UTF-8 bytes of a code point.
void append_utf8(std::string& out, char32_t cp);

// Characters of a text (Unicode scalar values; each byte of invalid UTF-8 counts as one),
// and its first `limit` of them.
std::size_t char_count(std::string_view text);
std::string_view first_chars(std::string_view text, std::size_t limit);

// Removes leading and trailing Unicode white space (the White_Space property).
std::string_view trim(std::string_view text);

// How much of a value an error text quotes.
inline constexpr std::size_t kQuotedPrefixBytes = 200;
// The text itself when it has at most `max` bytes, else its first `max` bytes or fewer
// (never cutting a UTF-8 sequence) followed by "…": an error never echoes a huge value.
std::string quoted_prefix(std::string_view text, std::size_t max = kQuotedPrefixBytes);

}  // namespace tarnwick
