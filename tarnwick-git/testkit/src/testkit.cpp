/*
 * Builds throwaway git repositories for tests and records the git runs of the program under test.
 * Everything rests on IsolatedEnv, made once a process: its constructor creates a temporary root,
 * rewrites this process's environment, points libgit2 at the same folders and puts a shim script
 * first on PATH. The kit's own commands go from TestRepo through git_run to the real executable by
 * its path, so they never enter the shim's log. Code that looks git up on PATH meets the shim,
 * which writes one folder a run for GitShim::calls to parse. IsolatedEnv::get must therefore run
 * before that code starts git.
 */
#include "tarnwick/git/testkit.h"

#include <git2.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tarnwick/base/process.h"
#include "tarnwick/base/text.h"

namespace tarnwick::git::testkit {
namespace {

// Throws where read_file answers "", so a missing file cannot pass for an empty one.
std::string read_existing(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each run's folder is named by time in nanoseconds, then process id, so sorting the names gives
// the order of the runs. Standard input is saved to its end before git starts: a caller that keeps
// the pipe open while it waits for git's output would hang here.
const char* kShim = R"(#!/bin/bash
# Records one git run, then hands it to the real git (or to the fake, when one is set).
d="$TARNWICK_SHIM_LOG/$(date +%s%N)-$$"
mkdir -p "$d"
printf '%s\0' "$@" > "$d/argv"
env -0 > "$d/env"
cat > "$d/stdin"
if [ -f "$TARNWICK_SHIM_FAKE" ]; then exec /bin/bash "$TARNWICK_SHIM_FAKE" "$@" < "$d/stdin"; fi
exec "$TARNWICK_REAL_GIT" "$@" < "$d/stdin"
)";

}  // namespace

void write_file(const fs::path& p, const std::string& bytes) {
  // A bare file name has an empty parent, so there is no folder to make.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  // A failed open is caught here too, since writing to an unopened stream leaves it in a failed
  // state.
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  // Blank lines are dropped wherever they stand: "a\n\nb\n" gives a and b.
  for (auto l : split_fields(text, '\n'))
    if (!l.empty()) v.emplace_back(l);
  return v;
}

std::vector<std::string> split(const std::string& text, char sep) {
  const auto fields = split_fields(text, sep);
  return {fields.begin(), fields.end()};
}

// The folder comes last, so after_folder, which cuts just past the first -C and its value, drops
// this whole prefix from a recorded run.
Args hardened_prefix(const std::string& root) {
  return {"-c", "protocol.ext.allow=never", "-c", "protocol.fd.allow=never", "-C", root};
}

Args read_options() {
  // In the gpg settings "false" is the name of a program, the command that only fails; for
  // core.fsmonitor it is the boolean. No hook can be found under /dev/null.
  return {"--no-optional-locks",       "--no-pager", "-c", "core.fsmonitor=false",
          "-c", "core.hooksPath=/dev/null", "-c", "log.showSignature=false",
          "-c", "gpg.program=false",        "-c", "gpg.ssh.program=false",
          "-c", "gpg.x509.program=false"};
}

Args concat(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Removes the temporary root when the process ends. The error code form keeps a failed removal
// from throwing out of a destructor, which would end the process.
struct EnvOwner {
  IsolatedEnv* env = nullptr;
  ~EnvOwner() {
    if (env) {
      std::error_code ec;
      fs::remove_all(env->root_, ec);
    }
  }
};
static EnvOwner owner;

IsolatedEnv& IsolatedEnv::get() {
  // The local static runs the setup once, even when threads race to the first call. The owner
  // learns of the environment only after its constructor succeeded; if that throws, existing()
  // still answers null and the next get() tries again.
  static IsolatedEnv* env = [] {
    auto* e = new IsolatedEnv();
    owner.env = e;
    return e;
  }();
  return *env;
}

const IsolatedEnv* IsolatedEnv::existing() { return owner.env; }

IsolatedEnv::IsolatedEnv() {
  std::string templ = (fs::temp_directory_path() / "tarnwick-tests-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  // Resolved, because git and libgit2 report real paths and a temporary folder may lie behind a
  // symbolic link.
  root_ = fs::canonical(templ);
  home_ = root_ / "home";
  fs::create_directories(home_ / ".config" / "git");
  fs::create_directories(root_ / "system");
  // With autocrlf off, the bytes a test writes are the bytes git stores; with signing off, commits
  // and tags need no key.
  write_file(home_ / ".gitconfig",
             "[user]\n\tname = Tarnwick Test\n\temail = test@tarnwick.invalid\n"
             "[init]\n\tdefaultBranch = main\n[commit]\n\tgpgsign = false\n[tag]\n\tgpgsign = false\n"
             "[core]\n\tautocrlf = false\n[advice]\n\tdetachedHead = false\n"
             // No maintenance started after each commit: a process less for every commit
             // the tests make, and none of git's housekeeping running beside a test.
             "[maintenance]\n\tauto = false\n");
  // Has to come before PATH changes below: looked up afterwards, git would be the shim, which
  // would then run itself without end.
  auto git = find_on_path("git");
  if (!git) throw std::runtime_error("git is not on PATH");
  real_git_ = fs::canonical(*git).string();

  set("HOME", home_.string());
  set("XDG_CONFIG_HOME", (home_ / ".config").string());
  set("GIT_CONFIG_NOSYSTEM", "1");
  set("GIT_CONFIG_GLOBAL", (home_ / ".gitconfig").string());
  set("GIT_AUTHOR_NAME", "Tarnwick Test");
  set("GIT_AUTHOR_EMAIL", "test@tarnwick.invalid");
  set("GIT_COMMITTER_NAME", "Tarnwick Test");
  set("GIT_COMMITTER_EMAIL", "test@tarnwick.invalid");
  set("GIT_AUTHOR_DATE", "2024-01-02T03:04:05Z");
  set("GIT_COMMITTER_DATE", "2024-01-02T03:04:05Z");
  set("GIT_TERMINAL_PROMPT", "0");
  set("LC_ALL", "C");
  // Inherited values, for example from a test run started by a git hook, would point git at
  // another repository or index.
  for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_EDITOR", "GIT_COMMON_DIR",
                        "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CEILING_DIRECTORIES",
                        "EDITOR", "VISUAL"})
    unset(v);

  // libgit2 reads its configuration from the same isolated folders.
  git_libgit2_init();
  // Valid only after git_libgit2_init. The "system" folder stays empty, so this level and the
  // ProgramData one contribute no settings.
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, (root_ / "system").c_str());
  // libgit2 looks for "config" directly in this folder, whereas git itself appends "git/config" to
  // XDG_CONFIG_HOME.
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, (home_ / ".config" / "git").c_str());
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home_.c_str());
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_PROGRAMDATA, (root_ / "system").c_str());

  // The shim, first on PATH.
  fs::path shim_dir = root_ / "shim";
  fs::create_directories(shim_dir);
  fs::create_directories(root_ / "shim-log");
  write_file(shim_dir / "git", kShim);
  // Without the execute bit the search of PATH would pass over the shim and find the real git.
  fs::permissions(shim_dir / "git", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  set("TARNWICK_SHIM_LOG", (root_ / "shim-log").string());
  set("TARNWICK_SHIM_FAKE", (root_ / "fake-git").string());
  set("TARNWICK_REAL_GIT", real_git_);
  // The old PATH stays behind the shim's folder, since the script itself needs date, mkdir, env
  // and cat.
  const char* path = std::getenv("PATH");
  set("PATH", shim_dir.string() + ":" + (path ? path : "/usr/bin:/bin"));
}

