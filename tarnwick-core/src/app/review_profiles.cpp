#include "tarnwick/core/review_profiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tarnwick/base/utf8.h"

namespace tarnwick::core {
namespace {

constexpr std::string_view kDefaultFolder = ".tarnwick/review-profiles";

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i])) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The whole file as text; none when it is no regular file, cannot be read or is not UTF-8.
std::optional<std::string> read_profile_file(int dir_fd, const char* name) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string content;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      content.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  if (!is_utf8(content)) return std::nullopt;
  return content;
}

// The first `limit` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == limit) return text.substr(0, i);
    ++chars;
  }
  return text;
}

// The id of a "<id>.md" file name (extension exactly "md"; a name whose only dot is its
// first character has no extension).
std::optional<std::string> profile_id(std::string_view name) {
  if (name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  if (name.substr(dot + 1) != "md") return std::nullopt;
  std::string_view stem = name.substr(0, dot);
  if (!is_utf8(stem)) return std::nullopt;
  return std::string(stem);
}

}  // namespace

Result<std::filesystem::path, AppError> review_profiles_dir(const std::string& workdir,
                                                           const std::optional<std::string>& dir) {
  std::string text = dir ? std::string(trim(*dir)) : std::string();
  if (text.empty()) text = kDefaultFolder;
  auto refuse = [&] { return err(AppError::InvalidProfilesDir{text}); };
  if (is_separator(text[0])) return refuse();
  if (text.size() >= 2 && ascii_letter(text[0]) && text[1] == ':') return refuse();
  if (text == "." || (text.size() >= 2 && text[0] == '.' && is_separator(text[1]))) return refuse();
  std::filesystem::path folder(workdir);
  for (std::string_view part : components(text)) {
    if (part == "..") return refuse();
    if (part.empty() || part == ".") continue;
    folder /= std::string(part);
  }
  return folder;
}

ReviewProfile parse_review_profile(std::string id, std::string_view text) {
  ReviewProfile p;
  std::size_t nl = text.find('\n');
  std::string_view first = text.substr(0, nl);
  if (nl != std::string_view::npos && !first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (!text.empty() && first.substr(0, 2) == "# ") {
    p.name = std::string(trim(first.substr(2)));
    // The following lines joined by "\n": CR LF line ends become LF.
    std::string rest;
    std::string_view tail = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    bool first_line = true;
    while (!tail.empty()) {
      std::size_t end = tail.find('\n');
      std::string_view line = tail.substr(0, end);
      if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!first_line) rest.push_back('\n');
      rest.append(line);
      first_line = false;
      if (end == std::string_view::npos) break;
      tail.remove_prefix(end + 1);
    }
    p.instructions = std::string(trim(rest));
  } else {
    p.name = id;
    p.instructions = std::string(trim(text));
  }
  p.id = std::move(id);
  return p;
}

std::vector<ReviewProfile> list_review_profiles(const std::string& workdir, const std::filesystem::path& folder) {
  std::vector<ReviewProfile> out;
  // Repository content decides what the folder holds, so nothing is reached through a
  // symbolic link below the working tree: a checked-out link must not bring a file from
  // elsewhere on the machine to the page (and on to an AI service).
  const std::filesystem::path inside = folder.lexically_relative(workdir);
  if (inside.empty() || *inside.begin() == "..") return out;
  int dir_fd = ::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return out;
  for (const auto& part : inside) {
    if (part.empty() || part == ".") continue;
    int next = ::openat(dir_fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    ::close(dir_fd);
    if (next < 0) return out;
    dir_fd = next;
  }
  DIR* d = ::fdopendir(dir_fd);
  if (!d) {
    ::close(dir_fd);
    return out;
  }
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(d);
    if (!entry) break;
    auto id = profile_id(entry->d_name);
    if (!id) continue;
    auto text = read_profile_file(dir_fd, entry->d_name);
    if (!text) continue;
    out.push_back(parse_review_profile(std::move(*id), first_chars(*text, kReviewProfileMaxChars)));
  }
  ::closedir(d);
  std::stable_sort(out.begin(), out.end(), [](const ReviewProfile& a, const ReviewProfile& b) { return a.id < b.id; });
  return out;
}

}  // namespace tarnwick::core
