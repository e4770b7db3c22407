#pragma once
// The set-aside record's files, as they stand in its folder: the record of entries, written
// whole before anything moves; the list a record narrowed to ("kept"); and the write's own
// notes. Each goes in by one rename, so that a kill leaves a file whole or none.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/write_safety/set_aside.h"
#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git::aside {

// The folder of the records under the git folder, and the files of one record's folder.
constexpr const char* kFolder = "tarnwick-aside";
constexpr const char* kRecord = "record";
constexpr const char* kWritten = "written";
constexpr const char* kKept = "kept";
// The list of the entries a record narrowed to: their positions, one a line, then this line.
constexpr std::string_view kKeptEnd = "end\n";
// Each entry: its kind, then its path and NUL; from the second form on the kind is followed
// by the object id the write puts there (or nothing) and NUL; from the third on, a rebuilt
// entry's by "<permissions in octal> <object id>" of the file that stood there and NUL.
constexpr std::string_view kRecordHead = "tarnwick set-aside record 3\n";
constexpr std::string_view kSecondRecordHead = "tarnwick set-aside record 2\n";
constexpr std::string_view kFirstRecordHead = "tarnwick set-aside record 1\n";
static_assert(kRecordHead.size() == kFirstRecordHead.size() && kRecordHead.size() == kSecondRecordHead.size());

// Whether the entry's earlier file left its path (moved aside, or removed to be rebuilt).
inline bool moved_out(SetAside::Kind kind) { return kind == SetAside::Kind::kAside || kind == SetAside::Kind::kRebuilt; }

// The most a record's file is read to: a record of a few million paths, and its notes. What
// stands at a record file's place is read as every file of the git folder is
// (foundation/git_folder_files.h): anything but a regular file within the bound is refused,
// and the record is left as it is.
constexpr std::uint64_t kLargestRecordFile = std::uint64_t(256) << 20;
// A write's own note is a few lines.
constexpr std::uint64_t kLargestNote = std::uint64_t(1) << 20;

// The record's bytes for `entries`, in the newest form.
std::string encode_record(const std::vector<SetAside::Entry>& entries);
// The entries of a record's bytes, in any of its forms; none when they are not whole.
std::optional<std::vector<SetAside::Entry>> decode_record(std::string_view bytes);
// The entries of the record at `path`; none when it is missing or not whole.
Result<std::optional<std::vector<SetAside::Entry>>, GitError> read_record(const std::string& path);

// The list's bytes for the entries a record narrows to.
std::string encode_kept(const std::vector<std::size_t>& kept);
// The positions a narrowed record keeps; none when it was not narrowed (no list, or one cut
// short by a kill, so never complete).
Result<std::optional<std::vector<std::size_t>>, GitError> read_kept(const std::string& path, std::size_t entries);

// A note of the write's own, whole; none when it has none.
Result<std::optional<std::string>, GitError> read_note(const std::string& path);

}  // namespace tarnwick::git::aside
