// A tool's answer streamed as it prints it: the output read as it arrives, its standard
// error collected beside it, the run ended when the stream is dropped.
#include <future>
#include <thread>

#include "providers/cli_process.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::ai {
namespace {

// How many bytes at the end of `bytes` begin a character whose remaining bytes have not
// arrived yet (0 to 3); they wait for the next read instead of becoming U+FFFD.
std::size_t incomplete_utf8_tail(std::string_view bytes) {
  for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
    auto b = static_cast<unsigned char>(bytes[bytes.size() - k]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    auto fault = utf8_fault(bytes.substr(bytes.size() - k));
    return fault && fault->valid_up_to == 0 && !fault->length ? k : 0;
  }
  return 0;
}

// The tool's standard error, read to its end on a thread of its own: the text when it is
// valid UTF-8 (of its first `cap` bytes), else, or when reading fails, the empty text.
// It ends with the tool (ChildOutput stops at the tool's end) or at `until`.
std::string collect_stderr(ChildOutput err, ProcessClock::time_point until, std::size_t cap) {
  std::string bytes;
  bool truncated = false;
  char buf[4096];
  while (true) {
    if (ProcessClock::now() >= until) return {};
    auto r = err.read(buf, sizeof buf, until);
    if (!r.ok() || r.value().timed_out) return {};
    if (r.value().size == 0) break;
    std::size_t keep = std::min(r.value().size, cap - std::min(cap, bytes.size()));
    if (keep < r.value().size) truncated = true;
    bytes.append(buf, keep);
  }
  if (truncated) bytes.resize(bytes.size() - incomplete_utf8_tail(bytes));
  return is_utf8(bytes) ? bytes : std::string();
}

// One started streaming run. Dropping it ends the tool's process group, waits for the
// prompt writer and the error collector (both end as soon as the tool is gone), then
// removes the owned folder.
class CliRun {
 public:
  CliRun(WorkFolder folder, PipedChild child, CliToolKind kind, ProcessClock::time_point deadline)
      : folder_(std::move(folder)), child_(std::move(child)), kind_(kind), deadline_(deadline) {
    out_ = child_.take_stdout();
  }
  ~CliRun() {
    child_.end();
    out_.close();
    if (writer_.joinable()) writer_.join();
    if (collector_.joinable()) collector_.join();
  }

  // Starts the prompt writer and the error collector.
  Result<Unit, AiError> start_helpers(std::string prompt, std::size_t stderr_cap) {
    try {
      writer_ = std::thread([in = child_.take_stdin(), prompt = std::move(prompt), until = deadline_]() mutable {
        // A failed write is not reported: the tool just sees a short input.
        (void)in.write_all(prompt, until);
        in.close();
      });
      std::promise<std::string> text;
      stderr_text_ = text.get_future();
      collector_ = std::thread([err = child_.take_stderr(), text = std::move(text), until = deadline_,
                                stderr_cap]() mutable { text.set_value(collect_stderr(std::move(err), until, stderr_cap)); });
    } catch (const std::system_error& e) {
      return err(AiError(AiError::Http{e.what()}));
    }
    return Unit{};
  }

  // The next item of the run: a chunk, an error (the run is over), or none at the end.
  // `over` is set when the run has nothing more to give.
  std::optional<ChunkItem> step(bool& over) {
    over = true;
    while (true) {
      if (ProcessClock::now() >= deadline_) return ChunkItem(timeout_error());
      auto r = out_.read(buf_, sizeof buf_, deadline_);
      if (!r.ok()) return ChunkItem(AiError(AiError::Http{r.error().text()}));
      if (r.value().timed_out) return ChunkItem(timeout_error());
      if (r.value().size == 0) return ending();
      carry_.append(buf_, r.value().size);
      std::size_t tail = incomplete_utf8_tail(carry_);
      lines_ += lossy_utf8(std::string_view(carry_).substr(0, carry_.size() - tail));
      carry_.erase(0, carry_.size() - tail);
      if (kind_ == CliToolKind::Copilot) {
        if (lines_.empty()) continue;
        over = false;
        return ChunkItem(std::exchange(lines_, std::string()));
      }
      auto text = take_complete_lines(lines_, kind_, spoken_);
      if (!text.ok()) return ChunkItem(std::move(text).error());
      if (!text.value().empty()) {
        over = false;
        return ChunkItem(std::move(text).value());
      }
    }
  }

