// Records: reads the fields of one line by their columns.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ihex_lines.h"
#include "loader_kernels.h"

struct Record {
  std::uint32_t type = 0;
  std::uint32_t count = 0;    // data records: the byte count
  std::uint32_t address = 0;  // data records: the address field
  std::uint32_t value = 0;    // extended segment and linear address records: their field
  // Data records: the data bytes, then room the kernels may write to.
  std::array<unsigned char, 255 + kKernelReach> bytes{};
};

// Reads `line` into `record`: the record type, then for a data record the
// byte count, the address and the data bytes in order, for an extended
// segment or linear address record its address field, for any other type
// nothing more. Columns are counted in characters from 0; the start code and
// the checksum are never read. Throws Failure
// "NAME:LINE:COLUMN: error: ..." for the first fault in that order, where
// NAME is `shownName`.
void readRecord(const Line& line, const std::string& shownName, const LoaderKernels& kernels,
                Record& record);
