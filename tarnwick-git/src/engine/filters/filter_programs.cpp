#include "engine/filters/filter_programs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::git {
namespace {

constexpr std::size_t kMaxPacketData = 65516;  // 65520 bytes a packet, less its length
constexpr std::size_t kErrorOutputCap = 16 * 1024;  // what is kept of a process's error output

// The environment every program of the engine gets: git's hardened edits.
ProcessSpec filter_spec(const std::string& folder, const std::string& command) {
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", command};
  spec.env = GitCommand::in(folder).env();
  spec.cwd = folder;
  return spec;
}

std::string trimmed_text(std::string_view bytes) { return std::string(trim(lossy_utf8(bytes))); }

// n * k, or the largest size when that does not fit.
std::size_t times(std::size_t n, std::size_t k) {
  return n > std::numeric_limits<std::size_t>::max() / k ? std::numeric_limits<std::size_t>::max() : n * k;
}
std::size_t plus(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

}  // namespace

std::size_t filter_answer_limit(std::size_t input, bool to_odb) {
  const std::size_t clean = plus(times(input, 16), filter_answer_floor());
  return to_odb ? clean : times(clean, 16);
}

std::string with_shell_quoted_path(std::string_view command, std::string_view path) {
  std::string quoted = "'";
  for (char c : path) {
    if (c == '\'' || c == '!') {
      quoted += "'\\";
      quoted.push_back(c);
      quoted += "'";
    } else {
      quoted.push_back(c);
    }
  }
  quoted += "'";
  std::string out;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == 'f') {
      out += quoted;
      ++i;
    } else if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == '%') {
      out.push_back('%');
      ++i;
    } else {
      out.push_back(command[i]);
    }
  }
  return out;
}

Result<Unit, FilterFailure> run_filter_command(const std::string& folder, const std::string& command,
                                               const std::string& path, const std::string& input, std::size_t limit,
                                               const std::function<Result<Unit, std::string>(std::string_view)>& answer) {
  ProcessSpec spec = filter_spec(folder, with_shell_quoted_path(command, path));
  spec.stdin_bytes = input;
  // Its answer is bounded by what such a file can become, its error output as git's is;
  // what it answers is the caller's to hold.
  spec.output_limit = limit;
  spec.error_limit = git_output_limit();
  std::optional<std::string> not_held;
  spec.out_sink = [&](std::string_view piece) {
    auto held = answer(piece);
    if (!held.ok()) not_held = std::move(held).error();
    return held.ok();
  };
  auto out = run_bounded_locally(std::move(spec));
  if (!out.ok()) return err(FilterFailure{out.error().text()});
  if (not_held) return err(FilterFailure{std::move(*not_held)});
  if (out->stalled) return err(FilterFailure{stalled_text(Stalled::kFilter)});
  if (out->over_limit && out->over_limit_on_errors)
    return err(FilterFailure{translate("error.filter.saidTooMuch",
                                       {{"mib", std::to_string(std::max<std::size_t>(1, git_output_limit() >> 20))}})});
  if (out->over_limit)
    return err(FilterFailure{translate("error.filter.answerTooLarge",
                                       {{"limit", std::to_string(limit)}, {"input", std::to_string(input.size())}})});
  if (!out->success()) return err(FilterFailure{trimmed_text(out->err)});
  return Unit{};
}

// The process

struct FilterProcess::State {
  PipedChild child;
  ChildProgress progress;
  ChildInput in;
  ChildOutput out;
  std::thread collector;
  mutable std::mutex error_output_lock;
  std::string error_output;
  std::vector<std::string> capabilities;
  std::string asked;  // the capability of the file under way
  std::string buffer;  // bytes read and not yet taken
  std::size_t at = 0;
  std::string stopped_because;  // why we ended it (it stalled, its list went on): our words win
  std::atomic<bool> error_output_overflowed{false};  // its standard error passed the limit
  std::atomic<bool> closing{false};        // the process is being ended

  explicit State(DrivenChild driven) : child(std::move(driven.child)), progress(std::move(driven.progress)) {
    in = child.take_stdin();
    out = child.take_stdout();
  }

  // A write, bounded by the process's progress.
  Result<Unit, IoError> write(std::string_view bytes) {
    auto sent = in.write_all(bytes, progress);
    if (!sent.ok() && sent.error().code == ETIMEDOUT) stopped_because = stall_reason();
    return sent;
  }

