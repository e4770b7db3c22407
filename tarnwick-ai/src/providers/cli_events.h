#pragma once
// Reading what the tools print: the paragraphs of a tool that answers in whole messages.
#include <string>
#include <string_view>

#include "providers/json_members.h"

namespace tarnwick::ai {

// Appends one whole message of a tool that answers in messages (codex) as a paragraph of
// the answer: a blank line before it when an earlier message said something. `spoken`
// carries that across the reads of a stream, so the streamed text is the completed one.
void append_message(std::string& text, bool& spoken, std::string_view message);

}  // namespace tarnwick::ai
