#include "engine/filters/filter_clean_memo.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/foundation/libgit2.h"
#include "engine/foundation/repo_config.h"

namespace tarnwick::git {
namespace {

// At most this many files are remembered in each table; past it the table starts again.
constexpr std::size_t kKeptFiles = 200000;
// Files kept under this many rules at most; past it the blobs' table starts again.
constexpr std::size_t kKeptRules = 64;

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
    if (kept.size() >= kKeptFiles && !kept.count(key)) decltype(kept)().swap(kept);  // its buckets go too
    kept[key] = Kept{stamp, std::move(answer)};
  }
};

Table<std::string>& outputs() {
  static auto* table = new Table<std::string>();
  return *table;
}

// The blobs kept: one small record a file in one array, and a table of slots leading to the
// records. A status of a large tree touched but unchanged keeps one for every file, so the
// records hold no text and lie in two large blocks: a node of a hash map for each, with its
// full path apart, would scatter many small blocks among the status's own freed ones, where
// the allocator could hand no page back.
//
// A file is known by a 64-bit digest of its path, and its answer by one digest of its stamp
// and its blob. Two paths of one digest share a record: the one asked about then finds the
// other's answer, whose stamp (another inode) gives another digest, and is read again.
class BlobTable {
 public:
  bool matches(std::string_view file, const FileStamp& stamp, const git_oid& id, const CleanRules& rules) {
    std::lock_guard lock(mutex_);
    const Record* r = kept(path_digest(file));
    return r && r->answer == answer_digest(stamp, id) && rules_[r->rules].same_as(rules);
  }

  void remember(std::string_view file, const FileStamp& stamp, const git_oid& id, const CleanRules& rules) {
    if (!stamp.settled || !rules.known()) return;
    const std::uint64_t path = path_digest(file);
    std::lock_guard lock(mutex_);
    std::optional<std::uint16_t> rules_at = rules_id(rules);
    Record* r = kept(path);
    if (!r || !rules_at) {
      if (records_.size() >= kKeptFiles || (!rules_at && rules_.size() >= kKeptRules)) {
        // The slot of the rules found above goes with the table: they are added afresh.
        clear();
        r = nullptr;
        rules_at.reset();
      }
      if (!r) r = &add(path);
      if (!rules_at) {
        rules_at = static_cast<std::uint16_t>(rules_.size());
        rules_.push_back(rules);
      }
    }
    r->answer = answer_digest(stamp, id);
    r->rules = *rules_at;
  }

 private:
  static std::uint64_t path_digest(std::string_view file) { return std::hash<std::string_view>()(file); }

  // The fields of a stamp that same_file_state compares, and the blob, as one 64-bit digest:
  // two answers for one file that differ in any of them give the same digest once in 2^64
  // (git's own index keeps most of the stamp's fields cut to 32 bits).
  static std::uint64_t answer_digest(const FileStamp& s, const git_oid& id) {
    std::int64_t fields[13] = {static_cast<std::int64_t>(s.dev), static_cast<std::int64_t>(s.ino),
                               static_cast<std::int64_t>(s.size), static_cast<std::int64_t>(s.mode),
                               static_cast<std::int64_t>(s.uid), static_cast<std::int64_t>(s.gid),
                               static_cast<std::int64_t>(s.mtime.tv_sec), static_cast<std::int64_t>(s.mtime.tv_nsec),
                               static_cast<std::int64_t>(s.ctime.tv_sec), static_cast<std::int64_t>(s.ctime.tv_nsec)};
    static_assert(sizeof(fields) - 10 * sizeof(std::int64_t) >= sizeof(id.id));
    std::memcpy(&fields[10], id.id, sizeof(id.id));
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(fields), sizeof(fields)));
  }
  struct Record {
    std::uint64_t path = 0, answer = 0;
    std::uint16_t rules = 0;
  };

  Record* kept(std::uint64_t path) {
    if (slots_.empty()) return nullptr;
    const std::uint32_t slot = *find(path);
    return slot == 0 ? nullptr : &records_[slot - 1];
  }

  // A new record for the file, its answer to be set.
  Record& add(std::uint64_t path) {
    grow_slots();
    std::uint32_t& slot = *find(path);
    records_.push_back(Record{path, 0, 0});
    slot = static_cast<std::uint32_t>(records_.size());
    return records_.back();
  }

  // The slot holding the record of that path, or the empty slot where it would go.
  std::uint32_t* find(std::uint64_t path) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = path & mask;; at = (at + 1) & mask) {
      std::uint32_t& slot = slots_[at];
      if (slot == 0 || records_[slot - 1].path == path) return &slot;
    }
  }

  // Room for one record more, the slots at most three quarters full.
  void grow_slots() {
    if ((records_.size() + 1) * 4 <= slots_.size() * 3) return;
    std::vector<std::uint32_t> more(std::max<std::size_t>(1024, slots_.size() * 2), 0);
    const std::size_t mask = more.size() - 1;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      std::size_t at = records_[i].path & mask;
      while (more[at] != 0) at = (at + 1) & mask;
      more[at] = static_cast<std::uint32_t>(i + 1);
    }
    slots_.swap(more);
  }

  std::optional<std::uint16_t> rules_id(const CleanRules& rules) const {
    for (std::size_t i = 0; i < rules_.size(); ++i)
      if (rules_[i].same_as(rules)) return static_cast<std::uint16_t>(i);
    return std::nullopt;
  }

  // Starts again, the memory handed back: each holder is swapped with a new one (assigning
  // `{}` to a container empties it but keeps what it had reserved).
  void clear() {
    std::vector<Record>().swap(records_);
    std::vector<std::uint32_t>().swap(slots_);
    std::vector<CleanRules>().swap(rules_);
  }

  std::mutex mutex_;
  std::vector<Record> records_;
  std::vector<std::uint32_t> slots_;  // a record's place + 1; 0 for none
  std::vector<CleanRules> rules_;     // the rules of the records, each once
};

