/*
 * Cuts the text of a large JSON array into smaller array texts and hands them out one by one.
 * split_array_text scans the bytes without parsing them; an empty result means no split was made.
 * ReplyParts keeps the parts under an id, and taking the last index drops the whole reply, so
 * parts must be fetched in order.
 */
#include "tarnwick/fw/reply_parts.h"

namespace tarnwick::fw {

std::vector<std::string> split_array_text(std::string_view json, std::size_t part_bytes) {
  std::vector<std::string> parts;
  std::size_t open = json.find_first_not_of(" \t\r\n");
  if (json.size() <= 2 * part_bytes || open == std::string_view::npos || json[open] != '[') return parts;
  auto cut = [&](std::size_t from, std::size_t to) {
    std::string part;
    part.reserve(to - from + 2);
    part += '[';
    part += json.substr(from, to - from);
    part += ']';
    parts.push_back(std::move(part));
  };
  std::size_t start = open + 1;  // the first element of the part being gathered
  int depth = 0;
  for (std::size_t i = open; i < json.size(); ++i) {
    switch (json[i]) {
      case '"':
        // To the string's closing quote; an escaped character is skipped with its backslash.
        for (++i; i < json.size() && json[i] != '"'; ++i)
          if (json[i] == '\\') ++i;
        break;
      case '[':
      case '{':
        ++depth;
        break;
      case '}':
        --depth;
        break;
      case ']':
        if (--depth == 0) {
          cut(start, i);
          if (parts.size() < 2) parts.clear();
          return parts;
        }
        break;
      case ',':
        // Only a comma between top-level elements may cut. With part_bytes 4, [11,22,33,44] passes
        // its first comma with 2 bytes gathered, cuts at the second with 5, and ends as [11,22]
        // and [33,44].
        if (depth == 1 && i - start >= part_bytes) {
          cut(start, i);
          start = i + 1;
        }
        break;
      default:
        break;
    }
  }
  return {};  // not a whole array
}

long long ReplyParts::keep(std::vector<std::string> parts) {
  while (held_.size() >= kHeldReplies) held_.erase(held_.begin());
  long long id = next_++;
  auto& slots = held_[id];
  for (auto& p : parts) slots.emplace_back(std::move(p));
  return id;
}

std::optional<std::string> ReplyParts::take(long long reply, std::size_t index) {
  auto it = held_.find(reply);
  if (it == held_.end() || index >= it->second.size() || !it->second[index]) return std::nullopt;
  std::string part = std::move(*it->second[index]);
  // The emptied slot stays in place, so later indexes do not shift and a second request finds
  // nothing.
  it->second[index].reset();
  if (index + 1 == it->second.size()) held_.erase(it);
  return part;
}

}  // namespace tarnwick::fw
