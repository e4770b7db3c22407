/*
 * Runs AI tasks against the active provider, either waiting for the whole reply or handing out a
 * stream of chunks. Both ways build the request first, so content the sanitiser blocks ends the
 * task before a provider is asked. Whole replies lose their reasoning blocks and are trimmed,
 * while streamed text is passed on as it arrives. budget_diffs keeps the diffs that go into
 * prompts within bounds.
 */
#include "tarnwick/core/ai_tasks.h"

#include <limits>

#include "tarnwick/ai/sanitizer.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::core {
namespace {

// Stops at the maximum instead of wrapping round. With a = max - 1 and b = 3, a exceeds max - 3,
// so the result is max; a wrapped sum would be 1 and would slip under the diff budget.
std::size_t saturating_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

// Additions and deletions of a patch, the "+++" and "---" header lines left out.
std::pair<std::size_t, std::size_t> count_changes(std::string_view text) {
  std::size_t add = 0, del = 0;
  for (std::string_view line : split_lines(text)) {
    if (line.starts_with("+++") || line.starts_with("---")) continue;
    if (line.starts_with("+")) ++add;
    else if (line.starts_with("-")) ++del;
  }
  return {add, del};
}

AppError ai(ai::AiError e) { return AppError(std::move(e)); }

// The provider's stream, its errors carried as AppError.
class ProviderChunks final : public AppChunkStream {
 public:
  explicit ProviderChunks(std::unique_ptr<ai::ChunkStream> inner) : inner_(std::move(inner)) {}
  // The inner stream is dropped at its end or at its first error, so an error is the last item and
  // later calls return none.
  std::optional<AppChunkItem> next() override {
    if (!inner_) return std::nullopt;
    auto item = inner_->next();
    if (!item) {
      inner_.reset();
      return std::nullopt;
    }
    if (auto* text = std::get_if<std::string>(&*item)) return AppChunkItem(std::move(*text));
    // `item` owns the error, so the stream can be released before it is read.
    inner_.reset();
    return AppChunkItem(ai(std::get<ai::AiError>(std::move(*item))));
  }

 private:
  std::unique_ptr<ai::ChunkStream> inner_;
};

// One chunk: the whole completion, asked for on the first next().
class SingleChunk final : public AppChunkStream {
 public:
  SingleChunk(ai::SharedProvider provider, ai::ChatRequest request)
      : provider_(std::move(provider)), request_(std::move(request)) {}
  // Lets a provider without streaming be used like one with it. This call blocks until the
  // completion is done, and a failure arrives as the single item.
  std::optional<AppChunkItem> next() override {
    if (!provider_) return std::nullopt;
    // Moving the provider out leaves the member empty, which is how the second call knows the
    // stream has ended.
    auto provider = std::move(provider_);
    auto done = provider->complete(std::move(request_));
    if (!done.ok()) return AppChunkItem(ai(std::move(done).error()));
    return AppChunkItem(std::move(std::move(done).value().text));
  }

 private:
  ai::SharedProvider provider_;
  ai::ChatRequest request_;
};

}  // namespace

// Each patch is either copied whole or replaced by a summary with its path and counts. A patch
// that does not fit does not stop the loop: with 1000 bytes left, a 3000-byte patch becomes a
// summary of perhaps 150 bytes, and a later 500-byte patch still goes in whole. Patch order
// therefore affects what is kept. Summaries count towards the total but are not refused, so the
// budget is not a hard cap on the output.
std::string budget_diffs(const std::vector<git::FilePatch>& patches) {
  std::string out;
  std::size_t total = 0;
  bool summarised = false;
  for (const auto& p : patches) {
    // Tested before the size limits, so a credential file's lines stay out however small the patch
    // is. `summarised` is left alone because the closing note speaks of size.
    if (ai::holds_secrets(p.path)) {
      // Its path and counts tell what changed; its lines stay here.
      auto [add, del] = count_changes(p.patch);
      std::string summary = "diff --git a/" + p.path + " b/" + p.path + "\n# contenido omitido: archivo de " +
                            "credenciales (+" + std::to_string(add) + " -" + std::to_string(del) +
                            "); su contenido no se envía.\n";
      total = saturating_add(total, summary.size());
      out += summary;
      continue;
    }
    const std::size_t lines = count_lines(p.patch);
    // The byte limit catches what the line limit misses, such as a minified file with a few very
    // long lines.
    const bool too_large = lines > kDiffFileMaxLines || p.patch.size() > kDiffFileMaxBytes;
    if (too_large || saturating_add(total, p.patch.size()) > kDiffTotalBytes) {
      auto [add, del] = count_changes(p.patch);
      std::string summary = "diff --git a/" + p.path + " b/" + p.path + "\n# ";
      summary += too_large ? "diff omitido por tamaño" : "presupuesto de diff agotado";
      summary += ": +" + std::to_string(add) + " -" + std::to_string(del) + " (" + std::to_string(lines) +
                 " líneas de diff). Contenido omitido para ahorrar tokens.\n";
      total = saturating_add(total, summary.size());
      out += summary;
      summarised = true;
      continue;
    }
    out += p.patch;
    // Without a final line break the next patch's header would run on from this one's last line.
    if (p.patch.empty() || p.patch.back() != '\n') out += '\n';
    // The extra 1 allows for that line break and is counted even when none was added, so a
    // 100-byte patch counts as 101 and the total errs on the high side.
    total = saturating_add(total, saturating_add(p.patch.size(), 1));
  }
  if (summarised)
    out += "\n# Nota: algunos diffs se resumieron por tamaño. Para esos archivos, básate en la ruta y las "
           "estadísticas +/-.\n";
  return out;
}

