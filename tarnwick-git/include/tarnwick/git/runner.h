#pragma once
// How the engine starts git: one argument builder that always begins with the hardened
// prefix, and one runner that only runs what the builder made.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwick/base/process.h"
#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/repository.h"

namespace tarnwick::git {

// Where git runs for one repository: the folder it changes into ("-C": the working tree, or
// the git folder of a repository without one) and, for a layout in which git would not find
// the repository from that folder by itself, the git folder to give it. That is a working
// tree that the git folder's core.worktree names while nothing in it leads back (no ".git"
// there, or one of another repository): opened by its git folder, the repository is found,
// and git must be told where, as "git --git-dir" would.
struct GitPlace {
  GitPlace() = default;
  // A folder in which git finds the repository itself.
  GitPlace(std::string_view f) : folder(f) {}
  GitPlace(const std::string& f) : folder(f) {}
  GitPlace(const char* f) : folder(f) {}

  std::string folder;
  std::string git_dir;  // "": git finds the repository from the folder
};
// The place of an open repository, as the open found it.
GitPlace place_of(const Repository& repo);
// The same for libgit2's repository, for the engine's own writes below the handle.
GitPlace place_of(git_repository* repo);
// Whether git, started in `folder`, finds the repository whose git folder is `git_dir`: the
// folder is that git folder, or its ".git" is (a folder, or a file naming it).
bool finds_repository(const std::string& folder, const std::string& git_dir);

// What git may consult for a credential on a network run: the credential-helper entries
// ("credential.helper" and "credential.<url>.helper", key and value, in the order git is to
// read them; an empty value empties the list so far, as it does in any configuration file)
// and the program git runs to ask for what no helper gave ("": none).
struct CredentialAccess {
  std::vector<std::pair<std::string, std::string>> helpers;
  std::string askpass;
};

// The transport settings of a network run that the program starts by itself, in place of
// the repository's (users_transport): "key", "value" entries that git reads after every
// configuration file.
struct TransportSettings {
  std::vector<std::pair<std::string, std::string>> entries;
};

class GitCommand {
 public:
  // git -c protocol.ext.allow=never -c protocol.fd.allow=never -C <folder>, with
  // GIT_DIR, GIT_WORK_TREE and GIT_INDEX_FILE removed and GIT_TERMINAL_PROMPT=0. Where the
  // place names a git folder, GIT_DIR is that folder and GIT_WORK_TREE the folder instead
  // (the hooks and programs git starts get them, as under "git --git-dir --work-tree").
  static GitCommand in(const GitPlace& place);
  // The same two options without a folder (the clone).
  static GitCommand without_folder();
  // The same, in no repository at all: GIT_DIR is "/dev/null", which git takes as none, so
  // git reads the user's configuration alone (the system and global files and what they
  // include, the environment's entries).
  static GitCommand outside_repositories();

  GitCommand& arg(std::string_view a);
  GitCommand& args(const std::vector<std::string>& list);
  // "-c", "core.editor=true", and GIT_EDITOR=true for the run, so nothing waits for an editor.
  GitCommand& no_editor();
  // The name the run's changes get in the reflogs (GIT_REFLOG_ACTION), for a run that does
  // one step of another git command (a pull's merge) and is logged as that command.
  GitCommand& reflog_action(std::string_view action);
  // For reads, and for whatever the program starts by itself: "--no-optional-locks" (and
  // GIT_OPTIONAL_LOCKS=0), so git never takes the index lock to write a refreshed index;
  // "--no-pager"; and, as "-c" entries, which win over every configuration file and what
  // it includes, no program that a setting names: "core.fsmonitor=false",
  // "core.hooksPath=/dev/null" (no hook runs), "log.showSignature=false", and "false" for
  // "gpg.program", "gpg.ssh.program" and "gpg.x509.program" (a read checks no signature).
  // A textconv or an external diff is the subcommand's to refuse ("--no-textconv",
  // "--no-ext-diff"); filter drivers are read_command's. Like the other options, these go
  // before the subcommand's arguments.
  GitCommand& read_only();
  // The filter drivers `names` switched off for the run: their clean, smudge and process
  // programs emptied and none required, given through git's environment so that any driver
  // name passes whole. Line-ending conversion is no driver and still applies.
  GitCommand& without_filter_drivers(const std::vector<std::string>& names);
  // The filter driver `name` as given for the run, whatever the files say: its clean, smudge
  // and process programs ("": none) and whether it is required. Through git's environment too.
  GitCommand& filter_driver(const std::string& name, const std::string& clean, const std::string& smudge,
                            const std::string& process, bool required);
  // For a run that talks to a remote, bounded by inactivity: it ends when git's outputs and
  // what git's own programs read and write come to less than 1 KiB within
  // network_idle_limit() (a transport's own traffic, such as an ssh client's encrypted bytes,
  // left out) and its processes use little CPU time, so a peer that drips a byte now and then
  // holds it no longer than a silent one (the caller asks git for its progress with
  // "--progress", so a slow transfer that moves is never cut), and git's HTTP transfers give
  // up below one byte a second for twice as long ("-c
  // http.lowSpeedLimit=1 -c http.lowSpeedTime=<seconds>"), a second line behind ours. A
  // run ended so fails with a text of its own; git's progress lines are left out of what
  // its standard error gives.
  GitCommand& network();
  // For a network run: the credential helpers and the prompt program git would collect from
  // the configuration files give way to `access`. Given through git's environment, which git
  // reads after every file and hands down to the git programs it starts (the HTTP transport,
  // the fetch in a submodule): an empty "credential.helper" first empties the list the files
  // built, the URL-scoped entries in it too, then access.helpers follow; "core.askPass" is
  // access.askpass.
  GitCommand& credentials(const CredentialAccess& access);
  // For a network run that the program starts by itself: `settings` given through git's
  // environment, which git reads after every file and hands down to its HTTP transport.
  GitCommand& transport(const TransportSettings& settings);
  // For a network read that the program starts by itself: the refs of a repository that
  // objects/info/alternates names are read by no program ("core.alternateRefsCommand" is
  // "true", which prints none), so git only finds fewer objects it already has.
  GitCommand& without_alternate_refs();
  // `file` as the user's global configuration of the run and of every git program it
  // starts (GIT_CONFIG_GLOBAL), in place of ~/.gitconfig and the XDG file: read after the
  // system's file and before the repository's, where a setting git takes the first value
  // of (a remote's upload-pack) is decided.
  GitCommand& global_config(const std::string& file);
  // For a run that frees and takes back much memory over and over (a blame, which reads and
  // compares every version of the file): git's C library keeps what git frees for its next
  // allocations, and serves allocations of up to 32 MiB from that memory too, instead of
  // handing it back to the system and having fresh pages faulted in again for the next one
  // (MALLOC_TRIM_THRESHOLD_ and MALLOC_MMAP_THRESHOLD_ through git's environment; a C
  // library other than glibc ignores them). What git holds at most stays as it was.
  GitCommand& reusing_freed_memory();

