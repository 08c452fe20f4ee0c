// The object form on real toolchains: each object, made for the target of a
// model its compiler built, links with fatal warnings into a program that
// reads every byte back, on the machine or under qemu and simavr.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::run;
using testing_support::RunResult;
using testing_support::writeFile;

const std::string kTool = KESTRABYNE_EXE;

// The image: 1000 bytes at 0, then 300 at 0x3000, each (address * 7 + 1);
// flat, the gap holds --fill's 0.
constexpr unsigned kSecondStart = 0x3000, kFirstLength = 1000, kSecondLength = 300;

std::string imageHex() {
  std::string hex;
  const auto put = [&](unsigned start, unsigned length) {
    for (unsigned at = start; at < start + length; at += 16) {
      std::vector<unsigned> bytes;
      for (unsigned k = at; k < std::min(start + length, at + 16); ++k)
        bytes.push_back((k * 7 + 1) & 0xFF);
      hex += testing_support::record(0, at, bytes) + "\n";
    }
  };
  put(0, kFirstLength);
  put(kSecondStart, kSecondLength);
  return hex + ":00000001FF\n";
}

// Reads the image through fw.h: every byte against the pattern, the
// CRC-32s and lengths of the header, the size constant, with --split the
// region table, and each array's alignment (ALIGN); says "ok" or "bad"
// over the UART on AVR (simavr shows it), through semihosting on a bare
// Cortex-M (qemu-system-arm), on standard output elsewhere; without a C
// runtime (NO_CRT), only by its status.
const char* const kCheckSource = R"(#include <stddef.h>
#include "fw.h"
#if defined(__AVR__)
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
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
#define BYTE(p) pgm_read_byte(p)
#elif defined(__arm__) && !defined(__linux__)
static int semihost(int operation, const void* argument) {
  register int r0 __asm__("r0") = operation;
  register const void* r1 __asm__("r1") = argument;
  __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}
static void putChar(char c) { semihost(0x03, &c); }
static void start(void) {}
static void stop(void) {
  static const unsigned exitArguments[2] = {0x20026, 0};
  semihost(0x20, exitArguments);
}
#define BYTE(p) (*(p))
int main(void);
extern unsigned stackTop;
static void reset(void) {
  main();
  for (;;) {
  }
}
__attribute__((section(".vectors"), used)) static const void* const vectors[] = {
    &stackTop, (const void*)reset};
#elif defined(NO_CRT)
/* Without a C runtime: the entry's status says it. */
static void putChar(char c) { (void)c; }
static void start(void) {}
static void stop(void) {}
#define BYTE(p) (*(p))
#else
#include <stdio.h>
static void putChar(char c) { putchar(c); }
static void start(void) {}
static void stop(void) {}
#define BYTE(p) (*(p))
#endif

static unsigned long crcStep(unsigned long crc, unsigned char byte) {
  int k;
  crc ^= byte;
  for (k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320UL & (0UL - (crc & 1UL)));
  return crc;
}
static unsigned char expected(unsigned long address) {
  const int data = address < FIRST_LENGTH ||
                   (address >= SECOND_START && address < SECOND_START + SECOND_LENGTH);
  return data ? (unsigned char)(address * 7UL + 1UL) : 0;
}
/* Whether the `length` bytes at `p` are those at `address`, on an aligned
   start; adds them to `all`, and their CRC must be `crc`. */
static int holds(const unsigned char* p, unsigned long address, unsigned long length,
                 unsigned long crc, unsigned long* all) {
  unsigned long own = 0xFFFFFFFFUL, i;
  if ((size_t)p % ALIGN != 0) return 0;
  for (i = 0; i < length; ++i) {
    const unsigned char byte = BYTE(p + i);
    if (byte != expected(address + i)) return 0;
    own = crcStep(own, byte);
    *all = crcStep(*all, byte);
  }
  return (own ^ 0xFFFFFFFFUL) == crc;
}
int main(void) {
  unsigned long all = 0xFFFFFFFFUL;
  int good;
  start();
#if defined(fw_REGION_COUNT)
  good = fw_regionCount == 2 && fwSize == fw_LENGTH && fw_LENGTH == FIRST_LENGTH + SECOND_LENGTH &&
         fw_regions[0].address == fw_REGION0_START && fw_regions[0].length == fw_REGION0_LENGTH &&
         fw_regions[0].bytes == fw_region0 && fw_regions[1].address == SECOND_START &&
         fw_regions[1].length == fw_REGION1_LENGTH && fw_regions[1].bytes == fw_region1 &&
         holds(fw_region0, 0, fw_REGION0_LENGTH, fw_REGION0_CRC32, &all) &&
         holds(fw_region1, SECOND_START, fw_REGION1_LENGTH, fw_REGION1_CRC32, &all);
#else
  good = fwSize == fw_LENGTH && fw_LENGTH == SECOND_START + SECOND_LENGTH &&
         holds(fw, 0, fwSize, fw_CRC32, &all);
#endif
  good = good && (all ^ 0xFFFFFFFFUL) == fw_CRC32;
  putChar(good ? 'o' : 'b');
  putChar(good ? 'k' : 'd');
  putChar('\n');
  stop();
  return !good;
}
)";

