// Real tools as oracles: binutils makes the HEX files, the C compiler reads
// the generated arrays back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "array_writer.h"
#include "compression.h"
#include "entry_support.h"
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

class Toolchain : public testing_support::TempDirTest {
 protected:
  // The S-records objcopy writes of `hex` (16, 32 and 64 bytes a record,
  // and S3 records throughout) convert to the same array as `hex`, and from
  // their first byte to objcopy's binary of it.
  void expectSRecordsMatch(const std::string& hex) {
    if (!testing_support::onPath("objcopy")) return;
    const std::string bin = (dir_ / "srec-check.bin").string();
    const testing_support::RunResult binary =
        run({"objcopy", "-I", "ihex", "-O", "binary", hex, bin});
    ASSERT_EQ(binary.status, 0) << binary.err;
    const std::string fromFirstByte = readFile(bin);
    const std::string fromHex = (dir_ / "from-hex.c").string();
    ASSERT_EQ(run({kTool, "--quiet", hex, fromHex}).status, 0);
    for (const std::vector<std::string>& options : {std::vector<std::string>{"--srec-len=16"},
                                                    {"--srec-len=32"},
                                                    {"--srec-len=64"},
                                                    {"--srec-forceS3"}}) {
      SCOPED_TRACE(options[0]);
      const std::string srec = (dir_ / "program.srec").string(),
                        c = (dir_ / "from-srec.c").string();
      std::vector<std::string> command = {"objcopy", "-I", "ihex", "-O", "srec"};
      command.insert(command.end(), options.begin(), options.end());
      command.insert(command.end(), {hex, srec});
      const testing_support::RunResult objcopy = run(command);
      ASSERT_EQ(objcopy.status, 0) << objcopy.err;
      testing_support::RunResult r = run({kTool, "--quiet", "--strict", srec, c});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(readFile(c) == readFile(fromHex)) << "the S-records give another array";
      r = run({kTool, "--quiet", "--start=lowest", srec, c});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(readFile(c) == formatProgramData(fromFirstByte, "image"))
          << "from the first byte, not objcopy's binary";
      const std::string binaryOut = (dir_ / "from-srec.bin").string();
      r = run({kTool, "--quiet", "--start=lowest", "--format=binary", srec, binaryOut});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(readFile(binaryOut) == readFile(bin))
          << "--format=binary is not objcopy's binary";
    }
  }

  void SetUp() override {
    TempDirTest::SetUp();
    writeFile(dir_ / "dump.c", kDumpSource);
  }

  // Converts `hex` with the tool, compiles the result strictly as C99 and
  // returns the bytes the compiled array holds.
  std::string convertAndCompile(const std::string& hex) {
    const std::string c = (dir_ / "image.c").string(), exe = (dir_ / "dump").string();
    // What a toolchain writes passes every check, and reads the same then.
    const std::string strictC = (dir_ / "strict.c").string();
    const testing_support::RunResult strict = run({kTool, "--strict", hex, strictC});
    EXPECT_EQ(strict.status, 0) << strict.err;
    const testing_support::RunResult tool = run({kTool, hex, c});
    EXPECT_EQ(tool.status, 0) << tool.err;
    EXPECT_TRUE(readFile(c) == readFile(strictC)) << "--strict reads another image";
    const testing_support::RunResult cc =
        run({"cc", "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror", "-o", exe, c,
             (dir_ / "dump.c").string()});
    EXPECT_EQ(cc.status, 0) << cc.err;
    const testing_support::RunResult dump = run({exe, (dir_ / "bytes.bin").string()});
    EXPECT_EQ(dump.status, 0);
    const std::string bytes = readFile(dir_ / "bytes.bin");
    EXPECT_EQ(dump.out, testing_support::summary(bytes) + "\n");
    return bytes;
  }
};

