/*
 * Holds secret text in an owned buffer and zeroes it before release: take copies the text in and
 * wipes the source string, while move assignment and clear wipe what the object held.
 */
#include "tarnwick/ai/secret.h"

#include <cstring>

namespace tarnwick::ai {

void wipe_bytes(void* data, std::size_t size) {
  if (!data || !size) return;
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
  // Keep the stores: the buffer is observed by an opaque barrier.
  asm volatile("" : : "r"(data) : "memory");
}

void wipe_string(std::string& s) {
  // Growing to full capacity lets the wipe reach leftovers of earlier, longer contents, without a
  // reallocation.
  s.resize(s.capacity());
  wipe_bytes(s.data(), s.size());
  s.clear();
}

SecretText SecretText::take(std::string& source) {
  SecretText t;
  t.size_ = source.size();
  t.data_ = std::make_unique<char[]>(t.size_ + 1);
  std::memcpy(t.data_.get(), source.data(), t.size_);
  t.data_[t.size_] = '\0';
  wipe_string(source);
  return t;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

void SecretText::clear() {
  if (data_) wipe_bytes(data_.get(), size_ + 1);
  data_.reset();
  size_ = 0;
}

}  // namespace tarnwick::ai