// `command` with `more` after it.
std::vector<std::string> with(std::vector<std::string> command,
                              const std::vector<std::string>& more) {
  command.insert(command.end(), more.begin(), more.end());
  return command;
}

// The tool's run that converts `dir`/fw.hex in the object form for the model
// `model` there, into fw.c, its object and fw.h with the CRC-32, with
// `options` besides.
std::vector<std::string> objectRun(const fs::path& dir, const std::string& model,
                                   const std::vector<std::string>& options) {
  const auto path = [&](const std::string& name) { return testing_support::utf8Path(dir / name); };
  return with(with({kTool, "--quiet", "--format=object", "--object-like=" + path(model),
                    "--header=" + path("fw.h"), "--crc=crc32"},
                   options),
              {path("fw.hex"), path("fw.c"), "fw"});
}

// The check program's macros: the image's layout, the least alignment of
// its arrays, and the header's folder `dir`.
std::vector<std::string> checkDefines(const fs::path& dir, unsigned align) {
  return {"-DALIGN=" + std::to_string(align),
          "-DFIRST_LENGTH=" + std::to_string(kFirstLength) + "UL",
          "-DSECOND_START=" + std::to_string(kSecondStart) + "UL",
          "-DSECOND_LENGTH=" + std::to_string(kSecondLength) + "UL",
          "-I" + testing_support::utf8Path(dir)};
}