 private:
  // After the end of the output: the last line, the exit status and the error output.
  std::optional<ChunkItem> ending() {
    lines_ += lossy_utf8(carry_);  // a character cut off by the end of the output
    carry_.clear();
    std::string final_text;
    if (kind_ == CliToolKind::Copilot) {
      final_text = std::exchange(lines_, std::string());
    } else {
      lines_ += "\n";
      auto text = take_complete_lines(lines_, kind_, spoken_);
      if (!text.ok()) return ChunkItem(std::move(text).error());
      final_text = std::move(text).value();
    }
    auto exit = child_.wait_until(deadline_);
    if (!exit.ok()) return ChunkItem(AiError(AiError::Http{exit.error().text()}));
    if (!exit.value()) return ChunkItem(timeout_error());
    std::string stderr_text;
    if (stderr_text_.valid() && stderr_text_.wait_until(deadline_) == std::future_status::ready)
      stderr_text = stderr_text_.get();
    const ExitStatus& status = *exit.value();
    if (!status.success())
      return ChunkItem(cli_failure_error(status.exit_code ? *status.exit_code : -status.signal, stderr_text));
    if (final_text.empty()) return std::nullopt;
    return ChunkItem(std::move(final_text));
  }

  WorkFolder folder_;  // declared first: removed after everything else is gone
  PipedChild child_;
  ChildOutput out_;
  CliToolKind kind_;
  ProcessClock::time_point deadline_;
  std::thread writer_, collector_;
  std::future<std::string> stderr_text_;
  std::string lines_;  // decoded output waiting for its line end
  std::string carry_;  // bytes of a character whose rest has not arrived
  bool spoken_ = false;  // a message of the answer has been given
  char buf_[4096];
};

// The streamed answer of a tool: nothing runs before the first item is asked for; then
// each item is read from the tool's output as it arrives.
class CliChunkStream : public ChunkStream {
 public:
  CliChunkStream(std::string executable, std::string model, CliToolKind kind, ChatRequest request)
      : executable_(std::move(executable)), model_(std::move(model)), kind_(kind), request_(std::move(request)) {}

  std::optional<ChunkItem> next() override {
    if (state_ == State::NotStarted) {
      state_ = State::Finished;
      auto started = start();
      if (!started.ok()) return ChunkItem(std::move(started).error());
      run_ = std::move(started).value();
      state_ = State::Running;
    }
    if (state_ != State::Running) return std::nullopt;
    bool over = false;
    auto item = run_->step(over);
    if (over) {
      run_.reset();  // the tool's group ended, the helpers joined, the folder removed
      state_ = State::Finished;
    }
    return item;
  }

 private:
  enum class State { NotStarted, Running, Finished };

  Result<std::unique_ptr<CliRun>, AiError> start() {
    const CliSettings s = cli_settings();
    std::string prompt = flatten_prompt(request_.messages);
    TRY_ASSIGN(ToolRun setup, prepare_tool_run(executable_, model_, kind_, request_, true));
    request_ = ChatRequest{};
    auto program = resolve_program(setup.spec.argv[0]);
    if (!program) return err(start_error(executable_, kind_, IoError::from_errno(ENOENT)));
    setup.spec.argv[0] = *program;
    auto child = PipedChild::start(setup.spec);
    if (!child.ok()) return err(start_error(executable_, kind_, child.error()));
    auto run = std::make_unique<CliRun>(std::move(setup.owned), std::move(child).value(), kind_,
                                        ProcessClock::now() + s.run_timeout);
    TRY(run->start_helpers(std::move(prompt), s.output_cap));
    return run;
  }

  std::string executable_;
  std::string model_;
  CliToolKind kind_;
  ChatRequest request_;
  State state_ = State::NotStarted;
  std::unique_ptr<CliRun> run_;
};

}  // namespace

Result<std::unique_ptr<ChunkStream>, AiError> CliProvider::stream(ChatRequest request) const {
  return std::unique_ptr<ChunkStream>(std::make_unique<CliChunkStream>(executable_, model_, kind_, std::move(request)));
}

}  // namespace tarnwick::ai
