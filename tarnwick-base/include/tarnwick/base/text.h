#pragma once
// Small text helpers shared by every layer: the one line splitter, field splitters, path
// components, shell quoting and line-break check of the back end.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/base/os_error.h"
#include "tarnwick/base/result.h"

namespace tarnwick {

// Which "\r" a line loses.
enum class LineEnds {
  // the "\r" of a "\r\n", and one at the very end of the text (a last line without "\n")
  kCrLfOrFinalCr,
  // only the "\r" of a "\r\n": a last line without "\n" keeps its "\r"
  kCrLfOnly,
};

// The lines of a text, cut at "\n" with a "\r" before it removed (see LineEnds for a last
// line without "\n"); a final line break starts no further line and an empty text has
// none. At most `limit` lines.
std::vector<std::string_view> split_lines(std::string_view text, LineEnds ends = LineEnds::kCrLfOrFinalCr,
                                          std::size_t limit = std::numeric_limits<std::size_t>::max());

// The number of lines split_lines finds: the "\n"s, and one more when the text does not end
// with one.
std::size_t count_lines(std::string_view text);

// The fields of a text cut at every `separator`, empty ones included; a separator at the
// very end closes the last field and starts none (git's NUL-ended "-z" records), and an
// empty text has none. Cut at "\n", these are the lines with every "\r" kept.
std::vector<std::string_view> split_fields(std::string_view text, char separator);

// Every stretch of a text between its separators: n separators give n + 1 stretches, so one
// at either end gives an empty stretch there and an empty text is one empty stretch (the
// parts of a dotted number, where an empty part is a fault to see).
std::vector<std::string_view> split_every(std::string_view text, char separator);
// The same, cut at each character that is one of `separators`.
std::vector<std::string_view> split_every(std::string_view text, std::string_view separators);

// The separators of the path checks that follow Windows rules on every platform; everywhere
// else a path's only separator is "/" and a backslash is a character of a name.
inline constexpr std::string_view kWindowsPathSeparators = "/\\";
inline bool is_windows_path_separator(char c) { return kWindowsPathSeparators.find(c) != std::string_view::npos; }
// Whether a path is absolute by those rules: it begins with a separator (UNC shares and
// device paths such as \\?\ and \\.\ included) or with an ASCII drive letter and its colon.
bool has_windows_root(std::string_view path);

// The named components of a path: the stretches between its separators (each character of
// `separators` is one), less the empty ones and ".". A ".." stays for the caller to judge.
std::vector<std::string_view> path_components(std::string_view path, std::string_view separators = "/");

// The runs of characters that are not Unicode white space.
std::vector<std::string_view> split_words(std::string_view text);

// The text as one word of a POSIX shell: in single quotes, each single quote in it written
// as '\''.
std::string shell_quote(std::string_view text);

// ASCII letters A to Z lower-cased, every other byte kept: no locale, no Unicode mapping
// (the case of protocol words, schemes, header names and keywords).
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
// Whether two texts are the same once ASCII letters are lower-cased.
bool ascii_iequals(std::string_view a, std::string_view b);
// Whether `text` begins with `prefix` once ASCII letters are lower-cased.
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

// Whether the text holds a "\r" or a "\n".
inline bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Whether the text holds a NUL byte.
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The bytes of a text with every "%" followed by two hexadecimal digits replaced by the
// byte they name; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace tarnwick
