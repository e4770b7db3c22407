// Times the page's writes and status on files that a filter driver cleans and smudges,
// through the real dispatcher beside git on an identical copy of the repository: git-lfs
// tracking 1,000 large files ("*.bin", a few hundred KB each) among 20,000 plain ones.
//
//   tarnwick_bench_filters [--runs N] [--files N] [--large N] [--large-kb N] [--large-mb N]
//                          [--only stage|discard|status|memory]
//
// Rows, each for the large files and, to compare, as many plain ones:
// - the stage of them all, modified, against git add -- <paths>;
// - their discard, modified, against git checkout -- <paths>;
// - the status with them touched (a new modification time, the same content), against
//   git status, which has to run them through the clean filter to know they are unchanged;
//   then a second status of each side with nothing changed since.
// Then the memory of a status of one large git-lfs file (300 MB), touched and then as left:
// the growth of our peak resident memory over the call (the peak reset just before it),
// beside git status's whole peak (git and the filter it ran), and both times.
//
// git-lfs is installed (`git lfs install`) in the run's own home folder (see bench_run.h),
// which both sides use and nothing else; the system's configuration is not read. The two repositories
// are made the same way with fixed dates, so they hold the same commits. Each figure is the
// median of the runs (default 3), ours and git's taking turns. After every run both must
// have the same index and status, and the same bytes in a sample of the files (for a stage,
// what the smudge filter gives back for the staged entries too), or the program stops.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_repos.h"
#include "bench_twins.h"
#include "lib/allocator_bounds.h"

using namespace tarnwick::bench;
namespace fs = std::filesystem;

