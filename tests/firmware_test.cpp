// Firmware builds as users set them up: an ATmega328P and a Cortex-M4
// program, cross-compiled with ordinary toolchain files, embed an image
// through kestrabyne_embed(); the target's binutils read it back, and the
// programs run under simavr and qemu-system-arm.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::run;
using testing_support::RunResult;
using testing_support::writeFile;

const std::string kTool = KESTRABYNE_EXE;
const std::string kSource = KESTRABYNE_SOURCE_DIR;

struct Chip {
  const char* name;
  const char* toolchain;  // in tests/firmware
  const char* prefix;     // of its binutils
};
const Chip kAvr = {"ATmega328P", "avr-atmega328p.cmake", "avr-"};
const Chip kArm = {"Cortex-M4", "cortex-m4.cmake", "arm-none-eabi-"};
// A hosted target whose toolchain file names an emulator, which must not run
// the build machine's tool.
const Chip kAarch64 = {"aarch64 Linux", "../../cmake/toolchains/aarch64-linux-gnu.cmake",
                       "aarch64-linux-gnu-"};

// The length and checksum the programs print.
std::string summary(const std::string& bytes) {
  unsigned long long sum = 0;
  for (const unsigned char b : bytes) sum = (sum * 31u + b) % 4294967291u;
  return std::to_string(bytes.size()) + " " + std::to_string(sum);
}

class Firmware : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::crossBuild())
      GTEST_SKIP() << "firmware builds run the build machine's tool";
    for (const char* tool : {"ninja", "cmake"}) {
      if (!testing_support::onPath(tool)) GTEST_SKIP() << "no " << tool << " on PATH";
    }
    dir_ = testing_support::makeTempDir();
  }
  void TearDown() override {
    if (!dir_.empty()) testing_support::removeTempDir(dir_);
  }

  // Skips the test unless the chip's compiler and binutils are there.
  bool have(const Chip& chip, const char* package) {
    for (const std::string tool : {"gcc", "objdump", "readelf"}) {
      if (!testing_support::onPath(chip.prefix + tool)) {
        std::cout << "[  SKIPPED ] no " << chip.prefix << tool << " on PATH (Debian: " << package
                  << ")\n";
        return false;
      }
    }
    return true;
  }

  // Random bytes as a HEX file; returns the bytes.
  std::string makeImage(std::size_t size, const std::string& name = "image.hex") {
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes(size, '\0'), hex;
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    for (std::size_t at = 0; at < size; at += 16) {
      std::vector<unsigned> record;
      for (std::size_t k = at; k < std::min(size, at + 16); ++k) {
        record.push_back(static_cast<unsigned char>(bytes[k]));
      }
      hex += testing_support::record(0, static_cast<unsigned>(at), record) + "\n";
    }
    writeFile(dir_ / name, hex + ":00000001FF\n");
    return bytes;
  }

  // Configures and builds the firmware program; the output of both in `out`.
  RunResult build(const Chip& chip, const std::string& way, const std::string& options,
                  const std::vector<std::string>& extra = {},
                  const std::string& hex = "image.hex") {
    const std::string binary = (dir_ / ("build-" + std::to_string(++builds_))).string();
    last_ = binary;
    std::vector<std::string> configure = {
        "cmake",
        "-S",
        kSource + "/tests/firmware",
        "-B",
        binary,
        "-G",
        "Ninja",
        "-DCMAKE_TOOLCHAIN_FILE=" + kSource + "/tests/firmware/" + chip.toolchain,
        "-DWAY=" + way,
        "-DKESTRABYNE_SOURCE_DIR=" + kSource,
        "-DIMAGE_HEX=" + (dir_ / hex).string(),
        "-DEMBED_OPTIONS=" + options};
    configure.insert(configure.end(), extra.begin(), extra.end());
    RunResult r = run(configure);
    if (r.status != 0) return {r.status, r.out + r.err, ""};
    RunResult b = run({"cmake", "--build", binary});
    return {b.status, r.out + b.out + b.err, ""};
  }

  // The bytes of `symbol` in the program just built, read from its ELF file
  // through the section table.
  std::string readBack(const Chip& chip, const std::string& symbol) {
    const std::string elf = last_ + "/app";
    std::istringstream symbols(run({chip.prefix + std::string("objdump"), "-t", elf}).out);
    std::string section;
    unsigned long long address = 0, size = 0;
    for (std::string line; std::getline(symbols, line);) {
      std::istringstream fields(line);
      std::vector<std::string> words;
      for (std::string w; fields >> w;) words.push_back(w);
      if (words.size() >= 4 && words.back() == symbol) {
        address = std::stoull(words[0], nullptr, 16);
        size = std::stoull(words[words.size() - 2], nullptr, 16);
        section = words[words.size() - 3];
      }
    }
    std::istringstream sections(run({chip.prefix + std::string("objdump"), "-h", elf}).out);
    for (std::string line; std::getline(sections, line);) {
      std::istringstream fields(line);
      std::string index, name, length, vma, lma, offset;
      if (fields >> index >> name >> length >> vma >> lma >> offset && name == section) {
        const std::string file = readFile(elf);
        const auto at = std::stoull(offset, nullptr, 16) + address - std::stoull(vma, nullptr, 16);
        return file.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(size));
      }
    }
    return "no symbol " + symbol;
  }

  unsigned long long sizeConstant(const Chip& chip) {
    const std::string bytes = readBack(chip, "imageSize");
    unsigned long long value = 0;
    for (std::size_t k = bytes.size(); k-- > 0;)
      value = value << 8 | static_cast<unsigned char>(bytes[k]);
    return value;
  }

  std::string installPackage() {
    const std::string prefix = (dir_ / "prefix").string();
    const RunResult r = run({"cmake", "--install", KESTRABYNE_BUILD_DIR, "--prefix", prefix});
    EXPECT_EQ(r.status, 0) << r.err;
    return prefix + "/lib/cmake/Kestrabyne";
  }

  fs::path dir_;
  std::string last_;
  int builds_ = 0;
};

