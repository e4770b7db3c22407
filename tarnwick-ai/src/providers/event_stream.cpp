// The server-sent-event reader of both protocols: the "data:" lines of a streamed reply,
// their error events, and the chunk stream over one exchange.
#include <algorithm>

#include "providers/json_members.h"
#include "tarnwick/ai/http.h"
#include "tarnwick/ai/sanitizer.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::ai {
namespace {

// The text of an error event of either protocol: the error's "message" when it has one,
// else the error (or the whole event) as JSON.
std::optional<std::string> stream_error_text(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  const nlohmann::json* error = member(&v, "error");
  // An "error" that is null counts as absent, so an ordinary chunk carrying one is not a failure.
  // Without an error member, only an event whose type is "error" is reported, as a whole.
  if (!error || error->is_null()) {
    if (text_of(member(&v, "type")) != "error") return std::nullopt;
    // The replace handler keeps dump from throwing on text that isn't valid UTF-8.
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (auto text = text_of(error)) return text;
  if (auto message = text_of(member(error, "message"))) return message;
  return error->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Handles the whole lines in `pending` and leaves an unfinished one for the next call. Texts of
// several events are joined into one, and an error or the end marker stops the reading with the
// text before it kept in the result.
DrainResult drain_sse_lines(std::string& pending, EventExtractor extractor) {
  DrainResult out;
  auto last = pending.rfind('\n');
  if (last == std::string::npos) return out;
  // Cutting after a newline never splits a character, because that byte does not occur inside a
  // UTF-8 sequence; decoding is therefore done on whole lines, not on raw pieces.
  std::string decoded = lossy_utf8(std::string_view(pending).substr(0, last + 1));
  pending.erase(0, last + 1);
  for (std::string_view line : split_lines(decoded)) {
    // Other fields, comments and the blank lines between events are skipped, so each data line is
    // taken as an event of its own.
    if (line.size() < 5 || line.substr(0, 5) != "data:") continue;
    std::string_view payload = trim(line.substr(5));
    if (payload == "[DONE]") {
      out.done = true;
      return out;
    }
    auto value = nlohmann::json::parse(payload, nullptr, false);
    if (value.is_discarded()) continue;
    // Checked before the extractor, so an error event is never read as part of the answer.
    if (auto error = stream_error_text(value)) {
      out.error = std::move(error);
      return out;
    }
    if (auto text = extractor(value)) out.text += *text;
  }
  return out;
}

namespace {

// Nothing is sent until the first next(). After that `error_` holds a failure still to be told and
// `done_` marks the end, after which each call returns none.
class SseStream : public ChunkStream {
 public:
  SseStream(SharedHttpClient client, HttpRequest request, EventExtractor extractor)
      : client_(std::move(client)), request_(std::move(request)), extractor_(extractor) {}

  std::optional<ChunkItem> next() override {
    if (done_) return std::nullopt;
    // This must stand before the exchange test: stream_failure has already dropped the exchange,
    // and without this return a new one would be made from a request that was moved away.
    if (error_) return finish(std::move(*error_));
    if (!exchange_) {
      exchange_ = std::make_unique<HttpExchange>(client_, std::move(request_));
      auto sent = exchange_->send();
      if (!sent.ok()) return finish(sent.error().to_error());
      if (auto e = check_http_status(*exchange_, StatusRule::Completion)) return finish(std::move(*e));
    }
    while (true) {
      // Each piece appended at the bottom of the loop is read here on the next round. The loop
      // goes on while the lines carry no text, so the caller isn't given empty chunks.
      auto drained = drain_sse_lines(pending_, extractor_);
      if (drained.error) return stream_failure(drained);
      if (!drained.text.empty()) {
        if (drained.done) end();
        return ChunkItem(std::move(drained.text));
      }
      if (drained.done) {
        end();
        return std::nullopt;
      }
      auto piece = exchange_->next_piece();
      if (!piece.ok()) {
        pending_.clear();
        return finish(piece.error().to_error());
      }
      if (!piece.value()) {
        // The body may end without a newline; adding one lets a last "data:" line be read instead
        // of lost.
        pending_ += '\n';
        auto last = drain_sse_lines(pending_, extractor_);
        if (last.error) return stream_failure(last);
        end();
        if (!last.text.empty()) return ChunkItem(std::move(last.text));
        return std::nullopt;
      }
      pending_ += *piece.value();
      // The limit is for a single unfinished line. A buffer over it that holds a newline is let
      // through, since the next drain takes its whole lines out.
      if (pending_.size() > client_->settings().max_body_bytes && pending_.find('\n') == std::string::npos) {
        pending_.clear();
        return finish(ClientFailure{"error decoding response body", {"event line too long"}}.to_error());
      }
    }
  }

 private:
  // An error event fails the stream as a failed request would, after the text that came
  // before it in the same read.
  std::optional<ChunkItem> stream_failure(DrainResult& drained) {
    AiError failure(AiError::Provider{sanitize_provider_error(*drained.error),
                                      static_cast<std::uint16_t>(std::clamp<long>(exchange_->status(), 0, 65535))});
    // With no text before it the failure is returned at once. Otherwise the text goes out now and
    // the failure on the next call, while the exchange is dropped already because nothing more
    // will be read.
    if (drained.text.empty()) return finish(std::move(failure));
    error_ = std::move(failure);
    exchange_.reset();
    return ChunkItem(std::move(drained.text));
  }
  std::optional<ChunkItem> finish(AiError e) {
    end();
    return ChunkItem(std::move(e));
  }
  // Callers may still return drained text after this, as that text no longer depends on the
  // exchange.
  void end() {
    done_ = true;
    exchange_.reset();
  }

  SharedHttpClient client_;
  HttpRequest request_;
  EventExtractor extractor_;
  std::unique_ptr<HttpExchange> exchange_;
  std::string pending_;
  std::optional<AiError> error_;  // reported after the text that came before it
  bool done_ = false;
};

}  // namespace

std::unique_ptr<ChunkStream> open_event_stream(SharedHttpClient client, HttpRequest request,
                                               EventExtractor extractor) {
  // A request that can't be sent is therefore reported by the stream's first item, not here.
  return std::make_unique<SseStream>(std::move(client), std::move(request), extractor);
}

}  // namespace tarnwick::ai