TEST_F(Toolchain, GeneratedArrayCompilesAsStrictC) {
  if (!testing_support::onPath("cc")) GTEST_SKIP() << "no C compiler (cc) on PATH";
  writeFile(dir_ / "fw.hex", ":0400100001020304E2\n:02000000FF807F\n:00000001FF\n");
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

// Real programs: what a target toolchain's HEX file holds must be what the
// toolchain's own binary of the same program holds. sdcc writes its records
// out of address order.
struct RealProgram {
  const char* name;
  std::vector<std::string> tools;
  const char* packages;
  const char* source;
  // SRC, ELF, HEX and BIN stand for the paths; the last command writes BIN.
  std::vector<std::vector<std::string>> commands;
  std::size_t least;  // bytes the binary has at least
};

const RealProgram kRealPrograms[] = {
    {"Avr",
     {"avr-gcc", "avr-objcopy"},
     "gcc-avr, binutils-avr, avr-libc",
     R"(#include <avr/io.h>
#include <avr/pgmspace.h>
const uint8_t pattern[] PROGMEM = {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};
int main(void) {
  DDRB = 0xFF;
  for (uint8_t i = 0;; i = (i + 1) & 7) PORTB = pgm_read_byte(&pattern[i]);
}
)",
     {{"avr-gcc", "-mmcu=atmega328p", "-Os", "-o", "ELF", "SRC"},
      {"avr-objcopy", "-O", "ihex", "-R", ".eeprom", "ELF", "HEX"},
      {"avr-objcopy", "-O", "binary", "-R", ".eeprom", "ELF", "BIN"}},
     100},
    {"Mcs51",
     {"sdcc", "objcopy"},
     "sdcc, binutils",
     R"(__code const unsigned char table[] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
volatile unsigned char sink;
void main(void) {
  unsigned char i;
  for (;;)
    for (i = 0; i < sizeof table; ++i) sink = table[i];
}
)",
     {{"sdcc", "-mmcs51", "-o", "HEX", "SRC"},
      {"objcopy", "-I", "ihex", "-O", "binary", "HEX", "BIN"}},
     50},
};

void PrintTo(const RealProgram& program, std::ostream* out) { *out << program.name; }

class ToolchainProgram : public Toolchain, public testing::WithParamInterface<RealProgram> {};

// Which of the program's tools are missing, or "".
std::string missingToolOf(const RealProgram& c) {
  for (const std::string& tool : c.tools) {
    if (!testing_support::onPath(tool)) {
      return "no " + tool + " on PATH (Debian: " + c.packages + ")";
    }
  }
  return "";
}

// Builds the program in a folder of `dir`: the paths SRC, ELF, HEX, BIN.
std::map<std::string, std::string> buildProgram(const RealProgram& c, const fs::path& dir) {
  const fs::path folder = dir / c.name;
  fs::create_directory(folder);
  writeFile(folder / "program.c", c.source);
  const std::map<std::string, std::string> paths = {{"SRC", (folder / "program.c").string()},
                                                    {"ELF", (folder / "program.elf").string()},
                                                    {"HEX", (folder / "program.hex").string()},
                                                    {"BIN", (folder / "program.bin").string()}};
  for (std::vector<std::string> command : c.commands) {
    for (std::string& arg : command) {
      if (paths.count(arg) != 0) arg = paths.at(arg);
    }
    const testing_support::RunResult r = run(command);
    EXPECT_EQ(r.status, 0) << command[0] << ": " << r.err;
  }
  return paths;
}

// The Python that has the lz4 module: the system's (Debian's python3-lz4),
// which a python3 earlier on PATH may not see.
std::string referencePython() {
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    if (run({python, "-c", "import lz4.block, zlib"}).status == 0) return python;
  }
  return "";
}

// Why the payloads cannot be checked against the reference libraries
// here, or "": Python's lz4 and zlib compute them in the test.
std::string missingReference() {
  if (!compressionBuilt()) return "this build has no liblz4 and zlib";
  if (referencePython().empty()) return "no python3 with lz4 (Debian: python3-lz4)";
  return "";
}

