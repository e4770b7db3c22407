#include "engine/filters/filter_drivers.h"

#include <git2.h>
#include <git2/sys/filter.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/filters/filter_clean_memo.h"
#include "engine/filters/filter_programs.h"
#include "engine/filters/held_answer.h"
#include "engine/filters/user_attributes.h"
#include "engine/foundation/libgit2.h"
#include "engine/git_runs/filter_config.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {

struct FilterScope::Session {
  git_repository* repo = nullptr;
  FilterRuns runs = FilterRuns::kRead;
  std::string folder;  // where the programs run: the working tree, or the git folder
  std::string git_folder;  // where a driver's answer too large for memory is held
  GitPlace place;      // where git reads the drivers' configuration
  bool loaded = false;
  std::optional<FilterConfig> config;
  std::string load_failure;
  // A driver's long-running process, started once for the scope, or why it did not start.
  struct DriverProcess {
    std::unique_ptr<FilterProcess> process;
    std::optional<FilterFailure> failure;
  };
  std::map<std::string, DriverProcess> processes;

  // The driver of that name whose programs may run in this scope; none: nothing to run.
  const FilterDriver* driver(const std::string& name) {
    if (!loaded) {
      loaded = true;
      auto read = read_filter_config(place);
      if (read.ok())
        config = std::move(read).value();
      else
        load_failure = error_text(read.error());
    }
    if (!config) return nullptr;
    const auto& table = runs == FilterRuns::kUserWrite ? config->all : config->users;
    const auto found = table.find(name);
    return found == table.end() ? nullptr : &found->second;
  }

  // The process of the driver, started on first use; none when it could not start (the
  // failure is kept, and it is not tried again in this scope).
  DriverProcess& process(const std::string& name, const std::string& command) {
    DriverProcess& slot = processes[name];
    if (!slot.process && !slot.failure) {
      auto started = FilterProcess::start(folder, command);
      if (started.ok())
        slot.process = std::move(started).value();
      else
        slot.failure = std::move(started).error();
    }
    return slot;
  }
};

namespace {

using Session = FilterScope::Session;
thread_local Session* t_current = nullptr;

// One file's run through a driver: the driver and the file, the direction (clean into the
// object store, smudge out of it), and the command or the process that filters it.
struct DriverRun {
  Session* session = nullptr;
  std::string name, path;
  bool required = false;
  bool to_odb = true;
  std::string command;               // a clean or smudge command, when no process
  FilterProcess* process = nullptr;  // the driver's process, when it has one
  // A clean of a file on disk: the file as it stood before libgit2 read it, where the
  // driver's answer for it is kept, and the answer kept for exactly that file's stat data
  // (given back without the driver, whatever libgit2 then writes).
  std::string file, memo_key;
  std::optional<FileStamp> stamp;
  std::optional<std::string> recalled;
};

int fail_with(const std::string& text) {
  git_error_set_str(GIT_ERROR_FILTER, text.c_str());
  return -1;
}

// Closes a stream after a failure, the failure's text kept as libgit2's last error.
void close_keeping_error(git_writestream* stream) {
  const git_error* last = git_error_last();
  const std::string text = last && last->message ? last->message : "";
  const int klass = last ? last->klass : GIT_ERROR_FILTER;
  stream->close(stream);
  if (!text.empty()) git_error_set_str(klass, text.c_str());
}

std::string failed_text(const DriverRun& run, const std::string& why) {
  const std::string path = lossy_utf8(run.path);
  if (why.empty()) return translate("error.filter.failed", {{"driver", run.name}, {"path", path}});
  return translate("error.filter.failedWith", {{"driver", run.name}, {"path", path}, {"error", why}});
}

int check_driver(git_filter*, void** payload, const git_filter_source* src, const char** attr_values) {
  Session* s = t_current;
  if (!s || git_filter_source_repo(src) != s->repo) return GIT_PASSTHROUGH;
  const char* value = attr_values ? attr_values[0] : nullptr;
  if (git_attr_value(value) != GIT_ATTR_VALUE_STRING) return GIT_PASSTHROUGH;
  DriverRun run;
  run.session = s;
  run.name = value;
  run.path = git_filter_source_path(src) ? git_filter_source_path(src) : "";
  run.to_odb = git_filter_source_mode(src) == GIT_FILTER_TO_ODB;
  const FilterDriver* d = s->driver(run.name);
  if (!d) {
    // The user's write stops when the drivers cannot be known; a read goes on without them.
    if (!s->load_failure.empty() && s->runs == FilterRuns::kUserWrite) return fail_with(s->load_failure);
    return GIT_PASSTHROUGH;
  }
  run.required = d->required;
  const std::string capability = run.to_odb ? "clean" : "smudge";
  if (d->process && !d->process->empty()) {
    // A process wins over the single commands, as in git.
    Session::DriverProcess& slot = s->process(run.name, *d->process);
    if (slot.process && slot.process->can(capability)) {
      run.process = slot.process.get();
    } else {
      if (!run.required) return GIT_PASSTHROUGH;
      const std::string why = slot.failure ? slot.failure->why : slot.process ? slot.process->error_output() : "";
      return fail_with(failed_text(run, why));
    }
  } else {
    const auto& command = run.to_odb ? d->clean : d->smudge;
    if (!command || command->empty()) {
      if (!run.required) return GIT_PASSTHROUGH;
      return fail_with(translate("error.filter.noProgram",
                                 {{"driver", run.name}, {"path", lossy_utf8(run.path)}, {"direction", capability}}));
    }
    run.command = *command;
  }
  if (run.to_odb && !run.path.empty() && !s->folder.empty()) {
    run.file = s->folder + (s->folder.back() == '/' ? "" : "/") + run.path;
    run.stamp = stamp_file(run.file);
    if (run.stamp) {
      run.memo_key = run.name + '\0' + (run.process ? *d->process : run.command) + '\0' + run.file;
      run.recalled = recall_clean(run.memo_key, *run.stamp);
    }
  }
  *payload = new DriverRun(std::move(run));
  return 0;
}

void cleanup_driver(git_filter*, void* payload) { delete static_cast<DriverRun*>(payload); }

// The stream libgit2 writes a file's content to. A single command gets the whole content
// when it ends (its output, as git takes it, is whole too); a process gets it piece by
// piece. A driver that is not required and fails lets the content through as it came, so
// that content is kept until the driver has answered; a required one that fails fails the
// operation, so its content streams on without a copy. A clean whose answer is kept for the
// file as it stands takes nothing in and gives that answer.
struct DriverStream {
  git_writestream base;  // first: libgit2 holds a pointer to it
  DriverRun* run;
  git_writestream* next;
  std::string input;        // what came in, when it may have to pass as it is
  bool keep_input = false;
  bool begun = false, done = false;
  std::optional<std::string> failure;  // the process failed on this file: its words
  std::size_t input_bytes = 0;
  std::string captured;  // the driver's answer, while small enough to keep
  bool capture = false;
  bool next_closed = false;

