#pragma once
// Shared by the engine tests: the engine, opening a test repository with it, and the test
// kit's repositories and helpers.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarnwick/git/engine.h"
#include "tarnwick/git/runner.h"
#include "tarnwick/git/testkit.h"

namespace tarnwick::git::test {

using testkit::after_folder;
using testkit::Args;
using testkit::concat;
using testkit::Fork;
using testkit::GitShim;
using testkit::hardened_prefix;
using testkit::lines;
using testkit::Linked;
using testkit::MarkingPrograms;
using testkit::read_options;
using testkit::split_nul;
using testkit::TestRepo;
using testkit::trimmed;

inline DefaultGitEngine& engine() {
  static DefaultGitEngine e;
  return e;
}

inline Repository open(const TestRepo& repo) {
  auto r = engine().open_at(repo.path().string());
  if (!r.ok()) throw std::runtime_error("open_at failed");
  return std::move(r).value();
}

// The text of an error as the page would read it, for assertions.
inline std::string text_of(const GitError& e) {
  if (auto m = e.as<GitError::Message>()) return m->text;
  if (auto g = e.as<GitError::Git>()) return "git:" + g->message;
  if (auto n = e.as<GitError::RepoNotFound>()) return "notfound:" + n->path;
  if (auto io = e.as<GitError::Io>()) return "io:" + io->error.text();
  if (auto p = e.as<GitError::PathEncoding>()) return "encoding:" + p->path;
  return "utf8";
}

template <class T>
std::string failure_text(const GitResult<T>& r) {
  return r.ok() ? std::string("<ok>") : text_of(r.error());
}

#define EXPECT_GIT_OK(expr)                                         \
  do {                                                              \
    const auto& r_ = (expr);                                             \
    EXPECT_TRUE(r_.ok()) << #expr << ": " << ::tarnwick::git::test::failure_text(r_); \
  } while (0)
#define ASSERT_GIT_OK(expr)                                         \
  do {                                                              \
    const auto& r_ = (expr);                                             \
    ASSERT_TRUE(r_.ok()) << #expr << ": " << ::tarnwick::git::test::failure_text(r_); \
  } while (0)

// Our status of a repository, an entry a line: its path and " staged" or " unstaged", sorted.
inline std::vector<std::string> status_lines(Repository& repo) {
  auto entries = engine().status_entries(repo);
  if (!entries.ok()) throw std::runtime_error("status failed: " + text_of(entries.error()));
  std::vector<std::string> out;
  for (const auto& e : entries.value()) out.push_back(e.path + (e.staged ? " staged" : " unstaged"));
  std::sort(out.begin(), out.end());
  return out;
}

// git's view of the same, in the same form, untracked files one by one (paths without
// quoting: the cases use plain names).
inline std::vector<std::string> git_status_lines(const TestRepo& r) {
  std::vector<std::string> out;
  for (const auto& line : lines(r.git({"status", "--porcelain", "--untracked-files=all"}))) {
    const std::string path = line.substr(3);
    if (line[0] != ' ' && line[0] != '?') out.push_back(path + " staged");
    if (line[1] != ' ') out.push_back(path + " unstaged");
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The user's global configuration file, put back as it was when the test ends, so that what
// a test sets there (drivers that run for reads too, as git runs them) reaches no other test.
class UserConfig {
 public:
  UserConfig() : path_(testkit::IsolatedEnv::get().home() / ".gitconfig") {
    had_ = std::filesystem::exists(path_);
    if (had_) before_ = testkit::read_file(path_);
  }
  ~UserConfig() {
    if (had_)
      testkit::write_file(path_, before_);
    else
      std::filesystem::remove(path_);
  }
  UserConfig(const UserConfig&) = delete;
  UserConfig& operator=(const UserConfig&) = delete;
  void set(const std::string& key, const std::string& value) const {
    testkit::git(testkit::IsolatedEnv::get().home(), {"config", "--global", key, value});
  }

 private:
  std::filesystem::path path_;
  bool had_ = false;
  std::string before_;
};

// Programs that a repository's configuration names, each writing its name to a marks file
// when git starts it: the file-system monitor ("monitor"), a required clean and smudge filter
// ("clean", "smudge"), a long-running filter process ("process") and a textconv driver
// ("textconv"). `attributes` (lines of .git/info/attributes) says which files use filter
// "x", filter "y" (the process) and diff driver "tc". Each program passes its input through.
class PlantedPrograms {
 public:
  PlantedPrograms(TestRepo& repo, const std::string& attributes) {
    // A textconv driver gets the file as its argument, the others their input on stdin.
    auto program = [&](const std::string& name) { return programs_.add(name, "cat \"$1\" 2>/dev/null || cat"); };
    repo.git({"config", "core.fsmonitor", program("monitor")});
    repo.git({"config", "filter.x.clean", program("clean")});
    repo.git({"config", "filter.x.smudge", program("smudge")});
    repo.git({"config", "filter.x.required", "true"});
    repo.git({"config", "filter.y.process", program("process")});
    repo.git({"config", "diff.tc.textconv", program("textconv")});
    repo.write(".git/info/attributes", attributes);
  }
  // The names of the programs that ran since the last call, one per line.
  std::string marks_left() { return programs_.marks_left(); }

 private:
  MarkingPrograms programs_;
};

// Leaves a repository made by TestRepo::fork stopped on conflicts in the middle of `kind`:
// "merge" or "cherry-pick" of side, "rebase" of side onto main, or "revert" of the commit
// before HEAD (which the caller has made to change the lines that HEAD~1 changed).
inline void stop_in(TestRepo& r, const std::string& kind) {
  if (kind == "merge") r.git_run({"merge", "--no-edit", "side"});
  if (kind == "cherry-pick") r.git_run({"cherry-pick", "side"});
  if (kind == "revert") r.git_run({"revert", "--no-edit", "HEAD~1"});
  if (kind == "rebase") {
    r.git({"checkout", "-q", "side"});
    r.git_run({"rebase", "main"});
  }
}

// "line 1\n" .. "line N\n" (or another prefix), numbered from `from` to `to`.
inline std::string numbered(int from, int to, const std::string& prefix = "line ") {
  std::string s;
  for (int i = from; i <= to; ++i) s += prefix + std::to_string(i) + "\n";
  return s;
}

// The set-aside records and the lock files a write of ours can leave in the git folder.
inline std::vector<std::string> left_in_git_folder(const TestRepo& r) {
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(r.path() / ".git")) {
    const std::string name = e.path().filename().string();
    if (name == "index.lock" || name.rfind("tarnwick-", 0) == 0) left.push_back(name);
  }
  return left;
}

// What git says of a repository: its status, untracked files one by one, and its index as
// git ls-files prints it with `ls_files_flags` ("-s", or "-s", "-v" for each entry's tag),
// each part closed by "--".
inline std::string status_and_index(const TestRepo& r, const Args& ls_files_flags = {"-s"}) {
  return r.git({"status", "--porcelain=v2", "-z", "--untracked-files=all"}) + "\n--\n" +
         r.git(concat({"ls-files"}, ls_files_flags)) + "--\n";
}

// A row for each entry of the working tree, the git folder left out, as `row` writes it
// from the entry and its path relative to the top (none where it gives none), sorted, one a line.
using TreeRow =
    std::function<std::optional<std::string>(const std::filesystem::directory_entry&, const std::string& rel)>;
inline std::string working_tree_rows(const TestRepo& r, const TreeRow& row) {
  std::vector<std::string> rows;
  for (auto it = std::filesystem::recursive_directory_iterator(r.path());
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(r.path()).string();
    if (rel == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (auto line = row(*it, rel)) rows.push_back(std::move(*line));
  }
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto& line : rows) out += line + "\n";
  return out;
}

// The files of the working tree with their contents, the git folder left out.
inline std::string files_of(const TestRepo& r) {
  return working_tree_rows(r, [&](const std::filesystem::directory_entry& e,
                                  const std::string& rel) -> std::optional<std::string> {
    if (!e.is_regular_file()) return std::nullopt;
    return rel + " = " + r.read(rel);
  });
}

// Every file of the working tree a day old and the index refreshed by git afterwards, as in
// a repository worked in for a while: only what a test changes next differs from the
// index's stat data.
inline void age_files(TestRepo& r) {
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  for (const auto& f : std::filesystem::recursive_directory_iterator(r.path())) {
    if (*f.path().lexically_relative(r.path()).begin() == ".git" || !f.is_regular_file()) continue;
    std::filesystem::last_write_time(f.path(), old);
  }
  r.git({"status", "--porcelain"});
}

// A program of the test's own: `script` after a "#!/bin/sh" line, executable.
inline void write_program(const std::filesystem::path& path, const std::string& script) {
  testkit::write_file(path, "#!/bin/sh\n" + script);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Whether a process is there and not a zombie.
inline bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Whether the process is gone within `limit`, looked at every 20 ms.
inline bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (running(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The pids a program wrote to `file`, one a line.
inline std::vector<pid_t> pids_in(const std::filesystem::path& file) {
  std::vector<pid_t> pids;
  if (!std::filesystem::exists(file)) return pids;
  for (const auto& line : lines(testkit::read_file(file)))
    if (!line.empty()) pids.push_back(static_cast<pid_t>(std::stol(line)));
  return pids;
}

// The bounds on local and network runs' progress, shortened for one test.
struct LocalIdleLimit {
  explicit LocalIdleLimit(std::chrono::milliseconds limit) : saved(local_idle_limit()) { set_local_idle_limit(limit); }
  ~LocalIdleLimit() { set_local_idle_limit(saved); }
  std::chrono::milliseconds saved;
};
struct NetworkIdleLimit {
  explicit NetworkIdleLimit(std::chrono::milliseconds limit) : saved(network_idle_limit()) {
    set_network_idle_limit(limit);
  }
  ~NetworkIdleLimit() { set_network_idle_limit(saved); }
  std::chrono::milliseconds saved;
};

// Bytes this test program has read through the system so far (every read, of files and
// pipes alike); none when the kernel does not say.
inline std::optional<std::uint64_t> bytes_read() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);)
    if (line.rfind("rchar:", 0) == 0) return std::stoull(line.substr(6));
  return std::nullopt;
}

}  // namespace tarnwick::git::test
