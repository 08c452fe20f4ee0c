// Loader: how records assemble into the image, and what each fault reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <numeric>
#include <random>
#include <stdexcept>

#include "entry_support.h"
#include "ihex_loader.h"
#include "line_reader.h"
#include "test_support.h"
#include "text.h"

namespace {

using testing_support::record;
using Bytes = std::vector<unsigned>;

// Byte count 00, address 0000, type 01, and a checksum of FF that brings the sum of the bytes to
// 0x100. The line end is part of the string, so a case can put lines before and after it by plain
// concatenation; cases about other line ends or cut records spell the record out instead.
const std::string kEof = ":00000001FF\n";
// The smallest block the reader reads by: twice the longest line it keeps.
constexpr std::size_t kRefillBlock = 2 * kLineKeep;

// A line of n data bytes is 11 + 2n characters (start code, count, address, type, digits,
// checksum) and then the LF: data(2, {3}) is 13 characters and a line end. Later tests rely on
// this when they cut a line with substr or drop its LF with pop_back.
std::string data(unsigned address, const Bytes& bytes) {
  return record(0x00, address, bytes) + "\n";
}
// The argument is the upper half of a 32-bit base, sent high byte first: linear(0x0800) puts the
// records after it at 0x08000000 and up. The high byte is not masked, so the argument has to fit
// 16 bits.
std::string linear(unsigned high) { return record(0x04, 0, {high >> 8, high & 0xFF}) + "\n"; }
// The base is the argument times 16: segment(0x1000) and linear(1) both give 0x10000. The cases
// use this to reach one address by two routes, and segment(0x1001) to get 0x10010, a base that is
// no multiple of 64 KiB.
std::string segment(unsigned paragraph) {
  return record(0x02, 0, {paragraph >> 8, paragraph & 0xFF}) + "\n";
}

// The parentheses matter: Bytes(n, 0) is n elements of value 0, while braces would ask for a list
// of two elements.
Bytes zeros(std::size_t n) { return Bytes(n, 0); }
// The first argument is taken by value, so the bytes are appended to a copy and the caller's
// vector stays as it was. That lets the calls nest in the tables of expected images.
Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Counts 0, 1, 2 and so on, starting over at 0 after 255. Since up to 256 neighbouring bytes all
// differ, a byte placed one address off shows in the comparison, which a constant filler would
// hide.
Bytes iota(unsigned n) {
  Bytes v(n);
  for (unsigned i = 0; i < n; ++i) v[i] = i & 0xFF;
  return v;
}

// The image is the whole expected result, its length included, so zeros that a gap or an empty
// record adds at the end have to be written out. It starts at the base in force, not at absolute
// address 0, when the records lie under one base.
struct AssemblyCase {
  const char* name;
  std::string text;
  Bytes image;
};

// The table fixes who owns a byte that several records give: the record with the lower address,
// and at equal addresses the one later in the file. With {1, 2, 3, 4} at 0 and {AA, BB, CC, DD} at
// 2, addresses 2 and 3 keep 3 and 4, and the second record supplies just CC and DD at 4 and 5.
// File order makes no difference there. An empty record gives no byte but still moves the end: at
// 0x10 it yields 16 zeros.
TEST(IhexLoader, AssemblesImage) {
  // Literals are split after a \x escape because the escape would swallow hexadecimal digits that
  // follow it: "\xC3\xA9" and "010002007F" must stay two pieces. In the case on checksums and
  // start codes, the AA at address 1 is missing from the image through the owner rule, not through
  // its checksum: the record at 0 has two bytes and covers address 1 already. A wrong expectation
  // there would be easy to blame on the wrong check.
  const AssemblyCase cases[] = {
      {"gap ahead of the first record", data(0x10, {0xAA, 0xBB}) + kEof,
       join(zeros(16), {0xAA, 0xBB})},
      {"gap between records",
       data(0, {1, 2, 3, 4}) + data(8, {5, 6}) + kEof,
       {1, 2, 3, 4, 0, 0, 0, 0, 5, 6}},
      {"gap between records, file order reversed",
       data(8, {5, 6}) + data(0, {1, 2, 3, 4}) + kEof,
       {1, 2, 3, 4, 0, 0, 0, 0, 5, 6}},
      {"shorter record at the same address overlays",
       data(0, {1, 2, 3, 4}) + data(0, {0xA, 0xB}) + kEof,
       {0xA, 0xB, 3, 4}},
      {"longer record at the same address replaces",
       data(0, {1, 2}) + data(0, {7, 8, 9}) + kEof,
       {7, 8, 9}},
      {"empty record at the same address keeps the bytes",
       data(0, {1, 2}) + data(0, {}) + kEof,
       {1, 2}},
      {"overlap: the lower address keeps its bytes",
       data(0, {1, 2, 3, 4}) + data(2, {0xAA, 0xBB, 0xCC, 0xDD}) + kEof,
       {1, 2, 3, 4, 0xCC, 0xDD}},
      {"overlap, file order reversed",
       data(2, {0xAA, 0xBB, 0xCC, 0xDD}) + data(0, {1, 2, 3, 4}) + kEof,
       {1, 2, 3, 4, 0xCC, 0xDD}},
      {"record inside another adds nothing",
       data(0, iota(16)) + data(4, {0xAA, 0xBB, 0xCC, 0xDD}) + data(0x10, {0xEE, 0xFF}) + kEof,
       join(iota(16), {0xEE, 0xFF})},
      {"empty record extends with zeros", data(0x10, {}) + kEof, zeros(16)},
      // The second record comes under a base whose records change only the
      // end: the window holds all that one base's records reach.
      {"the largest record after another under one base",
       data(0, {1}) + data(0xFFFF, iota(255)) + kEof, join(join({1}, zeros(0xFFFE)), iota(255))},
      {"empty file", "", {}},
      {"end-of-file record alone", kEof, {}},
      {"no end-of-file record", data(0, {1, 2}), {1, 2}},
      {"lines after the end-of-file record are not read",
       data(0, {1}) + kEof + "\n\nnot a record\n" + data(0, {9}),
       {1}},
      {"extended linear address of region 0",
       linear(0) + data(0, {1, 2, 3, 4}) + kEof,
       {1, 2, 3, 4}},
      {"one region above 64 KiB starts the image at its base",
       linear(0x0800) + data(0, {1, 2}) + data(4, {3}) + linear(0x0800) + data(6, {4}) + kEof,
       {1, 2, 0, 0, 3, 0, 4}},
      {"same base through segment and linear records",
       segment(0x1000) + data(0, {1}) + linear(1) + data(1, {2}) + kEof,
       {1, 2}},
      {"address records after the last data record", data(0, {1}) + linear(5) + kEof, {1}},
      {"other record types are skipped, whatever follows the type",
       ":0400000300001234B3\n:00000005ZZZZ\n:000000FF\n" + data(0, {1}) + kEof,
       {1}},
      {"lower-case digits", ":02000a00abcd76\n" + kEof, join(zeros(10), {0xAB, 0xCD})},
      {"lower-case f in every header field", ":0100af00fe52\n:0100ff00ab55\n" + kEof,
       join(join(zeros(0xAF), {0xFE}), join(zeros(0xFF - 0xB0), {0xAB}))},
      {"checksum and start code are not examined",
       "X0200000011220\n;01000100AA\n\xC3\xA9"
       "010002007F\n" +
           kEof,
       {0x11, 0x22, 0x7F}},
      {"multi-byte characters in the unread columns of other records",
       ":\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "03\n"
       ":\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
       "040800\n" +
           data(0, {1}) +
           ":\xF0\x9F\x98\x80"
           "0\xC3\xA9"
           "00001FF\n" +
           data(1, {2}),
       {1}},
      {"a byte count one too high takes the checksum as data",
       ":02000000AA54\n" + kEof,
       {0xAA, 0x54}},
      {"bytes past 0xFFFF continue upwards", data(0xFFFE, {1, 2, 3}) + kEof,
       join(zeros(0xFFFE), {1, 2, 3})},
      {"the largest image", data(0xFFFF, Bytes(255, 0x5A)) + kEof,
       join(zeros(0xFFFF), Bytes(255, 0x5A))},
      {"CR line ends", ":0100000011EE\r:0100010022DC\r:00000001FF\r", {0x11, 0x22}},
      {"CR LF line ends", ":0100000011EE\r\n:0100010022DC\r\n:00000001FF\r\n", {0x11, 0x22}},
      {"mixed line ends, last line unterminated",
       ":0100000011EE\r\n:0100010022DC\r:0100020033CA\n:00000001FF",
       {0x11, 0x22, 0x33}},
      {"a record of no bytes extends a file under one base other than 0",
       linear(1) + data(0, {1}) + data(0x10, {}) + kEof, join({1}, zeros(15))},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + data(0, {7}) + kEof, {7}},
      {"a byte-order mark alone", "\xEF\xBB\xBF", {}},
      {"the tail of a byte-order mark is no mark",
       "X\xBB\xBF"
       "000003\n" +
           data(0, {1}) + kEof,
       {1}},
      {"no end-of-file record and no final line end", ":0100000011EE", {0x11}},
      {"a multi-byte start code, the line just long enough",
       "\xC2\xA9"
       "020000000102\n" +
           kEof,
       {1, 2}},
      {"records of every length the vector loops cut differently",
       data(0, iota(15)) + data(15, iota(16)) + data(31, iota(17)) + data(48, iota(33)) + kEof,
       join(join(join(iota(15), iota(16)), iota(17)), iota(33))},
  };
  // Each set of loops runs the whole table, since the vector loops and the plain one must give the
  // same image. A new case is therefore tried on whatever sets this machine offers without further
  // code.
  for (const LoaderKernels& kernels : kernelsOnThisMachine()) {
    for (const AssemblyCase& c : cases) {
      // The rows share one EXPECT line, so the trace is what tells which set of loops and which
      // row failed. The prefix is made a std::string because two C strings cannot be added.
      SCOPED_TRACE(std::string(kernels.name) + ": " + c.name);
      EXPECT_EQ(parseIhexText(c.text, "t.hex", kernels), c.image);
    }
  }
}

