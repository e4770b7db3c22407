#pragma once
// Repositories the benchmarks make for themselves: written through git fast-import, so a
// history of thousands of commits takes seconds.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::bench {

namespace fs = std::filesystem;

inline bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }
inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

inline bool init_repo(const fs::path& repo) {
  fs::create_directories(repo);
  return sh("git -C " + quoted(repo) + " init -q -b main");
}

// Feeds a fast-import stream to git, then checks out what it made.
template <typename Writer>
bool fast_import(const fs::path& repo, Writer write) {
  // glibc would hand memory back and take it again for every object (minutes instead of seconds).
  FILE* in = ::popen(("MALLOC_TOP_PAD_=67108864 git -C " + quoted(repo) + " fast-import --quiet").c_str(), "w");
  if (!in) return false;
  write([in](const std::string& s) { std::fwrite(s.data(), 1, s.size(), in); });
  if (::pclose(in) != 0) return false;
  return sh("git -C " + quoted(repo) + " reset -q --hard && git -C " + quoted(repo) + " commit-graph write --reachable 2>/dev/null");
}

inline std::string payload(const std::string& s) { return "data " + std::to_string(s.size()) + "\n" + s + "\n"; }

inline std::string commit_head(long mark, long time, const std::string& author, const std::string& message,
                               const std::string& ref = "refs/heads/main") {
  std::string who = author + " <" + author.substr(0, author.find(' ')) + "@example.com> " + std::to_string(time) + " +0000\n";
  return "commit " + ref + "\nmark :" + std::to_string(mark) + "\nauthor " + who + "committer " + who + payload(message);
}

inline const char* const kAuthors[] = {"Ana Ruiz", "Bo Lind", "Chen Wei", "Dara Okafor", "Eli Stone", "Femi Ade", "Gus Moreau"};

// big.txt: 50,000 lines in blocks of 10; block b last changed by commit b % 100 + 1 of 100
// commits after the first; then its last line edited in the working tree.
inline bool make_blame(const fs::path& repo) {
  constexpr int kLines = 50000, kCommits = 100;
  if (!init_repo(repo)) return false;
  bool made = fast_import(repo, [&](auto put) {
    for (int k = 0; k <= kCommits; ++k) {
      std::string text;
      text.reserve(kLines * 20);
      for (int i = 0; i < kLines; ++i) {
        int changed_by = (i / 10) % kCommits + 1;
        text += "line " + std::to_string(i + 1) + " v" + std::to_string(changed_by <= k ? changed_by : 0) + "\n";
      }
      put(commit_head(k + 1, 1600000000 + k * 86400, kAuthors[k % 7], k == 0 ? std::string("First version\n") : "Edit " + std::to_string(k) + "\n"));
      put("M 100644 inline big.txt\n" + payload(text));
    }
  });
  if (!made) return false;
  std::ofstream(repo / "big.txt", std::ios::app) << "one more line\n";
  return true;
}

// src/engine.c: a C file of 7,237 lines at the end of twelve years of history (4,380 commits,
// one a day, by seven authors), changed by one commit in four (1,095 of them, each editing
// three lines, adding three and removing one at places spread over the file); the other
// commits change one of 50 other files. Nothing is changed on disk. With `short_file`, the
// commits of days 100, 2000 and 4000 also write compat/strtonum.c (60 lines, then two of
// them edited each time): a file of three versions in the same long history; and the other
// files are 200 in the top folder, as in tmux's tree (where the top folder holds most of the
// sources, so that each commit's top tree is some 200 entries).
inline constexpr int kLongHistoryLines = 7237;
inline bool make_long_history_blame(const fs::path& repo, bool short_file = false) {
  constexpr int kDays = 4380, kEvery = 4;
  const int others = short_file ? 200 : 50;
  const std::string other_folder = short_file ? "" : "other/";
  constexpr int kChanges = kDays / kEvery;  // the first commit writes the file's first version
  std::vector<std::string> lines;
  auto line = [](int id, int version) {
    return "  value_" + std::to_string(id) + " = step(value_" + std::to_string(id / 2) + ", " +
           std::to_string(version) + ");\n";
  };
  int next_id = 0;
  const int start = kLongHistoryLines - 2 * (kChanges - 1);
  for (int i = 0; i < start; ++i) lines.push_back(line(next_id++, 0));
  if (!init_repo(repo)) return false;
  std::uint64_t seed = 12345;
  auto random = [&](std::size_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % n);
  };
  int change = 0;
  bool made = fast_import(repo, [&](auto put) {
    for (int day = 0; day < kDays; ++day) {
      const bool on_file = day % kEvery == 0;
      put(commit_head(day + 1, 1300000000L + day * 86400L, kAuthors[(day * 3) % 7],
                      on_file ? "engine: change " + std::to_string(day) + "\n" : "other: " + std::to_string(day) + "\n"));
      if (day > 0) put("from :" + std::to_string(day) + "\n");
      for (int i = 0; short_file && day == 0 && i < others; ++i)
        put("M 100644 inline f" + std::to_string(i) + ".c\n" + payload("file " + std::to_string(i) + "\n"));
      if (short_file && (day == 100 || day == 2000 || day == 4000)) {
        std::string text;
        for (int i = 0; i < 60; ++i)
          text += "  limit_" + std::to_string(i) + " = " + std::to_string(i % 20 == 0 ? day : 0) + ";\n";
        put("M 100644 inline compat/strtonum.c\n" + payload(text));
      }
      if (!on_file) {
        put("M 100644 inline " + other_folder + "f" + std::to_string(day % others) + ".c\n" +
            payload("day " + std::to_string(day) + "\n"));
        continue;
      }
      if (change++ > 0) {
        const std::size_t edit = random(lines.size() - 3);
        for (std::size_t i = edit; i < edit + 3; ++i) lines[i] = line(next_id++, day);
        const std::size_t insert = random(lines.size());
        for (int i = 0; i < 3; ++i) lines.insert(lines.begin() + static_cast<long>(insert), line(next_id++, day));
        lines.erase(lines.begin() + static_cast<long>(random(lines.size())));
      }
      std::string text;
      for (const auto& l : lines) text += l;
      put("M 100644 inline src/engine.c\n" + payload(text));
    }
  });
  return made && lines.size() == static_cast<std::size_t>(kLongHistoryLines);
}

}  // namespace tarnwick::bench
