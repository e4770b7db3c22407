/*
 * Checks, decodes, writes and trims UTF-8, with decode_one deciding what is a valid sequence.
 * lossy_utf8 and utf8_fault take the length of a bad part from it, while decode_utf8_at steps over
 * a single byte of bad input. char_count, first_chars and trim walk by decode_utf8_at, so the cut
 * sequence E2 82 counts as two characters there but becomes one U+FFFD in lossy_utf8.
 */
#include "tarnwick/base/utf8.h"

#include <cstdint>

namespace tarnwick {
namespace {

// Length of the valid sequence starting at s[i], or 0 with `bad` set to the length of the
// maximal invalid subpart (at least 1). `truncated` is set when input ends mid-sequence.
std::size_t decode_one(std::string_view s, std::size_t i, std::size_t& bad, bool& truncated) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  truncated = false;
  if (c < 0x80) return 1;
  std::size_t need;
  // The range of the second byte only; the later ones may be anything from 0x80 to 0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 fall to the last branch: they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // Below 0xA0 the value would be under 0x800, which two bytes hold. After 0xED, a second byte
    // above 0x9F would give a surrogate.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    // Below 0x90 the value would fit three bytes. After 0xF4, a second byte above 0x8F would pass
    // U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      truncated = true;
      bad = k;
      return 0;
    }
    unsigned char cc = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (cc < l || cc > h) {
      // The offending byte is left out, so that reading resumes at it: in E2 82 'x' the bad part
      // is 2 long and the 'x' survives.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    bool truncated = false;
    std::size_t n = decode_one(s, i, bad, truncated);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // `bad` is at least 1 whenever no sequence was found, so the loop moves on.
      i += bad;
    }
  }
  return out;
}

std::optional<Utf8Fault> utf8_fault(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    bool truncated = false;
    std::size_t n = decode_one(s, i, bad, truncated);
    if (!n) {
      // No length here means that the text ended inside a sequence that more bytes could still
      // complete.
      if (truncated) return Utf8Fault{i, std::nullopt};
      return Utf8Fault{i, bad};
    }
    i += n;
  }
  return std::nullopt;
}

std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
  // 0 comes back only at the end, with `cp` left untouched; otherwise the result is at least 1, so
  // loops that add it to their index come to an end.
  if (i >= s.size()) return 0;
  std::size_t bad = 0;
  bool truncated = false;
  const std::size_t len = decode_one(s, i, bad, truncated);
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  switch (len) {
    case 0: cp = 0xFFFD; return 1;
    case 1: cp = b(i); break;
    // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    case 2: cp = ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F); break;
    case 3: cp = ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F); break;
    default:
      cp = ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
  return len;
}

// `cp` is not checked: a surrogate or a value above 0x10FFFF gives bytes that decode_one refuses.
// U+20AC takes the third branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  char32_t cp;
  for (std::size_t i = 0; i < text.size(); ++n) i += decode_utf8_at(text, i, cp);
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  char32_t cp;
  for (std::size_t k = 0; k < limit && i < text.size(); ++k) i += decode_utf8_at(text, i, cp);
  return text.substr(0, i);
}

std::string_view trim(std::string_view s) {
  // Both ends: decode one code point at a time; the text is expected to be valid UTF-8,
  // and an invalid byte (U+FFFD, no white space) stops the trim there.
  auto code_at = [&](std::size_t i, std::size_t& len) -> char32_t {
    char32_t cp = 0;
    len = decode_utf8_at(s, i, cp);
    return cp;
  };
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len;
    char32_t c = code_at(start, len);
    if (!len || !is_white_space(c)) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    std::size_t p = end - 1;
    while (p > start && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    std::size_t len;
    char32_t c = code_at(p, len);
    // The sequence found must reach exactly to `end`. In "a \x80" the step back lands on the
    // space, whose length of 1 stops short of the stray byte, so nothing is cut.
    if (!len || p + len != end || !is_white_space(c)) break;
    end = p;
  }
  return s.substr(start, end - start);
}

std::string quoted_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // `max` counts bytes, without the ellipsis added below. For "a\xC3\xA9" and 2 the cut falls on
  // A9 and moves back to 1, leaving "a" and the ellipsis.
  std::size_t cut = max;
  // Back to the start of the sequence the cut falls into.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace tarnwick
