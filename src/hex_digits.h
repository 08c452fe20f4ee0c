// Hexadecimal digits of either case, decoded two at a time through one table.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

// Indexed by two characters as the 16-bit word that loading them gives on
// this host: 0x100 plus the value of the byte they spell, or 0 when either
// is no digit.
extern const std::array<std::uint16_t, 65536> kHexPairs;

// The two digits at `p` as 0x100 plus their byte, or 0 when either is no digit.
inline std::uint32_t hexPair(const char* p) {
  std::uint16_t word = 0;
  std::memcpy(&word, p, 2);
  return kHexPairs[word];
}
