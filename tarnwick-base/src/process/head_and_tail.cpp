/*
 * Keeps the first and last bytes of an output fed in pieces, in bounded memory. add fills the head
 * first and passes the rest to the tail, while given_ counts everything, which is how text knows
 * whether a middle was lost.
 */
#include "process/head_and_tail.h"

#include <algorithm>
#include <string_view>

namespace tarnwick::detail {

void HeadAndTail::add(const char* data, std::size_t size) {
  given_ += size;
  // With head_cap_ 4 and 3 bytes held, a piece of 5 gives 1 byte to the head and 4 to the tail.
  const std::size_t to_head = std::min(size, head_cap_ - std::min(head_cap_, head_.size()));
  head_.append(data, to_head);
  data += to_head;
  size -= to_head;
  if (size == 0 || tail_cap_ == 0) return;
  if (size >= tail_cap_) {
    tail_.assign(data + size - tail_cap_, tail_cap_);
    return;
  }
  tail_.append(data, size);
  // Trimmed once it holds twice what is kept: each byte is moved at most once.
  if (tail_.size() > 2 * tail_cap_) tail_.erase(0, tail_.size() - tail_cap_);
}

std::string HeadAndTail::text() && {
  if (tail_.size() > tail_cap_) tail_.erase(0, tail_.size() - tail_cap_);
  if (given_ == head_.size() + tail_.size()) return std::move(head_) + tail_;
  std::string_view head(head_), tail(tail_);
  // A head without any line end is kept whole.
  if (const auto end = head.rfind('\n'); end != std::string_view::npos) head = head.substr(0, end + 1);
  if (const auto start = tail.find('\n'); start != std::string_view::npos) tail = tail.substr(start + 1);
  std::string out(head);
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  out += tail.empty() ? "…" : "…\n";
  out += tail;
  return out;
}

}  // namespace tarnwick::detail
