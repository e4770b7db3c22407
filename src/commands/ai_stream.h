#pragma once
// Draining a streamed AI answer to the page: every chunk as an "ai-chunk" event
// {id, text}, then the whole answer without reasoning blocks.
#include <memory>
#include <string>

#include "lib/command_error.h"
#include "tarnwick/base/result.h"
#include "tarnwick/core/ai_tasks.h"
#include "tarnwick/fw/invoke.h"

namespace tarnwick::app {

// Waits on the provider: call it from a blocking job. A failed emission is ignored; the
// first error item ends the drain (chunks already sent stay sent).
Result<std::string, CommandError> forward_ai_chunks(const std::shared_ptr<fw::EventSink>& events,
                                                    const std::string& stream_id, core::AppChunkStream& stream);

}  // namespace tarnwick::app
