#pragma once
// The attribute files outside the working tree as git reads them at this moment.
//
// libgit2 finds the user's attribute file (core.attributesFile, or "attributes" in git's
// folder of the user's configuration folder) and the system's once for each repository
// handle, when it first reads an attribute, and keeps the path it found (or that there was
// none): a file that appears later, or a setting that comes to name another, went unseen by
// that handle until the program started again, and a CRLF file under a new "text eol=lf"
// rule was staged with its CRs. Every filtering operation of the engine begins here.
#include <git2.h>

namespace tarnwick::git {

// When the settings that name those files, the environment git finds them by, or any of
// them on disk differ from this handle's last look (or the handle was never looked at),
// libgit2's attribute cache of the handle is dropped, so that its next attribute read finds
// and reads them anew.
void take_current_attribute_files(git_repository* repo);

}  // namespace tarnwick::git
