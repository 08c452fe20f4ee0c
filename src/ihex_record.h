// Intel HEX records: reads the fields of one line by their columns, the
// usual way and the careful one (--strict).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "hex_digits.h"
#include "line_reader.h"
#include "loader_kernels.h"
#include "record.h"

// Where a line first breaks the rules, for its message.
struct RecordFault {
  enum Kind { kBlank, kTooShort, kNotHex } kind;
  std::size_t column;  // where the field starts
  std::size_t width;   // of the field, for kNotHex
  std::size_t need;    // characters the line needs, for kTooShort
  const char* what;    // the field, or for kTooShort the record
  std::size_t byte;    // for a data byte, its number from 1
};

// The data bytes of a record whose digits did not all decode, a byte at a
// time up to the first that is missing or no digit: false, with `fault` set.
KESTRABYNE_COLD bool findDataFault(std::string_view columns, Record& record, RecordFault& fault);

// readRecordFields for a record of any type but data: the address field of
// an extended or start address record, nothing for another type. Out of the
// line, since data records are nearly all of a file; not cold, which costs
// the data records' path some instructions.
KESTRABYNE_NOINLINE bool readAddressFields(std::string_view columns, Record& record,
                                           RecordFault& fault);

// The rules, on `columns`, a text with one byte per column and kLinePad
// bytes that may be read after it: the record type, then for a data record
// the byte count, the address and the data bytes in order, for an extended
// segment or linear address record its address field, for a start
// segment or linear address record its address where it is one, for any
// other type nothing more. Columns are counted from 0; the start code and the checksum
// are never read. False at the first fault, with `fault` set. Inline, since
// it runs for every line.
inline bool readRecordFields(std::string_view columns, const LoaderKernels& kernels, Record& record,
                             RecordFault& fault) {
  const char* at = columns.data();
  if (columns.empty()) {
    fault = {RecordFault::kBlank, 0, 0, 0, "", 0};
    return false;
  }
  if (columns.size() < 9) {
    fault = {RecordFault::kTooShort, 7, 0, 9, "record", 0};
    return false;
  }
  const std::uint32_t type = hexPair(at + 7);
  if (type == 0) {
    fault = {RecordFault::kNotHex, 7, 2, 0, "record type", 0};
    return false;
  }
  record.type = type & 0xFF;
  if (record.type == 0x00) {
    const std::uint32_t count = hexPair(at + 1), high = hexPair(at + 3), low = hexPair(at + 5);
    if (count == 0) {
      fault = {RecordFault::kNotHex, 1, 2, 0, "byte count", 0};
      return false;
    }
    if ((high & low) == 0) {
      fault = {RecordFault::kNotHex, 3, 4, 0, "address", 0};
      return false;
    }
    record.count = count & 0xFF;
    record.address = (high & 0xFF) << 8 | (low & 0xFF);
    return (columns.size() >= 9 + 2 * std::size_t{record.count} &&
            kernels.decodeHex(at + 9, record.count, record.bytes.data())) ||
           findDataFault(columns, record, fault);
  }
  return readAddressFields(columns, record, fault);
}

// readRecord for a line with characters of several bytes: the rules on a
// copy of it with one byte per character.
KESTRABYNE_COLD void readRecordOfCharacters(Line line, const std::string& shownName,
                                            const LoaderKernels& kernels, Record& record);

// Throws Failure "NAME:LINE:COLUMN: error: ..." for `fault` in `line`, NAME
// being `shownName`.
[[noreturn]] KESTRABYNE_COLD void reportRecordFault(const RecordFault& fault, Line line,
                                                    const std::string& shownName);

// Reads `line` into `record` by the rules above, the columns counted in
// characters. False for a blank line, whose message depends on what follows
// it; throws Failure "NAME:LINE:COLUMN: error: ..." for any other fault,
// where NAME is `shownName`.
inline bool readRecord(const Line& line, const std::string& shownName, const LoaderKernels& kernels,
                       Record& record) {
  // The line is its own columns when each of its characters is one byte, as
  // the line stage has told.
  RecordFault fault;
  if (!line.singleBytes) {
    readRecordOfCharacters(line, shownName, kernels, record);
  } else if (!readRecordFields(line.text, kernels, record, fault)) {
    if (fault.kind == RecordFault::kBlank || isBlankLine(line.text)) return false;
    reportRecordFault(fault, line, shownName);
  }
  return true;
}

// Throws Failure for the blank line `line`: "blank line before the
// end-of-file record", or, when no more than blank lines follow it to the
// end (`restIsBlank`), "blank line at the end of a file with no end-of-file
// record".
[[noreturn]] KESTRABYNE_COLD void refuseBlankLine(Line line, bool restIsBlank,
                                                  const std::string& shownName);

// --strict: the checks of every record in full, which the rules above leave
// out. The start code is ':'; the byte count, the address and the checksum
// are hex digits; the type is 00 to 05, with the byte count its type has
// and, but for data, the address 0000; the checksum is right; only blanks
// and tabs follow it. Throws Failure "NAME:LINE:COLUMN: error: ... (a
// --strict check)" for the first fault on `line`, which readRecord has read
// into `record`.
void checkRecordStrictly(Line line, const Record& record, const std::string& shownName);

// checkRecordStrictly for the usual line, inline since it runs for every
// line: a data record whose line ends with its checksum, which is right.
// False for any other line, which checkRecordStrictly then checks in full.
inline bool isStrictlyRightDataRecord(const Line& line, const Record& record) {
  const std::string_view text = line.text;
  const std::size_t checksumAt = 9 + 2 * std::size_t{record.count};
  if (record.type != 0x00 || !line.singleBytes || text[0] != ':' || text.size() != checksumAt + 2) {
    return false;
  }
  const std::uint32_t checksum = hexPair(text.data() + checksumAt);
  unsigned sum = record.count + (record.address >> 8) + (record.address & 0xFF) + (checksum & 0xFF);
  for (std::size_t k = 0; k < record.count; ++k) sum += record.bytes[k];
  return checksum != 0 && (sum & 0xFF) == 0;
}
