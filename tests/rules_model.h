// The image records make, built the slow way the rules read: shared by the
// tests and the fuzz target as the model the loader must agree with.
#pragma once

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace testing_support {

// A data record: its address and bytes.
using Record = std::pair<unsigned, std::vector<unsigned>>;

// One entry per address (later records overlaying earlier ones), then the
// entries placed from the lowest address up, each adding only what lies past
// the bytes so far; gaps hold `fill`.
inline std::vector<unsigned> imageByTheRules(const std::vector<Record>& records,
                                             unsigned fill = 0) {
  std::map<unsigned, std::vector<unsigned>> entries;
  for (const auto& [address, bytes] : records) {
    std::vector<unsigned>& entry = entries[address];
    if (entry.size() < bytes.size()) entry.resize(bytes.size());
    std::copy(bytes.begin(), bytes.end(), entry.begin());
  }
  std::vector<unsigned> image;
  for (const auto& [address, bytes] : entries) {
    if (address > image.size()) image.resize(address, fill);
    for (std::size_t k = image.size() - address; k < bytes.size(); ++k) image.push_back(bytes[k]);
  }
  return image;
}

}  // namespace testing_support
