// Real tools as oracles: binutils makes the HEX files, the C compiler reads
// the generated arrays back.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::run;
using testing_support::writeFile;

const std::string kTool = KESTRABYNE_EXE;

// Prints the array's size and checksum, and copies its bytes to argv[1].
const char* const kDumpSource = R"(#include <stdio.h>
extern const unsigned char image[];
extern const unsigned int imageSize;
int main(int argc, char **argv) {
  unsigned long long sum = 0;
  unsigned int i;
  FILE *out;
  for (i = 0; i < imageSize; ++i) sum = (sum * 31u + image[i]) % 4294967291u;
  printf("%u %llu\n", imageSize, sum);
  if (argc < 2 || (out = fopen(argv[1], "wb")) == NULL) return 1;
  fwrite(image, 1, imageSize, out);
  return fclose(out) != 0;
}
)";

std::string summary(const std::string& bytes) {
  unsigned long long sum = 0;
  for (unsigned char b : bytes) sum = (sum * 31u + b) % 4294967291u;
  return std::to_string(bytes.size()) + " " + std::to_string(sum) + "\n";
}

// Where two byte strings first differ, or "same": short enough to read when a
// large image is wrong.
std::string firstDifference(const std::string& actual, const std::string& expected) {
  const std::size_t n = std::min(actual.size(), expected.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (actual[i] != expected[i]) return "differs at byte " + std::to_string(i);
  }
  if (actual.size() != expected.size()) {
    return std::to_string(actual.size()) + " bytes, expected " + std::to_string(expected.size());
  }
  return "same";
}

class Toolchain : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::makeTempDir();
    writeFile(dir_ / "dump.c", kDumpSource);
  }
  void TearDown() override { testing_support::removeTempDir(dir_); }

  // Converts `hex` with the tool, compiles the result strictly as C99 and
  // returns the bytes the compiled array holds.
  std::string convertAndCompile(const std::string& hex) {
    const std::string c = (dir_ / "image.c").string(), exe = (dir_ / "dump").string();
    const testing_support::RunResult tool = run({kTool, hex, c});
    EXPECT_EQ(tool.status, 0) << tool.err;
    const testing_support::RunResult cc =
        run({"cc", "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror", "-o", exe, c,
             (dir_ / "dump.c").string()});
    EXPECT_EQ(cc.status, 0) << cc.err;
    const testing_support::RunResult dump = run({exe, (dir_ / "bytes.bin").string()});
    EXPECT_EQ(dump.status, 0);
    const std::string bytes = readFile(dir_ / "bytes.bin");
    EXPECT_EQ(dump.out, summary(bytes));
    return bytes;
  }
  fs::path dir_;
};

TEST_F(Toolchain, GeneratedArrayCompilesAsStrictC) {
  if (!testing_support::onPath("cc")) GTEST_SKIP() << "no C compiler (cc) on PATH";
  writeFile(dir_ / "fw.hex", ":0400100001020304E2\n:02000000FF80\n:00000001FF\n");
  EXPECT_EQ(convertAndCompile((dir_ / "fw.hex").string()),
            std::string("\xFF\x80", 2) + std::string(14, '\0') + "\x01\x02\x03\x04");
}

TEST_F(Toolchain, MatchesBinariesThroughObjcopy) {
  if (!testing_support::onPath("cc")) GTEST_SKIP() << "no C compiler (cc) on PATH";
  if (!testing_support::onPath("objcopy")) GTEST_SKIP() << "no objcopy on PATH";
  std::mt19937 random(20261220);
  const struct {
    unsigned size, offset;
  } cases[] = {{1, 0}, {13, 0}, {1000, 0x1234}, {40000, 0x100}, {0x10000, 0}, {300, 0xFE00}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes at " + std::to_string(c.offset));
    std::string binary(c.size, '\0');
    for (char& b : binary) b = static_cast<char>(random() & 0xFF);
    writeFile(dir_ / "in.bin", binary);
    const std::string hex = (dir_ / "in.hex").string();
    const testing_support::RunResult objcopy =
        run({"objcopy", "-I", "binary", "-O", "ihex", "--change-addresses",
             std::to_string(c.offset), (dir_ / "in.bin").string(), hex});
    ASSERT_EQ(objcopy.status, 0) << objcopy.err;
    EXPECT_EQ(firstDifference(convertAndCompile(hex), std::string(c.offset, '\0') + binary),
              "same");
  }
}

