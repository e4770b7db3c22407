#pragma once
// Test kit for everything that works on repositories: real repositories made with the git
// executable in an isolated environment, and a git shim that records every run.
//
// The environment (set up once per test process, on first use): HOME and the global git
// configuration in a temporary folder, no system configuration, fixed author and committer
// names and dates (so identical descriptions give identical commit ids), libgit2's
// configuration search paths pointed at the same folders, and the shim first on PATH.
// Nothing of this machine's own git configuration reaches a test.
//
// Failures of the kit itself throw std::runtime_error, which a test reports as a failure.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::git::testkit {

namespace fs = std::filesystem;

class IsolatedEnv {
 public:
  // Sets the environment up on the first call; later calls return the same one.
  static IsolatedEnv& get();
  const fs::path& root() const { return root_; }
  const fs::path& home() const { return home_; }
  // The real git executable (the shim runs it after recording).
  const std::string& real_git() const { return real_git_; }
  // A new empty folder under the environment's root.
  fs::path new_folder(const std::string& hint = "t");

 private:
  IsolatedEnv();
  fs::path root_, home_;
  std::string real_git_;
  int counter_ = 0;
  friend struct EnvOwner;
};

struct GitRun {
  int code = -1;
  std::string out, err;
};
// The real git (never the shim) in `cwd`, with optional standard input.
GitRun git_run(const fs::path& cwd, const std::vector<std::string>& args,
               const std::optional<std::string>& input = std::nullopt);
// The same, throwing when git fails; answers standard output.
std::string git(const fs::path& cwd, const std::vector<std::string>& args);

using Files = std::vector<std::pair<std::string, std::string>>;  // path, contents

// A repository built step by step: TestRepo::init(dir).commit("first", {{"a.txt", "1\n"}}).
class TestRepo {
 public:
  static TestRepo init(const fs::path& dir, bool bare = false);
  // A new repository in a fresh folder of the environment.
  static TestRepo create(const std::string& hint = "repo", bool bare = false);
  explicit TestRepo(fs::path dir) : dir_(std::move(dir)) {}

  const fs::path& path() const { return dir_; }
  // The working-tree root as libgit2 writes it: absolute, '/' separators, closing '/'.
  std::string root() const;
  fs::path file(const std::string& rel) const { return dir_ / rel; }

  TestRepo& write(const std::string& rel, const std::string& contents);
  TestRepo& remove(const std::string& rel);
  TestRepo& symlink(const std::string& rel, const std::string& target);
  // Writes the files, stages exactly them and commits (an empty list makes an empty commit).
  TestRepo& commit(const std::string& message, const Files& files = {});
  TestRepo& add(const std::vector<std::string>& paths);
  TestRepo& branch(const std::string& name);

  std::string git(const std::vector<std::string>& args) const;
  GitRun git_run(const std::vector<std::string>& args) const;
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;
  std::string head() const;  // git rev-parse HEAD

  // A bare clone next to this repository (a remote to push to and clone from).
  TestRepo bare_clone(const std::string& hint = "remote") const;

 private:
  fs::path dir_;
};

// The "git" that the program finds first on PATH: records every run, then runs the real git.
class GitShim {
 public:
  struct Call {
    std::vector<std::string> argv;  // the arguments after "git"
    std::string input;              // what git got on standard input
    std::map<std::string, std::string> env;
  };
  static GitShim& get();
  void clear();
  // The runs since the last clear, oldest first.
  std::vector<Call> calls() const;
  // Until unfake(): runs of git run this bash script instead (for outcomes the real git
  // cannot be made to give, such as a failure with no output at all).
  void fake(const std::string& script);
  void unfake();

 private:
  GitShim();
  fs::path log_, fake_;
};

}  // namespace tarnwick::git::testkit