void IsolatedEnv::remember(const char* name) {
  // Only the first value counts: on a second change of a variable, getenv would answer the kit's
  // own value instead of the machine's.
  for (const auto& [n, v] : replaced_)
    if (n == name) return;
  const char* before = std::getenv(name);
  replaced_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
}

void IsolatedEnv::set(const char* name, const std::string& value) {
  remember(name);
  ::setenv(name, value.c_str(), 1);
}

void IsolatedEnv::unset(const char* name) {
  remember(name);
  ::unsetenv(name);
}

fs::path IsolatedEnv::new_folder(const std::string& hint) {
  // One counter serves every hint, so names do not repeat: "repo-1", then "remote-2".
  fs::path p = root_ / "work" / (hint + "-" + std::to_string(++counter_));
  fs::create_directories(p);
  return p;
}

// A git that fails is an ordinary answer here, told by the code; only a run that could not be made
// throws.
GitRun git_run(const fs::path& cwd, const std::vector<std::string>& args, const std::optional<std::string>& input,
               const EnvEdits& env_edits) {
  // Also makes sure the isolated environment is in place before the child inherits it.
  auto& env = IsolatedEnv::get();
  ProcessSpec spec;
  spec.argv.push_back(env.real_git());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = cwd.string();
  spec.stdin_bytes = input;
  // The kit's own runs always work on the folder they are given.
  spec.env = {{"GIT_DIR", std::nullopt}, {"GIT_WORK_TREE", std::nullopt}, {"GIT_INDEX_FILE", std::nullopt}};
  // The caller's edits follow the removals above.
  spec.env.insert(spec.env.end(), env_edits.begin(), env_edits.end());
  auto r = run_process(spec);
  if (!r.ok()) throw std::runtime_error("git could not run: " + r.error().text());
  GitRun out;
  out.code = r->exit_code.value_or(-1);
  out.out = std::move(r->out);
  out.err = std::move(r->err);
  return out;
}

