// Writer: the exact layout of the generated C file, and its file handling.
#include "array_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "entry_support.h"
#include "forms.h"
#include "header_writer.h"
#include "incbin_writer.h"
#include "test_support.h"

namespace {

// Checks the generated C text byte for byte, for flat arrays of bytes or words and for arrays
// split by region, and then what writing it does to a file on disk. Short images are compared with
// expected text put together by lines and values; long ones are walked line by line, with the
// place of each line computed from its index. Texts made in pieces are called with a sink that
// collects each piece and returns whether to go on. Refusals are compared as whole messages
// through failureOf, an empty one standing for a case that must pass.
const std::string kComment =
    "/* Automatically generated array containing the image of the program */";

// Each line gets CR LF, the last one too, so an expected text ends in a line break just as the
// generated one must.
std::string lines(std::initializer_list<std::string> text) {
  std::string out;
  for (const std::string& line : text) out += line + "\r\n";
  return out;
}

// Each element equals its index, so a value that is lost, doubled or out of place shows in the
// text. Past 256 elements the values would no longer fit in a byte.
std::vector<unsigned int> iota(unsigned n) {
  std::vector<unsigned int> v(n);
  for (unsigned i = 0; i < n; ++i) v[i] = i;
  return v;
}

// The values from `from` up to but not including `to`, with no separator after the last:
// values(12, 14) gives 0x0CU, 0x0DU. Where the array goes on to another line, the caller adds the
// comma and blank that end the line.
std::string values(unsigned from, unsigned to) {
  std::string out;
  char text[16];
  for (unsigned v = from; v < to; ++v) {
    std::snprintf(text, sizeof text, "0x%02XU", v);
    out += std::string(v == from ? "" : ", ") + text;
  }
  return out;
}

// An image of `size` bytes counting up from 0, and the whole text expected for it.
struct LayoutCase {
  unsigned size;
  std::string text;
};

TEST(ArrayWriter, LaysOutTwelveValuesALine) {
  // The sizes lie around the ends of lines. An empty image still gets its address line, 12 and 24
  // values fill their lines without opening another, and 13 and 25 start a new one with a single
  // value. The blanks after the opening brace and after a line's last comma belong to the layout.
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
  // These lengths do not rest on the helpers above: 161 is 73 + 35 + 35 + 14 + 4, the five lines
  // with their breaks.
  EXPECT_EQ(formatProgramData("", "image").size(), 161u);
  EXPECT_EQ(formatProgramData(testing_support::bytesOf(iota(14)), "image").size(), 272u);
}

TEST(ArrayWriter, WritesValuesInCapitalHex) {
  const std::string text = formatProgramData(testing_support::bytesOf({0, 10, 255, 0xAB}), "v");
  // 0 and 10 show the padding to two digits, 10, 255 and 0xAB the capitals.
  EXPECT_EQ(text.substr(text.find("/*000000")), "/*000000:*/ 0x00U, 0x0AU, 0xFFU, 0xABU\r\n};\r\n");
}

// The template's "at least six digits": indexes past 0xFFFFFF, under a
// raised --max-size.
// Made in pieces, none past its bound; every line whole and in its place
// across them.
TEST(ArrayWriter, WritesWiderAddresses) {
  // The last line starts at 0x1000008, the first index with seven digits, and holds one value; the
  // line before it, at 0xFFFFFC, is the last with six.
  const std::string bytes(0x1000009, 7);
  std::string big;
  std::size_t pieces = 0;
  arrayText(bytes, "b")([&](std::string_view piece) {
    EXPECT_LE(piece.size(), kArrayPiece);
    big += piece;
    // Counts the piece and is true each time, so the text runs to its end.
    return ++pieces > 0;
  });
  EXPECT_GT(pieces, 100u);
  std::size_t at = big.find("/*000000:*/ ");
  // Stops before the last line, which has no comma after its last value and so another length.
  for (std::size_t index = 0; index + 12 < bytes.size(); index += 12) {
    char address[32];
    std::snprintf(address, sizeof address, "/*%06zX:*/ ", index);
    ASSERT_EQ(big.compare(at, std::strlen(address), address), 0) << index;
    // 86 is twelve values of five characters, twelve separators of two, and the line break. One
    // character too many or too few in a line makes the next comparison fail.
    at += std::strlen(address) + 86;
  }
  EXPECT_NE(big.find("\r\n/*FFFFFC:*/ 0x07U, "), std::string::npos);
  // 26 characters: a line break, 13 for the address with its seven digits, 5 for the value, and 6
  // for the break and the closing line.
  EXPECT_EQ(big.substr(big.size() - 26), "\r\n/*1000008:*/ 0x07U\r\n};\r\n");
}

TEST(ArrayWriter, UsesTheArrayNameUnchanged) {
  // An empty name leaves just the suffix Size and a bare pair of brackets. The second name holds
  // percent signs and braces, which a printf or format string would take for placeholders, and a
  // two-byte character.
  EXPECT_EQ(formatProgramData("\x01", ""),
            lines({kComment, "const unsigned int Size = 1;", "const unsigned char [] = {  ",
                   "/*000000:*/ 0x01U", "};"}));
  EXPECT_EQ(formatProgramData("", "a{0}%s {1:X2} \xC3\xA9"),
            lines({kComment, "const unsigned int a{0}%s {1:X2} \xC3\xA9Size = 0;",
                   "const unsigned char a{0}%s {1:X2} \xC3\xA9[] = {  ", "/*000000:*/ ", "};"}));
}

TEST(ArrayWriter, LargestImage) {
  // 65790 bytes, which is 5482 full lines of twelve and one of six.
  const unsigned size = 0xFFFF + 255;
  const std::string text = formatProgramData(std::string(size, 0x5A), "image");
  std::vector<std::string> split;
  for (std::size_t at = 0, next; at < text.size(); at = next + 2) {
    next = text.find("\r\n", at);
    // A text whose last line lacks its break fails here, before `next` is used to step on.
    ASSERT_NE(next, std::string::npos);
    split.push_back(text.substr(at, next - at));
  }
  // Four lines besides the values: the comment, the size, the array's opening and its end. Adding
  // 11 rounds the division up, to 5483 lines of values.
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
  // Two bytes each, side by side in `bytes` but four apart in address, so no region touches the
  // next.
  for (std::size_t k = 0; k < 30000; ++k) regions.push_back({4 * k, 2 * k, 2, 0});
  const std::string name = "fw";
  const std::vector<Region> fewer(regions.begin(), regions.begin() + 1000);
  const HeaderAttributes attributes;
  HeaderFacts facts;
  facts.arrayName = name;
  facts.split = true;
  facts.regions.assign(30000, RegionFacts{0x10, 2, 2, 0});
  // Each text is called three times below, so a call must start again from the beginning whatever
  // the one before it did.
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
      // A piece may run over kArrayPiece by a quarter here, while the flat arrays in the other
      // tests must stay within it.
      EXPECT_LE(piece.size(), kArrayPiece + kArrayPiece / 4);
      whole += piece;
      return ++pieces > 0;
    }));
    ASSERT_GE(pieces, 2u);
    // Pieces must average about half of kArrayPiece or more; a piece for each small region would
    // be far too many.
    EXPECT_LE(pieces, whole.size() / (kArrayPiece / 2) + 1);
    // The sink refuses the very first piece, then the very last.
    for (const std::size_t stop : {std::size_t{0}, pieces - 1}) {
      std::size_t calls = 0;
      // True for the first `stop` calls and false on the next, after which the text must return
      // false and not call the sink again; hence stop + 1 calls.
      EXPECT_FALSE(c.text([&](std::string_view) { return calls++ < stop; }));
      EXPECT_EQ(calls, stop + 1);
    }
  }
}

