#pragma once
// Secrets held in memory only as long as they are used, then overwritten with zeros.
#include <string.h>

#include <string>
#include <utility>

namespace tarnwick::platform {

inline void wipe(std::string& s) {
  // The whole buffer, not just the characters in use: earlier, longer contents may remain.
  s.resize(s.capacity());
  ::explicit_bzero(s.data(), s.size());
  s.clear();
}

// A string that wipes its buffer when it goes.
class WipedString {
 public:
  WipedString() = default;
  explicit WipedString(std::string s) : s_(std::move(s)) {}
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;
  WipedString(WipedString&& o) noexcept : s_(std::move(o.s_)) { wipe(o.s_); }
  WipedString& operator=(WipedString&& o) noexcept {
    if (this != &o) {
      wipe(s_);
      s_ = std::move(o.s_);
      wipe(o.s_);
    }
    return *this;
  }
  ~WipedString() { wipe(s_); }
  const std::string& str() const { return s_; }
  std::string& str() { return s_; }

 private:
  std::string s_;
};

}  // namespace tarnwick::platform
