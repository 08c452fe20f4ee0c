// Record writers: the exact records of a small image, and on a table of
// shapes, every record read back by a decoder of the test's own.
#include "record_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

// The sink returns true for every piece, so the writer is never asked to stop and the result is
// the whole text.
std::string textOf(const OutputText& text) {
  std::string out;
  text([&](std::string_view piece) {
    out += piece;
    return true;
  });
  return out;
}

// Byte k is (from + 7k) mod 256. As 7 is odd, 256 bytes in a row all differ, so a byte read back
// at a slightly wrong address shows up as a mismatch.
std::string counting(std::size_t n, unsigned from = 0) {
  std::string bytes;
  for (std::size_t k = 0; k < n; ++k) bytes += static_cast<char>((from + k * 7) & 0xFF);
  return bytes;
}

TEST(RecordWriter, WritesTheRecordsObjcopyWould) {
  std::string twenty;
  for (int k = 0; k < 20; ++k) twenty += static_cast<char>(k);
  const std::vector<Span> spans{{0xFFF8, twenty}};
  // The 20 bytes from 0xFFF8 are cut after 8, where the low 16 bits of the address run out. A type
  // 04 record then sets the upper half to 0001, and the other 12 bytes start at 0000.
  EXPECT_EQ(textOf(ihexText(spans, {true, false, 0x12345}, 16)),
            ":08FFF8000001020304050607E5\r\n"
            ":020000040001F9\r\n"
            ":0C00000008090A0B0C0D0E0F1011121352\r\n"
            ":04000005000123458E\r\n"
            ":00000001FF\r\n");
  // With the second flag set, the entry is written as segment 1234 and offset 0010 in a type 03
  // record, not as a linear address in type 05.
  EXPECT_EQ(textOf(ihexText({}, {true, true, 0x12340010}, 16)),
            ":0400000312340010A3\r\n:00000001FF\r\n");
  // S-records carry the full address, so the first one runs across 0x10000 with all 16 bytes. Its
  // count is 0x14: 3 address bytes, 16 of data and 1 checksum.
  EXPECT_EQ(textOf(srecText(spans, {true, false, 0x12345}, 16, "fw")),
            "S005000066771D\r\n"
            "S21400FFF8000102030405060708090A0B0C0D0E0F7C\r\n"
            "S20801000810111213A8\r\n"
            "S5030002FA\r\n"
            "S80401234592\r\n");
  // No entry: the end record names 0, and an image of 16-bit addresses takes S1 and S9.
  EXPECT_EQ(textOf(srecText({}, {}, 16, "")), "S0030000FC\r\nS5030000FC\r\nS9030000FC\r\n");
}

// What a decoder of the test's own reads back: the bytes by address, the
// entry, and the record types seen; each record's checksum and count
// checked, and no Intel HEX record across a 64 KiB boundary.
struct Decoded {
  std::map<std::uint64_t, unsigned char> bytes;
  std::uint64_t entry = 0;
  std::string types;  // each record's type once, in the order first seen
  std::size_t longest = 0;
  // The first is tallied by the decoder, the second is what the S5 or S6 record claims; both stay
  // 0 for Intel HEX.
  std::uint64_t dataRecords = 0, counted = 0;
  std::string header;
};