// The tool's payloads of `hex` (LZ4, deflate with windows of 2^15 and 2^10
// bytes, in the binary form) are byte for byte what the reference libraries
// give at the same settings, run apart from the tool.
void expectReferencePayloads(const std::string& hex, const fs::path& dir) {
  const std::string image = (dir / "image.bin").string();
  ASSERT_EQ(run({kTool, "--quiet", "--format=binary", hex, image}).status, 0);
  const std::string script =
      "import sys, zlib, lz4.block\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "if sys.argv[2] == 'lz4':\n"
      "    out = lz4.block.compress(data, mode='high_compression', compression=12, "
      "store_size=False)\n"
      "else:\n"
      "    z = zlib.compressobj(9, zlib.DEFLATED, -int(sys.argv[2]))\n"
      "    out = z.compress(data) + z.flush()\n"
      "open(sys.argv[3], 'wb').write(out)\n";
  writeFile(dir / "reference.py", script);
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
           {"--compress=lz4"}, {"--compress=deflate"}, {"--compress=deflate", "--window=10"}}) {
    const std::string setting = options.size() == 1 && options[0] == "--compress=lz4" ? "lz4"
                                : options.size() == 2                                 ? "10"
                                                                                      : "15";
    SCOPED_TRACE(setting);
    const std::string mine = (dir / "mine.bin").string(), theirs = (dir / "theirs.bin").string();
    std::vector<std::string> command = {kTool, "--quiet", "--format=binary"};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {hex, mine});
    ASSERT_EQ(run(command).status, 0);
    const testing_support::RunResult r =
        run({referencePython(), (dir / "reference.py").string(), image, setting, theirs});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(mine) == readFile(theirs));
    EXPECT_LT(readFile(mine).size(), readFile(image).size());
  }
}

TEST_P(ToolchainProgram, CompressesAsTheReferenceLibraries) {
  const std::string missing = missingToolOf(GetParam()) + missingReference();
  if (!missing.empty()) GTEST_SKIP() << missing;
  expectReferencePayloads(buildProgram(GetParam(), dir_).at("HEX"), dir_);
}

TEST_P(ToolchainProgram, MatchesTheToolchainsBinary) {
  const RealProgram& c = GetParam();
  if (!testing_support::onPath("cc")) GTEST_SKIP() << "no C compiler (cc) on PATH";
  const std::string missing = missingToolOf(c);
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::map<std::string, std::string> paths = buildProgram(c, dir_);
  const std::string expected = readFile(paths.at("BIN"));
  ASSERT_GT(expected.size(), c.least);
  EXPECT_EQ(firstDifference(convertAndCompile(paths.at("HEX")), expected), "same");
  expectSRecordsMatch(paths.at("HEX"));
}

INSTANTIATE_TEST_SUITE_P(RealPrograms, ToolchainProgram, testing::ValuesIn(kRealPrograms),
                         [](const testing::TestParamInfo<RealProgram>& row) {
                           return std::string(row.param.name);
                         });

// Images past 64 KiB at 0x08000000, as objcopy writes them (extended linear
// address records), convert to objcopy's binary of the same file.
TEST_F(Toolchain, ImagesPast64KiB) {
  if (!testing_support::onPath("cc")) GTEST_SKIP() << "no C compiler (cc) on PATH";
  if (!testing_support::onPath("objcopy")) GTEST_SKIP() << "no objcopy on PATH";
  std::mt19937 random(42);
  for (const unsigned size : {5000u, 70000u, 300000u}) {
    SCOPED_TRACE(size);
    std::string binary(size, '\0');
    for (char& b : binary) b = static_cast<char>(random() & 0xFF);
    writeFile(dir_ / "arm.bin", binary);
    const std::string hex = (dir_ / "arm.hex").string();
    RUN_OK("objcopy", "-I", "binary", "-O", "ihex", "--change-addresses", "0x08000000",
           (dir_ / "arm.bin").string(), hex);
    EXPECT_EQ(firstDifference(convertAndCompile(hex), binary), "same");
  }
}

