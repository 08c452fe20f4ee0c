// Compression: what the compressors give unpacks, with the reference
// libraries' own decoders, to the image exactly.
#include "compression.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#if defined(KESTRABYNE_HAS_COMPRESSION)
#include <lz4.h>
#include <zlib.h>
#endif

namespace {

#if defined(KESTRABYNE_HAS_COMPRESSION)

std::string unpackLz4(const std::string& payload, std::size_t length) {
  std::string out(length, '\0');
  const int got = LZ4_decompress_safe(payload.data(), out.data(), static_cast<int>(payload.size()),
                                      static_cast<int>(length));
  if (got < 0 || static_cast<std::size_t>(got) != length) return "LZ4 refused the payload";
  return out;
}

// Inflates with a window of 2^windowBits bytes, so that a stream that
// reaches further back fails.
std::string unpackDeflate(const std::string& payload, std::size_t length, int windowBits) {
  z_stream stream{};
  if (inflateInit2(&stream, -windowBits) != Z_OK) return "no inflate";
  std::string out(length + 1, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
  stream.avail_in = static_cast<uInt>(payload.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : "inflate refused the payload";
}

#endif

// Random, zero-filled and repeating images from 0 bytes to 4 MiB, every
// window of deflate's: each payload unpacks to its image, within its window.
TEST(Compression, PayloadsUnpackToTheImage) {
  if (!compressionBuilt()) GTEST_SKIP() << "this build has no liblz4 and zlib";
#if defined(KESTRABYNE_HAS_COMPRESSION)
  std::mt19937 random(17);
  std::vector<std::string> images;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1000},
                                 std::size_t{0x10001}, std::size_t{4} << 20}) {
    std::string bytes(size, '\0');
    images.push_back(bytes);
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    images.push_back(bytes);
    // Text-like: runs of a few symbols, which match often.
    if (size > 0x10001) continue;
    for (std::size_t k = 0; k < size; ++k) bytes[k] = "abcd"[(k / 7 + random() % 2) % 4];
    images.push_back(bytes);
  }
  for (const std::string& image : images) {
    SCOPED_TRACE(image.size());
    const std::string lz4 = compressed(Compression::kLz4, image, kDefaultWindowBits);
    EXPECT_TRUE(unpackLz4(lz4, image.size()) == image);
    for (int bits = kNarrowestWindowBits; bits <= kDefaultWindowBits; ++bits) {
      if (image.size() > 0x20000 && bits != 15) continue;
      const std::string deflate = compressed(Compression::kDeflate, image, bits);
      EXPECT_TRUE(unpackDeflate(deflate, image.size(), bits) == image) << bits;
    }
  }
#endif
}

}  // namespace
