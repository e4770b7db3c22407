#pragma once
// Reading what the tools print: JSON members of their events, and the paragraphs of a tool
// that answers in whole messages.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnwick::ai {

// The member of an object; none for another value or a missing member.
const nlohmann::json* member(const nlohmann::json* v, const char* name);
// A string's text; the empty text for anything else or nothing.
std::string text_or_empty(const nlohmann::json* v);

// Appends one whole message of a tool that answers in messages (codex) as a paragraph of
// the answer: a blank line before it when an earlier message said something. `spoken`
// carries that across the reads of a stream, so the streamed text is the completed one.
void append_message(std::string& text, bool& spoken, std::string_view message);

}  // namespace tarnwick::ai