// A target: its compiler with the flags that select it (the model's and the
// program's alike), what links and runs the program, and the CPU features'
// marking that a relocatable link of the objects must keep (readelf -n).
struct Target {
  const char* name;
  std::vector<std::string> compiler;
  std::vector<std::string> linkFlags;
  std::vector<std::string> runner;  // the program's path goes last
  const char* relocatableLinker;    // "" where no marking is checked
  const char* marking;
  unsigned align;        // the least alignment of each array
  const char* packages;  // Debian's, for a skip's message
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

const std::string kSource = KESTRABYNE_SOURCE_DIR;

const Target kTargets[] = {
    {"Gcc", {"gcc", "-fcf-protection=full"}, {}, {}, "ld", "IBT, SHSTK", 32, "gcc"},
    {"Clang",
     {"clang", "-fcf-protection=full"},
     {"-fuse-ld=lld"},
     {},
     "ld.lld",
     "IBT, SHSTK",
     32,
     "clang, lld"},
    {"I686",
     {"i686-linux-gnu-gcc"},
     {},
     {"qemu-i386", "-L", "/usr/i686-linux-gnu"},
     "",
     "",
     32,
     "gcc-i686-linux-gnu, qemu-user"},
    {"Aarch64",
     {"aarch64-linux-gnu-gcc", "-mbranch-protection=standard"},
     {},
     {"qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"},
     "aarch64-linux-gnu-ld",
     "BTI, PAC",
     16,
     "gcc-aarch64-linux-gnu, qemu-user"},
    {"Mingw", {"x86_64-w64-mingw32-gcc"}, {}, {"wine"}, "", "", 32, "gcc-mingw-w64-x86-64, wine"},
    {"S390x",
     {"s390x-linux-gnu-gcc"},
     {},
     {"qemu-s390x", "-L", "/usr/s390x-linux-gnu"},
     "",
     "",
     16,
     "gcc-s390x-linux-gnu, qemu-user"},
    // Thumb, with either float ABI, which the linker refuses to mix.
    {"CortexMSoftFloat",
     {"arm-none-eabi-gcc", "-mcpu=cortex-m4", "-mthumb", "-mfloat-abi=soft", "-ffreestanding",
      "-Os"},
     {"-nostdlib", "-T", kSource + "/tests/firmware/cortex-m4.ld", "-lgcc",
      "-Wl,--no-warn-rwx-segments"},
     {"qemu-system-arm", "-machine", "mps2-an386", "-nographic", "-monitor", "none", "-serial",
      "none", "-semihosting-config", "enable=on,target=native", "-kernel"},
     "",
     "",
     4,
     "gcc-arm-none-eabi, qemu-system-arm"},
    {"CortexMHardFloat",
     {"arm-none-eabi-gcc", "-mcpu=cortex-m4", "-mthumb", "-mfloat-abi=hard", "-mfpu=fpv4-sp-d16",
      "-ffreestanding", "-Os"},
     {"-nostdlib", "-T", kSource + "/tests/firmware/cortex-m4.ld", "-lgcc",
      "-Wl,--no-warn-rwx-segments"},
     {"qemu-system-arm", "-machine", "mps2-an386", "-nographic", "-monitor", "none", "-serial",
      "none", "-semihosting-config", "enable=on,target=native", "-kernel"},
     "",
     "",
     4,
     "gcc-arm-none-eabi, qemu-system-arm"},
    // Two AVR architectures, the image in flash (PROGMEM).
    {"AvrAtmega328p",
     {"avr-gcc", "-mmcu=atmega328p", "-Os"},
     {},
     {"simavr", "-m", "atmega328p", "-f", "16000000"},
     "",
     "",
     1,
     "gcc-avr, avr-libc, simavr"},
    {"AvrAtmega2560",
     {"avr-gcc", "-mmcu=atmega2560", "-Os"},
     {},
     {"simavr", "-m", "atmega2560", "-f", "16000000"},
     "",
     "",
     1,
     "gcc-avr, avr-libc, simavr"},
};

class ObjectForm : public testing_support::TempDirTest,
                   public testing::WithParamInterface<Target> {};

// Flat and with --split: the object links (fatal warnings) into a program
// that reads every byte back as the header and the C file say, and a
// relocatable link keeps the CPU features' marking the model's compiler
// gives every object.
TEST_P(ObjectForm, LinksAndReadsBack) {
  const Target& t = GetParam();
  for (const std::string& program :
       with({t.compiler[0]}, t.runner.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{t.runner[0]})) {
    if (!testing_support::onPath(program)) {
      GTEST_SKIP() << "no " << program << " on PATH (Debian: " << t.packages << ")";
    }
  }
  if (*t.relocatableLinker != '\0' && !testing_support::onPath(t.relocatableLinker)) {
    GTEST_SKIP() << "no " << t.relocatableLinker << " on PATH (Debian: " << t.packages << ")";
  }
  const bool avr = t.compiler[0] == "avr-gcc";
  const auto path = [&](const char* name) { return testing_support::utf8Path(dir_ / name); };
  writeFile(dir_ / "fw.hex", imageHex());
  writeFile(dir_ / "model.c", "int kestrabyne_model;\n");
  writeFile(dir_ / "check.c", kCheckSource);
  RunResult r = run(with(t.compiler, {"-fno-lto", "-c", path("model.c"), "-o", path("model.o")}));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "--split" : "flat");
    std::vector<std::string> options;
    if (split) options.push_back("--split");
    if (avr) options.push_back("--progmem");
    r = run(objectRun(dir_, "model.o", options));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::vector<std::string> defines = checkDefines(dir_, t.align);
    r = run(with(with(with(t.compiler, defines),
                      {"-std=c99", "-Wall", "-Wextra", "-Werror", "-Wl,--fatal-warnings",
                       path("check.c"), path("fw.c"), path("fw.c.o"), "-o", path("check.exe")}),
                 t.linkFlags));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(with(t.runner, {path("check.exe")}));
    // wine speaks of its own setup on the error stream.
    std::string said = t.runner == std::vector<std::string>{"wine"} ? r.out : r.out + r.err;
    said.erase(std::remove(said.begin(), said.end(), '\r'), said.end());
    if (avr) {
      // simavr shows each line the UART sends, its line end as a dot.
      EXPECT_NE(said.find("ok."), std::string::npos) << said;
    } else {
      EXPECT_EQ(r.status, 0) << said;
      EXPECT_EQ(said, "ok\n");
    }
    if (*t.relocatableLinker != '\0') {
      for (const char* source : {"check", "fw"}) {
        r = run(with(with(t.compiler, defines),
                     {"-c", path(source) + ".c", "-o", path(source) + ".o"}));
        ASSERT_EQ(r.status, 0) << r.err;
      }
      r = run({t.relocatableLinker, "-r", "--fatal-warnings", path("check.o"), path("fw.o"),
               path("fw.c.o"), "-o", path("all.o")});
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string notes = run({"readelf", "-n", path("all.o")}).out;
      EXPECT_NE(notes.find(t.marking), std::string::npos) << notes;
    }
  }
}

