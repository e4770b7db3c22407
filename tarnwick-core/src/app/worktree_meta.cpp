// The worktree metadata file: where it is, its JSON form, and its replacement.
#include "tarnwick/core/worktree_meta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/json.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/core/worktrees.h"

namespace tarnwick::core {
namespace {

// Far more notes than any list of worktrees holds; a larger file is refused, never read.
constexpr std::uint64_t kLargestMetas = std::uint64_t(64) << 20;

std::string join_path(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out += name;
  return out;
}

// Reads the metadata object straight from the parser's events, so that what a plain
// document would hide (an entry naming "task" twice) still refuses the file. Any event
// that breaks the file's shape stops the parse.
class MetaReader {
 public:
  using J = nlohmann::json;
  WorktreeMetaMap map;

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(J::number_integer_t) { return scalar(); }
  bool number_unsigned(J::number_unsigned_t) { return scalar(); }
  bool number_float(J::number_float_t, const J::string_t&) { return scalar(); }
  bool binary(J::binary_t&) { return scalar(); }
  bool string(J::string_t& s) {
    if (depth_ == 2 && in_array_) {
      items_.push_back(s);
      return items_.size() <= 2;
    }
    if (depth_ == 2) {
      if (field_ == Field::Task) task_ = s;
      if (field_ == Field::Notes) notes_ = s;
      field_ = Field::Other;
      return true;
    }
    return depth_ > 2;
  }
  bool start_object(std::size_t) {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    if (depth_ == 1) {
      in_array_ = false;
      task_.reset();
      notes_.reset();
      field_ = Field::Other;
      ++depth_;
      return true;
    }
    if (depth_ == 2 && !in_array_ && field_ != Field::Other) return false;  // "task" or "notes" not a string
    if (depth_ == 2 && in_array_) return false;
    ++depth_;
    return true;
  }
  bool key(J::string_t& k) {
    if (depth_ == 1) {
      member_ = k;
    } else if (depth_ == 2) {
      if (k == "task") {
        if (task_) return false;
        field_ = Field::Task;
      } else if (k == "notes") {
        if (notes_) return false;
        field_ = Field::Notes;
      } else {
        field_ = Field::Other;
      }
    }
    return true;
  }
  bool end_object() {
    --depth_;
    if (depth_ == 1) {
      if (!task_ || !notes_) return false;
      map.insert_or_assign(member_, WorktreeMeta{std::move(*task_), std::move(*notes_)});
    }
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) return false;
    if (depth_ == 1) {
      in_array_ = true;
      items_.clear();
      ++depth_;
      return true;
    }
    if (depth_ == 2 && (in_array_ || field_ != Field::Other)) return false;
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    if (depth_ == 1) {
      in_array_ = false;
      if (items_.size() != 2) return false;
      map.insert_or_assign(member_, WorktreeMeta{std::move(items_[0]), std::move(items_[1])});
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Field { Other, Task, Notes };
  // A scalar is fine only inside a member that the reader ignores.
  bool scalar() {
    if (depth_ == 2) {
      if (in_array_ || field_ != Field::Other) return false;
      return true;
    }
    return depth_ > 2;
  }
  int depth_ = 0;
  bool in_array_ = false;
  Field field_ = Field::Other;
  std::string member_;
  std::optional<std::string> task_, notes_;
  std::vector<std::string> items_;
};

// The text of the file as it stands: none when it is missing (or cannot even be looked at).
Result<std::optional<std::string>, WorktreeError> load_meta_text(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return err(WorktreeError::Io{IoError::from_current_errno()});
  auto file = RegularFile::adopt(fd);
  if (!file.ok()) return err(WorktreeError::Io{std::move(file).error()});
  auto text = file->read_all(kLargestMetas);
  if (!text.ok()) return err(WorktreeError::Io{std::move(text).error()});
  if (!is_utf8(text.value())) return err(WorktreeError::Io{IoError::described("stream did not contain valid UTF-8")});
  return std::optional<std::string>(std::move(text).value());
}

struct LoadedMetas {
  std::string path;
  WorktreeMetaMap map;
  bool unreadable = false;  // the file exists but does not parse
};

Result<LoadedMetas, WorktreeError> load_metas(const git::GitPlace& dir) {
  LoadedMetas out;
  TRY_ASSIGN(out.path, worktree_meta_path(dir));
  TRY_ASSIGN(auto text, load_meta_text(out.path));
  if (!text) return out;
  if (auto map = parse_worktree_metas(*text)) {
    out.map = std::move(*map);
  } else {
    out.unreadable = true;
  }
  return out;
}

Result<Unit, WorktreeError> io_failure(int code) { return err(WorktreeError::Io{IoError::from_errno(code)}); }

// A second name for the file as it stands, the first of path.bak, path.bak.1, … that is
// free: a link is never made over an existing name, so every earlier backup stays.
Result<Unit, WorktreeError> keep_backup(const std::string& path) {
  for (unsigned n = 0;; ++n) {
    const std::string backup = path + ".bak" + (n ? "." + std::to_string(n) : std::string());
    if (::link(path.c_str(), backup.c_str()) == 0) return Unit{};
    if (errno == EEXIST) continue;
    // A file system without hard links: the file moves to the free name instead.
    struct stat st {};
    if (::lstat(backup.c_str(), &st) == 0) continue;
    if (::rename(path.c_str(), backup.c_str()) == 0) return Unit{};
    return io_failure(errno);
  }
}

}  // namespace

Result<std::string, WorktreeError> worktree_meta_path(const git::GitPlace& dir) {
  git::GitCommand command = git::GitCommand::in(dir);
  command.read_only().args({"rev-parse", "--git-common-dir"});
  TRY_ASSIGN(std::string out, run_worktree_git(command));
  std::string common(trim(out));
  if (common.empty() || common.front() != '/') common = join_path(dir.folder, common);
  return join_path(common, kWorktreeMetaFile);
}

std::optional<WorktreeMetaMap> parse_worktree_metas(std::string_view text) {
  // A byte-order mark is no white space: such a file is not a metadata object.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  MetaReader reader;
  if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true)) return std::nullopt;
  return std::move(reader.map);
}

