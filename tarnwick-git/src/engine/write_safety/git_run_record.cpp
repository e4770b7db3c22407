#include "engine/write_safety/git_run_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/filters/filter_drivers.h"
#include "engine/foundation/libgit2.h"
#include "engine/foundation/pause_point.h"
#include "engine/write_safety/git_locks_left.h"
#include "engine/write_safety/live_processes.h"
#include "engine/write_safety/owner_mark.h"
#include "engine/write_safety/stash_push_finish.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/os_error.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

constexpr std::string_view kPrefix = "tarnwick-run.";
constexpr std::string_view kHead = "tarnwick git run 1";
constexpr off_t kLargestRecord = 4096;
// How long a recovery waits for a dead program's git, which has had SIGTERM, and for the
// watchdog's SIGKILL a second after, to end; past it the record waits for the next time.
constexpr auto kWaitForGit = std::chrono::seconds(3);
constexpr auto kLookAgain = std::chrono::milliseconds(50);

struct Record {
  GitWrite kind = GitWrite::kPlain;
  std::string head, stash;  // hex, "" for none
  timespec began{};
  int git_pid = 0;  // 0: the program was killed before it could note git's
  std::string git_start;
};

const char* kind_name(GitWrite kind) { return kind == GitWrite::kStashPush ? "stash-push" : "plain"; }

std::string encode(const Record& r) {
  return std::string(kHead) + "\n" + kind_name(r.kind) + "\n" + (r.head.empty() ? "-" : r.head) + "\n" +
         (r.stash.empty() ? "-" : r.stash) + "\n" + std::to_string(r.began.tv_sec) + " " +
         std::to_string(r.began.tv_nsec) + "\n";
}

// A record as written; the line of git's process, appended once it ran, counts when whole.
std::optional<Record> decode(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string_view l : split_fields(text, '\n')) lines.emplace_back(l);
  const bool whole = !text.empty() && text.back() == '\n';
  if (!whole) lines.pop_back();  // cut short by a kill
  if (lines.size() < 5 || lines[0] != kHead) return std::nullopt;
  Record r;
  if (lines[1] == "stash-push")
    r.kind = GitWrite::kStashPush;
  else if (lines[1] != "plain")
    return std::nullopt;
  r.head = lines[2] == "-" ? "" : lines[2];
  r.stash = lines[3] == "-" ? "" : lines[3];
  const auto began = split_fields(lines[4], ' ');
  if (began.size() != 2) return std::nullopt;
  r.began.tv_sec = std::atoll(std::string(began[0]).c_str());
  r.began.tv_nsec = std::atol(std::string(began[1]).c_str());
  if (lines.size() >= 6) {
    const auto git = split_fields(lines[5], ' ');
    if (git.size() == 3 && git[0] == "git") {
      r.git_pid = std::atoi(std::string(git[1]).c_str());
      r.git_start = std::string(git[2]);
    }
  }
  return r;
}

// The records this process writes or is taking up, by name: a name of ours that is in none
// of them is one our own recovery left for a later time.
std::mutex g_in_use_mutex;
std::set<std::string> g_in_use;

void use(const std::string& name) {
  std::lock_guard<std::mutex> g(g_in_use_mutex);
  g_in_use.insert(name);
}
void unuse(const std::string& name) {
  std::lock_guard<std::mutex> g(g_in_use_mutex);
  g_in_use.erase(name);
}
bool left_record(const std::string& name) {
  if (left_by_gone_owner(name, kPrefix)) return true;
  const std::string ours = std::string(kPrefix) + owner_mark() + ".";
  std::lock_guard<std::mutex> g(g_in_use_mutex);
  return name.rfind(ours, 0) == 0 && g_in_use.count(name) == 0;
}

// The record of one run, from before git starts to after it ends.
class RunRecord {
 public:
  static Result<RunRecord, GitError> write(git_repository* repo, GitWrite kind) {
    Record r;
    r.kind = kind;
    r.head = ref_id_hex(repo, "HEAD");
    r.stash = ref_id_hex(repo, "refs/stash");
    ::clock_gettime(CLOCK_REALTIME, &r.began);
    RunRecord out;
    out.name_ = owned_name(kPrefix);
    out.path_ = with_slash(git_repository_path(repo)) + out.name_;
    use(out.name_);
    out.fd_ = ::open(out.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out.fd_ < 0 || !write_all(out.fd_, encode(r)) || ::fdatasync(out.fd_) != 0) return err(io_now());
    return out;
  }
  RunRecord(RunRecord&& o) noexcept : name_(std::move(o.name_)), path_(std::move(o.path_)), fd_(o.fd_) { o.fd_ = -1; }
  RunRecord& operator=(RunRecord&&) = delete;
  ~RunRecord() {
    if (name_.empty()) return;
    if (fd_ >= 0) {
      ::unlink(path_.c_str());
      ::close(fd_);
    }
    unuse(name_);
  }
  // git runs as `pid`: its group is what the recovery waits for.
  void started(int pid) {
    const std::string line = "git " + std::to_string(pid) + " " + process_start(pid) + "\n";
    (void)write_all(fd_, line);
  }