  // The git subcommand, the first argument after the options before it ("" when none yet).
  std::string subcommand() const;
  // The whole argument vector, "git" first.
  const std::vector<std::string>& argv() const { return argv_; }
  // The environment edits of the run.
  const std::vector<std::pair<std::string, std::optional<std::string>>>& env() const { return env_; }
  // True when some argument held a NUL byte; such a command never runs.
  bool has_nul() const { return has_nul_; }
  bool is_network() const { return network_; }

 private:
  GitCommand();
  // One configuration entry through git's environment, after the earlier ones and after the
  // entries the program's own environment gives git (numbered from its GIT_CONFIG_COUNT).
  void config_env(const std::string& key, const std::string& value);
  std::vector<std::string> argv_;
  std::vector<std::pair<std::string, std::optional<std::string>>> env_;
  std::size_t config_count_ = 0;
  bool has_nul_ = false;
  bool network_ = false;
};

// How long a network run may go without a byte from git: 120 s unless shortened (tests
// set it lower; a value under one second counts as one second for HTTP's own limit).
std::chrono::milliseconds network_idle_limit();
void set_network_idle_limit(std::chrono::milliseconds limit);
// How long any other git run, and any program the engine starts in a working tree (a
// filter), may go without moving: 120 s unless shortened (tests set it lower).
std::chrono::milliseconds local_idle_limit();
void set_local_idle_limit(std::chrono::milliseconds limit);
// The bound of a local run on `spec`: it moves while its outputs and what the processes of
// its group read and write come to 64 KiB within local_idle_limit(), or they use a tenth of
// it in CPU time, so a program that drips (a byte now and then, a sleep between) is stopped
// as one that says nothing is, and work that reads, writes or computes goes on.
void bound_as_local(ProcessSpec& spec);
// The bound of a run that talks to a remote (GitCommand::network()): it moves while git's
// outputs and what git's own programs read and write come to 1 KiB within
// network_idle_limit() (a transport's own traffic left out), or its processes use a tenth of
// it in CPU time.
void bound_as_network(ProcessSpec& spec);

// Who a run stopped for standing still was: git talking to a remote, git on its own, or the
// program of a filter driver.
enum class Stalled { kNetwork, kLocal, kFilter };
// The one text of such a stop, with the bound in whole seconds: for git, the hook it was
// waiting for ("error.git.stalledHook"), or the program such a hook became
// ("error.git.stalledHookProgram"), else over the network the server ("error.git.stalled"),
// else a program git started that the others were waiting for ("error.git.stalledProgram"),
// else git itself ("error.git.stalledLocal"), as `stopped_programs` and
// `stopped_with_parents_output` (ProcessOutput's) tell; for a filter's program
// "error.filter.stalled".
std::string stalled_text(Stalled who, const std::vector<std::string>& stopped_programs = {},
                         const std::vector<std::string>& stopped_with_parents_output = {});

// The description of a run of `command` (its arguments and environment edits), not yet
// bounded.
ProcessSpec spec_of(const GitCommand& command);

// Runs a program of the engine's that is not git run through run_git_command (a filter
// driver's command, our credential helper) bounded as a local git run: bound_as_local is
// applied to `spec`.
Result<ProcessOutput, IoError> run_bounded_locally(ProcessSpec spec);

// A child the engine drives piece by piece (a long-running filter process, git streaming a
// blob), with the watch on its progress that bounds each read and write of it as
// bound_as_local bounds a run.
struct DrivenChild {
  PipedChild child;
  ChildProgress progress;
};
// Starts `spec` so, bound_as_local applied to it.
Result<DrivenChild, IoError> start_driven(ProcessSpec spec);

// The most either output of a git run may give, 512 MiB unless lowered (tests lower it):
// past it the run is stopped as a stalled one is.
std::size_t git_output_limit();
void set_git_output_limit(std::size_t bytes);

// The floor of what is taken of a filter driver's answer for a file, 64 MiB unless lowered
// (tests lower it); a clean may answer 16 times its input beside it, a smudge held in memory
// 16 times that again.
std::size_t filter_answer_floor();
void set_filter_answer_floor(std::size_t bytes);

// Whether `name` (as the kernel keeps a program's name, 15 bytes at most) is that of one of
// git's hooks; the hook's name, or "" when it is none.
std::string hook_named(std::string_view name);

// A flag that ends this thread's git runs once it is true, for a read nobody waits for any
// more: a run under way is ended as a stalled one is, a later one does not start, and
// either fails with "error.git.cancelled". Installed for the life of the scope (the one
// before it comes back after).
class CancelScope {
 public:
  explicit CancelScope(std::shared_ptr<const std::atomic<bool>> flag);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  std::shared_ptr<const std::atomic<bool>> previous_;
};

// Runs the command with standard input from `input` (none: nothing to read) and returns
// git's exit status and both outputs, or GitError::Io when git could not be run. The run
// ends when git does: what a hook left running is not waited for, and goes on. A network
// run that went silent fails with GitError::Message "error.git.stalled", any other run that
// stopped moving with "error.git.stalledLocal"; either way its process group is ended. A
// stop that a hook was holding up says so instead ("error.git.stalledHook"), and so does,
// in a local run, a program git started that the others were waiting for
// ("error.git.stalledProgram"). A run whose outputs pass git_output_limit() is ended the
// same way, with "error.git.outputTooLarge". `on_started` is told git's process id once it
// runs (ProcessSpec::on_started).
Result<ProcessOutput, GitError> run_git_command(const GitCommand& command,
                                                std::optional<std::string> input = std::nullopt,
                                                std::function<void(int pid)> on_started = {});

// Runs the command: exit 0 gives standard output decoded leniently, untrimmed; any other
// end gives GitError::Message with failed_run_text.
Result<std::string, GitError> run_git(const GitCommand& command);

// git in the working folder with the fixed prefix, then `args`.
Result<std::string, GitError> run_git_in(const GitPlace& workdir, const std::vector<std::string>& args);
// The same with `input` on git's standard input.
Result<std::string, GitError> run_git_with_stdin(const GitPlace& workdir, const std::vector<std::string>& args,
                                                 const std::string& input);

// The start of a read in the working folder that runs no program the repository names:
// git is asked for the folder's filter drivers, and the command is in(workdir), read_only()
// and every driver the repository's configuration names given as the user's own entries
// alone define it (off when they define none); the user's drivers run as they are. The
// caller adds the subcommand and its arguments.
Result<GitCommand, GitError> read_command(const GitPlace& workdir);

// The same for a read that also goes into the folder's submodules, as "status" does: the
// drivers that the configuration of the folder or of any populated submodule below it, at
// any depth, names are given as the user's entries define them. git hands the configuration given through the environment, and the options of
// read_only(), down to the git it runs in a submodule, so one command covers them all.
Result<GitCommand, GitError> read_command_with_submodules(const GitPlace& workdir);

// A read_command with `args` (and `input` on standard input when given). Outcome as run_git.
Result<std::string, GitError> run_git_read(const GitPlace& workdir, const std::vector<std::string>& args,
                                           std::optional<std::string> input = std::nullopt);

// Overwrites the whole buffer of a text that held a secret with zeros and empties it.
void wipe_text(std::string& s);

// What the user reads for a run of `command` that failed: a sentence in the interface
// language naming the git command ("error.git.failed"), then git's own text on the lines
// after it (git_failure_message); when git said nothing, how it ended instead
// ("error.git.failedSilently" with its exit status, "error.git.endedBySignal").
std::string failed_run_text(const GitCommand& command, const ProcessOutput& out);

// The text of a failed run: trimmed standard error and trimmed standard output, the ones
// that are not empty, joined by one "\n", with failure_first applied.
std::string git_failure_message(std::string_view out, std::string_view err);

// A failure text of git's that leads with the line saying what failed: the first error,
// fatal, conflict or refused-ref line is moved to the front (trimmed), the transport lines
// ("From ...", "To ...", " * branch ...") and the others follow in git's order. A text
// without such a line stays as it is.
std::string failure_first(std::string text);

}  // namespace tarnwick::git
