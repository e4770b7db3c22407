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
#include "engine/write_safety/stash_drop_finish.h"
#include "engine/write_safety/stash_push_finish.h"
#include "engine/write_safety/tree_write_undo.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/os_error.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

constexpr std::string_view kPrefix = "tarnwick-run.";
// The first form had no line for the run's reach: its runs reached their own git folder.
constexpr std::string_view kHeadOwnOnly = "tarnwick git run 1";
constexpr std::string_view kHead = "tarnwick git run 2";
constexpr off_t kLargestRecord = 4096;
// How long a recovery waits for a dead program's git, which has had SIGTERM, and for the
// watchdog's SIGKILL a second after, to end; past it the record waits for the next time.
constexpr auto kWaitForGit = std::chrono::seconds(3);
constexpr auto kLookAgain = std::chrono::milliseconds(50);

struct Record {
  GitWrite kind;
  GitReach reach = GitReach::kOwn;
  std::string head, stash;  // hex, "" for none
  timespec began{};
  int git_pid = 0;  // 0: the program was killed before it could note git's
  std::string git_start;
};

constexpr std::pair<GitWrite::Kind, std::string_view> kKindNames[] = {{GitWrite::Kind::kPlain, "plain"},
                                                                       {GitWrite::Kind::kStashPush, "stash-push"},
                                                                       {GitWrite::Kind::kHardReset, "hard-reset"},
                                                                       {GitWrite::Kind::kTreeMerge, "tree-merge"}};

constexpr std::pair<GitReach, std::string_view> kReachNames[] = {
    {GitReach::kOwn, "own"}, {GitReach::kWorktrees, "worktrees"}, {GitReach::kSubmodules, "submodules"}};

// The name of `value` in `names`, and the value a name names.
template <class T, std::size_t N>
std::string_view name_of(const std::pair<T, std::string_view> (&names)[N], T value) {
  for (const auto& [v, name] : names)
    if (v == value) return name;
  return names[0].second;
}
template <class T, std::size_t N>
std::optional<T> named(const std::pair<T, std::string_view> (&names)[N], std::string_view name) {
  for (const auto& [v, n] : names)
    if (n == name) return v;
  return std::nullopt;
}

std::string or_dash(const std::string& hex) { return hex.empty() ? "-" : hex; }
std::string from_dash(const std::string& text) { return text == "-" ? "" : text; }

std::string encode(const Record& r) {
  return std::string(kHead) + "\n" + std::string(name_of(kKindNames, r.kind.kind)) + "\n" + or_dash(r.head) +
         "\n" + or_dash(r.stash) + "\n" + std::to_string(r.began.tv_sec) + " " + std::to_string(r.began.tv_nsec) +
         "\n" + std::string(name_of(kReachNames, r.reach)) + "\n" + or_dash(r.kind.base) + " " +
         or_dash(r.kind.theirs) + " " + or_dash(r.kind.ours) + "\n";
}

// A record as written; the line of git's process, appended once it ran, counts when whole.
std::optional<Record> decode(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string_view l : split_fields(text, '\n')) lines.emplace_back(l);
  const bool whole = !text.empty() && text.back() == '\n';
  if (!whole) lines.pop_back();  // cut short by a kill
  // The first form: no reach, no commits of the write's, its git's line next.
  if (!lines.empty() && lines[0] == kHeadOwnOnly) {
    lines[0] = kHead;
    lines.insert(lines.begin() + std::min<std::size_t>(5, lines.size()), {"own", "- - -"});
  }
  if (lines.size() < 7 || lines[0] != kHead) return std::nullopt;
  Record r;
  const auto kind = named(kKindNames, lines[1]);
  const auto reach = named(kReachNames, lines[5]);
  const auto commits = split_fields(lines[6], ' ');
  if (!kind || !reach || commits.size() != 3) return std::nullopt;
  r.kind = GitWrite{*kind, from_dash(std::string(commits[0])), from_dash(std::string(commits[1])),
                    from_dash(std::string(commits[2]))};
  r.reach = *reach;
  r.head = from_dash(lines[2]);
  r.stash = from_dash(lines[3]);
  const auto began = split_fields(lines[4], ' ');
  if (began.size() != 2) return std::nullopt;
  r.began.tv_sec = std::atoll(std::string(began[0]).c_str());
  r.began.tv_nsec = std::atol(std::string(began[1]).c_str());
  if (lines.size() >= 8) {
    const auto git = split_fields(lines[7], ' ');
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

// The tree the index holds (its objects written, as git's own merges write them), "" when it
// holds a conflict or cannot be read: what a merge into it is undone to.
std::string index_tree_hex(git_repository* repo) {
  auto index = fresh_index(repo);
  git_oid id;
  if (!index.ok() || git_index_write_tree(&id, index->get()) < 0) {
    git_error_clear();
    return "";
  }
  return oid_hex(&id);
}

// The record of one run, from before git starts to after it ends.
class RunRecord {
 public:
  static Result<RunRecord, GitError> write(git_repository* repo, const GitWrite& kind, GitReach reach) {
    Record r;
    r.kind = kind;
    r.reach = reach;
    if (kind.kind == GitWrite::Kind::kTreeMerge) r.kind.ours = index_tree_hex(repo);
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
// shared folder and the main worktree's with them, and every linked worktree's (a git of
// one of them takes the shared refs' locks; a worktree's add runs its checkout in the new
// worktree). A submodule's work tree is inside its parent's, its git folder inside the
// shared one.
std::vector<std::string> folders_of(git_repository* repo) {
  std::vector<std::string> out;
  auto add = [&](const std::string& path) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(path, ec);
    if (!ec) out.push_back(with_slash(real.string()));
  };
  if (const char* workdir = git_repository_workdir(repo)) add(workdir);
  add(git_repository_path(repo));
  add(git_repository_commondir(repo));
  if (git_repository_is_worktree(repo)) add(std::string(git_repository_commondir(repo)) + "/..");
  for (const std::string& linked : linked_git_folders(repo)) {
    // "gitdir" names the worktree's ".git" file.
    const auto named = read_small_file(linked + "gitdir", kLargestRecord);
    if (!named) continue;
    const std::string dot_git(trim(*named));
    if (!dot_git.empty()) add(std::filesystem::path(dot_git).parent_path().string());
  }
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

// Takes what the run's git had done of a write in steps to its end, or back to its start.
bool finish_or_undo(git_repository* repo, const Record& r) {
  switch (r.kind.kind) {
    case GitWrite::Kind::kPlain:
      return true;
    case GitWrite::Kind::kStashPush:
      return finish_stash_push(repo, r.head, r.stash);
    case GitWrite::Kind::kHardReset:
      return finish_hard_reset(repo, r.head, r.kind.theirs);
    case GitWrite::Kind::kTreeMerge:
      return undo_tree_merge(repo, TreeMergeRun{r.head, r.stash, r.kind.base, r.kind.theirs, r.kind.ours});
  }
  return true;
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
    bool done = remove_git_locks_left(repo, since, *quiet, r->reach);
    // What git wrote of a write it does in steps is judged only once git has been seen to run:
    // a record without its line ended before git began, and git wrote nothing.
    const bool ran = r->git_pid > 0;
    if (done && ran) done = finish_or_undo(repo, *r);
    // A stash entry's drop (a pop's last step) cut between its steps, whatever the write.
    if (done && ran) done = finish_stash_drop(repo, r->stash);
    if (done) ::unlink((dir + mine).c_str());
  }
  unuse(mine);
}

// The names of the left records in the git folder `dir`.
std::vector<std::string> left_records(const std::string& dir) {
  std::vector<std::string> left;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (left_record(name)) left.push_back(name);
    }
    ::closedir(d);
  }
  return left;
}

