// Intel HEX records as text, for the tests and the benchmarks alike.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// One record line of `type` at `address` holding `bytes`, with a correct
// checksum and without a line end.
inline std::string record(unsigned type, unsigned address, const std::vector<unsigned>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::vector<unsigned> fields = {static_cast<unsigned>(bytes.size()), address >> 8, address & 0xFF,
                                  type};
  fields.insert(fields.end(), bytes.begin(), bytes.end());
  unsigned sum = 0;
  for (const unsigned b : fields) sum += b;
  fields.push_back((0x100 - (sum & 0xFF)) & 0xFF);
  std::string line = ":";
  for (const unsigned b : fields) {
    line += kDigits[(b >> 4) & 0xF];
    line += kDigits[b & 0xF];
  }
  return line;
}

}  // namespace testing_support
