#pragma once
// Repositories for the window tests: git runs with a fixed identity, files written whole,
// and a repository with a bare remote beside it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarnwick::e2e {

namespace fs = std::filesystem;

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs git in a folder with a fixed identity; true on exit status 0.
inline bool run_git(const fs::path& dir, const std::string& args) {
  std::string cmd = "git -C " + shell_quote(dir.string()) + " -c user.name=Tester -c user.email=t@example.com " + args +
                    " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// git's standard output, without the last line break.
inline std::string git_output(const fs::path& dir, const std::string& args) {
  std::string cmd = "git -C " + shell_quote(dir.string()) + " " + args + " 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// `root`/`name` with one commit on main, pushed to the bare `root`/`name`-remote.git.
inline fs::path repo_with_remote(const fs::path& root, const std::string& name) {
  fs::path repo = root / name;
  fs::path bare = root / (name + "-remote.git");
  fs::remove_all(repo);
  fs::remove_all(bare);
  fs::create_directories(repo);
  EXPECT_TRUE(run_git(root, "init -q --bare -b main " + shell_quote(bare.string())));
  EXPECT_TRUE(run_git(repo, "init -q -b main"));
  EXPECT_TRUE(run_git(repo, "config user.name Tester"));
  EXPECT_TRUE(run_git(repo, "config user.email t@example.com"));
  write_file(repo / "notes.txt", "first line\n");
  EXPECT_TRUE(run_git(repo, "add notes.txt"));
  EXPECT_TRUE(run_git(repo, "commit -q -m 'Commit 1'"));
  EXPECT_TRUE(run_git(repo, "remote add origin " + shell_quote(bare.string())));
  EXPECT_TRUE(run_git(repo, "push -q -u origin main"));
  return repo;
}

}  // namespace tarnwick::e2e
