// The built program end to end: arguments, console output, status, files left.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "array_writer.h"
#include "command_line.h"
#include "compression.h"
#include "crc.h"
#include "entry_support.h"
#include "header_writer.h"
#include "ihex_loader.h"
#include "test_support.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::run;
using testing_support::writeFile;

// Runs the built program as a child process and checks its exit status, both output streams and
// what it leaves on disk. The fixture writes a small input before each test, and tests that need
// other records write over it. Expected C text, headers, payloads and CRCs come mostly from the
// library functions the program is built on, so these tests show that the program puts the parts
// together rightly, while outside tools such as compilers and Python check some results
// independently. Tests skip themselves where the shell, compiler, privilege or platform they need
// is not there.
const std::string kTool = KESTRABYNE_EXE;
const std::string kUsage = "usage: Kestrabyne <inputFilename> <outputFilename>[<arrayName]\n";
// Three data bytes 1, 2 and 3 at address 0. The bytes of the first record sum to 9, and its
// checksum 0xF7 brings them to 0x100. Many expectations below spell this image as "\x01\x02\x03".
const std::string kHex = ":03000000010203F7\n:00000001FF\n";

// A newline at the very end opens no further line, and a last line without one still counts:
// "a\nb" and "a\nb\n" both give two. Empty lines in between are kept.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0, next; at < text.size(); at = next + 1) {
    next = text.find('\n', at);
    if (next == std::string::npos) next = text.size();
    out.push_back(text.substr(at, next - at));
  }
  return out;
}

class Cli : public testing_support::TempDirTest {
 protected:
  // in() builds its path from dir_, a member of the base class, so the base's set-up has to come
  // first.
  void SetUp() override {
    TempDirTest::SetUp();
    writeFile(in(), kHex);
  }
  std::string in() const { return (dir_ / "fw.hex").string(); }
  std::string out() const { return (dir_ / "fw.c").string(); }
  // Starts the tool without arguments and cuts the usage line off the end of what it prints, so
  // each call costs a process. BannerLayout asserts that the output is at least as long as the
  // usage line before it calls this, since the subtraction is unsigned.
  std::string banner() const {
    const std::string text = run({kTool}).out;
    return text.substr(0, text.size() - kUsage.size());
  }
};

TEST_F(Cli, BannerLayout) {
  const testing_support::RunResult r = run({kTool});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_GE(r.out.size(), kUsage.size());
  EXPECT_EQ(r.out.substr(r.out.size() - kUsage.size()), kUsage);
  const std::string bannerText = banner();
  ASSERT_EQ(bannerText.back(), '\n');
  const std::vector<std::string> lines = splitLines(bannerText.substr(0, bannerText.size() - 1));
  // The title, a blank line, the upper rule, 24 lines of notice and the lower rule make 28.
  ASSERT_EQ(lines.size(), 28u);
  EXPECT_EQ(lines[0], "Kestrabyne: Tool to convert iHex file to C Array");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], " " + std::string(76, '*'));
  EXPECT_EQ(lines[27], lines[2]);
  for (std::size_t i = 3; i < 27; ++i) {
    SCOPED_TRACE(i + 1);
    // One blank and 76 columns, the same width as the rule of asterisks, so the notice is padded
    // with blanks on the right.
    EXPECT_EQ(lines[i].size(), 77u);
    EXPECT_EQ(lines[i][0], ' ');
    for (char c : lines[i]) EXPECT_TRUE(c >= 0x20 && c < 0x7F);
  }
  // The notice is the licence the sources ship with, line for line.
  std::string notice;
  for (std::size_t i = 3; i < 27; ++i) {
    const std::string text = lines[i].substr(1);
    // The padding comes off before the comparison with the file. For a line of nothing but blanks
    // find_last_not_of gives npos, and npos + 1 wraps to 0, so an empty line is left.
    notice += text.substr(0, text.find_last_not_of(' ') + 1) + "\n";
  }
  EXPECT_EQ(notice, readFile(fs::path(KESTRABYNE_SOURCE_DIR) / "LICENSE"));
  EXPECT_NE(lines[3].find("2026 The Kestrabyne authors"), std::string::npos);
  for (std::size_t i : {7u, 9u, 12u}) EXPECT_EQ(lines[i].substr(0, 4), "  - ");
}

TEST_F(Cli, ArgumentCounts) {
  const struct {
    const char* name;
    std::vector<std::string> extra;  // after the input and output paths
    std::string arrayName;
  } cases[] = {
      {"two arguments", {}, "image"},
      {"array name", {"firmware"}, "firmware"},
      {"empty array name", {""}, ""},
      {"array name that is no identifier", {"9 lives{}%d"}, "9 lives{}%d"},
      {"two further arguments ignore both", {"firmware", "more"}, "image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {kTool, in(), out()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const testing_support::RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner());
    EXPECT_EQ(r.err, "");
    // All rows write the same path, so from the second row on each one also replaces the file the
    // row before it left.
    EXPECT_EQ(readFile(out()), formatProgramData("\x01\x02\x03", c.arrayName));
  }
}

// Files past what a 32-bit offset holds open, compare and get replaced like
// any other: a 3 GiB input (its records first, then a hole) converts, and a
// 3 GiB output is written over.
TEST_F(Cli, FilesPastTwoGibibytes) {
  // The cast comes before the shift because 3 << 30 does not fit a 32-bit int. The result,
  // 3221225472, lies past 2147483647, the largest signed 32-bit offset.
  constexpr std::uintmax_t kSize = std::uintmax_t{3} << 30;
  const fs::path big = dir_ / "big.hex", old = dir_ / "old.c";
  writeFile(big, ":0100000011EE\n:00000001FF\n");
  writeFile(old, "old output\n");
  std::error_code error;
  // Growing a file fills it with zeros, and on a file system with sparse files this takes almost
  // no room. The second file is grown only when the first one was, so that one error variable can
  // serve both and its message belongs to the step that failed.
  fs::resize_file(big, kSize, error);
  if (!error) fs::resize_file(old, kSize, error);
  if (error) GTEST_SKIP() << "no room for a 3 GiB sparse file here: " << error.message();
  // The first pair reads the large input into a new output; the second reads the fixture's small
  // input and writes over the large output. The expected image follows from which input the pair
  // has: one byte 0x11, or 1, 2, 3.
  for (const auto& [input, output] :
       {std::pair{big, dir_ / "fw.c"}, std::pair{dir_ / "fw.hex", old}}) {
    SCOPED_TRACE(input.string() + " to " + output.string());
    const testing_support::RunResult r = run({kTool, input.string(), output.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(output), formatProgramData(input == big ? "\x11" : "\x01\x02\x03", "image"));
  }
}

// The options as a run takes them, by what each row's image shows (the
// options' values, forms and refusals are read in-process, in
// command_line_test.cpp). IN is a file with a gap ahead of its one byte; IN
// and OUT stand for the paths, also inside an argument.
class CliOptions : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    writeFile(in(), testing_support::record(0, 2, {0x41}) + "\n:00000001FF\n");
  }
  testing_support::RunResult runWith(const std::vector<std::string>& given) const {
    fs::remove(out());
    std::vector<std::string> args = {kTool};
    for (std::string arg : given) {
      for (const auto& [name, path] :
           {std::pair<std::string, std::string>{"IN", in()}, {"OUT", out()}}) {
        const std::size_t at = arg.find(name);
        if (at != std::string::npos) arg.replace(at, name.size(), path);
      }
      args.push_back(arg);
    }
    return run(args);
  }
};

// Options ahead of the file names, between and after them count; after --
// every argument is a name; the image shows each option's effect.
struct ImageCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;  // after the banner
  std::vector<unsigned> image;
  std::string arrayName;
  std::string err = "";  // warnings
};
const std::string kEmptyFile = testing_support::onWindows() ? "NUL" : "/dev/null";
const ImageCase kImageCases[] = {
    {"fill", {"--fill=0xFF", "IN", "OUT"}, "", {0xFF, 0xFF, 0x41}, "image"},
    {"decimal, and a leading 0 is no octal",
     {"--fill=010", "IN", "OUT"},
     "",
     {10, 10, 0x41},
     "image"},
    {"an option after the file names",
     {"IN", "OUT", "--fill=0xFF"},
     "",
     {0xFF, 0xFF, 0x41},
     "image"},
    {"options before, between and after the names",
     {"--fill=0xFF", "IN", "OUT", "fw", "--start=lowest"},
     "",
     {0x41},
     "fw"},
    {"after -- every argument is a name",
     {"IN", "--", "OUT", "--fill=1"},
     "",
     {0, 0, 0x41},
     "--fill=1"},
    {"--pad", {"--pad=4", "--fill=7", "IN", "OUT"}, "", {7, 7, 0x41, 7}, "image"},
    {"--pad of 1 changes nothing", {"--pad=1", "IN", "OUT"}, "", {0, 0, 0x41}, "image"},
    // The fields go into the image itself; the CRC (CRC-16/XMODEM of the
    // other six bytes, computed apart) needs no header.
    {"the length written into the image, big-endian",
     {"--pad=8", "--length-at=4", "--field-order=big", "IN", "OUT"},
     "",
     {0, 0, 0x41, 0, 0, 0, 0, 8},
     "image"},
    {"the CRC written into the image",
     {"--pad=8", "--crc=crc16-xmodem", "--crc-at=6", "IN", "OUT"},
     "",
     {0, 0, 0x41, 0, 0, 0, 0x28, 0x18},
     "image"},
    {"a keyword names an array without a header", {"IN", "OUT", "int"}, "", {0, 0, 0x41}, "int"},
    {"more than three file arguments",
     {"--fill=1", "IN", "OUT", "fw", "x"},
     "",
     {1, 1, 0x41},
     "image"},
    {"the last of a repeated option counts",
     {"--fill=1", "--fill=2", "IN", "OUT"},
     "",
     {2, 2, 0x41},
     "image"},
    {"start, end and print-start",
     {"--start=1", "--end=3", "--print-start", "IN", "OUT"},
     "start=0x00000001\n",
     {0, 0x41},
     "image"},
    {"the highest address", {"--end=4294967295", "IN", "OUT"}, "", {0, 0, 0x41}, "image"},
    {"a file merged with itself gives each byte the same value",
     {"IN", "OUT", "--merge=IN"},
     "",
     {0, 0, 0x41},
     "image"},
    {"a merged file of no records adds nothing, and says so",
     {"IN", "OUT", "--merge=" + kEmptyFile},
     "",
     {0, 0, 0x41},
     "image",
     "kestrabyne: " + kEmptyFile +
         ": warning: the file holds no records; it adds nothing to the image\n"},
};

TEST_F(CliOptions, ShapeTheImage) {
  for (const auto& c : kImageCases) {
    SCOPED_TRACE(c.name);
    const testing_support::RunResult r = runWith(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, banner() + c.out);
    EXPECT_EQ(readFile(out()), formatProgramData(testing_support::bytesOf(c.image), c.arrayName));
  }
}

// A bad option stops the run before anything is printed or written, with
// status 1; a field that misses the image stops it once the image is read.
TEST_F(CliOptions, RefusedBeforeAnything) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool banner;
    std::string err;
  } cases[] = {
      {"an unknown option after the names",
       {"IN", "OUT", "--bogus"},
       false,
       "kestrabyne: error: unknown option \"--bogus\" (kestrabyne --help lists the options)\n"},
      {"a bad value",
       {"--pad=0", "IN", "OUT"},
       false,
       "kestrabyne: error: bad value for --pad: \"0\" is under the least, 1 (a length from 1 to "
       "0x200000, in decimal or as 0x and hex digits)\n"},
      // An empty range is refused before any file is read (here none is there).
      {"a start past the end",
       {"--start=0x20", "--end=0x10", "IN.none", "--merge=IN.none", "OUT"},
       false,
       "kestrabyne: error: the range kept is empty: --start=0x00000020 lies past "
       "--end=0x00000010\n"},
      {"options that go not together",
       {"--crc-at=0", "IN", "OUT"},
       false,
       "kestrabyne: error: --crc-at writes the CRC that --crc names: give --crc=ALGORITHM too\n"},
      {"a field past the image",
       {"--length-at=0", "IN", "OUT"},
       true,
       "kestrabyne: error: --length-at=0x00000000: the length's 4 bytes from there do not lie "
       "inside the image (the image lies from 0x00000000 to 0x00000002)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing_support::RunResult r = runWith(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.banner ? banner() : "");
    EXPECT_FALSE(fs::exists(out()));
  }
}

