/*
 * Times work done through the harness against the same work done by git, on two repositories built
 * alike, and prints the medians side by side. Twins::make has to come first: it builds both
 * copies, checks that they match and keeps the key that later calls send. A Row then gathers
 * paired timings of the two sides, and the Table reduces them to medians and tells whether the
 * aims were met. A git command or harness call that fails after that ends the program with status
 * 2, so failed work is not reported as a time.
 */
#include "bench_twins.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tarnwick/base/json.h"
#include "tarnwick/base/process.h"

extern char** environ;

namespace tarnwick::bench {

namespace {

using Clock = std::chrono::steady_clock;

std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// Takes a copy because it sorts. An even count gives the upper of the two middle values (1, 2, 3,
// 4 gives 3), and the list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double median_of(const std::vector<Timing>& runs, double Timing::*field) {
  std::vector<double> values;
  for (const auto& t : runs) values.push_back(t.*field);
  return median(values);
}

// Processor time (user and system) of this process and of the children it has waited for.
double cpu_ms() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    ::getrusage(who, &u);
    // Whole seconds and leftover microseconds both become milliseconds: 1 s and 250,000 us add
    // 1,250.
    total += (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  }
  return total;
}

}  // namespace

// The colon is part of the match, so a key that merely begins a longer one does not fit. For
// "VmHWM:  1234 kB", atol starts after the colon, skips the blanks and stops at the unit, giving
// 1234. A missing key gives -1.
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

// Lowers the peak the kernel keeps for this process to its present resident size, so a later VmHWM
// covers only what follows.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Gives KiB, or -1 when the command cannot be started or does not exit with 0.
long git_peak_kib(const fs::path& repo, const std::vector<std::string>& args) {
  // A child started from this process begins with this process's peak as its own (the
  // kernel carries the peak of the memory it shared until its exec), so git runs under
  // GNU time, whose own child starts small, where it is installed.
  constexpr const char* kTime = "/usr/bin/time";
  const bool under_time = ::access(kTime, X_OK) == 0;
  const fs::path figure = fs::temp_directory_path() / ("tarnwick-bench-peak-" + std::to_string(::getpid()));
  std::vector<std::string> argv;
  if (under_time) argv = {kTime, "-f", "%M", "-o", figure.string()};
  argv.insert(argv.end(), {"git", "-C", repo.string()});
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  // These pointers lead into the strings of argv, which must stay unchanged until the spawn.
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return -1;
  int status = 0;
  rusage use{};
  // GNU time passes on the exit status of its command, so this check covers git in both cases.
  if (::wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  if (!under_time) return use.ru_maxrss;
  std::ifstream in(figure);
  long kib = -1;
  in >> kib;
  fs::remove(figure);
  return kib;
}

std::string run_git(const fs::path& repo, const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.argv = {"git", "-C", repo.string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto r = run_process(spec);
  if (!r.ok() || r->exit_code.value_or(-1) != 0) {
    std::fprintf(stderr, "git %s failed in %s: %s\n", joined(args).substr(0, 200).c_str(), repo.c_str(),
                 r.ok() ? r->err.substr(0, 300).c_str() : "");
    std::exit(2);
  }
  return r->out;
}

// Replaces what the file held, creating its parent folders as needed. The flush comes before the
// check because a write error may show only once the buffer is written out.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    std::exit(2);
  }
}

std::string paths_json(const std::vector<std::string>& paths) {
  std::string s = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) s += (i ? "," : "") + json_quote(paths[i]);
  return s + "]";
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The braces evaluate left to right, so the wall time is taken before the closing processor
// reading. A child's processor time counts only if f has waited for it.
Timing timed(const std::function<void()>& f) {
  const auto start = Clock::now();
  const double cpu = cpu_ms();
  f();
  return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), cpu_ms() - cpu};
}

// Both paths derive from folder, so it must be declared ahead of them in the class.
Twins::Twins(fs::path where) : folder(std::move(where)), ours(folder / "ours"), theirs(folder / "theirs") {}