// Runs a command of the test's own and fails the test if it fails.
#define RUN_OK(...)                                          \
  do {                                                       \
    const testing_support::RunResult r = run({__VA_ARGS__}); \
    ASSERT_EQ(r.status, 0) << r.err;                         \
  } while (false)

// A real AVR program: what avr-gcc's HEX file holds must be what the
// toolchain's own binary of the same program holds.
TEST_F(Toolchain, AvrProgram) {
  for (const char* tool : {"cc", "avr-gcc", "avr-objcopy"}) {
    if (!testing_support::onPath(tool))
      GTEST_SKIP() << "no " << tool << " on PATH (Debian: gcc-avr, binutils-avr, avr-libc)";
  }
  writeFile(dir_ / "avr.c", R"(#include <avr/io.h>
#include <avr/pgmspace.h>
const uint8_t pattern[] PROGMEM = {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};
int main(void) {
  DDRB = 0xFF;
  for (uint8_t i = 0;; i = (i + 1) & 7) PORTB = pgm_read_byte(&pattern[i]);
}
)");
  const std::string elf = (dir_ / "avr.elf").string(), hex = (dir_ / "avr.hex").string(),
                    bin = (dir_ / "avr.bin").string();
  RUN_OK("avr-gcc", "-mmcu=atmega328p", "-Os", "-o", elf, (dir_ / "avr.c").string());
  RUN_OK("avr-objcopy", "-O", "ihex", "-R", ".eeprom", elf, hex);
  RUN_OK("avr-objcopy", "-O", "binary", "-R", ".eeprom", elf, bin);
  const std::string expected = readFile(bin);
  ASSERT_GT(expected.size(), 100u);
  EXPECT_EQ(firstDifference(convertAndCompile(hex), expected), "same");
}

// A real 8051 program: sdcc writes its records out of address order.
TEST_F(Toolchain, Mcs51Program) {
  for (const char* tool : {"cc", "sdcc", "objcopy"}) {
    if (!testing_support::onPath(tool))
      GTEST_SKIP() << "no " << tool << " on PATH (Debian: sdcc, binutils)";
  }
  writeFile(dir_ / "m51.c", R"(__code const unsigned char table[] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
volatile unsigned char sink;
void main(void) {
  unsigned char i;
  for (;;)
    for (i = 0; i < sizeof table; ++i) sink = table[i];
}
)");
  const std::string hex = (dir_ / "m51.ihx").string(), bin = (dir_ / "m51.bin").string();
  RUN_OK("sdcc", "-mmcs51", "-o", hex, (dir_ / "m51.c").string());
  RUN_OK("objcopy", "-I", "ihex", "-O", "binary", hex, bin);
  const std::string expected = readFile(bin);
  ASSERT_GT(expected.size(), 50u);
  EXPECT_EQ(firstDifference(convertAndCompile(hex), expected), "same");
}

// An image wholly in one region above 64 KiB converts, starting at the
// region's base; one that spills into a second region is refused.
TEST_F(Toolchain, OneRegionAbove64KiB) {
  if (!testing_support::onPath("cc")) GTEST_SKIP() << "no C compiler (cc) on PATH";
  if (!testing_support::onPath("objcopy")) GTEST_SKIP() << "no objcopy on PATH";
  std::mt19937 random(42);
  for (const unsigned size : {5000u, 70000u}) {
    SCOPED_TRACE(size);
    std::string binary(size, '\0');
    for (char& b : binary) b = static_cast<char>(random() & 0xFF);
    writeFile(dir_ / "arm.bin", binary);
    const std::string hex = (dir_ / "arm.hex").string();
    RUN_OK("objcopy", "-I", "binary", "-O", "ihex", "--change-addresses", "0x08000000",
           (dir_ / "arm.bin").string(), hex);
    if (size <= 0x10000) {
      EXPECT_EQ(firstDifference(convertAndCompile(hex), binary), "same");
    } else {
      const testing_support::RunResult r = run({kTool, hex, (dir_ / "arm.c").string()});
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(hex + ":"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(": error: data record under another base address: it lies under base "
                           "0x08010000, the first data record (line 2) under 0x08000000"),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(fs::exists(dir_ / "arm.c"));
    }
  }
}

}  // namespace
