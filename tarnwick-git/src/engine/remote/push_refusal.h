#pragma once
// Why a push failed, read from git's own lines, so the notice can say it in the interface
// language before git's text.
#include <optional>
#include <string_view>

namespace tarnwick::git {

// The locale key of the sentence for the common causes of a failed push, or none:
// "error.push.behind" (a ref refused as not a fast-forward, or, under a lease, as stale:
// the remote has commits this repository lacks), "error.push.refusedByServer" (a ref the
// server's receive side refused: a protected branch, a hook), "error.push.credentials"
// (the server refused, or git could not give, the credentials). The ref status lines
// ("! [rejected] ... (fetch first)") are never translated by git, so they decide first;
// the credential failures are recognised in git's English, Spanish and French.
std::optional<std::string_view> push_refusal_key(std::string_view git_text);

}  // namespace tarnwick::git
