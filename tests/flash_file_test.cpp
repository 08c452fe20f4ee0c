// The flash files end to end: real programs written as Intel HEX and
// S-records, every record's checksum checked here, read back by objcopy
// and by the tool itself, and compared with the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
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
const fs::path kExamples = fs::path(KESTRABYNE_SOURCE_DIR) / "examples";

std::string example(const char* path) { return (kExamples / path).string(); }

// Every line of `text` a record of `form` ("ihex" or "srec") ending in CR
// LF, its count agreeing with its length and its checksum right: the sum of
// its bytes 0 (Intel HEX) or 0xFF (S-records, from the count on). Returns
// the records' types, each once, in the order first seen.
std::string checkRecords(const std::string& text, const std::string& form) {
  std::string types;
  std::size_t at = 0, line = 0;
  while (at < text.size()) {
    ++line;
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "line " << line << " does not end in CR LF";
      break;
    }
    const std::string record = text.substr(at, end - at);
    at = end + 2;
    const bool ihex = form == "ihex";
    const std::size_t from = ihex ? 1 : 2;
    unsigned sum = 0;
    std::vector<unsigned> bytes;
    for (std::size_t k = from; k + 1 < record.size(); k += 2) {
      bytes.push_back(static_cast<unsigned>(std::stoul(record.substr(k, 2), nullptr, 16)));
      sum += bytes.back();
    }
    const std::size_t counted = bytes.empty() ? 0 : bytes[0] + (ihex ? 5u : 1u);
    EXPECT_TRUE(record[0] == (ihex ? ':' : 'S') && (record.size() - from) % 2 == 0 &&
                bytes.size() == counted && (sum & 0xFF) == (ihex ? 0u : 0xFFu))
        << "line " << line << ": " << record;
    const std::string type = ihex ? record.substr(7, 2) : record.substr(0, 2);
    if (types.find(type) == std::string::npos) types += type + " ";
  }
  return types;
}