std::string git(const fs::path& cwd, const std::vector<std::string>& args) {
  GitRun r = git_run(cwd, args);
  if (r.code != 0) {
    std::string line;
    for (const auto& a : args) line += " " + a;
    // Standard output is included because git prints some failures there, a merge's conflicts
    // among them.
    throw std::runtime_error("git" + line + " failed: " + r.err + r.out);
  }
  return r.out;
}

// TestRepo

TestRepo TestRepo::init(const fs::path& dir, bool bare) {
  fs::create_directories(dir);
  std::vector<std::string> args{"init", "-q", "-b", "main"};
  if (bare) args.push_back("--bare");
  // Qualified because the member function git hides the free one inside this class.
  testkit::git(dir, args);
  // canonical needs an existing folder, so it comes after the creation.
  return TestRepo(fs::canonical(dir));
}

TestRepo TestRepo::create(const std::string& hint, bool bare) {
  return init(IsolatedEnv::get().new_folder(hint), bare);
}

std::string TestRepo::root() const { return dir_.string() + "/"; }

TestRepo& TestRepo::write(const std::string& rel, const std::string& contents) {
  write_file(dir_ / rel, contents);
  return *this;
}

TestRepo& TestRepo::remove(const std::string& rel) {
  // Takes a file or a whole folder and accepts a missing one. The index is untouched, so git sees
  // an unstaged deletion.
  fs::remove_all(dir_ / rel);
  return *this;
}

TestRepo& TestRepo::symlink(const std::string& rel, const std::string& target) {
  fs::create_directories((dir_ / rel).parent_path());
  fs::create_symlink(target, dir_ / rel);
  return *this;
}

TestRepo& TestRepo::commit(const std::string& message, const Files& files) {
  std::vector<std::string> paths;
  for (const auto& [p, c] : files) {
    write(p, c);
    paths.push_back(p);
  }
  if (!paths.empty()) add(paths);
  // Commits the whole index: whatever an earlier add() staged goes in along with the listed files,
  // while unstaged edits stay out.
  git({"commit", "-q", "--allow-empty", "-m", message});
  return *this;
}