namespace {

std::string plain_name(int i) { return "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt"; }
std::string large_name(int i) { return "big/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bin"; }

std::string plain_content(int i, const std::string& version) {
  return "file " + std::to_string(i) + " " + version + "\nsecond line\nthird line\n";
}

// About `bytes` of text, different for every file and version.
std::string large_content(int i, const std::string& version, int bytes) {
  const std::string line = "large file " + std::to_string(i) + ", " + version + ", a line of text that repeats ";
  std::string s;
  s.reserve(static_cast<std::size_t>(bytes) + 64);
  for (int n = 0; static_cast<int>(s.size()) < bytes; ++n) s += line + std::to_string(n) + "\n";
  return s;
}

std::string read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The set of files a row works on.
struct Files {
  std::string kind;  // "large" or "plain"
  std::vector<int> ids;
  std::vector<std::string> paths;
  std::string (*name)(int);
  std::string content(int i, const std::string& version) const;
  int large_bytes;
};

std::string Files::content(int i, const std::string& version) const {
  return kind == "large" ? large_content(i, version, large_bytes) : plain_content(i, version);
}

// `files` plain files written by fast-import, then git-lfs's tracking of "*.bin" and the
// large files added through its filter in a second commit.
bool make_repo(const fs::path& repo, int files, const Files& large) {
  if (!init_repo(repo)) return false;
  const bool imported = fast_import(repo, [&](auto put) {
    put(commit_head(1, 1600000000, kAuthors[0], "Many files\n"));
    for (int i = 0; i < files; ++i) put("M 100644 inline " + plain_name(i) + "\n" + payload(plain_content(i, "v1")));
  });
  if (!imported) return false;
  run_git(repo, {"lfs", "track", "*.bin"});
  for (int i : large.ids) write_file(repo / large_name(i), large.content(i, "v1"));
  run_git(repo, {"add", "--", ".gitattributes", "big"});
  run_git(repo, {"commit", "-q", "-m", "Large files"});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tarnwick::app::bound_the_allocator();  // as the program runs its commands
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Args options(argc, argv,
                     {{"--runs", "N"},
                      {"--files", "N"},
                      {"--large", "N"},
                      {"--large-kb", "N"},
                      {"--large-mb", "N"},
                      {"--only", "stage|discard|status|memory"}});
  const int runs = options.number("--runs", 3), files = options.number("--files", 20000),
            large_count = options.number("--large", 1000), large_kb = options.number("--large-kb", 300),
            large_mb = options.number("--large-mb", 300);
  const std::string only = options.text("--only", "");  // one group of rows (to profile it), else every row
  auto group = [&](const std::string& name) { return only.empty() || only == name; };
  const int plain_count = std::min(large_count, files);
  const fs::path folder = run_folder("filters");

  // git-lfs installed in the run's own home (its global configuration), for both sides.
  ::unsetenv("GIT_LFS_SKIP_SMUDGE");
  run_git(folder, {"lfs", "install", "--skip-repo"});

  Files large{"large", {}, {}, large_name, large_kb * 1024};
  Files plain{"plain", {}, {}, plain_name, 0};
  for (int i = 0; i < large_count; ++i) large.ids.push_back(i);
  // Plain files spread over the folders, as the large ones are over theirs.
  for (int n = 0; n < plain_count; ++n) plain.ids.push_back(static_cast<int>(static_cast<long>(n) * files / plain_count));
  for (Files* f : {&large, &plain})
    for (int i : f->ids) f->paths.push_back(f->name(i));

  Twins twins(folder / "repos");
  if (!twins.make([&](const fs::path& repo) { return make_repo(repo, files, large); })) {
    std::fprintf(stderr, "could not make the two repositories\n");
    return 2;
  }
  if (run_git(twins.ours, {"lfs", "ls-files", "-n"}).empty()) {
    std::fprintf(stderr, "git-lfs did not take the large files\n");
    return 2;
  }

  auto write_all = [&](const Files& f, const std::string& version) {
    for (const auto& repo : {twins.ours, twins.theirs})
      for (int i : f.ids) write_file(repo / f.name(i), f.content(i, version));
  };
  auto refreshed = [&] { twins.both({"status", "--porcelain"}); };
  // Every hundredth file of the set.
  auto sample = [](const Files& f) {
    std::vector<std::string> s;
    for (std::size_t k = 0; k < f.paths.size(); k += 100) s.push_back(f.paths[k]);
    return s;
  };
  // Stops the program where the two differ after the row's last run, with that run's times.
  auto same = [&](const Row& r, const Files& f, bool staged) {
    std::string differs;
    if (const auto c = twins.differing({{"ls-files", "-s"}, {"status", "--porcelain"}}); !c.empty())
      differs = "git " + c.front();
    for (const auto& p : sample(f)) {
      if (!differs.empty()) break;
      const std::string theirs = read_whole(twins.theirs / p);
      if (read_whole(twins.ours / p) != theirs) differs = p;
      // What was staged comes back out of our object store through the smudge filter.
      else if (staged && run_git(twins.ours, {"cat-file", "--filters", ":" + p}) != theirs)
        differs = "the staged " + p;
    }
    if (!differs.empty()) {
      std::fprintf(stderr, "%s: the two repositories differ afterwards (%s); that run took ours %.1f ms, git %.1f ms\n",
                   r.name.c_str(), differs.c_str(), r.ours.back().wall, r.git.back().wall);
      std::exit(2);  // which removes the gigabytes of large files with the run's folder
    }
  };

  Table table;
  int version = 0;  // every run writes contents of its own
  auto edited = [&] { return "edited " + std::to_string(++version); };

  // The stage of the modified files (then the index as HEAD has it again), and their discard.
  struct Write {
    std::string command;
    std::vector<std::string> git;
  } writes[] = {{"stage", {"add", "--"}}, {"discard", {"checkout", "--"}}};
  for (const auto& w : writes) {
    if (!group(w.command)) continue;
    const bool stage = w.command == "stage";
    for (const Files* f : {&large, &plain}) {
      Row& r = table.add(w.command + " of " + f->kind + " files, modified", f->paths.size(), 3);
      const std::string named = "\"paths\":" + paths_json(f->paths);
      for (int run = 0; run < runs; ++run) {
        write_all(*f, edited());
        refreshed();
        r.run([&] { twins.call(w.command, named); }, [&] { run_git(twins.theirs, concat(w.git, f->paths)); });
        same(r, *f, stage);
      }
    }
    if (stage) twins.both({"reset", "-q"});
  }

  if (group("status")) {
    for (const Files* f : {&large, &plain}) {
      Row& r = table.add("status, " + f->kind + " files touched", f->paths.size(), 3);
      Row& again = table.add("status again, " + f->kind + " files as left", f->paths.size(), 3);
      for (int run = 0; run < runs; ++run) {
        refreshed();
        // A modification time of its own for every run, long past, so no entry is racily clean.
        const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * (30 + run));
        for (const auto& repo : {twins.ours, twins.theirs})
          for (const auto& p : f->paths) fs::last_write_time(repo / p, when);
        r.run([&] { twins.call("get_status"); }, [&] { run_git(twins.theirs, {"status", "--porcelain=v2"}); });
        // Whatever the first status kept of what it learnt, as for a user (git writes back
        // the index it refreshed).
        again.run([&] { twins.call("get_status"); }, [&] { run_git(twins.theirs, {"status", "--porcelain=v2"}); });
        same(r, *f, false);
      }
    }
  }