  // Its standard error, read as long as the process runs. Past git_output_limit() it is
  // read no more (the pipe left open): a process that goes on writing there then waits,
  // and is stopped as one that stalls is.
  void collect(ChildOutput err) {
    collector = std::thread([this, err = std::move(err)]() mutable {
      char buf[4096];
      std::size_t total = 0;
      while (true) {
        // Bounded only by the process's end: it runs as long as the process does.
        auto r = err.read(buf, sizeof buf, ProcessClock::now() + std::chrono::hours(24 * 365));
        if (!r.ok() || r.value().size == 0) {
          if (r.ok() && r.value().timed_out) continue;
          return;
        }
        total += r.value().size;
        {
          std::lock_guard<std::mutex> hold(error_output_lock);
          const std::size_t room = kErrorOutputCap - std::min(kErrorOutputCap, error_output.size());
          error_output.append(buf, std::min(r.value().size, room));
        }
        if (total > git_output_limit()) {
          error_output_overflowed = true;
          while (!closing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return;
        }
      }
    });
  }

  // Why a process that stopped moving was stopped.
  std::string stall_reason() const {
    if (!error_output_overflowed) return stalled_text(Stalled::kFilter);
    return translate("error.filter.saidTooMuch",
                     {{"mib", std::to_string(std::max<std::size_t>(1, git_output_limit() >> 20))}});
  }

  // One packet; more than a packet holds is refused, nothing written: its length would not
  // fit the header, and what came after it would be taken for the next packet.
  Result<Unit, IoError> write_packet(std::string_view data) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (data.size() > kMaxPacketData) return err(IoError::from_errno(EMSGSIZE));
    const std::size_t len = data.size() + 4;
    char head[4] = {kHex[(len >> 12) & 15], kHex[(len >> 8) & 15], kHex[(len >> 4) & 15], kHex[len & 15]};
    std::string packet(head, 4);
    packet.append(data);
    return write(packet);
  }
  Result<Unit, IoError> flush() { return write("0000"); }
  Result<Unit, IoError> text(std::string_view line) { return write_packet(std::string(line) + "\n"); }

  // `n` bytes of the output, for as long as the process moves.
  Result<std::string_view, std::string> take(std::size_t n) {
    // What was taken goes once it is a read's worth, so that a session of many files holds
    // little more than one packet and one read.
    if (at > 0 && (at == buffer.size() || at >= 65536)) {
      buffer.erase(0, at);
      at = 0;
    }
    while (buffer.size() - at < n) {
      char buf[65536];
      auto r = out.read(buf, sizeof buf, progress);
      if (!r.ok()) return err(r.error().text());
      if (r.value().timed_out) {
        stopped_because = stall_reason();
        return err(stopped_because);
      }
      if (r.value().size == 0) return err(std::string());  // the process ended
      buffer.append(buf, r.value().size);
    }
    std::string_view got(buffer.data() + at, n);
    at += n;
    return got;
  }

  // One packet: its data, or none for a flush packet.
  Result<std::optional<std::string>, std::string> read_packet() {
    TRY_ASSIGN(std::string_view head, take(4));
    std::size_t len = 0;
    for (char c : head) {
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0) return err(std::string());
      len = len * 16 + static_cast<std::size_t>(v);
    }
    if (len == 0) return std::optional<std::string>();
    if (len < 4 || len > kMaxPacketData + 4) return err(std::string());
    TRY_ASSIGN(std::string_view data, take(len - 4));
    return std::optional<std::string>(std::string(data));
  }

  // The text packets up to the next flush, each without its closing line feed; a list that
  // goes on past kMaxListPackets is no answer.
  Result<std::vector<std::string>, std::string> read_list() {
    std::vector<std::string> lines;
    while (true) {
      TRY_ASSIGN(auto packet, read_packet());
      if (!packet) return lines;
      if (lines.size() == kMaxListPackets) {
        stopped_because = translate("error.filter.endlessList", {{"count", std::to_string(kMaxListPackets)}});
        return err(stopped_because);
      }
      if (!packet->empty() && packet->back() == '\n') packet->pop_back();
      lines.push_back(std::move(*packet));
    }
  }
};

Result<std::unique_ptr<FilterProcess>, FilterFailure> FilterProcess::start(const std::string& folder,
                                                                           const std::string& command) {
  // Driven piece by piece, not run whole: it speaks git's packet-line protocol both ways
  // for as long as the operation has files for it.
  auto child = start_driven(filter_spec(folder, command));
  if (!child.ok()) return err(FilterFailure{child.error().text()});
  std::unique_ptr<FilterProcess> p(new FilterProcess());
  p->state_ = std::make_unique<State>(std::move(child).value());
  p->state_->collect(p->state_->child.take_stderr());
  State& s = *p->state_;
  auto greeted = [&]() -> Result<Unit, std::string> {
    auto sent = s.text("git-filter-client");
    if (sent.ok()) sent = s.text("version=2");
    if (sent.ok()) sent = s.flush();
    if (!sent.ok()) return err(sent.error().text());
    TRY_ASSIGN(auto welcome, s.read_list());
    if (welcome.empty() || welcome[0] != "git-filter-server" ||
        std::find(welcome.begin(), welcome.end(), "version=2") == welcome.end())
      return err(std::string());
    sent = s.text("capability=clean");
    if (sent.ok()) sent = s.text("capability=smudge");
    if (sent.ok()) sent = s.flush();
    if (!sent.ok()) return err(sent.error().text());
    TRY_ASSIGN(auto answered, s.read_list());
    for (const auto& line : answered) {
      if (line == "capability=clean") s.capabilities.push_back("clean");
      if (line == "capability=smudge") s.capabilities.push_back("smudge");
    }
    return Unit{};
  }();
  if (!greeted.ok()) {
    // Its own words say more than a pipe's, ours more than its when we ended it.
    std::string own_words = p->error_output();
    p->broken_ = true;
    p->state_->child.end();
    if (!s.stopped_because.empty()) return err(FilterFailure{s.stopped_because});
    return err(FilterFailure{own_words.empty() ? greeted.error() : own_words});
  }
  return p;
}