// --help and --version print after the banner, which --quiet leaves out,
// and win over every other option; too few file names print the usage.
TEST_F(CliOptions, HelpVersionAndUsage) {
  // --version's opening: the version, then the compressors.
  const std::string version = "kestrabyne " KESTRABYNE_VERSION "\ncompression: ";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // all the output, or for --version its opening
  } cases[] = {
      {"--help", {"--help", "IN", "OUT"}, banner() + helpText()},
      {"--help wins over a bad option", {"--bogus", "--help"}, banner() + helpText()},
      {"--quiet with --help", {"--quiet", "--help", "--bogus"}, helpText()},
      {"--version", {"--version", "--fill=0xFF", "IN", "OUT"}, banner() + version},
      {"--quiet with --version", {"--version", "--quiet"}, version},
      {"--quiet", {"IN", "OUT", "--quiet"}, ""},
      {"--quiet prints what was asked for",
       {"--quiet", "--print-start", "IN", "OUT"},
       "start=0x00000000\n"},
      {"options and fewer than two file names show the usage",
       {"--fill=0xFF", "IN"},
       banner() + kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing_support::RunResult r = runWith(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const bool opening = c.out.size() >= version.size() &&
                         c.out.compare(c.out.size() - version.size(), version.size(), version) == 0;
    EXPECT_EQ(opening ? r.out.substr(0, c.out.size()) : r.out, c.out);
  }
  // The versions the linked libraries give: "lz4 1.9.4, zlib 1.2.13".
  const std::string lines = runWith({"--quiet", "--version"}).out;
  const std::string compression = lines.substr(lines.find('\n') + 1);
  if (compressionBuilt()) {
    EXPECT_TRUE(
        std::regex_match(compression, std::regex("compression: lz4 [0-9]+\\.[0-9]+\\.[0-9]+, "
                                                 "zlib [0-9]+\\.[0-9]+(\\.[0-9]+)*\n")))
        << compression;
  } else {
    EXPECT_EQ(compression, "compression: none\n");
  }
}

// Arguments that begin with one dash, or stand after --, are file names.
TEST_F(CliOptions, DashesInFileNames) {
  for (const auto& [args, name] :
       {std::pair<std::vector<std::string>, std::string>{{"--", "--fill=1", "OUT"}, "--fill=1"},
        {{"-x", "OUT"}, "-x"}}) {
    SCOPED_TRACE(name);
    const testing_support::RunResult r = runWith(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner());
    EXPECT_EQ(r.err, "kestrabyne: error: cannot open '" + name +
                         "' for reading: No such file or directory\n");
  }
}

// The cap: 2 MiB unless --max-size raises it, to 64 MiB at the most, the
// padding counted against it whatever the options' order; --format=binary
// writes the image's bytes alone.
TEST_F(Cli, MaxSizeAndBinaryFormat) {
  writeFile(in(), testing_support::record(0, 0, {0x11}) + "\n" +
                      testing_support::record(0x04, 0, {0x00, 0x20}) + "\n" +
                      testing_support::record(0, 0, {0x22}) + "\n:00000001FF\n");
  testing_support::RunResult r = run({kTool, "--quiet", in(), out()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("0x200001 bytes, more than 2 MiB, the --max-size in force"),
            std::string::npos)
      << r.err;
  r = run({kTool, "--quiet", "--max-size=0x200001", "--format=binary", in(), out()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected(0x200001, '\0');
  expected.front() = '\x11';
  expected.back() = '\x22';
  EXPECT_TRUE(readFile(out()) == expected) << "the binary differs";
  const struct {
    std::vector<std::string> args;
    std::string err;  // "" when it converts
  } cases[] = {
      {{"--max-size=0x4000001"},
       "kestrabyne: error: bad value for --max-size: \"0x4000001\" is past the most, 0x4000000 (a "
       "length from 1 to 0x4000000, in decimal or as 0x and hex digits)\n"},
      {{"--max-size=0"},
       "kestrabyne: error: bad value for --max-size: \"0\" is under the least, 1 (a length from 1 "
       "to 0x4000000, in decimal or as 0x and hex digits)\n"},
      {{"--format=text"},
       "kestrabyne: error: bad value for --format: \"text\" is none of array, binary, incbin, object, ihex, "
       "srec\n"},
      {{"--pad=0x300000"},
       "kestrabyne: error: bad value for --pad: \"0x300000\" is past the most, 0x200000 (a length "
       "from 1 to 0x200000, in decimal or as 0x and hex digits)\n"},
      {{"--pad=0x400000", "--max-size=0x400000"}, ""},
      {{"--max-size=0x4000000", "--format=array"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {kTool, "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {in(), out()});
    r = run(args);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(fs::file_size(out()), formatProgramData(std::string(0x200001, '\0'), "image").size());
}

// --start=lowest is offered where the run with it succeeds: a file is read
// again to be sure, a pipe never (the tool would wait on it for good).
TEST_F(Cli, StartLowestIsOfferedWhereItFits) {
  using testing_support::record;
  // A byte at 0x180, then one at 0xC0 under base 0: 0x181 bytes from the
  // base, more than a cap of 256; from 0xC0 they fit.
  const std::string text = record(0x02, 0, {0x00, 0x18}) + "\n" + record(0, 0, {2}) + "\n" +
                           record(0x02, 0, {0x00, 0x00}) + "\n" + record(0, 0xC0, {3}) +
                           "\n:00000001FF\n";
  writeFile(in(), text);
  const std::string refusal =
      ":4:4: error: data too far apart for one image: this record starts it at 0x00000000, line 2 "
      "reaches 0x00000181: 0x181 bytes, more than 256 bytes, the --max-size in force "
      "(--start=lowest starts the image at the first data byte, 0x000000C0, where it fits)\n";
  testing_support::RunResult r = run({kTool, "--quiet", "--max-size=0x100", in(), out()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestrabyne: " + in() + refusal);
#if !defined(_WIN32)
  r = testing_support::runFeeding(
      {kTool, "--quiet", "--max-size=0x100", "/dev/stdin", out()},
      [&](int input) {
        if (write(input, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
      },
      std::chrono::seconds(20));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestrabyne: /dev/stdin" + refusal);
  // A pipe merged before the file that passes the cap is not read again either.
  const std::string low = record(0, 0xC0, {3}) + "\n:00000001FF\n";
  writeFile(dir_ / "far.hex", text.substr(0, text.find(record(0x02, 0, {0x00, 0x00}))));
  const std::string far = (dir_ / "far.hex").string();
  r = testing_support::runFeeding(
      {kTool, "--quiet", "--max-size=0x100", "/dev/stdin", "--merge=" + far, out()},
      [&](int input) {
        if (write(input, low.data(), low.size()) != static_cast<ssize_t>(low.size())) return;
      },
      std::chrono::seconds(20));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestrabyne: " + far +
                       ":2:4: error: data too far apart for one image: this record reaches "
                       "0x00000181, /dev/stdin:1:4 starts it at 0x00000000: 0x181 bytes, more than "
                       "256 bytes, the --max-size in force (--start=lowest starts the image at the "
                       "first data byte, 0x000000C0, where it fits)\n");
#endif
  r = run({kTool, "--quiet", "--max-size=0x100", "--start=lowest", "--print-start", in(), out()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "start=0x000000C0\n");
}

// The incbin form: the bytes file holds what --format=binary writes and is
// left untouched when they do not change, and the C file names it by its
// last name, the same text wherever the files are.
TEST_F(Cli, IncbinFormWritesTheBytesFile) {
  writeFile(in(), testing_support::record(0, 0x10, {0x41, 0x42}) + "\n" +
                      testing_support::record(0, 0x15, {0x43}) + "\n:00000001FF\n");
  const std::string source = testing_support::utf8Path(dir_ / "fw.c");
  const fs::path bytes = dir_ / "fw.c.bin";
  testing_support::RunResult r = run(
      {kTool, "--quiet", "--fill=0xFF", "--start=lowest", "--format=incbin",
       "--header=" + testing_support::utf8Path(dir_ / "fw.h"), "--align=64", in(), source, "fw"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(readFile(bytes), std::string("AB\xFF\xFF\xFF"
                                         "C",
                                         6));
  const std::string text = readFile(dir_ / "fw.c");
  EXPECT_NE(text.find("\"\\t.balign 64\\n\"\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("const unsigned int fwSize = 6;\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\\t.pushsection .rodata.fw,"), std::string::npos) << text;
  EXPECT_NE(text.find("\\t.incbin \\\"fw.c.bin\\\"\\n\""), std::string::npos) << text;
  // Converted again, the same bytes leave the file as it was; others replace it.
  const auto earlier = fs::last_write_time(bytes) - std::chrono::hours(1);
  fs::last_write_time(bytes, earlier);
  r = run(
      {kTool, "--quiet", "--fill=0xFF", "--start=lowest", "--format=incbin", in(), source, "fw"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::last_write_time(bytes) == earlier);
  EXPECT_EQ(readFile(dir_ / "fw.c").find("balign 64"), std::string::npos);
  r = run({kTool, "--quiet", "--start=lowest", "--format=incbin", in(), source, "fw"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string zeroFilled("AB\0\0\0C", 6);
  EXPECT_EQ(readFile(bytes), zeroFilled);
  // A header over another output would leave one of them lost, by whatever
  // spelling or link it reaches it, also where neither exists yet.
  const std::string bytesName = testing_support::utf8Path(bytes);
  const std::string fresh = testing_support::utf8Path(dir_ / "fresh.c");
  const auto sub = [&](const std::string& name) {
    return testing_support::utf8Path(dir_ / "sub" / ".." / name);
  };
  fs::create_directory(dir_ / "sub");
  fs::create_hard_link(dir_ / "fw.c", dir_ / "hard.c");
  const std::string onOutput = "' too; give the header a name of its own";
  const std::string onBytes = "' of --format=incbin; give the header a name of its own";
  struct Shared {
    std::string output, header, message;
  };
  std::vector<Shared> shared = {
      {source, source, "--header names the output file '" + source + onOutput},
      {source, bytesName, "--header names the bytes file '" + bytesName + onBytes},
      {source, sub("fw.c"), "--header names the output file '" + source + onOutput},
      {source, sub("fw.c.bin"), "--header names the bytes file '" + bytesName + onBytes},
      {source, testing_support::utf8Path(dir_ / "hard.c"),
       "--header names the output file '" + source + onOutput},
      {fresh, sub("fresh.c"), "--header names the output file '" + fresh + onOutput},
      {fresh, sub("fresh.c.bin"), "--header names the bytes file '" + fresh + ".bin" + onBytes},
  };
#if defined(_WIN32)
  shared.push_back({source, testing_support::utf8Path(dir_ / "FW.C"),
                    "--header names the output file '" + source + onOutput});
  shared.push_back({fresh, testing_support::utf8Path(dir_ / "Fresh.C"),
                    "--header names the output file '" + fresh + onOutput});
#else
  fs::create_symlink(dir_ / "fw.c", dir_ / "alias.c");
  fs::create_symlink(dir_ / "fresh.c", dir_ / "dangling.c");
  shared.push_back({source, testing_support::utf8Path(dir_ / "alias.c"),
                    "--header names the output file '" + source + onOutput});
  shared.push_back({fresh, testing_support::utf8Path(dir_ / "dangling.c"),
                    "--header names the output file '" + fresh + onOutput});
#endif
  const std::string sourceText = readFile(dir_ / "fw.c");
  for (const Shared& c : shared) {
    SCOPED_TRACE(c.header);
    r = run({kTool, "--quiet", "--format=incbin", "--header=" + c.header, in(), c.output, "fw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kestrabyne: error: " + c.message + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "fresh.c"));
    EXPECT_EQ(readFile(dir_ / "fw.c"), sourceText);
  }
  EXPECT_EQ(readFile(bytes), zeroFilled);
}

// The incbin form writes a second file beside its output: an output that
// is no regular file it may replace, or that is its own bytes file by a
// link, is refused before anything is written.
TEST_F(Cli, IncbinRefusesOutputsItCannotWriteBeside) {
  const auto notAFile = [](const std::string& output, const std::string& kind) {
    return "--format=incbin writes its bytes file beside the output file, and '" + output +
           "' is " + kind + ", not a regular file";
  };
  const auto ownBytes = [](const std::string& output) {
    return "the output file '" + output + "' is its own bytes file '" + output +
           ".bin' of --format=incbin; give the output a name that no link shares with that file";
  };
  const std::string hard = testing_support::utf8Path(dir_ / "hard.c");
  writeFile(dir_ / "hard.c.bin", "old bytes");
  fs::create_hard_link(dir_ / "hard.c.bin", dir_ / "hard.c");
  const std::string folder = testing_support::utf8Path(dir_ / "folder");
  fs::create_directory(folder);
  struct Case {
    std::string output, message;
  };
  std::vector<Case> cases = {
      {hard, ownBytes(hard)},
      {folder, notAFile(folder, "a folder")},
  };
#if defined(_WIN32)
  cases.push_back({"NUL", notAFile("NUL", "a device")});
#else
  const std::string link = (dir_ / "link.c").string(), dangling = (dir_ / "dangling.c").string(),
                    fifo = (dir_ / "fifo.c").string();
  writeFile(dir_ / "link.c.bin", "old bytes");
  fs::create_symlink("link.c.bin", link);
  fs::create_symlink("dangling.c.bin", dangling);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader, so that a tool that wrongly writes the FIFO does not wait.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const Case& c : {
           Case{link, ownBytes(link)},
           Case{dangling, ownBytes(dangling)},
           Case{fifo, notAFile(fifo, "a FIFO")},
           Case{"/dev/null", notAFile("/dev/null", "a device")},
           Case{"/dev/stdout", notAFile("/dev/stdout", "one of the process's own descriptors")},
           Case{"/proc/self/fd/1",
                notAFile("/proc/self/fd/1", "one of the process's own descriptors")},
       }) {
    cases.push_back(c);
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const testing_support::RunResult r =
        run({kTool, "--quiet", "--format=incbin", in(), c.output, "fw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kestrabyne: error: " + c.message + "\n");
  }
#if !defined(_WIN32)
  close(reader);
#endif
  EXPECT_EQ(readFile(dir_ / "hard.c.bin"), "old bytes");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"folder", "fw.hex", "hard.c", "hard.c.bin"};
  if (!testing_support::onWindows()) {
    expected = {"dangling.c", "fifo.c",     "folder", "fw.hex",
                "hard.c",     "hard.c.bin", "link.c", "link.c.bin"};
  }
  EXPECT_EQ(names, expected);
}

// The facts file is one of the run's outputs: written with the others,
// all of them or none, and, as each of them, never the input nor another
// output.
TEST_F(Cli, FactsFileIsOneOfTheOutputs) {
  const std::string facts = (dir_ / "fw.facts").string(), header = (dir_ / "fw.h").string();
  const std::string unwritable = (dir_ / "none" / "fw.facts").string();
  const auto convert = [&](const std::string& factsFile) {
    return run({kTool, "--quiet", "--format=incbin", "--header=" + header, "--facts=" + factsFile,
                in(), out(), "fw"});
  };
  testing_support::RunResult r = convert(facts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(facts),
            "# What kestrabyne wrote, for the build that ran it: key=value lines\n"
            "compression=none\nlength=3\nimage_length=3\nstart=0\n");
  const std::string give = "; give the facts file a name of its own";
  const struct {
    std::string facts, message;
  } cases[] = {
      {in(), "output file '" + in() + "' is the input file '" + in() + "'"},
      {out(), "--facts names the output file '" + out() + "' too" + give},
      {out() + ".bin",
       "--facts names the bytes file '" + out() + ".bin' of --format=incbin" + give},
      {header, "--facts names the header '" + header + "' too" + give},
      // Written with the others: a facts file that cannot be written leaves
      // none of them.
      {unwritable, "cannot open '" + unwritable + "' for writing: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.facts);
    for (const std::string& written : {out(), out() + ".bin", header, facts}) fs::remove(written);
    r = convert(c.facts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kestrabyne: error: " + c.message + "\n");
    for (const std::string& written : {out(), out() + ".bin", header, facts}) {
      EXPECT_FALSE(fs::exists(written)) << written;
    }
    EXPECT_EQ(readFile(in()), kHex);
  }
}

// With --split, each form compiles clean as C and C++ beside its header:
// the program walks the table and prints each region's address, length and
// CRC-32 as it reads them, and the header's macros for them.
TEST_F(Cli, SplitRegionsCompileAndReadAsTheHeaderSays) {
  if (testing_support::onWindows() || testing_support::crossBuild() ||
      !testing_support::onPath("cc") || !testing_support::onPath("c++")) {
    GTEST_SKIP() << "no cc and c++ for programs of this machine here";
  }
  using testing_support::record;
  writeFile(in(), record(0, 0, {1, 2, 3, 4, 5}) + "\n" + record(4, 0, {0x00, 0x81}) + "\n" +
                      record(0, 0, {6, 7}) + "\n" + record(4, 0, {0x00, 0x82}) + "\n" +
                      record(0, 0, {8, 9, 10}) + "\n:00000001FF\n");
  writeFile(dir_ / "main.c", R"(#include <stdio.h>
#include "fw.h"
static unsigned long crc32(const unsigned char* p, unsigned long n) {
  unsigned long crc = 0xFFFFFFFFul, i;
  int k;
  for (i = 0; i < n; ++i) {
    crc ^= p[i];
    for (k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320ul : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFul;
}
int main(void) {
  unsigned k;
  for (k = 0; k < fw_regionCount; ++k) {
    printf("%lX %lu %08lX\n", fw_regions[k].address, fw_regions[k].length,
           crc32(fw_regions[k].bytes, fw_regions[k].length) & 0xFFFFFFFFul);
  }
  printf("%u %u %lu %lX %08lX %08lX\n", fw_REGION_COUNT, fwSize, fw_LENGTH, fw_REGION2_START,
         fw_REGION2_CRC32, fw_CRC32);
  return sizeof fw_region1 == fw_REGION1_LENGTH ? 0 : 1;
}
)");
  const std::string want =
      "0 5 " + hexNumber(crcOf(CrcAlgorithm::kCrc32, "\1\2\3\4\5"), 8).substr(2) + "\n810000 2 " +
      hexNumber(crcOf(CrcAlgorithm::kCrc32, "\6\7"), 8).substr(2) + "\n820000 3 " +
      hexNumber(crcOf(CrcAlgorithm::kCrc32, "\10\11\12"), 8).substr(2) + "\n3 10 10 820000 " +
      hexNumber(crcOf(CrcAlgorithm::kCrc32, "\10\11\12"), 8).substr(2) + " " +
      hexNumber(crcOf(CrcAlgorithm::kCrc32, "\1\2\3\4\5\6\7\10\11\12"), 8).substr(2) + "\n";
  const std::string main = testing_support::utf8Path(dir_ / "main.c");
  const std::string program = testing_support::utf8Path(dir_ / "program");
  const std::string source = testing_support::utf8Path(dir_ / "fw.c");
  for (const char* form : {"array", "incbin"}) {
    for (const char* compiler : {"cc", "c++"}) {
      SCOPED_TRACE(std::string(form) + " " + compiler);
      testing_support::RunResult r =
          run({kTool, "--quiet", "--split", std::string("--format=") + form, "--crc=crc32",
               "--header=" + testing_support::utf8Path(dir_ / "fw.h"), in(), source, "fw"});
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string language = std::string(compiler) == "c++" ? "c++" : "c";
      r = run({compiler, "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-I", testing_support::utf8Path(dir_), "-x",
               language, main, "-x", "c", "-include", testing_support::utf8Path(dir_ / "fw.h"),
               source, "-o", program});
      ASSERT_EQ(r.status, 0) << r.err << readFile(dir_ / "fw.c");
      r = run({program});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, want);
    }
  }
}

// --crc-over: the header's CRC is the range's alone, of its bytes unpacked
// with --compress; with --split the range's CRC goes to NAME_CRC32 and the
// --crc-at slot, while each region's macro stays the CRC of its own bytes.
TEST_F(Cli, CrcOverARangeIsTheRangesAlone) {
  using testing_support::record;
  const auto macro = [](const std::string& name, std::uint32_t crc) {
    return "#define " + name + " " + hexNumber(crc) + "UL\n";
  };
  const std::string header = testing_support::utf8Path(dir_ / "fw.h");
  writeFile(in(), record(0, 0x10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) + "\n:00000001FF\n");
  for (const char* compress : {"", "--compress=lz4", "--compress=deflate"}) {
    if (*compress != '\0' && !compressionBuilt()) continue;
    SCOPED_TRACE(compress);
    std::vector<std::string> args = {kTool,
                                     "--quiet",
                                     "--start=lowest",
                                     "--crc=crc32",
                                     "--crc-over=0x14..0x1A",
                                     "--format=binary",
                                     "--header=" + header};
    if (*compress != '\0') args.push_back(compress);
    args.insert(args.end(), {in(), out()});
    const testing_support::RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        readFile(header).find(macro("image_CRC32", crcOf(CrcAlgorithm::kCrc32, "\5\6\7\10\11\12"))),
        std::string::npos)
        << readFile(header);
  }
  // An image of 11 bytes: crc32-stm32 reads the range's words alone, and
  // --word the image's.
  for (const char* option : {"--crc=crc32-stm32", "--word=16"}) {
    SCOPED_TRACE(option);
    const testing_support::RunResult r =
        run({kTool, "--quiet", "--start=lowest", "--end=0x1B", "--crc=crc32", option,
             "--crc-over=0x14..0x18", "--header=" + header, in(), out()});
    EXPECT_EQ(r.status, std::string(option) == "--word=16" ? 1 : 0);
    EXPECT_EQ(r.err, std::string(option) == "--word=16"
                         ? "kestrabyne: error: --word=16 writes the image as 16-bit words, and "
                           "its 11 bytes are no multiple of 2 (--pad=2 fills it up)\n"
                         : "");
  }
  writeFile(in(), record(0, 0, {1, 2, 3, 4, 5}) + "\n" + record(4, 0, {0x00, 0x81}) + "\n" +
                      record(0, 0, {6, 7, 8}) + "\n:00000001FF\n");
  testing_support::RunResult r =
      run({kTool, "--quiet", "--split", "--crc=crc16-xmodem", "--crc-at=0",
           "--crc-over=0x810001..0x810003", "--header=" + header, in(), out(), "fw"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::uint32_t range = crcOf(CrcAlgorithm::kCrc16Xmodem, "\7\10");
  const std::string text = readFile(header);
  const auto crc16 = [&](const std::string& name, std::uint32_t crc) {
    return "#define " + name + " " + hexNumber(crc, 4) + "UL\n";
  };
  EXPECT_NE(text.find(crc16("fw_CRC16_XMODEM", range)), std::string::npos) << text;
  EXPECT_NE(
      text.find(crc16("fw_REGION0_CRC16_XMODEM", crcOf(CrcAlgorithm::kCrc16Xmodem, "\3\4\5"))),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find(crc16("fw_REGION1_CRC16_XMODEM", crcOf(CrcAlgorithm::kCrc16Xmodem, "\6\7\10"))),
      std::string::npos)
      << text;
  // The slot holds the range's CRC, little-endian.
  EXPECT_NE(readFile(out()).find(hexNumber(range & 0xFF, 2) + "U, " + hexNumber(range >> 8, 2) +
                                 "U, 0x03U"),
            std::string::npos)
      << readFile(out());
  r = run({kTool, "--quiet", "--split", "--crc=crc32", "--crc-over=0x4..0x810001",
           "--header=" + header, in(), out()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kestrabyne: error: --crc-over=0x00000004..0x00810001: no one region holds the range "
            "(the regions lie from 0x00000000 to 0x00000004, 0x00810000 to 0x00810002)\n");
}

// The tool's binary payload is the compressor's own of the image, on every
// host the suite runs on (Windows under wine among them); the header names
// the image's start and length and deflate's window; a payload larger than
// the image gets a warning.
TEST_F(Cli, CompressedBinaryIsTheCompressorsPayload) {
  if (!compressionBuilt()) GTEST_SKIP() << "this build has no liblz4 and zlib";
  // At 0x08000000, which the header names as the image's start.
  std::string text = testing_support::record(4, 0, {0x08, 0x00}) + "\r\n", image;
  for (unsigned k = 0; k < 200; ++k) {
    std::vector<unsigned> bytes(16, k % 7);
    text += testing_support::record(0, 16 * k, bytes) + "\r\n";
    for (const unsigned b : bytes) image += static_cast<char>(b);
  }
  writeFile(in(), text + ":00000001FF\r\n");
  const struct {
    std::vector<std::string> options;
    Compression compression;
    int bits;
  } cases[] = {{{"--compress=lz4"}, Compression::kLz4, 15},
               {{"--compress=deflate"}, Compression::kDeflate, 15},
               {{"--compress=deflate", "--window=9"}, Compression::kDeflate, 9}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {kTool, "--quiet", "--format=binary", "--crc=crc32",
                                     "--header=" + testing_support::utf8Path(dir_ / "fw.h")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {in(), out()});
    const testing_support::RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string payload = compressed(c.compression, image, c.bits);
    EXPECT_TRUE(readFile(out()) == payload);
    EXPECT_LT(payload.size(), image.size() / 4);
    const std::string header = readFile(dir_ / "fw.h");
    EXPECT_NE(header.find("#define image_LENGTH " + std::to_string(payload.size()) + "UL\n"),
              std::string::npos)
        << header;
    EXPECT_NE(header.find("#define image_IMAGE_LENGTH 3200UL\n"), std::string::npos);
    EXPECT_NE(header.find("#define image_START 0x08000000UL\n"), std::string::npos);
    EXPECT_NE(header.find("#define image_CRC32 " + hexNumber(crcOf(CrcAlgorithm::kCrc32, image)) +
                          "UL\n"),
              std::string::npos);
    EXPECT_EQ(header.find("#define image_WINDOW_BITS ") == std::string::npos,
              c.compression == Compression::kLz4);
    if (c.compression == Compression::kDeflate) {
      EXPECT_NE(header.find("#define image_WINDOW_BITS " + std::to_string(c.bits) + "\n"),
                std::string::npos)
          << header;
    }
  }
  // Bytes that do not compress make a payload larger than the image: it is
  // written, with one warning that names both sizes.
  std::mt19937 random(23);
  std::string noise;
  text.clear();
  for (unsigned k = 0; k < 32; ++k) {
    std::vector<unsigned> bytes(16);
    for (unsigned& b : bytes) noise += static_cast<char>(b = random() & 0xFF);
    text += testing_support::record(0, 16 * k, bytes) + "\r\n";
  }
  writeFile(in(), text + ":00000001FF\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.back());
    std::vector<std::string> args = {kTool, "--quiet", "--format=binary"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {in(), out()});
    const testing_support::RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    const std::string payload = compressed(c.compression, noise, c.bits);
    ASSERT_GT(payload.size(), noise.size());
    EXPECT_TRUE(readFile(out()) == payload);
    EXPECT_EQ(r.err,
              "kestrabyne: warning: " + c.options.front() +
                  " makes the image larger: the payload is " + std::to_string(payload.size()) +
                  " bytes, the image 512 (without --compress the arrays hold it as it is)\n");
  }
}

// With --compress, each form unpacks with the reference libraries to the
// image, flat and split: the program unpacks each array to the length the
// header names and checks the CRC-32 the header gives of the image.
TEST_F(Cli, CompressedFormsUnpackToTheImage) {
  if (!compressionBuilt()) GTEST_SKIP() << "this build has no liblz4 and zlib";
  if (testing_support::onWindows() || testing_support::crossBuild() ||
      !testing_support::onPath("cc")) {
    GTEST_SKIP() << "no cc for programs of this machine here";
  }
  using testing_support::record;
  std::string text;
  for (unsigned k = 0; k < 300; ++k) {
    text +=
        record(0, 16 * k, {k & 0xFF, 1, 2, 3, 4, 5, 6, 7, k & 0xFF, 1, 2, 3, 4, 5, 6, 7}) + "\n";
  }
  writeFile(in(), text + record(4, 0, {0x00, 0x81}) + "\n" + record(0, 0, {9, 9, 9, 9}) +
                      "\n:00000001FF\n");
  writeFile(dir_ / "main.c", R"(#include <lz4.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>
#include "fw.h"
static int unpack(const unsigned char* in, unsigned long n, unsigned char* out, unsigned long m) {
#if defined(fw_COMPRESSION_LZ4)
  return LZ4_decompress_safe((const char*)in, (char*)out, (int)n, (int)m) == (int)m;
#else
  z_stream z;
  int ok;
  memset(&z, 0, sizeof z);
  if (inflateInit2(&z, -fw_WINDOW_BITS) != Z_OK) return 0;
  z.next_in = (unsigned char*)in;
  z.avail_in = (unsigned)n;
  z.next_out = out;
  z.avail_out = (unsigned)m;
  ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == m;
  inflateEnd(&z);
  return ok;
#endif
}
static unsigned char image[fw_IMAGE_LENGTH + 1];
int main(void) {
  unsigned long total = 0;
#if defined(fw_REGION_COUNT)
  unsigned k;
  for (k = 0; k < fw_regionCount; ++k) {
    if (!unpack(fw_regions[k].bytes, fw_regions[k].length, image + total,
                fw_regions[k].imageLength)) return 1;
    total += fw_regions[k].imageLength;
  }
#else
  if (!unpack(fw, fwSize, image, fw_IMAGE_LENGTH)) return 1;
  total = fw_IMAGE_LENGTH;
#endif
  printf("%lu %08lX %08lX\n", total, crc32(0, image, (unsigned)total) & 0xFFFFFFFFul, fw_CRC32);
  return 0;
}
)");
  const std::string main = testing_support::utf8Path(dir_ / "main.c");
  const std::string program = testing_support::utf8Path(dir_ / "program");
  const std::string source = testing_support::utf8Path(dir_ / "fw.c");
  const std::string header = testing_support::utf8Path(dir_ / "fw.h");
  for (const char* form : {"array", "incbin"}) {
    for (const char* compress : {"--compress=lz4", "--compress=deflate"}) {
      // Split into the program's and the EEPROM's regions, or the program alone.
      for (const char* split : {"--split", "--end=0x10000"}) {
        SCOPED_TRACE(std::string(form) + " " + compress + " " + split);
        testing_support::RunResult r =
            run({kTool, "--quiet", split, compress, std::string("--format=") + form, "--crc=crc32",
                 "--header=" + header, in(), source, "fw"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run({"cc", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-I", testing_support::utf8Path(dir_), main,
                 source, "-o", program, "-llz4", "-lz"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run({program});
        EXPECT_EQ(r.status, 0);
        std::istringstream fields(r.out);
        std::string length, computed, named;
        fields >> length >> computed >> named;
        EXPECT_EQ(length, std::string(split) == "--split" ? "4804" : "4800");
        EXPECT_EQ(computed, named);
      }
    }
  }
}

// The C file assembles into the array from a bytes file whose name a C
// string and the assembler both escape, found in a folder given with -I,
// and fails to when the bytes file is out of step with it.
TEST_F(Cli, IncbinFormAssemblesIntoTheArray) {
  if (testing_support::onWindows() || !testing_support::onPath("cc") ||
      !testing_support::onPath("objcopy")) {
    GTEST_SKIP() << "no cc and objcopy for ELF objects here";
  }
  writeFile(in(), testing_support::record(0, 0, {0x41, 0x42, 0x43}) + "\n:00000001FF\n");
  const fs::path folder = dir_ / ("out \"put\" ?"
                                  "?/ \\ \x01 \xC3\xA9");
  fs::create_directories(folder);
  const fs::path named = folder / ("fw \"put\" ?"
                                   "?\\ \x01 \xC3\xA9.c");
  testing_support::RunResult r = run({kTool, "--quiet", "--format=incbin", in(),
                                      testing_support::utf8Path(named), "fw"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string object = testing_support::utf8Path(dir_ / "fw.o");
  const std::string included = testing_support::utf8Path(folder);
  r = run({"cc", "-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-I", included, "-c",
           testing_support::utf8Path(named), "-o", object});
  ASSERT_EQ(r.status, 0) << r.err << readFile(named);
  const std::string source = testing_support::utf8Path(folder / "fw.c");
  ASSERT_EQ(run({kTool, "--quiet", "--format=incbin", in(), source, "fw"}).status, 0);
  r = run({"objcopy", "-O", "binary", "--only-section=.rodata.fw", object,
           testing_support::utf8Path(dir_ / "fw.back")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir_ / "fw.back"), "ABC");
  // What the compiler emits after the file-scope assembly stays in its own
  // section: the assembly leaves the image's section as it entered it.
  writeFile(dir_ / "after.c", "#include \"fw.c\"\nint after(void) { return 1; }\n");
  r = run({"cc", "-O2", "-c", "-I", testing_support::utf8Path(folder),
           testing_support::utf8Path(dir_ / "after.c"), "-o", object});
  ASSERT_EQ(r.status, 0) << r.err;
  if (testing_support::onPath("objdump")) {
    const testing_support::RunResult symbols = run({"objdump", "-t", object});
    std::istringstream lines(symbols.out);
    std::string sectionOfAfter;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::vector<std::string> words;
      for (std::string word; fields >> word;) words.push_back(word);
      if (words.size() >= 4 && words.back() == "after") sectionOfAfter = words[words.size() - 3];
    }
    EXPECT_EQ(sectionOfAfter, ".text") << symbols.out;
  }
  // Aligned at least as the compiler aligns the array form, and to a word
  // at least, so that word loads over it never fault.
  const auto alignment = [&](const std::string& file, const std::string& section) {
    const testing_support::RunResult dump = run({"objdump", "-h", file});
    std::istringstream lines(dump.out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string index, name, last;
      fields >> index >> name;
      if (name != section) continue;
      for (std::string field; fields >> field;) last = field;
      return last.rfind("2**", 0) == 0 ? std::stoi(last.substr(3)) : -1;
    }
    return -1;
  };
  if (testing_support::onPath("objdump")) {
    writeFile(in(),
              testing_support::record(0, 0, std::vector<unsigned>(64, 0x41)) + "\n:00000001FF\n");
    const std::string array = testing_support::utf8Path(dir_ / "array.c");
    ASSERT_EQ(run({kTool, "--quiet", in(), array, "fw"}).status, 0);
    ASSERT_EQ(run({"cc", "-c", array, "-o", object}).status, 0);
    const int arrayAlignment = alignment(object, ".rodata");
    ASSERT_EQ(run({kTool, "--quiet", "--format=incbin", in(), source, "fw"}).status, 0);
    ASSERT_EQ(run({"cc", "-I", included, "-c", source, "-o", object}).status, 0);
    EXPECT_GE(alignment(object, ".rodata.fw"), std::max(arrayAlignment, 2));
    writeFile(in(), testing_support::record(0, 0, {0x41, 0x42, 0x43}) + "\n:00000001FF\n");
    ASSERT_EQ(run({kTool, "--quiet", "--format=incbin", in(), source, "fw"}).status, 0);
  }
  for (const std::string& stale : {std::string("AB"), std::string("ABCD")}) {
    writeFile(folder / "fw.c.bin", stale);
    r = run({"cc", "-I", included, "-c", source, "-o", object});
    EXPECT_NE(r.status, 0) << stale;
    EXPECT_NE(r.err.find("3 bytes of fw"), std::string::npos) << r.err;
  }
}

// The header: its text for an image cut, filled and padded, the CRC over
// the image exactly as written, and declarations that compile ahead of the
// C file in C and in C++, where the macros meet the array.
TEST_F(Cli, HeaderDeclaresTheImageWithItsCrc) {
  writeFile(in(), testing_support::record(0, 0x10, {0x41, 0x42}) + "\n" +
                      testing_support::record(0, 0x15, {0x43}) + "\n:00000001FF\n");
  const std::string header = (dir_ / "fw.h").string();
  const testing_support::RunResult r =
      run({kTool, "--quiet", "--strict", "--fill=0xFF", "--start=lowest", "--pad=4", "--crc=crc32",
           "--header=" + header, "--align=16", "--section=.fw", in(), out(), "fw"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // From the lowest address 0x10 the data reaches to 0x15, six bytes with three of filler. --pad=4
  // rounds that up to eight, again with the value of --fill.
  const std::vector<unsigned> image = {0x41, 0x42, 0xFF, 0xFF, 0xFF, 0x43, 0xFF, 0xFF};
  EXPECT_EQ(readFile(out()), formatProgramData(testing_support::bytesOf(image), "fw"));
  EXPECT_EQ(readFile(header), R"(/* Declares the image fw, written by kestrabyne. */
#ifndef KESTRABYNE_EMBED_fw_H
#define KESTRABYNE_EMBED_fw_H

/* The image's length in bytes, as a constant expression. */
#define fw_LENGTH 8UL
/* The address of the image's element 0. */
#define fw_START 0x00000010UL
/* The CRC-32/ISO-HDLC (zlib's crc32) of the image's bytes. */
#define fw_CRC32 0x6FDE329DUL

#ifdef __cplusplus
extern "C" {
#endif

/* GCC and Clang give the definition in the C file the attributes of this
   earlier declaration. */
#ifdef KESTRABYNE_EMBED_UNBOUNDED
extern const unsigned char fw[] __attribute__((section(".fw"), aligned(16)));
#else
extern const unsigned char fw[fw_LENGTH] __attribute__((section(".fw"), aligned(16)));
#endif
extern const unsigned int fwSize;

#ifdef __cplusplus
}
#endif

#endif
)");
  // What follows runs compilers and programs of this machine, which says nothing about a tool
  // built for another one. The text of the header has been checked in full by now.
  if (testing_support::crossBuild()) return;
  // Python's zlib says the same of the bytes.
  if (testing_support::onPath("python3")) {
    const testing_support::RunResult py =
        run({"python3", "-c",
             "import zlib; print(hex(zlib.crc32(bytes([0x41,0x42,255,255,255,0x43,255,255]))))"});
    EXPECT_EQ(py.out, "0x6fde329d\n");
  }
  // The typedef gives the array a length of -1 when fw_LENGTH is not 8, which stops the
  // compilation: a static assertion that works in old C and in C++ alike. Including the header
  // first puts its attributed declaration ahead of the definition. At run time fw[5] must be the
  // byte from address 0x15.
  writeFile(dir_ / "use.c",
            "#include \"fw.h\"\n#include \"fw.c\"\n"
            "typedef char length_is_right[fw_LENGTH == 8 ? 1 : -1];\n"

            "int main(void) { return fwSize == fw_LENGTH && fw[5] == 0x43 ? 0 : 1; }\n");
  for (const char* compiler : {"cc", "c++"}) {
    SCOPED_TRACE(compiler);
    if (!testing_support::onPath(compiler)) continue;
    const std::string exe = (dir_ / "use").string();
    std::vector<std::string> command = {compiler, "-Wall",       "-Wextra", "-Wpedantic", "-Werror",
                                        "-I",     dir_.string(), "-o",      exe};
    // An -x holds only for the files after it, so it is added before use.c is appended to the
    // command.
    if (std::string(compiler) == "c++") command.insert(command.end(), {"-x", "c++"});
    command.push_back((dir_ / "use.c").string());
    const testing_support::RunResult cc = run(command);
    ASSERT_EQ(cc.status, 0) << cc.err;
    EXPECT_EQ(run({exe}).status, 0);
  }
  // Where only the header is seen, the array has its length: sizeof, and in
  // C++ std::size and range-for.
  if (!testing_support::onPath("c++")) return;
  writeFile(dir_ / "size.cpp",
            "#include <iterator>\n#include \"fw.h\"\n"
            "static_assert(sizeof(fw) == fw_LENGTH && std::size(fw) == 8, \"the bound\");\n"
            "int sum() { int s = 0; for (unsigned char c : fw) s += c; return s; }\n");
  // Compiled only, not linked: fw.c takes no part, so the length that sizeof and std::size see can
  // come from the header alone.
  const testing_support::RunResult cxx =
      run({"c++", "-std=c++17", "-Wall", "-Werror", "-c", "-I", dir_.string(), "-o",
           (dir_ / "size.o").string(), (dir_ / "size.cpp").string()});
  EXPECT_EQ(cxx.status, 0) << cxx.err;
}

// Each CRC over a real image, against Python's zlib and binascii where they
// have the algorithm; the STM32 one needs whole words.
TEST_F(Cli, CrcsOfAnImage) {
  std::string text;
  std::vector<unsigned> bytes;
  // Stepping by 16 below 3000 gives 188 records and 3008 bytes, a multiple of 4, which the STM32
  // rows further down count on. The values wrap at 256 and differ from line to line.
  for (unsigned at = 0; at < 3000; at += 16) {
    std::vector<unsigned> line;
    for (unsigned k = 0; k < 16; ++k) line.push_back((at * 7 + k * 13) & 0xFF);
    bytes.insert(bytes.end(), line.begin(), line.end());
    text += testing_support::record(0, at, line) + "\n";
  }
  writeFile(in(), text + ":00000001FF\n");
  const std::string header = (dir_ / "fw.h").string();
  const struct {
    const char* algorithm;
    const char* macro;
    const char* python;  // prints the CRC of the bytes in `data`, or ""
  } cases[] = {
      {"crc32", "image_CRC32", "print('0x%08X' % zlib.crc32(data))"},
      {"crc16-xmodem", "image_CRC16_XMODEM", "print('0x%04X' % binascii.crc_hqx(data, 0))"},
      {"crc16-ibm3740", "image_CRC16_IBM3740", "print('0x%04X' % binascii.crc_hqx(data, 0xFFFF))"},
      {"crc32c", "image_CRC32C", ""},
      {"crc32-mpeg2", "image_CRC32_MPEG2", ""},
  };
  // Written as a Python list; the comma after the last number is allowed there.
  std::string list;
  for (const unsigned b : bytes) list += std::to_string(b) + ",";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.algorithm);
    const testing_support::RunResult r = run(
        {kTool, "--quiet", std::string("--crc=") + c.algorithm, "--header=" + header, in(), out()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string declared = readFile(header);
    // The blank at the end belongs to the search: without it image_CRC32 would also be found at
    // the start of image_CRC32C.
    const std::string macro = std::string("#define ") + c.macro + " ";
    const std::size_t at = declared.find(macro);
    ASSERT_NE(at, std::string::npos) << declared;
    const std::size_t from = at + macro.size();
    // The value lies between the macro's name and the suffix UL that ends its line, so it is
    // compared without the suffix, as the Python line prints none.
    const std::string value = declared.substr(from, declared.find("UL\n", from) - from);
    // Three rows have a counterpart in Python's library. For the others, or where Python cannot be
    // used, only the form of the value is checked here, not the value.
    if (*c.python != '\0' && testing_support::onPath("python3") && !testing_support::crossBuild()) {
      const testing_support::RunResult py = run(
          {"python3", "-c", "import zlib, binascii; data = bytes([" + list + "]); " + c.python});
      EXPECT_EQ(value + "\n", py.out);
    } else {
      EXPECT_EQ(value.rfind("0x", 0), 0u) << value;
    }
  }
  // 3008 bytes are whole words; 3009 are not, and --pad=4 makes them so.
  EXPECT_EQ(run({kTool, "--crc=crc32-stm32", "--header=" + header, in(), out()}).status, 0);
  // One more byte at address 3008 brings the image to 3009 bytes. --pad=4 then rounds it up to
  // 3012, which the header has to state.
  writeFile(in(), text + testing_support::record(0, 3008, {1}) + "\n:00000001FF\n");
  testing_support::RunResult r =
      run({kTool, "--crc=crc32-stm32", "--header=" + header, in(), out()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kestrabyne: error: --crc=crc32-stm32 reads the image as 32-bit words, and its "
            "3009 bytes are no multiple of 4 (--pad=4 fills it up)\n");
  r = run({kTool, "--crc=crc32-stm32", "--pad=4", "--header=" + header, in(), out()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readFile(header).find("#define image_LENGTH 3012UL\n"), std::string::npos);
}

#if !defined(_WIN32)
// An output is replaced only by a whole new file: a run that fails leaves
// the C file and the header as they were, and no temporary file.
TEST_F(Cli, FailedWritesLeaveTheOutputsAsTheyWere) {
  if (testing_support::crossBuild()) GTEST_SKIP() << "runs the tool through sh: native builds only";
  const std::string largest = std::string(KESTRABYNE_SOURCE_DIR) + "/tests/corpus/largest.hex";
  const std::string header = (dir_ / "fw.h").string();
  // The first record is good and the second has no hex digits at column 10, so the run fails after
  // it has already accepted data.
  writeFile(dir_ / "bad.hex", ":0100000001FE\n:01000100GGFE\n");
  const struct {
    const char* name;
    std::string script;  // run by sh with $0 the tool, $1 the C file, $2 the header
    std::string err;
  } cases[] = {
      {"a file-size limit",
       "ulimit -f 4; exec \"$0\" --quiet --header=\"$2\" " + largest + " \"$1\"",
       "kestrabyne: error: cannot write '" + out() + "': File too large\n"},
      {"a bad input",
       "exec \"$0\" --quiet --header=\"$2\" " + (dir_ / "bad.hex").string() + " \"$1\"",
       "kestrabyne: " + (dir_ / "bad.hex").string() +
           ":2:10: error: expected 2 hexadecimal digits for data byte 1, found \"GG\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(out(), "old output\n");
    writeFile(header, "old header\n");
    // sh -c takes the words after the script as $0, $1 and $2. The exec in the scripts puts the
    // tool in the shell's place, so the limit set by ulimit applies to it and the status seen here
    // is the tool's own.
    const testing_support::RunResult r = run({"sh", "-c", c.script, kTool, out(), header});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // Both files are checked in each row, since a run with --header has two outputs and a failure
    // in one must not let the other go in alone.
    EXPECT_EQ(readFile(out()), "old output\n");
    EXPECT_EQ(readFile(header), "old header\n");
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().filename().string().find(".kestrabyne-"), std::string::npos)
          << entry.path();
    }
  }
}

// The names of the temporary files and backups a run left in `dir`.
std::vector<std::string> leftBehind(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The callers compare the whole list with an empty one, so that a failure prints the names
    // that were left.
    if (name.find(".kestrabyne-") != std::string::npos) left.push_back(name);
  }
  return left;
}

// The outputs of a run stay in step: where one cannot be replaced, those
// already replaced are put back, and one that did not exist is removed
// again. An immutable header is refused at the rename and at the write in
// place, after the C file went in.
TEST_F(Cli, AnOutputThatCannotBeReplacedPutsTheOthersBack) {
  if (testing_support::crossBuild()) GTEST_SKIP() << "runs chattr: native builds only";
  const fs::path header = dir_ / "fw.h";
  writeFile(header, "old header\n");
  // The command is also the probe: where it fails, the folder's file system or the user cannot do
  // this and the test has nothing to show.
  if (run({"chattr", "+i", header.string()}).status != 0) {
    GTEST_SKIP() << "cannot make a file immutable here (chattr +i needs root and ext4 or the like)";
  }
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "the C file existed" : "the C file is new");
    // Removing the output first makes the two rounds independent: in one there is a file to put
    // back, in the other a new one to take away again.
    fs::remove(out());
    if (existed) writeFile(out(), "old output\n");
    const testing_support::RunResult r =
        run({kTool, "--quiet", "--header=" + header.string(), in(), out()});
    EXPECT_EQ(r.status, 1);
    // The message names the header, the output that was refused, and not the C file whose
    // replacement was undone on its account.
    EXPECT_EQ(r.err, "kestrabyne: error: cannot open '" + header.string() +
                         "' for writing: Operation not permitted\n");
    if (existed) {
      EXPECT_EQ(readFile(out()), "old output\n");
    } else {
      EXPECT_FALSE(fs::exists(out()));
    }
    EXPECT_EQ(leftBehind(dir_), std::vector<std::string>{});
  }
  // The flag has to come off again, or the header could not be deleted with the folder. The checks
  // above are EXPECT and not ASSERT, so a failure among them still reaches this line.
  run({"chattr", "-i", header.string()});
  EXPECT_EQ(readFile(header), "old header\n");
}

// A temporary name fits the limit on one name whatever the output's length,
// so that an output of a long name is never written in place, where a
// failure would leave it cut.
TEST_F(Cli, OutputsOfLongNamesAreReplacedWhole) {
  if (testing_support::crossBuild()) GTEST_SKIP() << "runs the tool through sh: native builds only";
  const std::string largest = std::string(KESTRABYNE_SOURCE_DIR) + "/tests/corpus/largest.hex";
  // 255 bytes is the usual limit for one name on Linux file systems, so the last name leaves no
  // room for anything added to it, and the other two leave only some.
  for (const std::size_t length : {std::size_t{200}, std::size_t{237}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string output = (dir_ / (std::string(length - 2, 'n') + ".c")).string();
    writeFile(output, "old output\n");
    // Two runs for each length. The first shows that a long name converts at all; the second is
    // stopped by a file-size limit and must find the old content untouched, which writing in place
    // would have cut.
    testing_support::RunResult r = run({kTool, "--quiet", in(), output});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(output), formatProgramData("\x01\x02\x03", "image"));
    writeFile(output, "old output\n");
    r = run({"sh", "-c", "ulimit -f 4; exec \"$0\" --quiet \"$1\" \"$2\"", kTool, largest, output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kestrabyne: error: cannot write '" + output + "': File too large\n");
    EXPECT_EQ(readFile(output), "old output\n");
    EXPECT_EQ(leftBehind(dir_), std::vector<std::string>{});
  }
}

// A signal that ends the run leaves no temporary file, and puts back an
// output already replaced: here while the run writes its 400 MB C file, and
// while it waits to write its header into a FIFO nobody reads.
TEST_F(Cli, ASignalLeavesTheOutputsAsTheyWere) {
  if (testing_support::crossBuild()) GTEST_SKIP() << "runs the tool through sh: native builds only";
  const std::string fifo = (dir_ / "fw.h").string();
  // Opening a FIFO for writing waits until somebody reads it. Nobody does, so the row that uses it
  // as the header holds the tool at that point until the signal arrives.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // $0 the tool, $1 the input, $2 the output, $3 the folder, $4 the signal,
  // $5 what to wait for in the folder, $6 the header; the tool is the shell
  // itself once exec'd, so the watcher sends the signal to $$.
  const std::string script =
      "( i=0; until ls -a \"$3\" | grep -q -e \"$5\"; do i=$((i+1)); [ $i -gt 6000 ] && { kill "
      "-KILL $$; exit; }; "
      "sleep 0.005; done; kill -$4 $$ ) & exec \"$0\" --quiet --max-size=0x4000000 $6 \"$1\" "
      "\"$2\"";
  // The watcher looks in the folder for a name that matches waitFor. The first three rows take any
  // temporary file; the last waits for a name ending in ~, which is there once the old C file has
  // been set aside. If nothing matches within 6000 tries of 5 ms, about 30 seconds, the run is
  // killed so that the test cannot hang.
  const struct {
    const char* name;
    std::string signal, waitFor, options;
  } cases[] = {
      {"SIGTERM while staging", "TERM", "kestrabyne-", "--pad=0x4000000"},
      {"SIGINT while staging", "INT", "kestrabyne-", "--pad=0x4000000"},
      {"SIGHUP while staging", "HUP", "kestrabyne-", "--pad=0x4000000"},
      {"SIGTERM with the C file replaced", "TERM", "kestrabyne-.*~$", "--header=" + fifo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(out(), "old output\n");
    const testing_support::RunResult r = run(
        {"sh", "-c", script, kTool, in(), out(), dir_.string(), c.signal, c.waitFor, c.options});
    // A status of -1 stands for a process ended by a signal. The tool must therefore clean up and
    // still die of the signal, not turn it into an ordinary exit status that would hide the reason
    // from its caller.
    EXPECT_EQ(r.status, -1) << "the tool was not ended by the signal: " << r.err;
    EXPECT_EQ(readFile(out()), "old output\n");
    EXPECT_EQ(leftBehind(dir_), std::vector<std::string>{});
  }
}

// Whether the process `pid` waits for a lock, as /proc/locks lists it.
bool waitsForALock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  const std::string mark = " " + std::to_string(pid) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(mark) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Runs whose outputs meet take turns: while another run holds the C file's
// lock, a run waits, touching nothing, not even what an earlier run seems to
// have left; once it may go on, it removes what runs of the tool that ended
// without cleaning up left for its outputs (and nothing else), and converts.
TEST_F(Cli, RunsOverTheSameOutputsTakeTurns) {
  if (testing_support::crossBuild()) GTEST_SKIP() << "reads /proc/locks: native builds only";
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see a run wait";
  const std::string header = (dir_ / "fw.h").string();
  const std::vector<std::string> leftovers = {".fw.c.kestrabyne-Dead01", ".fw.c.kestrabyne-Dead01~",
                                              ".fw.h.kestrabyne-a1B2c3~"};
  const std::vector<std::string> others = {".fw.c.kestrabyne-Dead0",    ".fw.c.kestrabyne-Dead01.x",
                                           ".fw.c.kestrabyne-Dead01~~", ".fw.c.kestrabyne-Dead-1",
                                           "fw.c.kestrabyne-Dead01",    ".fw.hex.kestrabyne-Dead01",
                                           ".fw.cc.kestrabyne-Dead01"};
  for (const auto* names : {&leftovers, &others}) {
    for (const std::string& name : *names) writeFile(dir_ / name, "left");
  }
  fs::create_directory(dir_ / ".fw.c.kestrabyne-Fold01");
  writeFile(out(), "old output\n");
  writeFile(header, "old header\n");
  const int held =
      open((dir_ / ".fw.c.kestrabyne-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const pid_t tool = fork();
  ASSERT_GE(tool, 0);
  if (tool == 0) {
    execl(kTool.c_str(), kTool.c_str(), "--quiet", ("--header=" + header).c_str(), in().c_str(),
          out().c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  bool ended = false, waiting = false;
  for (int tries = 0; tries < 30000 && !ended && !waiting; ++tries) {
    ended = waitpid(tool, &status, WNOHANG) == tool;
    waiting = !ended && waitsForALock(tool);
    if (!ended && !waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(waiting) << "the run did not wait for the lock";
  EXPECT_EQ(readFile(out()), "old output\n");
  EXPECT_EQ(readFile(header), "old header\n");
  for (const std::string& name : leftovers) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  // Let go as a killed run does, the lock file left.
  close(held);
  if (!ended) {
    ASSERT_EQ(waitpid(tool, &status, 0), tool);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(out()), formatProgramData("\x01\x02\x03", "image"));
  EXPECT_NE(readFile(header), "old header\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    if (name.find("kestrabyne-") != std::string::npos) left.push_back(name);
  }
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = others;
  expected.push_back(".fw.c.kestrabyne-Fold01");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

// A path to one of the process's own descriptors is written through it, in
// place: the file the shell opened keeps what it held and what the shell
// writes around the tool.
TEST_F(Cli, OwnDescriptorsAreWrittenThrough) {
  if (testing_support::crossBuild()) GTEST_SKIP() << "runs the tool through sh: native builds only";
  const std::string text = formatProgramData("\x01\x02\x03", "image");
  // Four rows open the log for appending after the shell has put a line into it, so a tool that
  // replaced or truncated the file would lose that line. The rows in braces share one open file
  // between the shell and the tool, whose output has to land between a and b.
  const struct {
    const char* name;
    std::string script;  // $0 the tool, $1 the input, $2 the log
    std::string log;
  } cases[] = {
      {"/dev/stdout appended to", "echo old > \"$2\"; \"$0\" --quiet \"$1\" /dev/stdout >> \"$2\"",
       "old\n" + text},
      {"/dev/stdout among the shell's lines",
       "{ echo a; \"$0\" --quiet \"$1\" /dev/stdout; echo b; } > \"$2\"", "a\n" + text + "b\n"},
      {"/dev/stderr", "echo old > \"$2\"; \"$0\" --quiet \"$1\" /dev/stderr 2>> \"$2\"",
       "old\n" + text},
      {"/dev/fd/N", "echo old > \"$2\"; \"$0\" --quiet \"$1\" /dev/fd/7 7>> \"$2\"",
       "old\n" + text},
      {"/proc/self/fd/N", "echo old > \"$2\"; \"$0\" --quiet \"$1\" /proc/self/fd/1 >> \"$2\"",
       "old\n" + text},
      {"a header through /dev/stdout",
       "{ echo a; \"$0\" --quiet --header=/dev/stdout \"$1\" \"$2.c\"; echo b; } > \"$2\"",
       "a\n" + formatHeader([] {
         // Only the name and the length differ from the defaults, as the run gives no option about
         // the header's content: three bytes under the default name image.
         HeaderFacts facts;
         facts.arrayName = "image";
         facts.length = 3;
         return facts;
       }()) +
           "b\n"},
  };
  const std::string log = (dir_ / "log.txt").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripts build the log from nothing, so what the row before left there has to go.
    fs::remove(log);
    const testing_support::RunResult r = run({"sh", "-c", c.script, kTool, in(), log});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(log), c.log);
    EXPECT_EQ(leftBehind(dir_), std::vector<std::string>{});
  }
}

// A FIFO named as the bytes file of the incbin form is written, not read
// to compare, which would wait for a writer.
TEST_F(Cli, AFifoAsTheBytesFileIsWritten) {
  if (testing_support::crossBuild()) GTEST_SKIP() << "runs the tool through sh: native builds only";
  const std::string bytes = out() + ".bin";
  ASSERT_EQ(mkfifo(bytes.c_str(), 0600), 0);
  // cat opens the FIFO in the background as its reader, and timeout ends a tool that waits for a
  // writer instead. The status is kept in s across wait, which lets cat finish its copy before the
  // test reads it.
  const testing_support::RunResult r =
      run({"sh", "-c",
           "cat \"$2.bin\" > \"$2.got\" & timeout 20 \"$0\" --quiet --format=incbin \"$1\" \"$2\"; "
           "s=$?; wait; exit $s",
           kTool, in(), out()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(out() + ".got"), std::string("\x01\x02\x03"));
}

// A disk that fills up: on a small file system, the output stays as it was;
// on /dev/full, where nothing can be renamed, the write fails as it is.
TEST_F(Cli, AFullDiskLeavesTheOutputAsItWas) {
  if (testing_support::crossBuild()) GTEST_SKIP() << "mounts a file system: native builds only";
  const fs::path small = dir_ / "small";
  fs::create_directory(small);
  // The mount doubles as the probe for the privilege it needs. The C text of the largest image,
  // several hundred thousand characters, cannot fit into 64 KiB, so the write is sure to fail part
  // way.
  if (run({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small.string()}).status != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  }
  const std::string largest = std::string(KESTRABYNE_SOURCE_DIR) + "/tests/corpus/largest.hex";
  const std::string output = (small / "fw.c").string();
  writeFile(output, "old output\n");
  const testing_support::RunResult r = run({kTool, "--quiet", largest, output});
  // The content and the listing are read while the file system is mounted, since both vanish with
  // it; the checks wait until after umount, so that nothing keeps it mounted.
  const std::string content = readFile(output);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(small)) left.push_back(entry.path().filename());
  run({"umount", small.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestrabyne: error: cannot write '" + output + "': No space left on device\n");
  EXPECT_EQ(content, "old output\n");
  EXPECT_EQ(left, std::vector<std::string>{"fw.c"});
}

// What is replaced and how: a plain file keeps its permission bits; a link
// is written through to its target; a file of several hard links, and a
// device, are written in place; a new file gets what creating it gives.
TEST_F(Cli, ReplacesOnlyPlainFilesOfOneName) {
  const std::string expected = formatProgramData("\x01\x02\x03", "image");
  const fs::path plain = dir_ / "plain.c", target = dir_ / "target.c", link = dir_ / "link.c",
                 linked = dir_ / "linked.c", second = dir_ / "second.c";
  writeFile(plain, "old");
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  writeFile(target, "old");
  fs::create_symlink(target, link);
  writeFile(linked, "old");
  fs::create_hard_link(linked, second);
  for (const fs::path& output : {plain, link, linked, dir_ / "new.c"}) {
    SCOPED_TRACE(output.string());
    const testing_support::RunResult r = run({kTool, "--quiet", in(), output.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(output), expected);
  }
  EXPECT_EQ(fs::status(plain).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(target), expected);
  EXPECT_EQ(readFile(second), expected);
  EXPECT_EQ(fs::hard_link_count(linked), 2u);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(static_cast<unsigned>(fs::status(dir_ / "new.c").permissions() & fs::perms::all),
            0666u & ~static_cast<unsigned>(mask));
  EXPECT_EQ(run({kTool, "--quiet", in(), "/dev/null"}).status, 0);
}
#endif

#if defined(_WIN32)
// A run removes what runs of the tool that ended without cleaning up left
// for its outputs, the temporary files and backups of the names it makes,
// and nothing else; its own lock file goes with it.
TEST_F(Cli, ARunRemovesWhatKilledRunsLeft) {
  const std::vector<std::string> leftovers = {".fw.c.kestrabyne-4242-99",
                                              ".fw.c.kestrabyne-4242-99~"};
  const std::vector<std::string> others = {".fw.c.kestrabyne-4242", ".fw.c.kestrabyne-42a-99",
                                           ".fw.c.kestrabyne-4242-99~~", "fw.c.kestrabyne-4242-99",
                                           ".fw.hex.kestrabyne-4242-99"};
  for (const auto* names : {&leftovers, &others}) {
    for (const std::string& name : *names) writeFile(dir_ / name, "left");
  }
  const testing_support::RunResult r = run({kTool, "--quiet", in(), out()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    if (name.find("kestrabyne-") != std::string::npos) left.push_back(name);
  }
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = others;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}
#endif

#if !defined(_WIN32)
// A backup whose output is missing is all that a run killed between moving
// the old file aside and putting the new one in left of it: the next run
// puts it back, so that even a run that then fails to write (here past a
// file-size limit) leaves the old output.
TEST_F(Cli, ABackupWithoutItsOutputIsPutBack) {
  if (testing_support::crossBuild()) GTEST_SKIP() << "runs the tool through sh: native builds only";
  const std::string largest = std::string(KESTRABYNE_SOURCE_DIR) + "/tests/corpus/largest.hex";
  const fs::path backup = dir_ / ".fw.c.kestrabyne-Dead02~";
  writeFile(backup, "old output\n");
  const testing_support::RunResult r =
      run({"sh", "-c", "ulimit -f 4; exec \"$0\" --quiet \"$1\" \"$2\"", kTool, largest, out()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestrabyne: error: cannot write '" + out() + "': File too large\n");
  EXPECT_EQ(readFile(out()), "old output\n");
  EXPECT_FALSE(fs::exists(backup));
}
#endif

TEST_F(Cli, TooFewArgumentsShowUsage) {
  // The last row names an input that does not exist. Without an output name it is never opened, so
  // the usage appears with status 0 and no report.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{kTool}, {kTool, in()}, {kTool, "missing.hex"}}) {
    const testing_support::RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner() + kUsage);
    EXPECT_EQ(r.err, "");
  }
}

// Every failure: status 1, the banner alone on stdout, one line on stderr
// naming the file, and what was on disk before left as it was.
TEST_F(Cli, Failures) {
  const std::string oldOutput = "old output\n";
  fs::create_hard_link(in(), dir_ / "hard.hex");
  writeFile(dir_ / "bad.hex", ":0100000001FE\n:01000100GGFE\n");
  const std::string dir = dir_.string();
  const char sep = fs::path::preferred_separator == '\\' ? '\\' : '/';
  // The paths are put together as text and not as fs::path, so that the tool gets exactly the
  // spelling the message must repeat.
  const auto at = [&](const std::string& name) { return dir + sep + name; };
  struct Case {
    const char* name;
    std::string input, output, message;
    bool outputExists;
  };
  // Builds a row whose output is the fixture's input under another spelling. The message has to
  // show both names as they were given, not a resolved path.
  const auto refused = [&](const char* name, const std::string& output) {
    return Case{name, in(), output,
                "error: output file '" + output + "' is the input file '" + in() + "'", false};
  };
  std::vector<Case> cases = {
      {"missing input", at("none.hex"), out(),
       "error: cannot open '" + at("none.hex") + "' for reading: No such file or directory", false},
      {"input is a directory", dir, out(),
       "error: cannot open '" + dir + "' for reading: Is a directory", false},
      {"bad record", at("bad.hex"), out(),
       at("bad.hex") + ":2:10: error: expected 2 hexadecimal digits for data byte 1, found \"GG\"",
       false},
      {"bad record, output exists", at("bad.hex"), out(),
       at("bad.hex") + ":2:10: error: expected 2 hexadecimal digits for data byte 1, found \"GG\"",
       true},
      {"missing input, output exists", at("none.hex"), out(),
       "error: cannot open '" + at("none.hex") + "' for reading: No such file or directory", true},
      {"output in a missing folder", in(), at("no") + sep + "fw.c",
       "error: cannot open '" + at("no") + sep + "fw.c' for writing: No such file or directory",
       false},
      {"empty output path", in(), "",
       "error: cannot open '' for writing: No such file or directory", false},
      refused("output is the input", in()),
      refused("output is a hard link to the input", at("hard.hex")),
  };
#if defined(_WIN32)
  std::string slashes = in(), lowerDrive = in();
  for (char& c : slashes) c = c == '\\' ? '/' : c;
  lowerDrive[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowerDrive[0])));
  const std::string folder = dir_.filename().string();
  for (const Case& c : {
           refused("another case", at("FW.HEX")),
           refused("forward slashes", slashes),
           refused("a dot folder", at(".\\fw.hex")),
           refused("a parent folder", at("..\\" + folder + "\\fw.hex")),
           refused("a lower-case drive letter", lowerDrive),
           refused("a trailing dot", in() + "."),
           refused("trailing dots and blanks", in() + ". ."),
           refused("the \\\\?\\ prefix", "\\\\?\\" + in()),
           Case{"NUL as input and output", "NUL", "NUL",
                "error: cannot tell whether 'NUL' is the input file: Operation not supported",
                false},
           Case{"full disk", in(), "Z:\\dev\\full",
                "error: cannot write 'Z:\\dev\\full': No space left on device", false},
       }) {
    cases.push_back(c);
  }
#else
  fs::create_symlink(in(), dir_ / "link.hex");
  const std::string fifo = at("ff");
  // Opening a FIFO for reading waits for a writer. The rows that name it as both input and output
  // can therefore only end if the tool compares the two names before it opens either.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir_ / "ff-link");
  if (!testing_support::crossBuild()) {
    // Reading a process's own memory from address 0 fails part way.
    cases.push_back({"a read that fails", "/proc/self/mem", out(),
                     "error: cannot read '/proc/self/mem': Input/output error", false});
  }
  for (const Case& c : {
           Case{"input through a regular file", in() + "/x", out(),
                "error: cannot open '" + in() + "/x' for reading: Not a directory", false},
           Case{"output is a directory", in(), dir,
                "error: cannot open '" + dir + "' for writing: Is a directory", false},
           Case{"full disk", in(), "/dev/full",
                "error: cannot write '/dev/full': No space left on device", false},
           refused("output is the input, spelled otherwise", at("./fw.hex")),
           refused("output is a symbolic link to the input", at("link.hex")),
           Case{"a FIFO as input and output", fifo, fifo,
                "error: output file '" + fifo + "' is the input file '" + fifo + "'", false},
           Case{"a FIFO under two names", fifo, at("ff-link"),
                "error: output file '" + at("ff-link") + "' is the input file '" + fifo + "'",
                false},
           Case{"a device as input and output", "/dev/null", "/dev/null",
                "error: output file '/dev/null' is the input file '/dev/null'", false},
           Case{"control characters in a name are escaped", at("a\nb\x1B.hex"), out(),
                "error: cannot open '" + at("a\\x0Ab\\x1B.hex") +
                    "' for reading: No such file or directory",
                false},
       }) {
    cases.push_back(c);
  }
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(out());
    // A row with outputExists checks that a failed run leaves the old text; in the others the
    // absence of the file shows that nothing was created on the way to the failure.
    if (c.outputExists) writeFile(out(), oldOutput);
    const testing_support::RunResult r = run({kTool, c.input, c.output});
    EXPECT_EQ(r.status, 1);
    // The banner is out before the input is looked at, so it appears in full for each failure
    // here, with nothing after it.
    EXPECT_EQ(r.out, banner());
    EXPECT_EQ(r.err, "kestrabyne: " + c.message + "\n");
    if (c.outputExists) {
      EXPECT_EQ(readFile(out()), oldOutput);
    } else {
      EXPECT_FALSE(fs::exists(out()));
    }
    // Matters most for the rows whose output is the input under another name, where a conversion
    // would have overwritten its own source.
    EXPECT_EQ(readFile(in()), kHex);
  }
}

#if !defined(_WIN32)
// An output that can never be opened for writing cannot be the input: the
// input is read first, so that its own fault is the one reported, and then
// the output's reason reads as every failure to open it does. A folder that
// cannot be entered stops only a user other than root, so the tool runs as
// nobody when the tests run as root.
TEST_F(Cli, OutputsThatCanNeverBeOpened) {
  if (testing_support::crossBuild())
    GTEST_SKIP() << "runs the tool as another user: native builds only";
  std::vector<std::string> asOther;
  // Root passes permission checks on folders, so the tool has to run under another id. 65534 is
  // the usual number of nobody on Linux, and clearing the groups takes away what root's groups
  // would still allow.
  if (geteuid() == 0) {
    if (!testing_support::onPath("setpriv")) GTEST_SKIP() << "no setpriv to run the tool as nobody";
    asOther = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  // The tool and the inputs where any user reaches them.
  const fs::path tool = dir_ / "kestrabyne";
  fs::copy_file(kTool, tool);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  writeFile(dir_ / "bad.hex", ":0100000001FE\n:01000100GGFE\n");
  fs::create_directory(dir_ / "locked");
  // As root, mode 0700 is enough to shut out the other user. Otherwise the tool runs as the owner
  // of the folder, who is kept out only when all permission bits are gone.
  fs::permissions(dir_ / "locked", geteuid() == 0 ? fs::perms::owner_all : fs::perms::none);
  // The link names itself, so following it never ends and the system gives up with an error.
  fs::create_symlink("loop", dir_ / "loop");
  // 302 characters in one name, more than the 255 that Linux file systems usually allow.
  const std::string dir = dir_.string(), longName = dir + "/" + std::string(300, 'n') + ".c";
  const std::string badRecord =
      dir + "/bad.hex:2:10: error: expected 2 hexadecimal digits for data byte 1, found \"GG\"";
  const struct {
    const char* name;
    std::string output, reason;
  } cases[] = {
      {"a folder that cannot be entered", dir + "/locked/x.c", "Permission denied"},
      {"a symbolic link loop", dir + "/loop", "Too many levels of symbolic links"},
      {"a regular file as a folder", dir + "/fw.hex/x.c", "Not a directory"},
      {"a name too long", longName, "File name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = asOther;
    args.insert(args.end(), {tool.string(), in(), c.output});
    testing_support::RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "kestrabyne: error: cannot open '" + c.output + "' for writing: " + c.reason + "\n");
    // The input is the last argument but one, with or without setpriv in front. The same hopeless
    // output now meets a bad input, and the report has to be about the input.
    args[args.size() - 2] = dir + "/bad.hex";
    r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kestrabyne: " + badRecord + "\n");
  }
  // The permissions come back first, since without them the owner could neither look into the
  // folder here nor have it removed afterwards.
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(dir_ / "locked"));
  EXPECT_EQ(readFile(in()), kHex);
}
#endif

// The standard streams are not the job: a conversion goes on when they are
// closed, broken or full, and a process limit ends it with a report.
TEST_F(Cli, ProcessFaults) {
  if (testing_support::crossBuild()) GTEST_SKIP() << "runs the tool through sh: native builds only";
  const std::string largest = std::string(KESTRABYNE_SOURCE_DIR) + "/tests/corpus/largest.hex";
  const std::string fullOut =
      "kestrabyne: error: cannot write to the standard output: No space left on device\n";
  const struct {
    const char* name;
    std::string script;  // run by sh with $0 the tool, $1 the input, $2 the output
    int status;
    std::string err;
  } cases[] = {
      {"standard output closed", "\"$0\" \"$1\" \"$2\" >&-", 0, ""},
      {"all three standard streams closed", "\"$0\" \"$1\" \"$2\" <&- >&- 2>&-", 0, ""},
      {"standard output full", "\"$0\" \"$1\" \"$2\" >/dev/full", 0, ""},
      {"standard output a pipe nobody reads", "(sleep 0.2; \"$0\" \"$1\" \"$2\") | true", 0, ""},
      {"a file-size limit", "ulimit -f 4; exec \"$0\" \"$1\" \"$2\" >/dev/null", 1,
       "kestrabyne: error: cannot write '" + out() + "': File too large\n"},
      // What was asked for must arrive; --print-start's line goes out before
      // any output is replaced.
      {"--version into a full standard output", "\"$0\" --version >/dev/full", 1, fullOut},
      {"--help into a full standard output", "\"$0\" --quiet --help >/dev/full", 1, fullOut},
      {"--print-start into a full standard output", "\"$0\" --print-start \"$1\" \"$2\" >/dev/full",
       1, fullOut},
      {"--version into a closed standard output", "\"$0\" --version >&-", 1,
       "kestrabyne: error: cannot write to the standard output: Bad file descriptor\n"},
  };
  // In the row with the pipe, true ends during the sleep, so the tool writes to a pipe without a
  // reader. The shell then reports the status of true and not the tool's, which makes the check of
  // the output file the real test of that row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(out());
    const testing_support::RunResult r = run({"sh", "-c", c.script, kTool, largest, out()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
      // The expected image comes from the loader run inside the test on the same file, so the row
      // compares the whole large conversion without a stored result.
      EXPECT_EQ(readFile(out()),
                formatProgramData(loadImageText(readFile(largest), "", {}).bytes, "image"));
    } else {
      EXPECT_FALSE(fs::exists(out()));
    }
  }
}

// However little memory the process may have, it ends converted or with the
// one-line report, never with a raw exception or a crash.
TEST_F(Cli, OutOfMemory) {
  if (testing_support::crossBuild()) GTEST_SKIP() << "runs the tool through sh: native builds only";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limits tried";
#endif
  bool reported = false;
  for (int kib = 2000; kib <= 40000 && !reported; kib += 100) {
    const testing_support::RunResult r =
        run({"sh", "-c", "ulimit -v " + std::to_string(kib) + "; exec \"$0\" \"$1\" \"$2\"", kTool,
             in(), out()});
    SCOPED_TRACE(kib);
    if (r.status == 1) {
      EXPECT_EQ(r.err, "kestrabyne: error: out of memory\n");
      reported = true;
    } else {
      // Below some limit the system cannot even start the program.
      EXPECT_TRUE(r.status == 0 ? r.err.empty() : r.err.rfind("kestrabyne: ", 0) != 0) << r.err;
    }
  }
  EXPECT_TRUE(reported) << "no limit tried made the tool run out of memory";
}

#if defined(THROWING_NEW_EXE)
// A standard exception that is not the tool's own (here from operator new,
// as a library call may throw one) ends the run with status 1 and its one
// line, the output as it was.
TEST_F(Cli, AnotherStandardExceptionIsAFailure) {
  writeFile(out(), "old output\n");
  const testing_support::RunResult r = run({THROWING_NEW_EXE, "--quiet", in(), out()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestrabyne: error: no block of 64 KiB or more here\n");
  EXPECT_EQ(readFile(out()), "old output\n");
}
#endif

// The banner comes before the report when both streams go to one file.
TEST_F(Cli, BannerBeforeTheReport) {
  if (testing_support::crossBuild()) GTEST_SKIP() << "runs the tool through sh: native builds only";
  const testing_support::RunResult r = run({"sh", "-c", "\"$0\" \"$1\" \"$2\" >\"$2.log\" 2>&1",
                                            kTool, dir_.string() + "/none.hex", out()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(out() + ".log"), banner() + "kestrabyne: error: cannot open '" +
                                          dir_.string() +
                                          "/none.hex' for reading: No such file or directory\n");
}

// Nothing after the end-of-file record is read: from a pipe that stays
// open, the tool finishes at once.
#if !defined(_WIN32)
TEST_F(Cli, StopsAtTheEndOfFileRecordOfAnOpenPipe) {
  const testing_support::RunResult r = testing_support::runFeeding(
      {kTool, "/dev/stdin", out()},
      [](int input) {
        // A byte at a time, as a slow writer gives them: each read returns one.
        for (const char c : std::string(":0100000041BE\r\n:00000001FF\n")) {
          if (write(input, &c, 1) != 1) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      },
      // A generous bound, only so that a tool that waits for more cannot hang the test.
      std::chrono::seconds(20));
  ASSERT_EQ(r.status, 0) << "the tool waited for the pipe to close, or failed: " << r.err;
  EXPECT_EQ(readFile(out()), formatProgramData("A", "image"));
}

// A pipe cannot be read again: a merge's conflict names its record as it
// was read, whichever side of the conflict the pipe is on.
TEST_F(Cli, AConflictReadFromAPipeNamesItsRecord) {
  const std::string piped = ":020000040000FA\n:0100010022DC\n:00000001FF\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"/dev/stdin", "--merge=" + in()},
       "kestrabyne: " + in() +
           ":1:4: error: this record gives the byte at 0x00000001 as 0x02; /dev/stdin:2 gives it "
           "as 0x22\n"},
      {{in(), "--merge=/dev/stdin"},
       "kestrabyne: /dev/stdin:2:4: error: this record gives the byte at 0x00000001 as 0x22; " +
           in() + ":1 gives it as 0x02\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = {kTool, "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(out());
    const testing_support::RunResult r = testing_support::runFeeding(
        args,
        [&](int input) {
          EXPECT_EQ(write(input, piped.data(), piped.size()), static_cast<ssize_t>(piped.size()));
        },
        // Only so that a tool that reads the pipe again cannot hang the test.
        std::chrono::seconds(10));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(out()));
  }
}
#endif

#if defined(_WIN32)
// A file that another program holds open without sharing it says so, as
// input, as output and as header, and the outputs stay as they were, in
// step: the C file replaced before the held header is put back.
TEST_F(Cli, FilesInUseByAnotherProgram) {
  writeFile(out(), "old output\n");
  const std::string header = (dir_ / "fw.h").string();
  writeFile(header, "old header\n");
  for (const std::string& held : {in(), out(), header}) {
    SCOPED_TRACE(held);
    const std::wstring wide = fs::path(held).wstring();
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const testing_support::RunResult r =
        run({kTool, "--quiet", "--header=" + header, in(), out(), "fw"});
    CloseHandle(file);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the file is in use by another program"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(out()), "old output\n");
    EXPECT_EQ(readFile(header), "old header\n");
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().filename().string().find(".kestrabyne-"), std::string::npos)
          << entry.path();
    }
  }
}

// Outputs named otherwise than their folder holds them: each replaced file
// keeps the folder's name for it, the incbin bytes file takes the name the C
// file keeps (an existing one its own), and a file yet to be made keeps the
// name given. `byShortName` gives the existing outputs by their 8.3 aliases.
struct HeldNameCase {
  const char* name;
  std::vector<std::string> existing;
  std::string output, header;  // header "" for none
  bool incbin;
  std::set<std::string> after;  // the folder's names, the input's aside
};

class HeldNames : public Cli {
 protected:
  std::string shortName(const fs::path& path) {
    std::wstring alias(MAX_PATH, L'\0');
    const DWORD size = GetShortPathNameW(path.wstring().c_str(), alias.data(), MAX_PATH);
    if (size == 0 || size >= MAX_PATH) return "";
    return fs::path(alias.substr(0, size)).filename().string();
  }
  // Whether every existing output of `cases` has an 8.3 alias of its own.
  bool haveShortNames(const std::vector<HeldNameCase>& cases) {
    for (const HeldNameCase& c : cases) {
      for (const std::string& name : c.existing) {
        writeFile(dir_ / name, "");
        const std::string alias = shortName(dir_ / name);
        fs::remove(dir_ / name);
        if (alias.empty() || alias == name) return false;
      }
    }
    return true;
  }
  void check(const std::vector<HeldNameCase>& cases, bool byShortName) {
    int k = 0;
    for (const HeldNameCase& c : cases) {
      SCOPED_TRACE(c.name);
      const fs::path folder = dir_ / ("case" + std::to_string(k++));
      fs::create_directory(folder);
      for (const std::string& name : c.existing) writeFile(folder / name, "old\n");
      const auto given = [&](const std::string& name) {
        const std::string alias = byShortName ? shortName(folder / name) : "";
        return (folder / (alias.empty() ? name : alias)).string();
      };
      std::vector<std::string> args = {kTool, "--quiet"};
      if (c.incbin) args.push_back("--format=incbin");
      if (!c.header.empty()) args.push_back("--header=" + given(c.header));
      for (const std::string& arg : {in(), given(c.output), std::string("fw")}) args.push_back(arg);
      const testing_support::RunResult r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      std::set<std::string> held;
      for (const auto& entry : fs::directory_iterator(folder)) {
        held.insert(entry.path().filename().string());
        EXPECT_NE(readFile(entry.path()), "old\n") << entry.path();
      }
      EXPECT_EQ(held, c.after);
      if (!c.incbin) continue;
      // The C file names its bytes file as the folder holds it.
      for (const std::string& name : c.after) {
        if (name.size() < 4 || name.substr(name.size() - 4) != ".bin") continue;
        const std::string source = name.substr(0, name.size() - 4);
        const std::string text = readFile(folder / (held.count(source) ? source : c.output));
        EXPECT_NE(text.find(".incbin \\\"" + name + "\\\""), std::string::npos) << text;
      }
    }
  }
};

TEST_F(HeldNames, OtherCasesKeepTheFoldersNames) {
  check({{"array form, C file and header in upper case",
          {"fw.c", "fw.h"},
          "FW.C",
          "FW.H",
          false,
          {"fw.c", "fw.h"}},
         {"incbin form, both files there",
          {"fw.c", "fw.c.bin"},
          "Fw.C",
          "",
          true,
          {"fw.c", "fw.c.bin"}},
         {"the bytes file follows the C file's name",
          {"fw.c"},
          "FW.C",
          "",
          true,
          {"fw.c", "fw.c.bin"}},
         {"a bytes file keeps its own case",
          {"fw.c", "FW.C.BIN"},
          "fw.C",
          "",
          true,
          {"fw.c", "FW.C.BIN"}},
         {"new files keep the names given",
          {},
          "New.C",
          "New.H",
          true,
          {"New.C", "New.C.bin", "New.H"}}},
        false);
}

TEST_F(HeldNames, ShortNamesKeepTheLongNames) {
  const std::vector<HeldNameCase> cases = {
      {"the header",
       {"firmware_image.h"},
       "fw.c",
       "firmware_image.h",
       false,
       {"firmware_image.h", "fw.c"}},
      {"the C file, its bytes file and the header",
       {"firmware_image.c", "firmware_image.c.bin", "firmware_image.h"},
       "firmware_image.c",
       "firmware_image.h",
       true,
       {"firmware_image.c", "firmware_image.c.bin", "firmware_image.h"}},
      {"a new bytes file takes the C file's long name",
       {"firmware_image.c"},
       "firmware_image.c",
       "",
       true,
       {"firmware_image.c", "firmware_image.c.bin"}},
  };
  if (!haveShortNames(cases)) GTEST_SKIP() << "the file system here gives long names no 8.3 alias";
  check(cases, true);
}

// A name that opens a Windows device is refused before anything is opened,
// as input and as output; NUL alone is the empty file it is elsewhere, and a
// \\?\ path names a file whatever its name. No row reaches a real port.
TEST_F(Cli, WindowsDeviceNames) {
  const std::string dir = dir_.string();
  writeFile("\\\\?\\" + dir + "\\nul.hex", kHex);
  const auto device = [&](const std::string& path, const char* name) {
    return "kestrabyne: error: '" + path + "' names the Windows device " + name + ", not a file\n";
  };
  const auto empty = [](const std::string& path) {
    return "kestrabyne: " + path + ": warning: the file holds no records; the image is empty\n";
  };
  const struct {
    const char* name;
    std::string input, output, err;  // "" or a warning for a run that converts
    std::vector<unsigned> image;
  } cases[] = {
      {"an input checked out as nul.hex",
       dir + "\\nul.hex",
       out(),
       device(dir + "\\nul.hex", "NUL"),
       {}},
      {"an input with a serial port's name", "aux.c", out(), device("aux.c", "AUX"), {}},
      {"an output with a serial port's name",
       in(),
       dir + "\\Aux.c",
       device(dir + "\\Aux.c", "AUX"),
       {}},
      {"a port alone", in(), "COM1", device("COM1", "COM1"), {}},
      {"a port with a superscript digit",
       in(),
       "com\xC2\xB9",
       device("com\xC2\xB9", "COM\xC2\xB9"),
       {}},
      {"the console", in(), "CON", device("CON", "CON"), {}},
      {"the console, blanks and dots after it", in(), "con . ", device("con . ", "CON"), {}},
      {"the console's input", "conin$", out(), device("conin$", "CONIN$"), {}},
      {"the input first", "prn.hex", "lpt1", device("prn.hex", "PRN"), {}},
      // Empty, which the tool says, as of any file of no records.
      {"NUL as input is empty", "NUL", out(), empty("NUL"), {}},
      {"NUL: as input", "nul:", out(), empty("nul:"), {}},
      {"NUL in a folder as output", in(), dir + "\\NUL", "", {}},
      {"a \\\\?\\ path names the file", "\\\\?\\" + dir + "\\nul.hex", out(), "", {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(out());
    const testing_support::RunResult r = run({kTool, c.input, c.output});
    // The expected message decides the kind of row: one with an error must end in status 1, while
    // an empty one or a warning belongs to a run that converts.
    const bool converts = c.err.find(": error: ") == std::string::npos;
    EXPECT_EQ(r.status, converts ? 0 : 1);
    EXPECT_EQ(r.err, c.err);
    // In the row that writes to NUL the run converts as well, but its output goes nowhere, so
    // there too no file may appear at the usual path.
    if (converts && c.output == out()) {
      EXPECT_EQ(readFile(out()), formatProgramData(testing_support::bytesOf(c.image), "image"));
    } else {
      EXPECT_FALSE(fs::exists(out()));
    }
  }
  // Only in this form can the folder's removal reach the file.
  fs::remove("\\\\?\\" + dir + "\\nul.hex");
}

// Paths past the 260 characters of MAX_PATH, relative or full.
TEST_F(Cli, LongPaths) {
  fs::path deep = dir_;
  // Three nested folders of 100 letters each bring the path past 300 characters while each single
  // name stays within the limit for one name.
  for (int i = 0; i < 3; ++i) deep /= std::string(100, static_cast<char>('a' + i));
  fs::create_directories(deep);
  writeFile(deep / "fw.hex", kHex);
  const std::string input = deep.string() + "\\fw.hex", output = deep.string() + "\\fw.c";
  ASSERT_GT(input.size(), 300u);
  const testing_support::RunResult r = run({kTool, input, output});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(deep / "fw.c"), formatProgramData("\x01\x02\x03", "image"));
  // The comparison of input and output has to cope with long paths as well, and the message shows
  // them in full.
  EXPECT_EQ(run({kTool, input, input}).err,
            "kestrabyne: error: output file '" + input + "' is the input file '" + input + "'\n");
}

// Names in any script, whatever the ANSI code page: converted, or refused
// when the output is the input; the array name is written as UTF-8.
TEST_F(Cli, NamesInAnyScript) {
  const std::string dir = testing_support::utf8Path(dir_);
  // The first two names can be written in the Western code page 1252, the third cannot, so a tool
  // that went through the ANSI code page would lose at least that one.
  for (const char* name : {"x\u20AC.hex", "\u0160x.hex", "\u65E5\u672C.hex"}) {
    SCOPED_TRACE(name);
    const std::string input = dir + "\\" + name, output = input + ".c";
    writeFile(testing_support::pathOf(input), kHex);
    // The refused run comes first, and the check after it shows the input intact, so the
    // conversion that follows starts from the same records.
    testing_support::RunResult r = run({kTool, input, input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "kestrabyne: error: output file '" + input + "' is the input file '" + input + "'\n");
    EXPECT_EQ(readFile(testing_support::pathOf(input)), kHex);
    r = run({kTool, input, output, "\u00E9"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(testing_support::pathOf(output)),
              formatProgramData("\x01\x02\x03", "\xC3\xA9"));
  }
}
#endif

}  // namespace
