// The built program on inputs far larger or stranger than any real image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "array_writer.h"
#include "entry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Record;

const std::string kTool = KESTRABYNE_EXE;

class HostileInput : public testing_support::TempDirTest {
 protected:
  // Converts `hex` into `out`; where it can be measured, the peak resident
  // set in KiB goes to peak().
  testing_support::RunResult convertMeasured(const fs::path& hex, const fs::path& out,
                                             const std::vector<std::string>& options = {}) const {
    std::vector<std::string> command = {kTool};
#if defined(PEAK_MEMORY_EXE)
    command.insert(command.begin(), {PEAK_MEMORY_EXE, peak().string()});
#endif
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {hex.string(), out.string()});
    return testing_support::run(command);
  }
  fs::path peak() const { return dir_ / "peak"; }
};

// Over 100 MB of records that mostly repeat or overlap: the image is right,
// and memory stays that of one image, not of the input or its records.
TEST_F(HostileInput, HundredMegabytesOfRepeatedRecords) {
  std::mt19937 random(5);
  const auto draw = [&](unsigned below) { return static_cast<unsigned>(random() % below); };
  std::vector<Record> records;
  for (unsigned address = 0; address < 0x10000; address += 32) {
    records.emplace_back(address, std::vector<unsigned>(32, draw(256)));
  }
  for (int i = 0; i < 3000; ++i) {
    std::vector<unsigned> bytes(1 + draw(255));
    for (unsigned& b : bytes) b = draw(256);
    records.emplace_back(draw(0x10000), bytes);
  }
  std::string pass;
  for (const Record& r : records) pass += testing_support::record(0, r.first, r.second) + "\r\n";
  const fs::path hex = dir_ / "big.hex", out = dir_ / "big.c";
  {
    std::ofstream file(hex, std::ios::binary);
    for (std::size_t written = 0; written < (100u << 20); written += pass.size()) file << pass;
    ASSERT_TRUE(file.flush());
  }

  const testing_support::RunResult r = convertMeasured(hex, out);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<unsigned> image = testing_support::imageByTheRules(records);
  EXPECT_EQ(testing_support::readFile(out),
            formatProgramData(testing_support::bytesOf(image), "image"));
#if defined(PEAK_MEMORY_EXE)
  // The image, its output text and a read buffer: a few MiB above what the
  // program takes to start (measured on a file of one record, which under
  // AddressSanitizer is most of it), whatever the size of the input (above
  // 100 MiB if it were held whole).
  const long peak100 = std::stol(testing_support::readFile(peak()));
  const fs::path small = dir_ / "small.hex";
  testing_support::writeFile(small, ":0100000001FE\r\n:00000001FF\r\n");
  ASSERT_EQ(convertMeasured(small, out).status, 0);
  EXPECT_LT(peak100 - std::stol(testing_support::readFile(peak())), 13 * 1024);
#else
  GTEST_SKIP() << "the image is right; its peak memory is measured in native Linux builds only";
#endif
}

// A 1 MiB application under 16 linear bases, as objcopy writes it: the
// image grows with the data, and memory stays a small multiple of it.
TEST_F(HostileInput, OneMebibyteApplication) {
  std::mt19937 random(6);
  std::string hex;
  std::vector<unsigned> image;
  for (unsigned offset = 0; offset < (1u << 20); offset += 16) {
    if (offset % 0x10000 == 0) {
      hex += testing_support::record(0x04, 0, {0x08, offset >> 16}) + "\r\n";
    }
    std::vector<unsigned> bytes(16);
    for (unsigned& b : bytes) {
      b = static_cast<unsigned>(random() & 0xFF);
      image.push_back(b);
    }
    hex += testing_support::record(0, offset & 0xFFFF, bytes) + "\r\n";
  }
  const fs::path in = dir_ / "app.hex", out = dir_ / "app.c";
  testing_support::writeFile(in, hex + ":00000001FF\r\n");
  const testing_support::RunResult r = convertMeasured(in, out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testing_support::readFile(out) ==
              formatProgramData(testing_support::bytesOf(image), "image"));
#if defined(PEAK_MEMORY_EXE) && !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(std::stol(testing_support::readFile(peak())), 32 * 1024);
#else
  GTEST_SKIP() << "the image is right; its peak memory is measured in native Linux builds "
                  "without AddressSanitizer (whose quarantine keeps what is freed) only";
#endif
}

