#pragma once
// libgit2 started once per process, on first use, with the extensions and filters the
// engine adds to it: what opens a repository or asks libgit2 anything calls this first.
namespace tarnwick::git {

void ensure_libgit2();

}  // namespace tarnwick::git