Twins::~Twins() {
  // With an error code a failed removal does not throw, which in a destructor would end the
  // program.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

bool Twins::make(const std::function<bool(const fs::path&)>& make, const std::vector<std::string>& revs) {
  if (!make(ours) || !make(theirs)) return false;
  std::vector<std::string> rev_parse = concat({"rev-parse"}, revs);
  // Commit ids cover content, history, authors and dates, so `make` must write the same of each on
  // both calls.
  if (run_git(ours, rev_parse) != run_git(theirs, rev_parse)) return false;
  auto opened = harness_.dispatch("open_repository", "{\"path\":" + json_quote(ours.string()) + "}");
  if (!opened.ok) {
    std::fprintf(stderr, "open_repository failed: %s\n", opened.json_text.c_str());
    return false;
  }
  // Kept in its quoted form, ready to be spliced into the JSON that call() builds.
  key_ = json_quote(opened.json().get<std::string>());
  return true;
}

// `args` holds JSON members without the outer braces: "paths":["a"] is sent as
// {"repo":<key>,"paths":["a"]}.
void Twins::call(const std::string& command, const std::string& args) {
  auto r = harness_.dispatch(command, "{\"repo\":" + key_ + (args.empty() ? "" : "," + args) + "}",
                             std::chrono::seconds(600));
  if (!r.ok) {
    std::fprintf(stderr, "%s failed: %s\n", command.c_str(), r.json_text.substr(0, 300).c_str());
    std::exit(2);
  }
}

void Twins::both(const std::vector<std::string>& args) {
  run_git(ours, args);
  run_git(theirs, args);
}

// Returns the first command whose output differs between the two, or an empty list when none does.
std::vector<std::string> Twins::differing(const std::vector<std::vector<std::string>>& commands) {
  for (const auto& c : commands)
    if (run_git(ours, c) != run_git(theirs, c)) return c;
  return {};
}

void Twins::require_same(const std::string& what, const std::vector<std::vector<std::string>>& commands) {
  const auto c = differing(commands);
  if (!c.empty()) {
    std::fprintf(stderr, "%s: the two repositories differ afterwards (git %s)\n", what.c_str(), joined(c).c_str());
    std::exit(2);
  }
}

// One timing of each side per call keeps the lists equally long and lets a slow drift of the
// machine touch both alike.
void Row::run(const std::function<void()>& on_ours, const std::function<void()>& on_git) {
  ours.push_back(timed(on_ours));
  git.push_back(timed(on_git));
}

Row& Table::add(std::string name, std::size_t paths, double aim) {
  // Each row has its own allocation, so the reference handed out stays valid as more rows are
  // added.
  rows_.push_back(std::make_unique<Row>(Row{std::move(name), paths, aim, {}, {}}));
  return *rows_.back();
}

bool Table::print(const std::string& first_column) const {
  std::printf("%-44s %5s %10s %10s %6s %4s %10s %10s %6s\n", first_column.c_str(), "paths", "ours (ms)", "git (ms)",
              "ratio", "aim", "ours cpu", "git cpu", "ratio");
  bool met = true;
  for (const auto& r : rows_) {
    if (r->ours.empty() || r->git.empty()) continue;
    const double a = median_of(r->ours, &Timing::wall), b = median_of(r->git, &Timing::wall);
    const double ca = median_of(r->ours, &Timing::cpu), cb = median_of(r->git, &Timing::cpu);
    // Wall time alone decides: with an aim of 2 and git at 10 ms, 20 ms passes and 21 ms is marked
    // "!". Rows without timings were skipped above and do not affect the result.
    const bool within = a <= r->aim * b;
    met = met && within;
    std::printf("%-44s %5zu %10.1f %10.1f %6.2f %4.0f %10.1f %10.1f %6.2f%s\n", r->name.c_str(), r->paths, a, b, a / b,
                r->aim, ca, cb, ca / cb, within ? "" : " !");
  }
  return met;
}

}  // namespace tarnwick::bench