// The tool by each way there is: from the sources (built for the build
// machine, never with the target's compiler), installed, or prebuilt.
TEST_F(Firmware, EachWayOfGettingTheTool) {
  const std::string bytes = makeImage(3000);
  const std::string packageDir = installPackage();
  const struct {
    const Chip& chip;
    const char* package;
    std::string way, options;
  } cases[] = {
      {kAvr, "gcc-avr avr-libc", "subdirectory", "PROGMEM"},
      {kAvr, "gcc-avr avr-libc", "package", "PROGMEM"},
      {kAvr, "gcc-avr avr-libc", "prebuilt", "PROGMEM"},
      {kArm, "gcc-arm-none-eabi", "fetchcontent", ""},
      {kArm, "gcc-arm-none-eabi", "package", ""},
      {kArm, "gcc-arm-none-eabi", "prebuilt", ""},
      {kAarch64, "g++-aarch64-linux-gnu", "fetchcontent", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chip.name) + ", " + c.way);
    if (!have(c.chip, c.package)) continue;
    std::vector<std::string> extra;
    if (c.way == "package") extra.push_back("-DKestrabyne_DIR=" + packageDir);
    if (c.way == "prebuilt") extra.push_back("-DKESTRABYNE_EXECUTABLE=" + kTool);
    const RunResult r = build(c.chip, c.way, c.options, extra);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(readBack(c.chip, "image") == bytes) << "the ELF's image differs";
    EXPECT_EQ(sizeConstant(c.chip), bytes.size());
    EXPECT_EQ(r.out.find("Kestrabyne: Tool to convert"), std::string::npos)
        << "banner in the build log";
    // A prebuilt tool is used as it is; nothing is built.
    EXPECT_EQ(fs::exists(last_ + "/_deps/kestrabyne-build/host"), c.way == "fetchcontent");
    if (&c.chip == &kAarch64 && testing_support::onPath("qemu-aarch64")) {
      const RunResult program =
          run({"qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", last_ + "/app"});
      EXPECT_EQ(program.out, "0\n" + summary(bytes) + "\n");
    }
  }
}