using ObjectModel = testing_support::TempDirTest;

// The float ABI is the model's: an object made for a soft-float model does
// not link into a hard-float program (its copied .ARM.attributes say so).
TEST_F(ObjectModel, ArmFloatAbiIsTheModels) {
  for (const char* program : {"arm-none-eabi-gcc", "arm-none-eabi-ld"}) {
    if (!testing_support::onPath(program)) {
      GTEST_SKIP() << "no " << program << " on PATH (Debian: gcc-arm-none-eabi)";
    }
  }
  const auto path = [&](const std::string& name) { return testing_support::utf8Path(dir_ / name); };
  writeFile(dir_ / "fw.hex", imageHex());
  writeFile(dir_ / "model.c", "int kestrabyne_model;\n");
  const std::vector<std::string> arm = {"arm-none-eabi-gcc", "-mcpu=cortex-m4", "-mthumb", "-c"};
  const std::vector<std::string> hard = {"-mfloat-abi=hard", "-mfpu=fpv4-sp-d16"};
  ASSERT_EQ(run(with(with(arm, hard), {path("model.c"), "-o", path("hard.o")})).status, 0);
  ASSERT_EQ(run(with(arm, {"-mfloat-abi=soft", path("model.c"), "-o", path("soft.o")})).status, 0);
  for (const char* model : {"hard", "soft"}) {
    SCOPED_TRACE(model);
    const std::string out = path(std::string(model) + ".c");
    ASSERT_EQ(run({kTool, "--quiet", "--format=object",
                   "--object-like=" + path(std::string(model) + ".o"), path("fw.hex"), out})
                  .status,
              0);
    const RunResult link = run({"arm-none-eabi-ld", "-r", "--fatal-warnings", path("hard.o"),
                                out + ".o", "-o", path("linked.o")});
    if (std::string(model) == "hard") {
      EXPECT_EQ(link.status, 0) << link.err;
    } else {
      EXPECT_NE(link.err.find("uses VFP register arguments, " + out + ".o does not"),
                std::string::npos)
          << link.err;
    }
  }
}

