#pragma once
// What a driver's clean gave for a file as it stands on disk. git keeps that answer by
// writing the file's stat data into the index; a read of ours writes no index, so without
// this every status of files touched but unchanged would run the driver over each of them
// again (seconds for a thousand large-file pointers). An answer is kept only for a small
// output of a regular file last written safely in the past when it was read, and is given
// back only while the file's stat data are exactly those it was kept with.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::git {

struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  mode_t mode = 0;
  timespec mtime{}, ctime{};
  bool settled = false;  // its mtime lay over two seconds before the stamp was taken

  bool same_file_state(const FileStamp& other) const;
};

// The stamp of a regular file; none for anything else or a file that cannot be read.
std::optional<FileStamp> stamp_file(const std::string& file);

// A driver's answer for a file: a digest of the bytes the driver was given, and its output.
struct KeptClean {
  std::uint64_t digest = 0;
  std::string output;
};

// `key` names the driver and the file; answers what was kept for that stamp.
std::optional<KeptClean> recall_clean(const std::string& key, const FileStamp& stamp);
// Keeps the answer for the file when its output is small and the stamp settled.
void remember_clean(const std::string& key, const FileStamp& stamp, KeptClean answer);

// Outputs larger than this are never kept.
inline constexpr std::size_t kKeptCleanBytes = 1024;

}  // namespace tarnwick::git