// The whole text of `text`.
std::string wholeOf(const OutputText& text) {
  std::string whole;
  // A text returns true when its sink took every piece.
  EXPECT_TRUE(text([&](std::string_view piece) {
    whole += piece;
    return true;
  }));
  return whole;
}

// --word: each value a word of the image's bytes in their order, eight
// 16-bit or six 32-bit words a line, Size counting words, flat or split.
TEST(ArrayWriter, WritesWordsInEitherOrder) {
  std::string bytes;
  // 28 bytes, a whole number of words at both widths: 14 of 16 bits or 7 of 32.
  for (char b = 1; b <= 0x1C; ++b) bytes += b;
  bytes[0] = '\xA1';  // a byte whose digits tell the word's ends apart
  const std::string head16 = "#include <stdint.h>\r\n" + kComment + "\r\n";
  // One word and six words of 32 bits, together the whole of `bytes`; the second region's offset
  // of 4 is where the first one ends.
  const std::vector<Region> regions = {{0x100, 0, 4, 0}, {0x80000000, 4, 24, 0}};
  // The bytes A1 02 make 0x02A1 in little order and 0xA102 in big. The address comments count
  // words, so the second 16-bit line starts at 000008. In the split form fwSize counts words too,
  // 7, but the lengths in the region table stay in bytes, 4 and 24.
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"16, little", wholeOf(arrayText(bytes, "fw", {16, false})),
       head16 + lines({"const unsigned int fwSize = 14;", "const uint16_t fw[] = {  ",
                       "/*000000:*/ 0x02A1U, 0x0403U, 0x0605U, 0x0807U, 0x0A09U, 0x0C0BU, "
                       "0x0E0DU, 0x100FU, ",
                       "/*000008:*/ 0x1211U, 0x1413U, 0x1615U, 0x1817U, 0x1A19U, 0x1C1BU", "};"})},
      {"16, big", wholeOf(arrayText(bytes, "fw", {16, true})),
       head16 + lines({"const unsigned int fwSize = 14;", "const uint16_t fw[] = {  ",
                       "/*000000:*/ 0xA102U, 0x0304U, 0x0506U, 0x0708U, 0x090AU, 0x0B0CU, "
                       "0x0D0EU, 0x0F10U, ",
                       "/*000008:*/ 0x1112U, 0x1314U, 0x1516U, 0x1718U, 0x191AU, 0x1B1CU", "};"})},
      {"32, little", wholeOf(arrayText(bytes, "fw", {32, false})),
       head16 + lines({"const unsigned int fwSize = 7;", "const uint32_t fw[] = {  ",
                       "/*000000:*/ 0x040302A1U, 0x08070605U, 0x0C0B0A09U, 0x100F0E0DU, "
                       "0x14131211U, 0x18171615U, ",
                       "/*000006:*/ 0x1C1B1A19U", "};"})},
      {"32, big", wholeOf(arrayText(bytes, "fw", {32, true})),
       head16 + lines({"const unsigned int fwSize = 7;", "const uint32_t fw[] = {  ",
                       "/*000000:*/ 0xA1020304U, 0x05060708U, 0x090A0B0CU, 0x0D0E0F10U, "
                       "0x11121314U, 0x15161718U, ",
                       "/*000006:*/ 0x191A1B1CU", "};"})},
      {"16, empty", wholeOf(arrayText("", "fw", {16, false})),
       head16 + lines({"const unsigned int fwSize = 0;", "const uint16_t fw[] = {  ",
                       "/*000000:*/ ", "};"})},
      {"32, big, split", wholeOf(regionsText(bytes, regions, "fw", false, {32, true})),
       "#include <stdint.h>\r\n" +
           lines({"/* Automatically generated arrays containing the regions of the program's "
                  "image */",
                  "const unsigned int fwSize = 7;", "const uint32_t fw_region0[] = {  ",
                  "/*000000:*/ 0xA1020304U", "};", "const uint32_t fw_region1[] = {  ",
                  "/*000000:*/ 0x05060708U, 0x090A0B0CU, 0x0D0E0F10U, 0x11121314U, "
                  "0x15161718U, 0x191A1B1CU",
                  "};", "#ifndef KESTRABYNE_EMBED_fw_H",
                  "struct fw_region { unsigned long address; unsigned long length; "
                  "const uint32_t *words; };",
                  "#endif", "const struct fw_region fw_regions[] = {",
                  "  {0x00000100UL, 4UL, fw_region0},", "  {0x80000000UL, 24UL, fw_region1},", "};",
                  "const unsigned int fw_regionCount = 2;"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

// A long word array goes out in pieces as the bytes do, every line whole
// and in its place, none of them 100 columns wide.
TEST(ArrayWriter, WritesWordsInPieces) {
  // 524290 words of 16 bits or 262145 of 32, so the last line is short at either width: two words
  // or five. With all bytes alike, the byte order plays no part here.
  const std::string bytes(0x100004, '\x5A');
  for (const int bits : {16, 32}) {
    SCOPED_TRACE(bits);
    std::string whole;
    std::size_t pieces = 0;
    EXPECT_TRUE(arrayText(bytes, "fw", {bits, false})([&](std::string_view piece) {
      EXPECT_LE(piece.size(), kArrayPiece);
      whole += piece;
      return ++pieces > 0;
    }));
    EXPECT_GE(pieces, 3u);
    const std::size_t size = static_cast<std::size_t>(bits / 8), perLine = bits == 16 ? 8 : 6;
    const std::string value = bits == 16 ? "0x5A5AU, " : "0x5A5A5A5AU, ";
    std::size_t at = whole.find("/*000000:*/ "), index = 0;
    // Ends with `index` at the first word of the last line and `at` at that line's start, which
    // the size check after the loop relies on.
    for (; index + perLine < bytes.size() / size; index += perLine) {
      char address[32];
      std::snprintf(address, sizeof address, "/*%06zX:*/ ", index);
      std::string line = address;
      for (std::size_t k = 0; k < perLine; ++k) line += value;
      ASSERT_EQ(whole.compare(at, line.size() + 2, line + "\r\n"), 0) << index;
      // The full lines are 84 columns at 16 bits and 90 at 32.
      ASSERT_LT(line.size(), 100u);
      at += line.size() + 2;
    }
    // What is left is the last line and the end: 12 for the address, the remaining values less the
    // separator the last one lacks, and 6 for the two breaks and the closing line. That makes 34
    // characters at 16 bits and 81 at 32.
    EXPECT_EQ(whole.size() - at, 12 + (bytes.size() / size - index) * value.size() - 2 + 6);
  }
}

// An image, or a region, of no whole number of words is refused, saying
// how --pad makes it one; the CRC's own word rule still reads bytes.
TEST(ArrayWriter, RefusesImagesOfNoWholeWords) {
  OutputPlan plan;
  plan.outputFile = "fw.c";
  plan.arrayName = "fw";
  FlatImage flat;
  // Three 16-bit words, but one and a half of 32 bits.
  flat.bytes = std::string(6, '\1');
  RegionSet split;
  split.bytes = std::string(10, '\1');
  // Region 0 is whole at both widths and region 1 only at 16 bits, so the 32-bit refusal must name
  // region 1 and its own 6 bytes, not the 10 of the whole set.
  split.regions = {{0, 0, 4, 4}, {0x100, 4, 6, 6}};
  const struct {
    const char* name;
    int bits;
    bool split;
    std::string refusal;
  } cases[] = {
      {"16, even", 16, false, ""},
      {"32, flat", 32, false,
       "error: --word=32 writes the image as 32-bit words, and its 6 bytes are no multiple of 4 "
       "(--pad=4 fills it up)"},
      {"16, split", 16, true, ""},
      {"32, split", 32, true,
       "error: --word=32 writes the image as 32-bit words, and region 1's 6 bytes are no "
       "multiple of 4 (--pad=4 fills it up)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plan.word = {c.bits, false};
    EXPECT_EQ(testing_support::failureOf([&] {
                if (c.split) {
                  formOutputs(plan, split, split);
                } else {
                  formOutputs(plan, flat, flat);
                }
              }),
              c.refusal);
  }
  // Five bytes now, odd, so the 16-bit width is refused as well. This comes after the loop because
  // the cases there count on six bytes.
  flat.bytes.pop_back();
  plan.word = {16, true};
  EXPECT_EQ(testing_support::failureOf([&] { formOutputs(plan, flat, flat); }),
            "error: --word=16 writes the image as 16-bit words, and its 5 bytes are no multiple of "
            "2 (--pad=2 fills it up)");
}

// The file tests work under `dir_`, which TempDirTest provides.
class ArrayWriterFile : public testing_support::TempDirTest {};

TEST_F(ArrayWriterFile, ReplacesAnExistingFileWhole) {
  const auto path = dir_ / "out.c";
  // Far longer than the new text, so old content left behind its end would show in the comparison.
  testing_support::writeFile(path, std::string(100000, 'z'));
  writeProgramData({1, 2, 3}, path.string(), "fw");
  EXPECT_EQ(testing_support::readFile(path), formatProgramData("\x01\x02\x03", "fw"));
  // An element no byte can hold is refused, and the file stays as it was.
  EXPECT_EQ(testing_support::failureOf([&] {
              // Elements are counted from 0, and 0x100 is the first value past a byte. The good
              // element before it must not reach the file either, as the comparison below shows.
              writeProgramData({1, 0x100}, path.string(), "fw");
            }),
            "error: element 1 of the image holds 256, more than one byte can");
  EXPECT_EQ(testing_support::readFile(path), formatProgramData("\x01\x02\x03", "fw"));
}

TEST_F(ArrayWriterFile, ReportsFilesItCannotWrite) {
  // The directory `no` is not made, so opening fails for want of the path, not of the file alone.
  const std::string missing = (dir_ / "no" / "out.c").string();
  // The first three paths fail at opening, whatever the size. /dev/full, a Linux device, opens but
  // fails each write for lack of space, so its message speaks of writing instead.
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
  // The failed attempts must not have left a file at the path.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
