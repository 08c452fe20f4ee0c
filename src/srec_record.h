// S-records: reads one line of a Motorola S-record file into the records the
// image stage takes, checking all of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hex_digits.h"
#include "line_reader.h"
#include "loader_kernels.h"
#include "record.h"

// What an S-record file has shown so far, for the records that count the
// data records or end the file.
struct SRecordFile {
  std::uint64_t dataRecords = 0;  // S1, S2 and S3 records read
  std::size_t endLine = 0;        // of the S7, S8 or S9 record, 0 before it
  // The upper 16 bits of the last data record's address; kNoHigh before the
  // first and after the end record, so that the usual record's reading
  // never passes then.
  static constexpr std::uint32_t kNoHigh = 0x10000;
  std::uint32_t high = kNoHigh;
};

// The record `line` holds, for the image stage: `base` is set to an
// extended linear address record when a data record's address needs another
// upper half than the last one's, and `record` to the data record itself
// (its address the lower 16 bits), to a start linear address record for
// an S7, S8 or S9 record, or to a record of no type the image stage places
// (header, count, or a data record without data). A
// record is S, a type digit, a byte count, an address of 2, 3 or 4 bytes,
// data and a checksum; the count is that of the bytes after it and agrees
// with the line, whose digits are all hex; the checksum is verified. Blank
// lines are skipped (false), and after the end record only blank lines
// may follow. Throws Failure "NAME:LINE:COLUMN: error: ..." for the first
// fault, NAME being `shownName`.
bool readSRecord(Line line, const std::string& shownName, const LoaderKernels& kernels,
                 SRecordFile& file, Record& base, bool& baseChanged, Record& record);

// readSRecord for the usual line, inline since it runs for every line: an
// S1, S2 or S3 record with data, its digits up to the line's end, its
// checksum right, under the upper half of the address the last one had.
// False for any other line, which readSRecord then reads; nothing but
// record.bytes is changed then.
inline bool readUsualSRecord(const Line& line, const LoaderKernels& kernels, SRecordFile& file,
                             Record& record) {
  const std::string_view text = line.text;
  const char* at = text.data();
  if (text.size() < 12 || (at[0] | 0x20) != 's') return false;
  const auto type = static_cast<unsigned>(at[1] - '1');  // S1, S2, S3: 0, 1, 2
  const std::uint32_t countPair = hexPair(at + 2);
  const std::size_t count = countPair & 0xFF;
  const std::size_t addressBytes = type + 2;
  // A count that is no digits gives 0 and no line of 4 characters comes
  // here; a character of several bytes is no digit, which the kernel finds.
  if (type > 2 || text.size() != 4 + 2 * count || count < addressBytes + 2) return false;
  // The whole record from its count on, decoded and summed at once: the
  // checksum makes the sum 0xFF.
  unsigned char* bytes = record.bytes.data();
  unsigned sum = 0;
  if (!kernels.decodeHexSum(at + 2, count + 1, bytes, sum) || (sum & 0xFF) != 0xFF) return false;
  // The four bytes after the count, the first highest; an S1 or S2
  // record's data follow its address sooner.
  const std::uint32_t word = std::uint32_t{bytes[1]} << 24 | std::uint32_t{bytes[2]} << 16 |
                             std::uint32_t{bytes[3]} << 8 | bytes[4];
  const std::uint32_t address = word >> (8 * (2 - type));
  const std::size_t dataCount = count - addressBytes - 1;
  if ((address >> 16) != file.high || std::uint64_t{address} + dataCount > 0x100000000) {
    return false;
  }
  ++file.dataRecords;
  record.type = 0x00;
  record.address = address & 0xFFFF;
  record.count = static_cast<std::uint32_t>(dataCount);
  record.first = static_cast<std::uint32_t>(1 + addressBytes);
  return true;
}
