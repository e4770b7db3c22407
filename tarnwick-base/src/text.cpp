/*
 * Cuts, quotes and compares texts by their bytes, turning to the UTF-8 code only to recognise
 * white space. The splitters return views into the caller's text, so that text must outlive their
 * results. They differ at the tail: split_lines and split_fields give no piece after a closing
 * separator, split_every gives an empty one, and path_components then drops the empty stretches.
 */
#include "tarnwick/base/text.h"

#include "tarnwick/base/utf8.h"

namespace tarnwick {

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits behind it is copied as it stands: "%4" and "%zz" stay, while
    // "%41" gives 4 * 16 + 1 = 65, an 'A'.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      // With the loop's own step this passes the whole escape, so decoded output is not decoded
      // again: "%2541" gives "%41".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text, LineEnds ends, std::size_t limit) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < limit) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without "\n" loses its "\r" only in the kCrLfOrFinalCr mode. At most one "\r"
    // goes: "a\r\r\n" gives "a\r".
    const bool cut_cr = nl != std::string_view::npos || ends == LineEnds::kCrLfOrFinalCr;
    if (cut_cr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Needed before the step below: npos + 1 wraps to 0, so nothing would be removed and the same
    // line would be added again.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::size_t count_lines(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  // An unterminated last line counts too, which keeps the result equal to the size of an unlimited
  // split_lines: "a\nb" has one "\n" and two lines.
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

std::vector<std::string_view> split_fields(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  while (!text.empty()) {
    auto end = text.find(separator);
    fields.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return fields;
}

std::vector<std::string_view> split_every(std::string_view text, char separator) {
  return split_every(text, std::string_view(&separator, 1));
}

std::vector<std::string_view> split_every(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> stretches;
  // No test for empty text here: n separators always give n + 1 stretches, so "" gives one empty
  // stretch.
  while (true) {
    auto end = text.find_first_of(separators);
    stretches.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return stretches;
    text.remove_prefix(end + 1);
  }
}

bool has_windows_root(std::string_view path) {
  if (!path.empty() && is_windows_path_separator(path.front())) return true;
  const bool letter = path.size() >= 2 && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
  return letter && path[1] == ':';
}

std::vector<std::string_view> path_components(std::string_view path, std::string_view separators) {
  std::vector<std::string_view> parts;
  // A leading separator leaves no trace, so "/a" and "a" give the same parts. ".." is kept and not
  // resolved.
  for (std::string_view stretch : split_every(path, separators))
    if (!stretch.empty() && stretch != ".") parts.push_back(stretch);
  return parts;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Between single quotes the shell takes every byte literally but the quote itself, so the word
    // is closed, an escaped quote added and the word reopened.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

namespace {

// The length of the UTF-8 sequence at the start of `s` (1 for a byte that starts none).
std::size_t sequence_length(std::string_view s) {
  // `s` must not be empty. Only the first byte is looked at; the bytes after it are not checked.
  unsigned char b = static_cast<unsigned char>(s[0]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end counts as one byte, so a step of this length never passes the
  // end.
  return n <= s.size() ? n : 1;
}

bool starts_with_space(std::string_view s) { return trim(s.substr(0, sequence_length(s))).empty(); }

}  // namespace

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && starts_with_space(text.substr(i))) i += sequence_length(text.substr(i));
    std::size_t start = i;
    while (i < text.size() && !starts_with_space(text.substr(i))) i += sequence_length(text.substr(i));
    // White space at the end of the text leaves start == i, which must not become an empty word.
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // With equal sizes the prefix test covers both texts whole.
  return a.size() == b.size() && ascii_istarts_with(a, b);
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  return true;
}

}  // namespace tarnwick