// On AVR, const data goes to RAM unless it is PROGMEM: 20 KiB only link
// from flash, and the RAM image does not grow.
TEST_F(Firmware, ProgmemKeepsTheImageInFlash) {
  if (!have(kAvr, "gcc-avr avr-libc")) GTEST_SKIP();
  const std::string bytes = makeImage(20 * 1024);
  const std::vector<std::string> prebuilt = {"-DKESTRABYNE_EXECUTABLE=" + kTool};
  const RunResult inFlash = build(kAvr, "prebuilt", "PROGMEM", prebuilt);
  ASSERT_EQ(inFlash.status, 0) << inFlash.out;
  EXPECT_TRUE(readBack(kAvr, "image") == bytes);
  std::string wrapperObject;
  for (const auto& entry : fs::recursive_directory_iterator(last_)) {
    if (entry.path().filename().string().rfind("image_embed.c.", 0) == 0)
      wrapperObject = entry.path().string();
  }
  const std::string symbols = run({"avr-objdump", "-t", wrapperObject}).out;
  EXPECT_NE(symbols.find(".progmem.data\t00005000 image"), std::string::npos) << symbols;
  const std::string sizes = run({"avr-size", "-A", last_ + "/app"}).out;
  std::istringstream lines(sizes);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name;
    unsigned long size = 0;
    if (fields >> name >> size && name == ".data") {
      EXPECT_LT(size, 64u) << sizes;
    }
  }
  const RunResult inRam = build(kAvr, "prebuilt", "", prebuilt);
  EXPECT_NE(inRam.status, 0);
  EXPECT_NE(inRam.out.find("region `data'"), std::string::npos) << inRam.out;
}

TEST_F(Firmware, SectionAndAlignment) {
  if (!have(kArm, "gcc-arm-none-eabi")) GTEST_SKIP();
  const std::string bytes = makeImage(3000);
  const RunResult r =
      build(kArm, "prebuilt", "SECTION;.fw_image;ALIGN;256", {"-DKESTRABYNE_EXECUTABLE=" + kTool});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string table = run({"arm-none-eabi-readelf", "-S", "-W", last_ + "/app"}).out;
  std::istringstream lines(table);
  bool found = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" .fw_image ") == std::string::npos) continue;
    found = true;
    std::istringstream fields(line.substr(line.find(".fw_image")));
    std::string name, type, address, offset, size, entry, flags, link, info, align;
    fields >> name >> type >> address >> offset >> size >> entry >> flags >> link >> info >> align;
    EXPECT_EQ(std::stoul(size, nullptr, 16), bytes.size()) << line;
    EXPECT_EQ(align, "256") << line;
    EXPECT_EQ(std::stoul(address, nullptr, 16) % 256, 0u) << line;
  }
  EXPECT_TRUE(found) << table;
  EXPECT_TRUE(readBack(kArm, "image") == bytes);
}

