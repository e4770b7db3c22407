#include "engine/history/commit_text.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <optional>

#include "tarnwick/base/i18n.h"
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

// What iconv made of bytes: all of them converted, or where it stopped (none: iconv knows
// neither encoding).
struct Converted {
  std::optional<std::string> bytes;
  std::optional<std::size_t> stopped_at;
};

Converted convert(const char* to_encoding, const char* from_encoding, std::string_view raw) {
  iconv_t cd = ::iconv_open(to_encoding, from_encoding);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(raw.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(raw.data());
  std::size_t in_left = raw.size();
  std::size_t used = 0;
  bool flushing = false;
  Converted result;
  while (true) {
    char* to = out.data() + used;
    std::size_t to_left = out.size() - used;
    std::size_t rc = flushing ? ::iconv(cd, nullptr, nullptr, &to, &to_left) : ::iconv(cd, &in, &in_left, &to, &to_left);
    used = out.size() - to_left;
    if (rc != static_cast<std::size_t>(-1)) {
      if (flushing) {
        out.resize(used);
        result.bytes = std::move(out);
        break;
      }
      flushing = true;  // a stateful encoding may still owe its closing bytes
      continue;
    }
    if (errno != E2BIG) {  // an invalid or cut sequence, or one the target cannot hold
      result.stopped_at = raw.size() - in_left;
      break;
    }
    out.resize(out.size() * 2);
  }
  ::iconv_close(cd);
  return result;
}

// The bytes converted from `encoding` to UTF-8; none when iconv cannot convert all of them.
std::optional<std::string> to_utf8(const char* encoding, std::string_view raw) {
  Converted c = convert("UTF-8", encoding, raw);
  if (!c.bytes && !c.stopped_at) c = convert("UTF-8", fallback_spelling(encoding), raw);
  return std::move(c.bytes);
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
  const auto converted = to_utf8(encoding, whole);
  if (!converted) return lossy_utf8(raw);
  // git then reads every text from the commit converted: under an encoding that is no
  // superset of ASCII (UTF-16, UTF-32, whose names a commit can carry though its bytes are
  // never theirs), no header line is left, and git finds neither names nor message.
  if (converted->rfind("tree ", 0) != 0) return {};
  return text_in_encoding(encoding, raw);
}

Result<std::string, GitError> message_in_encoding(const std::optional<std::string>& encoding,
                                                  const std::string& message) {
  if (!encoding || !converts(encoding->c_str())) return message;
  const std::string shown = lossy_utf8(*encoding);
  Converted c = convert(encoding->c_str(), "UTF-8", message);
  if (!c.bytes && !c.stopped_at) c = convert(fallback_spelling(encoding->c_str()), "UTF-8", message);
  // An encoding iconv does not know, or one that writes NUL bytes (UTF-16 and the like):
  // git would store the UTF-8 bytes under its name.
  const bool writes_nul = c.bytes && message.find('\0') == std::string::npos && c.bytes->find('\0') != std::string::npos;
  if (!c.stopped_at && (!c.bytes || writes_nul))
    return err(GitError::Message{translate("error.commit.encodingUnknown", {{"encoding", shown}})});
  if (c.stopped_at) {
    // The character iconv stopped at: the UTF-8 sequence that starts there.
    std::size_t end = *c.stopped_at + 1;
    while (end < message.size() && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) ++end;
    const std::string character = lossy_utf8(std::string_view(message).substr(*c.stopped_at, end - *c.stopped_at));
    return err(GitError::Message{
        translate("error.commit.encodingCannotHold", {{"encoding", shown}, {"character", character}})});
  }
  return std::move(*c.bytes);
}

}  // namespace tarnwick::git
