#include "engine/filters/working_tree_encoding.h"

#include <git2.h>
#include <git2/sys/filter.h>
#include <iconv.h>
#include <strings.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "engine/foundation/libgit2.h"
#include "engine/foundation/repo_config.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

constexpr const char* kUtf8 = "UTF-8";
// Between libgit2's line-ending (0) and ident (100) filters and the drivers (200): run in
// this order to the working tree and the other way round to the object store.
constexpr int kPriority = 150;

// What follows "utf" (any case) and an optional '-'; none for a name of another family.
std::optional<std::string_view> utf_rest(std::string_view name) {
  if (name.size() < 3 || strncasecmp(name.data(), "utf", 3) != 0) return std::nullopt;
  name.remove_prefix(3);
  if (!name.empty() && name.front() == '-') name.remove_prefix(1);
  return name;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// git's same_utf_encoding: "UTF-16LE", "utf16le" and "Utf-16le" are one name.
bool same_utf(std::string_view a, std::string_view b) {
  const auto ra = utf_rest(a), rb = utf_rest(b);
  return ra && rb && equal_ignoring_case(*ra, *rb);
}

bool same_encoding(std::string_view a, std::string_view b) { return same_utf(a, b) || equal_ignoring_case(a, b); }

bool is_utf8_name(std::string_view name) { return equal_ignoring_case(name, "utf-8") || equal_ignoring_case(name, "utf8"); }

// The spelling iconv is tried with when it does not know the user's.
std::string fallback_name(const std::string& name) {
  if (is_utf8_name(name)) return kUtf8;
  if (equal_ignoring_case(name, "latin-1")) return "ISO-8859-1";
  return name;
}

constexpr char kUtf16Be[] = {'\xFE', '\xFF'};
constexpr char kUtf16Le[] = {'\xFF', '\xFE'};
constexpr char kUtf32Be[] = {'\0', '\0', '\xFE', '\xFF'};
constexpr char kUtf32Le[] = {'\xFF', '\xFE', '\0', '\0'};

template <std::size_t N>
bool starts_with(std::string_view data, const char (&bom)[N]) {
  return data.size() >= N && std::memcmp(data.data(), bom, N) == 0;
}

bool has_utf16_bom(std::string_view d) { return starts_with(d, kUtf16Be) || starts_with(d, kUtf16Le); }
bool has_utf32_bom(std::string_view d) { return starts_with(d, kUtf32Be) || starts_with(d, kUtf32Le); }

bool prohibited_bom(std::string_view enc, std::string_view data) {
  return ((same_utf("UTF-16BE", enc) || same_utf("UTF-16LE", enc)) && has_utf16_bom(data)) ||
         ((same_utf("UTF-32BE", enc) || same_utf("UTF-32LE", enc)) && has_utf32_bom(data));
}

bool missing_bom(std::string_view enc, std::string_view data) {
  return (same_utf(enc, "UTF-16") && !has_utf16_bom(data)) || (same_utf(enc, "UTF-32") && !has_utf32_bom(data));
}

// iconv over the whole input, as git runs it: no final reset of a shift state.
std::optional<std::string> convert(iconv_t conv, std::string_view in, std::size_t bom_len) {
  std::string out(bom_len + in.size() + 32, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  std::size_t used = bom_len;
  for (;;) {
    char* dst = out.data() + used;
    std::size_t dst_left = out.size() - used;
    const std::size_t rc = ::iconv(conv, &src, &src_left, &dst, &dst_left);
    used = static_cast<std::size_t>(dst - out.data());
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno != E2BIG) return std::nullopt;
    out.resize(used + src_left * 2 + 32);
  }
  out.resize(used);
  return out;
}

// Whether the content of `enc` is checked to come back the same: `list` (the configured
// core.checkRoundtripEncoding, else "SHIFT-JIS") names it, by git's reading: its first
// occurrence, ignoring case, must stand between the ends, blanks and commas.
bool checks_roundtrip(const std::string& list, const std::string& enc) {
  if (enc.empty()) return false;
  const auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string l = lower(list);
  const std::size_t at = l.find(lower(enc));
  if (at == std::string::npos) return false;
  const std::size_t next = at + enc.size();
  const bool starts = at == 0 || std::isspace(static_cast<unsigned char>(l[at - 1])) || l[at - 1] == ',';
  const bool ends = next == l.size() || std::isspace(static_cast<unsigned char>(l[next])) || l[next] == ',';
  return starts && ends;
}

// As git reads it: the conversion is ours alone (libgit2 knows no working-tree-encoding),
// and it stands for git's own stage.
std::string roundtrip_list(git_repository* repo) {
  if (!repo) return "SHIFT-JIS";
  return RepoConfig::as_git_reads(repo).text("core.checkRoundtripEncoding").value_or("SHIFT-JIS");
}

int fail_with(const std::string& text) {
  git_error_set_str(GIT_ERROR_FILTER, text.c_str());
  return -1;
}

// One file to convert between the encoding its working-tree-encoding attribute names and
// UTF-8, the encoding git stores.
struct EncodedFile {
  std::string encoding, path;
  bool to_odb = true;
  bool writing = true;  // into the object store (stage), not a comparison (status, diffs)
  git_repository* repo = nullptr;
};

int check_encoding(git_filter*, void** payload, const git_filter_source* src, const char** attr_values) {
  const char* value = attr_values ? attr_values[0] : nullptr;
  const git_attr_value_t kind = git_attr_value(value);
  // Unset ("-working-tree-encoding") names none, as unspecified does.
  if (kind == GIT_ATTR_VALUE_UNSPECIFIED || kind == GIT_ATTR_VALUE_FALSE) return GIT_PASSTHROUGH;
  EncodedFile file;
  file.path = git_filter_source_path(src) ? git_filter_source_path(src) : "";
  file.to_odb = git_filter_source_mode(src) == GIT_FILTER_TO_ODB;
  file.writing = !file.to_odb || (git_filter_source_flags(src) & GIT_FILTER_ALLOW_UNSAFE) == 0;
  file.repo = git_filter_source_repo(src);
  if (kind != GIT_ATTR_VALUE_STRING) {
    // Set without a value: git stops on it; a comparison takes the file as it is.
    if (!file.writing) return GIT_PASSTHROUGH;
    return fail_with(translate("error.encoding.notAName", {{"path", lossy_utf8(file.path)}}));
  }
  file.encoding = value;
  if (file.encoding.empty() || same_encoding(file.encoding, kUtf8)) return GIT_PASSTHROUGH;
  *payload = new EncodedFile(std::move(file));
  return 0;
}

void cleanup_encoding(git_filter*, void* payload) { delete static_cast<EncodedFile*>(payload); }

// The content converted on its way in, or the refusal of a write; none: it goes as it came.
struct Converted {
  std::optional<std::string> bytes;
  std::optional<std::string> refusal;
};

Converted to_git(const EncodedFile& file, std::string_view in) {
  const std::string path = lossy_utf8(file.path);
  const auto refuse = [&](std::string text) {
    Converted c;
    if (file.writing) c.refusal = std::move(text);
    return c;
  };
  if (const auto rest = utf_rest(file.encoding)) {
    if (prohibited_bom(file.encoding, in)) {
      const std::string stripped(rest->substr(0, rest->size() >= 2 ? rest->size() - 2 : 0));
      return refuse(translate("error.encoding.bomProhibited",
                              {{"path", path}, {"encoding", file.encoding}, {"suggested", "UTF-" + stripped}}));
    }
    if (missing_bom(file.encoding, in))
      return refuse(translate("error.encoding.bomRequired",
                              {{"path", path}, {"encoding", file.encoding}, {"suggested", "UTF-" + std::string(*rest)}}));
  }
  auto out = reencode(in, kUtf8, file.encoding);
  if (!out) return refuse(translate("error.encoding.failed", {{"path", path}, {"from", file.encoding}, {"to", kUtf8}}));
  if (file.writing && checks_roundtrip(roundtrip_list(file.repo), file.encoding)) {
    const auto back = reencode(*out, file.encoding, kUtf8);
    if (!back || *back != in)
      return refuse(translate("error.encoding.roundtrip", {{"path", path}, {"from", file.encoding}, {"to", kUtf8}}));
  }
  Converted c;
  c.bytes = std::move(out);
  return c;
}

std::atomic<std::size_t> g_largest_converted{std::size_t(512) << 20};

// The stream libgit2 writes a file's content to: kept whole, converted when it ends.
struct EncodingStream {
  git_writestream base;  // first: libgit2 holds a pointer to it
  EncodedFile* file;
  git_writestream* next;
  std::string input;
  bool passing = false;      // too large for a comparison to convert: it goes on as it came
  bool failed = false;       // a write failed; what close finds is not converted
  bool next_closed = false;

  int to_next(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t n = std::min<std::size_t>(bytes.size(), 1 << 16);
      if (int rc = next->write(next, bytes.data(), n); rc < 0) return rc;
      bytes.remove_prefix(n);
    }
    return 0;
  }

  // The next stream is closed on every road, once (a checkout's file waits for it), and the
  // failure keeps its own text. libgit2 does not close this stream after every failed write.
  int fail_closing_next(int rc) {
    const git_error* last = git_error_last();
    const std::string text = last && last->message ? last->message : "";
    failed = true;
    if (!next_closed) {
      next_closed = true;
      next->close(next);
    }
    if (!text.empty()) git_error_set_str(GIT_ERROR_FILTER, text.c_str());
    return rc;
  }

  int write(std::string_view bytes) {
    if (failed) return -1;
    if (passing) {
      if (int rc = to_next(bytes); rc < 0) return fail_closing_next(rc);
      return 0;
    }
    const std::size_t largest = largest_converted();
    if (input.size() > largest || bytes.size() > largest - input.size()) {
      if (file->writing)
        return fail_closing_next(fail_with(translate("error.encoding.tooLarge",
                                                     {{"path", lossy_utf8(file->path)},
                                                      {"mib", std::to_string(largest >> 20)},
                                                      {"encoding", file->encoding}})));
      // A comparison takes what it cannot convert as it is, as after a refusal.
      passing = true;
      const std::string held = std::move(input);
      input.clear();
      if (int rc = to_next(held); rc < 0) return fail_closing_next(rc);
      if (int rc = to_next(bytes); rc < 0) return fail_closing_next(rc);
      return 0;
    }
    input.append(bytes);
    return 0;
  }

  int close() {
    if (failed) return -1;
    if (passing) {
      next_closed = true;
      return next->close(next);
    }
    std::optional<std::string> out;
    if (!input.empty()) {
      if (file->to_odb) {
        Converted c = to_git(*file, input);
        if (c.refusal) return fail_closing_next(fail_with(*c.refusal));
        out = std::move(c.bytes);
      } else {
        out = reencode(input, file->encoding, kUtf8);  // none: written as it is, as git does
      }
    }
    if (int rc = to_next(out ? *out : input); rc < 0) return fail_closing_next(rc);
    next_closed = true;
    return next->close(next);
  }
};

