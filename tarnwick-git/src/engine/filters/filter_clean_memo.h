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
//
// The blob a file cleans to also rests on what the file's bytes do not say: its attributes
// and the drivers they name. A blob is kept under the CleanRules of the status that found
// it, and answers only under the same rules, so a rule or a driver changed in a running
// instance has every file cleaned again, as a new instance would. (A driver's output is kept
// under the driver's command, which alone decides it.)
#include <git2.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Everything besides a file's bytes that decides the blob it cleans to, as one id: the
// settings of line endings, attribute files and filter drivers, the environment git reads
// settings from, and every attribute file that can apply (by its stat data on disk, by its
// id in the index). Made from a description of all that (clean_rules_outside_tree, then
// describe_attribute_file for those of the working tree and the index).
class CleanRules {
 public:
  // Rules the same as no others: nothing is kept under them, nor answered.
  CleanRules() = default;
  explicit CleanRules(std::string_view description);
  bool known() const { return known_; }
  bool same_as(const CleanRules& other) const;

 private:
  bool known_ = false;
  git_oid id_{};
};

// The description of what lies outside the working tree and its index: the settings (as
// git reads them), the environment, the system's and the user's attribute files and the
// repository's info/attributes, each file by its stat data.
std::string clean_rules_outside_tree(git_repository* repo);
// Adds an attribute file on disk to such a description, by its stat data (none: it is
// not there).
void describe_attribute_file(std::string& description, std::string_view path, const struct stat* st);
// Adds an attribute file of the index, by its stage and id.
void describe_attribute_file(std::string& description, const git_index_entry& entry);

// Keeps that the file (its full path), with that stamp, cleans to the blob `id` under
// `rules`, when the stamp is settled.
void remember_clean_blob(const std::string& file, const FileStamp& stamp, const git_oid& id, const CleanRules& rules);
// Whether the file, with that stamp, was found to clean to the blob `id` under the same rules.
bool cleans_to_kept_blob(const std::string& file, const FileStamp& stamp, const git_oid& id, const CleanRules& rules);

// Outputs larger than this are never kept.
inline constexpr std::size_t kKeptCleanBytes = 1024;

}  // namespace tarnwick::git
