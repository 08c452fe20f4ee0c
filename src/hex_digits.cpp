// The table of digit pairs, built when compiling.
#include "hex_digits.h"

#include <string_view>

namespace {

constexpr unsigned digitValue(char c) {
  return c <= '9' ? unsigned(c - '0') : c <= 'F' ? unsigned(c - 'A' + 10) : unsigned(c - 'a' + 10);
}

constexpr std::array<std::uint16_t, 65536> pairTable() {
  constexpr std::string_view kDigits = "0123456789ABCDEFabcdef";
  std::array<std::uint16_t, 65536> table{};
  // Only the pairs of digits are set, so that building the table stays
  // within the compilers' limits on constant evaluation.
  for (const char first : kDigits) {
    for (const char second : kDigits) {
      const auto high = static_cast<unsigned>(static_cast<unsigned char>(first));
      const auto low = static_cast<unsigned>(static_cast<unsigned char>(second));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      const unsigned word = high << 8 | low;
#else
      const unsigned word = low << 8 | high;
#endif
      table[word] = static_cast<std::uint16_t>(0x100 | digitValue(first) << 4 | digitValue(second));
    }
  }
  return table;
}

}  // namespace

constexpr std::array<std::uint16_t, 65536> kHexPairs = pairTable();
