#pragma once
// Secret text (API keys): one owned buffer, overwritten with zeros before it is freed,
// never copied implicitly, never printed.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::ai {

// Overwrites a buffer with zeros in a way the compiler may not remove.
void wipe_bytes(void* data, std::size_t size);
// Overwrites a string's characters (its whole capacity) with zeros and empties it.
void wipe_string(std::string& s);

class SecretText {
 public:
  SecretText() = default;
  // Takes the text over: the source string is wiped.
  static SecretText take(std::string& source);
  static SecretText take(std::string&& source) { return take(source); }
  ~SecretText() { clear(); }
  SecretText(SecretText&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) { other.size_ = 0; }
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  std::string_view view() const { return {data_.get() ? data_.get() : "", size_}; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  void clear();

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

}  // namespace tarnwick::ai
