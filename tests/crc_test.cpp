// CRCs: the catalogue's check values, and a bit-at-a-time reference on
// images of every length class, for each algorithm.
#include "crc.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The CRC of `bytes` one bit at a time, from the catalogue's parameters.
std::uint32_t bitwise(const std::string& bytes, int width, std::uint32_t poly, std::uint32_t init,
                      bool reflected, std::uint32_t xorOut) {
  const std::uint64_t top = std::uint64_t{1} << (width - 1);
  const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
  std::uint64_t crc = init;
  for (const char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (reflected) {
      unsigned char r = 0;
      for (int k = 0; k < 8; ++k) r = static_cast<unsigned char>(r << 1 | ((byte >> k) & 1));
      byte = r;
    }
    crc ^= std::uint64_t{byte} << (width - 8);
    for (int k = 0; k < 8; ++k) crc = ((crc & top) ? (crc << 1) ^ poly : crc << 1) & mask;
  }
  if (reflected) {
    std::uint64_t r = 0;
    for (int k = 0; k < width; ++k) r = r << 1 | ((crc >> k) & 1);
    crc = r;
  }
  return static_cast<std::uint32_t>((crc ^ xorOut) & mask);
}

// The image as an STM32 unit is fed it: each little-endian word, its most
// significant byte first.
std::string asWords(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    for (std::size_t k = 4; k-- > 0;) out += bytes[i + k];
  }
  return out;
}

struct Algorithm {
  const char* name;
  std::uint32_t check;  // of "123456789"
  std::uint32_t empty;  // of no bytes
  std::uint32_t (*reference)(const std::string&);
};

const Algorithm kAlgorithms[] = {
    {"crc32", 0xCBF43926, 0,
     [](const std::string& b) { return bitwise(b, 32, 0x04C11DB7, 0xFFFFFFFF, true, 0xFFFFFFFF); }},
    {"crc32c", 0xE3069283, 0,
     [](const std::string& b) { return bitwise(b, 32, 0x1EDC6F41, 0xFFFFFFFF, true, 0xFFFFFFFF); }},
    {"crc32-mpeg2", 0x0376E6E7, 0xFFFFFFFF,
     [](const std::string& b) { return bitwise(b, 32, 0x04C11DB7, 0xFFFFFFFF, false, 0); }},
    // "123456789" is no whole number of words: its check is that of "1234" and "5678".
    {"crc32-stm32", 0, 0xFFFFFFFF,
     [](const std::string& b) {
       return bitwise(asWords(b), 32, 0x04C11DB7, 0xFFFFFFFF, false, 0);
     }},
    {"crc16-xmodem", 0x31C3, 0,
     [](const std::string& b) { return bitwise(b, 16, 0x1021, 0, false, 0); }},
    {"crc16-ibm3740", 0x29B1, 0xFFFF,
     [](const std::string& b) { return bitwise(b, 16, 0x1021, 0xFFFF, false, 0); }},
};

TEST(Crc, MatchesTheCatalogueAndABitwiseReference) {
  std::mt19937 random(32);
  for (const Algorithm& a : kAlgorithms) {
    SCOPED_TRACE(a.name);
    CrcAlgorithm algorithm{};
    ASSERT_TRUE(crcAlgorithmNamed(a.name, algorithm));
    if (algorithm != CrcAlgorithm::kCrc32Stm32) {
      EXPECT_EQ(crcOf(algorithm, std::string("123456789")), a.check);
    }
    EXPECT_EQ(crcOf(algorithm, std::string()), a.empty);
    for (const std::size_t size : {4u, 64u, 4096u, 65536u}) {
      std::string bytes(size, '\0');
      for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
      EXPECT_EQ(crcOf(algorithm, bytes), a.reference(bytes)) << size << " bytes";
    }
  }
  CrcAlgorithm none{};
  EXPECT_FALSE(crcAlgorithmNamed("crc32-posix", none));
}

// An STM32 unit fed the words 0x34333231 ("1234") and 0x38373635 ("5678").
TEST(Crc, Stm32ReadsLittleEndianWords) {
  EXPECT_EQ(crcOf(CrcAlgorithm::kCrc32Stm32, std::string("12345678")),
            crcOf(CrcAlgorithm::kCrc32Mpeg2, std::string("43218765")));
}

}  // namespace