BlobTable& blobs() {
  static auto* table = new BlobTable();
  return *table;
}

void add_field(std::string& out, std::string_view text) {
  out.append(text);
  out.push_back('\0');
}

void add_number(std::string& out, long long n) { add_field(out, std::to_string(n)); }

// A file by its stat data, followed: what git and libgit2 read there.
void describe_file(std::string& out, const std::string& path) {
  struct stat st;
  describe_attribute_file(out, path, ::stat(path.c_str(), &st) == 0 ? &st : nullptr);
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

CleanRules::CleanRules(std::string_view description) {
  known_ = git_odb_hash(&id_, description.data(), description.size(), GIT_OBJECT_BLOB) == 0;
  if (!known_) git_error_clear();
}

bool CleanRules::same_as(const CleanRules& other) const {
  return known_ && other.known_ && git_oid_equal(&id_, &other.id_);
}

std::string clean_rules_outside_tree(git_repository* repo) {
  std::string out;
  // The settings of line endings and attribute files, and the drivers, with the working
  // tree's own file: every level a read of git's own gives the drivers is counted below.
  const RepoConfig config = RepoConfig::as_git_reads(repo);
  if (!config.read()) add_field(out, "unread configuration");
  config.each("^(filter\\..*|core\\.(autocrlf|eol|safecrlf|attributesfile))$",
              [&](std::string_view name, const char* value) {
                add_field(out, name);
                add_field(out, value ? value : "(none)");
              });
  // What the drivers' settings are read from beyond the files libgit2 reads: the
  // environment's entries and files, the same for the whole run unless it is changed.
  auto env = [&](const std::string& name) {
    const char* value = std::getenv(name.c_str());
    add_field(out, name);
    add_field(out, value ? value : "(unset)");
    return value;
  };
  for (const char* name : {"GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_PARAMETERS", "GIT_ATTR_NOSYSTEM", "HOME",
                           "XDG_CONFIG_HOME"})
    env(name);
  for (const char* name : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM"})
    if (const char* file = env(name); file && *file) describe_file(out, file);
  env("GIT_CONFIG_COUNT");
  for (const auto& [key, value] : environment_config().entries) {
    add_field(out, key);
    add_field(out, value);
  }
  // The attribute files outside the working tree, where libgit2 looks for them.
  for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG}) {
    BufGuard dirs;
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &dirs.buf) < 0) {
      git_error_clear();
      add_field(out, "unknown search path");
      continue;
    }
    const std::string list = dirs.str();
    for (std::size_t at = 0; at <= list.size();) {
      std::size_t end = list.find(GIT_PATH_LIST_SEPARATOR, at);
      if (end == std::string::npos) end = list.size();
      const std::string dir = list.substr(at, end - at);
      if (!dir.empty()) describe_file(out, dir + (level == GIT_CONFIG_LEVEL_SYSTEM ? "/gitattributes" : "/attributes"));
      at = end + 1;
    }
  }
  if (auto named = config.text("core.attributesfile"); named && !named->empty()) {
    std::string path = *named;
    if (path.rfind("~/", 0) == 0)
      if (const char* home = std::getenv("HOME")) path = std::string(home) + path.substr(1);
    describe_file(out, path);
  }
  std::string common = git_repository_commondir(repo);
  if (!common.empty() && common.back() != '/') common.push_back('/');
  describe_file(out, common + "info/attributes");
  return out;
}

void describe_attribute_file(std::string& out, std::string_view path, const struct stat* st) {
  add_field(out, path);
  if (!st) {
    add_field(out, "(none)");
    return;
  }
  for (long long n : {static_cast<long long>(st->st_dev), static_cast<long long>(st->st_ino),
                      static_cast<long long>(st->st_mode), static_cast<long long>(st->st_size),
                      static_cast<long long>(st->st_mtim.tv_sec), static_cast<long long>(st->st_mtim.tv_nsec),
                      static_cast<long long>(st->st_ctim.tv_sec), static_cast<long long>(st->st_ctim.tv_nsec)})
    add_number(out, n);
}

void describe_attribute_file(std::string& out, const git_index_entry& entry) {
  add_field(out, entry.path ? entry.path : "");
  add_number(out, GIT_INDEX_ENTRY_STAGE(&entry));
  add_field(out, oid_hex(&entry.id));
}

void remember_clean_blob(const std::string& file, const FileStamp& stamp, const git_oid& id, const CleanRules& rules) {
  blobs().remember(file, stamp, id, rules);
}

bool cleans_to_kept_blob(const std::string& file, const FileStamp& stamp, const git_oid& id, const CleanRules& rules) {
  return blobs().matches(file, stamp, id, rules);
}

}  // namespace tarnwick::git
