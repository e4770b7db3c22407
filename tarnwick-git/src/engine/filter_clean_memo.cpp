#include "engine/filter_clean_memo.h"

#include <ctime>
#include <mutex>
#include <unordered_map>

namespace tarnwick::git {
namespace {

// At most this many files are remembered in each table; past it the table starts again.
constexpr std::size_t kKeptFiles = 200000;

template <typename Answer>
struct Table {
  struct Kept {
    FileStamp stamp;
    Answer answer;
  };
  std::mutex mutex;
  std::unordered_map<std::string, Kept> kept;

  std::optional<Answer> recall(const std::string& key, const FileStamp& stamp) {
    std::lock_guard lock(mutex);
    const auto found = kept.find(key);
    if (found == kept.end() || !found->second.stamp.same_file_state(stamp)) return std::nullopt;
    return found->second.answer;
  }

  void remember(const std::string& key, const FileStamp& stamp, Answer answer) {
    if (!stamp.settled) return;
    std::lock_guard lock(mutex);
    if (kept.size() >= kKeptFiles && !kept.count(key)) kept.clear();
    kept[key] = Kept{stamp, std::move(answer)};
  }
};

Table<std::string>& outputs() {
  static auto* table = new Table<std::string>();
  return *table;
}

Table<git_oid>& blobs() {
  static auto* table = new Table<git_oid>();
  return *table;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool before(const timespec& t, const timespec& limit) {
  return t.tv_sec < limit.tv_sec || (t.tv_sec == limit.tv_sec && t.tv_nsec < limit.tv_nsec);
}

}  // namespace

bool FileStamp::same_file_state(const FileStamp& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && mode == o.mode && uid == o.uid && gid == o.gid &&
         same_time(mtime, o.mtime) && same_time(ctime, o.ctime);
}

FileStamp stamp_of(const struct stat& st, const timespec& now) {
  FileStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mode = st.st_mode;
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  // A write moves the file's mtime on, unless it falls in the same tick of the file
  // system's clock as the mtime read here: a file last written over two seconds before
  // `now` (the coarsest clocks file systems keep, and a margin for a clock set a little
  // apart) cannot be written again unseen. This is git's test of a racily clean entry, with
  // the moment the file was looked at in place of the index's time.
  timespec settled_before = now;
  settled_before.tv_sec -= 2;
  s.settled = before(s.mtime, settled_before);
  return s;
}

std::optional<FileStamp> stamp_file(const std::string& file) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stamp_of(st, now);
}

std::optional<std::string> recall_clean(const std::string& key, const FileStamp& stamp) {
  return outputs().recall(key, stamp);
}

void remember_clean(const std::string& key, const FileStamp& stamp, std::string output) {
  if (output.size() > kKeptCleanBytes) return;
  outputs().remember(key, stamp, std::move(output));
}

void remember_clean_blob(const std::string& file, const FileStamp& stamp, const git_oid& id) {
  blobs().remember(file, stamp, id);
}

bool cleans_to_kept_blob(const std::string& file, const FileStamp& stamp, const git_oid& id) {
  const auto kept = blobs().recall(file, stamp);
  return kept && git_oid_equal(&*kept, &id);
}

}  // namespace tarnwick::git
