#include "engine/working_tree/status_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <optional>
#include <string_view>

#include "engine/filters/blob_stream.h"
#include "engine/filters/filter_clean_memo.h"
#include "engine/filters/filter_programs.h"
#include "engine/filters/filter_reach.h"
#include "engine/filters/worktree_attributes.h"
#include "engine/filters/worktree_hash.h"
#include "engine/foundation/libgit2.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/threads.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

// The files read and hashed without filters are shared out among threads, one for each
// this many files, at most kMostThreads (git's index preload takes one per 500 entries).
constexpr std::size_t kFilesPerThread = 100;
constexpr std::size_t kMostThreads = 8;

std::optional<FileStamp> stamp_now(const std::string& full) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stamp_of(st, now);
}

}  // namespace

bool judged_by_libgit2(const git_index_entry& e) {
  const bool regular = e.mode == GIT_FILEMODE_BLOB || e.mode == GIT_FILEMODE_BLOB_EXECUTABLE;
  return !regular || (e.flags & GIT_INDEX_ENTRY_VALID) != 0 ||
         (e.flags_extended & (GIT_INDEX_ENTRY_SKIP_WORKTREE | GIT_INDEX_ENTRY_INTENT_TO_ADD)) != 0;
}

bool other_size_than_entry(const git_index_entry& e, std::uint64_t size) {
  return e.file_size != 0 && static_cast<std::uint32_t>(size) != e.file_size;
}

FileVerdicts judge_tracked_files(git_repository* repo, git_index* index, const std::vector<std::string>& candidates,
                                 const std::vector<std::string>& staged, const CleanRules& rules,
                                 const std::vector<FileStamp>& stamps) {
  FileVerdicts out;
  const char* raw_workdir = git_repository_workdir(repo);
  if (!raw_workdir || !index) return out;
  const std::string workdir = raw_workdir;
  // The cheap checks first, for every file: a file whose size is not its entry's is
  // modified, as git and libgit2 take it whatever its filters would make of it, so only the
  // files of the same size are read, and their filters looked up.
  struct Unsure {
    const std::string* path;
    const git_index_entry* entry;
    FileStamp before;
  };
  std::vector<Unsure> unsure;
  std::optional<std::vector<std::string>> shadowed;  // folders of attribute files the disk overrides
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const std::string& path = candidates[k];
    if (std::binary_search(staged.begin(), staged.end(), path) || !is_utf8(path)) continue;
    const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0);
    if (!e || judged_by_libgit2(*e)) continue;
    const auto before = k < stamps.size() ? std::optional(stamps[k]) : stamp_now(workdir + path);
    if (!before || ((before->mode & S_IXUSR) != 0) != (e->mode == GIT_FILEMODE_BLOB_EXECUTABLE)) continue;
    if (!shadowed) {
      shadowed.emplace();
      for (const HeldEntry& h : shadowed_attribute_files(index, workdir))
        shadowed->push_back(h.path.substr(0, h.path.size() - std::string_view(".gitattributes").size()));
    }
    if (std::any_of(shadowed->begin(), shadowed->end(),
                    [&](const std::string& f) { return path.compare(0, f.size(), f) == 0; }))
      continue;  // its attributes are not libgit2's: the status corrects it afterwards
    if (other_size_than_entry(*e, static_cast<std::uint64_t>(before->size))) {
      out.judged.push_back(path);
      out.modified.push_back(path);
      continue;
    }
    unsure.push_back(Unsure{&path, e, *before});
  }
  if (unsure.empty()) return out;

  // Where no filter can apply to any of them, no file's filters are looked up: each look-up
  // resolves the file's whole path, link by link.
  bool unfiltered = false;
  {
    std::vector<std::string_view> paths;
    paths.reserve(unsure.size());
    for (const Unsure& u : unsure) paths.emplace_back(*u.path);
    unfiltered = no_filter_can_apply(repo, index, workdir, paths);
  }
  // Otherwise the attribute files' text tells, for most files, that no filter can apply.
  std::optional<FilterReach> reach;
  if (!unfiltered) reach = FilterReach::read(repo, index, workdir);
  enum class Verdict : unsigned char { kLeft, kClean, kModified };
  auto judge = [&](const Unsure& u, bool filtered) {
    const std::string full = workdir + *u.path;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Read through the file opened here, never by its path: a named pipe put in its place
    // meanwhile is refused at once, and libgit2's answer stands.
    auto file = RegularFile::open(full);
    if (!file.ok()) return Verdict::kLeft;
    const FileStamp before = stamp_of(file->status(), now);
    if (!before.same_file_state(u.before)) return Verdict::kLeft;  // written since it was looked at
    git_filter_list* raw_filters = nullptr;
    if (filtered && git_filter_list_load(&raw_filters, repo, nullptr, u.path->c_str(), GIT_FILTER_TO_ODB,
                                         GIT_FILTER_ALLOW_UNSAFE) < 0) {
      git_error_clear();
      return Verdict::kLeft;
    }
    FilterListHandle filters(raw_filters);
    // No filter: the file's own bytes, hashed as libgit2 hashes them.
    const std::optional<git_oid> hashed =
        raw_filters ? hash_filtered(raw_filters, repo, *file, filter_answer_limit(static_cast<std::size_t>(before.size), true))
                    : hash_unfiltered(*file);
    if (!hashed) return Verdict::kLeft;
    // Written meanwhile, as the file opened tells (what its path holds from now on is for a
    // later status to see).
    struct stat st;
    if (::fstat(file->fd(), &st) != 0 || !stamp_of(st, now).same_file_state(before)) return Verdict::kLeft;
    if (!git_oid_equal(&*hashed, &u.entry->id)) return Verdict::kModified;
    remember_clean_blob(full, before, u.entry->id, rules);
    return Verdict::kClean;
  };
  // The files some filter may apply to are judged on this thread, where the caller's
  // drivers run; the others (most, and only reads and hashes) on threads of their own.
  std::vector<Verdict> verdicts(unsure.size(), Verdict::kLeft);
  std::vector<std::size_t> plain;
  for (std::size_t i = 0; i < unsure.size(); ++i) {
    if (unfiltered || (reach && !reach->may_filter(*unsure[i].path)))
      plain.push_back(i);
    else
      verdicts[i] = judge(unsure[i], true);
  }
  std::atomic<std::size_t> next{0};
  run_on_threads(std::clamp<std::size_t>(plain.size() / kFilesPerThread, 1, kMostThreads), [&] {
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < plain.size();)
      verdicts[plain[k]] = judge(unsure[plain[k]], false);
  });
  std::vector<std::string> judged_unsure, modified_unsure;
  for (std::size_t i = 0; i < unsure.size(); ++i) {
    if (verdicts[i] == Verdict::kLeft) continue;
    judged_unsure.push_back(*unsure[i].path);
    if (verdicts[i] == Verdict::kModified) modified_unsure.push_back(*unsure[i].path);
  }
  // Both lists stay sorted: the candidates came sorted, and each part keeps their order.
  auto merged = [](std::vector<std::string>& into, std::vector<std::string>& more) {
    const auto middle = static_cast<std::ptrdiff_t>(into.size());
    into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    std::inplace_merge(into.begin(), into.begin() + middle, into.end());
  };
  merged(out.judged, judged_unsure);
  merged(out.modified, modified_unsure);
  return out;
}

}  // namespace tarnwick::git
