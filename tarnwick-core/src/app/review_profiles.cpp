#include "tarnwick/core/review_profiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tarnwick/base/files.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/core/tree_files.h"

namespace tarnwick::core {
namespace {

constexpr std::string_view kDefaultFolder = ".tarnwick/review-profiles";

// What a profile file may hold in bytes: enough for its first characters.
constexpr std::size_t kProfileReadBytes = kReviewProfileMaxChars * 4;

// The id of a "<id>.md" file name (extension exactly "md"; a name whose only dot is its
// first character has no extension).
std::optional<std::string> profile_id(std::string_view name) {
  if (name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  if (name.substr(dot + 1) != "md") return std::nullopt;
  std::string_view stem = name.substr(0, dot);
  if (!is_utf8(stem)) return std::nullopt;
  return std::string(stem);
}

// A text with its NUL bytes written as "\0", for an error message.
std::string shown_nul(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\0')
      out += "\\0";
    else
      out += ch;
  }
  return out;
}

}  // namespace

Result<ProfilesFolder, AppError> profiles_folder(const std::optional<std::string>& dir) {
  ProfilesFolder out;
  out.text = dir ? std::string(trim(*dir)) : std::string();
  if (out.text.empty()) out.text = kDefaultFolder;
  const std::string& text = out.text;
  auto refuse = [&] { return err(AppError::InvalidProfilesDir{text}); };
  // A NUL would cut the folder's name short where it reaches the system.
  if (has_nul(text)) return err(AppError::InvalidProfilesDir{shown_nul(text)});
  if (has_windows_root(text)) return refuse();
  if (text == "." || (text.size() >= 2 && text[0] == '.' && is_windows_path_separator(text[1]))) return refuse();
  for (std::string_view part : path_components(text, kWindowsPathSeparators)) {
    if (part == "..") return refuse();
    out.parts.emplace_back(part);
  }
  return out;
}

Result<std::filesystem::path, AppError> review_profiles_dir(const std::string& workdir,
                                                           const std::optional<std::string>& dir) {
  TRY_ASSIGN(ProfilesFolder f, profiles_folder(dir));
  std::filesystem::path folder(workdir);
  for (const auto& part : f.parts) folder /= part;
  return folder;
}

ReviewProfile parse_review_profile(std::string id, std::string_view text) {
  ReviewProfile p;
  std::vector<std::string_view> lines = split_lines(text, LineEnds::kCrLfOnly);
  if (!lines.empty() && lines.front().starts_with("# ")) {
    p.name = std::string(trim(lines.front().substr(2)));
    // The following lines joined by "\n": CR LF line ends become LF.
    std::string rest;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (i > 1) rest.push_back('\n');
      rest.append(lines[i]);
    }
    p.instructions = std::string(trim(rest));
  } else {
    p.name = id;
    p.instructions = std::string(trim(text));
  }
  p.id = std::move(id);
  return p;
}

std::vector<ReviewProfile> list_review_profiles(const std::string& workdir, const std::filesystem::path& folder) {
  std::vector<ReviewProfile> out;
  // Repository content decides what the folder holds, so nothing is reached through a
  // symbolic link below the working tree: a checked-out link must not bring a file from
  // elsewhere on the machine to the page (and on to an AI service).
  const std::filesystem::path inside = folder.lexically_relative(workdir);
  if (inside.empty() || *inside.begin() == "..") return out;
  std::vector<std::string> parts;
  for (const auto& part : inside)
    if (!part.empty() && part != ".") parts.push_back(part.string());
  auto opened = open_tree_dir(workdir, parts, false);
  if (!opened.ok()) return out;
  DirFd dir = std::move(opened).value();
  // The listing gets a descriptor of its own: fdopendir owns what it is given.
  int list_fd = ::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return out;
  DIR* d = ::fdopendir(list_fd);
  if (!d) {
    ::close(list_fd);
    return out;
  }
  while (dirent* entry = ::readdir(d)) {
    auto id = profile_id(entry->d_name);
    if (!id) continue;
    auto read = read_regular_at(dir.get(), entry->d_name, kProfileReadBytes);
    if (!read) continue;
    auto text = utf8_text_of(std::move(*read));
    if (!text) continue;
    out.push_back(parse_review_profile(std::move(*id), first_chars(*text, kReviewProfileMaxChars)));
  }
  ::closedir(d);
  std::stable_sort(out.begin(), out.end(), [](const ReviewProfile& a, const ReviewProfile& b) { return a.id < b.id; });
  return out;
}