// MSVC's COFF, through clang and lld-link with warnings as errors: x86-64
// (run under wine), i386 with /safeseh, and ARM64; the arrays' symbols as
// each machine spells C's. MSVC's link.exe asks every i386 object for
// /safeseh's mark in @feat.00, lld-link only those with code: the mark is
// read back.
TEST_F(ObjectModel, MsvcObjectsLinkWithLldLink) {
  for (const char* program : {"clang", "lld-link"}) {
    if (!testing_support::onPath(program))
      GTEST_SKIP() << "no " << program << " on PATH (Debian: clang, lld)";
  }
  const auto path = [&](const std::string& name) { return testing_support::utf8Path(dir_ / name); };
  writeFile(dir_ / "fw.hex", imageHex());
  writeFile(dir_ / "model.c", "int kestrabyne_model;\n");
  writeFile(dir_ / "check.c", kCheckSource);
  const struct {
    const char* target;
    const char* machine;
    std::vector<std::string> linkFlags;
  } cases[] = {
      {"x86_64-pc-windows-msvc", "x64", {}},
      {"i686-pc-windows-msvc", "x86", {"/safeseh"}},
      {"aarch64-pc-windows-msvc", "arm64", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::vector<std::string> cc = {"clang", std::string("--target=") + c.target, "-fno-lto",
                                         "-c"};
    ASSERT_EQ(run(with(cc, {path("model.c"), "-o", path("model.obj")})).status, 0);
    for (const bool split : {false, true}) {
      SCOPED_TRACE(split ? "--split" : "flat");
      RunResult r =
          run(objectRun(dir_, "model.obj",
                        split ? std::vector<std::string>{"--split"} : std::vector<std::string>{}));
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<std::string> defines =
          with(checkDefines(dir_, 16), {"-DNO_CRT", "-Wall", "-Werror"});
      for (const char* source : {"check", "fw"}) {
        r = run(with(with(cc, defines), {path(source) + ".c", "-o", path(source) + "-c.obj"}));
        ASSERT_EQ(r.status, 0) << r.err;
      }
      r = run(with({"lld-link", "/WX", "/nodefaultlib", "/entry:main", "/subsystem:console",
                    std::string("/machine:") + c.machine, path("check-c.obj"), path("fw-c.obj"),
                    path("fw.c.obj"), "/out:" + path("check.exe")},
                   c.linkFlags));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      if (std::string(c.machine) == "x86" && testing_support::onPath("llvm-readobj")) {
        const std::string symbols = run({"llvm-readobj", "--symbols", path("fw.c.obj")}).out;
        EXPECT_NE(symbols.find("Name: @feat.00\n    Value: 1\n"), std::string::npos) << symbols;
      }
      if (std::string(c.machine) == "x64" && testing_support::onPath("wine")) {
        r = run({"wine", path("check.exe")});
        EXPECT_EQ(r.status, 0) << r.out;
      }
    }
  }
  if (!testing_support::onPath("wine"))
    GTEST_SKIP() << "linked, but no wine on PATH to run the x86-64 program";
}

// Without a C library: the entry calls main() and exits with its status
// through Linux's system call, for qemu-user.
const char* const kStartSource = R"(int main(void);
void _start(void) {
#if defined(__riscv)
  register long a0 __asm__("a0") = main();
  register long a7 __asm__("a7") = 93;
  __asm__ volatile("ecall" : : "r"(a0), "r"(a7));
#elif defined(__mips__)
  register long a0 __asm__("$4") = main();
  register long v0 __asm__("$2") = 4001;
  __asm__ volatile("syscall" : "+r"(v0) : "r"(a0) : "memory");
#endif
  for (;;) {
  }
}
)";

// RISC-V (64-bit, double-float ABI) and big-endian 32-bit MIPS, built by
// clang and ld.lld with fatal warnings into programs without a C library
// that read the image back under qemu-user; and the flags are the model's:
// an object made for a model of another float ABI (RISC-V) or of
// position-independent calls (MIPS) is refused by the link.
TEST_F(ObjectModel, RiscvAndMipsUnderQemu) {
  const auto path = [&](const std::string& name) { return testing_support::utf8Path(dir_ / name); };
  writeFile(dir_ / "fw.hex", imageHex());
  writeFile(dir_ / "model.c", "int kestrabyne_model;\n");
  writeFile(dir_ / "check.c", kCheckSource);
  writeFile(dir_ / "start.c", kStartSource);
  const struct {
    const char* name;
    std::vector<std::string> compiler;
    std::vector<std::string> otherModel;  // flags the program's link refuses
    const char* refusal;
    const char* emulator;
    unsigned align;
  } cases[] = {
      {"riscv64",
       {"clang", "--target=riscv64-linux-gnu", "-march=rv64gc", "-mabi=lp64d"},
       {"clang", "--target=riscv64-linux-gnu", "-march=rv64gc", "-mabi=lp64"},
       "cannot link object files with different floating-point ABI",
       "qemu-riscv64",
       16},
      {"mips",
       {"clang", "--target=mips-linux-gnu", "-fno-pic", "-mno-abicalls", "-G0"},
       {"clang", "--target=mips-linux-gnu"},
       "linking abicalls code with non-abicalls code",
       "qemu-mips",
       4},
  };
  std::string missing;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* program : {"clang", "ld.lld", c.emulator}) {
      if (!testing_support::onPath(program)) missing += std::string(" ") + program;
    }
    if (!missing.empty()) continue;
    const std::vector<std::string> cc = with(c.compiler, {"-ffreestanding", "-fno-lto", "-c"});
    ASSERT_EQ(run(with(cc, {path("model.c"), "-o", path("model.o")})).status, 0);
    const std::vector<std::string> defines =
        with(checkDefines(dir_, c.align), {"-DNO_CRT", "-Wall", "-Werror"});
    for (const bool split : {false, true}) {
      SCOPED_TRACE(split ? "--split" : "flat");
      RunResult r =
          run(objectRun(dir_, "model.o",
                        split ? std::vector<std::string>{"--split"} : std::vector<std::string>{}));
      ASSERT_EQ(r.status, 0) << r.err;
      for (const char* source : {"check", "fw", "start"}) {
        r = run(with(with(cc, defines), {path(source) + ".c", "-o", path(source) + "-c.o"}));
        ASSERT_EQ(r.status, 0) << r.err;
      }
      r = run({"ld.lld", "--fatal-warnings", "-static", "-e", "_start", path("start-c.o"),
               path("check-c.o"), path("fw-c.o"), path("fw.c.o"), "-o", path("check")});
      ASSERT_EQ(r.status, 0) << r.err;
      r = run({c.emulator, path("check")});
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    const std::vector<std::string> other = with(c.otherModel, {"-ffreestanding", "-fno-lto", "-c"});
    ASSERT_EQ(run(with(other, {path("model.c"), "-o", path("other.o")})).status, 0);
    ASSERT_EQ(run({kTool, "--quiet", "--format=object", "--object-like=" + path("other.o"),
                   path("fw.hex"), path("other.c")})
                  .status,
              0);
    const RunResult r =
        run({"ld.lld", "-r", path("start-c.o"), path("other.c.o"), "-o", path("other.o")});
    EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
  }
  if (!missing.empty()) GTEST_SKIP() << "not on PATH:" << missing;
}