class FlashFile : public testing_support::TempDirTest {
 protected:
  // Runs the tool quietly on `args`, expecting success.
  void convert(std::vector<std::string> args) {
    args.insert(args.begin(), {kTool, "--quiet"});
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The bytes objcopy makes of `file` in `form`: the image from its lowest
  // address, gaps as `gapFill`.
  std::string objcopyBinary(const std::string& file, const std::string& form,
                            const std::string& gapFill = "0") {
    const std::string out = path("objcopy.bin");
    const RunResult r =
        run({"objcopy", "-I", form, "-O", "binary", "--gap-fill", gapFill, file, out});
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile(out);
  }
};

struct RoundTrip {
  const char* name;
  std::vector<std::string> inputs;  // the first, then each as --merge
  std::vector<std::string> options;
  const char* ihexTypes;
  const char* srecTypes;
};

// The image as records: objcopy's binary of them is the tool's binary of
// the inputs (gaps as 0, or with --fill as the fill, padding and fields
// included), and the tool reads them back to the same image.
TEST_F(FlashFile, RealProgramsRoundTrip) {
  if (!testing_support::onPath("objcopy")) GTEST_SKIP() << "no objcopy on PATH";
  // A 1 MiB application under 16 linear bases, with holes of 20 bytes and
  // of a whole 64 KiB base.
  std::mt19937 random(41);
  std::string app;
  for (unsigned base = 0; base < 17; ++base) {
    if (base == 5) continue;
    app += testing_support::record(0x04, 0, {0x08, base}) + "\r\n";
    for (unsigned offset = 0; offset < 0x10000; offset += 32) {
      if (offset % 0x1000 == 0x800) continue;
      std::vector<unsigned> bytes(base == 16 ? 4 : offset % 0x1000 == 0x7E0 ? 12 : 32);
      for (unsigned& b : bytes) b = static_cast<unsigned>(random() & 0xFF);
      app += testing_support::record(0, offset, bytes) + "\r\n";
      if (base == 16) break;
    }
  }
  writeFile(dir_ / "big.hex",
            app + testing_support::record(0x05, 0, {0x08, 0, 0x01, 0x01}) + "\r\n:00000001FF\r\n");
  // S-records of 16 bytes into one of its holes, which leave the rest of it
  // a hole, and of no start address (0).
  writeFile(dir_ / "patch.s19",
            testing_support::sRecord(3, 0x08030800, std::vector<unsigned>(16, 0x5A)) + "\r\n" +
                testing_support::sRecord(7, 0, {}) + "\r\n");
  const std::string boot = example("boot/boot.hex"), appS19 = example("boot/app.s19");
  const RoundTrip cases[] = {
      {"an AVR program", {example("blink/blink.hex")}, {}, "00 01 ", "S0 S1 S5 S9 "},
      {"records out of address order, a gap between them",
       {example("fw/fw.hex")},
       {},
       "00 01 ",
       "S0 S1 S5 S9 "},
      {"an AVR program filled and padded, with its length and CRC",
       {example("blink/blink.hex")},
       {"--fill=0xFF", "--pad=256", "--length-at=0xF8", "--crc=crc32", "--crc-at=0xFC"},
       "00 01 ",
       "S0 S1 S5 S9 "},
      {"a Cortex-M bootloader and application, S-records merged into Intel HEX",
       {boot, appS19},
       {"--entry=0x08000000"},
       "04 00 05 01 ",
       "S0 S3 S5 S7 "},
      {"the same, erased flash between them",
       {boot, appS19},
       {"--fill=0xFF", "--entry=0x08000000"},
       "04 00 05 01 ",
       "S0 S3 S5 S7 "},
      {"a 1 MiB application with holes, under 16 bases, in records of 8 bytes",
       {path("big.hex")},
       {"--record-bytes=8"},
       "04 00 05 01 ",
       "S0 S3 S6 S7 "},
      {"the same filled, in records of 250 bytes",
       {path("big.hex")},
       {"--fill=0xFF", "--record-bytes=250"},
       "04 00 05 01 ",
       "S0 S3 S5 S7 "},
      {"the same with S-records merged into a hole",
       {path("big.hex"), path("patch.s19")},
       {},
       "04 00 05 01 ",
       "S0 S3 S5 S7 "},
      {"a Cortex-M bootloader and application as regions",
       {boot, appS19},
       {"--split", "--entry=0x08000000"},
       "04 00 05 01 ",
       "S0 S3 S5 S7 "},
      {"a Cortex-M firmware at 0 with a start segment address record",
       {example("radio/radio.hex")},
       {},
       "00 03 01 ",
       "S0 S1 S5 S9 "},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    args.push_back(c.inputs[0]);
    for (std::size_t k = 1; k < c.inputs.size(); ++k) args.push_back("--merge=" + c.inputs[k]);
    // The same image, as the bytes alone: the flash files' own options left out.
    std::vector<std::string> binary;
    for (const std::string& arg : args) {
      if (arg.rfind("--entry", 0) != 0 && arg.rfind("--record-bytes", 0) != 0 && arg != "--split") {
        binary.push_back(arg);
      }
    }
    binary.insert(binary.begin(), "--format=binary");
    binary.push_back(path("image.bin"));
    convert(binary);
    const std::string image = readFile(path("image.bin"));
    // Without --fill the gaps are no records: objcopy fills them as it is told.
    const bool filled = std::any_of(args.begin(), args.end(),
                                    [](const std::string& o) { return o.rfind("--fill", 0) == 0; });
    std::string gapsAsAA;
    if (!filled) {
      binary.insert(binary.begin(), "--fill=0xAA");
      convert(binary);
      gapsAsAA = readFile(path("image.bin"));
    }
    for (const std::string form : {"ihex", "srec"}) {
      SCOPED_TRACE(form);
      const std::string out = path("image." + form);
      std::vector<std::string> flash = args;
      flash.insert(flash.begin(), "--format=" + form);
      flash.push_back(out);
      convert(flash);
      const std::string text = readFile(out);
      EXPECT_EQ(checkRecords(text, form), form == "ihex" ? c.ihexTypes : c.srecTypes);
      EXPECT_TRUE(objcopyBinary(out, form) == image) << "objcopy reads another image";
      if (!filled) {
        EXPECT_TRUE(objcopyBinary(out, form, "0xAA") == gapsAsAA) << "a gap was written";
      }
      std::vector<std::string> back = c.options;
      back.erase(std::remove_if(back.begin(), back.end(),
                                [](const std::string& o) { return o.rfind("--fill", 0) != 0; }),
                 back.end());
      back.insert(back.end(), {"--format=binary", out, path("back.bin")});
      convert(back);
      EXPECT_TRUE(readFile(path("back.bin")) == image) << "the tool reads another image";
    }
  }
}

// A third reader, python3-intelhex's IntelHex, takes the Intel HEX the
// tool writes (start records, extended addresses and gaps) to the image.
TEST_F(FlashFile, IntelHexReadsTheImageBack) {
  // A program of the build machine, which reads files by its own paths.
  if (testing_support::onWindows() || testing_support::crossBuild()) {
    GTEST_SKIP() << "cannot run here: python3 is a program of the build machine";
  }
  // Debian's python3 first, where its python3-intelhex goes.
  std::string python;
  for (const char* found : {"/usr/bin/python3", "python3"}) {
    if (python.empty() && run({found, "-c", "import intelhex"}).status == 0) python = found;
  }
  if (python.empty()) {
    GTEST_SKIP() << "cannot run here: no python3 with intelhex (Debian: python3-intelhex)";
  }
  // The image from IntelHex's lowest address to its highest, gaps as 0.
  const char* const script =
      "import sys\n"
      "from intelhex import IntelHex\n"
      "ih = IntelHex(sys.argv[1])\n"
      "open(sys.argv[2], 'wb').write(ih.tobinstr(start=ih.minaddr(), end=ih.maxaddr(), pad=0))\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"an AVR program", {example("blink/blink.hex")}},
      {"records out of address order", {example("fw/fw.hex")}},
      {"a bootloader and its application merged, past 64 KiB",
       {example("boot/boot.hex"), "--merge=" + example("boot/app.s19"), "--entry=0x08000000"}},
      {"a start segment address record", {example("radio/radio.hex")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--format=ihex", path("image.hex")});
    convert(args);
    const RunResult r = run({python, "-c", script, path("image.hex"), path("intelhex.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> binary;
    for (const std::string& arg : c.args) {
      if (arg.rfind("--entry", 0) != 0) binary.push_back(arg);
    }
    binary.insert(binary.end(), {"--format=binary", path("image.bin")});
    convert(binary);
    EXPECT_TRUE(readFile(path("intelhex.bin")) == readFile(path("image.bin")));
  }
}

// What objcopy itself wrote comes out again, record for record: the
// application's S-records as its Intel HEX (the entry carried over from
// the S7 record), and the AVR program as Intel HEX.
TEST_F(FlashFile, WritesTheRecordsObjcopyWrote) {
  convert({"--format=ihex", example("boot/app.s19"), path("app.hex")});
  EXPECT_EQ(readFile(path("app.hex")), readFile(example("boot/app.hex")));
  convert({"--format=ihex", example("blink/blink.hex"), path("blink.hex")});
  EXPECT_EQ(readFile(path("blink.hex")), readFile(example("blink/blink.hex")));
}

// With --split, flash, EEPROM and fuses far apart go into one file, none
// of the room between them written: the tool reads the regions back as
// they were.
TEST_F(FlashFile, SplitRegionsGoIntoOneFile) {
  const std::string target = example("target/target.hex");
  convert({"--split", target, path("regions.c")});
  for (const std::string form : {"ihex", "srec"}) {
    SCOPED_TRACE(form);
    const std::string out = path("regions." + form);
    convert({"--format=" + form, "--split", target, out});
    const std::string text = readFile(out);
    EXPECT_LT(text.size(), 3 * readFile(target).size());
    checkRecords(text, form);
    convert({"--split", out, path("back.c")});
    EXPECT_EQ(readFile(path("back.c")), readFile(path("regions.c")));
  }
}

// Files whose start records differ are refused, naming both, unless
// --entry names the one to write; a header gives the macros, no array;
// a record past what an S-record holds is refused.
TEST_F(FlashFile, EntriesHeadersAndRefusals) {
  const std::string boot = example("boot/boot.hex"), app = example("boot/app.s19");
  RunResult r = run({kTool, "--quiet", "--format=ihex", boot, "--merge=" + app, path("f.hex")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kestrabyne: " + app +
                ":23:1: error: this start record gives the start address 0x08004000; " + boot +
                ":9 gives 0x08000000 (--entry=ADDRESS names the one --format=ihex writes)\n");
  EXPECT_FALSE(fs::exists(path("f.hex")));
  convert({"--format=srec", "--entry=0x08000101", "--header=" + path("f.h"), boot, "--merge=" + app,
           path("f.s19"), "fw"});
  const std::string text = readFile(path("f.s19"));
  EXPECT_EQ(text.substr(0, 14), "S005000066771D");
  EXPECT_NE(text.find("\r\nS70508000101F0\r\n"), std::string::npos);
  const std::string header = readFile(path("f.h"));
  EXPECT_NE(header.find("#define fw_START 0x08000000UL\n"), std::string::npos) << header;
  EXPECT_EQ(header.find("extern"), std::string::npos) << header;
  r = run({kTool, "--quiet", "--format=srec", "--record-bytes=251", app, path("g.s19")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kestrabyne: error: --record-bytes=251 is more than an S3 record holds, 250 data bytes "
            "(its addresses are 32 bits)\n");
}

}  // namespace
