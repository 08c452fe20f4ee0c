// Firmware builds as users set them up: an ATmega328P and a Cortex-M4
// program, cross-compiled with ordinary toolchain files, embed an image
// through kestrabyne_embed(); the target's binutils read it back, and the
// programs run under simavr and qemu-system-arm.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "compression.h"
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
  const char* prefix;     // of its compiler and binutils
  const char* package;    // Debian's, for a message when they are missing
};
const Chip kAvr = {"ATmega328P", "avr-atmega328p.cmake", "avr-", "gcc-avr avr-libc"};
const Chip kArm = {"Cortex-M4", "cortex-m4.cmake", "arm-none-eabi-", "gcc-arm-none-eabi"};
// A hosted target whose toolchain file names an emulator, which must not run
// the build machine's tool.
const Chip kAarch64 = {"aarch64 Linux", "../../cmake/toolchains/linux-cross.cmake",
                       "aarch64-linux-gnu-", "g++-aarch64-linux-gnu"};

// Which of the chip's compiler and binutils are missing, or "".
std::string missingTools(const Chip& chip) {
  for (const std::string tool : {"gcc", "objdump", "readelf"}) {
    if (!testing_support::onPath(chip.prefix + tool)) {
      return std::string("no ") + chip.prefix + tool + " on PATH (Debian: " + chip.package + ")";
    }
  }
  return "";
}

// Skips the whole test unless the chip's tools are there: one test, one
// chip, so that a skip only ever means that nothing ran.
#define REQUIRE_TOOLS(chip)                          \
  do {                                               \
    const std::string missing_ = missingTools(chip); \
    if (!missing_.empty()) GTEST_SKIP() << missing_; \
  } while (false)
#define REQUIRE_PROGRAM(program)                                                           \
  do {                                                                                     \
    if (!testing_support::onPath(program)) GTEST_SKIP() << "no " << program << " on PATH"; \
  } while (false)

// How one firmware build is set up.
struct BuildSetup {
  // NOLINTNEXTLINE(google-explicit-constructor): rows of tables build these
  BuildSetup(std::string way_ = "prebuilt", std::string options_ = "",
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
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    return writeImage(bytes, name);
  }