  // Keeps the driver's answer for the file when it was read whole and has not changed since.
  void remember_answer() {
    if (!run->stamp || !capture || input_bytes != static_cast<std::size_t>(run->stamp->size)) return;
    const auto after = stamp_file(run->file);
    if (after && after->same_file_state(*run->stamp))
      remember_clean(run->memo_key, *run->stamp, captured);
  }

  int to_next(std::string_view bytes) {
    if (capture) {
      if (captured.size() + bytes.size() <= kKeptCleanBytes)
        captured.append(bytes);
      else
        capture = false;
    }
    while (!bytes.empty()) {
      const std::size_t n = std::min<std::size_t>(bytes.size(), 1 << 16);
      if (int rc = next->write(next, bytes.data(), n); rc < 0) return rc;
      bytes.remove_prefix(n);
    }
    return 0;
  }

  // The stream after this one is closed on every road: libgit2's checkout holds the file it
  // writes open until it is, and takes a file left open for a fault of its own.
  int fail_closing(const std::string& text) {
    fail_with(text);
    if (!next_closed) {
      next_closed = true;
      close_keeping_error(next);
    }
    return -1;
  }

  // The driver could not filter the file: an error when it is required, else the content
  // goes on as it came.
  int not_filtered(const std::string& why) {
    if (run->required) return fail_closing(failed_text(*run, why));
    if (int rc = to_next(input); rc < 0) return rc;
    return next->close(next);
  }

  int write(const char* buffer, std::size_t len) {
    input_bytes += len;
    if (run->recalled) return 0;
    if (keep_input) input.append(buffer, len);
    if (!run->process || failure) return 0;
    if (auto sent = run->process->send(std::string_view(buffer, len)); !sent.ok()) {
      failure = sent.error().why;
      if (run->required) return fail_with(failed_text(*run, *failure));
    }
    return 0;
  }

