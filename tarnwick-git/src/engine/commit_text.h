#pragma once
// The texts of a commit (its message, summary line, and the names and addresses of its
// signatures) as UTF-8, read as git's log reads them for a UTF-8 reader: converted from the
// encoding the commit's "encoding" header names, UTF-8 when it names none.
#include <string>
#include <string_view>

#include <git2.h>

namespace tarnwick::git {

// `raw` (a text of `commit`, as libgit2 stores it) in UTF-8. git converts the whole commit
// or none of it: when it cannot (an encoding iconv does not know, bytes anywhere in the
// commit that are not valid in the named encoding), and for a commit without the header
// whose text is not valid UTF-8, the text is taken as it is stored, as git then prints it,
// with each invalid UTF-8 sequence read as U+FFFD. A null `raw` is the empty text.
std::string commit_text(const git_commit* commit, const char* raw);

}  // namespace tarnwick::git
