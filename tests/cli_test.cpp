// The built program end to end: arguments, console output, status, files left.
#include <gtest/gtest.h>

#include <filesystem>

#include "array_writer.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::run;
using testing_support::writeFile;

const std::string kTool = KESTRABYNE_EXE;
const std::string kUsage = "usage: Kestrabyne <inputFilename> <outputFilename>[<arrayName]\n";
const std::string kHex = ":03000000010203F7\n:00000001FF\n";

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0, next; at < text.size(); at = next + 1) {
    next = text.find('\n', at);
    if (next == std::string::npos) next = text.size();
    out.push_back(text.substr(at, next - at));
  }
  return out;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::makeTempDir();
    writeFile(in(), kHex);
  }
  void TearDown() override { testing_support::removeTempDir(dir_); }
  std::string in() const { return (dir_ / "fw.hex").string(); }
  std::string out() const { return (dir_ / "fw.c").string(); }
  std::string banner() const {
    const std::string text = run({kTool}).out;
    return text.substr(0, text.size() - kUsage.size());
  }
  fs::path dir_;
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
  ASSERT_EQ(lines.size(), 28u);
  EXPECT_EQ(lines[0], "Kestrabyne: Tool to convert iHex file to C Array");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], " " + std::string(76, '*'));
  EXPECT_EQ(lines[27], lines[2]);
  for (std::size_t i = 3; i < 27; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(lines[i].size(), 77u);
    EXPECT_EQ(lines[i][0], ' ');
    for (char c : lines[i]) EXPECT_TRUE(c >= 0x20 && c < 0x7F);
  }
  // The notice is the licence the sources ship with, line for line.
  std::string notice;
  for (std::size_t i = 3; i < 27; ++i) {
    const std::string text = lines[i].substr(1);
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
    EXPECT_EQ(readFile(out()), formatProgramData({1, 2, 3}, c.arrayName));
  }
}

TEST_F(Cli, TooFewArgumentsShowUsage) {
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
  fs::create_symlink(in(), dir_ / "link.hex");
  fs::create_hard_link(in(), dir_ / "hard.hex");
  writeFile(dir_ / "bad.hex", ":0100000001FE\n:01000100GGFE\n");
  const std::string dir = dir_.string();
  const struct {
    const char* name;
    std::string input, output, message;
    bool outputExists;
  } cases[] = {
      {"missing input", dir + "/none.hex", out(),
       "error: cannot open '" + dir + "/none.hex' for reading: No such file or directory", false},
      {"input is a directory", dir, out(), "error: cannot open '" + dir + "' for reading: Is a directory",
       false},
      {"input through a regular file", in() + "/x", out(),
       "error: cannot open '" + in() + "/x' for reading: Not a directory", false},
      {"bad record", dir + "/bad.hex", out(),
       dir + "/bad.hex:2:10: error: expected 2 hexadecimal digits for data byte 1, found \"GG\"",
       false},
      {"bad record, output exists", dir + "/bad.hex", out(),
       dir + "/bad.hex:2:10: error: expected 2 hexadecimal digits for data byte 1, found \"GG\"",
       true},
      {"missing input, output exists", dir + "/none.hex", out(),
       "error: cannot open '" + dir + "/none.hex' for reading: No such file or directory", true},
      {"output in a missing folder", in(), dir + "/no/fw.c",
       "error: cannot open '" + dir + "/no/fw.c' for writing: No such file or directory", false},
      {"empty output path", in(), "",
       "error: cannot open '' for writing: No such file or directory", false},
      {"output is a directory", in(), dir,
       "error: cannot open '" + dir + "' for writing: Is a directory", false},
      {"full disk", in(), "/dev/full", "error: cannot write '/dev/full': No space left on device",
       false},
      {"output is the input", in(), in(),
       "error: output file '" + in() + "' is the input file '" + in() + "'", false},
      {"output is the input, spelled otherwise", in(), dir + "/./fw.hex",
       "error: output file '" + dir + "/./fw.hex' is the input file '" + in() + "'", false},
      {"output is a symbolic link to the input", in(), dir + "/link.hex",
       "error: output file '" + dir + "/link.hex' is the input file '" + in() + "'", false},
      {"output is a hard link to the input", in(), dir + "/hard.hex",
       "error: output file '" + dir + "/hard.hex' is the input file '" + in() + "'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(out());
    if (c.outputExists) writeFile(out(), oldOutput);
    const testing_support::RunResult r = run({kTool, c.input, c.output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner());
    EXPECT_EQ(r.err, "kestrabyne: " + c.message + "\n");
    if (c.outputExists) {
      EXPECT_EQ(readFile(out()), oldOutput);
    } else {
      EXPECT_FALSE(fs::exists(out()));
    }
    EXPECT_EQ(readFile(in()), kHex);
  }
}

}  // namespace