// The message is the complete text expected, file name and position included. An empty message
// means that the text must load without a fault, as in the last row, whose bad lines stand after
// the end-of-file record.
struct ErrorCase {
  const char* name;
  std::string text;
  std::string message;
};

// Positions are line and column, both counted from 1, and the column is where the field at fault
// starts. For ":0200000001F" the second data byte starts at column 12 and lacks a digit, so the
// fault is at 1:12: two data bytes need 9 + 4 = 13 characters and the line has 12. The checksum is
// not counted among the characters needed here. A field with a bad digit is reported ahead of a
// later one that the line is too short for.
TEST(IhexLoader, ReportsBadRecords) {
  // Texts with a NUL inside are built with an explicit length, since a std::string made from a C
  // string alone would stop at the NUL: ":0200000001" is 11 characters, and the NUL and 0xFF make
  // 13. In the UTF-16 case the pairs are separate literals, because "\0" followed directly by "0"
  // would be read as one octal escape. Its 12 bytes are a two-byte mark and five characters, hence
  // the "has 5" in the message.
  const ErrorCase cases[] = {
      {"blank line", data(0, {1}) + "\n" + kEof,
       "t.hex:2:1: error: blank line before the end-of-file record"},
      {"empty line at the end of a file without end-of-file record", data(0, {1}) + "\n",
       "t.hex:2:1: error: blank line at the end of a file with no end-of-file record"},
      {"empty lines, then a record", data(0, {1}) + "\n\n" + data(1, {2}),
       "t.hex:2:1: error: blank line before the end-of-file record"},
      {"empty line between CR and CR LF", ":0100000011EE\r\r\n" + kEof,
       "t.hex:2:1: error: blank line before the end-of-file record (a CR followed by another line "
       "end)"},
      {"empty line between CR and CR", ":0100000011EE\r\r" + kEof,
       "t.hex:2:1: error: blank line before the end-of-file record (a CR followed by another line "
       "end)"},
      {"a blank line after a CR LF line is one", ":0100000011EE\r\n\r" + kEof,
       "t.hex:2:1: error: blank line before the end-of-file record"},
      {"a Ctrl-Z before the end record", data(0, {1}) + "\x1A\n" + kEof,
       "t.hex:2:1: error: padding (a Ctrl-Z, 0x1A, or NUL bytes) before the end-of-file record"},
      {"a line of blanks and tabs is blank", data(0, {1}) + " \t \n" + kEof,
       "t.hex:2:1: error: blank line before the end-of-file record"},
      {"a long line of blanks is blank", data(0, {1}) + std::string(20, ' ') + "\n" + kEof,
       "t.hex:2:1: error: blank line before the end-of-file record"},
      {"lines of blanks at the end of a file without end-of-file record", data(0, {1}) + "  \n\t\n",
       "t.hex:2:1: error: blank line at the end of a file with no end-of-file record"},
      {"too short for the record type", ":0000\n" + kEof,
       "t.hex:1:8: error: line too short: record needs 9 characters, has 5"},
      {"one column short of the record type", ":0000000\n",
       "t.hex:1:8: error: line too short: record needs 9 characters, has 8"},
      {"end-of-file record cut short", ":000000",
       "t.hex:1:8: error: line too short: record needs 9 characters, has 7"},
      {"a last line without a line end, after others", data(0, {1}) + ":02000100AA",
       "t.hex:2:12: error: line too short: data record needs 13 characters, has 11"},
      {"too short for the data", ":06000000010203\n",
       "t.hex:1:16: error: line too short: data record needs 21 characters, has 15"},
      {"too short by half a byte", ":0200000001F\n",
       "t.hex:1:12: error: line too short: data record needs 13 characters, has 12"},
      {"one column short of an address", ":02000004080\n",
       "t.hex:1:10: error: line too short: extended linear address record needs 13 characters, has "
       "12"},
      {"too short for an address record", ":0200000408\n",
       "t.hex:1:10: error: line too short: extended linear address record needs 13 characters, has "
       "11"},
      {"record type", ":000000G0\n",
       "t.hex:1:8: error: expected 2 hexadecimal digits for record type, found \"G0\""},
      {"byte count", ":+1000000AA\n",
       "t.hex:1:2: error: expected 2 hexadecimal digits for byte count, found \"+1\""},
      {"address with a radix prefix", ":010x1000AA\n",
       "t.hex:1:4: error: expected 4 hexadecimal digits for address, found \"0x10\""},
      {"data byte", ":0300000001AAG1\n",
       "t.hex:1:14: error: expected 2 hexadecimal digits for data byte 3, found \"G1\""},
      {"extended segment address", ":020000021X00\n",
       "t.hex:1:10: error: expected 4 hexadecimal digits for extended segment address, found "
       "\"1X00\""},
      {"a NUL in the first line: a binary file", std::string(":0200000001\0\xFF", 13) + "\n",
       "t.hex: error: this is a binary file, not Intel HEX or S-record (objcopy -I binary -O ihex "
       "makes one)"},
      {"non-UTF-8 bytes are shown escaped", std::string(":0200000001\xFE\xFF", 13) + "\n",
       "t.hex:1:12: error: expected 2 hexadecimal digits for data byte 2, found \"\\xFE\\xFF\""},
      {"a NUL after the first line is shown escaped",
       data(0, {1}) + std::string(":0200000001\0\xFF", 13) + "\n",
       "t.hex:2:12: error: expected 2 hexadecimal digits for data byte 2, found \"\\x00\\xFF\""},
      {"a multi-byte character counts as one column", ":02000000\xC3\xA9\n",
       "t.hex:1:10: error: line too short: data record needs 13 characters, has 10"},
      {"UTF-16 input is decoded",
       std::string("\xFF\xFE:\0"
                   "0\0"
                   "0\0"
                   "0\0"
                   "0\0",
                   12),
       "t.hex:1:8: error: line too short: record needs 9 characters, has 5"},
      {"blank line followed by a data record", data(0, {1}) + "\n" + data(1, {2}) + kEof,
       "t.hex:2:1: error: blank line before the end-of-file record"},
      {"blank line right after a CR LF line", ":0100000011EE\r\n\r\n" + kEof,
       "t.hex:2:1: error: blank line before the end-of-file record"},
      {"the first fault in reading order: a bad byte before the line ends", ":02000000G0\n",
       "t.hex:1:10: error: expected 2 hexadecimal digits for data byte 1, found \"G0\""},
      {"a multi-byte start code, the line one column short",
       "\xC2\xA9"
       "0200000001\n" +
           kEof,
       "t.hex:1:12: error: line too short: data record needs 13 characters, has 11"},
      {"a malformed start code is three characters",
       "\xE0\x80\xA0"
       "0100000011\n" +
           kEof,
       "t.hex:1:2: error: expected 2 hexadecimal digits for byte count, found \"\\x80\\xA0\""},
      {"an overlong start code is four characters",
       "\xF0\x80\x80\x80"
       "0100000011\n" +
           kEof,
       "t.hex:1:2: error: expected 2 hexadecimal digits for byte count, found \"\\x80\\x80\""},
      {"quote, backslash and DEL are escaped", ":02000000\"\\ \x7F\n",
       "t.hex:1:10: error: expected 2 hexadecimal digits for data byte 1, found \"\\\"\\\\\""},
      {"blank and DEL", ":01000000 \x7F\n",
       "t.hex:1:10: error: expected 2 hexadecimal digits for data byte 1, found \" \\x7F\""},
      {"no fault is looked for after the end-of-file record", kEof + ":0000\n" + ":000000G0\n", ""},
  };
  // Faults are checked with each set of loops as well, since a block decoder only says that some
  // digit in its range is bad; the field and column named must not depend on how the digits were
  // cut into blocks.
  for (const LoaderKernels& kernels : kernelsOnThisMachine()) {
    for (const ErrorCase& c : cases) {
      SCOPED_TRACE(std::string(kernels.name) + ": " + c.name);
      // The image that parseIhexText returns is dropped, as only the failure's text counts here.
      // When nothing is thrown, failureOf gives an empty string, which is what makes an empty
      // expected message assert success.
      EXPECT_EQ(testing_support::failureOf([&] { parseIhexText(c.text, "t.hex", kernels); }),
                c.message);
    }
  }
}

// Bytes `fill` up to `length`, with the given runs of bytes at their offsets.
Bytes image(std::size_t length, unsigned fill,
            const std::vector<std::pair<std::size_t, Bytes>>& runs) {
  // The runs are copied in the order given, so a later run overlays an earlier one. Nothing checks
  // the bounds: offset plus run size must not exceed the length. In image(0x10001, 0, {{0, {1,
  // 2}}, {0x10000, {3}}}) the last run ends exactly at the end.
  Bytes out(length, fill);
  for (const auto& [offset, bytes] : runs)
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
  return out;
}

// This helper and the ones after it set one choice and leave the rest of ImageOptions at its
// defaults, so a row in the tables shows just what it changes.
ImageOptions fill(unsigned char value) {
  ImageOptions options;
  options.fill = value;
  return options;
}
ImageOptions lowest() {
  ImageOptions options;
  options.start = ImageOptions::Start::kLowest;
  return options;
}
// Here kNoEnd serves two purposes: as the end it means no upper bound, and as the start it means
// that the start option is left at its default. The end is exclusive: range(0x101, 0x102) keeps
// the single byte at 0x101.
ImageOptions range(std::uint64_t start, std::uint64_t end = kNoEnd) {
  ImageOptions options;
  if (start != kNoEnd) {
    options.start = ImageOptions::Start::kAddress;
    options.startAddress = start;
  }
  options.end = end;
  return options;
}
// Passing kNoEnd as the start keeps the default origin, so the image still begins at the lowest
// base while its top is cut.
ImageOptions below(std::uint64_t end) { return range(kNoEnd, end); }

