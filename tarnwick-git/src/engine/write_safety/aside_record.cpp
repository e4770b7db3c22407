/*
 * Turns a record's entries and the list of kept positions into bytes and back. Writing uses the
 * newest head, while decode_record takes all three forms and gives up the whole record at the
 * first malformed field instead of returning part of it. An entry's position in the list also
 * names its slot and is what the kept list refers to, so the order must survive the round trip.
 * The readers pass on a read error as an error, and answer none for a file that is missing or
 * incomplete.
 */
#include "engine/write_safety/aside_record.h"

#include <git2.h>
#include <sys/types.h>

#include <cstdio>
#include <utility>

#include "engine/foundation/git_folder_files.h"
#include "tarnwick/base/text.h"

namespace tarnwick::git::aside {

std::string encode_record(const std::vector<SetAside::Entry>& entries) {
  std::string bytes(kRecordHead);
  for (const auto& e : entries) {
    bytes.push_back(static_cast<char>(e.kind));
    bytes += e.id;
    bytes.push_back('\0');
    if (e.kind == SetAside::Kind::kRebuilt) {
      char perms[16];
      // The mask leaves at most four octal digits, so 0644 becomes "644 " and the buffer cannot
      // overflow.
      std::snprintf(perms, sizeof perms, "%o ", e.old_perms & 07777);
      bytes += perms + e.old_id;
      bytes.push_back('\0');
    }
    bytes += e.path;
    bytes.push_back('\0');
  }
  return bytes;
}

std::optional<std::vector<SetAside::Entry>> decode_record(std::string_view bytes) {
  // compare looks at no more bytes than there are, so an empty or short input simply matches no
  // head.
  const bool third = bytes.compare(0, kRecordHead.size(), kRecordHead) == 0;
  const bool with_ids = third || bytes.compare(0, kSecondRecordHead.size(), kSecondRecordHead) == 0;
  if (!with_ids && bytes.compare(0, kFirstRecordHead.size(), kFirstRecordHead) != 0) return std::nullopt;
  std::vector<SetAside::Entry> entries;
  // Right for each form, as the heads are all of one length.
  std::size_t at = kRecordHead.size();
  // The next field, up to its NUL.
  auto field = [&]() -> std::optional<std::string> {
    // A field without its NUL was cut off, and the record with it.
    const std::size_t end = bytes.find('\0', at);
    if (end == std::string::npos) return std::nullopt;
    std::string out(bytes.substr(at, end - at));
    at = end + 1;
    return out;
  };
  while (at < bytes.size()) {
    const char kind = bytes[at++];
    if (kind != 'a' && kind != 'c' && kind != 'd' && !(third && kind == 'r')) return std::nullopt;
    SetAside::Entry e{static_cast<SetAside::Kind>(kind), {}, {}};
    if (with_ids) {
      auto id = field();
      if (!id) return std::nullopt;
      e.id = std::move(*id);
    }
    if (kind == 'r') {
      auto old = field();
      const std::size_t space = old ? old->find(' ') : std::string::npos;
      // For "644 " and a 40-digit id the space is at 3 and the size is 44. At most six octal
      // digits are let through, so stoul can neither throw nor overflow; whether the id is hex is
      // left to rebuild_slot.
      if (space == std::string::npos || space == 0 || space > 6 ||
          old->find_first_not_of("01234567") != space || old->size() != space + 1 + GIT_OID_HEXSZ)
        return std::nullopt;
      e.old_perms = static_cast<unsigned>(std::stoul(old->substr(0, space), nullptr, 8));
      e.old_id = old->substr(space + 1);
    }
    auto path = field();
    // An empty path would stand for the working tree's own root once it is joined to `workdir`.
    if (!path || path->empty()) return std::nullopt;
    e.path = std::move(*path);
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string encode_kept(const std::vector<std::size_t>& kept) {
  std::string bytes;
  // Positions 0 and 3 give "0\n3\nend\n". An empty list is still "end\n", which read_kept tells
  // apart from no list at all.
  for (std::size_t i : kept) bytes += std::to_string(i) + "\n";
  bytes += kKeptEnd;
  return bytes;
}

Result<std::optional<std::vector<SetAside::Entry>>, GitError> read_record(const std::string& path) {
  TRY_ASSIGN(auto bytes, read_git_folder_file(path, kLargestRecordFile));
  if (!bytes) return std::optional<std::vector<SetAside::Entry>>();
  return decode_record(*bytes);
}

Result<std::optional<std::vector<std::size_t>>, GitError> read_kept(const std::string& path, std::size_t entries) {
  using Kept = std::optional<std::vector<std::size_t>>;
  TRY_ASSIGN(auto bytes, read_git_folder_file(path, kLargestRecordFile));
  if (!bytes) return Kept();
  std::vector<std::size_t> out;
  std::string_view rest = *bytes;
  // Each line with its line feed: one cut short by a kill has none.
  for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    const std::string_view line = rest.substr(0, end + 1);
    rest.remove_prefix(end + 1);
    if (line == kKeptEnd) return Kept(std::move(out));
    const std::string_view number = line.substr(0, end);
    // Up to 18 digits always fit in 64 bits, so stoull below cannot throw.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos || number.size() > 18)
      return Kept();
    const std::size_t i = std::stoull(std::string(number));
    // A position past the last entry is dropped here, as put_back_kept indexes the entries without
    // a check of its own.
    if (i < entries) out.push_back(i);
  }
  // The end line was not reached, so the positions read so far are not trusted to be all of them.
  return Kept();
}

Result<std::optional<std::string>, GitError> read_note(const std::string& path) {
  return read_git_folder_file(path, kLargestNote);
}
}  // namespace tarnwick::git::aside
