// S-records: reads one line of a Motorola S-record file into the records the
// image stage takes, checking all of it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ihex_record.h"
#include "line_reader.h"
#include "loader_kernels.h"

// What an S-record file has shown so far, for the records that count the
// data records or end the file.
struct SRecordFile {
  std::uint64_t dataRecords = 0;  // S1, S2 and S3 records read
  std::size_t endLine = 0;        // of the S7, S8 or S9 record, 0 before it
  std::uint32_t high = 0;         // the upper 16 bits of the last data record's address
  bool highKnown = false;
};

// The record `line` holds, for the image stage: `base` is set to an
// extended linear address record when a data record's address needs another
// upper half than the last one's, and `record` to the data record itself
// (its address the lower 16 bits) or to a record of no type the image
// stage places (header, count, end, or a data record without data). A
// record is S, a type digit, a byte count, an address of 2, 3 or 4 bytes,
// data and a checksum; the count is that of the bytes after it and agrees
// with the line, whose digits are all hex; the checksum is verified. Blank
// lines are skipped (false), and after the end record only blank lines
// may follow. Throws Failure "NAME:LINE:COLUMN: error: ..." for the first
// fault, NAME being `shownName`.
bool readSRecord(const Line& line, const std::string& shownName, const LoaderKernels& kernels,
                 SRecordFile& file, Record& base, bool& baseChanged, Record& record);
