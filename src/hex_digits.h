// Hexadecimal digits of either case, decoded through two tables.
#pragma once

#include <array>
#include <cstdint>

// A digit's value shifted left by `shift`, or 0x10000 for any other
// character, which stays above 0xFFFF when two pairs make a word.
constexpr std::array<std::uint32_t, 256> hexDigitTable(unsigned shift) {
  std::array<std::uint32_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    table[c] = 0x10000;
    if (c >= '0' && c <= '9') table[c] = (c - '0') << shift;
    if (c >= 'A' && c <= 'F') table[c] = (c - 'A' + 10) << shift;
    if (c >= 'a' && c <= 'f') table[c] = (c - 'a' + 10) << shift;
  }
  return table;
}
inline constexpr std::array<std::uint32_t, 256> kHexHigh = hexDigitTable(4);
inline constexpr std::array<std::uint32_t, 256> kHexLow = hexDigitTable(0);

// The two digits at `p` as a byte, or more than 0xFF when either is no digit.
inline std::uint32_t hexPair(const char* p) {
  return kHexHigh[static_cast<unsigned char>(p[0])] | kHexLow[static_cast<unsigned char>(p[1])];
}