// The start is the absolute address of the first byte of the image. It is checked apart from the
// bytes, because two images with the same bytes can lie at different addresses, and it is 0 for an
// image with nothing in it.
struct PlacementCase {
  const char* name;
  std::string text;
  ImageOptions options;
  std::uint64_t start;
  Bytes image;
};

// Data under several bases lie at their absolute addresses; the image
// starts at the lowest base, or where the options say.
// What converts but deserves a word: a file of no records at all, or of
// no data records (an AVR .eep of a program without EEPROM data), and
// records past the end-of-file record of a file (two files joined with
// cat), which are not read; padding there (Ctrl-Z, NUL bytes) is no record,
// in any amount. --strict refuses a file of no records and records past the
// end; what it takes, it warns of once, as by default, and so does --warn.
TEST(IhexLoader, WarnsOfEmptyFilesAndRecordsPastTheEnd) {
  // Both warnings name the file without a line, since they concern the whole of it. They are kept
  // apart because strict reading treats them differently: a file with no records is refused, while
  // one with records but no data still converts.
  const std::string noRecords = "t.hex: warning: the file holds no records; the image is empty";
  const std::string noData = "t.hex: warning: the file holds no data records; the image is empty";
  const struct {
    const char* name;
    std::string text;
    Bytes image;
    std::string warning;  // "" for none
    bool refusedStrictly;
  } cases[] = {
      {"an empty file", "", {}, noRecords, true},
      {"a byte-order mark alone", "\xEF\xBB\xBF", {}, noRecords, true},
      {"an end-of-file record alone", kEof, {}, noData, false},
      {"address records alone", linear(0x0800) + ":0400000508000000EF\n" + kEof, {}, noData,
       false},
      {"S-records of a header alone", "S00600004844521B\nS9030000FC\n", {}, noData, false},
      {"a data record of no bytes", data(4, {}) + kEof, {0, 0, 0, 0}, "", false},
      {"two files joined",
       data(0, {1}) + kEof + "\n" + data(0x10, {2}) + kEof,
       {1},
       "t.hex:4:1: warning: this record, after the end-of-file record on line 2, and all after "
       "it are left out of the image (were two files joined?)",
       true},
      {"blank lines after the end", data(0, {1}) + kEof + "\n  \n", {1}, "", false},
      {"Ctrl-Z padding after the end", data(0, {1}) + kEof + "\x1A\x1A\x1A", {1}, "", false},
      {"NUL bytes after the end", data(0, {1}) + kEof + std::string(300, '\0'), {1}, "", false},
      // In any amount: a file padded to a flash page, a sparse file's hole.
      {"a sparse file's hole after the end", data(0, {1}) + kEof + std::string(1 << 18, '\0'),
       {1}, "", false},
      {"pages of Ctrl-Z and NUL bytes after the end",
       data(0, {1}) + kEof + std::string(5000, '\x1A') + "\r\n" + std::string(5000, '\0') +
           "\n\n",
       {1}, "", false},
      {"S-records padded past 4 KiB after the end",
       "S1040000AB50\nS9030000FC\n" + std::string(5000, '\0'), {0xAB}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageOptions options;
    // Without this the loader does not look at what follows the end-of-file record, and the
    // warning about joined files could not arise.
    options.lookPastEnd = true;
    const FlatImage image = loadImageText(c.text, "t.hex", options);
    EXPECT_EQ(image.bytes, testing_support::bytesOf(c.image));
    EXPECT_EQ(image.warnings,
              c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    // A pipe is never read past the end.
    options.lookPastEnd = false;
    // Of the warnings in the table, the one on joined files is the only one that depends on
    // reading on, so it alone must vanish here. The search for "joined" picks out that row; for
    // the others the number of warnings must stay as it was.
    EXPECT_EQ(loadImageText(c.text, "t.hex", options).warnings.size(),
              c.warning.find("joined") == std::string::npos ? image.warnings.size() : 0u);
    options.lookPastEnd = true;
    options.strict = true;
    // Declared outside the lambda so that the loaded image outlives the call. If the load throws,
    // the assignment does not happen and the image stays empty, which is why its warnings are
    // compared further down only for rows that strict reading accepts.
    FlatImage strict;
    const std::string refused =
        testing_support::failureOf([&] { strict = loadImageText(c.text, "t.hex", options); });
    EXPECT_EQ(refused.empty(), !c.refusedStrictly) << refused;
    // The strict option is still set at this point: warn modifies strict reading so that its
    // findings become warnings. The load is made outside failureOf, so a refusal would end the
    // test with an exception even for the rows where strict reading throws.
    options.warn = true;
    const FlatImage warned = loadImageText(c.text, "t.hex", options);
    // For refused rows the warnings of the two readings differ by design, so they are not
    // compared. For the others, strict and warn must not add a second copy of a warning that the
    // default reading gives already.
    if (!c.refusedStrictly) {
      EXPECT_EQ(strict.warnings, image.warnings);
      EXPECT_EQ(warned.warnings, image.warnings);
    }
  }
}

// --warn reads as by default and warns of each point --strict refuses: a
// record type changed from 00 to 01 ends the image early, and says so.
TEST(IhexLoader, WarnsOfWhatStrictReadingRefuses) {
  // The middle line was a data record giving 03 at address 2. With its type read as 01 it ends the
  // file, so the image is {1, 2} and the 4 at address 3 is left out. Its checksum F9 fits the
  // changed type (1 + 2 + 1 + 3 + 0xF9 is 0x100), so a checksum test finds nothing and the byte
  // count and the record after it have to give the change away.
  const std::string changed = data(0, {1, 2}) + ":0100020103F9\n" + data(3, {4}) + kEof;
  ImageOptions options;
  options.strict = options.warn = true;  // as --warn sets them
  options.lookPastEnd = true;
  const FlatImage image = loadImageText(changed, "t.hex", options);
  EXPECT_EQ(image.bytes, testing_support::bytesOf({1, 2}));
  EXPECT_EQ(image.warnings,
            (std::vector<std::string>{
                "t.hex:2:2: warning: byte count \"01\" does not fit an end-of-file record, which "
                "has 0 data bytes (a --strict check)",
                "t.hex:3:1: warning: a record after the end-of-file record on line 2 (a --strict "
                "check)"}));
  // The warnings must not alter the result: reading with default options stops at the same changed
  // record and gives the same bytes.
  EXPECT_EQ(loadImageText(changed, "t.hex", {}).bytes, image.bytes);
  // At most 20, then how many more.
  std::string wrong;
  // The first 11 characters hold everything up to the single data byte, so the substr takes off
  // the checksum and the LF, and 00 replaces the checksum. For k from 0 to 24 the right value is
  // 0xFE - k, which is never 00, so there are exactly 25 wrong checksums.
  for (unsigned k = 0; k < 25; ++k) wrong += data(k, {1}).substr(0, 11) + "00\n";
  const FlatImage many = loadImageText(wrong + kEof, "t.hex", options);
  // This is an ASSERT because back() on an empty vector in the next check would be undefined. The
  // count is 20 separate warnings and one closing line, which accounts for the 5 left over.
  ASSERT_EQ(many.warnings.size(), 21u);
  EXPECT_EQ(many.warnings.back(), "t.hex: warning: 5 more points --strict would refuse");
  // An S-record file cut short.
  EXPECT_EQ(loadImageText("S1040000AB50\n", "t.srec", options).warnings,
            std::vector<std::string>{"t.srec:2:1: warning: the file ends without a termination "
                                     "record (S7, S8 or S9; a --strict check)"});
}

// With data under more than one base, bytes are owned by absolute address. A record at 0x0800FFFE
// with {1, 2, 3, 4} reaches 0x08010001, and one under the next base gives {5, 6} from there. The
// lower record keeps its 4, so the image ends in 1, 2, 3, 4, 6 in either file order. Where two
// routes lead to the same address, the later record wins: {1, 2} and then {3} at 0x10000 leave {3,
// 2}.
TEST(IhexLoader, PlacesDataAtAbsoluteAddresses) {
  // Types 05 and 03 carry a start address for the program, not data or a base. Put between two
  // data records, they must leave the base in force, so the second record still lands right after
  // the first.
  const std::string startRecords = ":0400000508000000EF\n:0400000300001000E9\n";
  // Bounds apply after ownership is settled. With {9, 9, 9} at 0x102, {1, 2, 3, 4} at 0x100 and a
  // start of 0x103, the byte at 0x103 is the 4 of the lower record although that record begins
  // before the cut, and 0x104 is a 9. The cap in turn counts what the bounds keep: a byte at
  // 0x810000 fits when the image starts there. Zero-length records under a second base decide
  // neither the origin nor the end.
  const PlacementCase cases[] = {
      {"two linear bases", linear(0x0800) + data(0, {1, 2}) + linear(0x0801) + data(0, {3}) + kEof,
       {}, 0x08000000, image(0x10001, 0, {{0, {1, 2}}, {0x10000, {3}}})},
      {"bases out of order", linear(0x0801) + data(0, {3}) + linear(0x0800) + data(0, {1, 2}) + kEof,
       {}, 0x08000000, image(0x10001, 0, {{0, {1, 2}}, {0x10000, {3}}})},
      {"two segments", segment(0x1000) + data(0, {1}) + segment(0x2000) + data(0, {2}) + kEof, {},
       0x10000, image(0x10001, 0, {{0, {1}}, {0x10000, {2}}})},
      {"two segment bases inside the first 64 KiB",
       segment(0) + data(0, {1}) + segment(1) + data(0, {2}), {}, 0, image(0x11, 0, {{0, {1}}, {0x10, {2}}})},
      {"an unaligned segment base", segment(0x1001) + data(0, {1}) + segment(0x1000) + data(0, {2}) + kEof,
       {}, 0x10000, image(0x11, 0, {{0, {2}}, {0x10, {1}}})},
      {"segment and linear records replace each other",
       segment(0x2000) + data(0, {1}) + linear(1) + data(0, {2}) + segment(0x3000) + data(0, {3}) + kEof,
       {}, 0x10000, image(0x20001, 0, {{0, {2}}, {0x10000, {1}}, {0x20000, {3}}})},
      {"an address record whose unread columns hold multi-byte characters sets the base",
       data(0, {1}) + ":\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" "040001\n" + data(1, {2}),
       {}, 0, image(0x10002, 0, {{0, {1}}, {0x10001, {2}}})},
      {"a linear record across 0xFFFF keeps its bytes over the next base's",
       linear(0x0800) + data(0xFFFE, {1, 2, 3, 4}) + linear(0x0801) + data(1, {5, 6}) + kEof, {},
       0x08000000, image(0x10003, 0, {{0xFFFE, {1, 2, 3, 4, 6}}})},
      {"the same overlap, file order reversed",
       linear(0x0801) + data(1, {5, 6}) + linear(0x0800) + data(0xFFFE, {1, 2, 3, 4}) + kEof, {},
       0x08000000, image(0x10003, 0, {{0xFFFE, {1, 2, 3, 4, 6}}})},
      {"one address through two bases: the later record overlays",
       segment(0x0FFF) + data(0x10, {1, 2}) + linear(1) + data(0, {3}) + kEof, {}, 0xFFF0,
       image(0x12, 0, {{0x10, {3, 2}}})},
      {"start-address records between change nothing",
       linear(0x0800) + data(0, {1}) + startRecords + data(1, {2}) + kEof, {}, 0x08000000, {1, 2}},
      {"a zero-length record below the origin changes nothing",
       linear(0x0801) + data(0, {1}) + linear(0x0800) + data(0x10, {}) + kEof, {}, 0x08010000, {1}},
      {"zero-length records alone under several bases are an empty image",
       linear(2) + data(4, {}) + linear(1) + data(0, {}), {}, 0, {}},
      {"a zero-length record under another base after one byte changes nothing",
       data(0, {1}) + linear(0x0800) + data(0, {}) + kEof, {}, 0, {1}},
      {"a zero-length record under base 0x0010 changes nothing",
       data(0, {1}) + linear(0x10) + data(0, {}) + kEof, {}, 0, {1}},
      {"a zero-length record under a far base changes nothing",
       data(0, {1}) + linear(0x2000) + data(0, {}) + kEof, {}, 0, {1}},
      {"a zero-length record decides no second base for a segment record past its segment",
       segment(0x1000) + data(0xFFFE, {1, 2, 3}) + linear(0) + data(0, {}) + kEof, {}, 0x10000,
       image(0x10001, 0, {{0xFFFE, {1, 2, 3}}})},
      {"the cap exactly", data(0, {1}) + linear(0x1F) + data(0xFFFF, {2}) + kEof, {}, 0,
       image(0x200000, 0, {{0, {1}}, {0x1FFFFF, {2}}})},
      {"across the 4 GiB boundary", linear(0xFFFF) + data(0xFFFE, {1, 2, 3, 4}) + kEof, {}, 0xFFFF0000,
       image(0x10002, 0, {{0xFFFE, {1, 2, 3, 4}}})},
      {"a segment record past its segment in a file under one base",
       segment(0x1000) + data(0xFFFE, {1, 2, 3}) + data(0, {4}) + kEof, {}, 0x10000,
       image(0x10001, 0, {{0, {4}}, {0xFFFE, {1, 2, 3}}})},
      {"data after the end-of-file record", linear(1) + data(0, {1}) + kEof + linear(0x2000) + data(0, {2}),
       {}, 0x10000, {1}},
      {"fill", data(4, {1}) + data(6, {2}) + kEof, fill(0xFF), 0, {0xFF, 0xFF, 0xFF, 0xFF, 1, 0xFF, 2}},
      {"fill under two bases", linear(0x0800) + data(0xFFFF, {1}) + linear(0x0801) + data(1, {2}) + kEof,
       fill(0xFF), 0x08000000, image(0x10002, 0xFF, {{0xFFFF, {1}}, {0x10001, {2}}})},
      {"the lowest address that holds a byte", linear(0x0800) + data(0x100, {1, 2}) + data(0x80, {}) + kEof,
       lowest(), 0x08000100, {1, 2}},
      {"the lowest address, with nothing in the file", "", lowest(), 0, {}},
      {"a start inside a record cuts it", linear(0x0800) + data(0x100, {1, 2}) + kEof, range(0x08000101),
       0x08000101, {2}},
      {"a start below the data, filled", data(2, {1}) + kEof, [] { ImageOptions o = range(0); o.fill = 0xEE; return o; }(),
       0, {0xEE, 0xEE, 1}},
      {"a start below the origin", linear(0x0800) + data(0, {1}) + kEof, range(0x07FFFFFE), 0x07FFFFFE, {0, 0, 1}},
      {"an end inside a record cuts it, with no padding", data(0x10, {1, 2, 3}) + data(0x40, {}) + kEof,
       below(0x12), 0, image(0x12, 0, {{0x10, {1, 2}}})},
      {"a record across both bounds", data(0x100, {1, 2, 3}) + kEof, range(0x101, 0x102), 0x101, {2}},
      {"records cut by the start keep the owner rule",
       data(0x102, {9, 9, 9}) + data(0x100, {1, 2, 3, 4}) + kEof, range(0x103), 0x103, {4, 9}},
      {"an end that leaves out an AVR program's EEPROM and fuses",
       data(0, {1, 2}) + linear(0x81) + data(0, {3}) + linear(0x82) + data(0, {4}) + kEof, below(0x810000), 0,
       {1, 2}},
      {"the cap counts what a start keeps", data(0, {1}) + linear(0x81) + data(0, {3}) + kEof,
       range(0x810000), 0x810000, {3}},
  };
  for (const LoaderKernels& kernels : kernelsOnThisMachine()) {
    for (const PlacementCase& c : cases) {
      SCOPED_TRACE(std::string(kernels.name) + ": " + c.name);
      const FlatImage loaded = loadImageText(c.text, "t.hex", c.options, kernels);
      EXPECT_EQ(loaded.start, c.start);
      // The sizes are compared first because the check after it says just true or false. Using
      // EXPECT_TRUE on the equality keeps a failure from printing both images, which reach 2 MiB
      // in the case at the cap.
      EXPECT_EQ(loaded.bytes.size(), c.image.size());
      EXPECT_TRUE(loaded.bytes == testing_support::bytesOf(c.image));
    }
  }
}

// The options matter to the wording as well as to the outcome: a message names --start as the
// origin when the options gave one, and a line of the file otherwise.
struct RefusalCase {
  const char* name;
  std::string text;
  ImageOptions options;
  std::string message;
};

// Each message names the record at fault and the line that set the opposite end of the image, so
// the rows depend on file order. When the far data come first, the later low record is the one
// reported, as the one that starts the image, and the advice changes from --end to --start.
TEST(IhexLoader, RefusesDataTooFarApartAndSegmentsThatWrap) {
  // The part shared by the messages about the size cap. What follows it in each row gives the two
  // ends, the size and the advice.
  const std::string tooFar = "error: data too far apart for one image: ";
  // The address a record reaches is one past its last byte: {2, 3} at 0x1FFFFF reaches 0x200001,
  // one byte over 2 MiB. The advice --start=lowest is given only where it would help: from
  // 0x08004000 to 0x08204000 is exactly 0x200000 bytes, which fits, while data at 0x08000000
  // itself leave nothing to gain. The message about an empty range counts otherwise: it gives the
  // last data address itself, so one byte at 0x08000000 lies from there to there.
  const RefusalCase cases[] = {
      {"one past the cap",
       data(0, {1}) + linear(0x1F) + data(0xFFFF, {2, 3}) + kEof,
       {},
       "t.hex:3:4: " + tooFar +
           "this record reaches 0x00200001, line 1 starts it at 0x00000000: 0x200001 bytes, more "
           "than "
           "2 MiB, the --max-size in force (--split writes each region apart; --end=ADDRESS keeps "
           "the part below ADDRESS)"},
      {"an AVR program with its EEPROM",
       data(0, {1, 2}) + linear(0x81) + data(0, {3, 4, 5, 6}) + kEof,
       {},
       "t.hex:3:4: " + tooFar +
           "this record reaches 0x00810004, line 1 starts it at 0x00000000: 0x810004 bytes, more "
           "than "
           "2 MiB, the --max-size in force (--split writes each region apart; --end=ADDRESS keeps "
           "the part below ADDRESS)"},
      {"far data first",
       linear(0x0081) + data(0, {1}) + linear(0) + data(0x10, {2}) + kEof,
       {},
       "t.hex:4:4: " + tooFar +
           "this record starts it at 0x00000000, line 2 reaches 0x00810001: 0x810001 bytes, more "
           "than "
           "2 MiB, the --max-size in force (--split writes each region apart; --start=ADDRESS "
           "keeps the part from ADDRESS)"},
      {"past the cap from a given start", linear(0x0800) + data(0, {1}) + kEof, range(0),
       "t.hex:2:4: " + tooFar +
           "this record reaches 0x08000001, --start starts it at 0x00000000: 0x8000001 bytes, more "
           "than "
           "2 MiB, the --max-size in force (--split writes each region apart; --end=ADDRESS keeps "
           "the part below ADDRESS)"},
      {"a segment record past its segment, then a second base",
       segment(0x1000) + data(0xFFFE, {1, 2, 3}) + segment(0x3000) + data(0, {4}) + kEof,
       {},
       "t.hex:2:4: error: data record runs past the end of its segment at base 0x00010000, in a "
       "file "
       "with data under more than one base (line 4 lies under base 0x00030000)"},
      {"a second base, then a segment record past its segment",
       segment(0x3000) + data(0, {4}) + segment(0x1000) + data(0xFFFE, {1, 2, 3}) + kEof,
       {},
       "t.hex:4:4: error: data record runs past the end of its segment at base 0x00010000, in a "
       "file "
       "with data under more than one base (line 2 lies under base 0x00030000)"},
      {"a segment record past its segment under a base the file had before",
       data(0, {1}) + data(2, {2}) + segment(0) + data(0xFFFE, {1, 2, 3}) + linear(1) +
           data(0, {4}) + kEof,
       {},
       "t.hex:4:4: error: data record runs past the end of its segment at base 0x00000000, in a "
       "file "
       "with data under more than one base (line 6 lies under base 0x00010000)"},
      {"an application past a bootloader that fits from its first byte",
       linear(0x0800) + data(0x4000, {1}) + linear(0x0820) + data(0x3FFF, {2}) + kEof,
       {},
       "t.hex:4:4: " + tooFar +
           "this record reaches 0x08204000, line 2 starts it at 0x08000000: 0x204000 bytes, more "
           "than 2 MiB, the --max-size in force (--start=lowest starts the image at the first data "
           "byte, 0x08004000, where "
           "it fits)"},
      // Records below the first under a base that changes nothing else: the
      // lowest byte is theirs, and there the image does not fit.
      {"data below the first record under its base, where --start=lowest does not fit",
       linear(0x0800) + data(0x8000, Bytes(16, 1)) + data(0, Bytes(16, 2)) + linear(0x0820) +
           data(0x7FF0, Bytes(16, 3)) + kEof,
       {},
       "t.hex:5:4: " + tooFar +
           "this record reaches 0x08208000, line 2 starts it at 0x08000000: 0x208000 bytes, more "
           "than 2 MiB, the --max-size in force (--split writes each region apart; --end=ADDRESS "
           "keeps the part below ADDRESS)"},
      // There the lowest byte is known from the bytes the window holds.
      {"data below the first record under its base, where --start=lowest fits exactly",
       linear(0x0800) + data(0x8000, Bytes(16, 1)) + data(0x4000, Bytes(16, 2)) + linear(0x0820) +
           data(0x3FF0, Bytes(16, 3)) + kEof,
       {},
       "t.hex:5:4: " + tooFar +
           "this record reaches 0x08204000, line 2 starts it at 0x08000000: 0x204000 bytes, more "
           "than 2 MiB, the --max-size in force (--start=lowest starts the image at the first data "
           "byte, 0x08004000, where it fits)"},
      {"data below the first record under its base, where the image fits from that base",
       linear(0x0800) + data(0x8000, Bytes(16, 1)) + data(0x4000, Bytes(16, 2)) + linear(0x0810) +
           data(0xFFF0, Bytes(16, 3)) + linear(0x0830) + data(0, {4}) + kEof,
       {},
       "t.hex:7:4: " + tooFar +
           "this record reaches 0x08300001, line 2 starts it at 0x08000000: 0x300001 bytes, more "
           "than 2 MiB, the --max-size in force (--split writes each region apart; --end=ADDRESS "
           "keeps the part below ADDRESS)"},
      {"a range that keeps no byte", data(0, {1}) + data(0x10, {2}) + kEof, range(0x1000),
       "t.hex: error: no data byte lies in the range kept (--start=0x00001000): the data lie from "
       "0x00000000 to 0x00000010"},
      {"an end below the data", linear(0x0800) + data(0, {1}) + kEof, range(0x100, 0x200),
       "t.hex: error: no data byte lies in the range kept (--start=0x00000100 --end=0x00000200): "
       "the data "
       "lie from 0x08000000 to 0x08000000"},
  };
  // The refusals run on each set of loops too, since the lowest data byte behind the
  // --start=lowest advice is taken from what the placing loops left in the window.
  for (const LoaderKernels& kernels : kernelsOnThisMachine()) {
    for (const RefusalCase& c : cases) {
      SCOPED_TRACE(std::string(kernels.name) + ": " + c.name);
      EXPECT_EQ(
          testing_support::failureOf([&] { loadImageText(c.text, "t.hex", c.options, kernels); }),
          c.message);
    }
  }
}

// --strict: one row per check, each a file that the default reading
// converts, and the first fault in reading order.
TEST(IhexLoader, StrictReadingRefusesWhatTheDefaultPasses) {
  const std::string sixteen = record(0, 0x3FF0, iota(16)) + "\n";
  // A worked checksum: in ":03000000110203F7" the bytes 03, 11, 02 and 03 add up to 0x19, so E7
  // would be right, and F7 fits a first data byte of 01. Strict reading counts the checksum as
  // part of the record, so two data bytes need 15 characters here, where the default reading asks
  // for 13. Columns after long padding follow from its length: 262144 NUL bytes and one Ctrl-Z put
  // the next record at column 262146.
  const struct {
    const char* name;
    std::string text;
    std::string message;  // "" when --strict converts it too
  } cases[] = {
      {"a flipped data digit", ":03000000110203F7\n" + kEof,
       "t.hex:1:16: error: checksum F7 is wrong: the record's bytes give E7"},
      // No character goes unread: not past the 4 KiB a line is cut to.
      {"a second record past 4 KiB of blanks on a line",
       ":0100000011EE" + std::string(4100, ' ') + ":0100010022DC\n" + kEof,
       "t.hex:1:4097: error: line longer than 4096 characters, more than any record needs"},
      // Padding after the end counts for nothing, in any amount: the line is
      // read to its end for a record.
      {"a record hidden past 4 KiB of blanks after the end",
       data(0, {1}) + kEof + std::string(4100, ' ') + ":0100010022DC\n",
       "t.hex:3:4101: error: a record after the end-of-file record on line 2"},
      {"a record past a sparse file's hole after the end",
       data(0, {1}) + kEof + std::string(1 << 18, '\0') + "\x1A:0100010022DC\n",
       "t.hex:3:262146: error: a record after the end-of-file record on line 2"},
      {"an S-record past 4 KiB of NUL bytes after the end",
       "S1040000AB50\nS9030000FC\n" + std::string(5000, '\0') + "S1040001AA50\n",
       "t.hex:3:5001: error: a record after the end record on line 2"},
      {"';' as start code", ";0100000011EE\n" + kEof,
       "t.hex:1:1: error: start code \";\" is not \":\""},
      {"an extended linear address record of one byte", ":0100000401FA\n" + kEof,
       "t.hex:1:2: error: byte count \"01\" does not fit an extended linear address record, which "
       "has 2 data bytes"},
      {"a record that reaches into a run of records away from address 0",
       data(0x100, iota(16)) + data(0x110, iota(16)) + data(0x120, iota(16)) + data(0x128, {1}) +
           kEof,
       "t.hex:4:4: error: data record gives the byte at 0x00000128, which line 3 gives already"},
      {"record type 07", ":00000007F9\n" + kEof,
       "t.hex:1:8: error: record type \"07\" is none of 00 to 05"},
      {"an 02 record with byte count 3", record(0x02, 0, {0x10, 0, 0}) + "\n" + kEof,
       "t.hex:1:2: error: byte count \"03\" does not fit an extended segment address record, which "
       "has 2 data bytes"},
      {"a 05 record with byte count 2", record(0x05, 0, {0, 0}) + "\n" + kEof,
       "t.hex:1:2: error: byte count \"02\" does not fit a start linear address record, which "
       "has 4 data bytes"},
      {"a 03 record with an address", record(0x03, 0x10, {0, 0, 0, 0}) + "\n" + kEof,
       "t.hex:1:4: error: address \"0010\" of a start segment address record is not 0000"},
      {"an end-of-file record with an address", ":00001001EF\n",
       "t.hex:1:4: error: address \"0010\" of an end-of-file record is not 0000"},
      {"a start segment address record of two bytes", record(0x03, 0, {0, 0}) + "\n" + kEof,
       "t.hex:1:2: error: byte count \"02\" does not fit a start segment address record, which "
       "has 4 data bytes"},
      {"a start linear address record with an address",
       record(0x05, 0x10, {0, 0, 0, 0}) + "\n" + kEof,
       "t.hex:1:4: error: address \"0010\" of a start linear address record is not 0000"},
      {"characters after the checksum", ":0100000011EEx\n" + kEof,
       "t.hex:1:14: error: characters after the checksum: \"x\""},
      {"a byte count that asks for more than the line holds", ":0200000011ED\n" + kEof,
       "t.hex:1:14: error: line too short: data record needs 15 characters, has 13"},
      {"a checksum digit that is none", ":0100000011EG\n" + kEof,
       "t.hex:1:12: error: expected 2 hexadecimal digits for checksum, found \"EG\""},
      {"no end-of-file record", data(0, {1}),
       "t.hex:2:1: error: the file ends without an "
       "end-of-file record"},
      {"a record after the end-of-file record", data(0, {1}) + kEof + data(1, {2}),
       "t.hex:3:1: error: a record after the end-of-file record on line 2"},
      {"two overlapping records", data(0, {1, 2, 3, 4}) + data(2, {5, 6}) + kEof,
       "t.hex:2:4: error: data record gives the byte at 0x00000002, which line 1 gives already"},
      {"two records at one address", data(8, {1}) + data(0, {2}) + data(8, {3}) + kEof,
       "t.hex:3:4: error: data record gives the byte at 0x00000008, which line 1 gives already"},
      {"a record that reaches into a later one's bytes",
       data(4, {1, 2}) + data(0, {3, 4, 5, 6, 7}) + kEof,
       "t.hex:2:4: error: data record gives the byte at 0x00000004, which line 1 gives already"},
      {"a record that reaches into the third of a run of records",
       data(0, iota(16)) + data(16, iota(16)) + data(32, iota(16)) + data(0x28, {1}) + kEof,
       "t.hex:4:4: error: data record gives the byte at 0x00000028, which line 3 gives already"},
      {"a record that reaches into a run of records written downwards",
       data(0x30, iota(16)) + data(0x20, iota(16)) + data(0x10, iota(16)) + data(0, iota(16)) +
           data(0x18, iota(16)) + kEof,
       "t.hex:5:4: error: data record gives the byte at 0x00000020, which line 2 gives already"},
      {"a record below the lowest of a run written downwards",
       data(0x20, {1, 2}) + data(0x1E, {3, 4}) + data(0x1C, {5, 6}) + data(0x1D, {7}) + kEof,
       "t.hex:4:4: error: data record gives the byte at 0x0000001D, which line 3 gives already"},
      {"a record over the shorter last record of a run",
       data(0, {1, 2, 3, 4}) + data(4, {5, 6, 7, 8}) + data(8, {9, 10}) + data(9, {1, 2}) + kEof,
       "t.hex:4:4: error: data record gives the byte at 0x00000009, which line 3 gives already"},
      {"a bootloader and an application merged with an overlap",
       linear(0x0800) + sixteen + data(0x4000, {1, 2}) + linear(0x0800) +
           data(0x4000, {0xAA, 0xBB}) + kEof,
       "t.hex:5:4: error: data record gives the byte at 0x08004000, which line 3 gives already"},
      {"blanks and tabs after the checksum, lower case, blank lines after the end",
       ":0100000011ee \t\n" + kEof + "\n \t\n", ""},
      {"records that meet end to end, in any order, under several bases",
       data(0x10, {1}) + data(0, iota(16)) + data(0x11, {2}) + linear(1) + data(0, {3}) +
           segment(0x2000) + data(0, {4}) + record(0x03, 0, {0, 0, 0, 0}) + "\n" +
           record(0x05, 0, {0, 0, 0, 0}) + "\n" + kEof,
       ""},
  };
  ImageOptions strict;
  strict.strict = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The default reading has to accept each of these texts. This shows that the refusal below
    // comes from a strict check and not from a fault that stops both readings.
    EXPECT_EQ(testing_support::failureOf([&] { loadImageText(c.text, "t.hex", {}); }), "");
    // The suffix is added here and not in the rows, so the table holds the plain messages. An
    // empty message stays empty, as nothing is refused there.
    EXPECT_EQ(testing_support::failureOf([&] { loadImageText(c.text, "t.hex", strict); }),
              c.message.empty() ? "" : c.message + " (a --strict check)");
  }
  // The same bytes from a file that --strict takes.
  const std::string good = data(0, {1, 2}) + linear(1) + data(0, {3}) + kEof;
  // Strict reading may refuse a file but must not change the result of one it accepts.
  EXPECT_EQ(loadImageText(good, "t.hex", strict).bytes, loadImageText(good, "t.hex", {}).bytes);
}

// --strict keeps what was given as runs while there are few, and a bit a
// byte past that (records in no order): the same refusals either way; past
// the records it keeps for its messages, a refusal names no earlier line.
TEST(IhexLoader, StrictReadingOfRecordsInNoOrder) {
  std::vector<unsigned> addresses;
  // One byte at each even address from 0 to 279998 leaves the odd ones free, so a test of a single
  // bit more or less lands on a neighbour with the opposite answer, and no two records can be
  // joined into one run.
  for (unsigned k = 0; k < 140000; ++k) addresses.push_back(2 * k);
  // The fixed seed keeps the run repeatable with a given standard library, but the order that
  // shuffle makes of it may differ between libraries. Expected lines are therefore recorded while
  // the text is built instead of being written as numbers. The test also needs address 1000 to
  // fall among the records kept for messages; another seed or count could move it out.
  std::shuffle(addresses.begin(), addresses.end(), std::mt19937(8));
  std::string text;
  std::size_t lineOf1000 = 0, lines = 0;
  for (const unsigned address : addresses) {
    // Each data record brings its own address record, since the addresses pass 0xFFFF and
    // neighbours in the file can lie under different bases.
    text += linear(address >> 16) + data(address & 0xFFFF, {address & 0xFF});
    lines += 2;
    // By now the count includes both new lines, so it is the number of the data record's line, not
    // of the address record before it.
    if (address == 1000) lineOf1000 = lines;
  }
  ImageOptions strict;
  strict.strict = true;
  strict.cap = 1 << 20;
  // The highest address is 2 * 139999 = 279998, and the image from 0 up to it is one byte longer,
  // well under the cap set above.
  EXPECT_EQ(loadImageText(text + kEof, "t.hex", strict).bytes.size(), 2u * 139999 + 1);
  // The added record covers 999, which is free, and 1000, which is taken, so the refusal must name
  // the second byte, 0x3E8, and not the record's own address. The address record is line lines +
  // 1, which puts the fault on lines + 2.
  EXPECT_EQ(testing_support::failureOf([&] {
              loadImageText(text + linear(0) + data(999, {1, 2}) + kEof, "t.hex", strict);
            }),
            "t.hex:" + std::to_string(lines + 2) +
                ":4: error: data record gives the byte at 0x000003E8, which line " +
                std::to_string(lineOf1000) + " gives already (a --strict check)");
  // Address 1001 lies between two given bytes and is free, so the same text with this record must
  // load. It would fail if the record of given bytes were rounded to anything coarser than one
  // byte.
  EXPECT_EQ(testing_support::failureOf(
                [&] { loadImageText(text + linear(0) + data(1001, {1}) + kEof, "t.hex", strict); }),
            "");
  // The last address of the shuffled order was given by the last data record, far past those kept
  // for messages. The collision must still be found, but with no line to name.
  const unsigned last = addresses.back();
  EXPECT_EQ(testing_support::failureOf([&] {
              loadImageText(text + linear(last >> 16) + data(last & 0xFFFF, {1}) + kEof, "t.hex",
                            strict);
            }),
            "t.hex:" + std::to_string(lines + 2) + ":4: error: data record gives the byte at " +
                hexNumber(last) + ", which an earlier record gives already (a --strict check)");
}

// The image holds the fill wherever no record gives a byte, up to its end
// and its padding, as bytes for the array and as they are for the binary
// and incbin forms.
TEST(IhexLoader, FillsTheImageToItsEndAndPadding) {
  // The pad value is what the image's length is rounded up to a multiple of: 3 bytes with a pad of
  // 8 become 8, and 4 bytes with a pad of 3 become 6.
  const struct {
    const char* name;
    std::string text;
    std::uint64_t pad;
    Bytes image;
  } cases[] = {
      {"padded to 8", data(0, {1, 2, 3}) + kEof, 8, {1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"a gap and padding", data(0, {1}) + data(3, {2}) + kEof, 3, {1, 0xEE, 0xEE, 2, 0xEE, 0xEE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageOptions options;
    // A fill that differs from 0 and from the data shows that gap and padding are really written
    // with the option's value and not left as zeroed memory.
    options.fill = 0xEE;
    options.pad = c.pad;
    EXPECT_EQ(loadImageText(c.text, "t.hex", options).bytes, testing_support::bytesOf(c.image));
  }
}

// Each character counts as one column: a well-formed UTF-8 sequence as one,
// any other byte as one of its own. Data byte 2 of ":0200000041" then holds
// the sequence and the "X" after it, or the sequence's first two bytes.
TEST(IhexLoader, CountsColumnsInCharacters) {
  // The second column is what two characters, not two bytes, look like when escaped. A well-formed
  // sequence takes one column and the X the other, so the X shows up in the message; in a
  // malformed one each byte takes a column, and the message stops after two bytes, as with E0 9F
  // BF.
  const struct {
    const char* sequence;
    const char* found;  // escaped as the message shows it
  } cases[] = {
      {"\xC2\xA9", "\\xC2\\xA9X"},                    // U+00A9
      {"\xC2", "\\xC2X"},                             // cut short
      {"\xC0\x80", "\\xC0\\x80"},                     // overlong
      {"\xE0\xA0\x80", "\\xE0\\xA0\\x80X"},           // U+0800, the first of three bytes
      {"\xE0\x9F\xBF", "\\xE0\\x9F"},                 // overlong
      {"\xE0\xA0", "\\xE0\\xA0"},                     // cut short
      {"\xED\x9F\xBF", "\\xED\\x9F\\xBFX"},           // U+D7FF
      {"\xED\xA0\x80", "\\xED\\xA0"},                 // a surrogate
      {"\xF0\x90\x80\x80", "\\xF0\\x90\\x80\\x80X"},  // U+10000
      {"\xF0\x8F\xBF\xBF", "\\xF0\\x8F"},             // overlong
      {"\xF4\x8F\xBF\xBF", "\\xF4\\x8F\\xBF\\xBFX"},  // U+10FFFF
      {"\xF4\x90\x80\x80", "\\xF4\\x90"},             // past U+10FFFF
      {"\x80\xFF", "\\x80\\xFF"},                     // no sequence at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found);
    // The prefix is 11 characters, so data byte 2 starts at column 12 in each row. The X after the
    // sequence supplies the second column when the sequence counts as one character; without it
    // the line would be too short and a different fault would be reported.
    EXPECT_EQ(
        testing_support::failureOf(
            [&] { parseIhexText(std::string(":0200000041") + c.sequence + "X\n", "t.hex"); }),
        std::string("t.hex:1:12: error: expected 2 hexadecimal digits for data byte 2, found \"") +
            c.found + "\"");
  }
}

// The characters just outside each range of digits, in every field and at
// every place the vector loops treat apart, on every set of loops.
TEST(IhexLoader, RefusesTheCharactersNextToTheDigits) {
  // Forty data bytes make the digits long enough to be taken in several blocks with a remainder.
  const std::string valid = record(0, 0x1234, iota(40));
  // Data byte n starts at index 9 + 2 * (n - 1): byte 16 at 39, byte 17 at 41, byte 32 at 71 and
  // byte 40 at 87. These are the sides of the 16-byte step, the end of the second one and the last
  // byte of the record. The address appears twice, at 3 and 5, so that with the second digit of
  // each pair its four digits are all tried.
  const struct {
    std::size_t column;
    std::string field;
  } fields[] = {{1, "byte count"},    {3, "address"},       {5, "address"},
                {7, "record type"},   {9, "data byte 1"},   {39, "data byte 16"},
                {41, "data byte 17"}, {71, "data byte 32"}, {87, "data byte 40"}};
  for (const LoaderKernels& kernels : kernelsOnThisMachine()) {
    // Beside the neighbours of the ranges: NUL, and digits and letters with
    // the high bit set, which a signed or a too short table would take.
    for (const char outside : std::string("/:@G`g\0\xB0\xB9\xC1\xE1", 11)) {
      for (const auto& f : fields) {
        for (const std::size_t at : {f.column, f.column + 1}) {
          std::string line = valid;
          line[at] = outside;
          // The leading :: matters: a plain call with a std::string argument could also find
          // std::quoted through the argument's namespace.
          SCOPED_TRACE(std::string(kernels.name) + ": " + ::quoted(line));
          const std::size_t width = f.field == "address" ? 4 : 2;
          // The address is reported as one field of four digits from index 3, even when the bad
          // character is in its second half. The other fields are two digits and start at their
          // own column.
          const std::size_t start = f.field == "address" ? 3 : f.column;
          // On the second line: a NUL in the first makes a binary file.
          const std::string message = testing_support::failureOf(
              [&] { parseIhexText(data(0, {1}) + line + "\n" + kEof, "t.hex", kernels); });
          // Indexes into the line count from 0 and the columns in the message from 1, hence the +
          // 1.
          EXPECT_EQ(message, "t.hex:2:" + std::to_string(start + 1) + ": error: expected " +
                                 std::to_string(width) + " hexadecimal digits for " + f.field +
                                 ", found " + ::quoted(line.substr(start, width)));
        }
      }
    }
  }
}

TEST(IhexLoader, MatchesTheRulesOnRandomRecords) {
  for (const LoaderKernels& kernels : kernelsOnThisMachine()) {
    SCOPED_TRACE(kernels.name);
    // Seeded anew for each set of loops, so the sets all read the same 300 texts and a failure of
    // just one of them points at that set.
    std::mt19937 random(7);
    // The bound must be above 0, as the remainder by 0 is undefined. The slight unevenness of a
    // remainder does not matter for test input.
    const auto draw = [&](unsigned below) { return static_cast<unsigned>(random() % below); };
    for (int round = 0; round < 300; ++round) {
      std::vector<testing_support::Record> records;
      std::string text;
      // The three choices turn over at different steps (3, 5 and 2 rounds), so their combinations
      // come up in turn. Starting near 0xFF00 with records of up to 255 bytes lets data run past
      // 0xFFFF, as a record at 0xFF3F with 255 bytes ends at 0x1003E.
      const unsigned spread = round % 3 == 0 ? 0x10000 : 64;  // few addresses: many overlaps
      const unsigned first = round % 5 == 0 ? 0xFF00 : 0;     // near the top: past 0xFFFF
      const unsigned longest = round % 2 == 0 ? 255 : 20;
      // The number of records is drawn once, in the loop's first clause, and lies between 0 and
      // 39, so files without data come up too.
      for (unsigned i = 0, n = draw(40); i < n; ++i) {
        // The remainder keeps the address within the four digits of its field: with a start of
        // 0xFF00 and a wide spread the sum would pass 0xFFFF.
        const unsigned address = (first + draw(spread)) % 0x10000;
        Bytes bytes(draw(longest + 1));
        for (unsigned& b : bytes) b = draw(256);
        // Kept in the order of the file, since order decides between records at equal addresses,
        // and imageByTheRules needs it to work out the expected image independently of the loader.
        records.emplace_back(address, bytes);
        text += data(address, bytes);
      }
      // The whole text goes into the trace, so a failing round can be copied into a table as a
      // case of its own.
      SCOPED_TRACE(text);
      ASSERT_EQ(parseIhexText(text + kEof, "t.hex", kernels),
                testing_support::imageByTheRules(records));
    }
  }
}

class IhexLoaderFile : public testing_support::TempDirTest {
 protected:
  // Gives names inside the fixture's directory as strings, the form that parse_ihex, loadImageFile
  // and writeFile take here.
  std::string path(const char* name) const { return (dir_ / name).string(); }
};

// These messages have no file and line in front, as no text was read; the name is in the message
// itself. The words after the last colon are the system's own description of the error, so the
// expected text is tied to platforms that word it this way.
TEST_F(IhexLoaderFile, ReportsFilesItCannotRead) {
  EXPECT_EQ(
      testing_support::failureOf([&] { parse_ihex(path("missing.hex")); }),
      "error: cannot open '" + path("missing.hex") + "' for reading: No such file or directory");
  EXPECT_EQ(testing_support::failureOf([&] { parse_ihex(dir_.string()); }),
            "error: cannot open '" + dir_.string() + "' for reading: Is a directory");
}

// parse_ihex is the tool's own loading an element a byte: the same image
// from the lowest base, for Intel HEX and for S-records, and the same
// warnings' silence (a file of no data gives an empty image, no fault).
TEST_F(IhexLoaderFile, ParsesAsTheToolLoads) {
  // The S-record file gives its data by full 32-bit addresses, with a header first and an S7
  // record at the end, while the Intel HEX file needs a base record for the same region. The third
  // file holds no data and must come back empty without a fault.
  const struct {
    const char* name;
    std::string text;
  } files[] = {
      {"based.hex", linear(0x0800) + data(0x10, {1, 2}) + data(0x20, {3}) + kEof},
      {"app.srec", testing_support::sRecord(0, 0, {}) + "\n" +
                       testing_support::sRecord(3, 0x08000010, {1, 2}) + "\n" +
                       testing_support::sRecord(7, 0x08000000, {}) + "\n"},
      {"empty.hex", kEof},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    testing_support::writeFile(path(f.name), f.text);
    const std::string bytes = loadImageFile(path(f.name), {}).bytes;
    // The loaded string is widened to one unsigned per byte for the comparison. The data in these
    // files stay below 0x80, so the conversion keeps their values whether char is signed or not.
    EXPECT_EQ(parse_ihex(path(f.name)), Bytes(bytes.begin(), bytes.end()));
  }
  // From the base 0x08000000: the fill up to the data at 0x08000010.
  EXPECT_EQ(parse_ihex(path("app.srec")).size(), 18u);
}

// A text larger than the reading buffer, with records cut by its refills.
TEST(IhexLoader, ReadsLargeTextsInPieces) {
  std::string text;
  // The expected image covers addresses 0 to 0x7FF. The eight rounds write the same addresses
  // again, so what must remain is the last round's data.
  Bytes image(0x800);
  for (unsigned round = 0; round < 8; ++round) {
    // A round is 128 records of 45 characters, line end included, so the text comes to 8 * 128 *
    // 45 = 46080 characters. The value of each byte depends on address, place and round, so a
    // record lost at a refill or applied out of order changes the image.
    for (unsigned address = 0; address < 0x800; address += 16) {
      Bytes bytes(16);
      for (unsigned k = 0; k < 16; ++k)
        bytes[k] = image[address + k] = (address / 16 + k * 7 + round) & 0xFF;
      text += record(0, address, bytes) + "\r\n";
    }
  }
  // Guards the point of the test: if the block grew so far that the text fitted into a few reads,
  // the parse would pass without many refills being tried.
  ASSERT_GT(text.size(), 4 * kRefillBlock);
  EXPECT_EQ(parseIhexText(text + kEof, "t.hex", fastKernels(), kRefillBlock), image);
}

// A line longer than what is kept, whose end is the last byte of one read,
// the first of the next, or the one after it.
TEST(IhexLoader, LongLinesEndingAtARefill) {
  // The length excludes the LF. With kRefillBlock - 1 the LF sits at index kRefillBlock - 1, the
  // last byte of the first block; the two longer lines move it to the next block's first and
  // second byte.
  for (const std::size_t length : {kRefillBlock - 1, kRefillBlock, kRefillBlock + 1}) {
    SCOPED_TRACE(length);
    std::string first = data(0, {1, 2});
    // The LF has to go before the line is lengthened, or the x characters would land on a second
    // line. They follow the checksum, so the default reading passes over them.
    first.pop_back();
    first.resize(length, 'x');
    EXPECT_EQ(
        parseIhexText(first + "\n" + data(2, {3}) + kEof, "t.hex", fastKernels(), kRefillBlock),
        (Bytes{1, 2, 3}));
  }
}

// Whatever follows the fields of a record is skipped, however long, and a CR
// LF split by a refill of the buffer is still one line end.
TEST(IhexLoader, SkipsLongLines) {
  std::string first = data(0, {1, 2});
  first.pop_back();
  // One short of the block, so the CR added after it is the last byte of the first read and its LF
  // the first of the next. Counting these as two line ends would make a blank line and a fault.
  // The check at the end uses the same line with a second CR, where the blank line is real.
  first.resize(kRefillBlock - 1, 'x');
  // The substr keeps the 13 characters of the record and drops its LF, so the run of ~ belongs to
  // the same line. At five blocks long it has to be thrown away over several refills before its
  // end is found.
  const std::string text = first + "\r\n" + data(2, {3}).substr(0, 13) +
                           std::string(5 * kRefillBlock, '~') + "\n" + kEof;
  EXPECT_EQ(parseIhexText(text, "long.hex", fastKernels(), kRefillBlock), (Bytes{1, 2, 3}));
  // The CR of a CR CR LF as the last byte a refill gave.
  EXPECT_EQ(
      testing_support::failureOf(
          [&] { parseIhexText(first + "\r\r\n" + kEof, "long.hex", fastKernels(), kRefillBlock); }),
      "long.hex:2:1: error: blank line before the end-of-file record (a CR followed by another "
      "line end)");
}

}  // namespace

namespace {

// A record of 255 bytes whose line starts just before the buffer is read
// again, so that the record is cut by the refill at every place that counts.
TEST(IhexLoader, RecordsCutByARefill) {
  // This line is 11 + 510 = 521 characters and an LF. The distances below follow from that: 520
  // cuts before the last checksum digit, 521 between the line and its LF, and 522 right after the
  // LF. The small ones cut inside the header or at its end, and 100 inside the data.
  const std::string last = data(0xFF00, iota(255));
  const Bytes image = join(zeros(0xFF00), iota(255));
  for (const std::size_t before : {1u, 2u, 9u, 100u, 520u, 521u, 522u, 600u, 4096u}) {
    SCOPED_TRACE(before);
    // The filler's size, chosen so that the record starts the given number of bytes before the
    // first block ends. The filler lines are of type 03, which adds no data, so the expected image
    // is that of the record alone.
    const std::size_t fillTo = kRefillBlock - before;
    std::string text;
    while (text.size() + 1200 < fillTo) text += ":00000003" + std::string(500, 'x') + "\n";
    // The line's own 10 characters are the nine of the header and the LF. The loop before it stops
    // with more than 690 characters to go, so the unsigned subtraction does not wrap and one line
    // ends the filler exactly.
    text += ":00000003" + std::string(fillTo - text.size() - 10, 'y') + "\n";
    // If the filler missed its size by a byte, the cuts would fall elsewhere and the test would
    // pass without trying the places it is for.
    ASSERT_EQ(text.size(), fillTo);
    EXPECT_EQ(parseIhexText(text + last + kEof, "t.hex", fastKernels(), kRefillBlock), image);
  }
}

// Every vector loop gives what the plain loop gives, on random input.
// The plain loops, which every build without SSE2 runs (MSVC's among them),
// against their definitions, at every count: the sum of the bytes, and a
// record's byte k taken where the mark there is k + 1 or less.
TEST(LoaderKernels, PlainLoopsMatchTheirDefinitions) {
  std::mt19937 random(12);
  const auto draw = [&](unsigned below) { return static_cast<unsigned>(random() % below); };
  for (std::size_t count = 0; count <= 255; ++count) {
    SCOPED_TRACE(count);
    // The loops may touch up to kKernelReach characters past the digits, so the buffer must have
    // them. They are G, which is no digit: a loop that judged them would refuse the record.
    std::string digits(2 * count + kKernelReach, 'G');
    std::vector<unsigned char> expected(count);
    for (std::size_t k = 0; k < count; ++k) {
      expected[k] = static_cast<unsigned char>(draw(256));
      digits[2 * k] = "0123456789ABCDEF"[expected[k] >> 4];
      digits[2 * k + 1] = "0123456789ABCDEF"[expected[k] & 15];
    }
    std::vector<unsigned char> bytes(count + kKernelReach);
    unsigned sum = 0;
    ASSERT_TRUE(kPlainKernels.decodeHexSum(digits.data(), count, bytes.data(), sum));
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
    // The sum is the full total, not its low byte: 255 bytes can add up to 65025. Reducing it to a
    // checksum is left to the caller.
    EXPECT_EQ(sum, std::accumulate(expected.begin(), expected.end(), 0u));
    // Offsets as earlier records leave them: none, a record at the same
    // address, one below, a mix, and one below that reaches only the bytes
    // past the first eight.
    // Ahead of the record, eight marks of no data, as the window has below it.
    constexpr std::size_t kAhead = 8;
    for (int pattern = 0; pattern < 5; ++pattern) {
      std::vector<unsigned char> offsets(kAhead + count + kKernelReach);
      std::vector<unsigned char> image(count + kKernelReach, 0xEE);
      for (std::size_t k = 0; k < count; ++k) {
        // A mark is the byte's distance from the start of the record that gave it, plus 1, and 0
        // where there is no data. A record starting lower leaves larger marks, so comparing marks
        // compares start addresses. After a record at 0, address 2 has mark 3; a new one starting
        // at 2 would put 1 there, and since 3 is greater the old byte stays.
        const unsigned own = static_cast<unsigned>(k + 1);
        // At k = 254 the value own + 1 is 256, which the cast turns into 0, the mark for no data.
        // That does no harm to the test, since the expected result is worked out from the stored
        // marks and not from the pattern.
        offsets[kAhead + k] = static_cast<unsigned char>(pattern == 0   ? 0
                                                         : pattern == 1 ? own
                                                         : pattern == 2 ? own + 1
                                                         : pattern == 3 ? draw(own + 2)
                                                                        : (k < 8 ? 0 : own + 1));
      }
      std::vector<unsigned char> wantImage = image, wantOffsets = offsets;
      for (std::size_t k = 0; k < count; ++k) {
        // An equal mark means a record at the same address, and there the later one takes the
        // byte; hence <= and not <.
        if (wantOffsets[kAhead + k] <= k + 1) {
          wantOffsets[kAhead + k] = static_cast<unsigned char>(k + 1);
          wantImage[k] = expected[k];
        }
      }
      kPlainKernels.placeBytes(bytes.data(), count, image.data(), offsets.data() + kAhead);
      // Both vectors are compared whole, so a write beyond the record shows too: the image must
      // keep its 0xEE after the last byte, and the marks their zeros before and after the record.
      EXPECT_EQ(image, wantImage) << pattern;
      EXPECT_EQ(offsets, wantOffsets) << pattern;
    }
  }
}

TEST(LoaderKernels, AgreeWithThePlainLoops) {
  // With one set there would be nothing to compare but the plain loops with themselves, so the
  // test is reported as skipped rather than passed.
  if (kernelsOnThisMachine().size() == 1) GTEST_SKIP() << "this host runs the plain loops alone";
  std::mt19937 random(11);
  const auto draw = [&](unsigned below) { return static_cast<unsigned>(random() % below); };
  for (const LoaderKernels& kernels : kernelsOnThisMachine()) {
    SCOPED_TRACE(kernels.name);
    // Line ends and bytes above 0x7F are mixed with ordinary characters. 0x8A and 0x8D are LF and
    // CR with the high bit set, which tells a comparison of whole bytes from one that drops that
    // bit.
    const std::string alphabet = std::string("0123456789abcdefABCDEF/:@G`g\r\n\x8A\x8D\xFF", 33);
    std::string text(400, '\0');
    for (char& c : text) c = alphabet[draw(static_cast<unsigned>(alphabet.size()))];
    for (int round = 0; round < 2000; ++round) {
      // The range ends at 298 at most in a text of 400, so a loop that loads a whole block past
      // the end still reads inside the string. Empty ranges come up as well, and a match beyond
      // the end must not be returned.
      const std::size_t from = draw(200), end = from + draw(100);
      ASSERT_EQ(kernels.findLineEndOrWide(text.data() + from, text.data() + end),
                kPlainKernels.findLineEndOrWide(text.data() + from, text.data() + end));
    }
    // Every length, valid digits and then one bad character, any byte that
    // is no digit, at each place of the first 48 lengths' digits (every
    // place a block is cut), at a random place beyond.
    std::string nonDigits;
    for (unsigned c = 0; c < 256; ++c) {
      // The test on c is made on its value from 0 to 255, as isxdigit is not defined for negative
      // values other than EOF, which a signed char could give. NUL is among the characters
      // collected.
      if (!std::isxdigit(static_cast<int>(c))) nonDigits += static_cast<char>(c);
    }
    for (std::size_t count = 0; count <= 255; ++count) {
      // Place 0 stands for a record without a bad digit, and place p for one at index p - 1, which
      // gives 2 * count + 1 places. A count of 0 has the one valid place, so a digit is never
      // drawn from an empty range. Longer records try the valid line and one random place.
      const std::size_t places = count <= 48 ? 2 * count + 1 : 2;
      for (std::size_t place = 0; place < places; ++place) {
        // Past the digits, characters that are none, which the loops must not judge.
        std::string digits(2 * count + kKernelReach, 'G');
        for (std::size_t i = 0; i < 2 * count; ++i) digits[i] = "0123456789abcdefABCDEF"[draw(22)];
        if (place > 0) {
          const std::size_t bad = count <= 48 ? place - 1 : draw(static_cast<unsigned>(2 * count));
          digits[bad] = nonDigits[draw(static_cast<unsigned>(nonDigits.size()))];
        }
        std::vector<unsigned char> fast(count + kKernelReach), plain(count + kKernelReach);
        const bool fastOk = kernels.decodeHex(digits.data(), count, fast.data());
        SCOPED_TRACE(digits.substr(0, 2 * count));
        ASSERT_EQ(fastOk, kPlainKernels.decodeHex(digits.data(), count, plain.data()));
        // Bytes are compared only when the digits were accepted, and only the first count of them:
        // what a loop leaves behind on a refusal, or past the record within kKernelReach, is not
        // held to agree.
        if (fastOk) {
          ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(count),
                                 fast.begin()));
        }
        // The same, with the bytes' sum for a checksum.
        unsigned fastSum = 0, plainSum = 0;
        // The summing decoder must reach the same verdict as the one without a sum, so strict and
        // default reading cannot disagree about which digits are valid.
        ASSERT_EQ(kernels.decodeHexSum(digits.data(), count, fast.data(), fastSum), fastOk);
        ASSERT_EQ(kPlainKernels.decodeHexSum(digits.data(), count, plain.data(), plainSum), fastOk);
        if (fastOk) {
          ASSERT_EQ(fastSum, plainSum);
          ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(count),
                                 fast.begin()));
        }
      }
    }
    // The buffers live through all 3000 rounds, so each record is placed over the marks that the
    // earlier ones left, in mixtures that no hand-made pattern would give. The highest record ends
    // at 511 + 255 = 766, which leaves 258 bytes of the 0x400 for what a loop touches past it.
    std::vector<unsigned char> fastImage(0x400, 0), plainImage(0x400, 0);
    std::vector<unsigned char> fastOffsets(0x400, 0), plainOffsets(0x400, 0);
    for (int round = 0; round < 3000; ++round) {
      const unsigned address = draw(0x200), count = draw(256);
      std::vector<unsigned char> bytes(count + kKernelReach);
      for (unsigned char& b : bytes) b = static_cast<unsigned char>(draw(256));
      kernels.placeBytes(bytes.data(), count, fastImage.data() + address,
                         fastOffsets.data() + address);
      kPlainKernels.placeBytes(bytes.data(), count, plainImage.data() + address,
                               plainOffsets.data() + address);
      // Compared whole after each round, so a stray write outside the record is caught in the
      // round that made it, before later records can cover it.
      ASSERT_EQ(fastImage, plainImage);
      ASSERT_EQ(fastOffsets, plainOffsets);
    }
  }
}

}  // namespace