// --section and --align as the other forms give them: the section's name
// (long on COFF, where the string table holds it) and its alignment, in
// the object and where the linked program finds the array; on COFF, an
// alignment past 8192 is refused and nothing is written.
TEST_F(ObjectModel, SectionAndAlignmentAsAsked) {
  const auto path = [&](const std::string& name) { return testing_support::utf8Path(dir_ / name); };
  writeFile(dir_ / "fw.hex", imageHex());
  writeFile(dir_ / "model.c", "int kestrabyne_model;\n");
  writeFile(dir_ / "check.c", kCheckSource);
  const struct {
    const char* compiler;
    const char* objdump;
    std::vector<std::string> runner;
  } cases[] = {
      {"gcc", "objdump", {}},
      {"x86_64-w64-mingw32-gcc", "x86_64-w64-mingw32-objdump", {"wine"}},
  };
  std::string missing;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compiler);
    for (const std::string& program : {std::string(c.compiler), std::string(c.objdump),
                                       c.runner.empty() ? std::string(c.compiler) : c.runner[0]}) {
      if (!testing_support::onPath(program)) missing += " " + program;
    }
    if (!missing.empty()) continue;
    ASSERT_EQ(run({c.compiler, "-c", path("model.c"), "-o", path("model.o")}).status, 0);
    RunResult r = run(objectRun(dir_, "model.o", {"--section=.fw_image_section", "--align=256"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string sections = run({c.objdump, "-h", path("fw.c.o")}).out;
    const std::size_t at = sections.find(" .fw_image_section ");
    ASSERT_NE(at, std::string::npos) << sections;
    const std::string line = sections.substr(at, sections.find('\n', at) - at);
    EXPECT_NE(line.find(" 2**8"), std::string::npos) << sections;
    EXPECT_NE(sections.find("CONTENTS, ALLOC, LOAD, READONLY, DATA", at), std::string::npos)
        << sections;
    r = run(with(with({c.compiler}, checkDefines(dir_, 256)),
                 {"-Wl,--fatal-warnings", path("check.c"), path("fw.c"), path("fw.c.o"), "-o",
                  path("check.exe")}));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(with(c.runner, {path("check.exe")}));
    EXPECT_EQ(r.status, 0);
    std::string said = r.out;
    said.erase(std::remove(said.begin(), said.end(), '\r'), said.end());
    EXPECT_EQ(said, "ok\n");
  }
  // The last model is MinGW's.
  if (missing.empty()) {
    fs::remove(dir_ / "fw.c");
    fs::remove(dir_ / "fw.c.o");
    const RunResult r =
        run({kTool, "--quiet", "--format=object", "--object-like=" + path("model.o"),
             "--header=" + path("fw.h"), "--align=16384", path("fw.hex"), path("fw.c"), "fw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "kestrabyne: error: --align=16384 is no alignment COFF objects hold (1, 2, 4, ... up "
              "to 8192); convert with a smaller --align\n");
    EXPECT_FALSE(fs::exists(dir_ / "fw.c"));
    EXPECT_FALSE(fs::exists(dir_ / "fw.c.o"));
  }
  if (!missing.empty()) GTEST_SKIP() << "not on PATH:" << missing;
}

// A model that is no object the tool can take is refused by name, and
// nothing is written: no C file, no object, no header.
TEST_F(ObjectModel, RefusesWhatIsNoObject) {
  if (!testing_support::onPath("cc")) GTEST_SKIP() << "no C compiler (cc) on PATH";
  const auto path = [&](const std::string& name) { return testing_support::utf8Path(dir_ / name); };
  writeFile(dir_ / "fw.hex", imageHex());
  writeFile(dir_ / "model.c", "int kestrabyne_model;\nint main(void) { return 0; }\n");
  ASSERT_EQ(run({"cc", "-c", path("model.c"), "-o", path("model.o")}).status, 0);
  const std::string object = readFile(dir_ / "model.o");
  writeFile(dir_ / "model.txt", "int kestrabyne_model;\n");
  writeFile(dir_ / "cut.o", object.substr(0, 40));
  // The header MSVC gives an object of /GL, which holds its compiler's own
  // code, not the machine's.
  writeFile(dir_ / "macho.o",
            std::string("\xCF\xFA\xED\xFE\x07\0\0\x01", 8) + std::string(64, '\0'));
  writeFile(dir_ / "gl.obj", std::string("\0\0\xFF\xFF\x01\0\x4C\x01", 8) + std::string(64, '\0'));
  struct Case {
    std::string name;
    std::vector<std::string> make;  // what makes the model, or none
    const char* tool;               // that command needs, or ""
    std::string message;
  };
  const Case cases[] = {
      {"model.txt",
       {},
       "",
       "no ELF or COFF object for --object-like; give the object a small file compiles to "
       "(cc -c) with the target's flags"},
      {"cut.o",
       {},
       "",
       "a truncated ELF file (40 bytes, cut before byte 48), no object for --object-like"},
      {"macho.o",
       {},
       "",
       "a Mach-O object, which --format=object does not write (ELF and COFF); convert with "
       "--format=incbin"},
      {"gl.obj",
       {},
       "",
       "an MSVC object of /GL (link-time code generation) or /bigobj, no object for "
       "--object-like; build the model without /GL"},
      {"model.a",
       {"ar", "rc", path("model.a"), path("model.o")},
       "ar",
       "an archive (ar), not one object for --object-like; give the object a small file compiles "
       "to (cc -c)"},
      {"bitcode.o",
       {"clang", "-flto", "-c", path("model.c"), "-o", path("bitcode.o")},
       "clang",
       "LLVM bitcode (the compiler's -flto), no object for --object-like; build the model with "
       "-fno-lto"},
      {"lto.o",
       {"gcc", "-flto", "-c", path("model.c"), "-o", path("lto.o")},
       "gcc",
       "GCC's LTO bytecode alone (the compiler's -flto), no object for --object-like; build the "
       "model with -fno-lto"},
      {"program",
       {"cc", path("model.c"), "-o", path("program")},
       "cc",
       "an ELF file of type 3 (an executable or shared object), not a relocatable object for "
       "--object-like; give the object a small file compiles to (cc -c)"},
  };
  std::string missing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.tool != '\0' && !testing_support::onPath(c.tool)) {
      missing += std::string(" ") + c.tool;
      continue;
    }
    if (!c.make.empty()) {
      ASSERT_EQ(run(c.make).status, 0);
    }
    for (const bool split : {false, true}) {
      std::vector<std::string> args = {kTool,
                                       "--quiet",
                                       "--format=object",
                                       "--object-like=" + path(c.name),
                                       "--header=" + path("fw.h"),
                                       path("fw.hex"),
                                       path("fw.c"),
                                       "fw"};
      if (split) args.push_back("--split");
      const RunResult r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "kestrabyne: " + path(c.name) + ": error: " + c.message + "\n");
      for (const char* file : {"fw.c", "fw.c.o", "fw.h"})
        EXPECT_FALSE(fs::exists(dir_ / file)) << file;
    }
  }
  if (!missing.empty())
    GTEST_SKIP() << "the other models refused; not on PATH to make the rest:" << missing;
}

INSTANTIATE_TEST_SUITE_P(Targets, ObjectForm, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
