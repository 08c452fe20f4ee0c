// Writes an image as the records a programmer flashes: Intel HEX or
// Motorola S-records, made a piece at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output_text.h"

// Bytes that lie one after another from `address`.
struct Span {
  std::uint64_t address = 0;
  std::string_view bytes;
};

// Where the program starts: a linear address, or with `segment` the CS:IP
// pair of an Intel HEX start segment address record (CS in the upper half).
struct EntryAddress {
  bool given = false;
  bool segment = false;
  std::uint32_t value = 0;
  // The linear address it names.
  std::uint32_t linear() const { return segment ? (value >> 16) * 16 + (value & 0xFFFF) : value; }
};

// The most data bytes an S1, S2 or S3 record holds (`addressBytes` 2, 3, 4).
constexpr unsigned srecMostBytes(unsigned addressBytes) { return 254 - addressBytes; }

// The address bytes of the S-records that hold `spans` and name `entry`:
// 2 (S1, S9) while every address fits 16 bits, 3 (S2, S8) while it fits
// 24, else 4 (S3, S7).
unsigned srecAddressBytes(const std::vector<Span>& spans, const EntryAddress& entry);

// The Intel HEX text of `spans` (in address order, none past 0xFFFFFFFF):
// data records of at most `recordBytes` (1 to 255) each, none across a
// 64 KiB boundary, an extended linear address record where the upper half
// of the address changes, then the start record of `entry` (03 for a
// segment's, 05 otherwise) if given, and the end record; CR LF line ends.
// The bytes `spans` views must outlive it.
OutputText ihexText(std::vector<Span> spans, EntryAddress entry, unsigned recordBytes);

// The S-record text of `spans` (in address order, none past 0xFFFFFFFF):
// an S0 record holding `name` (its first 252 bytes), data records of the type srecAddressBytes
// gives, of at most `recordBytes` (1 to srecMostBytes of that type) each,
// the S5 record that counts them (S6 past 65535; none past 2^24 - 1), and
// the S9, S8 or S7 record with `entry`'s address, or 0. CR LF line ends.
// The bytes `spans` views must outlive it.
OutputText srecText(std::vector<Span> spans, EntryAddress entry, unsigned recordBytes,
                    std::string name);