// Takes the hex digits alone, so callers first cut off the ":" or the "S" and its type digit.
std::vector<unsigned> lineBytes(const std::string& digits) {
  std::vector<unsigned> out;
  for (std::size_t k = 0; k + 1 < digits.size(); k += 2) {
    out.push_back(static_cast<unsigned>(std::stoul(digits.substr(k, 2), nullptr, 16)));
  }
  return out;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
    // EXPECT_NE does not end the function, and npos + 2 would wrap round to 1 and start the scan
    // over.
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

Decoded decodeIhex(const std::string& text) {
  Decoded out;
  std::uint64_t upper = 0;
  for (const std::string& line : linesOf(text)) {
    const std::vector<unsigned> b = lineBytes(line.substr(1));
    unsigned sum = 0;
    for (unsigned v : b) sum += v;
    // The checksum is the two's complement of the other bytes' sum, so adding it in gives 0 mod
    // 256.
    EXPECT_EQ(sum & 0xFF, 0u) << line;
    // The 5 are the count, two address bytes, the type and the checksum.
    EXPECT_EQ(b.size(), b[0] + 5u) << line;
    const unsigned type = b[3];
    if (out.types.find(static_cast<char>('0' + type)) == std::string::npos) {
      out.types += static_cast<char>('0' + type);
    }
    const unsigned address = b[1] << 8 | b[2];
    if (type == 0) {
      // Equality is allowed: 16 bytes at 0xFFF0 end exactly on the boundary.
      EXPECT_LE(address + b[0], 0x10000u) << line;
      out.longest = std::max<std::size_t>(out.longest, b[0]);
      for (unsigned k = 0; k < b[0]; ++k) {
        out.bytes[upper + address + k] = static_cast<unsigned char>(b[4 + k]);
      }
    } else if (type == 4) {
      // Holds for every data record until the next type 04; before the first one the base is 0.
      upper = std::uint64_t{b[4] << 8 | b[5]} << 16;
    } else if (type == 5 || type == 3) {
      const std::uint64_t value = std::uint64_t{b[4]} << 24 | b[5] << 16 | b[6] << 8 | b[7];
      // Type 03 holds segment and offset: 0xF0000100 gives 0xF000 * 16 + 0x0100 = 0xF0100.
      out.entry = type == 5 ? value : (value >> 16) * 16 + (value & 0xFFFF);
    }
  }
  return out;
}

Decoded decodeSrec(const std::string& text) {
  Decoded out;
  for (const std::string& line : linesOf(text)) {
    const std::vector<unsigned> b = lineBytes(line.substr(2));
    unsigned sum = 0;
    for (unsigned v : b) sum += v;
    // Here the checksum is the ones' complement, so the full sum ends in 0xFF, not 0 as in Intel
    // HEX.
    EXPECT_EQ(sum & 0xFF, 0xFFu) << line;
    // The count covers address, data and checksum but not itself.
    EXPECT_EQ(b.size(), b[0] + 1u) << line;
    const char type = line[1];
    if (out.types.find(type) == std::string::npos) out.types += type;
    const unsigned width = type == '0' || type == '1' || type == '5' || type == '9' ? 2
                           : type == '2' || type == '6' || type == '8'              ? 3
                                                                                    : 4;
    std::uint64_t address = 0;
    for (unsigned k = 0; k < width; ++k) address = address << 8 | b[1 + k];
    const std::size_t count = b[0] - width - 1;
    if (type == '0') {
      for (std::size_t k = 0; k < count; ++k) out.header += static_cast<char>(b[1 + width + k]);
    } else if (type >= '1' && type <= '3') {
      ++out.dataRecords;
      out.longest = std::max(out.longest, count);
      for (std::size_t k = 0; k < count; ++k) {
        out.bytes[address + k] = static_cast<unsigned char>(b[1 + width + k]);
      }
    } else if (type == '5' || type == '6') {
      // S5 and S6 have no data; their address field holds the number of data records.
      out.counted = address;
    } else {
      out.entry = address;
    }
  }
  return out;
}

struct ShapeCase {
  const char* name;
  std::vector<std::pair<std::uint64_t, std::size_t>> spans;  // address, length
  EntryAddress entry;
  unsigned recordBytes;
  const char* ihexTypes;
  const char* srecTypes;
};

TEST(RecordWriter, EveryRecordReadsBackAsTheSpans) {
  // Type strings follow first appearance: "4051" is a base record, data, linear entry, end.
  // 0x10020 one-byte records exceed the 0xFFFF that S5 can hold, hence S6. The record sizes 251
  // and 250 are the most that fit a count of 255 beside a checksum and 3 or 4 address bytes.
  const ShapeCase cases[] = {
      {"one record, one byte", {{0, 1}}, {}, 16, "01", "0159"},
      {"records of one byte across 64 KiB, S6's count",
       {{0xFFFF0, 0x10020}},
       {true, false, 0xFFFF0},
       1,
       "4051",
       "0268"},
      {"the longest S2 records, cut at each 64 KiB boundary in Intel HEX",
       {{0x1FF00, 0x20200}},
       {},
       251,
       "401",
       "0258"},
      {"spans with gaps under several bases, S3 by the highest byte",
       {{0x100, 40}, {0x8000FFF0, 0x30}, {0x80030000, 3}},
       {true, false, 0x80000101},
       32,
       "0451",
       "0357"},
      {"a segment's entry, S2 for its linear address",
       {{0x10, 17}},
       {true, true, 0xF0000100},
       16,
       "031",
       "0258"},
      {"the highest address, 0xFFFFFFFF", {{0xFFFFFF00, 0x100}}, {}, 250, "401", "0357"},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> held;
    // Reserving keeps the strings from moving as more are added, so a span that merely refers to
    // its bytes stays valid.
    held.reserve(c.spans.size());
    std::vector<Span> spans;
    std::map<std::uint64_t, unsigned char> expected;
    for (const auto& [address, length] : c.spans) {
      held.push_back(counting(length, static_cast<unsigned>(address)));
      spans.push_back({address, held.back()});
      for (std::size_t k = 0; k < length; ++k) {
        expected[address + k] = static_cast<unsigned char>(held.back()[k]);
      }
    }
    const Decoded ihex = decodeIhex(textOf(ihexText(spans, c.entry, c.recordBytes)));
    EXPECT_EQ(ihex.bytes, expected);
    EXPECT_EQ(ihex.entry, c.entry.given ? c.entry.linear() : 0);
    EXPECT_EQ(ihex.types, c.ihexTypes);
    // Only an upper bound, since a cut at 64 KiB can leave every record shorter.
    EXPECT_LE(ihex.longest, c.recordBytes);
    const Decoded srec = decodeSrec(textOf(srecText(spans, c.entry, c.recordBytes, "app")));
    EXPECT_EQ(srec.bytes, expected);
    EXPECT_EQ(srec.entry, c.entry.given ? c.entry.linear() : 0);
    EXPECT_EQ(srec.types, c.srecTypes);
    EXPECT_EQ(srec.header, "app");
    EXPECT_EQ(srec.counted, srec.dataRecords & 0xFFFFFF);
    // Exact, as nothing is cut at 64 KiB. A new case with several spans needs one of at least
    // recordBytes, or the total size will not match the longest record.
    EXPECT_EQ(srec.longest, std::min<std::size_t>(c.recordBytes, expected.size()));
  }
}

TEST(RecordWriter, HandsTheTextOnInPiecesAndStopsWhenAsked) {
  const std::string bytes = counting(std::size_t{3} << 20);
  const std::vector<Span> spans{{0x08000000, bytes}};
  for (const OutputText& text : {ihexText(spans, {}, 16), srecText(spans, {}, 16, "x")}) {
    std::size_t pieces = 0, largest = 0;
    std::string whole;
    text([&](std::string_view piece) {
      ++pieces;
      largest = std::max(largest, piece.size());
      whole += piece;
      return true;
    });
    EXPECT_GT(pieces, 4u);
    EXPECT_LE(largest, (std::size_t{1} << 20) + 1024);
    std::size_t asked = 0;
    // Runs the same text a second time. The sink accepts the first piece and refuses the second,
    // after which the call must return false without offering a third.
    EXPECT_FALSE(text([&](std::string_view) { return ++asked < 2; }));
    EXPECT_EQ(asked, 2u);
  }
  // The S0 record holds at most 252 bytes of a long name.
  const Decoded srec = decodeSrec(textOf(srecText({}, {}, 16, std::string(300, 'n'))));
  // 2 address bytes, 252 of name and 1 checksum make 255, the largest count one byte can hold.
  EXPECT_EQ(srec.header, std::string(252, 'n'));
}

}  // namespace
