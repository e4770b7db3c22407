#include "engine/diffs_and_blame/unfiltered_diffs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "engine/diffs_and_blame/diff.h"
#include "engine/filters/blob_stream.h"
#include "engine/filters/filter_clean_memo.h"
#include "engine/foundation/libgit2.h"
#include "engine/foundation/repo_config.h"
#include "engine/working_tree/status_files.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

// Larger files are left to libgit2, which takes them as it always did.
constexpr std::uint64_t kLargestFile = 16u << 20;
// Threads at most, the calling one included, and files at least for each.
constexpr std::size_t kThreads = 4;
constexpr std::size_t kFilesPerThread = 64;

enum class Verdict : unsigned char { kLeft, kUnchanged, kModified };

// A tracked file whose stat data no longer matches its index entry, and what the look at
// its bytes found.
struct JudgedFile {
  const std::string* path = nullptr;
  git_oid id{};
  std::uint32_t mode = 0;
  git_index_entry entry{};  // its stat fields and size only: no path
  Verdict verdict = Verdict::kLeft;
  FileDiff diff;
};

// Whether libgit2 reads every file of changed stat data whose bytes changed: it trusts the
// change time (core.trustCtime) and looks at the files at all (core.ignoreStat), as it reads
// them.
bool default_stat_settings(git_repository* repo) {
  const RepoConfig config = RepoConfig::as_libgit2_reads(repo);
  return config.flag("core.trustctime", true) && !config.flag("core.ignorestat", false);
}

class Judge {
 public:
  Judge(git_odb* odb, const std::string& workdir, const git_diff_options& opts, const CleanRules& rules)
      : odb_(odb), workdir_(workdir), opts_(opts), rules_(rules) {}

  void judge(JudgedFile& file) {
    full_.assign(workdir_).append(*file.path);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Gone, a link, a named pipe, unreadable: libgit2 says what it is.
    auto opened = RegularFile::open(full_);
    if (!opened.ok()) return;
    const struct stat before = opened->status();
    struct stat after;
    if (((before.st_mode & S_IXUSR) != 0) != (file.mode == GIT_FILEMODE_BLOB_EXECUTABLE) ||
        static_cast<std::uint64_t>(before.st_size) > kLargestFile)
      return;
    // Exactly the size fstat gave, or it was written while it was read.
    auto read = opened->read_all(static_cast<std::uint64_t>(before.st_size));
    if (!read.ok() || read->size() != static_cast<std::uint64_t>(before.st_size) || ::fstat(opened->fd(), &after) != 0)
      return;
    bytes_ = std::move(read).value();
    const FileStamp stamp = stamp_of(before, now);
    if (!stamp.same_file_state(stamp_of(after, now))) return;  // written while it was read
    if (!other_size_than_entry(file.entry, bytes_.size())) {
      git_oid id;
      if (git_odb_hash(&id, bytes_.data(), bytes_.size(), GIT_OBJECT_BLOB) < 0) {
        git_error_clear();
        return;
      }
      if (git_oid_equal(&id, &file.id)) {
        remember_clean_blob(full_, stamp, file.id, rules_);
        file.verdict = Verdict::kUnchanged;
        return;
      }
    }
    git_odb_object* raw_blob = nullptr;
    if (git_odb_read(&raw_blob, odb_, &file.id) < 0) {
      git_error_clear();
      return;
    }
    OdbObjectHandle blob(raw_blob);
    if (git_odb_object_type(raw_blob) != GIT_OBJECT_BLOB || git_odb_object_size(raw_blob) > kLargestFile) return;
    git_patch* raw_patch = nullptr;
    if (git_patch_from_buffers(&raw_patch, git_odb_object_data(raw_blob), git_odb_object_size(raw_blob),
                               file.path->c_str(), bytes_.data(), bytes_.size(), file.path->c_str(), &opts_) < 0 ||
        !raw_patch) {
      git_error_clear();
      return;
    }
    PatchHandle patch(raw_patch);
    auto made = file_diff_of_patch(raw_patch, lossy_utf8(*file.path));
    if (!made.ok()) {
      git_error_clear();
      return;
    }
    file.diff = std::move(*made);
    file.verdict = Verdict::kModified;
  }

 private:
  git_odb* odb_;
  const std::string& workdir_;
  const git_diff_options& opts_;
  const CleanRules& rules_;
  std::string full_;
  std::string bytes_;
};

}  // namespace

UnfilteredDiffs diff_unfiltered_files(git_repository* repo, git_index* index, const std::vector<std::string>& restat,
                                      const git_diff_options& opts, const CleanRules& rules) {
  UnfilteredDiffs out;
  const char* raw_workdir = git_repository_workdir(repo);
  if (!raw_workdir || !index || restat.empty()) return out;
  const std::string workdir = raw_workdir;
  std::vector<JudgedFile> files;
  files.reserve(restat.size());
  for (const std::string& path : restat) {
    const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0);
    if (!e || judged_by_libgit2(*e)) continue;
    JudgedFile& file = files.emplace_back();
    file.path = &path;
    file.id = e->id;
    file.mode = e->mode;
    file.entry = *e;
    file.entry.path = nullptr;
  }
  if (files.empty() || !default_stat_settings(repo)) return out;
  {
    std::vector<std::string_view> paths;
    paths.reserve(files.size());
    for (const JudgedFile& file : files) paths.push_back(*file.path);
    if (!no_filter_can_apply(repo, index, workdir, paths)) return out;
  }

  // The patch's options: the caller's context and flags, no path list.
  git_diff_options patch_opts;
  git_diff_options_init(&patch_opts, GIT_DIFF_OPTIONS_VERSION);
  patch_opts.flags = opts.flags;
  patch_opts.context_lines = opts.context_lines;
  patch_opts.interhunk_lines = opts.interhunk_lines;

  // Files are taken in turn from one counter; each answer stays at its file's place.
  std::atomic<std::size_t> next{0};
  auto work = [&](git_odb* odb) {
    Judge judge(odb, workdir, patch_opts, rules);
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < files.size();) judge.judge(files[i]);
  };
  const std::size_t threads = std::clamp<std::size_t>(files.size() / kFilesPerThread, 1, kThreads);
  share_out_reads(repo, threads, work);

  for (JudgedFile& file : files) {
    if (file.verdict == Verdict::kLeft) continue;
    out.judged.push_back(*file.path);
    if (file.verdict == Verdict::kModified) out.modified.push_back(UnfilteredDiff{*file.path, std::move(file.diff)});
  }
  return out;
}

}  // namespace tarnwick::git
