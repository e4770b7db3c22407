/*
 * Lowers UTF-8 text one code point at a time, using a cached C.UTF-8 locale so the program's
 * current locale has no effect.
 */
#include "unicode.h"

#include "tarnwick/base/text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace tarnwick::ai {

namespace {
locale_t utf8_locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}
}  // namespace

std::string unicode_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  locale_t loc = utf8_locale();
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len = decode_utf8_at(s, i, cp);
    // A real U+FFFD takes three bytes, so length 1 marks a decoding failure.
    if (cp == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out += s[i];  // keep an invalid byte as it is
    } else if (cp == 0x130) {
      out += "i\xCC\x87";  // full mapping of U+0130: i + combining dot above
    } else if (cp < 0x80) {
      out += ascii_lower(static_cast<char>(cp));
    } else {
      // If the locale could not be created, non-ASCII letters stay unchanged.
      char32_t low = loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
      append_utf8(out, low);
    }
    i += len;
  }
  return out;
}

}  // namespace tarnwick::ai