  // `bytes` from address 0 as a HEX file; returns them.
  std::string writeImage(const std::string& bytes, const std::string& name = "image.hex") {
    std::string hex;
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
      if (at % 0x10000 == 0 && at != 0) {
        const auto base = static_cast<unsigned>(at >> 16);
        hex += testing_support::record(0x04, 0, {base >> 8, base & 0xFF}) + "\n";
      }
      std::vector<unsigned> record;
      for (std::size_t k = at; k < std::min(bytes.size(), at + 16); ++k) {
        record.push_back(static_cast<unsigned char>(bytes[k]));
      }
      hex += testing_support::record(0, static_cast<unsigned>(at & 0xFFFF), record) + "\n";
    }
    writeFile(dir_ / name, hex + ":00000001FF\n");
    return bytes;
  }

  // Configures and builds the firmware program; the output of both in `out`.
  RunResult build(const Chip& chip, const BuildSetup& setup) {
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
    return build(chip, BuildSetup(way, options, extra, hex));
  }
  // The build folder of the last build, built again.
  RunResult rebuild(const std::vector<std::string>& buildArgs = {}) {
    std::vector<std::string> command = {"cmake", "--build", last_};
    command.insert(command.end(), buildArgs.begin(), buildArgs.end());
    const RunResult r = run(command);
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

  // An image without data (an AVR .eep of a program without EEPROM data)
  // builds with size 0 and the tool's one warning; a file of no records at
  // all, which LENIENT lets pass, builds with the tool's warnings, naming
  // the file.
  void expectEmptyImageBuilds(const Chip& chip, const std::string& options) {
    writeFile(dir_ / "empty.eep", ":00000001FF\n");
    const RunResult empty =
        build(chip, "prebuilt", options, {"-DKESTRABYNE_EXECUTABLE=" + kTool}, "empty.eep");
    ASSERT_EQ(empty.status, 0) << empty.out;
    EXPECT_EQ(sizeConstant(chip), 0u);
    const std::string noData =
        "empty.eep: warning: the file holds no data records; the image is empty";
    const std::size_t warned = empty.out.find(noData);
    EXPECT_NE(warned, std::string::npos) << empty.out;
    // As a CMake warning of the build, which IDEs list as one.
    const std::size_t shown = empty.out.find("kestrabyne_embed: the tool warns of empty.eep:");
    EXPECT_LT(shown, warned) << empty.out;
    EXPECT_LT(empty.out.rfind("CMake Warning", shown), shown) << empty.out;
    EXPECT_EQ(empty.out.find(noData, warned + 1), std::string::npos) << empty.out;
    writeFile(dir_ / "nothing.eep", "");
    const RunResult nothing = build(chip, "prebuilt", options + ";LENIENT",
                                    {"-DKESTRABYNE_EXECUTABLE=" + kTool}, "nothing.eep");
    ASSERT_EQ(nothing.status, 0) << nothing.out;
    EXPECT_EQ(sizeConstant(chip), 0u);
    EXPECT_NE(
        nothing.out.find("nothing.eep: warning: the file holds no records; the image is empty"),
        std::string::npos)
        << nothing.out;
  }

  // What the Cortex-M program just built prints under qemu-system-arm,
  // through semihosting on the error stream, CRs dropped; it must exit 0.
  std::string runOnCortexM() {
    const RunResult r =
        run({"qemu-system-arm", "-machine", "mps2-an386", "-nographic", "-monitor", "none",
             "-serial", "none", "-semihosting-config", "enable=on,target=native", "-kernel", app_});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = r.out + r.err;
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return out;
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

// One way of getting the tool into a firmware build. In `extra` and `env`,
// @PACKAGE@ stands for the installed package's folder, @PREFIX@ for its
// prefix, @TOOL@ for the tool, @TOOLDIR@ for its folder, @PATH@ for PATH and
// @PRELUDE@ for a file that sets variables of the names the build layer
// once used itself.
struct Way {
  const char* name;
  const Chip* chip;
  BuildSetup setup;
  bool sdk = false;          // an SDK's compiler variables in the environment
  bool editSources = false;  // the tool's sources change after the first build
};

void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

const std::vector<Way>& ways() {
  static const std::vector<Way> table = {
      {"AvrSubdirectory", &kAvr, {"subdirectory", "PROGMEM"}},
      {"AvrPackage", &kAvr, {"package", "PROGMEM", {"-DKestrabyne_DIR=@PACKAGE@"}}},
      {"AvrPrebuilt", &kAvr, {"prebuilt", "PROGMEM", {"-DKESTRABYNE_EXECUTABLE=@TOOL@"}}},
      {"AvrFetchContentMakeJobs",
       &kAvr,
       {"fetchcontent", "PROGMEM", {}, "image.hex", "Unix Makefiles", {}, {"-j", "4"}},
       false,
       true},
      {"AvrPrebuiltMakeFromSubdirectory",
       &kAvr,
       {"prebuilt",
        "PROGMEM",
        {"-DKESTRABYNE_EXECUTABLE=@TOOL@", "-DEMBED_IN_SUBDIRECTORY=ON"},
        "image.hex",
        "Unix Makefiles"}},
      {"ArmFetchContentMultiConfig",
       &kArm,
       {"fetchcontent", "", {}, "image.hex", "Ninja Multi-Config"}},
      {"ArmFetchContentSdkEnvironment", &kArm, {"fetchcontent"}, true, true},
      {"ArmPrefix", &kArm, {"prefix", "", {"-DCMAKE_PREFIX_PATH=@PREFIX@"}}},
      {"ArmPrebuiltFromSubdirectory",
       &kArm,
       {"prebuilt", "", {"-DKESTRABYNE_EXECUTABLE=@TOOL@", "-DEMBED_IN_SUBDIRECTORY=ON"}}},
      // The settings' programs named without a folder, with a project's own
      // variables of short names set (@PRELUDE@): neither steers the search.
      {"ArmPrebuiltOnPathAmongShortNames",
       &kArm,
       {"subdirectory",
        "",
        {"-DKESTRABYNE_EXECUTABLE=kestrabyne", "-DPRELUDE=@PRELUDE@"},
        "image.hex",
        "Ninja",
        {"PATH=@TOOLDIR@:@PATH@"}}},
      {"Aarch64HostCompilerAmongShortNames",
       &kAarch64,
       {"fetchcontent",
        "",
        {"-DKESTRABYNE_CROSS_TRIPLET=aarch64-linux-gnu", "-DKESTRABYNE_HOST_CXX_COMPILER=clang++",
         "-DPRELUDE=@PRELUDE@"}}},
  };
  return table;
}

class FirmwareWay : public Firmware, public testing::WithParamInterface<Way> {
 protected:
  // The tool's own sources in a folder of the test's, for a test that
  // changes them.
  std::string copySources() {
    const fs::path copy = dir_ / "kestrabyne";
    fs::create_directories(copy);
    for (const char* part : {"CMakeLists.txt", "cmake", "src"}) {
      fs::copy(fs::path(kSource) / part, copy / part, fs::copy_options::recursive);
    }
    return copy.string();
  }

  // True when the build did nothing: Ninja says so and nothing else; make
  // runs no step.
  static bool nullBuild(const BuildSetup& setup, const RunResult& r) {
    if (setup.generator.rfind("Ninja", 0) == 0) return r.out == "ninja: no work to do.\n";
    for (const char* step : {"Performing", "Embedding", "Building", "Linking"}) {
      if (r.out.find(step) != std::string::npos) return false;
    }
    return r.status == 0;
  }
};

// The tool by each way there is (from the sources, built for the build
// machine and never with the target's compiler; installed; prebuilt), with
// each generator, from the directory that defines the target and from
// another, and with an SDK's compiler variables in the environment. Each
// build reads the image back, then builds again as a null build; where the
// tool comes from sources that then change, it is built again and converts
// again.
TEST_P(FirmwareWay, GetsTheTool) {
  const Way& way = GetParam();
  REQUIRE_TOOLS(*way.chip);
  const std::string bytes = makeImage(3000);
  BuildSetup setup = way.setup;
  const bool installed = setup.way == "package" || setup.way == "prefix";
  const std::string packageDir = installed ? installPackage() : "";
  std::string prelude;
  for (const char* name : {"found",
                           "value",
                           "path",
                           "prebuilt",
                           "compiler",
                           "tool",
                           "host_dir",
                           "args",
                           "from",
                           "setting",
                           "out",
                           "build",
                           "generator_args",
                           "clean_environment",
                           "name",
                           "hex",
                           "hex_name",
                           "dir",
                           "source",
                           "header",
                           "wrapper",
                           "state",
                           "settings",
                           "stamp",
                           "run",
                           "target",
                           "language",
                           "attributes",
                           "tool_build",
                           "names",
                           "seen",
                           "index",
                           "word",
                           "number",
                           "identifier",
                           "keywords",
                           "single_value",
                           "arg_HEX",
                           "arg_NAME",
                           "arg_FILL",
                           "arg_START",
                           "arg_END",
                           "arg_PROGMEM",
                           "arg_SECTION",
                           "arg_ALIGN",
                           "arg_UNPARSED_ARGUMENTS"}) {
    prelude += std::string("set(") + name + " /usr/bin/false)\n";
  }
  writeFile(dir_ / "prelude.cmake", prelude);
  const std::map<std::string, std::string> values = {
      {"@PACKAGE@", packageDir},
      {"@PREFIX@", (dir_ / "prefix").string()},
      {"@TOOLDIR@", fs::path(kTool).parent_path().string()},
      {"@TOOL@", kTool},
      {"@PATH@", std::getenv("PATH")},
      {"@PRELUDE@", (dir_ / "prelude.cmake").string()}};
  for (std::vector<std::string>* settings : {&setup.extra, &setup.env}) {
    for (std::string& setting : *settings) {
      for (const auto& [name, value] : values) {
        const std::size_t at = setting.find(name);
        if (at != std::string::npos) setting.replace(at, name.size(), value);
      }
    }
  }
  if (way.sdk) {
    const std::string flags = "-mcpu=cortex-m4 -mthumb";
    setup.env = {"CC=arm-none-eabi-gcc", "CXX=arm-none-eabi-g++", "CFLAGS=" + flags,
                 "CXXFLAGS=" + flags + " --specs=nosys.specs", "LDFLAGS=--specs=nosys.specs"};
  }
  const std::string sources = way.editSources ? copySources() : "";
  if (!sources.empty()) setup.extra.push_back("-DKESTRABYNE_SOURCE_DIR=" + sources);
  const auto given = [&](const std::string& setting) {
    return std::find(setup.extra.begin(), setup.extra.end(), setting) != setup.extra.end();
  };

  const RunResult r = build(*way.chip, setup);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(readBack(*way.chip, "image") == bytes) << "the ELF's image differs";
  EXPECT_EQ(sizeConstant(*way.chip), bytes.size());
  EXPECT_EQ(r.out.find("Kestrabyne: Tool to convert"), std::string::npos)
      << "banner in the build log";
  // make -j hands its job server down to the nested build.
  EXPECT_EQ(r.out.find("jobserver unavailable"), std::string::npos) << r.out;
  // A prebuilt tool is used as it is; nothing is built. A tool built from
  // the sources is a release build in one folder for every configuration.
  const std::string host = last_ + "/_deps/kestrabyne-build/host";
  EXPECT_EQ(fs::exists(host), setup.way == "fetchcontent");
  // A prebuilt tool, however named, is this build's tool.
  if (setup.generator == "Ninja" &&
      std::any_of(setup.extra.begin(), setup.extra.end(), [](const std::string& setting) {
        return setting.rfind("-DKESTRABYNE_EXECUTABLE=", 0) == 0;
      })) {
    EXPECT_NE(readFile(last_ + "/build.ninja").find("-DTOOL=" + kTool + " "), std::string::npos)
        << "the build runs another tool";
  }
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
  const RunResult again = rebuild(setup.buildArgs);
  EXPECT_TRUE(nullBuild(setup, again)) << "the second build did work:\n" << again.out;
  if (way.chip == &kAarch64 && testing_support::onPath("qemu-aarch64")) {
    const RunResult program = run({"qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", app_});
    EXPECT_EQ(program.out, "0\n" + summary(bytes) + "\n");
  }
  if (sources.empty()) return;
  std::ofstream(fs::path(sources) / "src" / "text.cpp", std::ios::app) << "// changed\n";
  const RunResult changed = rebuild(setup.buildArgs);
  ASSERT_EQ(changed.status, 0) << changed.out;
  EXPECT_NE(changed.out.find("Performing build step for 'kestrabyne_host'"), std::string::npos)
      << changed.out;
  EXPECT_NE(changed.out.find("Embedding"), std::string::npos) << changed.out;
  EXPECT_TRUE(readBack(*way.chip, "image") == bytes);
  const RunResult still = rebuild(setup.buildArgs);
  EXPECT_TRUE(nullBuild(setup, still)) << "the build after the change did work again:\n"
                                       << still.out;
}

INSTANTIATE_TEST_SUITE_P(Ways, FirmwareWay, testing::ValuesIn(ways()),
                         [](const testing::TestParamInfo<Way>& row) { return row.param.name; });

// A build with nothing changed does nothing; a HEX file touched but not
// changed converts again and compiles nothing; changed bytes compile the
// embed again, and a changed length also what includes its header, and
// nothing else, in either form; a deleted folder of generated files is made
// again.
TEST_F(Firmware, RebuildsOnlyWhatChanged) {
  REQUIRE_TOOLS(kArm);
  for (const std::string form : {"FORMAT;array", ""}) {
    SCOPED_TRACE(form.empty() ? "incbin, by default" : form);
    std::string bytes = makeImage(3000);
    ASSERT_EQ(build(kArm, "prebuilt", form, {"-DKESTRABYNE_EXECUTABLE=" + kTool}).status, 0);
    EXPECT_NE(rebuild().out.find("ninja: no work to do"), std::string::npos);
    // Written again by the system's clock, which gives what the build
    // writes its times too, past the granularity of file times.
    const auto rewrite = [&](const std::string& image) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      writeImage(image);
    };
    rewrite(bytes);
    RunResult r = rebuild();
    EXPECT_NE(r.out.find("Embedding"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Building C object"), std::string::npos) << r.out;
    EXPECT_NE(rebuild().out.find("ninja: no work to do"), std::string::npos);
    for (const bool longer : {false, true}) {
      // Other bytes, then one more.
      if (longer) {
        bytes += '\x5A';
      } else {
        bytes[100] = static_cast<char>(~bytes[100]);
      }
      rewrite(bytes);
      r = rebuild();
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("image_embed.c.obj"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("main.c.obj") != std::string::npos, longer) << r.out;
      EXPECT_TRUE(readBack(kArm, "image") == bytes);
      const RunResult again = rebuild();
      EXPECT_NE(again.out.find("ninja: no work to do"), std::string::npos) << again.out;
    }
    fs::remove_all(last_ + "/kestrabyne_embed");
    r = rebuild();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(readBack(kArm, "image") == bytes);
  }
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
  REQUIRE_TOOLS(kAvr);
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
  REQUIRE_TOOLS(kArm);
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
TEST_F(Firmware, AvrProgramReadsTheImageWhenItRuns) {
  REQUIRE_TOOLS(kAvr);
  REQUIRE_PROGRAM("simavr");
  const std::string bytes = makeImage(3000);
  ASSERT_EQ(build(kAvr, "prebuilt", "PROGMEM", {"-DKESTRABYNE_EXECUTABLE=" + kTool}).status, 0);
  const RunResult r = run({"simavr", "-m", "atmega328p", "-f", "16000000", app_});
  // simavr shows each line the UART sends, its line end as a dot.
  EXPECT_NE(r.err.find(summary(bytes) + "."), std::string::npos) << r.out << r.err;
}

// WORD through the layer: the array form of 16-bit words, checked whole by
// the wrapper, its memory the image's bytes in the order asked (AVR keeps
// words little end first), and under simavr the program takes the words
// apart into the image's bytes (1000 of them, which the RAM holds).
TEST_F(Firmware, AvrProgramReadsAWordArray) {
  REQUIRE_TOOLS(kAvr);
  REQUIRE_PROGRAM("simavr");
  const std::string bytes = makeImage(1000);
  std::string swapped = bytes;
  for (std::size_t k = 0; k + 1 < swapped.size(); k += 2) std::swap(swapped[k], swapped[k + 1]);
  writeFile(dir_ / "strict.cmake", "add_compile_options(-Wall -Wextra -Wpedantic -Werror)\n");
  for (const char* order : {"little", "big"}) {
    SCOPED_TRACE(order);
    const RunResult r = build(
        kAvr, "prebuilt", std::string("WORD;16;WORD_ORDER;") + order,
        {"-DKESTRABYNE_EXECUTABLE=" + kTool, "-DPRELUDE=" + (dir_ / "strict.cmake").string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(readBack(kAvr, "image") == (std::string(order) == "big" ? swapped : bytes));
    const RunResult sim = run({"simavr", "-m", "atmega328p", "-f", "16000000", app_});
    EXPECT_NE(sim.err.find(summary(bytes) + ".\n"), std::string::npos) << sim.err;
    EXPECT_NE(sim.err.find("500 500."), std::string::npos) << sim.err;
  }
}

TEST_F(Firmware, CortexMProgramReadsTheImageWhenItRuns) {
  REQUIRE_TOOLS(kArm);
  REQUIRE_PROGRAM("qemu-system-arm");
  const std::string bytes = makeImage(3000);
  ASSERT_EQ(build(kArm, "prebuilt", "", {"-DKESTRABYNE_EXECUTABLE=" + kTool}).status, 0);
  const std::string out = runOnCortexM();
  EXPECT_NE(out.find(summary(bytes) + "\n"), std::string::npos) << out;
}

// An image past the default cap, as external flash holds them: 4 MiB in
// the incbin form, read back from the ELF and by the program as it runs.
TEST_F(Firmware, CortexMProgramReadsA4MiBImage) {
  REQUIRE_TOOLS(kArm);
  REQUIRE_PROGRAM("qemu-system-arm");
  const std::string bytes = makeImage(0x400000);
  const RunResult r = build(kArm, "prebuilt", "SECTION;.psram_image;MAX_SIZE;0x400000",
                            {"-DKESTRABYNE_EXECUTABLE=" + kTool});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(readFile(last_ + "/kestrabyne_embed/app/image.c").find(".incbin"), std::string::npos);
  EXPECT_TRUE(readBack(kArm, "image") == bytes) << "the ELF's image differs";
  const std::string out = runOnCortexM();
  EXPECT_NE(out.find(summary(bytes) + "\n"), std::string::npos) << out;
}

// The header's length and CRC, as a bootloader checks them, match what the
// program reads from the array it embeds, padded to a flash page.
TEST_F(Firmware, HeaderCrcMatchesTheImageWhenItRuns) {
  REQUIRE_TOOLS(kArm);
  REQUIRE_PROGRAM("qemu-system-arm");
  makeImage(3001);
  ASSERT_EQ(
      build(kArm, "prebuilt", "CRC;crc32;PAD;256;FILL;0xFF", {"-DKESTRABYNE_EXECUTABLE=" + kTool})
          .status,
      0);
  const std::string out = runOnCortexM();
  // The last line: after the start, and the length and checksum.
  const std::size_t at = out.rfind("\n3072 ");
  ASSERT_NE(at, std::string::npos) << out;
  std::istringstream line(out.substr(at + 1));
  unsigned long length = 0, crc = 0, size = 0, computed = 0;
  line >> length >> crc >> size >> computed;
  EXPECT_EQ(length, 3072u);
  EXPECT_EQ(size, 3072u);
  EXPECT_EQ(crc, computed);
  const std::string header = readFile(last_ + "/kestrabyne_embed/app/image.h");
  EXPECT_NE(header.find("#define image_CRC32 "), std::string::npos) << header;
}

// An application that checks itself as a bootloader would: it reads its
// length from the slot --length-at filled and the CRC-32 --crc-at stored,
// and computes the CRC over its own flash but that slot, under qemu.
TEST_F(Firmware, AnApplicationFindsItsOwnCrcAndLength) {
  REQUIRE_TOOLS(kArm);
  REQUIRE_PROGRAM("qemu-system-arm");
  writeFile(dir_ / "app.c", R"(static int semihost(int operation, const void* argument) {
  register int r0 __asm__("r0") = operation;
  register const void* r1 __asm__("r1") = argument;
  __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}
static void putChar(char c) { semihost(0x03, &c); }
static void putHex(unsigned long n) {
  int k;
  for (k = 28; k >= 0; k -= 4) putChar("0123456789ABCDEF"[(n >> k) & 0xF]);
}
/* The slots the conversion fills: the image's length, then its CRC-32. */
__attribute__((section(".fields"), used)) const volatile unsigned long fields[2] = {0xFFFFFFFFul,
                                                                                  0xFFFFFFFFul};
static void reset(void) {
  const volatile unsigned char* flash = (const volatile unsigned char*)0;
  const unsigned long length = fields[0];
  unsigned long crc = 0xFFFFFFFFul, i;
  int k;
  /* An unfilled slot reads as all ones: nothing is then summed. */
  for (i = 0; i < length && length < 0x10000; ++i) {
    if (i >= 0x104 && i < 0x108) continue; /* the CRC's own slot */
    crc ^= flash[i];
    for (k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320ul : crc >> 1;
  }
  crc ^= 0xFFFFFFFFul;
  putHex(length);
  putChar(' ');
  putHex(fields[1]);
  putChar(' ');
  putHex(crc);
  putChar('\n');
  {
    static const unsigned exitArguments[2] = {0x20026, 0};
    semihost(0x20, exitArguments);
  }
  for (;;) {
  }
}
extern unsigned stackTop;
__attribute__((section(".vectors"), used)) static const void* const vectors[] = {&stackTop,
                                                                                 (const void*)reset};
)");
  writeFile(dir_ / "app.ld", R"(SECTIONS {
  .vectors 0x0 : { KEEP(*(.vectors)) }
  .fields 0x100 : { KEEP(*(.fields)) }
  .text 0x110 : { *(.text*) *(.rodata*) }
  stackTop = 0x20400000;
}
)");
  const std::string base = (dir_ / "app").string();
  RunResult r =
      run({"arm-none-eabi-gcc", "-mcpu=cortex-m4", "-mthumb", "-nostdlib", "-ffreestanding", "-O1",
           "-T", base + ".ld", "-o", base + ".elf", base + ".c"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"arm-none-eabi-objcopy", "-O", "ihex", base + ".elf", base + ".hex"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({kTool, "--quiet", "--fill=0xFF", "--crc=crc32", "--crc-at=0x104", "--length-at=0x100",
           "--format=binary", base + ".hex", base + ".bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string image = readFile(base + ".bin");
  r = run({"qemu-system-arm", "-machine", "mps2-an386", "-nographic", "-monitor", "none", "-serial",
           "none", "-semihosting-config", "enable=on,target=native", "-kernel", base + ".bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  char expected[32];
  std::snprintf(expected, sizeof expected, "%08zX ", image.size());
  // Semihosting writes where qemu's console is.
  const std::string out = r.out + r.err;
  std::istringstream line(out);
  std::string length, stored, computed;
  line >> length >> stored >> computed;
  EXPECT_EQ(length + " ", expected) << out;
  EXPECT_EQ(stored, computed) << out;
  EXPECT_NE(stored, "FFFFFFFF") << out;
}

// A factory image as a bootloader checks it: a bootloader at 0 and an
// application at 0x1000, the gap between them erased flash, so that the
// image has no gap. --crc-over gives the application's length and CRC-32
// over its own range alone; the bootloader, under qemu, checks them and
// starts it. A byte flipped in the range makes the bootloader refuse the
// application; one flipped before it (the bootloader's erased flash) not.
TEST_F(Firmware, BootloaderChecksTheApplicationsRangeInAFactoryImage) {
  REQUIRE_TOOLS(kArm);
  REQUIRE_PROGRAM("qemu-system-arm");
  const std::string semihosting = R"(static int semihost(int operation, const void* argument) {
  register int r0 __asm__("r0") = operation;
  register const void* r1 __asm__("r1") = argument;
  __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}
static void putText(const char* text) { semihost(0x04, text); }
static void stop(void) {
  static const unsigned exitArguments[2] = {0x20026, 0};
  semihost(0x20, exitArguments);
  for (;;) {
  }
}
/* The application's header, which the conversion fills but for its entry. */
struct header {
  unsigned long length, crc;
  void (*entry)(void);
};
)";
  writeFile(dir_ / "boot.c", semihosting + R"(
static void reset(void) {
  const volatile struct header* header = (const volatile struct header*)0x1000;
  const volatile unsigned char* application = (const volatile unsigned char*)0x1000;
  const unsigned long length = header->length;
  unsigned long crc = 0xFFFFFFFFul, i;
  int k;
  for (i = 0; i < length && length < 0x10000; ++i) {
    if (i >= 4 && i < 8) continue; /* the CRC's own slot */
    crc ^= application[i];
    for (k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320ul : crc >> 1;
  }
  crc ^= 0xFFFFFFFFul;
  if (length >= 0x10000 || crc != header->crc) {
    putText("boot: application refused\n");
    stop();
  }
  putText("boot: application checked\n");
  header->entry();
  stop();
}
extern unsigned stackTop;
__attribute__((section(".vectors"), used)) static const void* const vectors[] = {&stackTop,
                                                                                 (const void*)reset};
)");
  writeFile(dir_ / "boot.ld", R"(SECTIONS {
  .vectors 0x0 : { KEEP(*(.vectors)) }
  .text 0x100 : { *(.text*) *(.rodata*) }
  stackTop = 0x20400000;
}
)");
  writeFile(dir_ / "app.c", semihosting + R"(
static void run(void) {
  putText("app: running\n");
  stop();
}
__attribute__((section(".header"), used)) const struct header header = {0xFFFFFFFFul, 0xFFFFFFFFul,
                                                                        run};
)");
  writeFile(dir_ / "app.ld", R"(SECTIONS {
  .header 0x1000 : { KEEP(*(.header)) }
  .text 0x1010 : { *(.text*) *(.rodata*) }
}
)");
  std::size_t appLength = 0;
  for (const char* name : {"boot", "app"}) {
    const std::string base = (dir_ / name).string();
    RunResult r =
        run({"arm-none-eabi-gcc", "-mcpu=cortex-m4", "-mthumb", "-nostdlib", "-ffreestanding",
             "-O1", "-T", base + ".ld", "-o", base + ".elf", base + ".c"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* form : {"ihex", "binary"}) {
      r = run({"arm-none-eabi-objcopy", "-O", form, base + ".elf",
               base + (form[0] == 'i' ? ".hex" : ".bin")});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    appLength = readFile(base + ".bin").size();
  }
  const std::size_t bootLength = readFile(dir_ / "boot.bin").size();
  ASSERT_LT(bootLength, 0x1000u);
  char range[64];
  std::snprintf(range, sizeof range, "--crc-over=0x1000..0x%zX", 0x1000 + appLength);
  const std::string factory = (dir_ / "factory.bin").string();
  const RunResult r =
      run({kTool, "--quiet", "--strict", "--fill=0xFF", "--crc=crc32", range, "--crc-at=0x1004",
           "--length-at=0x1000", "--format=binary", (dir_ / "boot.hex").string(),
           "--merge=" + (dir_ / "app.hex").string(), factory});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string image = readFile(factory);
  ASSERT_EQ(image.size(), 0x1000 + appLength);
  // What the bootloader says of `bytes` under qemu, CRs dropped.
  const auto boot = [&](const std::string& bytes) {
    writeFile(factory, bytes);
    const RunResult q = run({"qemu-system-arm", "-machine", "mps2-an386", "-nographic", "-monitor",
                             "none", "-serial", "none", "-semihosting-config",
                             "enable=on,target=native", "-kernel", factory});
    EXPECT_EQ(q.status, 0) << q.err;
    std::string out = q.out + q.err;
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return out;
  };
  EXPECT_EQ(boot(image), "boot: application checked\napp: running\n");
  std::string flipped = image;
  flipped[0x1000 + appLength - 1] ^= 0x01;
  EXPECT_EQ(boot(flipped), "boot: application refused\n");
  flipped = image;
  flipped[0x1000 + 8] ^= 0x02;  // the entry, which the CRC covers
  EXPECT_EQ(boot(flipped), "boot: application refused\n");
  flipped = image;
  flipped[bootLength + 8] ^= 0x01;  // erased flash before the application
  EXPECT_EQ(boot(flipped), "boot: application checked\napp: running\n");
}

// A program of `size` random bytes of data, which its code reads, linked
// at `address` for `chip` into NAME.elf, written as NAME.hex and NAME.s19
// by the chip's objcopy; returns objcopy's binary image of it, gaps as
// erased flash.
std::string makeProgram(const Chip& chip, const fs::path& dir, const std::string& name,
                        unsigned long address, std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(address + size));
  const bool avr = std::string(chip.prefix) == kAvr.prefix;
  std::string source = avr ? "#include <avr/pgmspace.h>\nconst unsigned char table[] PROGMEM = {"
                           : "const unsigned char table[] = {";
  for (std::size_t k = 0; k < size; ++k) {
    source += std::to_string(random() & 0xFF) + (k % 32 == 31 ? ",\n" : ",");
  }
  source += "};\nvolatile unsigned char seen;\n";
  source += avr ? "int main(void) {\n  seen = pgm_read_byte(&table[3]);\n  for (;;) {\n  }\n}\n"
                : "void _start(void) {\n  seen = table[3];\n  for (;;) {\n  }\n}\n";
  const std::string base = (dir / name).string();
  writeFile(base + ".c", source);
  std::vector<std::string> cc = {chip.prefix + std::string("gcc"), "-Os", "-o", base + ".elf",
                                 base + ".c"};
  char start[32];
  std::snprintf(start, sizeof start, "0x%lx", address);
  if (avr) {
    cc.insert(cc.begin() + 1,
              {"-mmcu=atmega328p", std::string("-Wl,--section-start=.text=") + start});
  } else {
    writeFile(base + ".ld",
              std::string("ENTRY(_start)\nSECTIONS {\n  .text ") + start +
                  " : { *(.text*) KEEP(*(.rodata*)) }\n  .bss 0x20000000 : { *(.bss*) }\n}\n");
    cc.insert(cc.begin() + 1,
              {"-mcpu=cortex-m4", "-mthumb", "-nostdlib", "-ffreestanding", "-T", base + ".ld"});
  }
  RunResult r = run(cc);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string objcopy = chip.prefix + std::string("objcopy");
  for (const char* form : {"ihex", "srec", "binary"}) {
    const std::string out = base + (form[0] == 'i' ? ".hex" : form[0] == 's' ? ".s19" : ".bin");
    r = run({objcopy, "-O", form, "-j", ".text", "-j", ".data", "--gap-fill", "0xFF", base + ".elf",
             out});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  return readFile(base + ".bin");
}

// A bootloader and an application, each as Intel HEX and as S-records in
// every combination, merged in either order: the image is the two
// programs' binaries at their addresses, erased flash between them.
std::string expectMergedAsObjcopy(const Chip& chip, const fs::path& dir, unsigned long bootAt,
                                  unsigned long appAt) {
  const std::string boot = makeProgram(chip, dir, "boot", bootAt, 700);
  const std::string app = makeProgram(chip, dir, "app", appAt, 3000);
  EXPECT_LT(boot.size(), appAt - bootAt);
  std::string expected = boot + std::string(appAt - bootAt - boot.size(), '\xFF') + app;
  for (const char* bootForm : {".hex", ".s19"}) {
    for (const char* appForm : {".hex", ".s19"}) {
      for (const bool bootFirst : {true, false}) {
        const std::string b = (dir / "boot").string() + bootForm,
                          a = (dir / "app").string() + appForm;
        SCOPED_TRACE(b + " " + a);
        const std::string out = (dir / "merged.bin").string();
        const RunResult r =
            run({kTool, "--quiet", "--strict", "--fill=0xFF", "--format=binary", "--start=lowest",
                 "--print-start", bootFirst ? b : a, "--merge=" + (bootFirst ? a : b), out});
        EXPECT_EQ(r.status, 0) << r.err;
        char start[32];
        std::snprintf(start, sizeof start, "start=0x%08lX\n", bootAt);
        EXPECT_EQ(r.out, start);
        EXPECT_TRUE(readFile(out) == expected);
      }
    }
  }
  return expected;
}

TEST_F(Firmware, MergesAnAvrBootloaderAndApplication) {
  REQUIRE_TOOLS(kAvr);
  expectMergedAsObjcopy(kAvr, dir_, 0x0, 0x7000);
}

// The same for a Cortex-M bootloader at 0x08000000 and its application at
// 0x08004000, which the program under qemu then reads as kestrabyne_embed()
// merged it.
TEST_F(Firmware, MergesACortexMBootloaderAndApplication) {
  REQUIRE_TOOLS(kArm);
  REQUIRE_PROGRAM("qemu-system-arm");
  const std::string expected = expectMergedAsObjcopy(kArm, dir_, 0x08000000, 0x08004000);
  const RunResult r =
      build(kArm, "prebuilt", "FILL;0xFF",
            {"-DKESTRABYNE_EXECUTABLE=" + kTool, "-DMERGE_HEX=" + (dir_ / "app.s19").string()},
            "boot.hex");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(readBack(kArm, "image") == expected) << "the ELF's image differs";
  const std::string out = runOnCortexM();
  EXPECT_NE(out.find(std::to_string(0x08000000) + "\n" + summary(expected) + "\n"),
            std::string::npos)
      << out;
}

// A settings block kept as a raw file, merged after the HEX file as
// settings.bin@ADDRESS: its bytes, whatever they hold, land in the array
// from ADDRESS, erased flash before them; a change to the file converts
// again, the file (not the name with its address) being what the step
// depends on.
TEST_F(Firmware, MergesARawSettingsFileAtItsAddress) {
  REQUIRE_TOOLS(kArm);
  const std::string image = makeImage(100);
  // Bytes no text file holds, and a line that looks like a record.
  const std::string settings = std::string("\x00\n\r\x1A:0400\xFF\x80", 11) + std::string(5, '\0');
  const fs::path file = dir_ / "settings.bin";
  testing_support::writeFile(file, settings);
  const RunResult r =
      build(kArm, "prebuilt", "FILL;0xFF",
            {"-DKESTRABYNE_EXECUTABLE=" + kTool, "-DMERGE_HEX=" + file.string() + "@0x0200"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(readBack(kArm, "image") == image + std::string(0x200 - 100, '\xFF') + settings);
  const std::string changed = settings + "\x42";
  testing_support::writeFile(file, changed);
  const RunResult again = rebuild();
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_TRUE(readBack(kArm, "image") == image + std::string(0x200 - 100, '\xFF') + changed);
}

// A real AVR program with EEPROM data and fuses, written whole by
// avr-objcopy, embedded with SPLIT: three regions holding the three
// sections' bytes, compiled clean as C and as C++ with PROGMEM; under simavr
// the program walks the table and finds each region's CRC-32 the header's.
TEST_F(Firmware, SplitsAnAvrProgramIntoFlashEepromAndFuses) {
  REQUIRE_TOOLS(kAvr);
  REQUIRE_PROGRAM("simavr");
  const std::string base = (dir_ / "blinky").string();
  writeFile(base + ".c", R"(#include <avr/eeprom.h>
#include <avr/io.h>
FUSES = {.low = 0xE2, .high = 0xD9, .extended = 0xFD};
EEMEM unsigned char settings[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
int main(void) { return eeprom_read_byte(&settings[3]); }
)");
  RunResult r = run({"avr-gcc", "-mmcu=atmega328p", "-Os", "-o", base + ".elf", base + ".c"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run({"avr-objcopy", "-O", "ihex", base + ".elf", (dir_ / "image.hex").string()}).status,
            0);
  std::vector<std::string> sections;
  for (const std::vector<std::string>& only : std::vector<std::vector<std::string>>{
           {"-j", ".text", "-j", ".data"}, {"-j", ".eeprom"}, {"-j", ".fuse"}}) {
    std::vector<std::string> command = {"avr-objcopy", "-O", "binary"};
    command.insert(command.end(), only.begin(), only.end());
    command.insert(command.end(), {base + ".elf", base + ".bin"});
    ASSERT_EQ(run(command).status, 0);
    sections.push_back(readFile(base + ".bin"));
  }
  ASSERT_EQ(sections[1].size(), 16u);
  ASSERT_EQ(sections[2].size(), 3u);
  writeFile(dir_ / "strict.cmake", "add_compile_options(-Wall -Wextra -Wpedantic -Werror)\n");
  r = build(kAvr, "prebuilt", "SPLIT;PROGMEM;CRC;crc32",
            {"-DKESTRABYNE_EXECUTABLE=" + kTool, "-DPRELUDE=" + (dir_ / "strict.cmake").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("warning:"), std::string::npos) << r.out;
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_TRUE(readBack(kAvr, "image_region" + std::to_string(k)) == sections[k]) << k;
  }
  // The same files as C++, the bytes file found through the folder the
  // layer gives the assembler.
  const std::string generated = last_ + "/kestrabyne_embed/app";
  r = run({"avr-g++", "-mmcu=atmega328p", "-Os", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
           "-Wa,-I" + generated, "-x", "c++", "-c", generated + "/image_embed.c", "-o",
           (dir_ / "embed.o").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  const RunResult sim = run({"simavr", "-m", "atmega328p", "-f", "16000000", app_});
  // simavr shows each line the UART sends, its line end as a dot.
  for (const std::string& line :
       {std::string("3."), "0 " + std::to_string(sections[0].size()) + " Y.",
        std::to_string(0x810000) + " 16 Y.", std::to_string(0x820000) + " 3 Y."}) {
    EXPECT_NE(sim.err.find(line), std::string::npos) << line << "\n" << sim.err;
  }
}

// A Cortex-M program unpacks its image as a tester that flashes another chip
// would: an LZ4 block, and a deflate stream whose decoder keeps a history of
// 1 KiB (WINDOW 10), each with a decoder written in the firmware, which
// refuses a match from further back. The image repeats 2000 random bytes,
// further back than that window reaches, then a short pattern, which it
// does reach. The program finds the header's length and CRC-32 in what it
// unpacked.
TEST_F(Firmware, CortexMProgramUnpacksItsImage) {
  REQUIRE_TOOLS(kArm);
  REQUIRE_PROGRAM("qemu-system-arm");
  const std::string once = makeImage(2000);
  std::string pattern;
  while (pattern.size() < 2000) pattern += "kestrabyne";
  pattern.resize(2000);
  writeImage(once + once + once + pattern);
  for (const char* options : {"COMPRESS;lz4;CRC;crc32", "COMPRESS;deflate;WINDOW;10;CRC;crc32"}) {
    SCOPED_TRACE(options);
    const RunResult r = build(kArm, "prebuilt", options, {"-DKESTRABYNE_EXECUTABLE=" + kTool});
    if (r.out.find("compresses nothing") != std::string::npos ||
        r.out.find("needs a kestrabyne built with liblz4 and zlib") != std::string::npos) {
      GTEST_SKIP() << "the tool was built without liblz4 and zlib";
    }
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_LT(sizeConstant(kArm), 6500u);
    const std::string out = runOnCortexM();
    EXPECT_NE(out.find("8000 8000 Y\n"), std::string::npos) << out;
  }
}

// A bootloader's application past 64 KiB, from its first byte, gaps filled
// as erased flash: the Cortex-M program reads objcopy's filled binary back
// as it runs, and the address of its element 0.
TEST_F(Firmware, EmbedsAnApplicationPast64KiB) {
  REQUIRE_TOOLS(kArm);
  REQUIRE_PROGRAM("qemu-system-arm");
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
  const std::string out = runOnCortexM();
  EXPECT_NE(out.find(std::to_string(0x08004000) + "\n" + summary(bytes) + "\n"), std::string::npos)
      << out;
}

// A wrong size never passes: on AVR, avr-gcc allows one object 32,767 bytes
// and 65,536 do not fit its 16-bit unsigned int, and the build says so
// before the compiler does. An image without data (an AVR .eep of a program
// without EEPROM data) builds with size 0, and with a warning that names the
// file.
TEST_F(Firmware, SizeSafetyOnAvr) {
  REQUIRE_TOOLS(kAvr);
  makeImage(0x10000);
  makeImage(40 * 1024, "avr-object.hex");
  const std::vector<std::string> prebuilt = {"-DKESTRABYNE_EXECUTABLE=" + kTool};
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
  // With SPLIT, each region's array: 4 bytes at 0, which fit, and 40 KiB
  // at 0x10000, which do not.
  writeFile(dir_ / "regions.hex", testing_support::record(0, 0, {1, 2, 3, 4}) + "\n" +
                                      testing_support::record(0x04, 0, {0, 1}) + "\n" +
                                      readFile(dir_ / "avr-object.hex"));
  const RunResult split = build(kAvr, "prebuilt", "SPLIT;PROGMEM", prebuilt, "regions.hex");
  EXPECT_NE(split.status, 0);
  const std::string tooLarge = "the 40960 bytes of region 1 of regions.hex " + objectLimit;
  EXPECT_NE(split.out.find(tooLarge), std::string::npos) << split.out;
  EXPECT_EQ(split.out.find("region 0 of regions.hex are more"), std::string::npos) << split.out;
  EXPECT_EQ(split.out.find("error:"),
            split.out.find("error: static assertion failed: \"kestrabyne_embed: the "))
      << "another error came first:\n"
      << split.out;
  expectEmptyImageBuilds(kAvr, "PROGMEM");
}

// A compressed image's arrays hold its payload, which the message names.
TEST_F(Firmware, CompressedPayloadTooLargeOnAvr) {
  REQUIRE_TOOLS(kAvr);
  if (!compressionBuilt()) GTEST_SKIP() << "the tool was built without liblz4 and zlib";
  // Random bytes, which lz4 cannot shrink.
  makeImage(40 * 1024, "img40k.hex");
  const RunResult r = build(kAvr, "prebuilt", "PROGMEM;COMPRESS;lz4",
                            {"-DKESTRABYNE_EXECUTABLE=" + kTool}, "img40k.hex");
  EXPECT_NE(r.status, 0);
  const std::string out = flat(r.out);
  const std::size_t said = out.find("kestrabyne_embed: the ");
  ASSERT_NE(said, std::string::npos) << r.out;
  EXPECT_NE(out.find(" bytes of the lz4 payload of img40k.hex are more than the 32767 bytes "
                     "avr-gcc allows one object",
                     said),
            std::string::npos)
      << r.out;
}

// Cortex-M holds 65,536 bytes; an empty image builds there too.
TEST_F(Firmware, SizeSafetyOnCortexM) {
  REQUIRE_TOOLS(kArm);
  const std::string large = makeImage(0x10000);
  const std::vector<std::string> prebuilt = {"-DKESTRABYNE_EXECUTABLE=" + kTool};
  const RunResult r = build(kArm, "prebuilt", "", prebuilt);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(sizeConstant(kArm), 0x10000u);
  EXPECT_TRUE(readBack(kArm, "image") == large);
  expectEmptyImageBuilds(kArm, "");
}

// Any two calls that are each valid get targets of their own, whatever
// their names; an alias stands for its target; values at the ends of their
// ranges pass.
TEST_F(Firmware, EmbedTargetsNeverClash) {
  REQUIRE_TOOLS(kArm);
  makeImage(3000);
  writeFile(dir_ / "boot.c", "int boot_marker;\n");
  writeFile(dir_ / "epilogue.cmake", R"(
add_library(boot_loader STATIC "${CMAKE_CURRENT_LIST_DIR}/boot.c")
add_library(boot STATIC "${CMAKE_CURRENT_LIST_DIR}/boot.c")
add_library(firmware::boot ALIAS boot)
kestrabyne_embed(boot_loader HEX "${IMAGE_HEX}" NAME image)
kestrabyne_embed(boot HEX "${IMAGE_HEX}" NAME loader_image)
kestrabyne_embed(firmware::boot HEX "${IMAGE_HEX}" NAME edges FILL 0x00FF START 0 END 4294967295
                 MAX_SIZE 0x4000000 ALIGN 524288)
# Numbers in hex, as the tool reads them.
kestrabyne_embed(boot HEX "${IMAGE_HEX}" NAME hex_align ALIGN 0x10 PAD 0X0010 FILL 0xff)
if(COMPRESSED)
  kestrabyne_embed(boot HEX "${IMAGE_HEX}" NAME hex_window COMPRESS deflate WINDOW 0xC)
  kestrabyne_embed(boot HEX "${IMAGE_HEX}" NAME padded_window COMPRESS deflate WINDOW 0x0A)
endif()
# Names of macros and regions these arrays would have with COMPRESS or SPLIT.
kestrabyne_embed(boot HEX "${IMAGE_HEX}" NAME loader_image_IMAGE)
kestrabyne_embed(boot HEX "${IMAGE_HEX}" NAME edges_region0)
)");
  const RunResult r =
      build(kArm, "prebuilt", "",
            {"-DKESTRABYNE_EXECUTABLE=" + kTool, "-DEPILOGUE=" + (dir_ / "epilogue.cmake").string(),
             std::string("-DCOMPRESSED=") + (compressionBuilt() ? "ON" : "OFF")});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string boot = run({"arm-none-eabi-nm", last_ + "/libboot.a"}).out;
  std::vector<std::string> symbols = {" R loader_image\n",  " R edges\n",
                                      " R edgesSize\n",     " R loader_image_IMAGE\n",
                                      " R edges_region0\n", " R hex_align\n"};
  if (compressionBuilt()) {
    symbols.insert(symbols.end(), {" R hex_window\n", " R padded_window\n"});
  }
  for (const std::string& symbol : symbols) {
    EXPECT_NE(boot.find(symbol), std::string::npos) << symbol << " not in libboot.a:\n" << boot;
  }
  EXPECT_NE(run({"arm-none-eabi-nm", last_ + "/libboot_loader.a"}).out.find(" R image\n"),
            std::string::npos);
}

// What an object file holds for one symbol: its section, that section's
// alignment, and its bytes.
struct SymbolInObject {
  std::string section;  // "" when the object has no such symbol
  std::uint64_t alignment = 0;
  std::string bytes;
};

// `symbol` in the relocatable object `object`, read with the binutils whose
// names begin with `prefix`; `scratch` is a file to copy the section to.
SymbolInObject symbolIn(const std::string& prefix, const std::string& object,
                        const std::string& symbol, const std::string& scratch) {
  SymbolInObject found;
  const auto words = [](const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> all;
    for (std::string word; in >> word;) all.push_back(word);
    return all;
  };
  std::size_t offset = 0, size = 0;
  std::istringstream symbols(testing_support::run({prefix + "objdump", "-t", object}).out);
  for (std::string line; std::getline(symbols, line);) {
    const std::vector<std::string> w = words(line);
    // VALUE FLAGS... SECTION SIZE NAME
    if (w.size() >= 5 && w.back() == symbol) {
      found.section = w[w.size() - 3];
      offset = static_cast<std::size_t>(std::stoull(w[0], nullptr, 16));
      size = static_cast<std::size_t>(std::stoull(w[w.size() - 2], nullptr, 16));
    }
  }
  if (found.section.empty()) return found;
  std::istringstream sections(testing_support::run({prefix + "objdump", "-h", object}).out);
  for (std::string line; std::getline(sections, line);) {
    const std::vector<std::string> w = words(line);
    // INDEX NAME SIZE VMA LMA OFFSET 2**ALIGNMENT
    if (w.size() == 7 && w[1] == found.section && w[6].rfind("2**", 0) == 0) {
      found.alignment = std::uint64_t{1} << std::stoi(w[6].substr(3));
    }
  }
  if (found.section.rfind(".bss", 0) == 0) {
    found.bytes.assign(size, '\0');
  } else {
    testing_support::run(
        {prefix + "objcopy", "-O", "binary", "--only-section=" + found.section, object, scratch});
    found.bytes = testing_support::readFile(scratch).substr(offset, size);
  }
  return found;
}

// What the build layer compiles, for an image with data and an empty one,
// as C and as C++, in either form and with the attributes each chip takes,
// is clean under the warnings firmware projects turn on, and the objects
// hold the image's bytes, in the section and with the alignment asked for.
struct StrictCompiler {
  const char* name;
  const Chip* chip;  // none: the build machine's compiler
  const char* c;
  const char* cxx;
  const char* options;  // kestrabyne_embed()'s, separated by ';'
  const char* section;  // where the image goes (a prefix of its name)
  std::uint64_t alignment;
};

void PrintTo(const StrictCompiler& compiler, std::ostream* out) { *out << compiler.name; }

class FirmwareStrict : public Firmware, public testing::WithParamInterface<StrictCompiler> {};

TEST_P(FirmwareStrict, EmbedsCompileCleanUnderStrictWarnings) {
  const StrictCompiler& compiler = GetParam();
  if (compiler.chip != nullptr) REQUIRE_TOOLS(*compiler.chip);
  REQUIRE_PROGRAM(compiler.c);
  REQUIRE_PROGRAM(compiler.cxx);
  const std::string prefix = compiler.chip != nullptr ? compiler.chip->prefix : "";
  REQUIRE_PROGRAM(prefix + "objcopy");
  REQUIRE_PROGRAM(prefix + "objdump");
  const std::string image = makeImage(3000, "full.hex");
  // Empty through a data record of no bytes: of a file of no data records
  // the tool warns.
  writeFile(dir_ / "empty.hex", ":0000000000\n:00000001FF\n");
  const std::string use =
      "#include \"empty.h\"\n#include \"full.h\"\nunsigned long images_total(void);\n"
      "unsigned long images_total(void) {\n"
      "  return full_LENGTH + empty_LENGTH + fullSize + emptySize;\n}\n";
  writeFile(dir_ / "use.c", use);
  writeFile(dir_ / "use.cpp", use);
  writeFile(dir_ / "CMakeLists.txt", R"(cmake_minimum_required(VERSION 3.21)
project(strict ${LANGUAGE})
add_subdirectory("${KESTRABYNE_SOURCE_DIR}" kestrabyne)
add_compile_options(-Wall -Wextra -Wpedantic -Werror)
add_library(images STATIC "use.${EXTENSION}")
kestrabyne_embed(images HEX full.hex NAME full ${EMBED_OPTIONS})
kestrabyne_embed(images HEX empty.hex NAME empty ${EMBED_OPTIONS})
)");
  // No FORMAT: the incbin form, which each of these compilers takes.
  for (const std::string form : {"array", "incbin", ""}) {
    for (const std::string language : {"C", "CXX"}) {
      if (form.empty() && language == "CXX") continue;
      SCOPED_TRACE(language + (form.empty() ? " by default" : " FORMAT " + form));
      const std::string extension = language == "C" ? "c" : "cpp";
      const std::string binary = (dir_ / ("build-" + language + form)).string();
      std::vector<std::string> configure = {"cmake",
                                            "-S",
                                            dir_.string(),
                                            "-B",
                                            binary,
                                            "-G",
                                            "Ninja",
                                            "-DLANGUAGE=" + language,
                                            "-DEXTENSION=" + extension,
                                            "-DKESTRABYNE_SOURCE_DIR=" + kSource,
                                            "-DKESTRABYNE_EXECUTABLE=" + kTool,
                                            "-DEMBED_OPTIONS=" + std::string(compiler.options) +
                                                (form.empty() ? "" : ";FORMAT;" + form)};
      if (compiler.chip != nullptr) {
        configure.push_back("-DCMAKE_TOOLCHAIN_FILE=" + kSource + "/tests/firmware/" +
                            compiler.chip->toolchain);
      } else {
        configure.push_back(std::string("-DCMAKE_C_COMPILER=") + compiler.c);
        configure.push_back(std::string("-DCMAKE_CXX_COMPILER=") + compiler.cxx);
      }
      const RunResult r = run(configure);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const RunResult b = run({"cmake", "--build", binary});
      EXPECT_EQ(b.status, 0) << b.out << b.err;
      EXPECT_EQ((b.out + b.err).find("warning:"), std::string::npos) << b.out << b.err;
      // The object of each embed: .o, or .obj for a bare-metal system.
      const auto object = [&](const std::string& name) {
        const fs::path objects = binary + "/CMakeFiles/images.dir/kestrabyne_embed/images";
        for (const auto& entry : fs::directory_iterator(objects)) {
          const std::string file = entry.path().filename().string();
          if (file.rfind(name + "_embed." + extension + ".o", 0) == 0) return entry.path().string();
        }
        return std::string("no object of ") + name;
      };
      const std::string full = object("full");
      const std::string scratch = (dir_ / "section.bin").string();
      const SymbolInObject array = symbolIn(prefix, full, "full", scratch);
      EXPECT_EQ(array.section.rfind(compiler.section, 0), 0u) << array.section;
      EXPECT_GE(array.alignment, compiler.alignment);
      EXPECT_TRUE(array.bytes == image) << "the object's full differs from the image";
      const std::string size = symbolIn(prefix, full, "fullSize", scratch).bytes;
      EXPECT_EQ(size, std::string("\xB8\x0B\0\0", size.size())) << "fullSize is not 3000";
      const std::string empty = object("empty");
      EXPECT_NE(symbolIn(prefix, empty, "empty", scratch).section, "");
      const std::string emptySize = symbolIn(prefix, empty, "emptySize", scratch).bytes;
      EXPECT_EQ(emptySize, std::string(emptySize.size(), '\0'));
      EXPECT_GE(emptySize.size(), 2u);
      const bool incbin =
          readFile(binary + "/kestrabyne_embed/images/full." + extension.substr(0, 1))
              .find(".incbin") != std::string::npos;
      EXPECT_EQ(incbin, form != "array");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Compilers, FirmwareStrict,
    testing::Values(
        StrictCompiler{"Gcc", nullptr, "gcc", "g++", "ALIGN;64", ".rodata", 64},
        StrictCompiler{"Clang", nullptr, "clang", "clang++", "ALIGN;64", ".rodata", 64},
        StrictCompiler{"ArmNoneEabiGcc", &kArm, "arm-none-eabi-gcc", "arm-none-eabi-g++",
                       "SECTION;.fw_image;ALIGN;256", ".fw_image", 256},
        StrictCompiler{"AvrGcc", &kAvr, "avr-gcc", "avr-g++", "PROGMEM", ".progmem.data", 1}),
    [](const testing::TestParamInfo<StrictCompiler>& row) { return row.param.name; });

// MinGW through the installed package: the incbin form by default (COFF,
// its own section and no .type or .size), the array on request, and
// either aligned to the 8192 bytes COFF holds at most; the program, run
// under wine, prints the bytes it holds. More alignment is refused when
// configuring, in either form.
TEST_F(Firmware, MingwGetsTheIncbinFormThroughThePackage) {
  REQUIRE_PROGRAM("x86_64-w64-mingw32-gcc-posix");
  REQUIRE_PROGRAM("wine");
  const std::string image = makeImage(100, "fw.hex");
  writeFile(dir_ / "main.c", R"(#include <stdio.h>
#include "fw.h"
int main(void) {
  for (unsigned i = 0; i < fwSize; ++i) printf("%02X", fw[i]);
  printf("\n");
  return 0;
}
)");
  writeFile(dir_ / "CMakeLists.txt", R"(cmake_minimum_required(VERSION 3.21)
project(mingw C)
find_package(Kestrabyne REQUIRED)
add_executable(app main.c)
kestrabyne_embed(app HEX fw.hex ${EMBED_OPTIONS})
)");
  std::string expected;
  for (const char b : image) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(b));
    expected += digits;
  }
  const std::string package = installPackage();
  // Configures a build folder of its own for `options`.
  const auto configure = [&](const std::string& options) {
    std::string binary = (dir_ / ("build-" + options)).string();
    std::replace(binary.begin(), binary.end(), ';', '-');
    return std::make_pair(
        binary,
        run({"cmake", "-S", dir_.string(), "-B", binary, "-G", "Ninja",
             "-DCMAKE_SYSTEM_NAME=Windows", "-DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix",
             "-DKestrabyne_DIR=" + package, "-DEMBED_OPTIONS=" + options}));
  };
  for (const std::string options : {"", "FORMAT;array", "ALIGN;8192", "FORMAT;array;ALIGN;8192"}) {
    SCOPED_TRACE(options.empty() ? "incbin, by default" : options);
    const auto [binary, r] = configure(options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const RunResult b = run({"cmake", "--build", binary});
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(readFile(binary + "/kestrabyne_embed/app/fw.c").find(".incbin") != std::string::npos,
              options.find("array") == std::string::npos);
    const RunResult program = run({"wine", binary + "/app.exe"});
    EXPECT_EQ(program.status, 0) << program.err;
    std::string out = program.out;
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    EXPECT_EQ(out, expected + "\n");
  }
  for (const std::string options : {"ALIGN;16384", "FORMAT;array;ALIGN;16384"}) {
    SCOPED_TRACE(options);
    const RunResult r = configure(options).second;
    EXPECT_NE(r.status, 0);
    EXPECT_NE(
        flat(r.err).find("kestrabyne_embed: ALIGN '16384' is no alignment COFF objects hold "
                         "(1, 2, 4, ... up to 8192), and this C compiler writes COFF objects"),
        std::string::npos)
        << r.err;
  }
}

// A target the incbin form is not for (WebAssembly's objects are neither
// ELF, COFF nor Mach-O) gets the C array, and FORMAT incbin is refused there
// in kestrabyne_embed's words.
TEST_F(Firmware, FallsBackToTheArrayWhereTheCompilerTakesNoIncbin) {
  REQUIRE_PROGRAM("clang");
  REQUIRE_PROGRAM("llvm-ar");
  const std::string image = makeImage(100, "fw.hex");
  writeFile(dir_ / "use.c", "#include \"fw.h\"\nunsigned fw_total(void) { return fwSize; }\n");
  writeFile(dir_ / "CMakeLists.txt", R"(cmake_minimum_required(VERSION 3.21)
project(wasm C)
add_subdirectory("${KESTRABYNE_SOURCE_DIR}" kestrabyne)
add_library(images STATIC use.c)
kestrabyne_embed(images HEX fw.hex ${EMBED_OPTIONS})
)");
  for (const std::string options : {"", "FORMAT;incbin"}) {
    SCOPED_TRACE(options);
    const std::string binary = (dir_ / (options.empty() ? "build" : "build-incbin")).string();
    const RunResult r = run(
        {"cmake", "-S", dir_.string(), "-B", binary, "-G", "Ninja", "-DCMAKE_SYSTEM_NAME=Generic",
         "-DCMAKE_C_COMPILER=clang", "-DCMAKE_C_COMPILER_TARGET=wasm32-unknown-unknown",
         "-DCMAKE_AR=" + fs::path("/usr/bin/llvm-ar").string(),
         "-DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY", "-DKESTRABYNE_SOURCE_DIR=" + kSource,
         "-DKESTRABYNE_EXECUTABLE=" + kTool, "-DEMBED_OPTIONS=" + options});
    if (!options.empty()) {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(flat(r.err).find("kestrabyne_embed: FORMAT incbin needs a GCC or Clang that "
                                 "assembles for an ELF, COFF or Mach-O target, which this C "
                                 "compiler (Clang for 'Generic') failed to do in a test"),
                std::string::npos)
          << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const RunResult b = run({"cmake", "--build", binary});
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(readFile(binary + "/kestrabyne_embed/images/fw.c").find(".incbin"),
              std::string::npos);
    // The array's bytes stand in the object's data as they are.
    const std::string object =
        binary + "/CMakeFiles/images.dir/kestrabyne_embed/images/fw_embed.c.obj";
    EXPECT_NE(readFile(object).find(image), std::string::npos) << "the object lacks the image";
  }
}

// What a project asks of kestrabyne_embed() and of the tool's settings is
// checked when it configures, with kestrabyne_embed's or Kestrabyne's own
// message; a setting put right takes effect in the same build folder.
TEST_F(Firmware, OptionsAreCheckedWhenConfiguring) {
  REQUIRE_TOOLS(kArm);
  makeImage(16);
  writeFile(dir_ / "not-a-program", "");
  const std::string notAProgram = (dir_ / "not-a-program").string();
  // A Windows program's first bytes, marked executable.
  const std::string otherSystem = (dir_ / "kestrabyne.exe").string();
  writeFile(otherSystem, std::string("MZ\x90\0\x03\0\0\0", 8));
  fs::permissions(otherSystem, fs::perms::owner_all);
  const std::string prebuilt = "-DKESTRABYNE_EXECUTABLE=" + kTool;
  // A tool built without the compressors, as its --version tells.
  const std::string plain = (dir_ / "plain" / "kestrabyne").string();
  fs::create_directories(dir_ / "plain");
  writeFile(plain, "#!/bin/sh\necho 'kestrabyne 1.0.0'\necho 'compression: none'\n");
  fs::permissions(plain, fs::perms::owner_all);
  const struct {
    std::string options;
    std::vector<std::string> extra;
    std::string message;
  } cases[] = {
      {"ALIGN;3", {prebuilt}, "kestrabyne_embed: ALIGN '3' is no power of two"},
      {"ALIGN;0", {prebuilt}, "kestrabyne_embed: ALIGN '0' is no power of two"},
      {"ALIGN;16x", {prebuilt}, "kestrabyne_embed: ALIGN '16x' is no number"},
      // 2^20 is a power of two, past the most.
      {"ALIGN;1048576",
       {prebuilt},
       "kestrabyne_embed: ALIGN '1048576' is past the most, 524288 (a power of two from 1 to "
       "524288, in decimal or as 0x and hex digits)"},
      {"SECTION;.fw image", {prebuilt}, "kestrabyne_embed: SECTION '.fw image' is no section name"},
      {"PROGMEM", {prebuilt}, "kestrabyne_embed: PROGMEM is for AVR targets built with avr-gcc"},
      {"FILL;0xFG",
       {prebuilt},
       "kestrabyne_embed: FILL '0xFG' is no number (a byte from 0 to 255, in decimal or as 0x "
       "and hex digits)"},
      // FILL ${unset}, and FILL "" alike.
      {"FILL;",
       {prebuilt},
       "kestrabyne_embed: FILL '' is no number (a byte from 0 to 255, in decimal or as 0x and hex "
       "digits)"},
      {"FILL;;LENIENT",
       {prebuilt},
       "kestrabyne_embed: FILL '' is no number (a byte from 0 to 255, in decimal or as 0x and hex "
       "digits)"},
      {"START;first",
       {prebuilt},
       "kestrabyne_embed: START 'first' is no number (lowest or an address from 0 to "
       "0xFFFFFFFF"},
      {"FILL;256", {prebuilt}, "kestrabyne_embed: FILL '256' is past the most, 255 (a byte from 0"},
      // One range for PAD, whichever end is passed.
      {"PAD;0",
       {prebuilt},
       "kestrabyne_embed: PAD '0' is under the least, 1 (a length from 1 to 0x200000, in decimal "
       "or as 0x and hex digits)"},
      {"PAD;0x200001",
       {prebuilt},
       "kestrabyne_embed: PAD '0x200001' is past the most, 0x200000 (a length from 1 to 0x200000, "
       "in decimal or as 0x and hex digits)"},
      // The cap MAX_SIZE raises bounds PAD too.
      {"MAX_SIZE;0x300000;PAD;0x300001",
       {prebuilt},
       "kestrabyne_embed: PAD '0x300001' is past the most, 0x300000 (a length from 1 to "
       "0x300000,"},
      {"MAX_SIZE;3145728;PAD;3145729",
       {prebuilt},
       "kestrabyne_embed: PAD '3145729' is past the most, 0x300000 (a length from 1 to 0x300000,"},
      {"WORD_ORDER;big",
       {prebuilt},
       "kestrabyne_embed: WORD_ORDER orders the bytes of WORD's words: give WORD too"},
      {"WORD;8", {prebuilt}, "kestrabyne_embed: WORD '8' is none of 16, 32"},
      {"WORD;16;COMPRESS;lz4",
       {prebuilt},
       "kestrabyne_embed: WORD writes the image's own bytes as words, and COMPRESS a payload of "
       "bytes; give it no COMPRESS"},
      {"WORD;32;FORMAT;incbin",
       {prebuilt},
       "kestrabyne_embed: WORD writes the C array's values as words, and FORMAT incbin has no "
       "array: leave FORMAT out or give FORMAT array"},
      {"FIELD_ORDER;middle",
       {prebuilt},
       "kestrabyne_embed: FIELD_ORDER 'middle' is none of little, big"},
      {"CRC_AT;0x100000000",
       {prebuilt},
       "kestrabyne_embed: CRC_AT '0x100000000' is past the most, 0xFFFFFFFF (an address from 0 "
       "to 0xFFFFFFFF,"},
      {"CRC_OVER;0x100..0x200",
       {prebuilt},
       "kestrabyne_embed: CRC_OVER sets the range of the CRC that CRC names: give CRC too"},
      {"CRC;crc32;CRC_OVER;0x200..0x100",
       {prebuilt},
       "kestrabyne_embed: CRC_OVER '0x200..0x100' is an empty range (a range FROM..TO of "
       "addresses from 0 to 0xFFFFFFFF,"},
      {"CRC;md5",
       {prebuilt},
       "kestrabyne_embed: CRC 'md5' is none of crc32, crc32c, crc32-mpeg2, crc32-stm32, "
       "crc16-xmodem, crc16-ibm3740"},
      {"LENIENT;LENIENT",
       {prebuilt},
       "kestrabyne_embed: LENIENT is given more than once for 'app'"},
      {"GAP;16",
       {prebuilt},
       "kestrabyne_embed: GAP is the gap between SPLIT's regions: give SPLIT too"},
      {"SPLIT;GAP;0",
       {prebuilt},
       "kestrabyne_embed: GAP '0' is under the least, 1 (a gap from 1 to 0xFFFFFFFF,"},
      {"COMPRESS;zip", {prebuilt}, "kestrabyne_embed: COMPRESS 'zip' is none of lz4, deflate"},
      // A raw file after HEX: its address checked as --merge's.
      {"",
       {prebuilt, "-DMERGE_HEX=settings.bin@0x100000000"},
       "kestrabyne_embed: HEX 'settings.bin@0x100000000' is past the most, 0xFFFFFFFF (an "
       "address from 0 to 0xFFFFFFFF, in decimal or as 0x and hex digits)"},
      {"",
       {prebuilt, "-DMERGE_HEX=@0x100"},
       "kestrabyne_embed: HEX '@0x100' is no file name before @ADDRESS"},
      {"COMPRESS;lz4",
       {"-DKESTRABYNE_EXECUTABLE=" + plain},
       "kestrabyne_embed: COMPRESS lz4 needs a kestrabyne built with liblz4 and zlib, and the "
       "tool " +
           plain + " (KESTRABYNE_EXECUTABLE) says \"compression: none\""},
      {"COMPRESS;lz4;WINDOW;10",
       {prebuilt},
       "kestrabyne_embed: WINDOW is deflate's window: give COMPRESS deflate too"},
      // The rows' NEEDS and REFUSES, in keywords.
      {"CRC_AT;0",
       {prebuilt},
       "kestrabyne_embed: CRC_AT writes the CRC that CRC names: give CRC too"},
      {"PROGMEM;SECTION;.fw",
       {prebuilt},
       "kestrabyne_embed: PROGMEM places the array in flash itself; give it no SECTION"},
      {"SPLIT;FORMAT;binary",
       {prebuilt},
       "kestrabyne_embed: SPLIT writes one array per region, and FORMAT binary has no room for "
       "their addresses: give FORMAT array or FORMAT incbin"},
      {"COMPRESS;deflate;WINDOW;8",
       {prebuilt},
       "kestrabyne_embed: WINDOW '8' is under the least, 9 (a number of bits from 9 to 15,"},
      {"MAX_SIZE;0x4000001",
       {prebuilt},
       "kestrabyne_embed: MAX_SIZE '0x4000001' is past the most, 0x4000000 (a length from 1 to "
       "0x4000000,"},
      {"FILL;0x", {prebuilt}, "kestrabyne_embed: FILL '0x' is no number"},
      {"FORMAT;text", {prebuilt}, "kestrabyne_embed: FORMAT 'text' is none of incbin, array"},
      {"END;0x100000000",
       {prebuilt},
       "kestrabyne_embed: END '0x100000000' is past the most, 0xFFFFFFFF"},
      {"START;4294967296",
       {prebuilt},
       "kestrabyne_embed: START '4294967296' is past the most, 0xFFFFFFFF"},
      {"START;" + std::string(40, '9'),
       {prebuilt},
       "kestrabyne_embed: START '" + std::string(40, '9') + "' is past the most, 0xFFFFFFFF"},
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
       {prebuilt, "-DEMBED_ALSO=imageSize"},
       "kestrabyne_embed: the array names 'image' and 'imageSize' of 'app' collide: both define "
       "the symbol imageSize; give another NAME"},
      // Through a macro, a region's array or the files, in either order.
      {"",
       {prebuilt, "-DEMBED_ALSO=image_LENGTH"},
       "kestrabyne_embed: the array names 'image' and 'image_LENGTH' of 'app' collide: both "
       "define image_LENGTH, the first as a macro, the second as a symbol; give another NAME"},
      {"",
       {prebuilt, "-DEMBED_NAME=image_START", "-DEMBED_ALSO=image"},
       "kestrabyne_embed: the array names 'image_START' and 'image' of 'app' collide: both define "
       "image_START, the first as a symbol, the second as a macro; give another NAME"},
      {"",
       {prebuilt, "-DEMBED_ALSO=KESTRABYNE_EMBED_image_H"},
       "collide: both define KESTRABYNE_EMBED_image_H, the first as a macro, the second as a "
       "symbol"},
      {"CRC;crc32-mpeg2",
       {prebuilt, "-DEMBED_ALSO=image_CRC32_MPEG2"},
       "collide: both define image_CRC32_MPEG2, the first as a macro, the second as a symbol"},
      {"COMPRESS;deflate",
       {prebuilt, "-DEMBED_ALSO=image_IMAGE"},
       "kestrabyne_embed: the array names 'image' and 'image_IMAGE' of 'app' collide: both define "
       "the macro image_IMAGE_LENGTH; give another NAME"},
      {"SPLIT",
       {prebuilt, "-DEMBED_ALSO=image_region12"},
       "collide: both define the symbol image_region12"},
      {"SPLIT;CRC;crc16-xmodem",
       {prebuilt, "-DEMBED_ALSO=image_REGION3_CRC16_XMODEM"},
       "collide: both define image_REGION3_CRC16_XMODEM, the first as a macro, the second as "
       "a symbol"},
      {"",
       {prebuilt, "-DEMBED_ALSO=image_embed"},
       "kestrabyne_embed: the array names 'image' and 'image_embed' of 'app' collide: both "
       "write the file image_embed.c; give another NAME"},
      {"",
       {prebuilt, "-DEMBED_ALSO=Image"},
       "collide: both write the file image.c where names differ only in case (Windows, macOS)"},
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
       {"-DKESTRABYNE_EXECUTABLE=" + otherSystem},
       "Kestrabyne: KESTRABYNE_EXECUTABLE is '" + otherSystem +
           "', which does not run on this build machine"},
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

// The records are checked in full unless LENIENT asks for the reading of
// hand-edited files: a digit changed without its checksum fails the build,
// naming the check, and builds with LENIENT, which warns of it.
TEST_F(Firmware, StrictUnlessLenient) {
  REQUIRE_TOOLS(kArm);
  writeFile(dir_ / "image.hex", ":0100000012EE\n:00000001FF\n");
  const RunResult strict = build(kArm, "prebuilt", "", {"-DKESTRABYNE_EXECUTABLE=" + kTool});
  EXPECT_NE(strict.status, 0);
  EXPECT_NE(flat(strict.out)
                .find(":1:12: error: checksum EE is wrong: the record's bytes give ED "
                      "(a --strict check)"),
            std::string::npos)
      << strict.out;
  const RunResult lenient =
      build(kArm, "prebuilt", "LENIENT", {"-DKESTRABYNE_EXECUTABLE=" + kTool});
  ASSERT_EQ(lenient.status, 0) << lenient.out;
  EXPECT_EQ(readBack(kArm, "image"), "\x12");
  EXPECT_NE(flat(lenient.out)
                .find(":1:12: warning: checksum EE is wrong: the record's bytes give ED "
                      "(a --strict check)"),
            std::string::npos)
      << lenient.out;
}

// A tool that fails or is gone says so, naming the tool and the file, with
// the tool's own message.
TEST_F(Firmware, ToolFailuresAreNamed) {
  REQUIRE_TOOLS(kArm);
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
