// The compressor's own time on a file's bytes, as --compress calls it: the
// median of several runs, in milliseconds, for bench/compare.sh.
//   kestrabyne_compressor_time lz4|deflate FILE
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compression.h"

int main(int argc, char* argv[]) {
  if (argc != 3 || !compressionBuilt()) {
    std::fputs("usage: kestrabyne_compressor_time lz4|deflate FILE (in a build with liblz4 and zlib)\n",
               stderr);
    return 2;
  }
  const Compression compression =
      std::string(argv[1]) == "lz4" ? Compression::kLz4 : Compression::kDeflate;
  std::ifstream file(argv[2], std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  const std::string image = bytes.str();
  std::vector<double> times;
  for (int run = 0; run < 9; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const std::string payload = compressed(compression, image, kDefaultWindowBits);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    times.push_back(took.count());
    if (payload.empty()) return 1;
  }
  std::sort(times.begin(), times.end());
  std::printf("%.2f\n", times[times.size() / 2]);
  return 0;
}