// Real programs past 64 KiB. An ATmega2560 one, whose HEX file avr-gcc's
// binutils write with extended segment address records: the image is
// objcopy's binary of the same file.
TEST_F(Toolchain, AvrProgramPast64KiB) {
  if (!testing_support::onPath("cc")) GTEST_SKIP() << "no C compiler (cc) on PATH";
  for (const char* tool : {"avr-gcc", "avr-objcopy"}) {
    if (!testing_support::onPath(tool)) {
      GTEST_SKIP() << "no " << tool << " on PATH (Debian: gcc-avr, avr-libc)";
    }
  }
  std::string source = "#include <avr/pgmspace.h>\n";
  std::mt19937 random(2560);
  for (const char* name : {"a", "b", "c"}) {
    source += std::string("const unsigned char ") + name + "[30000] PROGMEM = {";
    for (int k = 0; k < 30000; ++k) source += std::to_string(random() & 0xFF) + ",";
    source += "};\n";
  }
  source +=
      "volatile unsigned char sink;\nint main(void) {\n  sink = pgm_read_byte(&a[1]) + "
      "pgm_read_byte(&b[2]) + pgm_read_byte(&c[3]);\n  return 0;\n}\n";
  writeFile(dir_ / "mega.c", source);
  const std::string elf = (dir_ / "mega.elf").string(), hex = (dir_ / "mega.hex").string();
  RUN_OK("avr-gcc", "-mmcu=atmega2560", "-Os", "-o", elf, (dir_ / "mega.c").string());
  RUN_OK("avr-objcopy", "-O", "ihex", "-R", ".eeprom", elf, hex);
  RUN_OK("avr-objcopy", "-I", "ihex", "-O", "binary", hex, (dir_ / "mega.bin").string());
  const std::string expected = readFile(dir_ / "mega.bin");
  ASSERT_GT(expected.size(), 0x10000u);
  EXPECT_NE(readFile(hex).find(":02000002"), std::string::npos) << "no segment records";
  EXPECT_EQ(firstDifference(convertAndCompile(hex), expected), "same");
  expectSRecordsMatch(hex);
}

// A Cortex-M one with a gap, under three linear bases: the image is
// objcopy's binary of the same file, with the room ahead of the first byte;
// from the first byte and filled with 0xFF, objcopy's binary with its gaps
// so filled.
TEST_F(Toolchain, CortexMProgramPast64KiB) {
  if (!testing_support::onPath("cc")) GTEST_SKIP() << "no C compiler (cc) on PATH";
  const std::string missing = testing_support::makeCortexMProgram(dir_, "arm");
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string hex = (dir_ / "arm.hex").string(), elf = (dir_ / "arm.elf").string();
  RUN_OK("arm-none-eabi-objcopy", "-O", "binary", elf, (dir_ / "arm.bin").string());
  RUN_OK("arm-none-eabi-objcopy", "-O", "binary", "--gap-fill", "0xFF", elf,
         (dir_ / "arm-ff.bin").string());
  const std::string expected = readFile(dir_ / "arm.bin");
  ASSERT_GT(expected.size(), 0x10000u);
  EXPECT_EQ(firstDifference(convertAndCompile(hex), std::string(0x4000, '\0') + expected), "same");
  const std::string c = (dir_ / "arm.c").string();
  const testing_support::RunResult r =
      run({kTool, "--fill=0xFF", "--start=lowest", "--print-start", hex, c});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nstart=0x08004000\n"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(c), formatProgramData(readFile(dir_ / "arm-ff.bin"), "image"));
  // The same bytes alone: objcopy's binary with its gaps filled.
  const std::string binary = (dir_ / "arm-ff-tool.bin").string();
  ASSERT_EQ(run({kTool, "--quiet", "--fill=0xFF", "--start=lowest", "--format=binary", hex, binary})
                .status,
            0);
  EXPECT_TRUE(readFile(binary) == readFile(dir_ / "arm-ff.bin"));
  expectSRecordsMatch(hex);
}

TEST_F(Toolchain, CompressesACortexMProgramAsTheReferenceLibraries) {
  std::string missing = missingReference();
  if (missing.empty()) missing = testing_support::makeCortexMProgram(dir_, "arm");
  if (!missing.empty()) GTEST_SKIP() << missing;
  expectReferencePayloads((dir_ / "arm.hex").string(), dir_);
}

}  // namespace

