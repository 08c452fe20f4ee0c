// The payloads the benchmarks measure, made the same way on every run.
#pragma once

#include <cstdint>
#include <string>

namespace bench_inputs {

// A full 64 KiB image as 4096 records of 16 bytes.
std::string fullImage();
// The largest image: one record of 255 bytes at 0xFFFF.
std::string largestImage();
// About `bytes` of records over one 64 KiB image, most of them repeating or
// overlapping others: the kind of file that concatenated or patched images make.
std::string stress(std::size_t bytes);

// An application of `bytes` at 0x08000000 as objcopy writes it: 16-byte
// records ending in CR LF, an extended linear address record ahead of each
// 64 KiB, and a start linear address record before the end. With `repeats`,
// all records but the end-of-file one come that many times, as when images
// are concatenated; `lineEnd` replaces CR LF.
std::string application(std::size_t bytes, unsigned repeats = 1, const char* lineEnd = "\r\n",
                        std::uint64_t base = 0x08000000);

// An AVR program as avr-objcopy writes it whole: `flash` bytes from 0, 4 KiB
// of EEPROM at 0x810000 and three fuse bytes at 0x820000, in objcopy's
// records; the regions --split keeps apart.
std::string avrRegions(std::size_t flash);

// The same application's bytes as objcopy -O srec writes them: a header
// record, S3 records of 16 bytes ending in CR LF, and S7; with `repeats`,
// the data records come that many times, and the file ends in S9.
std::string sRecords(std::size_t bytes, unsigned repeats = 1);

}  // namespace bench_inputs