TestRepo& TestRepo::add(const std::vector<std::string>& paths) {
  // The double dash keeps a path that begins with "-" from being read as an option. The literal
  // option belongs to git itself, so it is put in front of the subcommand.
  std::vector<std::string> args{"add", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  // Literal paths: a file named "a[1].txt" is that file only.
  args.insert(args.begin(), {"--literal-pathspecs"});
  git(args);
  return *this;
}

TestRepo& TestRepo::branch(const std::string& name) {
  git({"branch", name});
  return *this;
}

std::string TestRepo::git(const std::vector<std::string>& args) const { return testkit::git(dir_, args); }
GitRun TestRepo::git_run(const std::vector<std::string>& args) const { return testkit::git_run(dir_, args); }
std::string TestRepo::read(const std::string& rel) const { return read_existing(dir_ / rel); }
// Asks about the link itself, so a symbolic link with a missing target still exists.
bool TestRepo::exists(const std::string& rel) const { return fs::exists(fs::symlink_status(dir_ / rel)); }

std::string TestRepo::head() const { return rev("HEAD"); }

std::string TestRepo::rev(const std::string& what) const { return trimmed(git({"rev-parse", what})); }

std::string TestRepo::ref_id(const std::string& ref) const {
  auto r = git_run({"rev-parse", "--verify", "-q", ref});
  return r.code == 0 ? trimmed(r.out) : "";
}

std::string TestRepo::head_target() const {
  // Fails quietly on a detached HEAD; on a branch without commits it still names the branch.
  auto r = git_run({"symbolic-ref", "-q", "HEAD"});
  return r.code == 0 ? trimmed(r.out) : std::string("detached");
}

TestRepo& TestRepo::fork(const Fork& f) {
  // With fixed dates, side and main commits of equal files, message and parent would be one and
  // the same commit; the differing default messages prevent that.
  commit("base", f.base);
  git({"checkout", "-q", "-b", f.branch});
  // git rm stages the deletions, so the commit below holds them together with the side files.
  if (!f.removed.empty()) {
    std::vector<std::string> args{"rm", "-q", "--"};
    args.insert(args.end(), f.removed.begin(), f.removed.end());
    git(args);
  }
  commit(f.side_message, f.side);
  git({"checkout", "-q", "main"});
  return commit(f.main_message, f.main);
}

TestRepo TestRepo::bare_clone(const std::string& hint) const {
  fs::path dest = IsolatedEnv::get().new_folder(hint) / "remote.git";
  testkit::git(dir_, {"clone", "-q", "--bare", dir_.string(), dest.string()});
  return TestRepo(fs::canonical(dest));
}

TestRepo TestRepo::clone(const std::string& hint) const {
  // git clones into an existing folder as long as it is empty, which a new one is.
  TestRepo copy(IsolatedEnv::get().new_folder(hint));
  testkit::git(copy.path().parent_path(), {"clone", "-q", dir_.string(), copy.path().string()});
  return copy;
}

// local is declared before remote and so is built first; the remote's initializer commits to it
// before cloning, so the clone already has main.
Linked::Linked(const std::string& local_hint, const std::string& remote_hint)
    : local(TestRepo::create(local_hint)), remote(local.commit("root", {{"a.txt", "1\n"}}).bare_clone(remote_hint)) {
  local.git({"remote", "add", "origin", remote.path().string()});
  // Creates origin/main, which the upstream setting below requires.
  local.git({"fetch", "-q", "origin"});
  local.git({"branch", "-q", "--set-upstream-to=origin/main", "main"});
}

TestRepo with_remote_branches(const std::string& hint, const Files& root, const std::vector<std::string>& names) {
  auto repo = TestRepo::create(hint);
  repo.commit("root", root);
  repo.git({"remote", "add", "origin", repo.bare_clone(hint + "-remote").path().string()});
  repo.git({"checkout", "-q", "-b", "tmp"});
  repo.commit("feature", {{"a.txt", "feature\n"}});
  // The refs are written directly and nothing is pushed, so the bare clone does not have this
  // commit.
  for (const auto& n : names) repo.git({"update-ref", "refs/remotes/origin/" + n, "HEAD"});
  repo.git({"checkout", "-q", "main"});
  // Forced, since tmp is not merged into main and a plain -d would refuse.
  repo.git({"branch", "-q", "-D", "tmp"});
  return repo;
}

MarkingPrograms::MarkingPrograms(const std::string& hint) : dir_(IsolatedEnv::get().new_folder(hint)) {}

std::string MarkingPrograms::add(const std::string& name, const std::string& then) const {
  const fs::path program = dir_ / name;
  // The mark is written first, so it stays even when the added script fails or exits early.
  write_file(program, "#!/bin/sh\necho " + name + " >> '" + (dir_ / ".marks").string() + "'\n" + then + "\n");
  fs::permissions(program, fs::perms::owner_all);
  return program.string();
}

std::string MarkingPrograms::marks_left() const {
  // No marks file exists until a program runs, hence the reader that answers ""; removing a
  // missing file is no error either.
  const std::string all = read_file(dir_ / ".marks");
  fs::remove(dir_ / ".marks");
  return all;
}

// GitShim

GitShim& GitShim::get() {
  static GitShim shim;
  return shim;
}

GitShim::GitShim() {
  auto& env = IsolatedEnv::get();
  // Both paths must match the ones the environment exports to the shim script.
  log_ = env.root() / "shim-log";
  fake_ = env.root() / "fake-git";
}

void GitShim::clear() {
  fs::remove_all(log_);
  // Made again at once, because calls() throws when the folder is missing.
  fs::create_directories(log_);
}

// Call it when the runs are over: the shim makes a run's folder before its files, and a file not
// yet there throws.
std::vector<GitShim::Call> GitShim::calls() const {
  std::vector<fs::path> dirs;
  for (const auto& e : fs::directory_iterator(log_)) dirs.push_back(e.path());
  // Directory iteration has no set order; the names sort by time.
  std::sort(dirs.begin(), dirs.end());
  std::vector<Call> out;
  for (const auto& d : dirs) {
    Call c;
    c.argv = split_nul(read_existing(d / "argv"));
    c.input = read_existing(d / "stdin");
    for (const auto& kv : split_nul(read_existing(d / "env"))) {
      // Cuts at the first "=" only: "A=b=c" gives A the value "b=c".
      auto eq = kv.find('=');
      if (eq != std::string::npos) c.env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    out.push_back(std::move(c));
  }
  return out;
}

// For {"-c", "x", "-C", "/r/", "status"} the match is at index 2 and the answer starts at 4:
// {"status"}. A closing -C without a folder does not count.
Args after_folder(const GitShim::Call& call) {
  for (std::size_t i = 0; i + 1 < call.argv.size(); ++i)
    if (call.argv[i] == "-C") return {call.argv.begin() + static_cast<long>(i) + 2, call.argv.end()};
  return call.argv;
}

// The file's presence is the switch. The shim looks for it at each run, after recording, so faked
// runs are logged too.
void GitShim::fake(const std::string& script) { write_file(fake_, script); }
void GitShim::unfake() { fs::remove(fake_); }

}  // namespace tarnwick::git::testkit