Result<Unit, AppError> validate_profile_id(std::string_view id) {
  bool ok = !id.empty() && id.size() <= kProfileIdMaxBytes;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) ok = false;
  if (!ok) return err(AppError::InvalidProfileId{std::string(id)});
  return Unit{};
}

namespace {

AppError io_error(IoError e) { return AppError(GitError(GitError::Io{std::move(e)})); }

// The session's profiles folder for a change, under its change_lock and op_lock: NotOpen,
// then the id, then the folder text, then `check`, then the folder itself (a link refused
// like a bad text). Folders made for a change that fails are removed again; after a
// change that succeeds, `prune` asks for every empty folder of the path to go.
template <class Check, class Change>
Result<Unit, AppError> change_profile(AppStateInner& state, std::string_view repo, const std::optional<std::string>& dir,
                                      const std::string& id, bool create, bool prune, Check check, Change change) {
  TRY_ASSIGN(std::shared_ptr<RepoSession> session, state.session(repo));
  PoisonMutex::Guard change_guard(*session->change_lock);
  PoisonMutex::Guard op_guard(*session->op_lock);
  if (!session->workdir) return err(AppError::NotOpen{std::string(repo)});
  TRY(validate_profile_id(id));
  TRY_ASSIGN(ProfilesFolder folder, profiles_folder(dir));
  TRY(check());
  const std::string& workdir = *session->workdir;
  std::size_t made_from = folder.parts.size();
  auto opened = open_tree_dir(workdir, folder.parts, create, &made_from);
  if (!opened.ok()) {
    remove_empty_tree_dirs(workdir, folder.parts, made_from);
    if (opened.error().fault == TreeDirFault::Link) return err(AppError::InvalidProfilesDir{folder.text});
    return err(io_error(std::move(opened).error().error));
  }
  DirFd target = std::move(opened).value();
  auto changed = change(target.get(), id + ".md");
  target = DirFd();
  if (!changed.ok())
    remove_empty_tree_dirs(workdir, folder.parts, made_from);
  else if (prune)
    remove_empty_tree_dirs(workdir, folder.parts, 0);
  return changed;
}

}  // namespace

Result<Unit, AppError> save_review_profile(AppStateInner& state, std::string_view repo,
                                           const std::optional<std::string>& dir, const std::string& id,
                                           std::string_view name, std::string_view instructions) {
  std::string text = "# ";
  text += trim(name);
  text += "\n\n";
  text += trim(instructions);
  text += "\n";
  // The file is text that git and the page read as such: no NUL in it. The name is the
  // file's first line, so a line break in it would move the rest into the instructions.
  auto check = [&]() -> Result<Unit, AppError> {
    if (has_nul(name) || has_nul(instructions)) return err(AppError::ProfileTextNul{});
    if (trim(name).find_first_of("\r\n") != std::string_view::npos) return err(AppError::ProfileNameLineBreak{});
    return Unit{};
  };
  return change_profile(state, repo, dir, id, true, false, check,
                        [&](int folder, const std::string& file) -> Result<Unit, AppError> {
    auto written = replace_file_at(folder, file, text, AtLink::kReplaceLink);
    if (!written.ok()) return err(io_error(std::move(written).error()));
    return Unit{};
  });
}

Result<Unit, AppError> delete_review_profile(AppStateInner& state, std::string_view repo,
                                             const std::optional<std::string>& dir, const std::string& id) {
  auto nothing = []() -> Result<Unit, AppError> { return Unit{}; };
  return change_profile(state, repo, dir, id, false, true, nothing, [](int folder, const std::string& file) -> Result<Unit, AppError> {
    if (::unlinkat(folder, file.c_str(), 0) != 0) return err(io_error(IoError::from_current_errno()));
    return Unit{};
  });
}

}  // namespace tarnwick::core
