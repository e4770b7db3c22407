#pragma once
// Compile-time perfect hashing (hash and displace) over a fixed set of texts. The build
// step that writes the asset table and the lookup at run time share these functions.
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick::fw::phf {

struct Hashes {
  std::uint32_t g, f1, f2;
};

inline Hashes hash(std::string_view key, std::uint64_t seed) {
  // FNV-1a over the seed's bytes, then the key's; split into three parts.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (int i = 0; i < 8; ++i) {
    h ^= (seed >> (8 * i)) & 0xFF;
    h *= 0x100000001b3ull;
  }
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  // A final mix so that the three parts are independent enough.
  std::uint64_t x = h;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(x >> 32)};
}

inline std::uint32_t displace(std::uint32_t f1, std::uint32_t f2, std::uint32_t d1, std::uint32_t d2) {
  return d2 + f1 * d1 + f2;
}

struct Displacement {
  std::uint32_t d1, d2;
};

// The slot of a key: an index into the table's entries (the caller compares the key).
inline std::size_t slot(std::string_view key, std::uint64_t seed, std::span<const Displacement> disps,
                        std::size_t n) {
  if (n == 0 || disps.empty()) return 0;
  Hashes h = hash(key, seed);
  const Displacement& d = disps[h.g % disps.size()];
  return displace(h.f1, h.f2, d.d1, d.d2) % n;
}

}  // namespace tarnwick::fw::phf
