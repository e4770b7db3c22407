#include "engine/write_safety/ref_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "engine/foundation/libgit2.h"
#include "engine/foundation/repo_config.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/os_error.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

// The new content of a ref (or of the configuration), written beside it before it takes
// its place.
constexpr std::string_view kRefTempPrefix = "tarnwick-ref-";

// The folder of `ref`'s file: the working tree's own git folder for HEAD, the common one
// for the refs.
std::string folder_of(git_repository* repo, const std::string& ref) {
  return with_slash(ref == "HEAD" ? git_repository_path(repo) : git_repository_commondir(repo));
}

// Refs and their logs are small; a config file may be large but not without bound.
constexpr off_t kLargestRef = off_t(1) << 16;
constexpr off_t kLargestConfig = off_t(1) << 26;

// Whether git writes a reflog line for `ref`: where its reflog exists, and by
// core.logAllRefUpdates ("always" every ref; true, the default outside a bare repository,
// HEAD and the branches).
bool writes_reflog(git_repository* repo, const std::string& ref, const std::string& log) {
  struct stat st;
  if (::lstat(log.c_str(), &st) == 0) return true;
  // As git reads it: the line is ours to write, where git's checkout would write it.
  const RepoConfig config = RepoConfig::as_git_reads(repo);
  bool out = !git_repository_is_bare(repo);
  if (const auto v = config.text("core.logAllRefUpdates")) {
    int b = 0;
    if (*v == "always")
      out = true;
    else if (git_config_parse_bool(&b, v->c_str()) == 0)
      out = b != 0 && (ref == "HEAD" || ref.rfind("refs/heads/", 0) == 0 || ref.rfind("refs/remotes/", 0) == 0 ||
                       ref.rfind("refs/notes/", 0) == 0);
  }
  git_error_clear();
  return out;
}

// A new file name of ours in the git folder `dir`, for the new content of a ref before it
// takes the ref's place; one whose owner is gone is removed by the next recovery (recovery.h).
std::string ref_temp_path(const std::string& dir) { return with_slash(dir) + owned_name(kRefTempPrefix); }

std::string hex(const git_oid* id) {
  if (!id) return std::string(GIT_OID_HEXSZ, '0');
  return oid_hex(id);
}

// The reflog line git writes: "<old> <new> <name> <<email>> <time> <zone>\t<message>\n",
// with the committer libgit2 writes its own lines with.
std::string reflog_line(git_repository* repo, const git_oid* old_id, const git_oid* new_id,
                        const std::string& message) {
  git_signature* raw = nullptr;
  if (git_signature_default(&raw, repo) < 0) {
    git_error_clear();
    if (git_signature_now(&raw, "unknown", "unknown") < 0) git_error_clear();
  }
  SignatureHandle who(raw);
  std::string line = hex(old_id) + " " + hex(new_id) + " ";
  if (who) {
    int offset = who->when.offset;
    const char sign = offset < 0 || who->when.sign == '-' ? '-' : '+';
    if (offset < 0) offset = -offset;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d%02d", sign, offset / 60, offset % 60);
    line += std::string(who->name) + " <" + who->email + "> " + std::to_string(who->when.time) + " " + zone;
  } else {
    line += "unknown <unknown> 0 +0000";
  }
  std::string text = message;
  for (char& c : text)
    if (c == '\n') c = ' ';
  return line + "\t" + text + "\n";
}

}  // namespace

bool is_left_ref_temp(std::string_view name) {
  constexpr std::string_view lock = ".lock";
  if (name.size() > lock.size() && name.substr(name.size() - lock.size()) == lock)
    name.remove_suffix(lock.size());
  return left_by_gone_owner(name, kRefTempPrefix);
}

std::string ref_file(git_repository* repo, const std::string& ref) { return folder_of(repo, ref) + ref; }

std::optional<std::string> ref_text(git_repository* repo, const std::string& ref) {
  return read_small_file(ref_file(repo, ref), kLargestRef);
}

