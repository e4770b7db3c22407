#include "engine/foundation/git_folder_files.h"

#include <cerrno>

#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {

Result<std::optional<std::string>, GitError> read_git_folder_file(const std::string& path, std::uint64_t largest) {
  auto read = read_regular_file(path, largest);
  if (read.ok()) return std::optional<std::string>(std::move(read).value());
  const IoError& e = read.error();
  // A file where a folder of its path goes leaves no place for it either.
  if (e.code == ENOENT || e.code == ENOTDIR) return std::optional<std::string>();
  const std::string shown = lossy_utf8(path);
  // ENXIO: a socket, which cannot be opened at all.
  if (e.code == ELOOP || e.code == EISDIR || e.code == EINVAL || e.code == ENXIO)
    return err(GitError::Message{translate("error.gitFolder.notAFile", {{"path", shown}})});
  if (e.code == EFBIG) {
    const std::uint64_t mib = (largest + (std::uint64_t(1) << 20) - 1) >> 20;
    return err(GitError::Message{translate("error.gitFolder.tooLarge", {{"path", shown}, {"mib", std::to_string(mib)}})});
  }
  return err(GitError::Message{translate("error.gitFolder.unreadable", {{"path", shown}, {"error", e.text()}})});
}

}  // namespace tarnwick::git