int stream_write(git_writestream* s, const char* buffer, size_t len) {
  return reinterpret_cast<EncodingStream*>(s)->write(std::string_view(buffer, len));
}
int stream_close(git_writestream* s) { return reinterpret_cast<EncodingStream*>(s)->close(); }
void stream_free(git_writestream* s) { delete reinterpret_cast<EncodingStream*>(s); }

int stream_encoding(git_writestream** out, git_filter*, void** payload, const git_filter_source*,
                    git_writestream* next) {
  auto* stream = new EncodingStream{};
  stream->base.write = stream_write;
  stream->base.close = stream_close;
  stream->base.free = stream_free;
  stream->file = static_cast<EncodedFile*>(*payload);
  stream->next = next;
  *out = &stream->base;
  return 0;
}

}  // namespace

std::size_t largest_converted() { return g_largest_converted.load(); }
void set_largest_converted(std::size_t bytes) { g_largest_converted = bytes; }

std::optional<std::string> reencode(std::string_view in, const std::string& to_name, const std::string& from_name) {
  std::string from = from_name, to = to_name;
  // UTF-16LE-BOM reads as UTF-16 (whose mark says the order); written, it is UTF-16LE after
  // its mark, and UTF-16BE-BOM likewise.
  if (same_utf("UTF-16LE-BOM", from)) from = "UTF-16";
  std::string_view bom;
  if (same_utf("UTF-16LE-BOM", to)) {
    bom = std::string_view(kUtf16Le, sizeof kUtf16Le);
    to = "UTF-16LE";
  } else if (same_utf("UTF-16BE-BOM", to)) {
    bom = std::string_view(kUtf16Be, sizeof kUtf16Be);
    to = "UTF-16BE";
  }
  iconv_t conv = ::iconv_open(to.c_str(), from.c_str());
  if (conv == reinterpret_cast<iconv_t>(-1)) conv = ::iconv_open(fallback_name(to).c_str(), fallback_name(from).c_str());
  if (conv == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  auto out = convert(conv, in, bom.size());
  ::iconv_close(conv);
  if (out && !bom.empty()) std::memcpy(out->data(), bom.data(), bom.size());
  return out;
}

void register_working_tree_encoding() {
  static git_filter filter;
  git_filter_init(&filter, GIT_FILTER_VERSION);
  filter.attributes = "working-tree-encoding";
  filter.check = check_encoding;
  filter.stream = stream_encoding;
  filter.cleanup = cleanup_encoding;
  git_filter_register("tarnwick-working-tree-encoding", &filter, kPriority);
}

}  // namespace tarnwick::git