std::string format_worktree_metas(const WorktreeMetaMap& map) {
  if (map.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto& [key, meta] : map) {
    out += first ? "\n" : ",\n";
    first = false;
    out += "  " + json_quote(key) + ": {\n";
    out += "    \"task\": " + json_quote(meta.task) + ",\n";
    out += "    \"notes\": " + json_quote(meta.notes) + "\n";
    out += "  }";
  }
  out += "\n}";
  return out;
}

Result<WorktreeMetaMap, WorktreeError> read_worktree_metas(const git::GitPlace& dir) {
  TRY_ASSIGN(LoadedMetas loaded, load_metas(dir));
  return std::move(loaded.map);
}

Result<Unit, WorktreeError> write_worktree_metas(const git::GitPlace& dir, const WorktreeMetaMap& map) {
  TRY_ASSIGN(std::string path, worktree_meta_path(dir));
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) return io_failure(ec.value());
  auto written = replace_file(path, format_worktree_metas(map), AtLink::kWriteThrough);
  if (!written.ok()) return err(WorktreeError::Io{std::move(written).error()});
  return Unit{};
}

Result<Unit, WorktreeError> set_worktree_meta(const git::GitPlace& dir, const std::string& key, WorktreeMeta meta) {
  TRY(refuse_nul(key));
  TRY_ASSIGN(LoadedMetas loaded, load_metas(dir));
  loaded.map.insert_or_assign(key, std::move(meta));
  if (loaded.unreadable) TRY(keep_backup(loaded.path));
  // The file is found again, as any write does: the folder may have moved meanwhile.
  return write_worktree_metas(dir, loaded.map);
}

namespace {

// The listed path an entry of the page is kept under, once the key and the texts are
// checked (see set_listed_worktree_meta).
Result<std::string, WorktreeError> listed_entry(const git::GitPlace& dir, const std::string& key,
                                                const WorktreeMeta& meta) {
  TRY(refuse_nul(key));
  if (meta.task.size() > kWorktreeNoteMaxBytes || meta.notes.size() > kWorktreeNoteMaxBytes)
    return err(WorktreeError::Git{
        translate("error.worktree.noteTooLong", {{"max", std::to_string(kWorktreeNoteMaxBytes)}})});
  TRY_ASSIGN(auto list, list_worktrees(dir));
  std::optional<std::string> listed = listed_folder(list, key, ListedBare::kKeep);
  if (!listed) return err(WorktreeError::Git{translate("error.worktree.notListed", {{"path", lossy_utf8(key)}})});
  return std::move(*listed);
}

}  // namespace

Result<Unit, WorktreeError> set_listed_worktree_meta(const git::GitPlace& dir, const std::string& key,
                                                     WorktreeMeta meta) {
  TRY_ASSIGN(std::string listed, listed_entry(dir, key, meta));
  return set_worktree_meta(dir, listed, std::move(meta));
}

Result<Unit, WorktreeError> WorktreeMetaSaves::save(const git::GitPlace& dir, const std::string& key, WorktreeMeta meta,
                                                    std::uint64_t sent) {
  // Held from the check to the write, so no other save of the entry comes in between.
  std::lock_guard guard(lock_);
  TRY_ASSIGN(std::string listed, listed_entry(dir, key, meta));
  TRY_ASSIGN(std::string file, worktree_meta_path(dir));
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(file, ec);
  std::string entry = (ec ? file : canonical.string()) + '\0' + listed;
  if (auto it = written_.find(entry); it != written_.end() && it->second > sent) return Unit{};
  TRY(set_worktree_meta(dir, listed, std::move(meta)));
  written_[std::move(entry)] = sent;
  return Unit{};
}

Result<WorktreeMeta, WorktreeError> read_listed_worktree_meta(const git::GitPlace& dir, const std::string& key) {
  TRY_ASSIGN(WorktreeMetaMap map, read_worktree_metas(dir));
  if (map.empty()) return WorktreeMeta{};
  // A key holding a NUL byte names no folder; it can still only match itself.
  if (!has_nul(key)) {
    TRY_ASSIGN(auto list, list_worktrees(dir));
    if (const auto listed = listed_folder(list, key, ListedBare::kKeep))
      if (auto it = map.find(*listed); it != map.end()) return it->second;
  }
  if (auto it = map.find(key); it != map.end()) return it->second;
  return WorktreeMeta{};
}

}  // namespace tarnwick::core
