#pragma once
// The transport of a network run that the program starts by itself (the tags view, the
// fetch the page runs on a timer, the fetch of what a partial clone lacks): the user's own
// settings, none of the repository's. git would take the repository's http.* settings for
// such a run too. With them a cloned repository could have curl write its cookie jar over
// any file, turn the TLS check off or trust a certificate of its own, send the user's
// password through a proxy it names, or add headers and host addresses of its own.
//
// git takes the most specific http.<url>.* entry that matches the URL, whatever the file
// it comes from, and of two as specific the later one. So for every such entry that the
// repository's files set (its config, config.worktree and what they include), the run gets
// one of the same name, which git reads after them: it holds what the user's configuration
// gives at that entry's own URL pattern (for an entry that names no URL, the user's entries
// that name none), or git's default when the user's gives none. Wherever the repository's
// entry would decide for a URL, git then takes what the user's configuration alone gives
// there, and a value the user gave for one URL reaches no other. A few settings that only
// tune how a transfer goes are the repository's to set.
#include <git2.h>

#include <string_view>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::git {

// The settings of such a run of git in `folder` that talks to `remote` (a remote's name or
// a URL): none when the repository sets no transport setting of its own.
Result<TransportSettings, GitError> users_transport(const GitPlace& folder, std::string_view remote);

// The same for a fetch that goes into submodules: git hands the run's settings down to the
// fetch it runs in each submodule, so the settings of every submodule's own configuration
// (at any depth, checked out or kept in a git folder's "modules") give way to the user's
// too. A remote's proxy set there (remote.<name>.proxy) is the user's for the URLs of every
// repository's remote where that is one value, else the user's that names no URL. `repo`
// is the repository at `folder`: its git folders and its index are read from there,
// without a run of git.
Result<TransportSettings, GitError> users_transport_with_submodules(git_repository* repo, const GitPlace& folder,
                                                                    std::string_view remote);

}  // namespace tarnwick::git