Result<RefUpdate, GitError> RefUpdate::lock(git_repository* repo, const std::string& ref) {
  RefUpdate out;
  out.repo_ = repo;
  out.ref_ = ref;
  out.path_ = ref_file(repo, ref);
  out.log_ = folder_of(repo, ref) + "logs/" + ref;
  const std::string git_dir = with_slash(git_repository_path(repo));
  if (ref != "HEAD") {
    if (auto made = make_folders_for("", out.path_, FolderLinks::kFollow); !made.ok())
      return err(GitError::Io{std::move(made).error()});
  }
  auto taken = MarkedLock::take(git_dir, out.path_ + ".lock");
  if (!taken.ok()) {
    if (errno == EEXIST)
      return err(GitError::Message{translate("error.ref.locked", {{"path", lossy_utf8(out.path_ + ".lock")}})});
    return err(std::move(taken).error());
  }
  out.lock_ = std::move(taken).value();
  out.before_ = read_small_file(out.path_, kLargestRef);
  return out;
}

RefUpdate::~RefUpdate() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  // Not committed: our line goes from the reflog again.
  if (log_size_) (void)!::truncate(log_.c_str(), *log_size_);
}

RefUpdate::RefUpdate(RefUpdate&& other) noexcept
    : repo_(other.repo_),
      ref_(std::move(other.ref_)),
      path_(std::move(other.path_)),
      log_(std::move(other.log_)),
      temp_(std::exchange(other.temp_, std::string())),
      before_(std::move(other.before_)),
      log_size_(std::exchange(other.log_size_, std::nullopt)),
      lock_(std::move(other.lock_)) {}

Result<Unit, GitError> RefUpdate::prepare(const std::string& content, const git_oid* old_id, const git_oid* new_id,
                                          const std::string* message) {
  temp_ = ref_temp_path(git_repository_path(repo_));
  int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    temp_.clear();
    return err(io_now());
  }
  // Not synced, as git does not sync the refs it writes.
  const bool written = write_all(fd, content);
  auto e = written ? GitError(GitError::Io{}) : io_now();
  ::close(fd);
  if (!written) return err(std::move(e));
  if (!message || !writes_reflog(repo_, ref_, log_)) return Unit{};
  const std::string line = reflog_line(repo_, old_id, new_id, *message);
  if (auto made = make_folders_for("", log_, FolderLinks::kFollow); !made.ok())
    return err(GitError::Io{std::move(made).error()});
  fd = ::open(log_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return err(io_now());
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    auto why = io_now();
    ::close(fd);
    return err(std::move(why));
  }
  log_size_ = static_cast<long long>(st.st_size);
  const bool appended = write_all(fd, line);
  auto why = appended ? GitError(GitError::Io{}) : io_now();
  ::close(fd);
  if (!appended) return err(std::move(why));
  return Unit{};
}

Result<Unit, GitError> RefUpdate::commit() {
  if (temp_.empty()) return err(GitError::Git{GIT_ERROR_REFERENCE, "nothing prepared for " + ref_});
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return err(io_now());
  temp_.clear();
  log_size_.reset();
  lock_.release();
  return Unit{};
}

Result<Unit, GitError> RefUpdate::remove() {
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return err(io_now());
  ::unlink(log_.c_str());
  lock_.release();
  return Unit{};
}

Result<Unit, GitError> edit_config(git_repository* repo,
                                   const std::function<Result<Unit, GitError>(git_config*)>& change) {
  const std::string dir = with_slash(git_repository_path(repo));
  const std::string path = with_slash(git_repository_commondir(repo)) + "config";
  auto taken = MarkedLock::take(dir, path + ".lock");
  if (!taken.ok()) {
    if (errno == EEXIST)
      return err(GitError::Message{translate("error.config.locked", {{"path", lossy_utf8(path + ".lock")}})});
    return err(std::move(taken).error());
  }
  MarkedLock lock = std::move(taken).value();
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  const auto bytes = exists ? read_small_file(path, kLargestConfig) : std::optional<std::string>(std::string());
  if (!bytes) return err(GitError::Io{IoError::from_errno(exists ? EFBIG : ENOENT)});
  const std::string temp = ref_temp_path(dir);
  struct Temp {
    std::string path;
    ~Temp() {
      ::unlink(path.c_str());
      ::unlink((path + ".lock").c_str());
    }
  } cleanup{temp};
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? (st.st_mode & 07777) : 0644);
  if (fd < 0) return err(io_now());
  const bool written = write_all(fd, *bytes);
  auto e = written ? GitError(GitError::Io{}) : io_now();
  ::close(fd);
  if (!written) return err(std::move(e));
  {
    git_config* raw = nullptr;
    TRY(check(git_config_open_ondisk(&raw, temp.c_str())));
    ConfigHandle copy(raw);
    TRY(change(copy.get()));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) return err(io_now());
  return Unit{};
}

}  // namespace tarnwick::git
