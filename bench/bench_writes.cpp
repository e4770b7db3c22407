// Times the page's common writes through the real dispatcher beside git on an identical copy
// of the repository, in one run: a branch switch changing 5,000 files, the stage of one file
// while 5,000 others are modified, the stage of 5,000 named files and their unstage, the
// stage of a folder of 100 modified files among them, the commit of 5,000 staged files, and a
// commit on a HEAD reflog of 50,000 entries.
//
//   tarnwick_bench_writes [--runs N] [--files N] [--changed N] [--reflog N] [--only switch|stage|commit]
//
// Both repositories are written by git fast-import with fixed dates, so their commits are
// the same: `main` with the files in folders of 100 (and one more folder of 100, "box"), and
// `other` on it changing every fourth file. Before each timed run both get the same state and a git status (a refreshed
// index, as a user's git leaves it). Each figure is the median of the runs (default 3), ours
// and git's taking turns. After every run both must hold the same index, working tree and
// HEAD (for commits, the same tree), or the program stops.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_repos.h"
#include "bench_twins.h"
#include "lib/allocator_bounds.h"
#include "tarnwick/base/json.h"

using tarnwick::json_quote;
using namespace tarnwick::bench;
namespace fs = std::filesystem;

namespace {

std::string file_name(int i) { return "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt"; }
std::string content(int i, const std::string& version) {
  return "file " + std::to_string(i) + " " + version + "\nsecond line\nthird line\n";
}
constexpr int kBoxFiles = 100;
std::string box_name(int i) { return "box/b" + std::to_string(i) + ".txt"; }

// `main` with `files` files; `other` on it with `changed` of them changed (every
// files/changed-th, from the first).
bool make_repo(const fs::path& repo, int files, int changed) {
  if (!init_repo(repo)) return false;
  const int step = std::max(1, files / changed);
  return fast_import(repo, [&](auto put) {
    put(commit_head(1, 1600000000, kAuthors[0], "Many files\n"));
    for (int i = 0; i < files; ++i) put("M 100644 inline " + file_name(i) + "\n" + payload(content(i, "v1")));
    for (int i = 0; i < kBoxFiles; ++i) put("M 100644 inline " + box_name(i) + "\n" + payload(content(i, "box")));
    put(commit_head(2, 1600086400, kAuthors[1], "Other files\n", "refs/heads/other"));
    put("from :1\n");
    for (int n = 0; n < changed; ++n)
      put("M 100644 inline " + file_name(n * step) + "\n" + payload(content(n * step, "v2")));
  });
}

// `entries` lines of HEAD's reflog as years of use leave them, before its last line.
void lengthen_reflog(const fs::path& repo, int entries) {
  const fs::path log = repo / ".git/logs/HEAD";
  std::string last;
  {
    std::ifstream in(log, std::ios::binary);
    last.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string head = run_git(repo, {"rev-parse", "HEAD"}).substr(0, 40);
  std::string lines;
  lines.reserve(static_cast<std::size_t>(entries) * 140);
  for (int i = 0; i < entries; ++i)
    lines += head + " " + head + " Ana Ruiz <ana@example.com> " + std::to_string(1500000000 + i * 600) +
             " +0000\tcheckout: moving from topic-" + std::to_string(i) + " to main\n";
  std::ofstream(log, std::ios::binary | std::ios::trunc) << lines << last;
}

}  // namespace

int main(int argc, char** argv) {
  tarnwick::app::bound_the_allocator();  // as the program runs its commands
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Args options(argc, argv,
                     {{"--runs", "N"}, {"--files", "N"}, {"--changed", "N"}, {"--reflog", "N"}, {"--only", "switch|stage|commit"}});
  const int runs = options.number("--runs", 3), files = options.number("--files", 20000),
            reflog = options.number("--reflog", 50000);
  const int changed = std::min(options.number("--changed", 5000), files / 4);
  const std::string only = options.text("--only", "");  // one group of rows (to profile it), else every row
  Twins twins(run_folder("writes"));
  if (!twins.make([&](const fs::path& repo) { return make_repo(repo, files, changed); }, {"HEAD", "other"})) {
    std::fprintf(stderr, "could not make the two repositories\n");
    return 2;
  }
  // Commits need a name, and neither side may find the other's configuration.
  twins.both({"config", "user.name", "Bench"});
  twins.both({"config", "user.email", "bench@example.com"});

  // The files the branches share unchanged, of which `changed` are modified on disk, and
  // one more modified file to stage alone.
  const int step = std::max(1, files / changed);
  std::vector<std::string> modified;
  std::vector<int> modified_ids;
  for (int n = 0; n < changed; ++n) {
    modified.push_back(file_name(n * step + 1));
    modified_ids.push_back(n * step + 1);
  }
  const int lone_id = 2;
  const std::string lone = file_name(lone_id);

  auto refreshed = [&] { twins.both({"status", "--porcelain=v2"}); };
  auto same = [&](const std::string& what, bool same_head) {
    std::vector<std::vector<std::string>> checks{{"status", "--porcelain=v2", "-z", "--untracked-files=all"},
                                                 {"ls-files", "-s"},
                                                 {"rev-parse", "HEAD^{tree}"},
                                                 {"symbolic-ref", "-q", "--short", "HEAD"}};
    if (same_head) checks.push_back({"rev-parse", "HEAD"});
    twins.require_same(what, checks);
  };

  Table table;
  auto group = [&](const char* name) { return only.empty() || only == name; };

  // A branch switch changing `changed` files, on a clean tree, there and back.
  if (group("switch")) {
    Row& r = table.add("branch switch", static_cast<std::size_t>(changed), 2);
    for (int run = 0; run < runs; ++run) {
      for (const char* branch : {"other", "main"}) {
        refreshed();
        r.run([&] { twins.call("checkout_branch", "\"name\":" + json_quote(branch)); },
              [&] { run_git(twins.theirs, {"switch", "-q", branch}); });
        same("branch switch", true);
      }
    }
  }

  // The modified files and the lone one, on disk in both.
  for (const auto& repo : {twins.ours, twins.theirs}) {
    for (int id : modified_ids) write_file(repo / file_name(id), content(id, "edited"));
    write_file(repo / lone, content(lone_id, "edited"));
  }

  if (group("stage")) {
    Row& r = table.add("stage of one file, " + std::to_string(changed) + " others modified", 1, 3);
    for (int run = 0; run < runs; ++run) {
      twins.both({"reset", "-q", "--", lone});
      refreshed();
      r.run([&] { twins.call("stage", "\"paths\":" + paths_json({lone})); },
            [&] { run_git(twins.theirs, {"add", "--", lone}); });
      same("stage of one file", true);
    }
    twins.both({"reset", "-q", "--", lone});
  }

  if (group("stage")) {
    Row& staged = table.add("stage of named files", modified.size(), 2);
    Row& unstaged = table.add("unstage of named files", modified.size(), 2);
    const std::string named = "\"paths\":" + paths_json(modified);
    for (int run = 0; run < runs; ++run) {
      refreshed();
      staged.run([&] { twins.call("stage", named); }, [&] { run_git(twins.theirs, concat({"add", "--"}, modified)); });
      same("stage of named files", true);
      refreshed();
      unstaged.run([&] { twins.call("unstage", named); },
                   [&] { run_git(twins.theirs, concat({"reset", "-q", "--"}, modified)); });
      same("unstage of named files", true);
    }
  }

  // The stage of one folder, every file in it modified, while the `changed` files elsewhere
  // stay modified; the folder's files are put back afterwards.
  if (group("stage")) {
    Row& r = table.add("stage of a folder, " + std::to_string(changed) + " others modified", kBoxFiles, 2);
    for (const auto& repo : {twins.ours, twins.theirs})
      for (int i = 0; i < kBoxFiles; ++i) write_file(repo / box_name(i), content(i, "box edited"));
    for (int run = 0; run < runs; ++run) {
      twins.both({"reset", "-q", "--", "box"});
      refreshed();
      r.run([&] { twins.call("stage", "\"paths\":[\"box\"]"); },
            [&] { run_git(twins.theirs, {"add", "-A", "--", "box"}); });
      same("stage of a folder", true);
    }
    twins.both({"reset", "-q", "--", "box"});
    twins.both({"checkout", "-q", "--", "box"});
  }

  // git commit on both sides (ours through the page's command); each run's commit is
  // undone with a reset and its files staged again by git add, so every run writes its trees.
  auto commits = [&](Row& r, const std::vector<std::string>& paths) {
    for (int run = 0; run < runs; ++run) {
      twins.both(concat({"add", "--"}, paths));
      refreshed();
      const std::string message = "Commit " + std::to_string(run) + "\n";
      r.run([&] { twins.call("commit", "\"message\":" + json_quote(message) + ",\"noVerify\":false"); },
            [&] { run_git(twins.theirs, {"commit", "-q", "-m", message}); });
      same(r.name, false);
      twins.both({"reset", "-q", "HEAD~1"});
    }
  };
  if (group("commit")) {
    commits(table.add("commit of staged files", modified.size(), 2), modified);
    for (const auto& repo : {twins.ours, twins.theirs}) lengthen_reflog(repo, reflog);
    commits(table.add("commit, HEAD reflog of " + std::to_string(reflog) + " entries", 1, 2), {lone});
  }

  std::printf("%d files, branches %d files apart, %d runs each, ours through the dispatcher\n", files, changed, runs);
  std::printf(table.print("operation") ? "every row within its aim; both repositories the same after every run\n"
                                       : "above the aim where marked !; both repositories the same after every run\n");
  return 0;
}