// The programs read the image through the header as they run, on AVR from
// flash with pgm_read_byte.
TEST_F(Firmware, ProgramsReadTheImageWhenTheyRun) {
  const std::string bytes = makeImage(3000);
  const std::vector<std::string> prebuilt = {"-DKESTRABYNE_EXECUTABLE=" + kTool};
  if (have(kAvr, "gcc-avr avr-libc") && testing_support::onPath("simavr")) {
    ASSERT_EQ(build(kAvr, "prebuilt", "PROGMEM", prebuilt).status, 0);
    const RunResult r = run({"simavr", "-m", "atmega328p", "-f", "16000000", last_ + "/app"});
    // simavr shows each line the UART sends, its line end as a dot.
    EXPECT_NE(r.err.find(summary(bytes) + "."), std::string::npos) << r.out << r.err;
  } else {
    std::cout << "[  SKIPPED ] the AVR program: no simavr or gcc-avr (Debian: simavr)\n";
  }
  if (have(kArm, "gcc-arm-none-eabi") && testing_support::onPath("qemu-system-arm")) {
    ASSERT_EQ(build(kArm, "prebuilt", "", prebuilt).status, 0);
    const RunResult r = run({"qemu-system-arm", "-machine", "mps2-an386", "-nographic", "-monitor",
                             "none", "-serial", "none", "-semihosting-config",
                             "enable=on,target=native", "-kernel", last_ + "/app"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = r.out + r.err;  // semihosting writes to the error stream
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    EXPECT_NE(out.find(summary(bytes) + "\n"), std::string::npos) << r.out << r.err;
  } else {
    std::cout << "[  SKIPPED ] the Cortex-M program: no qemu-system-arm or gcc-arm-none-eabi\n";
  }
}

// A bootloader's application past 64 KiB, from its first byte, gaps filled
// as erased flash: the Cortex-M program reads objcopy's filled binary back
// as it runs, and the address of its element 0.
TEST_F(Firmware, EmbedsAnApplicationPast64KiB) {
  if (!have(kArm, "gcc-arm-none-eabi")) GTEST_SKIP() << "no gcc-arm-none-eabi";
  if (!testing_support::onPath("qemu-system-arm")) GTEST_SKIP() << "no qemu-system-arm";
  const std::string missing = testing_support::makeCortexMProgram(dir_, "app");
  if (!missing.empty()) GTEST_SKIP() << missing;
  const RunResult objcopy = run({"arm-none-eabi-objcopy", "-O", "binary", "--gap-fill", "0xFF",
                                 (dir_ / "app.elf").string(), (dir_ / "app.bin").string()});
  ASSERT_EQ(objcopy.status, 0) << objcopy.err;
  const std::string bytes = readFile(dir_ / "app.bin");
  ASSERT_GT(bytes.size(), 0x10000u);
  const RunResult r = build(kArm, "prebuilt", "FILL;0xFF;START;lowest",
                            {"-DKESTRABYNE_EXECUTABLE=" + kTool}, "app.hex");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(readBack(kArm, "image") == bytes);
  const RunResult ran = run({"qemu-system-arm", "-machine", "mps2-an386", "-nographic", "-monitor",
                             "none", "-serial", "none", "-semihosting-config",
                             "enable=on,target=native", "-kernel", last_ + "/app"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  std::string out = ran.out + ran.err;
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  EXPECT_NE(out.find(std::to_string(0x08004000) + "\n" + summary(bytes) + "\n"), std::string::npos)
      << out;
}

// A wrong size never passes: 65,536 bytes do not fit AVR's 16-bit unsigned
// int, and the build says so; Cortex-M holds them. An image without data (an
// AVR .eep of a program without EEPROM data) builds with size 0.
TEST_F(Firmware, SizeSafety) {
  const std::string large = makeImage(0x10000);
  writeFile(dir_ / "empty.eep", ":00000001FF\n");
  const std::vector<std::string> prebuilt = {"-DKESTRABYNE_EXECUTABLE=" + kTool};
  if (have(kAvr, "gcc-avr avr-libc")) {
    const RunResult r = build(kAvr, "prebuilt", "PROGMEM", prebuilt);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("kestrabyne_embed: the 65536 bytes of image.hex do not fit the unsigned "
                         "int of this target, the type of imageSize"),
              std::string::npos)
        << r.out;
    const RunResult empty = build(kAvr, "prebuilt", "PROGMEM", prebuilt, "empty.eep");
    ASSERT_EQ(empty.status, 0) << empty.out;
    EXPECT_EQ(sizeConstant(kAvr), 0u);
  }
  if (have(kArm, "gcc-arm-none-eabi")) {
    const RunResult r = build(kArm, "prebuilt", "", prebuilt);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(sizeConstant(kArm), 0x10000u);
    EXPECT_TRUE(readBack(kArm, "image") == large);
    const RunResult empty = build(kArm, "prebuilt", "", prebuilt, "empty.eep");
    ASSERT_EQ(empty.status, 0) << empty.out;
    EXPECT_EQ(sizeConstant(kArm), 0u);
  }
}

TEST_F(Firmware, OptionsAreCheckedWhenConfiguring) {
  if (!have(kArm, "gcc-arm-none-eabi")) GTEST_SKIP();
  makeImage(16);
  const struct {
    std::string options, message;
  } cases[] = {
      {"ALIGN;3", "kestrabyne_embed: ALIGN '3' is no power of two"},
      {"ALIGN;0", "kestrabyne_embed: ALIGN '0' is no power of two"},
      {"ALIGN;16x", "kestrabyne_embed: ALIGN '16x' is no power of two"},
      {"SECTION;.fw image", "kestrabyne_embed: SECTION '.fw image' is no section name"},
      {"PROGMEM", "kestrabyne_embed: PROGMEM is for AVR targets built with avr-gcc"},
      {"FILL;0xFG", "kestrabyne_embed: FILL '0xFG' is no number (decimal, or 0x and hex digits)"},
      {"START;first", "kestrabyne_embed: START 'first' is no number (lowest, or an address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const RunResult r = build(kArm, "prebuilt", c.options, {"-DKESTRABYNE_EXECUTABLE=" + kTool});
    EXPECT_NE(r.status, 0);
    std::string flat = r.out;  // CMake folds long messages over lines
    for (std::size_t at; (at = flat.find("\n  ")) != std::string::npos;) flat.replace(at, 3, " ");
    EXPECT_NE(flat.find(c.message), std::string::npos) << r.out;
  }
}

}  // namespace