// The incbin form assembled for each object format it is for, by clang for
// that target: the bytes stand at the symbol's place in the format's
// section, under the name that format gives C's symbols, and a --section
// goes where it says on ELF and COFF.
TEST_F(Toolchain, IncbinFormAssemblesForElfCoffAndMachO) {
  for (const char* program : {"clang", "llvm-nm", "llvm-objdump"}) {
    if (!testing_support::onPath(program)) GTEST_SKIP() << "no " << program << " on PATH";
  }
  std::string bytes(100, '\0');
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 7 + 1);
  writeFile(dir_ / "fw.bin", bytes);
  ASSERT_EQ(run({"objcopy", "-I", "binary", "-O", "ihex", (dir_ / "fw.bin").string(),
                 (dir_ / "fw.hex").string()})
                .status,
            0);
  const struct {
    const char* target;
    std::vector<std::string> options;
    std::string section, symbol;
  } cases[] = {
      {"x86_64-linux-gnu", {}, ".rodata.fw", "fw"},
      {"x86_64-linux-gnu", {"--section=.fw_image"}, ".fw_image", "fw"},
      {"x86_64-w64-mingw32", {}, ".rdata", "fw"},
      {"i686-w64-mingw32", {}, ".rdata", "_fw"},
      {"x86_64-w64-mingw32", {"--section=.fwdata"}, ".fwdata", "fw"},
      {"x86_64-apple-macos", {}, "__TEXT,__const", "_fw"},
      {"arm64-apple-macos", {}, "__TEXT,__const", "_fw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + (c.options.empty() ? "" : c.options[0]));
    const std::string source = (dir_ / "fw.c").string(), object = (dir_ / "fw.o").string();
    std::vector<std::string> convert = {kTool, "--quiet", "--format=incbin",
                                        "--header=" + (dir_ / "fw.h").string()};
    convert.insert(convert.end(), c.options.begin(), c.options.end());
    convert.insert(convert.end(), {(dir_ / "fw.hex").string(), source, "fw"});
    const testing_support::RunResult converted = run(convert);
    ASSERT_EQ(converted.status, 0) << converted.err;
    const testing_support::RunResult cc =
        run({"clang", "--target=" + std::string(c.target), "-I", dir_.string(), "-c", source, "-o",
             object});
    ASSERT_EQ(cc.status, 0) << cc.err;
    // The symbol, where it stands in its section.
    const testing_support::RunResult nm = run({"llvm-nm", "--defined-only", object});
    const std::size_t at = nm.out.find(" " + c.symbol + "\n");
    ASSERT_NE(at, std::string::npos) << nm.out;
    const std::size_t lineStart = nm.out.rfind('\n', at) + 1;
    const unsigned long long offset =
        std::stoull(nm.out.substr(lineStart, at - lineStart), nullptr, 16);
    // llvm-objdump's dump of the section: an address, then up to 16 bytes
    // in groups of four; Mach-O's sections go by their own name.
    const testing_support::RunResult dump = run(
        {"llvm-objdump", "-s", "--section=" + c.section.substr(c.section.find(',') + 1), object});
    ASSERT_NE(dump.out.find("Contents of section " + c.section + ":"), std::string::npos)
        << dump.out;
    std::map<unsigned long long, char> content;
    std::istringstream lines(dump.out.substr(dump.out.find("Contents of section")));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.size() > 1 && line[0] == ' ') {
      // " ADDRESS xxxxxxxx xxxxxxxx xxxxxxxx xxxxxxxx  TEXT": the groups take
      // 35 columns, blanks where a last line is short.
      const std::size_t groups = line.find(' ', 1) + 1;
      unsigned long long next = std::stoull(line.substr(1, groups - 2), nullptr, 16);
      const std::string hex = line.substr(groups, 35);
      for (std::size_t d = 0; d + 1 < hex.size(); ++d) {
        if (hex[d] == ' ') continue;
        content[next++] = static_cast<char>(std::stoi(hex.substr(d, 2), nullptr, 16));
        ++d;
      }
    }
    std::string atSymbol;
    for (std::size_t k = 0; k < bytes.size() && content.count(offset + k) != 0; ++k) {
      atSymbol += content[offset + k];
    }
    EXPECT_EQ(atSymbol, bytes);
  }
}

