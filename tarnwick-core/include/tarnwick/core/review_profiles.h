#pragma once
// Review profiles shared through the repository: Markdown files "<id>.md" in a folder of the
// working tree, ".tarnwick/review-profiles" unless the page names another one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/core/app_error.h"
#include "tarnwick/core/app_state_inner.h"

namespace tarnwick::core {

struct ReviewProfile {
  std::string id;
  std::string name;
  std::string instructions;
};

// The characters of a profile file that are read; the rest of a longer file is ignored.
inline constexpr std::size_t kReviewProfileMaxChars = 6144;

// A profile id: 1 to 64 of a-z, 0-9, "_" and "-"; the rule holds for saving and deleting.
inline constexpr std::size_t kProfileIdMaxBytes = 64;
Result<Unit, AppError> validate_profile_id(std::string_view id);

// The profiles folder as the caller named it: the trimmed text (or the default) and its
// plain components below the working tree.
// A text holding a NUL is refused with InvalidProfilesDir (each NUL shown as a backslash and a 0).
struct ProfilesFolder {
  std::string text;
  std::vector<std::string> parts;
};
Result<ProfilesFolder, AppError> profiles_folder(const std::optional<std::string>& dir);

// The profiles folder under `workdir`: `dir` trimmed (missing, empty or blank: the default
// folder), read with "/" and "\" as separators. A root, a drive, a leading "." component or
// any ".." component is refused with InvalidProfilesDir carrying the trimmed text.
Result<std::filesystem::path, AppError> review_profiles_dir(const std::string& workdir,
                                                           const std::optional<std::string>& dir);

// One profile from its file text: a first line "# <name>" gives the name and the lines
// after it the instructions; otherwise the name is the id and the whole text is the
// instructions. Never fails.
ReviewProfile parse_review_profile(std::string id, std::string_view text);

// The profiles of `folder` (a folder under `workdir`, from review_profiles_dir) sorted by
// id (bytes). A folder that cannot be listed, or is reached through a symbolic link below
// `workdir`, gives none; entries that are no readable UTF-8 "<id>.md" file (symbolic links
// included) are left out.
std::vector<ReviewProfile> list_review_profiles(const std::string& workdir, const std::filesystem::path& folder);

// Writes "<id>.md" in the session's profiles folder (made with its parents when missing)
// through a temporary file and a rename, holding the session's change_lock and op_lock.
// Failures in this order: NotOpen (no session, or no working tree), InvalidProfileId,
// InvalidProfilesDir (also for a folder reached through a symbolic link, or a text holding
// a NUL), ProfileTextNul (a NUL in the name or the instructions), ProfileNameLineBreak (a line
// break inside the name, which is the file's first line), Git carrying the Io error.
// Folders made for a save that fails are removed again.
Result<Unit, AppError> save_review_profile(AppStateInner& state, std::string_view repo,
                                           const std::optional<std::string>& dir, const std::string& id,
                                           std::string_view name, std::string_view instructions);
// Removes "<id>.md" from the session's profiles folder; the same checks, and a missing
// file is an Io error. The folders of the path left empty go with it, the deepest first.
Result<Unit, AppError> delete_review_profile(AppStateInner& state, std::string_view repo,
                                             const std::optional<std::string>& dir, const std::string& id);

}  // namespace tarnwick::core
