// Firmware builds as users set them up: an ATmega328P and a Cortex-M4
// program, cross-compiled with ordinary toolchain files, embed an image
// through kestrabyne_embed(); the target's binutils read it back, and the
// programs run under simavr and qemu-system-arm.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::run;
using testing_support::RunResult;
using testing_support::summary;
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

class Firmware : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    if (testing_support::crossBuild())
      GTEST_SKIP() << "firmware builds run the build machine's tool";
    for (const char* tool : {"ninja", "cmake"}) {
      if (!testing_support::onPath(tool)) GTEST_SKIP() << "no " << tool << " on PATH";
    }
    TempDirTest::SetUp();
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

  // `text` with each run of blanks and line ends as one blank: CMake folds
  // long messages over lines.
  static std::string flat(const std::string& text) {
    std::string out;
    for (const char c : text) {
      const bool blank = c == ' ' || c == '\n';
      if (!blank || out.empty() || out.back() != ' ') out += blank ? ' ' : c;
    }
    return out;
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

  // How one firmware build is set up.
  struct Setup {
    // NOLINTNEXTLINE(google-explicit-constructor): rows of tables build these
    Setup(std::string way_ = "prebuilt", std::string options_ = "",
          std::vector<std::string> extra_ = {}, std::string hex_ = "image.hex",
          std::string generator_ = "Ninja", std::vector<std::string> env_ = {},
          std::vector<std::string> buildArgs_ = {})
        : way(std::move(way_)),
          options(std::move(options_)),
          extra(std::move(extra_)),
          hex(std::move(hex_)),
          generator(std::move(generator_)),
          env(std::move(env_)),
          buildArgs(std::move(buildArgs_)) {}
    std::string way;
    std::string options;             // kestrabyne_embed()'s, separated by ';'
    std::vector<std::string> extra;  // further settings for the configuration
    std::string hex;
    std::string generator;
    std::vector<std::string> env;  // NAME=VALUE for the configuration and the build
    std::vector<std::string> buildArgs;
  };

  // Configures and builds the firmware program; the output of both in `out`.
  RunResult build(const Chip& chip, const Setup& setup) {
    const std::string binary = (dir_ / ("build-" + std::to_string(++builds_))).string();
    last_ = binary;
    app_ = binary +
           (setup.generator.find("Multi-Config") != std::string::npos ? "/Debug/app" : "/app");
    std::vector<std::string> configure = {
        "cmake",
        "-S",
        kSource + "/tests/firmware",
        "-B",
        binary,
        "-G",
        setup.generator,
        "-DCMAKE_TOOLCHAIN_FILE=" + kSource + "/tests/firmware/" + chip.toolchain,
        "-DWAY=" + setup.way,
        "-DKESTRABYNE_SOURCE_DIR=" + kSource,
        "-DIMAGE_HEX=" + (dir_ / setup.hex).string(),
        "-DEMBED_OPTIONS=" + setup.options};
    configure.insert(configure.end(), setup.extra.begin(), setup.extra.end());
    RunResult r = run(inEnvironment(setup.env, configure));
    if (r.status != 0) return {r.status, r.out + r.err, ""};
    std::vector<std::string> command = {"cmake", "--build", binary};
    command.insert(command.end(), setup.buildArgs.begin(), setup.buildArgs.end());
    RunResult b = run(inEnvironment(setup.env, command));
    return {b.status, r.out + b.out + b.err, ""};
  }
  RunResult build(const Chip& chip, const std::string& way, const std::string& options,
                  const std::vector<std::string>& extra = {},
                  const std::string& hex = "image.hex") {
    return build(chip, Setup(way, options, extra, hex));
  }
  // The build folder of the last build, built again.
  RunResult rebuild() {
    const RunResult r = run({"cmake", "--build", last_});
    return {r.status, r.out + r.err, ""};
  }

  static std::vector<std::string> inEnvironment(const std::vector<std::string>& env,
                                                const std::vector<std::string>& command) {
    if (env.empty()) return command;
    std::vector<std::string> wrapped = {"cmake", "-E", "env"};
    wrapped.insert(wrapped.end(), env.begin(), env.end());
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
  }

  // The bytes of `symbol` in the program just built, read from its ELF file
  // through the section table.
  std::string readBack(const Chip& chip, const std::string& symbol) {
    const std::string elf = app_;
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

  std::string last_, app_;
  int builds_ = 0;
};

// The tool by each way there is (from the sources, built for the build
// machine and never with the target's compiler; installed; prebuilt), with
// each generator, from the directory that defines the target and from
// another, and with an SDK's compiler variables in the environment. Each
// build reads the image back and builds again as a null build.
TEST_F(Firmware, EachWayOfGettingTheTool) {
  const std::string bytes = makeImage(3000);
  const std::string packageDir = installPackage();
  const std::string prefix = (dir_ / "prefix").string();
  const std::string sdkFlags = "-mcpu=cortex-m4 -mthumb";
  const std::vector<std::string> sdk = {
      "CC=arm-none-eabi-gcc", "CXX=arm-none-eabi-g++", "CFLAGS=" + sdkFlags,
      "CXXFLAGS=" + sdkFlags + " --specs=nosys.specs", "LDFLAGS=--specs=nosys.specs"};
  const struct {
    const Chip& chip;
    const char* package;
    Setup setup;
  } cases[] = {
      {kAvr, "gcc-avr avr-libc", {"subdirectory", "PROGMEM"}},
      {kAvr, "gcc-avr avr-libc", {"package", "PROGMEM", {"-DKestrabyne_DIR=" + packageDir}}},
      {kAvr, "gcc-avr avr-libc", {"prebuilt", "PROGMEM", {"-DKESTRABYNE_EXECUTABLE=" + kTool}}},
      {kAvr,
       "gcc-avr avr-libc",
       {"fetchcontent", "PROGMEM", {}, "image.hex", "Unix Makefiles", {}, {"-j", "4"}}},
      {kAvr,
       "gcc-avr avr-libc",
       {"prebuilt",
        "PROGMEM",
        {"-DKESTRABYNE_EXECUTABLE=" + kTool, "-DEMBED_IN_SUBDIRECTORY=ON"},
        "image.hex",
        "Unix Makefiles"}},
      {kArm, "gcc-arm-none-eabi", {"fetchcontent", "", {}, "image.hex", "Ninja Multi-Config"}},
      {kArm, "gcc-arm-none-eabi", {"fetchcontent", "", {}, "image.hex", "Ninja", sdk}},
      {kArm, "gcc-arm-none-eabi", {"prefix", "", {"-DCMAKE_PREFIX_PATH=" + prefix}}},
      {kArm,
       "gcc-arm-none-eabi",
       {"prebuilt", "", {"-DKESTRABYNE_EXECUTABLE=" + kTool, "-DEMBED_IN_SUBDIRECTORY=ON"}}},
      {kAarch64,
       "g++-aarch64-linux-gnu",
       {"fetchcontent", "", {"-DKESTRABYNE_HOST_CXX_COMPILER=clang++"}}},
  };
  int ran = 0;
  for (const auto& c : cases) {
    const Setup& setup = c.setup;
    const auto given = [&](const std::string& setting) {
      return std::find(setup.extra.begin(), setup.extra.end(), setting) != setup.extra.end();
    };
    SCOPED_TRACE(std::string(c.chip.name) + ", " + setup.way + ", " + setup.generator +
                 (setup.env.empty() ? "" : ", an SDK's environment") +
                 (given("-DEMBED_IN_SUBDIRECTORY=ON") ? ", from a subdirectory" : ""));
    if (!have(c.chip, c.package)) continue;
    ++ran;
    const RunResult r = build(c.chip, setup);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(readBack(c.chip, "image") == bytes) << "the ELF's image differs";
    EXPECT_EQ(sizeConstant(c.chip), bytes.size());
    EXPECT_EQ(r.out.find("Kestrabyne: Tool to convert"), std::string::npos)
        << "banner in the build log";
    // make -j hands its job server down to the nested build.
    EXPECT_EQ(r.out.find("jobserver unavailable"), std::string::npos) << r.out;
    // A prebuilt tool is used as it is; nothing is built. A tool built from
    // the sources is a release build in one folder for every configuration.
    const std::string host = last_ + "/_deps/kestrabyne-build/host";
    EXPECT_EQ(fs::exists(host), setup.way == "fetchcontent");
    if (setup.way == "fetchcontent") {
      EXPECT_TRUE(fs::exists(host + "/bin/kestrabyne")) << "no tool in " << host << "/bin";
      const std::string cache = readFile(host + "/CMakeCache.txt");
      EXPECT_EQ(cache.find("arm-none-eabi"), std::string::npos)
          << "the nested build took the target's compiler";
      // A compiler named without a folder is the one on PATH.
      if (given("-DKESTRABYNE_HOST_CXX_COMPILER=clang++")) {
        EXPECT_NE(cache.find("CMAKE_CXX_COMPILER:STRING=/usr/bin/clang++"), std::string::npos)
            << cache.substr(cache.find("CMAKE_CXX_COMPILER"), 80);
      }
    }
    const RunResult again = rebuild();
    EXPECT_EQ(again.out.find("Embedding"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("Building C object"), std::string::npos) << again.out;
    if (&c.chip == &kAarch64 && testing_support::onPath("qemu-aarch64")) {
      const RunResult program = run({"qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", app_});
      EXPECT_EQ(program.out, "0\n" + summary(bytes) + "\n");
    }
  }
  if (ran == 0) GTEST_SKIP() << "no chip's tools on PATH";
}

// A build with nothing changed does nothing; a HEX file touched but not
// changed converts again and compiles nothing; a deleted folder of
// generated files is made again.
TEST_F(Firmware, RebuildsOnlyWhatChanged) {
  if (!have(kArm, "gcc-arm-none-eabi")) GTEST_SKIP() << "no gcc-arm-none-eabi";
  const std::string bytes = makeImage(3000);
  ASSERT_EQ(build(kArm, "prebuilt", "", {"-DKESTRABYNE_EXECUTABLE=" + kTool}).status, 0);
  EXPECT_NE(rebuild().out.find("ninja: no work to do"), std::string::npos);
  fs::last_write_time(dir_ / "image.hex",
                      fs::last_write_time(dir_ / "image.hex") + std::chrono::seconds(5));
  RunResult r = rebuild();
  EXPECT_NE(r.out.find("Embedding"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Building C object"), std::string::npos) << r.out;
  EXPECT_NE(rebuild().out.find("ninja: no work to do"), std::string::npos);
  fs::remove_all(last_ + "/kestrabyne_embed");
  r = rebuild();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(readBack(kArm, "image") == bytes);
}

// A native project that takes Kestrabyne by FetchContent installs its own
// files, none of Kestrabyne's.
TEST_F(Firmware, NativeProjectInstallsOnlyItsOwnFiles) {
  if (!testing_support::onPath("cc")) GTEST_SKIP() << "no C compiler (cc) on PATH";
  makeImage(100);
  const std::string binary = (dir_ / "native").string(), prefix = (dir_ / "installed").string();
  RunResult r = run({"cmake", "-S", kSource + "/tests/firmware", "-B", binary, "-G", "Ninja",
                     "-DWAY=fetchcontent", "-DKESTRABYNE_SOURCE_DIR=" + kSource,
                     "-DIMAGE_HEX=" + (dir_ / "image.hex").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(run({"cmake", "--build", binary}).status, 0);
  r = run({"cmake", "--install", binary, "--prefix", prefix});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> installed;
  for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
    if (!entry.is_directory()) installed.push_back(fs::relative(entry.path(), prefix).string());
  }
  EXPECT_EQ(installed, std::vector<std::string>{"bin/app"});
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
  const std::string sizes = run({"avr-size", "-A", app_}).out;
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
  const std::string table = run({"arm-none-eabi-readelf", "-S", "-W", app_}).out;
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
    const RunResult r = run({"simavr", "-m", "atmega328p", "-f", "16000000", app_});
    // simavr shows each line the UART sends, its line end as a dot.
    EXPECT_NE(r.err.find(summary(bytes) + "."), std::string::npos) << r.out << r.err;
  } else {
    std::cout << "[  SKIPPED ] the AVR program: no simavr or gcc-avr (Debian: simavr)\n";
  }
  if (have(kArm, "gcc-arm-none-eabi") && testing_support::onPath("qemu-system-arm")) {
    ASSERT_EQ(build(kArm, "prebuilt", "", prebuilt).status, 0);
    const RunResult r =
        run({"qemu-system-arm", "-machine", "mps2-an386", "-nographic", "-monitor", "none",
             "-serial", "none", "-semihosting-config", "enable=on,target=native", "-kernel", app_});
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
  const RunResult ran =
      run({"qemu-system-arm", "-machine", "mps2-an386", "-nographic", "-monitor", "none", "-serial",
           "none", "-semihosting-config", "enable=on,target=native", "-kernel", app_});
  EXPECT_EQ(ran.status, 0) << ran.err;
  std::string out = ran.out + ran.err;
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  EXPECT_NE(out.find(std::to_string(0x08004000) + "\n" + summary(bytes) + "\n"), std::string::npos)
      << out;
}

// A wrong size never passes: on AVR, avr-gcc allows one object 32,767 bytes
// and 65,536 do not fit its 16-bit unsigned int, and the build says so
// before the compiler does; Cortex-M holds them. An image without data (an
// AVR .eep of a program without EEPROM data) builds with size 0, and with a
// warning that names the file.
TEST_F(Firmware, SizeSafety) {
  const std::string large = makeImage(0x10000);
  makeImage(40 * 1024, "avr-object.hex");
  writeFile(dir_ / "empty.eep", ":00000001FF\n");
  const std::vector<std::string> prebuilt = {"-DKESTRABYNE_EXECUTABLE=" + kTool};
  const std::string emptyWarning = "empty.eep holds no data: the array is empty";
  bool ran = false;
  if (have(kAvr, "gcc-avr avr-libc")) {
    ran = true;
    const std::string objectLimit = "are more than the 32767 bytes avr-gcc allows one object";
    for (const char* hex : {"avr-object.hex", "image.hex"}) {
      SCOPED_TRACE(hex);
      const RunResult r = build(kAvr, "prebuilt", "PROGMEM", prebuilt, hex);
      EXPECT_NE(r.status, 0);
      const std::size_t ours = r.out.find(objectLimit);
      EXPECT_NE(ours, std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("error:"),
                r.out.find("error: static assertion failed: \"kestrabyne_embed: the "))
          << "another error came first:\n"
          << r.out;
    }
    const RunResult r = build(kAvr, "prebuilt", "PROGMEM", prebuilt);
    EXPECT_NE(r.out.find("kestrabyne_embed: the 65536 bytes of image.hex do not fit the unsigned "
                         "int of this target, the type of imageSize"),
              std::string::npos)
        << r.out;
    const RunResult empty = build(kAvr, "prebuilt", "PROGMEM", prebuilt, "empty.eep");
    ASSERT_EQ(empty.status, 0) << empty.out;
    EXPECT_EQ(sizeConstant(kAvr), 0u);
    EXPECT_NE(empty.out.find(emptyWarning), std::string::npos) << empty.out;
  }
  if (have(kArm, "gcc-arm-none-eabi")) {
    ran = true;
    const RunResult r = build(kArm, "prebuilt", "", prebuilt);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(sizeConstant(kArm), 0x10000u);
    EXPECT_TRUE(readBack(kArm, "image") == large);
    const RunResult empty = build(kArm, "prebuilt", "", prebuilt, "empty.eep");
    ASSERT_EQ(empty.status, 0) << empty.out;
    EXPECT_EQ(sizeConstant(kArm), 0u);
    EXPECT_NE(empty.out.find(emptyWarning), std::string::npos) << empty.out;
  }
  if (!ran) GTEST_SKIP() << "neither avr-gcc nor arm-none-eabi-gcc on PATH";
}

// What a project asks of kestrabyne_embed() and of the tool's settings is
// checked when it configures, with kestrabyne_embed's or Kestrabyne's own
// message; a setting put right takes effect in the same build folder.
TEST_F(Firmware, OptionsAreCheckedWhenConfiguring) {
  if (!have(kArm, "gcc-arm-none-eabi")) GTEST_SKIP();
  makeImage(16);
  writeFile(dir_ / "not-a-program", "");
  const std::string notAProgram = (dir_ / "not-a-program").string();
  const std::string prebuilt = "-DKESTRABYNE_EXECUTABLE=" + kTool;
  const struct {
    std::string options;
    std::vector<std::string> extra;
    std::string message;
  } cases[] = {
      {"ALIGN;3", {prebuilt}, "kestrabyne_embed: ALIGN '3' is no power of two"},
      {"ALIGN;0", {prebuilt}, "kestrabyne_embed: ALIGN '0' is no power of two"},
      {"ALIGN;16x", {prebuilt}, "kestrabyne_embed: ALIGN '16x' is no power of two"},
      {"SECTION;.fw image", {prebuilt}, "kestrabyne_embed: SECTION '.fw image' is no section name"},
      {"PROGMEM", {prebuilt}, "kestrabyne_embed: PROGMEM is for AVR targets built with avr-gcc"},
      {"FILL;0xFG",
       {prebuilt},
       "kestrabyne_embed: FILL '0xFG' is no number (decimal, or 0x and hex digits)"},
      {"START;first",
       {prebuilt},
       "kestrabyne_embed: START 'first' is no number (lowest, or an address"},
      {"ALIGN;256;ALIGN;512",
       {prebuilt},
       "kestrabyne_embed: ALIGN is given more than once for 'app'"},
      {"PROGMEM;PROGMEM",
       {prebuilt},
       "kestrabyne_embed: PROGMEM is given more than once for 'app'"},
      {"",
       {prebuilt, "-DEMBED_TWICE=ON"},
       "kestrabyne_embed: 'app' embeds an array named 'image' already; give each image its own "
       "NAME"},
      {"",
       {prebuilt, "-DEMBED_NAME=int"},
       "kestrabyne_embed: the array name 'int' is a keyword of C or C++"},
      {"",
       {prebuilt, "-DEMBED_NAME=class"},
       "kestrabyne_embed: the array name 'class' is a keyword of C or C++"},
      {"",
       {prebuilt, "-DEMBED_NAME=_Bool"},
       "kestrabyne_embed: the array name '_Bool' is a keyword of C or C++"},
      {"",
       {prebuilt, "-DEMBED_NAME=typeof"},
       "kestrabyne_embed: the array name 'typeof' is a keyword of C or C++"},
      {"",
       {"-DKESTRABYNE_EXECUTABLE=" + (dir_ / "none").string()},
       "Kestrabyne: KESTRABYNE_EXECUTABLE is '" + (dir_ / "none").string() +
           "', which does not exist"},
      {"",
       {"-DKESTRABYNE_EXECUTABLE=" + notAProgram},
       "Kestrabyne: KESTRABYNE_EXECUTABLE is '" + notAProgram + "', which is not executable"},
      {"",
       {"-DKESTRABYNE_EXECUTABLE=" + dir_.string()},
       "Kestrabyne: KESTRABYNE_EXECUTABLE is '" + dir_.string() +
           "', which is a folder, not a program"},
      {"",
       {"-DKESTRABYNE_EXECUTABLE=no-such-kestrabyne"},
       "Kestrabyne: KESTRABYNE_EXECUTABLE is 'no-such-kestrabyne', which is no program on PATH"},
      {"",
       {"-DKESTRABYNE_HOST_CXX_COMPILER=no-such-c++"},
       "Kestrabyne: KESTRABYNE_HOST_CXX_COMPILER is 'no-such-c++', which is no program on PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options + " " + c.extra.back());
    const std::string way =
        c.extra.back().rfind("-DKESTRABYNE_HOST", 0) == 0 ? "fetchcontent" : "prebuilt";
    const RunResult r = build(kArm, way, c.options, c.extra);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(flat(r.out).find(c.message), std::string::npos) << r.out;
  }
  // Put right in the same folder, by a name on PATH: the tool's folder.
  const std::string folder = fs::path(kTool).parent_path().string();
  const std::string path = "PATH=" + folder + ":" + std::getenv("PATH");
  RunResult r =
      run({"cmake", "-E", "env", path, "cmake", "-DKESTRABYNE_EXECUTABLE=kestrabyne", last_});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(rebuild().status, 0);
  EXPECT_NE(readFile(last_ + "/build.ninja").find("-DTOOL=" + kTool + " "), std::string::npos)
      << "the build runs another tool";
}

// A tool that fails or is gone says so, naming the tool and the file, with
// the tool's own message.
TEST_F(Firmware, ToolFailuresAreNamed) {
  if (!have(kArm, "gcc-arm-none-eabi")) GTEST_SKIP();
  makeImage(16);
  const fs::path tool = dir_ / "tool" / "kestrabyne";
  fs::create_directories(tool.parent_path());
  fs::copy_file(kTool, tool);
  ASSERT_EQ(build(kArm, "prebuilt", "", {"-DKESTRABYNE_EXECUTABLE=" + tool.string()}).status, 0);
  writeFile(dir_ / "image.hex", ":0100000001FE\n:01000100GGFE\n");
  RunResult r = rebuild();
  EXPECT_NE(r.status, 0);
  EXPECT_NE(flat(r.out).find("kestrabyne_embed: the tool " + tool.string() + " failed on " +
                             (dir_ / "image.hex").string() +
                             ": kestrabyne: " + (dir_ / "image.hex").string() +
                             ":2:10: error: expected 2 hexadecimal digits for data byte 1"),
            std::string::npos)
      << r.out;
  // Gone: the build names it, and so does the conversion step on its own.
  fs::remove(tool);
  r = rebuild();
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find(tool.string()), std::string::npos) << r.out;
  r = run({"cmake", "-DTOOL=" + tool.string(), "-DHEX=" + (dir_ / "image.hex").string(),
           "-DSETTINGS=" + last_ + "/CMakeFiles/kestrabyne_embed/app/image.cmake",
           "-DSOURCE=" + (dir_ / "out" / "image.c").string(), "-P",
           kSource + "/cmake/KestrabyneRun.cmake"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(flat(r.err).find("kestrabyne_embed: cannot convert " + (dir_ / "image.hex").string() +
                             ": the tool " + tool.string() + " does not exist"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("No such file or directory"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "out" / "image.c"));
}

}  // namespace
