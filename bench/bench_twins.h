#pragma once
// Two identical repositories for a benchmark of writes: ours driven through the real
// dispatcher as the page drives it, the other by the git executable, each operation timed
// on both in turns (so a change in the machine's load falls on both), and a table of the
// medians of wall-clock and processor time with the ratio ours/git against an aim.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_args.h"
#include "bench_run.h"
#include "dispatch_helper.h"

namespace tarnwick::bench {

namespace fs = std::filesystem;

// What git printed on its standard output in `repo`; a git that fails stops the benchmark
// (whose exit removes the run's folder).
std::string run_git(const fs::path& repo, const std::vector<std::string>& args);

// Writes the whole file, making its folders.
void write_file(const fs::path& path, const std::string& content);

std::string paths_json(const std::vector<std::string>& paths);
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b);

// The wall-clock time of a run and the processor time it took, user and system (ours: the
// dispatcher's threads and every program they waited for; git's: git and its children).
struct Timing {
  double wall, cpu;
};
Timing timed(const std::function<void()>& f);

// A figure of /proc/self/status ("VmRSS", "VmHWM"), in KiB; -1 where there is none.
long status_kib(const std::string& key);
// Starts this process's peak resident memory (VmHWM) again from its present size.
void reset_peak_memory();
// Runs git in `repo` and answers its peak resident memory in KiB (its own and that of the
// children it waited for, not ours); -1 where it failed.
long git_peak_kib(const fs::path& repo, const std::vector<std::string>& args);

// "ours" and "theirs" in a folder, made by the same function, ours opened through the
// dispatcher. The folder is removed with the pair.
class Twins {
 public:
  explicit Twins(fs::path folder);
  ~Twins();
  Twins(const Twins&) = delete;
  Twins& operator=(const Twins&) = delete;

  // Makes both with `make` (which must write the same commits every time), checks that
  // `revs` name the same commits in both, and opens ours. False where either step failed.
  bool make(const std::function<bool(const fs::path&)>& make, const std::vector<std::string>& revs = {"HEAD"});

  // A command on ours through the dispatcher, with the repository's key before `args`
  // (a JSON object's members); a rejection stops the benchmark.
  void call(const std::string& command, const std::string& args = "");
  // The same git command in both.
  void both(const std::vector<std::string>& args);
  // The first of the git commands whose output is not the same in both, or an empty list.
  std::vector<std::string> differing(const std::vector<std::vector<std::string>>& commands);
  // Stops the benchmark where any of the commands answers differently in the two.
  void require_same(const std::string& what, const std::vector<std::vector<std::string>>& commands);

  const fs::path folder, ours, theirs;

 private:
  testing::Harness harness_;
  std::string key_;
};

// One operation timed on both sides.
struct Row {
  std::string name;
  std::size_t paths;
  double aim;  // the most ours may take, in times git's wall-clock time
  std::vector<Timing> ours, git;

  // One run of each, ours first.
  void run(const std::function<void()>& on_ours, const std::function<void()>& on_git);
};

// The rows of a benchmark in the order they were added.
class Table {
 public:
  Row& add(std::string name, std::size_t paths, double aim);
  // Prints the medians of every row, marking with ! those above their aim; answers whether
  // every row is within it.
  bool print(const std::string& first_column) const;

 private:
  std::vector<std::unique_ptr<Row>> rows_;
};

}  // namespace tarnwick::bench
