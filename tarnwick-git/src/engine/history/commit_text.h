#pragma once
// The texts of a commit (its message, summary line, and the names and addresses of its
// signatures) as UTF-8, read as git's log reads them for a UTF-8 reader: converted from the
// encoding the commit's "encoding" header names, UTF-8 when it names none.
#include <git2.h>

#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git {

// `raw` (a text of `commit`, as libgit2 stores it) in UTF-8. git converts the whole commit
// or none of it: when it cannot (an encoding iconv does not know, bytes anywhere in the
// commit that are not valid in the named encoding), and for a commit without the header
// whose text is not valid UTF-8, the text is taken as it is stored, as git then prints it,
// with each invalid UTF-8 sequence read as U+FFFD. Where the whole commit converts but
// loses its header lines (an encoding that is no superset of ASCII), git finds no text in it,
// and every text is empty. A null `raw` is the empty text.
std::string commit_text(const git_commit* commit, const char* raw);

// A message the program holds in UTF-8 as a commit stores it under i18n.commitEncoding
// `encoding`: converted to that encoding, since git writes the message's bytes as given under
// an "encoding" header naming it; as it is where the setting names UTF-8 or is missing. A
// character the encoding cannot hold ("error.commit.encodingCannotHold"), and an encoding
// iconv does not know or whose bytes git cannot carry ("error.commit.encodingUnknown"), refuse
// the commit in the interface language.
Result<std::string, GitError> message_in_encoding(const std::optional<std::string>& encoding,
                                                  const std::string& message);

}  // namespace tarnwick::git
