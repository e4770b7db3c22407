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

// Edits of a child's environment: a value sets the variable, none removes it.
using EnvEdits = std::vector<std::pair<std::string, std::optional<std::string>>>;

class IsolatedEnv {
 public:
  // Sets the environment up on the first call; later calls return the same one.
  static IsolatedEnv& get();
  // The environment if a call to get() has set it up already, else none.
  static const IsolatedEnv* existing();
  const fs::path& root() const { return root_; }
  const fs::path& home() const { return home_; }
  // The real git executable (the shim runs it after recording).
  const std::string& real_git() const { return real_git_; }
  // A new empty folder under the environment's root.
  fs::path new_folder(const std::string& hint = "t");
  // Each variable the environment set or removed, with the value it had before (none: it
  // was not set): applied to a child's environment, they give it this machine's own.
  const EnvEdits& replaced() const { return replaced_; }

 private:
  IsolatedEnv();
  void set(const char* name, const std::string& value);
  void unset(const char* name);
  void remember(const char* name);
  fs::path root_, home_;
  std::string real_git_;
  EnvEdits replaced_;
  int counter_ = 0;
  friend struct EnvOwner;
};

struct GitRun {
  int code = -1;
  std::string out, err;
};
// The real git (never the shim) in `cwd`, with optional standard input and edits of the
// environment on top of the isolated one.
GitRun git_run(const fs::path& cwd, const std::vector<std::string>& args,
               const std::optional<std::string>& input = std::nullopt, const EnvEdits& env = {});
// The same, throwing when git fails; answers standard output.
std::string git(const fs::path& cwd, const std::vector<std::string>& args);

using Files = std::vector<std::pair<std::string, std::string>>;  // path, contents

// Plain files for the tests: writing makes the missing folders and throws when it fails;
// reading answers "" for a file that cannot be read.
void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);
// `s` without its closing line ends (git's output of one value).
std::string trimmed(std::string s);
// The lines of `text` that are not empty.
std::vector<std::string> lines(const std::string& text);
// The fields of `text` between the separators `sep`; no empty field after the last one.
std::vector<std::string> split(const std::string& text, char sep);
// The fields of a NUL-separated text (git's -z output).
inline std::vector<std::string> split_nul(const std::string& text) { return split(text, '\0'); }
using Args = std::vector<std::string>;
// The arguments every git the program starts begins with, for the repository at `root`.
Args hardened_prefix(const std::string& root);
// The options every read adds after the prefix, before the subcommand.
Args read_options();
// `a` followed by `b`.
Args concat(Args a, const Args& b);

// Two lines of history from one commit: `base` is committed on main, the branch `branch`
// made there removes `removed` (git rm) and commits `side`, then main commits `main`.
// The repository ends on main.
struct Fork {
  Files base = {};
  std::string branch = "side";
  std::vector<std::string> removed = {};
  Files side = {};
  Files main = {};
  std::string side_message = "side", main_message = "main";
};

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
  // The id `what` names (git rev-parse); throws when git names none.
  std::string rev(const std::string& what) const;
  // The id a ref names as git sees it, "" when it names none.
  std::string ref_id(const std::string& ref) const;
  // The ref HEAD points at, or "detached".
  std::string head_target() const;
  // The branches of a Fork, committed on top of what this repository holds.
  TestRepo& fork(const Fork& fork);

  // A bare clone next to this repository (a remote to push to and clone from).
  TestRepo bare_clone(const std::string& hint = "remote") const;
  // A working clone of this repository in a fresh folder.
  TestRepo clone(const std::string& hint = "clone") const;

 private:
  fs::path dir_;
};

// A repository with one commit (a.txt = "1\n") and "origin" pointing at a bare clone of it,
// main tracking origin/main.
struct Linked {
  explicit Linked(const std::string& local_hint = "local", const std::string& remote_hint = "origin");
  TestRepo local, remote;
};

// main holding `root`, "origin" a bare clone of that, and the remote-tracking branches
// origin/`names` one commit further (a.txt = "feature\n") with no local branch of any.
TestRepo with_remote_branches(const std::string& hint, const Files& root, const std::vector<std::string>& names);

// Programs that leave a mark whenever something starts them (a hook, a monitor, a filter
// that git must not run): each writes its name as a line to one marks file, then runs the
// rest of its script.
class MarkingPrograms {
 public:
  explicit MarkingPrograms(const std::string& hint = "marks");
  // The path of a new program `name`, which marks and then runs `then` (shell lines).
  std::string add(const std::string& name, const std::string& then = "") const;
  // The names marked since the last call, one a line ("" when nothing ran); clears them.
  std::string marks_left() const;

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

// The arguments of a recorded run after its first "-C <folder>" (all of them without one).
Args after_folder(const GitShim::Call& call);

}  // namespace tarnwick::git::testkit
