#pragma once
// Reading what the services and tools answer: a path of members through their JSON. Each
// step gives nothing for a value that is not of the kind it needs (or for nothing), so a
// whole path reads as one expression and a reply of another shape reads as absent.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnwick::ai {

// The member of an object; none for another value or a missing member.
const nlohmann::json* member(const nlohmann::json* v, std::string_view name);
// The first element of an array; none for another value or an empty array.
const nlohmann::json* first_item(const nlohmann::json* v);
// A string's text; none for anything else or nothing.
std::optional<std::string> text_of(const nlohmann::json* v);
// A string's text; the empty text for anything else or nothing.
std::string text_or_empty(const nlohmann::json* v);

}  // namespace tarnwick::ai