std::string strip_think_blocks(std::string_view text) {
  static constexpr std::string_view kOpen = "<think>", kClose = "</think>";
  std::string out(text);
  // Each turn removes an opening tag, so the loop ends, and searching from the start also finds a
  // tag formed by the join. In "<think>x</think>ok" the closing tag is at 8, so 16 characters go
  // and "ok" stays. With no closing tag the rest of the text is dropped, as the reasoning was cut
  // off.
  for (std::size_t at = out.find(kOpen); at != std::string::npos; at = out.find(kOpen)) {
    std::size_t close = out.find(kClose, at);
    if (close == std::string::npos)
      out.erase(at);
    else
      out.erase(at, close + kClose.size() - at);
  }
  return out;
}

std::string strip_think_and_trim(std::string_view text) { return std::string(trim(strip_think_blocks(text))); }

Result<std::string, AppError> run_ai_task(AppStateInner& state, const std::string& system_prompt,
                                          const std::string& task, const std::string& content,
                                          std::optional<std::filesystem::path> workspace) {
  TRY_ASSIGN(ai::ChatRequest request, build_ai_request(state, system_prompt, task, content, std::move(workspace)));
  auto provider = state.registry->active();
  if (!provider.ok()) return err(ai(std::move(provider).error()));
  auto done = provider.value()->complete(std::move(request));
  if (!done.ok()) return err(ai(std::move(done).error()));
  return strip_think_and_trim(done.value().text);
}

Result<std::string, AppError> run_ai_prompt(AppStateInner& state, PromptParts parts) {
  return run_ai_task(state, parts.system_prompt, parts.task, parts.content, std::move(parts.workspace));
}

// Refuses an empty patch list here, since budget_diffs would turn it into an empty data block and
// the provider would still be called.
Result<std::string, AppError> run_ai_with_diff_budget(AppStateInner& state, const std::string& system_prompt,
                                                      const std::string& task,
                                                      const std::vector<git::FilePatch>& patches,
                                                      std::optional<std::filesystem::path> workspace) {
  if (patches.empty()) return err(AppError(AppError::NoStaged{}));
  return run_ai_task(state, system_prompt, task, budget_diffs(patches), std::move(workspace));
}

// Errors surface in two places: a blocked request, a missing provider or a stream that cannot
// start is returned from here, while later failures come as items from next().
Result<std::unique_ptr<AppChunkStream>, AppError> stream_ai_task(AppStateInner& state, PromptParts parts) {
  TRY_ASSIGN(ai::ChatRequest request, build_ai_request(state, std::move(parts)));
  auto active = state.registry->active();
  if (!active.ok()) return err(ai(std::move(active).error()));
  ai::SharedProvider provider = std::move(active).value();
  // In the fallback nothing has been sent yet when this returns; the completion is requested on
  // the first next().
  if (!provider->capabilities().streaming)
    return std::unique_ptr<AppChunkStream>(std::make_unique<SingleChunk>(std::move(provider), std::move(request)));
  auto stream = provider->stream(std::move(request));
  if (!stream.ok()) return err(ai(std::move(stream).error()));
  return std::unique_ptr<AppChunkStream>(std::make_unique<ProviderChunks>(std::move(stream).value()));
}

}  // namespace tarnwick::core
