// Intel HEX records and S-records as text, for the tests and the benchmarks alike.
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

// One S-record of `type` (0 to 9) at `address` holding `bytes`, its byte
// count and checksum right, without a line end.
inline std::string sRecord(int type, unsigned long long address, const std::vector<unsigned>& bytes) {
  static const int kAddressBytes[] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
  static const char kDigits[] = "0123456789ABCDEF";
  const int width = kAddressBytes[type];
  std::vector<unsigned> fields = {static_cast<unsigned>(width) + static_cast<unsigned>(bytes.size()) + 1};
  for (int k = width - 1; k >= 0; --k) fields.push_back(static_cast<unsigned>(address >> (8 * k)) & 0xFF);
  fields.insert(fields.end(), bytes.begin(), bytes.end());
  unsigned sum = 0;
  for (const unsigned b : fields) sum += b;
  fields.push_back(~sum & 0xFF);
  std::string line = "S" + std::to_string(type);
  for (const unsigned b : fields) {
    line += kDigits[(b >> 4) & 0xF];
    line += kDigits[b & 0xF];
  }
  return line;
}

}  // namespace testing_support
