#include "tarnwick/base/text.h"

#include <unistd.h>

#include <cerrno>

namespace tarnwick {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

Result<std::string, IoError> read_all_and_close(int fd) {
  std::string content;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      content.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      IoError e = IoError::from_current_errno();
      ::close(fd);
      return err(e);
    }
  }
  ::close(fd);
  return content;
}

}  // namespace tarnwick
