// Writer: the exact layout of the generated C file, and its file handling.
#include "array_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "entry_support.h"
#include "header_writer.h"
#include "incbin_writer.h"
#include "test_support.h"

namespace {

const std::string kComment =
    "/* Automatically generated array containing the image of the program */";

std::string lines(std::initializer_list<std::string> text) {
  std::string out;
  for (const std::string& line : text) out += line + "\r\n";
  return out;
}

std::vector<unsigned int> iota(unsigned n) {
  std::vector<unsigned int> v(n);
  for (unsigned i = 0; i < n; ++i) v[i] = i;
  return v;
}

std::string values(unsigned from, unsigned to) {
  std::string out;
  char text[16];
  for (unsigned v = from; v < to; ++v) {
    std::snprintf(text, sizeof text, "0x%02XU", v);
    out += std::string(v == from ? "" : ", ") + text;
  }
  return out;
}

struct LayoutCase {
  unsigned size;
  std::string text;
};

TEST(ArrayWriter, LaysOutTwelveValuesALine) {
  const LayoutCase cases[] = {
      {0, lines({kComment, "const unsigned int imageSize = 0;", "const unsigned char image[] = {  ",
                 "/*000000:*/ ", "};"})},
      {1, lines({kComment, "const unsigned int imageSize = 1;", "const unsigned char image[] = {  ",
                 "/*000000:*/ 0x00U", "};"})},
      {12, lines({kComment, "const unsigned int imageSize = 12;",
                  "const unsigned char image[] = {  ", "/*000000:*/ " + values(0, 12), "};"})},
      {13,
       lines({kComment, "const unsigned int imageSize = 13;", "const unsigned char image[] = {  ",
              "/*000000:*/ " + values(0, 12) + ", ", "/*00000C:*/ 0x0CU", "};"})},
      {14,
       lines({kComment, "const unsigned int imageSize = 14;", "const unsigned char image[] = {  ",
              "/*000000:*/ " + values(0, 12) + ", ", "/*00000C:*/ 0x0CU, 0x0DU", "};"})},
      {24,
       lines({kComment, "const unsigned int imageSize = 24;", "const unsigned char image[] = {  ",
              "/*000000:*/ " + values(0, 12) + ", ", "/*00000C:*/ " + values(12, 24), "};"})},
      {25, lines({kComment, "const unsigned int imageSize = 25;",
                  "const unsigned char image[] = {  ", "/*000000:*/ " + values(0, 12) + ", ",
                  "/*00000C:*/ " + values(12, 24) + ", ", "/*000018:*/ 0x18U", "};"})},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(formatProgramData(testing_support::bytesOf(iota(c.size)), "image"), c.text);
  }
  EXPECT_EQ(formatProgramData("", "image").size(), 161u);
  EXPECT_EQ(formatProgramData(testing_support::bytesOf(iota(14)), "image").size(), 272u);
}

TEST(ArrayWriter, WritesValuesInCapitalHex) {
  const std::string text = formatProgramData(testing_support::bytesOf({0, 10, 255, 0xAB}), "v");
  EXPECT_EQ(text.substr(text.find("/*000000")), "/*000000:*/ 0x00U, 0x0AU, 0xFFU, 0xABU\r\n};\r\n");
}

// The template's "at least six digits": indexes past 0xFFFFFF, under a
// raised --max-size.
// Made in pieces, none past its bound; every line whole and in its place
// across them.
TEST(ArrayWriter, WritesWiderAddresses) {
  const std::string bytes(0x1000009, 7);
  std::string big;
  std::size_t pieces = 0;
  arrayText(bytes, "b")([&](std::string_view piece) {
    EXPECT_LE(piece.size(), kArrayPiece);
    big += piece;
    return ++pieces > 0;
  });
  EXPECT_GT(pieces, 100u);
  std::size_t at = big.find("/*000000:*/ ");
  for (std::size_t index = 0; index + 12 < bytes.size(); index += 12) {
    char address[32];
    std::snprintf(address, sizeof address, "/*%06zX:*/ ", index);
    ASSERT_EQ(big.compare(at, std::strlen(address), address), 0) << index;
    at += std::strlen(address) + 86;
  }
  EXPECT_NE(big.find("\r\n/*FFFFFC:*/ 0x07U, "), std::string::npos);
  EXPECT_EQ(big.substr(big.size() - 26), "\r\n/*1000008:*/ 0x07U\r\n};\r\n");
}

TEST(ArrayWriter, UsesTheArrayNameUnchanged) {
  EXPECT_EQ(formatProgramData("\x01", ""),
            lines({kComment, "const unsigned int Size = 1;", "const unsigned char [] = {  ",
                   "/*000000:*/ 0x01U", "};"}));
  EXPECT_EQ(formatProgramData("", "a{0}%s {1:X2} \xC3\xA9"),
            lines({kComment, "const unsigned int a{0}%s {1:X2} \xC3\xA9Size = 0;",
                   "const unsigned char a{0}%s {1:X2} \xC3\xA9[] = {  ", "/*000000:*/ ", "};"}));
}

TEST(ArrayWriter, LargestImage) {
  const unsigned size = 0xFFFF + 255;
  const std::string text = formatProgramData(std::string(size, 0x5A), "image");
  std::vector<std::string> split;
  for (std::size_t at = 0, next; at < text.size(); at = next + 2) {
    next = text.find("\r\n", at);
    ASSERT_NE(next, std::string::npos);
    split.push_back(text.substr(at, next - at));
  }
  ASSERT_EQ(split.size(), 4u + (size + 11) / 12);
  EXPECT_EQ(split[1], "const unsigned int imageSize = 65790;");
  for (std::size_t k = 3; k + 1 < split.size(); ++k) {
    char address[32];
    std::snprintf(address, sizeof address, "/*%06zX:*/ ", (k - 3) * 12);
    ASSERT_EQ(split[k].substr(0, 12), address);
  }
  EXPECT_EQ(split[split.size() - 2], "/*0100F8:*/ 0x5AU, 0x5AU, 0x5AU, 0x5AU, 0x5AU, 0x5AU");
  EXPECT_EQ(split.back(), "};");
}

// Every text made in pieces, flat or split, stops at the piece whose sink
// says so (as a full disk does), and its pieces make the whole text; many
// small regions go out in a few large pieces.
TEST(ArrayWriter, TextsStopWhereTheSinkSaysSo) {
  const std::string bytes(0x30000, 7);
  std::vector<Region> regions;
  for (std::size_t k = 0; k < 30000; ++k) regions.push_back({4 * k, 2 * k, 2, 0});
  const std::string name = "fw";
  const std::vector<Region> fewer(regions.begin(), regions.begin() + 1000);
  const HeaderAttributes attributes;
  HeaderFacts facts;
  facts.arrayName = name;
  facts.split = true;
  facts.regions.assign(30000, RegionFacts{0x10, 2, 2, 0});
  const struct {
    const char* what;
    OutputText text;
  } cases[] = {
      {"array", arrayText(bytes, name)},
      {"regions", regionsText(bytes, regions, name, false)},
      {"incbin regions", incbinRegionsText(name, fewer, 2000, "fw.c.bin", attributes, 0, false)},
      {"header", headerText(facts)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string whole;
    std::size_t pieces = 0;
    EXPECT_TRUE(c.text([&](std::string_view piece) {
      EXPECT_LE(piece.size(), kArrayPiece + kArrayPiece / 4);
      whole += piece;
      return ++pieces > 0;
    }));
    ASSERT_GE(pieces, 2u);
    EXPECT_LE(pieces, whole.size() / (kArrayPiece / 2) + 1);
    for (const std::size_t stop : {std::size_t{0}, pieces - 1}) {
      std::size_t calls = 0;
      EXPECT_FALSE(c.text([&](std::string_view) { return calls++ < stop; }));
      EXPECT_EQ(calls, stop + 1);
    }
  }
}

class ArrayWriterFile : public testing_support::TempDirTest {};

TEST_F(ArrayWriterFile, ReplacesAnExistingFileWhole) {
  const auto path = dir_ / "out.c";
  testing_support::writeFile(path, std::string(100000, 'z'));
  writeProgramData({1, 2, 3}, path.string(), "fw");
  EXPECT_EQ(testing_support::readFile(path), formatProgramData("\x01\x02\x03", "fw"));
  // An element no byte can hold is refused, and the file stays as it was.
  EXPECT_EQ(testing_support::failureOf([&] {
              writeProgramData({1, 0x100}, path.string(), "fw");
            }),
            "error: element 1 of the image holds 256, more than one byte can");
  EXPECT_EQ(testing_support::readFile(path), formatProgramData("\x01\x02\x03", "fw"));
}

TEST_F(ArrayWriterFile, ReportsFilesItCannotWrite) {
  const std::string missing = (dir_ / "no" / "out.c").string();
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {missing, "error: cannot open '" + missing + "' for writing: No such file or directory"},
      {"", "error: cannot open '' for writing: No such file or directory"},
      {dir_.string(), "error: cannot open '" + dir_.string() + "' for writing: Is a directory"},
      {"/dev/full", "error: cannot write '/dev/full': No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (const unsigned size : {0u, 200000u}) {  // failing at close, and at the write itself
      EXPECT_EQ(testing_support::failureOf(
                    [&] { writeProgramData(std::vector<unsigned int>(size), c.path, "image"); }),
                c.message);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
