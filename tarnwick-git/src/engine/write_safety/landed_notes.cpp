/*
 * Turns what lstat says of a file into a one-line text note and back, so a later look can tell
 * whether that file is still the same. landed_line writes eight numbers, read_landed parses them
 * in that same order into a map by entry, and same_file compares one with a fresh stat.
 */
#include "engine/write_safety/landed_notes.h"

#include <sstream>

#include "engine/foundation/git_folder_files.h"
#include "engine/write_safety/aside_record.h"

namespace tarnwick::git::aside {

std::string landed_line(std::size_t i, const struct stat& st) {
  std::ostringstream out;
  out << i << ' ' << static_cast<unsigned long long>(st.st_dev) << ' ' << static_cast<unsigned long long>(st.st_ino)
      << ' ' << static_cast<unsigned long long>(st.st_size) << ' ' << static_cast<long long>(st.st_mtim.tv_sec) << ' '
      << static_cast<long long>(st.st_mtim.tv_nsec) << ' ' << static_cast<long long>(st.st_ctim.tv_sec) << ' '
      << static_cast<long long>(st.st_ctim.tv_nsec) << '\n';
  return out.str();
}

// The change time counts too: it moves on even when a program sets the modification time back
// after an edit.
bool same_file(const Landed& l, const struct stat& st) {
  return l.dev == static_cast<unsigned long long>(st.st_dev) && l.ino == static_cast<unsigned long long>(st.st_ino) &&
         l.size == static_cast<unsigned long long>(st.st_size) && l.mtime_s == st.st_mtim.tv_sec &&
         l.mtime_ns == st.st_mtim.tv_nsec && l.ctime_s == st.st_ctim.tv_sec && l.ctime_ns == st.st_ctim.tv_nsec;
}

Result<LandedByEntry, GitError> read_landed(const std::string& path, std::size_t entries) {
  TRY_ASSIGN(auto bytes, read_git_folder_file(path, kLargestRecordFile));
  LandedByEntry out;
  if (!bytes) return out;
  std::string_view rest = *bytes;
  // Each line with its line feed: one cut short by a kill has none.
  for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    std::istringstream fields{std::string(rest.substr(0, end))};
    rest.remove_prefix(end + 1);
    std::size_t i;
    Landed l;
    // A line with a missing number, or an entry number not below `entries`, is skipped; of two
    // notes for one entry the later wins.
    if (fields >> i >> l.dev >> l.ino >> l.size >> l.mtime_s >> l.mtime_ns >> l.ctime_s >> l.ctime_ns && i < entries)
      out[i] = l;
  }
  return out;
}
}  // namespace tarnwick::git::aside
