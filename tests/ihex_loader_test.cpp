// Loader: how records assemble into the image, and what each fault reports.
#include "ihex_loader.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "test_support.h"

namespace {

using testing_support::record;
using Bytes = std::vector<unsigned>;

// Byte count 00, address 0000, type 01 and checksum FF, which brings the byte sum to 0x100. The
// line ends in LF; cases about other line ends spell out their records instead.
const std::string kEof = ":00000001FF\n";

// `record` leaves off the line end, so it is added here. The address must fit 16 bits and `bytes`
// hold at most 255 entries, since the header prints just the low digits of each field.
std::string data(unsigned address, const Bytes& bytes) {
  return record(0x00, address, bytes) + "\n";
}
// `high` is the upper half of a 32-bit base, high byte first: linear(0x0800) puts the data after
// it at 0x08000000.
std::string linear(unsigned high) { return record(0x04, 0, {high >> 8, high & 0xFF}) + "\n"; }
// The base is the paragraph times 16, so segment(0x1000) and linear(1) both select 0x00010000.
std::string segment(unsigned paragraph) {
  return record(0x02, 0, {paragraph >> 8, paragraph & 0xFF}) + "\n";
}

Bytes zeros(std::size_t n) { return Bytes(n, 0); }
// `a` is taken by value, so appending to it leaves the caller's vector alone.
Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Each byte tells its own position, up to 256 of them, so a byte that is moved or overwritten
// shows in the comparison.
Bytes iota(unsigned n) {
  Bytes v(n);
  for (unsigned i = 0; i < n; ++i) v[i] = i & 0xFF;
  return v;
}

// `image` is the whole expected result, leading fill included, so its length is checked as well as
// its bytes.
struct AssemblyCase {
  const char* name;
  std::string text;
  Bytes image;
};

// Two rules settle overlaps. At equal addresses the later record wins for as far as it reaches; at
// different addresses the lower one wins in either file order. With 4 bytes at 0 and 4 at 2, bytes
// 2 and 3 stay with the first record, and the second adds just its last two, at 4 and 5.
TEST(IhexLoader, AssemblesImage) {
  // The image starts at the base, not at the first data byte: data at 0x10 under base 0 gets 16
  // zeros ahead of it, while data under 0x08000000 gets no fill for the 128 MiB below.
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
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + data(0, {7}) + kEof, {7}},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the trace names
  // the case that failed.
  for (const AssemblyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseIhexText(c.text, "t.hex"), c.image);
  }
}

// `message` is compared whole, position included; an empty one means that parsing must succeed.
struct ErrorCase {
  const char* name;
  std::string text;
  std::string message;
};

// The column is where the field that could not be read starts, counted from 1 in characters. In
// ":0200000001F" the second data byte would take columns 12 and 13, so the report is at 12, and
// the length needed is 9 + 2 * 2 = 13. The type is read before the byte count, which is why UTF-16
// input is reported at column 8 although column 2 is no digit either.
TEST(IhexLoader, ReportsBadRecords) {
  // Texts with NUL bytes pass their length to std::string, as the constructor would otherwise stop
  // at the first NUL.
  const ErrorCase cases[] = {
      {"blank line", data(0, {1}) + "\n" + kEof,
       "t.hex:2:1: error: blank line before the end-of-file record"},
      {"empty line at the end of a file without end-of-file record", data(0, {1}) + "\n",
       "t.hex:2:1: error: blank line before the end-of-file record"},
      {"empty line between CR and CR LF", ":0100000011EE\r\r\n" + kEof,
       "t.hex:2:1: error: blank line before the end-of-file record"},
      {"too short for the record type", ":0000\n" + kEof,
       "t.hex:1:8: error: line too short: record needs 9 characters, has 5"},
      {"end-of-file record cut short", ":000000",
       "t.hex:1:8: error: line too short: record needs 9 characters, has 7"},
      {"too short for the data", ":06000000010203\n",
       "t.hex:1:16: error: line too short: data record needs 21 characters, has 15"},
      {"too short by half a byte", ":0200000001F\n",
       "t.hex:1:12: error: line too short: data record needs 13 characters, has 12"},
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
      {"NUL and non-UTF-8 bytes are shown escaped", std::string(":0200000001\0\xFF", 13) + "\n",
       "t.hex:1:12: error: expected 2 hexadecimal digits for data byte 2, found \"\\x00\\xFF\""},
      {"a multi-byte character counts as one column", ":02000000\xC3\xA9\n",
       "t.hex:1:10: error: line too short: data record needs 13 characters, has 10"},
      {"UTF-16 input",
       std::string("\xFF\xFE:\0"
                   "0\0"
                   "0\0"
                   "0\0"
                   "0\0",
                   12),
       "t.hex:1:8: error: expected 2 hexadecimal digits for record type, found \"\\x000\""},
      {"data in a second region", linear(0) + data(0, {1, 2}) + linear(1) + data(0, {3}) + kEof,
       "t.hex:4:4: error: data record under another base address: it lies under base "
       "0x00010000, the first data record (line 2) under 0x00000000"},
      {"no fault is looked for after the end-of-file record", kEof + ":0000\n" + ":000000G0\n", ""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing_support::failureOf([&] { parseIhexText(c.text, "t.hex"); }), c.message);
  }
}

