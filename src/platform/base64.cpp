/*
 * Turns bytes into padded base64 text and back, with no state kept between calls. Encoding takes
 * three bytes at a time and pads what remains. Decoding checks symbols, length and padding over
 * the whole text before it collects any bits. The alphabet table and the ranges in value_of number
 * the same 64 symbols and must stay in step.
 */
#include "platform/base64.h"

namespace tarnwick::platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string symbol_error(const char* kind, unsigned char c, std::size_t offset) {
  return std::string(kind) + " " + std::to_string(static_cast<unsigned>(c)) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four symbols for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte fills two symbols, the second ending in four zero bits: "M" (77) gives 19 and 16,
    // so "TQ==".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::string, std::string> base64_decode(std::string_view text) {
  // The symbols before the padding.
  std::size_t data_len = text.size();
  while (data_len > 0 && text[data_len - 1] == '=') --data_len;
  std::size_t pad = text.size() - data_len;
  for (std::size_t i = 0; i < data_len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // An "=" with another symbol after it is not padding and fails here as symbol 61.
    if (value_of(c) < 0) return err(symbol_error("Invalid symbol", c, i));
  }
  // A single symbol left over carries six bits, too few for a byte.
  if (data_len % 4 == 1) return err(std::string("Invalid input length"));
  std::size_t need_pad = data_len % 4 == 0 ? 0 : 4 - data_len % 4;
  if (pad != need_pad) return err(std::string("Invalid padding"));

  std::string out;
  out.reserve(data_len * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    // Spent bits may run off the top of acc, since at most the lowest 12 still count. "TQ==" gives
    // 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, "M".
    acc = (acc << 6) | static_cast<unsigned>(value_of(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The bits left over in the last symbol must be zero (canonical encoding).
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // "TR==" ends here: its last four bits are 0001, so symbol 82 at offset 1 is named.
    std::size_t last = data_len - 1;
    return err(symbol_error("Invalid last symbol", static_cast<unsigned char>(text[last]), last));
  }
  return out;
}

}  // namespace tarnwick::platform