  int close() {
    done = true;
    if (run->recalled) {
      capture = false;
      // libgit2 gave other bytes than the file's (a file written while it read it): they
      // cannot be cleaned now, and the answer kept is not theirs.
      if (input_bytes != static_cast<std::size_t>(run->stamp->size)) return fail_closing(failed_text(*run, ""));
      if (int rc = to_next(*run->recalled); rc < 0) return rc;
      return next->close(next);
    }
    // What a driver answers is held (in memory while small, in the git folder beyond) until
    // it has said the answer is whole, then handed on.
    HeldAnswer output(run->session->git_folder);
    auto pass_on = [&] {
      if (int rc = output.replay([&](std::string_view piece) { return to_next(piece); }); rc < 0) return rc;
      remember_answer();
      return next->close(next);
    };
    if (!run->process) {
      auto out = run_filter_command(run->session->folder, run->command, run->path, input,
                                    filter_answer_limit(input.size(), run->to_odb),
                                    [&](std::string_view piece) { return output.append(piece); });
      if (!out.ok()) return not_filtered(out.error().why);
      input.clear();
      return pass_on();
    }
    if (failure) return not_filtered(*failure);
    std::optional<std::string> not_held;
    int next_rc = 0;
    // What is kept of the answer is bounded: a clean's, which libgit2 keeps whole, and a
    // smudge's held until the driver has answered. A smudge streamed to the file keeps none.
    const bool kept = run->to_odb || keep_input;
    const std::size_t limit = filter_answer_limit(input_bytes, run->to_odb);
    std::size_t answered = 0;
    bool too_large = false;
    auto verdict = run->process->finish([&](std::string_view piece) {
      answered += piece.size();
      if (kept && answered > limit) {
        too_large = true;
        return false;
      }
      if (keep_input) {
        auto held = output.append(piece);
        if (!held.ok()) not_held = std::move(held).error();
        return held.ok();
      }
      next_rc = to_next(piece);
      return next_rc >= 0;
    });
    if (next_rc < 0) return next_rc;
    if (too_large)
      return not_filtered(translate("error.filter.answerTooLarge",
                                    {{"limit", std::to_string(limit)}, {"input", std::to_string(input_bytes)}}));
    if (not_held) return not_filtered(*not_held);
    if (!verdict.ok()) return not_filtered(verdict.error().why);
    if (verdict.value() != FilterProcess::Verdict::kSuccess) return not_filtered(run->process->error_output());
    return pass_on();
  }
};

int stream_write(git_writestream* s, const char* buffer, size_t len) {
  return reinterpret_cast<DriverStream*>(s)->write(buffer, len);
}
int stream_close(git_writestream* s) { return reinterpret_cast<DriverStream*>(s)->close(); }
void stream_free(git_writestream* s) {
  auto* stream = reinterpret_cast<DriverStream*>(s);
  // A file left half-way through the protocol leaves the process in the middle of it.
  if (stream->run->process && stream->begun && !stream->done) stream->run->process->abandon();
  delete stream;
}

int stream_driver(git_writestream** out, git_filter*, void** payload, const git_filter_source*,
                  git_writestream* next) {
  DriverRun* run = static_cast<DriverRun*>(*payload);
  auto* stream = new DriverStream{};
  stream->base.write = stream_write;
  stream->base.close = stream_close;
  stream->base.free = stream_free;
  stream->run = run;
  stream->next = next;
  stream->keep_input = !run->recalled && (!run->process || !run->required);
  stream->capture = run->stamp.has_value();
  if (run->process && !run->recalled) {
    stream->begun = true;
    if (auto begun = run->process->begin(run->to_odb ? "clean" : "smudge", run->path); !begun.ok()) {
      stream->failure = begun.error().why;
      if (run->required) {
        stream->done = true;
        delete stream;
        fail_with(failed_text(*run, begun.error().why));
        close_keeping_error(next);
        return -1;
      }
    }
  }
  *out = &stream->base;
  return 0;
}

}  // namespace

FilterScope::FilterScope(Repository& repo, FilterRuns runs) : FilterScope(raw(repo), runs) {}

FilterScope::FilterScope(git_repository* repo, FilterRuns runs) {
  if (t_current) return;
  // What filters with the attributes libgit2 reads: those outside the tree as they stand now.
  take_current_attribute_files(repo);
  session_ = std::make_unique<Session>();
  session_->repo = repo;
  session_->runs = runs;
  const char* workdir = git_repository_workdir(repo);
  session_->folder = workdir ? workdir : git_repository_path(repo);
  session_->git_folder = git_repository_path(repo);
  session_->place = place_of(repo);
  t_current = session_.get();
}

FilterScope::~FilterScope() {
  if (session_ && t_current == session_.get()) t_current = nullptr;
}

void register_filter_drivers() {
  static git_filter filter;
  git_filter_init(&filter, GIT_FILTER_VERSION);
  filter.attributes = "filter=*";
  filter.check = check_driver;
  filter.stream = stream_driver;
  filter.cleanup = cleanup_driver;
  git_filter_register("tarnwick-drivers", &filter, GIT_FILTER_DRIVER_PRIORITY);
}

}  // namespace tarnwick::git