// The same records go to the loader as text and to `imageByTheRules` as a list, so the two results
// can be compared on overlaps nobody wrote by hand.
TEST(IhexLoader, MatchesTheRulesOnRandomRecords) {
  std::mt19937 random(7);
  // The engine's output for a given seed is fixed by the standard, while that of the library's
  // distributions is not; taking the remainder keeps the inputs the same on every platform.
  const auto draw = [&](unsigned below) { return static_cast<unsigned>(random() % below); };
  // The three settings below depend on the round modulo 3, 5 and 2, so all their combinations
  // occur within 30 rounds.
  for (int round = 0; round < 300; ++round) {
    std::vector<testing_support::Record> records;
    std::string text;
    const unsigned spread = round % 3 == 0 ? 0x10000 : 64;  // few addresses: many overlaps
    const unsigned first = round % 5 == 0 ? 0xFF00 : 0;     // near the top: past 0xFFFF
    const unsigned longest = round % 2 == 0 ? 255 : 20;
    // `n` is drawn once, before the loop, and may be 0, which checks a file without data.
    for (unsigned i = 0, n = draw(40); i < n; ++i) {
      // The remainder keeps the start within 16 bits; the data may still run past it. A 255-byte
      // record at 0xFF3F ends at 0x1003D.
      const unsigned address = (first + draw(spread)) % 0x10000;
      // The + 1 makes `longest` itself possible. Length 0 occurs too, and such a record can still
      // extend the image.
      Bytes bytes(draw(longest + 1));
      for (unsigned& b : bytes) b = draw(256);
      records.emplace_back(address, bytes);
      text += data(address, bytes);
    }
    // A failure prints the complete input. ASSERT then ends the test at the first bad round,
    // before others add their text.
    SCOPED_TRACE(text);
    ASSERT_EQ(parseIhexText(text + kEof, "t.hex"), testing_support::imageByTheRules(records));
  }
}

// Each test gets a fresh directory, removed afterwards even when an assertion ends the test early.
class IhexLoaderFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing_support::makeTempDir(); }
  void TearDown() override { testing_support::removeTempDir(dir_); }
  // Builds the name without creating the file, so a test can also name one that does not exist. It
  // relies on `dir_`, set in SetUp.
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(IhexLoaderFile, ReportsFilesItCannotRead) {
  EXPECT_EQ(
      testing_support::failureOf([&] { parse_ihex(path("missing.hex")); }),
      "error: cannot open '" + path("missing.hex") + "' for reading: No such file or directory");
  // On Linux a directory can be opened for reading and fails at the first read, so this takes
  // another route than a missing file yet must give the same kind of message.
  EXPECT_EQ(testing_support::failureOf([&] { parse_ihex(dir_.string()); }),
            "error: cannot open '" + dir_.string() + "' for reading: Is a directory");
}

// A file larger than the reading buffer, with records cut by its refills.
TEST_F(IhexLoaderFile, ReadsLargeFilesInPieces) {
  std::string text;
  Bytes image(0x10000);
  // Each round rewrites all 64 KiB with other values, and records at equal addresses replace
  // earlier ones, so the image expected is that of round 7. A line takes 45 characters, an odd
  // number, so refills at a power of two cut records at varying places.
  for (unsigned round = 0; round < 8; ++round) {
    for (unsigned address = 0; address < 0x10000; address += 16) {
      Bytes bytes(16);
      for (unsigned k = 0; k < 16; ++k)
        bytes[k] = image[address + k] = (address / 16 + k * 7 + round) & 0xFF;
      text += record(0, address, bytes) + "\r\n";
    }
  }
  testing_support::writeFile(path("big.hex"), text + kEof);
  // Guards the test's premise: 8 rounds of 4096 lines of 45 characters make 1474560 bytes, above 1
  // MiB.
  ASSERT_GT(text.size(), 1u << 20);
  EXPECT_EQ(parse_ihex(path("big.hex")), image);
}

// Whatever follows the fields of a record is skipped, however long, and a CR
// LF split by a refill of the buffer is still one line end.
TEST_F(IhexLoaderFile, SkipsLongLines) {
  std::string first = data(0, {1, 2});
  // Without this the padding would form a line of its own and be read as a record.
  first.pop_back();
  // One byte short of 1 MiB, so that the CR is the last byte of the first MiB and the LF opens the
  // next. Taken as two line ends, they would be reported as a blank line.
  first.resize((1u << 20) - 1, 'x');
  // The 13 characters kept are the complete second record without its line end, so the 5 MiB of
  // filler follow on the same line.
  const std::string text =
      first + "\r\n" + data(2, {3}).substr(0, 13) + std::string(5u << 20, '~') + "\n" + kEof;
  testing_support::writeFile(path("long.hex"), text);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
  EXPECT_EQ(parse_ihex(path("long.hex")), (Bytes{1, 2, 3}));
  // The same text from memory must give the same image as through the file reader.
  EXPECT_EQ(parseIhexText(text, "long.hex"), (Bytes{1, 2, 3}));
}

}  // namespace
