#pragma once
// The attribute working-tree-encoding, which libgit2 1.5 does not know: a file whose
// attributes name an encoding other than UTF-8 is kept in the object store as UTF-8 and
// written to the working tree in its encoding, as git does (see gitattributes(5)).
//
// One libgit2 filter between the line-ending filter and the filter drivers, in git's order:
// on the way in a driver's clean runs first, then this conversion, then the line endings;
// on the way out the line endings, then this, then a driver's smudge. Content is converted
// whole, as git converts it, with the C library's iconv.
//
// On the way in, a file that a write takes into the object store (stage) is refused when
// its bytes do not convert, when a UTF-16/UTF-32 byte order mark is missing where the
// encoding requires one or present where it forbids one, and when an encoding named in
// core.checkRoundtripEncoding (SHIFT-JIS unless set) does not give the same bytes back; a
// read that only compares (status, diffs) takes such a file as it is, as git does. On the
// way out, content that does not convert is written as it is, as git writes it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::git {

// `in` converted from `from` to `to` as git converts it (its names "UTF-16LE-BOM" and
// "UTF-16BE-BOM" included); none when the bytes do not convert or iconv knows no such
// encoding.
std::optional<std::string> reencode(std::string_view in, const std::string& to, const std::string& from);

// The most content converted whole: 512 MiB, as much as a git run's output may be. Larger
// content is refused where it is written (stage, a file written to the working tree) and
// taken as it is where it is only compared. A test lowers it.
std::size_t largest_converted();
void set_largest_converted(std::size_t bytes);

// Registers the filter with libgit2; once, at libgit2's start.
void register_working_tree_encoding();

}  // namespace tarnwick::git
