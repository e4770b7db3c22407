#include "engine/filter_clean_memo.h"

#include <ctime>
#include <mutex>
#include <unordered_map>

namespace tarnwick::git {
namespace {

struct Kept {
  FileStamp stamp;
  KeptClean answer;
};

// At most this many files are remembered; past it the memory starts again.
constexpr std::size_t kKeptFiles = 200000;

std::mutex g_mutex;
std::unordered_map<std::string, Kept>& kept() {
  static auto* map = new std::unordered_map<std::string, Kept>();
  return *map;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool before(const timespec& t, const timespec& limit) {
  return t.tv_sec < limit.tv_sec || (t.tv_sec == limit.tv_sec && t.tv_nsec < limit.tv_nsec);
}

}  // namespace

bool FileStamp::same_file_state(const FileStamp& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && mode == o.mode && same_time(mtime, o.mtime) &&
         same_time(ctime, o.ctime);
}

std::optional<FileStamp> stamp_file(const std::string& file) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mode = st.st_mode;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  // A write moves the file's mtime on, unless it falls in the same tick of the file
  // system's clock as the mtime read here: a file last written over two seconds ago (the
  // coarsest clocks file systems keep) cannot be written again unseen.
  timespec settled_before = now;
  settled_before.tv_sec -= 2;
  s.settled = before(s.mtime, settled_before);
  return s;
}

std::optional<KeptClean> recall_clean(const std::string& key, const FileStamp& stamp) {
  std::lock_guard lock(g_mutex);
  const auto found = kept().find(key);
  if (found == kept().end() || !found->second.stamp.same_file_state(stamp)) return std::nullopt;
  return found->second.answer;
}

void remember_clean(const std::string& key, const FileStamp& stamp, KeptClean answer) {
  if (!stamp.settled || answer.output.size() > kKeptCleanBytes) return;
  std::lock_guard lock(g_mutex);
  auto& map = kept();
  if (map.size() >= kKeptFiles && !map.count(key)) map.clear();
  map[key] = Kept{stamp, std::move(answer)};
}

}  // namespace tarnwick::git
