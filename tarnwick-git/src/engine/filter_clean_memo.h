#pragma once
// What a driver's clean gave for a file as it stands on disk. git keeps that answer by
// writing the file's stat data into the index; a read of ours writes no index, so without
// this every status of files touched but unchanged would run the driver over each of them
// again (seconds for a thousand large-file pointers), and read each of them whole.
//
// Two answers are kept for a file, both trusted by its stat data alone, as git trusts its
// index: the driver's output (for any later clean of the file: a stage, a diff), and the
// blob a status found the whole file to clean to, equal to its index entry (so the next
// status does not read the file at all). Both follow git's rule for racily clean files: an
// answer is kept only when the file's mtime lay safely before the moment it was first looked
// at, so that no write after it can leave the same stat data; an answer for a file written
// later than that is not kept, and its bytes are read and cleaned again. A file changed and
// its mtime set back by hand still shows a new ctime, which the stat data compare.
#include <git2.h>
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
  uid_t uid = 0;
  gid_t gid = 0;
  timespec mtime{}, ctime{};
  bool settled = false;  // its mtime lay over two seconds before the stamp was taken

  bool same_file_state(const FileStamp& other) const;
};

// The stamp of a regular file; none for anything else or a file that cannot be read.
std::optional<FileStamp> stamp_file(const std::string& file);
// The stamp of what `st` describes, settled as of `now`.
FileStamp stamp_of(const struct stat& st, const timespec& now);

// `key` names the driver and the file; answers the output kept for exactly that stamp.
std::optional<std::string> recall_clean(const std::string& key, const FileStamp& stamp);
// Keeps the driver's output for the file when it is small and the stamp settled.
void remember_clean(const std::string& key, const FileStamp& stamp, std::string output);

// Keeps that the file (its full path), with that stamp, cleans to the blob `id`, when the
// stamp is settled.
void remember_clean_blob(const std::string& file, const FileStamp& stamp, const git_oid& id);
// Whether the file, with that stamp, was found to clean to the blob `id`.
bool cleans_to_kept_blob(const std::string& file, const FileStamp& stamp, const git_oid& id);

// Outputs larger than this are never kept.
inline constexpr std::size_t kKeptCleanBytes = 1024;

}  // namespace tarnwick::git
