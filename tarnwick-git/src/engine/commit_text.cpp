#include "engine/commit_text.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <optional>

#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

bool names_utf8(const char* name) { return !::strcasecmp(name, "utf-8") || !::strcasecmp(name, "utf8"); }

// git's second try when iconv knows a spelling of a name but not the one given.
const char* fallback_spelling(const char* name) {
  if (names_utf8(name)) return "UTF-8";
  if (!::strcasecmp(name, "latin-1")) return "ISO-8859-1";
  return name;
}

// The bytes converted from `encoding` to UTF-8; none when iconv cannot convert all of them.
std::optional<std::string> to_utf8(const char* encoding, std::string_view raw) {
  iconv_t cd = ::iconv_open("UTF-8", encoding);
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = ::iconv_open("UTF-8", fallback_spelling(encoding));
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(raw.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(raw.data());
  std::size_t in_left = raw.size();
  std::size_t used = 0;
  bool flushing = false;
  std::optional<std::string> result;
  while (true) {
    char* to = out.data() + used;
    std::size_t to_left = out.size() - used;
    std::size_t rc = flushing ? ::iconv(cd, nullptr, nullptr, &to, &to_left) : ::iconv(cd, &in, &in_left, &to, &to_left);
    used = out.size() - to_left;
    if (rc != static_cast<std::size_t>(-1)) {
      if (flushing) {
        out.resize(used);
        result = std::move(out);
        break;
      }
      flushing = true;  // a stateful encoding may still owe its closing bytes
      continue;
    }
    if (errno != E2BIG) break;  // an invalid or cut sequence: git keeps the text as stored
    out.resize(out.size() * 2);
  }
  ::iconv_close(cd);
  return result;
}

bool converts(const char* encoding) { return encoding && *encoding && !names_utf8(encoding); }

std::string text_in_encoding(const char* encoding, std::string_view raw) {
  if (converts(encoding)) {
    if (auto converted = to_utf8(encoding, raw)) {
      if (is_utf8(*converted)) return std::move(*converted);
    }
  }
  return lossy_utf8(raw);
}

}  // namespace

std::string commit_text(const git_commit* commit, const char* raw) {
  if (!raw) return {};
  const char* encoding = git_commit_message_encoding(commit);
  if (!converts(encoding)) return lossy_utf8(raw);
  // git converts the whole commit, its header lines and its message, or nothing of it.
  const char* header = git_commit_raw_header(commit);
  const char* message = git_commit_message_raw(commit);
  std::string whole = std::string(header ? header : "") + "\n" + (message ? message : "");
  if (!to_utf8(encoding, whole)) return lossy_utf8(raw);
  return text_in_encoding(encoding, raw);
}

}  // namespace tarnwick::git