 private:
  RunRecord() = default;
  std::string name_, path_;
  int fd_ = -1;
};

// The working tree and git folders a git of the repository works in, as the system names
// them (a process's folder is given resolved), each with its closing '/'; a linked worktree's
// shared folder and the main worktree's with them.
std::vector<std::string> folders_of(git_repository* repo) {
  std::vector<std::string> out;
  auto add = [&](const char* path) {
    std::error_code ec;
    if (!path) return;
    const auto real = std::filesystem::canonical(path, ec);
    if (!ec) out.push_back(with_slash(real.string()));
  };
  add(git_repository_workdir(repo));
  add(git_repository_path(repo));
  add(git_repository_commondir(repo));
  if (git_repository_is_worktree(repo)) add((std::string(git_repository_commondir(repo)) + "/..").c_str());
  return out;
}

// The file system's time now, as it stamps files (in ticks of its own, behind the system's
// clock): the record at `path` is stamped and its change time read.
std::optional<timespec> stamped_now(const std::string& path) {
  struct stat st;
  if (::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0 || ::lstat(path.c_str(), &st) != 0)
    return std::nullopt;
  return st.st_ctim;
}

// Waits (within kWaitForGit) until the record's git is gone and no git works in the
// repository; answers the file system's time just before that was seen (a lock stamped
// before it was made before the look), none when it was not seen.
std::optional<timespec> quiet_moment(const Record& r, const std::string& path, const std::vector<std::string>& folders) {
  const auto until = std::chrono::steady_clock::now() + kWaitForGit;
  for (;;) {
    const std::optional<timespec> looked = stamped_now(path);
    if (!looked) return std::nullopt;
    const ProcessTable table = ProcessTable::now();
    if (!(r.git_pid > 0 && table.group_runs(r.git_pid, r.git_start)) && !table.git_runs_in(folders)) return looked;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(kLookAgain);
  }
}

// Takes one left record up, under a name of this process's (so that two of us never take up
// the same one), and answers whether all of it was done.
void take_up(git_repository* repo, const std::string& dir, const std::string& name,
             const std::vector<std::string>& folders) {
  const auto text = read_small_file(dir + name, kLargestRecord);
  if (!text) return;
  const std::optional<Record> r = decode(*text);
  if (!r) {
    ::unlink((dir + name).c_str());  // never whole: git had not started
    return;
  }
  const auto quiet = quiet_moment(*r, dir + name, folders);
  if (!quiet) return;
  const std::string mine = owned_name(kPrefix);
  use(mine);
  if (::rename((dir + name).c_str(), (dir + mine).c_str()) == 0) {
    timespec since = r->began;
    --since.tv_sec;  // its clock against the file system's
    bool done = remove_git_locks_left(repo, since, *quiet);
    if (done && r->kind == GitWrite::kStashPush) done = finish_stash_push(repo, r->head, r->stash);
    if (done) ::unlink((dir + mine).c_str());
  }
  unuse(mine);
}

}  // namespace

Result<ProcessOutput, GitError> run_git_write(git_repository* repo, const GitCommand& command, GitWrite kind,
                                              std::optional<std::string> input) {
  TRY_ASSIGN(RunRecord record, RunRecord::write(repo, kind));
  pause_point("git-run.recorded");
  return run_git_command(command, std::move(input), [&](int pid) { record.started(pid); });
}

Result<std::string, GitError> run_git_writing(git_repository* repo, const GitCommand& command, GitWrite kind) {
  TRY_ASSIGN(auto out, run_git_write(repo, command, kind));
  if (out.success()) return lossy_utf8(out.out);
  return err(GitError::Message{failed_run_text(command, out)});
}

void recover_git_runs(git_repository* repo) {
  const std::string dir = with_slash(git_repository_path(repo));
  std::vector<std::string> left;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (left_record(name)) left.push_back(name);
    }
    ::closedir(d);
  }
  if (left.empty()) return;
  // What the recovery hashes is judged as the run's git judged it: through the user's drivers.
  FilterScope filters(repo, FilterRuns::kRead);
  const std::vector<std::string> folders = folders_of(repo);
  for (const std::string& name : left) take_up(repo, dir, name, folders);
}

}  // namespace tarnwick::git
