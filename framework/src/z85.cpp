/*
 * Writes bytes as Z85 text, four bytes to five characters, reads such text back, makes random
 * invoke keys with that encoding, and compares strings without stopping at the first difference.
 * Both directions refuse input that is not a whole number of groups; nothing is padded.
 */
#include "tarnwick/fw/z85.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace tarnwick::fw {
namespace {
constexpr char kAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::optional<std::string> z85_encode(std::string_view bytes) {
  if (bytes.size() % 4) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[i + k]);
    char group[5];
    // The remainder gives the last digit first, so the group is filled from its end: a value of 86
    // becomes 00011.
    for (int k = 4; k >= 0; --k) {
      group[k] = kAlphabet[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::optional<std::string> z85_decode(std::string_view text) {
  if (text.size() % 5) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 5) {
    std::uint64_t v = 0;
    for (int k = 0; k < 5; ++k) {
      const char* p = std::char_traits<char>::find(kAlphabet, 85, text[i + k]);
      if (!p) return std::nullopt;
      v = v * 85 + static_cast<std::uint64_t>(p - kAlphabet);
    }
    // Five base-85 digits reach 4437053124, past the 32-bit limit of 4294967295, so a group of
    // valid characters can still be refused.
    if (v > 0xFFFFFFFFull) return std::nullopt;
    for (int k = 3; k >= 0; --k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  }
  return out;
}

std::string make_invoke_key() {
  unsigned char buf[16];
  std::size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = getrandom(buf + got, sizeof buf - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system's random generator failed");
    }
    got += static_cast<std::size_t>(n);
  }
  // Sixteen bytes are four whole groups, so the optional holds a value and the key has 20
  // characters.
  return *z85_encode(std::string_view(reinterpret_cast<char*>(buf), sizeof buf));
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace tarnwick::fw
