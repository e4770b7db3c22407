#include "tarnwick/git/runner.h"

#include <git2.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>

#include "engine/foundation/repo_config.h"
#include "engine/git_runs/filter_config.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/parse.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {

namespace {
std::atomic<long long> g_network_idle_ms{120'000};
std::atomic<long long> g_local_idle_ms{120'000};
std::atomic<std::size_t> g_output_limit{std::size_t(512) << 20};
std::atomic<std::size_t> g_answer_floor{std::size_t(64) << 20};
constexpr std::size_t kLocalProgressBytes = 64 * 1024;
constexpr std::size_t kNetworkProgressBytes = 1024;

// git's hooks (githooks(5)), by the name a running hook's program has.
constexpr std::string_view kHooks[] = {
    "applypatch-msg",     "pre-applypatch",     "post-applypatch",       "pre-commit",
    "pre-merge-commit",   "prepare-commit-msg", "commit-msg",            "post-commit",
    "pre-rebase",         "post-checkout",      "post-merge",            "pre-push",
    "pre-receive",        "update",             "proc-receive",          "post-receive",
    "post-update",        "reference-transaction", "push-to-checkout",   "pre-auto-gc",
    "post-rewrite",       "sendemail-validate", "fsmonitor-watchman",    "p4-changelist",
    "p4-prepare-changelist", "p4-post-changelist", "p4-pre-submit",      "post-index-change",
};

// A limit in whole seconds, at least one.
long long whole_seconds(std::chrono::milliseconds limit) {
  return std::max<long long>(1, (static_cast<long long>(limit.count()) + 999) / 1000);
}
long long idle_seconds() { return whole_seconds(network_idle_limit()); }

}  // namespace

std::chrono::milliseconds network_idle_limit() { return std::chrono::milliseconds(g_network_idle_ms.load()); }
void set_network_idle_limit(std::chrono::milliseconds limit) { g_network_idle_ms = limit.count(); }
std::chrono::milliseconds local_idle_limit() { return std::chrono::milliseconds(g_local_idle_ms.load()); }
void set_local_idle_limit(std::chrono::milliseconds limit) { g_local_idle_ms = limit.count(); }

void bound_as_local(ProcessSpec& spec) {
  spec.inactivity = local_idle_limit();
  spec.inactivity_bytes = kLocalProgressBytes;
  spec.inactivity_io_programs.reset();
  spec.inactivity_cpu = local_idle_limit() / 10;
}

void bound_as_network(ProcessSpec& spec) {
  spec.inactivity = network_idle_limit();
  // A peer that sends a byte now and then moves nothing: a run is going only while it
  // moves a little more than that within the bound. What counts is what reaches git's own
  // programs: an ssh client (or a proxy command) reads dozens of encrypted bytes for each
  // byte it hands git, so its traffic would keep a drip going. Work of the group's that
  // moves no bytes (a pre-push hook's tests, a large checkout after a pull) goes on while
  // it takes a tenth of the bound's CPU time.
  spec.inactivity_bytes = kNetworkProgressBytes;
  spec.inactivity_io_programs = "git";
  spec.inactivity_cpu = network_idle_limit() / 10;
}

ProcessSpec spec_of(const GitCommand& command) {
  ProcessSpec spec;
  spec.argv = command.argv();
  spec.env = command.env();
  return spec;
}

Result<ProcessOutput, IoError> run_bounded_locally(ProcessSpec spec) {
  bound_as_local(spec);
  return run_process(spec);
}

Result<DrivenChild, IoError> start_driven(ProcessSpec spec) {
  bound_as_local(spec);
  TRY_ASSIGN(PipedChild child, PipedChild::start(spec));
  ChildProgress progress(child, spec);
  return DrivenChild{std::move(child), std::move(progress)};
}

std::size_t git_output_limit() { return g_output_limit.load(); }
void set_git_output_limit(std::size_t bytes) { g_output_limit = bytes; }
std::size_t filter_answer_floor() { return g_answer_floor.load(); }
void set_filter_answer_floor(std::size_t bytes) { g_answer_floor = bytes; }

std::string hook_named(std::string_view name) {
  // The kernel keeps 15 bytes of a name: a longer hook's name is known by its start.
  for (std::string_view hook : kHooks)
    if (name == hook || (name.size() == 15 && hook.substr(0, 15) == name)) return std::string(hook);
  return "";
}

std::string stalled_text(Stalled who, const std::vector<std::string>& stopped_programs,
                         const std::vector<std::string>& stopped_with_parents_output) {
  const bool network = who == Stalled::kNetwork;
  const std::string seconds = std::to_string(network ? idle_seconds() : whole_seconds(local_idle_limit()));
  if (who == Stalled::kFilter) return translate("error.filter.stalled", {{"seconds", seconds}});
  for (const auto& name : stopped_programs)
    if (auto hook = hook_named(name); !hook.empty())
      return translate("error.git.stalledHook", {{"hook", hook}, {"seconds", seconds}});
  // git runs a hook with its output where git's own goes (its error output, or for some
  // hooks its output), and what it talks with (a transport, a filter, a helper) with its
  // output to git: a program of the first kind that is not git's own is a hook that became
  // another program, whatever its name now.
  for (const auto& name : stopped_with_parents_output)
    if (name.rfind("git", 0) != 0)
      return translate("error.git.stalledHookProgram", {{"program", lossy_utf8(name)}, {"seconds", seconds}});
  if (network) return translate("error.git.stalled", {{"seconds", seconds}});
  for (const auto& name : stopped_programs)
    if (name.rfind("git", 0) != 0)
      return translate("error.git.stalledProgram", {{"program", lossy_utf8(name)}, {"seconds", seconds}});
  return translate("error.git.stalledLocal", {{"seconds", seconds}});
}

void wipe_text(std::string& s) {
  s.resize(s.capacity());
  ::explicit_bzero(s.data(), s.size());
  s.clear();
}

GitCommand::GitCommand()
    : argv_{"git", "-c", "protocol.ext.allow=never", "-c", "protocol.fd.allow=never"},
      // git and libgit2 must see the same repository: nothing in the inherited
      // environment may point git elsewhere.
      env_{{"GIT_DIR", std::nullopt},
           {"GIT_WORK_TREE", std::nullopt},
           {"GIT_INDEX_FILE", std::nullopt},
           // Nothing may wait for an answer on a terminal, whatever the start-up left.
           {"GIT_TERMINAL_PROMPT", "0"}},
      // The user's own entries given through git's environment come first, as git numbers
      // them (a count it would refuse is taken as none, and ours replace it).
      config_count_(environment_config().count) {}

bool finds_repository(const std::string& folder, const std::string& git_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path wanted = fs::canonical(git_dir, ec);
  // Nothing to compare with: git finds what it finds, as it always did.
  if (ec) return true;
  auto is_wanted = [&](const fs::path& p) {
    std::error_code e;
    const fs::path found = fs::canonical(p, e);
    return !e && found == wanted;
  };
  if (is_wanted(folder)) return true;
  const fs::path dot = fs::path(folder) / ".git";
  if (fs::is_directory(dot, ec)) return is_wanted(dot);
  // A ".git" file: "gitdir: <folder>", relative to the folder that holds it.
  constexpr std::string_view kGitdir = "gitdir: ";
  const auto text = read_small_file(dot.string(), 64 * 1024);
  if (!text || text->rfind(kGitdir, 0) != 0) return false;
  std::string named = text->substr(kGitdir.size());
  named = named.substr(0, named.find('\n'));
  if (!named.empty() && named.back() == '\r') named.pop_back();
  if (named.empty()) return false;
  return is_wanted(named.front() == '/' ? fs::path(named) : fs::path(folder) / named);
}

namespace {
GitPlace place_for(const std::optional<std::string>& workdir, const std::string& git_dir) {
  GitPlace place(workdir.value_or(git_dir));
  if (workdir && !finds_repository(*workdir, git_dir)) place.git_dir = git_dir;
  return place;
}
}  // namespace

GitPlace place_of(const Repository& repo) { return place_for(repo.workdir(), repo.git_dir()); }

GitPlace place_of(git_repository* repo) {
  const char* workdir = git_repository_workdir(repo);
  return place_for(workdir ? std::optional<std::string>(workdir) : std::nullopt, git_repository_path(repo));
}

GitCommand GitCommand::in(const GitPlace& place) {
  GitCommand c;
  c.arg("-C").arg(place.folder);
  if (!place.git_dir.empty()) {
    if (tarnwick::has_nul(place.git_dir)) c.has_nul_ = true;
    for (auto& [name, value] : c.env_) {
      if (name == "GIT_DIR") value = place.git_dir;
      if (name == "GIT_WORK_TREE") value = place.folder;
    }
  }
  return c;
}

std::string GitCommand::subcommand() const {
  for (std::size_t i = 1; i < argv_.size(); ++i) {
    const std::string& a = argv_[i];
    if (a == "-c" || a == "-C") {
      ++i;
      continue;
    }
    if (!a.empty() && a.front() == '-') continue;
    return a;
  }
  return "";
}

GitCommand GitCommand::without_folder() { return GitCommand(); }

GitCommand GitCommand::outside_repositories() {
  GitCommand c;
  for (auto& [name, value] : c.env_)
    if (name == "GIT_DIR") value = "/dev/null";
  return c;
}

GitCommand& GitCommand::arg(std::string_view a) {
  if (tarnwick::has_nul(a)) has_nul_ = true;
  argv_.emplace_back(a);
  return *this;
}

GitCommand& GitCommand::args(const std::vector<std::string>& list) {
  for (const auto& a : list) arg(a);
  return *this;
}

GitCommand& GitCommand::no_editor() {
  arg("-c").arg("core.editor=true");
  env_.emplace_back("GIT_EDITOR", "true");
  return *this;
}

GitCommand& GitCommand::reflog_action(std::string_view action) {
  env_.emplace_back("GIT_REFLOG_ACTION", std::string(action));
  return *this;
}

GitCommand& GitCommand::read_only() {
  arg("--no-optional-locks").arg("--no-pager");
  // Each setting that names a program git could start in a read, set for the run: command
  // line entries win over every file, those a repository's configuration includes too.
  // A read verifies no signature, so what would verify one is a program that does nothing.
  for (const char* entry : {"core.fsmonitor=false", "core.hooksPath=/dev/null", "log.showSignature=false",
                            "gpg.program=false", "gpg.ssh.program=false", "gpg.x509.program=false"})
    arg("-c").arg(entry);
  env_.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  return *this;
}

void GitCommand::config_env(const std::string& key, const std::string& value) {
  if (tarnwick::has_nul(key) || tarnwick::has_nul(value)) has_nul_ = true;
  const std::string n = std::to_string(config_count_++);
  env_.emplace_back("GIT_CONFIG_KEY_" + n, key);
  env_.emplace_back("GIT_CONFIG_VALUE_" + n, value);
  const std::string count = std::to_string(config_count_);
  auto found = std::find_if(env_.begin(), env_.end(), [](const auto& e) { return e.first == "GIT_CONFIG_COUNT"; });
  if (found == env_.end())
    env_.emplace_back("GIT_CONFIG_COUNT", count);
  else
    found->second = count;
}

GitCommand& GitCommand::without_filter_drivers(const std::vector<std::string>& names) {
  for (const auto& name : names) filter_driver(name, "", "", "", false);
  return *this;
}

GitCommand& GitCommand::filter_driver(const std::string& name, const std::string& clean, const std::string& smudge,
                                      const std::string& process, bool required) {
  // git takes an empty program as none: the content passes as it is.
  const std::string base = "filter." + name + ".";
  config_env(base + "clean", clean);
  config_env(base + "smudge", smudge);
  config_env(base + "process", process);
  config_env(base + "required", required ? "true" : "false");
  return *this;
}

GitCommand& GitCommand::credentials(const CredentialAccess& access) {
  config_env("credential.helper", "");
  for (const auto& [key, value] : access.helpers) config_env(key, value);
  config_env("core.askPass", access.askpass);
  return *this;
}

GitCommand& GitCommand::transport(const TransportSettings& settings) {
  for (const auto& [key, value] : settings.entries) config_env(key, value);
  return *this;
}

GitCommand& GitCommand::without_alternate_refs() {
  // An empty command would be run too, and fail with a complaint on standard error.
  config_env("core.alternateRefsCommand", "true");
  return *this;
}

GitCommand& GitCommand::global_config(const std::string& file) {
  if (tarnwick::has_nul(file)) has_nul_ = true;
  env_.emplace_back("GIT_CONFIG_GLOBAL", file);
  return *this;
}

GitCommand& GitCommand::reusing_freed_memory() {
  // glibc gives the top of its heap back once more of it is free than a threshold (128 KiB
  // at first, raised with the largest block it mapped on its own and freed). A threshold
  // set so also keeps blocks of 128 KiB and more mapped on their own, each unmapped again
  // when freed, so the second raises that size to glibc's largest: a version of a long file
  // comes from the heap as well.
  env_.emplace_back("MALLOC_TRIM_THRESHOLD_", std::to_string(std::size_t(256) << 20));
  env_.emplace_back("MALLOC_MMAP_THRESHOLD_", std::to_string(std::size_t(32) << 20));
  return *this;
}

GitCommand& GitCommand::network() {
  // HTTP's own limit is a second line, behind the watch on git's output and reading.
  arg("-c").arg("http.lowSpeedLimit=1").arg("-c").arg("http.lowSpeedTime=" + std::to_string(2 * idle_seconds()));
  network_ = true;
  return *this;
}

namespace {
thread_local std::shared_ptr<const std::atomic<bool>> t_cancel;
}  // namespace

CancelScope::CancelScope(std::shared_ptr<const std::atomic<bool>> flag) : previous_(std::move(t_cancel)) {
  t_cancel = std::move(flag);
}
CancelScope::~CancelScope() { t_cancel = std::move(previous_); }

Result<ProcessOutput, GitError> run_git_command(const GitCommand& command, std::optional<std::string> input,
                                                std::function<void(int pid)> on_started) {
  if (command.has_nul()) return err(nul_byte_error());
  if (t_cancel && t_cancel->load()) return err(GitError::Message{translate("error.git.cancelled")});
  ProcessSpec spec = spec_of(command);
  spec.cancel = t_cancel;
  spec.stdin_bytes = std::move(input);
  spec.on_started = std::move(on_started);
  // A run is going while its group moves: output, reads and writes, CPU time, more than a
  // drip of them. A filter or hook that waits for ever ends it after the bound.
  const bool network = command.is_network();
  if (network)
    bound_as_network(spec);
  else
    bound_as_local(spec);
  spec.output_limit = git_output_limit();
  auto out = run_process(spec);
  // The input may be a credential: overwrite this copy before it is released.
  if (spec.stdin_bytes) wipe_text(*spec.stdin_bytes);
  if (!out.ok()) return err(GitError::Io{std::move(out).error()});
  if (out->cancelled) return err(GitError::Message{translate("error.git.cancelled")});
  if (out->stalled)
    return err(GitError::Message{stalled_text(network ? Stalled::kNetwork : Stalled::kLocal, out->stopped_programs,
                                              out->stopped_with_parents_output)});
  if (out->over_limit)
    return err(GitError::Message{translate(
        "error.git.outputTooLarge", {{"mib", std::to_string(std::max<std::size_t>(1, git_output_limit() >> 20))}})});
  if (network) out->err = without_progress(out->err);
  return std::move(out).value();
}

namespace {

// A line of git's that says what failed: an error or a fatal end (with the prefix as git's
// English, Spanish and French catalogues write it), a conflict, or a refused ref ("!" in the
// flag column of push and fetch).
bool tells_failure(std::string_view line) {
  static constexpr std::string_view kStarts[] = {"error:",     "erreur :",    "fatal:",    "fatal :",
                                                 "CONFLICT (", "CONFLICTO (", "CONFLIT (", "! ["};
  line = trim(line);
  for (std::string_view start : kStarts)
    if (line.substr(0, start.size()) == start) return true;
  return false;
}

}  // namespace

std::string failure_first(std::string text) {
  auto lines = split_fields(text, '\n');
  auto found = std::find_if(lines.begin(), lines.end(), tells_failure);
  if (found == lines.begin() || found == lines.end()) return text;
  std::string out(trim(*found));
  for (auto it = lines.begin(); it != lines.end(); ++it)
    if (it != found) out.append("\n").append(*it);
  return out;
}

std::string git_failure_message(std::string_view out, std::string_view err_bytes) {
  std::string e(trim(lossy_utf8(err_bytes)));
  std::string o(trim(lossy_utf8(out)));
  if (!e.empty() && !o.empty()) return failure_first(e + "\n" + o);
  return failure_first(e.empty() ? o : e);
}

std::string failed_run_text(const GitCommand& command, const ProcessOutput& out) {
  const std::string said = git_failure_message(out.out, out.err);
  const std::string name = lossy_utf8(command.subcommand());
  if (!said.empty()) return translate("error.git.failed", {{"command", name}}) + "\n" + said;
  if (out.exit_code)
    return translate("error.git.failedSilently", {{"command", name}, {"code", std::to_string(*out.exit_code)}});
  return translate("error.git.endedBySignal", {{"command", name}, {"signal", std::to_string(out.signal)}});
}

namespace {
Result<std::string, GitError> outcome(const GitCommand& command, ProcessOutput out) {
  if (out.success()) return lossy_utf8(out.out);
  return err(GitError::Message{failed_run_text(command, out)});
}
}  // namespace

Result<std::string, GitError> run_git(const GitCommand& command) {
  TRY_ASSIGN(auto out, run_git_command(command));
  return outcome(command, std::move(out));
}

Result<std::string, GitError> run_git_in(const GitPlace& workdir, const std::vector<std::string>& args) {
  return run_git(GitCommand::in(workdir).args(args));
}

Result<std::string, GitError> run_git_with_stdin(const GitPlace& workdir, const std::vector<std::string>& args,
                                                 const std::string& input) {
  const GitCommand command = GitCommand::in(workdir).args(args);
  TRY_ASSIGN(auto out, run_git_command(command, input));
  return outcome(command, std::move(out));
}

namespace {

// The drivers of `config` that the repository names, as the user's own entries give them.
void only_users_drivers(GitCommand& command, const FilterConfig& config, std::set<std::string>& done) {
  for (const auto& name : config.named_by_repository) {
    if (!done.insert(name).second) continue;
    const auto found = config.users.find(name);
    if (found == config.users.end()) {
      command.without_filter_drivers({name});
      continue;
    }
    const FilterDriver& d = found->second;
    command.filter_driver(name, d.clean.value_or(""), d.smudge.value_or(""), d.process.value_or(""), d.required);
  }
}

// A submodule that git goes into: a folder of its own (not a link) with a ".git" in it.
bool is_populated(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) return false;
  return std::filesystem::exists(std::filesystem::symlink_status(folder / ".git", ec));
}

}  // namespace

Result<GitCommand, GitError> read_command(const GitPlace& workdir) {
  TRY_ASSIGN(FilterConfig config, read_filter_config(workdir));
  GitCommand command = GitCommand::in(workdir);
  command.read_only();
  std::set<std::string> done;
  only_users_drivers(command, config, done);
  return command;
}

Result<GitCommand, GitError> read_command_with_submodules(const GitPlace& workdir) {
  GitCommand command = GitCommand::in(workdir);
  command.read_only();
  std::set<std::string> done;
  // The top as given, each submodule by its own folder (git finds a submodule's repository
  // from there, as it does when it goes into one).
  std::vector<GitPlace> folders{workdir};
  while (!folders.empty()) {
    const GitPlace place = std::move(folders.back());
    const std::filesystem::path folder(place.folder);
    folders.pop_back();
    TRY_ASSIGN(FilterConfig config, read_filter_config(place));
    only_users_drivers(command, config, done);
    // The index's submodule entries, as git finds them: with or without a .gitmodules line.
    // The paths' own bytes, whatever their encoding.
    const GitCommand listing = GitCommand::in(place).read_only().args({"ls-files", "--stage", "-z"});
    TRY_ASSIGN(auto listed, run_git_command(listing));
    if (!listed.success()) return err(GitError::Message{failed_run_text(listing, listed)});
    for (const auto& path : parse_gitlink_paths(listed.out))
      if (is_populated(folder / path)) folders.emplace_back((folder / path).string());
  }
  return command;
}

Result<std::string, GitError> run_git_read(const GitPlace& workdir, const std::vector<std::string>& args,
                                           std::optional<std::string> input) {
  TRY_ASSIGN(GitCommand command, read_command(workdir));
  command.args(args);
  TRY_ASSIGN(auto out, run_git_command(command, std::move(input)));
  return outcome(command, std::move(out));
}

}  // namespace tarnwick::git