  if (only != "memory") {
    std::printf("%d plain files and %d large ones of %d KB tracked by git-lfs, %d runs each, ours through the dispatcher\n",
                files, large_count, large_kb, runs);
    std::printf(table.print("operation")
                    ? "every row within 3 times git's time; both repositories the same after every run\n"
                    : "above 3 times git's time where marked !; both repositories the same after every run\n");
  }

  if (group("memory")) {
    // One large file through git-lfs: what a status holds of it in memory.
    Twins big(folder / "large");
    const long bytes = static_cast<long>(large_mb) << 20;
    auto make_big = [&](const fs::path& repo) {
      if (!init_repo(repo)) return false;
      run_git(repo, {"lfs", "track", "*.bin"});
      {
        std::ofstream out(repo / "large.bin", std::ios::binary);
        std::string chunk = large_content(0, "v1", 1 << 20);
        chunk.resize(1 << 20);
        for (long n = 0; n < bytes >> 20; ++n) {
          chunk[static_cast<std::size_t>(n) % chunk.size()] ^= 1;
          out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
      }
      run_git(repo, {"add", "--", ".gitattributes", "large.bin"});
      run_git(repo, {"commit", "-q", "-m", "Large file"});
      return true;
    };
    if (!big.make(make_big)) {
      std::fprintf(stderr, "could not make the large repositories\n");
      return 2;
    }
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 60);
    for (const auto& repo : {big.ours, big.theirs}) fs::last_write_time(repo / "large.bin", when);
    std::printf("\none file of %d MB tracked by git-lfs, touched (a new mtime, the same bytes), one run each\n", large_mb);
    std::printf("%-34s %12s %18s %12s %18s\n", "", "ours (ms)", "ours: growth (MB)", "git (ms)", "git: peak (MB)");
    // A status may grow the peak by this much, however large the file.
    constexpr long kAimKib = 64 << 10;
    bool within = true;
    for (const char* round : {"status, the file touched", "status again, the file as left"}) {
      reset_peak_memory();
      const long start_kib = status_kib("VmRSS");
      const Timing ours = timed([&] { big.call("get_status"); });
      const long growth_kib = status_kib("VmHWM") - start_kib;
      long git_kib = -1;
      const Timing git = timed([&] { git_kib = git_peak_kib(big.theirs, {"status", "--porcelain=v2"}); });
      if (git_kib < 0) {
        std::fprintf(stderr, "git status failed on the large file\n");
        return 2;
      }
      within = within && growth_kib <= kAimKib;
      std::printf("%-34s %12.1f %18.1f %12.1f %18.1f\n", round, ours.wall, growth_kib / 1024.0, git.wall,
                  git_kib / 1024.0);
    }
    big.require_same("the large file's status", {{"status", "--porcelain"}, {"ls-files", "-s"}});
    std::printf(within ? "the peak grew within the aim of %ld MB\n" : "the peak grew beyond the aim of %ld MB (!)\n",
                kAimKib / 1024);
  }
  return 0;
}