// Memory is bounded by the image, not by the count of records: three
// million records of no bytes, and --strict on a megabyte of one-byte
// records written downwards, each record a line.
TEST_F(HostileInput, MillionsOfRecordsTakeTheMemoryOfTheImage) {
  const fs::path empty = dir_ / "empty.hex", down = dir_ / "down.hex", out = dir_ / "out.c";
  {
    std::ofstream file(empty, std::ios::binary);
    file << ":0100000011EE\r\n";
    const std::string none = testing_support::record(0, 0x10, {}) + "\r\n";
    for (int k = 0; k < 3000000; ++k) file << none;
    file << ":00000001FF\r\n";
    ASSERT_TRUE(file.flush());
  }
  std::vector<unsigned> image(1u << 20);
  {
    std::ofstream file(down, std::ios::binary);
    std::mt19937 random(7);
    for (unsigned address = (1u << 20); address-- > 0;) {
      if (address % 0x10000 == 0xFFFF) {
        file << testing_support::record(0x04, 0, {0, address >> 16}) << "\r\n";
      }
      image[address] = static_cast<unsigned>(random() & 0xFF);
      file << testing_support::record(0, address & 0xFFFF, {image[address]}) << "\r\n";
    }
    file << ":00000001FF\r\n";
    ASSERT_TRUE(file.flush());
  }
  testing_support::RunResult r = convertMeasured(empty, out);
  ASSERT_EQ(r.status, 0) << r.err;
  // Under one base, they extend the image with the fill to their address.
  std::vector<unsigned> extended(16, 0);
  extended[0] = 0x11;
  EXPECT_EQ(testing_support::readFile(out),
            formatProgramData(testing_support::bytesOf(extended), "image"));
#if defined(PEAK_MEMORY_EXE) && !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(std::stol(testing_support::readFile(peak())), 8 * 1024);
#endif
  const std::string expected = formatProgramData(testing_support::bytesOf(image), "image");
  r = convertMeasured(down, out, {"--strict"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testing_support::readFile(out) == expected);
#if defined(PEAK_MEMORY_EXE) && !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(std::stol(testing_support::readFile(peak())), 24 * 1024);
#endif
  // In no order at all: --strict within 8 MiB of the default reading.
  const fs::path shuffled = dir_ / "shuffled.hex";
  {
    std::vector<unsigned> addresses(image.size());
    for (unsigned k = 0; k < addresses.size(); ++k) addresses[k] = k;
    std::shuffle(addresses.begin(), addresses.end(), std::mt19937(9));
    std::ofstream file(shuffled, std::ios::binary);
    for (const unsigned address : addresses) {
      file << testing_support::record(0x04, 0, {0, address >> 16}) << "\r\n"
           << testing_support::record(0, address & 0xFFFF, {image[address]}) << "\r\n";
    }
    file << ":00000001FF\r\n";
    ASSERT_TRUE(file.flush());
  }
  r = convertMeasured(shuffled, out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testing_support::readFile(out) == expected);
#if defined(PEAK_MEMORY_EXE) && !defined(__SANITIZE_ADDRESS__)
  const long plain = std::stol(testing_support::readFile(peak()));
#endif
  r = convertMeasured(shuffled, out, {"--strict"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testing_support::readFile(out) == expected);
#if defined(PEAK_MEMORY_EXE) && !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(std::stol(testing_support::readFile(peak())), plain + 8 * 1024);
#else
  GTEST_SKIP() << "the images are right; their peak memory is measured in native Linux builds "
                  "without AddressSanitizer (whose quarantine keeps what is freed) only";
#endif
}

// With --split, every form's text and the header's are written as they are
// made, whatever the count of regions: one-byte regions two bytes apart
// take the memory of their image and its table, not of their text (2.8 KB
// a region for the incbin form, 240 bytes for the header).
TEST_F(HostileInput, SplitTextsAreWrittenAsTheyAreMade) {
  const auto regions = [&](unsigned count) {
    const fs::path hex = dir_ / ("regions" + std::to_string(count) + ".hex");
    std::ofstream file(hex, std::ios::binary);
    for (unsigned k = 0; k < count; ++k) {
      if ((2 * k) % 0x10000 == 0) {
        file << testing_support::record(0x04, 0, {0, (2 * k) >> 16}) << "\r\n";
      }
      file << testing_support::record(0, (2 * k) & 0xFFFF, {k & 0xFF}) << "\r\n";
    }
    file << ":00000001FF\r\n";
    EXPECT_TRUE(file.flush());
    return hex;
  };
  const fs::path out = dir_ / "out.c", header = dir_ / "out.h";
  const std::string headerOption = "--header=" + header.string();
  struct Run {
    fs::path hex;
    std::vector<std::string> options;
    long peak = 0;
  } runs[] = {{regions(100000), {"--split"}},
              {regions(100000), {"--split", headerOption}},
              {regions(10000), {"--split"}},
              {regions(10000), {"--split", "--format=incbin", headerOption}}};
  for (Run& r : runs) {
    const testing_support::RunResult result = convertMeasured(r.hex, out, r.options);
    ASSERT_EQ(result.status, 0) << result.err;
#if defined(PEAK_MEMORY_EXE)
    r.peak = std::stol(testing_support::readFile(peak()));
#endif
  }
  const std::string source = testing_support::readFile(out);
  const std::string tail =
      "  {0x00004E1EUL, 1UL, image_region9999},\r\n};\r\nconst unsigned int image_regionCount = "
      "10000;\r\nconst unsigned int imageSize = 10000;\r\n";
  ASSERT_GT(source.size(), tail.size());
  EXPECT_EQ(source.substr(source.size() - tail.size()), tail);
  EXPECT_NE(testing_support::readFile(header).find("#define image_REGION9999_START 0x00004E1EUL\n"),
            std::string::npos);
#if defined(PEAK_MEMORY_EXE) && !defined(__SANITIZE_ADDRESS__)
  // Held whole, the header of 100,000 regions took 62 MB more, and the
  // incbin text of 10,000 85 MB more than the array's.
  EXPECT_LT(runs[1].peak - runs[0].peak, 8 * 1024);
  EXPECT_LT(runs[3].peak - runs[2].peak, 8 * 1024);
#else
  GTEST_SKIP() << "the texts are right; their peak memory is measured in native Linux builds "
                  "without AddressSanitizer (whose quarantine keeps what is freed) only";
#endif
}

// A thousand files of 64 bytes merged, each under a base of its own: memory
// is that of the image and a little for each file, not the 64 KiB a base
// can reach (97 KiB a file before), in both ways of laying them together.
TEST_F(HostileInput, MergingManyFilesTakesTheMemoryOfTheImage) {
  std::vector<std::string> merges;
  std::string image;
  // Windows' command line holds 32767 characters: 250 files' names there.
  const unsigned files = testing_support::onWindows() ? 250 : 1000;
  for (unsigned k = 0; k < files; ++k) {
    const unsigned at = 64 * k;
    std::string text = testing_support::record(0x04, 0, {0, at >> 16}) + "\r\n";
    for (unsigned line = 0; line < 4; ++line) {
      const std::vector<unsigned> bytes(16, (k + line) & 0xFF);
      text += testing_support::record(0, (at + 16 * line) & 0xFFFF, bytes) + "\r\n";
      image += testing_support::bytesOf(bytes);
    }
    const fs::path file = dir_ / ("part" + std::to_string(k) + ".hex");
    testing_support::writeFile(file, text + ":00000001FF\r\n");
    if (k > 0) merges.push_back("--merge=" + file.string());
  }
  const fs::path first = dir_ / "part0.hex", out = dir_ / "out.c";
  ASSERT_EQ(convertMeasured(first, out).status, 0);
#if defined(PEAK_MEMORY_EXE) && !defined(__SANITIZE_ADDRESS__)
  const long one = std::stol(testing_support::readFile(peak()));
#endif
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split);
    std::vector<std::string> options = merges;
    if (split) options.push_back("--split");
    const testing_support::RunResult r = convertMeasured(first, out, options);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = testing_support::readFile(out);
    if (split) {
      EXPECT_NE(text.find("const unsigned int imageSize = " + std::to_string(64 * files) + ";"),
                std::string::npos);
    } else {
      EXPECT_TRUE(text == formatProgramData(image, "image"));
    }
#if defined(PEAK_MEMORY_EXE) && !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(std::stol(testing_support::readFile(peak())) - one, 8 * 1024);
#endif
  }
#if !defined(PEAK_MEMORY_EXE) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the images are right; their peak memory is measured in native Linux builds "
                  "without AddressSanitizer (whose quarantine keeps what is freed) only";
#endif
}

}  // namespace