FilterProcess::~FilterProcess() {
  if (!state_) return;
  state_->in.close();
  // It ends on the end of its input; one that does not is ended.
  auto ended = state_->child.wait_until(ProcessClock::now() + std::min<std::chrono::milliseconds>(
                                                                  local_idle_limit(), std::chrono::seconds(10)));
  (void)ended;
  state_->child.end();
  state_->closing = true;
  if (state_->collector.joinable()) state_->collector.join();
}

bool FilterProcess::can(std::string_view capability) const {
  const auto& caps = state_->capabilities;
  return !broken_ && std::find(caps.begin(), caps.end(), capability) != caps.end();
}

std::string FilterProcess::error_output() const {
  std::lock_guard<std::mutex> hold(state_->error_output_lock);
  return trimmed_text(state_->error_output);
}

void FilterProcess::abandon() {
  broken_ = true;
  state_->child.end();
}

Result<Unit, FilterFailure> FilterProcess::fail(std::string why) {
  broken_ = true;
  state_->child.end();
  if (!state_->stopped_because.empty()) return err(FilterFailure{state_->stopped_because});
  const std::string own_words = error_output();
  return err(FilterFailure{own_words.empty() ? std::move(why) : own_words});
}

Result<Unit, FilterFailure> FilterProcess::begin(std::string_view capability, std::string_view path) {
  // A path longer than a packet holds cannot be named to the process (git dies on it): the
  // file is refused before anything is sent, and the process goes on for the others.
  const std::size_t most = kMaxPacketData - std::string_view("pathname=\n").size();
  if (path.size() > most)
    return err(FilterFailure{translate("error.filter.pathTooLong", {{"bytes", std::to_string(most)}})});
  state_->asked = std::string(capability);
  // The process waited between files for the operation's other work: its quiet counts from
  // this file's start.
  state_->progress.restart();
  auto sent = state_->text("command=" + std::string(capability));
  if (sent.ok()) sent = state_->text("pathname=" + std::string(path));
  if (sent.ok()) sent = state_->flush();
  if (!sent.ok()) return fail(sent.error().text());
  return Unit{};
}

Result<Unit, FilterFailure> FilterProcess::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kMaxPacketData);
    auto sent = state_->write_packet(bytes.substr(0, n));
    if (!sent.ok()) return fail(sent.error().text());
    bytes.remove_prefix(n);
  }
  return Unit{};
}

Result<FilterProcess::Verdict, FilterFailure> FilterProcess::finish(
    const std::function<bool(std::string_view)>& sink) {
  State& s = *state_;
  if (auto sent = s.flush(); !sent.ok()) {
    TRY(fail(sent.error().text()));
  }
  // A status list that says nothing keeps the status before it, as git reads it.
  std::string status;
  auto read_status = [&]() -> Result<Unit, std::string> {
    TRY_ASSIGN(auto list, s.read_list());
    for (const auto& line : list)
      if (line.rfind("status=", 0) == 0) status = line.substr(7);
    return Unit{};
  };
  auto judged = [&]() -> Result<Verdict, std::string> {
    TRY(read_status());
    if (status == "success") {
      while (true) {
        TRY_ASSIGN(auto packet, s.read_packet());
        if (!packet) break;
        if (!sink(*packet)) return err(std::string());
      }
      TRY(read_status());
    }
    if (status == "success") return Verdict::kSuccess;
    if (status == "error") return Verdict::kError;
    if (status == "abort") return Verdict::kAbort;
    return err(std::string());  // no answer git would take
  }();
  if (!judged.ok()) {
    TRY(fail(judged.error()));
  }
  const Verdict v = judged.value();
  // An abort ends this capability for the process; the others go on.
  if (v == Verdict::kAbort) std::erase(s.capabilities, s.asked);
  return v;
}

}  // namespace tarnwick::git
