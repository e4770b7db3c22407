#pragma once
// What is kept of an output that is there to be shown and judged: its first bytes and its
// last ones, however much it gives.
#include <cstddef>
#include <string>

namespace tarnwick::detail {

class HeadAndTail {
 public:
  HeadAndTail(std::size_t head, std::size_t tail) : head_cap_(head), tail_cap_(tail) {}

  void add(const char* data, std::size_t size);
  std::size_t given() const { return given_; }
  // Whether anything given is not kept.
  bool dropped() const { return given_ > head_.size() + std::min(tail_.size(), tail_cap_); }
  // What is kept: all of it, or, where the middle was left out, the head up to its last
  // line's end, a line "…" and the tail from its first whole line.
  std::string text() &&;

 private:
  std::size_t head_cap_, tail_cap_;
  std::size_t given_ = 0;
  std::string head_;
  std::string tail_;  // the last bytes, up to twice tail_cap_ between trims
};

}  // namespace tarnwick::detail
