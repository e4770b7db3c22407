/*
 * Maps a file's status and a reset's mode to fixed words; the returned views point at string
 * literals, so they stay valid for the whole run.
 */
#include "tarnwick/git/records.h"

namespace tarnwick::git {

std::string_view status_text(FileStatusKind kind) {
  switch (kind) {
    case FileStatusKind::Added: return "added";
    case FileStatusKind::Modified: return "modified";
    case FileStatusKind::Deleted: return "deleted";
    case FileStatusKind::Renamed: return "renamed";
    case FileStatusKind::Other: return "other";
  }
  return "other";
}

std::string_view reset_option(ResetMode mode) {
  switch (mode) {
    case ResetMode::Soft: return "--soft";
    case ResetMode::Mixed: return "--mixed";
    case ResetMode::Hard: return "--hard";
    case ResetMode::Keep: return "--keep";
  }
  // A value outside the enum gets the mode git itself defaults to.
  return "--mixed";
}

}  // namespace tarnwick::git