// COFF holds a section's alignment up to 8192 bytes: the incbin form asked
// for more stops there with its own message, before the assembler's "not
// representable"; ELF and Mach-O take it.
TEST_F(Toolchain, IncbinFormRefusesAnAlignmentCoffCannotHold) {
  if (!testing_support::onPath("clang")) GTEST_SKIP() << "no clang on PATH";
  writeFile(dir_ / "fw.hex", ":0400000001020304F2\n:00000001FF\n");
  const struct {
    const char* target;
    const char* align;
    bool refused;
  } cases[] = {
      {"x86_64-w64-mingw32", "16384", true}, {"i686-w64-mingw32", "524288", true},
      {"x86_64-w64-mingw32", "8192", false}, {"x86_64-linux-gnu", "16384", false},
      {"arm64-apple-macos", "16384", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " --align=" + c.align);
    const std::string source = (dir_ / "fw.c").string();
    const testing_support::RunResult converted =
        run({kTool, "--quiet", "--format=incbin", "--header=" + (dir_ / "fw.h").string(),
             std::string("--align=") + c.align, (dir_ / "fw.hex").string(), source, "fw"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const testing_support::RunResult cc =
        run({"clang", "--target=" + std::string(c.target), "-I", dir_.string(), "-c", source, "-o",
             (dir_ / "fw.o").string()});
    EXPECT_EQ(cc.status != 0, c.refused) << cc.err;
    const std::string message = std::string("error: \"kestrabyne: --align=") + c.align +
                                " is no alignment COFF objects hold (1, 2, 4, ... up to 8192); "
                                "convert with a smaller --align\"";
    EXPECT_EQ(cc.err.find(message) != std::string::npos, c.refused) << cc.err;
    EXPECT_EQ(cc.err.find("representable"), std::string::npos) << cc.err;
  }
}

namespace {

// A target the tests build for: its compiler, with what selects the target,
// and its objdump.
struct Target {
  const char* name;
  std::vector<std::string> compiler;
  const char* objdump;
  const char* packages;  // Debian's, for a skip's message
  std::uint64_t word;    // the least a word-wise loop needs
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

const Target kTargets[] = {
    {"X86_64", {"x86_64-linux-gnu-gcc"}, "x86_64-linux-gnu-objdump", "gcc, binutils", 4},
    {"X86_64Clang",
     {"clang", "--target=x86_64-linux-gnu"},
     "x86_64-linux-gnu-objdump",
     "clang, binutils",
     4},
    {"I686", {"i686-linux-gnu-gcc"}, "i686-linux-gnu-objdump", "gcc-i686-linux-gnu", 4},
    {"Aarch64", {"aarch64-linux-gnu-gcc"}, "aarch64-linux-gnu-objdump", "gcc-aarch64-linux-gnu", 4},
    {"S390x", {"s390x-linux-gnu-gcc"}, "s390x-linux-gnu-objdump", "gcc-s390x-linux-gnu", 4},
    {"Mingw",
     {"x86_64-w64-mingw32-gcc-posix"},
     "x86_64-w64-mingw32-objdump",
     "gcc-mingw-w64-x86-64-posix",
     4},
    {"ArmNoneEabi",
     {"arm-none-eabi-gcc", "-mcpu=cortex-m4", "-mthumb"},
     "arm-none-eabi-objdump",
     "gcc-arm-none-eabi",
     4},
    {"Avr", {"avr-gcc", "-mmcu=atmega328p"}, "avr-objdump", "gcc-avr", 1},
};

// The alignment `symbol` has in the relocatable object `object`, read with
// `objdump`: its section's, or less where it stands at an offset with fewer
// trailing zero bits. ELF's and COFF's symbol tables both; 0 when the
// symbol is not there.
std::uint64_t alignmentOf(const std::string& objdump, const std::string& object,
                          const std::string& symbol) {
  const auto words = [](const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> all;
    for (std::string word; in >> word;) all.push_back(word);
    return all;
  };
  // INDEX NAME SIZE VMA LMA OFFSET 2**ALIGNMENT
  std::map<std::string, std::uint64_t> byName;
  std::map<int, std::uint64_t> byIndex;
  std::istringstream sections(run({objdump, "-h", object}).out);
  for (std::string line; std::getline(sections, line);) {
    const std::vector<std::string> w = words(line);
    if (w.size() == 7 && w[6].rfind("2**", 0) == 0 && std::isdigit(w[0][0])) {
      const std::uint64_t align = std::uint64_t{1} << std::stoi(w[6].substr(3));
      byName[w[1]] = align;
      byIndex[std::stoi(w[0])] = align;
    }
  }
  // ELF: VALUE FLAGS... SECTION SIZE NAME. COFF: [ENTRY](sec N)...  VALUE
  // NAME, the sections counted from 1.
  std::istringstream symbols(run({objdump, "-t", object}).out);
  for (std::string line; std::getline(symbols, line);) {
    const std::vector<std::string> w = words(line);
    if (w.size() < 4 || w.back() != symbol) continue;
    std::uint64_t align = 0, value = 0;
    const std::size_t sec = line.find("(sec");
    if (sec != std::string::npos) {
      align = byIndex[std::stoi(line.substr(sec + 4)) - 1];
      value = std::stoull(w[w.size() - 2], nullptr, 16);
    } else {
      align = byName[w[w.size() - 3]];
      value = std::stoull(w[0], nullptr, 16);
    }
    return value == 0 ? align : std::min(align, value & (~value + 1));
  }
  return 0;
}

class IncbinAlignment : public Toolchain, public testing::WithParamInterface<Target> {};

// The incbin form is aligned at least as the target's compiler aligns the
// array form of the same image, at each optimization level, and to a word
// where loads take one.
TEST_P(IncbinAlignment, AtLeastTheArrayForms) {
  const Target& target = GetParam();
  for (const std::string& program : {target.compiler[0], std::string(target.objdump)}) {
    if (!testing_support::onPath(program)) {
      GTEST_SKIP() << "no " << program << " on PATH (Debian: " << target.packages << ")";
    }
  }
  std::string hex;
  for (unsigned at = 0; at < 1000; at += 16) {
    std::vector<unsigned> bytes;
    for (unsigned k = at; k < std::min(1000u, at + 16); ++k) bytes.push_back((k * 7 + 1) & 0xFF);
    hex += testing_support::record(0, at, bytes) + "\n";
  }
  writeFile(dir_ / "fw.hex", hex + ":00000001FF\n");
  const std::string in = (dir_ / "fw.hex").string(), object = (dir_ / "fw.o").string();
  const auto compile = [&](const std::string& source, const std::string& level) {
    std::vector<std::string> command = target.compiler;
    // -Wa,-I: the bytes file's folder, for a driver that passes no -I to
    // the assembler (avr-gcc 5).
    command.insert(command.end(), {level, "-fdata-sections", "-Wa,-I" + dir_.string(), "-c",
                                   source, "-o", object});
    const testing_support::RunResult cc = run(command);
    EXPECT_EQ(cc.status, 0) << cc.err;
    return alignmentOf(target.objdump, object, "fw");
  };
  const std::string array = (dir_ / "array.c").string(), incbin = (dir_ / "incbin.c").string();
  ASSERT_EQ(run({kTool, "--quiet", in, array, "fw"}).status, 0);
  ASSERT_EQ(run({kTool, "--quiet", "--format=incbin", in, incbin, "fw"}).status, 0);
  std::uint64_t arrayAlignment = 0;
  for (const char* level : {"-O0", "-O2", "-Os"}) {
    arrayAlignment = std::max(arrayAlignment, compile(array, level));
  }
  const std::uint64_t incbinAlignment = compile(incbin, "-O2");
  ASSERT_GT(arrayAlignment, 0u) << "no symbol fw in the array form's object";
  EXPECT_GE(incbinAlignment, arrayAlignment);
  EXPECT_GE(incbinAlignment, target.word);
}

INSTANTIATE_TEST_SUITE_P(Targets, IncbinAlignment, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& row) {
                           return std::string(row.param.name);
                         });

// Reads the word array fw back word by word and prints its bytes as the
// header's order takes them apart, in hex, 16 a line after "B:", then its
// counts: on AVR (16-bit int) over the UART, which simavr shows, and on
// standard output elsewhere.
const char* const kWordSource = R"(#include "fw.h"
#if defined(__AVR__)
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
static void putChar(char c) {
  while (!(UCSR0A & (1 << UDRE0))) {
  }
  UDR0 = c;
}
static void start(void) { UCSR0B = 1 << TXEN0; }
static void stop(void) {
  cli();
  sleep_cpu();
}
#else
#include <stdio.h>
static void putChar(char c) { putchar(c); }
static void start(void) {}
static void stop(void) {}
#endif
typedef char elementIsTheWord[sizeof fw[0] * 8 == fw_WORD_BITS ? 1 : -1];
typedef char boundCountsTheBytes[sizeof fw == fw_LENGTH ? 1 : -1];
static void putNumber(unsigned long n) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = (char)('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0) putChar(digits[--count]);
}
int main(void) {
  unsigned long i, at = 0;
  unsigned k;
  start();
  for (i = 0; i < fwSize; ++i) {
    const unsigned long word = fw[i];
    for (k = 0; k < fw_WORD_BITS / 8; ++k, ++at) {
#if defined(fw_WORD_ORDER_BIG)
      const unsigned byte = (unsigned)(word >> (fw_WORD_BITS - 8 - 8 * k)) & 0xFFu;
#else
      const unsigned byte = (unsigned)(word >> (8 * k)) & 0xFFu;
#endif
      if (at % 16 == 0) putChar('B'), putChar(':');
      putChar("0123456789ABCDEF"[byte >> 4]);
      putChar("0123456789ABCDEF"[byte & 15]);
      if (at % 16 == 15) putChar('\n');
    }
  }
  putChar('\n');
  putNumber(fwSize);
  putChar(' ');
  putNumber(fw_WORDS);
  putChar(' ');
  putNumber(fw_LENGTH);
  putChar('\n');
  stop();
  return 0;
}
)";

struct WordTarget {
  const char* name;
  std::vector<std::string> compiler;
  const char* runner;  // "" to run the program itself
  const char* packages;
};
const WordTarget kWordTargets[] = {
    {"Native", {"cc"}, "", "gcc"},
    {"Avr", {"avr-gcc", "-mmcu=atmega328p"}, "simavr", "gcc-avr, avr-libc, simavr"},
};

void PrintTo(const WordTarget& target, std::ostream* out) { *out << target.name; }

class WordArrays : public Toolchain, public testing::WithParamInterface<WordTarget> {};

// A word array compiled clean (C, -Wpedantic) for the target and run: its
// words, taken apart in the header's order, give the image's bytes, and its
// counts are the words and the bytes, for 16- and 32-bit words in both
// orders.
TEST_P(WordArrays, ReadBackWordByWordAreTheBytes) {
  const WordTarget& target = GetParam();
  for (const std::string& program : {target.compiler[0], std::string(target.runner)}) {
    if (!program.empty() && !testing_support::onPath(program)) {
      GTEST_SKIP() << "no " << program << " on PATH (Debian: " << target.packages << ")";
    }
  }
  std::string hex, expected;
  for (unsigned at = 0; at < 96; at += 16) {
    std::vector<unsigned> bytes;
    for (unsigned k = at; k < at + 16; ++k) bytes.push_back((k * 37 + 0x81) & 0xFF);
    hex += testing_support::record(0, at, bytes) + "\n";
    for (const unsigned b : bytes)
      expected += "0123456789ABCDEF"[b >> 4], expected += "0123456789ABCDEF"[b & 15];
  }
  writeFile(dir_ / "fw.hex", hex + ":00000001FF\n");
  writeFile(dir_ / "main.c", kWordSource);
  const std::string elf = (dir_ / "app").string();
  for (const char* bits : {"16", "32"}) {
    for (const char* order : {"little", "big"}) {
      SCOPED_TRACE(std::string(bits) + ", " + order);
      ASSERT_EQ(run({kTool, "--quiet", std::string("--word=") + bits,
                     std::string("--word-order=") + order, "--header=" + (dir_ / "fw.h").string(),
                     (dir_ / "fw.hex").string(), (dir_ / "fw.c").string(), "fw"})
                    .status,
                0);
      std::vector<std::string> command = target.compiler;
      command.insert(command.end(),
                     {"-std=c99", "-Os", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-o", elf,
                      (dir_ / "main.c").string(), (dir_ / "fw.c").string()});
      const testing_support::RunResult cc = run(command);
      ASSERT_EQ(cc.status, 0) << cc.err;
      const testing_support::RunResult app =
          *target.runner == '\0' ? run({elf})
                                 : run({target.runner, "-m", "atmega328p", "-f", "16000000", elf});
      // simavr shows each line the UART sends on the error stream.
      const std::string said = app.out + app.err;
      std::string read;
      for (std::size_t at = said.find("B:"); at != std::string::npos; at = said.find("B:", at)) {
        at += 2;
        while (at < said.size() && std::isxdigit(static_cast<unsigned char>(said[at]))) {
          read += said[at++];
        }
      }
      EXPECT_EQ(read, expected) << said;
      const std::string words = std::to_string(96 / (std::string(bits) == "16" ? 2 : 4));
      EXPECT_NE(said.find(words + " " + words + " 96"), std::string::npos) << said;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, WordArrays, testing::ValuesIn(kWordTargets),
                         [](const testing::TestParamInfo<WordTarget>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
