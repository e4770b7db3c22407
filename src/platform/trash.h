#pragma once
// Moving files and folders to the desktop's trash (the freedesktop trash, through GIO).
// Nothing is ever deleted instead: when the item cannot go to a trash, the move fails.
#include <string>

#include "tarnwick/base/result.h"

namespace tarnwick::platform {

// A one-line description of the failure otherwise.
Result<Unit, std::string> move_to_trash(const std::string& path);

}  // namespace tarnwick::platform
