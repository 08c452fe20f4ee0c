// The compressor alone, as --compress calls it, once on a file's bytes: a
// process that bench/compare.sh times as it times the tool's runs.
//   kestrabyne_compressor_time lz4|deflate FILE
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "compression.h"

int main(int argc, char* argv[]) {
  if (argc != 3 || !compressionBuilt()) {
    std::fputs(
        "usage: kestrabyne_compressor_time lz4|deflate FILE (in a build with liblz4 and zlib)\n",
        stderr);
    return 2;
  }
  const Compression compression =
      std::string(argv[1]) == "lz4" ? Compression::kLz4 : Compression::kDeflate;
  std::ifstream file(argv[2], std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  const std::string payload = compressed(compression, bytes.str(), kDefaultWindowBits);
  std::printf("%zu\n", payload.size());
  return payload.empty() ? 1 : 0;
}
