#pragma once
// Files of the working tree that the program reads or writes on its own account (review
// guidelines, review profiles). The tree's content comes from whoever made the repository,
// so nothing is reached through a symbolic link below the tree's root, only regular files
// are read, and reads are bounded.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/base/os_error.h"
#include "tarnwick/base/result.h"

namespace tarnwick::core {

// An open folder descriptor, closed on release.
class DirFd {
 public:
  DirFd() = default;
  explicit DirFd(int fd) : fd_(fd) {}
  DirFd(DirFd&& o) noexcept : fd_(o.release()) {}
  DirFd& operator=(DirFd&& o) noexcept;
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  ~DirFd();
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_ = -1;
};

enum class TreeDirFault { Missing, Link, Other };
struct TreeDirError {
  TreeDirFault fault;
  IoError error;
};

// The folder `parts` (plain names) below `root`, each component opened without following
// a link; with `create`, missing components are made. A component that is a symbolic
// link fails with Link, whatever it points to. `made_from`, when given, receives the index
// of the first component this call made (the size of `parts` when it made none), on
// failure as well.
Result<DirFd, TreeDirError> open_tree_dir(const std::string& root, const std::vector<std::string>& parts, bool create,
                                          std::size_t* made_from = nullptr);

// Removes the folders parts[from], … below `root` that are empty, the deepest first, and
// stops at the first that holds anything; nothing is reached through a link, and a
// folder that cannot be removed is left as it is.
void remove_empty_tree_dirs(const std::string& root, const std::vector<std::string>& parts, std::size_t from);

// The first bytes of a regular file `name` directly in `dir` (never through a link): at most
// `max_bytes`, `truncated` telling whether the file holds more. None when it is no regular
// file or cannot be read.
struct BoundedRead {
  std::string bytes;
  bool truncated = false;
};
std::optional<BoundedRead> read_regular_at(int dir, const std::string& name, std::size_t max_bytes);

// The same for a relative path of plain names separated by "/" below `root`.
std::optional<BoundedRead> read_tree_file(const std::string& root, std::string_view relative, std::size_t max_bytes);

// UTF-8 text of a bounded read: a read cut inside a character loses that character's
// start; none when the bytes are not UTF-8.
std::optional<std::string> utf8_text_of(BoundedRead read);

}  // namespace tarnwick::core
