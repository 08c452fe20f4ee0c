// S-records: each rule of the format, the message of each refusal, and the
// same image as the Intel HEX of the same data.
#include <gtest/gtest.h>

#include "entry_support.h"
#include "ihex_loader.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned>;

// For an S5 or S6 record, `address` carries the count of data records, since those types hold
// their count where the others hold an address. The newline makes each call one line of the file,
// so the line numbers in the expected messages follow the order of the calls.
std::string srec(int type, std::uint64_t address, const Bytes& data) {
  return testing_support::sRecord(type, address, data) + "\n";
}

const std::string kHeader = srec(0, 0, {'h', 'd', 'r'});

// One input and what must come of it. A row either converts, and then `start` and `image` are
// compared, or is refused, and then only `message` is; a refused row's 0 and {} are placeholders.
struct Case {
  const char* name;
  std::string text;
  // By default the lowest data address rounded down to 64 KiB: data at 0x012345 starts the image
  // at 0x010000 and stands 0x2345 bytes into it.
  std::uint64_t start;  // of the image, when it converts
  Bytes image;
  std::string message;  // "" when it converts
};

// `n` is the distance from the image's start to its first data byte, which the default fill of 0
// takes up: for data at 0x08004000 in an image from 0x08000000, 0x4000.
Bytes zerosThen(std::size_t n, const Bytes& tail) {
  Bytes out(n, 0);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(SRecord, ReadsEveryRecordTypeByItsRules) {
  // Messages begin with line and column, both counted from 1. In S1040000AB51 the count is at
  // column 3, the address at 5, the data at 9 and the checksum at 11. The checksum is the
  // complement of the low byte of the sum of count, address and data: 04 + 00 + 00 + AB = AF,
  // which gives 50. Where a \x escape comes before hex digits, the literal is split in two, as the
  // escape would otherwise take those digits in.
  const Case cases[] = {
      {"S1 data after a header, and S9", kHeader + srec(1, 0x10, {1, 2}) + srec(9, 0, {}), 0,
       zerosThen(0x10, {1, 2}), ""},
      {"S2 and S8", srec(2, 0x012345, {7}) + srec(8, 0, {}), 0x010000, zerosThen(0x2345, {7}), ""},
      {"S3 and S7, from the address's 64 KiB",
       srec(3, 0x08004000, {1, 2, 3}) + srec(7, 0x08004000, {}), 0x08000000,
       zerosThen(0x4000, {1, 2, 3}), ""},
      {"S1 and S3 mixed, S9 after S3 data",
       srec(3, 0x10000, {5}) + srec(1, 0xFFFF, {4}) + srec(9, 0, {}), 0, zerosThen(0xFFFF, {4, 5}),
       ""},
      {"several headers, no end record", kHeader + srec(1, 0, {1}) + kHeader, 0, {1}, ""},
      {"S5 counts the data records before it",
       srec(1, 0, {1}) + srec(1, 1, {2}) + srec(5, 2, {}),
       0,
       {1, 2},
       ""},
      {"S6 with a 24-bit count", srec(1, 0, {1}) + srec(6, 1, {}), 0, {1}, ""},
      {"a data record without data changes nothing",
       srec(1, 0, {1}) + srec(3, 0x08000000, {}),
       0,
       {1},
       ""},
      {"lower case, blanks and tabs after the checksum, blank lines, CR LF",
       "s1040000ab50 \t\r\n\r\n  \r\nS9030000FC\r\n",
       0,
       {0xAB},
       ""},
      {"CR line ends", "S1040000AB50\rS9030000FC\r", 0, {0xAB}, ""},
      {"data at 0xFFFFFFFF", srec(3, 0xFFFFFFFF, {9}), 0xFFFF0000, zerosThen(0xFFFF, {9}), ""},
      {"a wrong checksum",
       "S1040000AB51\n",
       0,
       {},
       "t.srec:1:11: error: checksum 51 is wrong: the record's bytes give 50"},
      {"an odd number of digits",
       "S1040000AB5\n",
       0,
       {},
       "t.srec:1:11: error: odd number of hexadecimal digits after the byte count: 7"},
      {"a count that disagrees with the line",
       "S1050000AB50\n",
       0,
       {},
       "t.srec:1:3: error: byte count 05 says 5 bytes follow it, the line holds 4"},
      {"a character that is no digit",
       "S1040000AG50\n",
       0,
       {},
       "t.srec:1:10: error: expected a hexadecimal digit, found \"G\""},
      {"a multi-byte character counts as one column",
       "S1040000\xC3\xA9"
       "50\n",
       0,
       {},
       "t.srec:1:9: error: expected a hexadecimal digit, found \"\\xC3\\xA9\""},
      {"S4", "S4030000FC\n", 0, {}, "t.srec:1:2: error: S4 is no S-record type in use"},
      {"a line of 'S' alone",
       srec(1, 0, {1}) + "S\n",
       0,
       {},
       "t.srec:2:2: error: expected a record type digit, found the line's end"},
      {"a type that is no digit",
       srec(1, 0, {1}) + "SX\n",
       0,
       {},
       "t.srec:2:2: error: expected a record type digit, found \"X\""},
      {"a line of just a type and a count",
       "S104\n",
       0,
       {},
       "t.srec:1:3: error: byte count 04 says 4 bytes follow it, the line holds 0"},
      {"a line one short of its count",
       "S10\n",
       0,
       {},
       "t.srec:1:4: error: line too short: an S-record needs its byte count, has 3 characters"},
      {"a count that is no hex",
       "S1G40000AB50\n",
       0,
       {},
       "t.srec:1:3: error: expected 2 hexadecimal digits for the byte count, found \"G4\""},
      {"a count too small for the address",
       "S20200FD\n",
       0,
       {},
       "t.srec:1:3: error: byte count 02 is too small for an S2 record's 3 address bytes and "
       "checksum"},
      {"a record after S9",
       srec(1, 0, {1}) + srec(9, 0, {}) + srec(1, 1, {2}),
       0,
       {},
       "t.srec:3:1: error: a record after the end record on line 2"},
      {"a Ctrl-Z before the end record",
       srec(1, 0, {1}) + "\x1A\n" + srec(9, 0, {}),
       0,
       {},
       "t.srec:2:1: error: expected 'S' to start an S-record, found a Ctrl-Z (0x1A)"},
      {"a line that is no S-record",
       srec(1, 0, {1}) + ":0100000011EE\n",
       0,
       {},
       "t.srec:2:1: error: expected 'S' to start an S-record, found \":\""},
      {"one past 0xFFFFFFFF",
       srec(3, 0xFFFFFFFF, {9, 8}),
       0,
       {},
       "t.srec:1:5: error: data record runs past address 0xFFFFFFFF: 2 bytes from 0xFFFFFFFF"},
      {"S5 that disagrees",
       srec(1, 0, {1}) + srec(5, 2, {}),
       0,
       {},
       "t.srec:2:5: error: S5 record counts 2 data records, the file has 1 before it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each set of kernels must give the same image and, character for character, the same message,
    // so a fast path cannot differ from a plain one unnoticed.
    for (const LoaderKernels& kernels : kernelsOnThisMachine()) {
      SCOPED_TRACE(kernels.name);
      std::string message;
      FlatImage image;
      // The message is taken first, because `image` is assigned only when the load returns; after
      // a refusal it is still the empty one made above.
      message =
          testing_support::failureOf([&] { image = loadImageText(c.text, "t.srec", {}, kernels); });
      EXPECT_EQ(message, c.message);
      if (c.message.empty()) {
        EXPECT_EQ(image.start, c.start);
        EXPECT_EQ(image.bytes, testing_support::bytesOf(c.image));
      }
    }
  }
  // 65,537 data records, then an S5 that counts 1: the count is modulo 2^16.
  std::string many;
  // These records hold no data, so the check passes only if such records count too: 65,537 modulo
  // 65,536 is 1.
  for (unsigned k = 0; k <= 0x10000; ++k) many += srec(1, 0, {});
  EXPECT_EQ(testing_support::failureOf([&] { loadImageText(many + srec(5, 1, {}), "t.srec", {}); }),
            "");
}

// The image rules of Intel HEX hold: the lower address keeps its bytes, the
// later record at one address overlays, the fill, the options, the cap, and
// --strict refuses overlaps.
TEST(SRecord, BuildsTheImageByTheSameRules) {
  const std::string text =
      srec(1, 0x10, {1, 2, 3, 4}) + srec(1, 0x12, {5, 6, 7}) + srec(1, 0x10, {9}) + srec(9, 0, {});
  ImageOptions options;
  options.fill = 0xFF;
  // Without this the image would start at address 0, with 16 fill bytes ahead of the data.
  options.start = ImageOptions::Start::kLowest;
  EXPECT_EQ(loadImageText(text, "t.srec", options).bytes,
            testing_support::bytesOf({9, 2, 3, 4, 7}));
  // `options` stays strict from here on, which the check for a missing end record below relies on.
  options.strict = true;
  EXPECT_EQ(testing_support::failureOf([&] { loadImageText(text, "t.srec", options); }),
            "t.srec:2:5: error: data record gives the byte at 0x00000012, which line 1 gives "
            "already (a --strict check)");
  // No end record is needed by default; --strict refuses a file cut short.
  EXPECT_EQ(loadImageText(srec(1, 0, {1}), "t.srec", {}).bytes, testing_support::bytesOf({1}));
  EXPECT_EQ(testing_support::failureOf([&] { loadImageText(srec(1, 0, {1}), "t.srec", options); }),
            "t.srec:2:1: error: the file ends without a termination record (S7, S8 or S9; a "
            "--strict check)");
  // Padding after the end record: Ctrl-Z (DOS, XMODEM) and NUL bytes, in
  // both modes.
  for (const bool strict : {false, true}) {
    // Set on each pass, as `options` is still strict from the checks above. Padding is accepted
    // only after the end record: a Ctrl-Z before it is refused in the test above.
    options.strict = strict;
    for (const std::string& padding : {std::string("\x1A"), std::string("\x1A\x1A\x1A\n"),
                                       std::string(7, '\0'), std::string(" \x1A\0\t\r\n\x1A")}) {
      // Prints the control bytes as escapes, so that a failure shows which padding it was.
      SCOPED_TRACE(testing::PrintToString(padding));
      EXPECT_EQ(loadImageText(srec(1, 0, {1}) + srec(9, 0, {}) + padding, "t.srec", options).bytes,
                "\x01");
    }
  }
  // S3 records, as an S1 address has 16 bits and cannot reach 0x200000. The byte there makes the
  // span 0x200001 bytes, the smallest that exceeds 2 MiB (0x200000). The options are the defaults,
  // so the lack of an end record is not what stops the load.
  EXPECT_EQ(testing_support::failureOf(
                [&] { loadImageText(srec(3, 0, {1}) + srec(3, 0x200000, {2}), "t.srec", {}); }),
            "t.srec:2:5: error: data too far apart for one image: this record reaches 0x00200001, "
            "line 1 starts it at 0x00000000: 0x200001 bytes, more than 2 MiB, the --max-size in "
            "force (--split writes each region apart; --end=ADDRESS keeps the part below "
            "ADDRESS)");
}

}  // namespace