void take_up_all(git_repository* repo, const std::string& dir, const std::vector<std::string>& left) {
  // What the recovery hashes is judged as the run's git judged it: through the user's drivers.
  FilterScope filters(repo, FilterRuns::kRead);
  const std::vector<std::string> folders = folders_of(repo);
  for (const std::string& name : left) take_up(repo, dir, name, folders);
}

}  // namespace

Result<ProcessOutput, GitError> run_git_write(git_repository* repo, const GitCommand& command, const GitWrite& kind,
                                              std::optional<std::string> input, GitReach reach) {
  TRY_ASSIGN(RunRecord record, RunRecord::write(repo, kind, reach));
  pause_point("git-run.recorded");
  return run_git_command(command, std::move(input), [&](int pid) { record.started(pid); });
}

Result<std::string, GitError> run_git_writing(git_repository* repo, const GitCommand& command, const GitWrite& kind,
                                              GitReach reach) {
  TRY_ASSIGN(auto out, run_git_write(repo, command, kind, std::nullopt, reach));
  if (out.success()) return lossy_utf8(out.out);
  return err(GitError::Message{failed_run_text(command, out)});
}

std::string commit_hex(git_repository* repo, const std::string& spec) {
  git_object* raw_named = nullptr;
  if (git_revparse_single(&raw_named, repo, spec.c_str()) < 0) {
    git_error_clear();
    return "";
  }
  const ObjectHandle named(raw_named);
  git_object* raw_commit = nullptr;
  if (git_object_peel(&raw_commit, named.get(), GIT_OBJECT_COMMIT) < 0) {
    git_error_clear();
    return "";
  }
  const ObjectHandle commit(raw_commit);
  return oid_hex(git_object_id(commit.get()));
}

GitWrite merge_write(git_repository* repo, const std::string& theirs) {
  const std::string to = commit_hex(repo, theirs);
  const std::string ours = ref_id_hex(repo, "HEAD");
  git_oid to_id, ours_id, base;
  if (to.empty() || ours.empty() || git_oid_fromstr(&to_id, to.c_str()) < 0 ||
      git_oid_fromstr(&ours_id, ours.c_str()) < 0)
    return GitWrite::kPlain;
  // No merge base: git merges from the empty tree (an unrelated history it allows).
  if (git_merge_base(&base, repo, &ours_id, &to_id) < 0) {
    git_error_clear();
    return GitWrite::tree_merge("", to);
  }
  return GitWrite::tree_merge(oid_hex(&base), to);
}

void recover_git_runs(git_repository* repo) {
  // Each worktree's runs are recorded in its own git folder, and taken up with that
  // worktree's repository (a stash push's finish is its working tree's).
  std::vector<std::string> git_folders{with_slash(git_repository_path(repo))};
  const std::string common = with_slash(git_repository_commondir(repo));
  if (common != git_folders.front()) git_folders.push_back(common);
  for (const std::string& linked : linked_git_folders(repo))
    if (linked != git_folders.front()) git_folders.push_back(linked);
  for (const std::string& dir : git_folders) {
    const std::vector<std::string> left = left_records(dir);
    if (left.empty()) continue;
    if (dir == git_folders.front()) {
      take_up_all(repo, dir, left);
      continue;
    }
    git_repository* raw_other = nullptr;
    if (git_repository_open_ext(&raw_other, dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
      git_error_clear();
      continue;  // a worktree git no longer knows: its own open, or its prune, has it
    }
    const RepositoryHandle other(raw_other);
    take_up_all(other.get(), with_slash(git_repository_path(other.get())), left);
  }
}

}  // namespace tarnwick::git
