// A record of any format as the image stage takes it: its type, address
// and bytes.
#pragma once

#include <array>
#include <cstdint>

#include "loader_kernels.h"

// The type is Intel HEX's: 0x00 data, 0x01 end of file, 0x02 and 0x04 the
// extended segment and linear address records, 0x03 and 0x05 the start
// segment and linear address records; the S-record reader gives its
// records in those terms.
struct Record {
  std::uint32_t type = 0;
  std::uint32_t count = 0;    // data records: the byte count
  std::uint32_t address = 0;  // data records: the address field
  std::uint32_t value = 0;    // extended segment and linear address records: their field
  // Data records: the data bytes from bytes[first] on, then room the
  // kernels may write to; an S-record's are decoded after its count and
  // address.
  std::uint32_t first = 0;
  std::array<unsigned char, 256 + kKernelReach> bytes{};
  // Start records (03, 05; an S7, S8 or S9 record is given as an 05): whether
  // `value` holds the start address they give (CS:IP for an 03).
  bool started = false;
};

// The base an extended segment address record (0x02) or extended linear
// address record (0x04) sets: its field times 16, or times 65536.
inline std::uint64_t baseOf(const Record& record) {
  return std::uint64_t{record.value} << (record.type == 0x02 ? 4 : 16);
}
