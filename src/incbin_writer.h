// Writes the incbin form: C source whose file-scope assembly takes the
// image's bytes from a file of their own, which compiles in a blink.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "header_writer.h"
#include "image.h"
#include "output_text.h"

// The bytes file of the C file `outputFile`: its name with ".bin" added,
// both as the folder holds them where they exist (storedName), so that the
// bytes file follows the name the C file keeps.
std::string bytesFileOf(const std::string& outputFile);

// The C source that defines the array `arrayName` of `length` bytes,
// assembled from `bytesPath` (.incbin), in the section and with the
// alignment of `attributes`, with `arrayName`Size; it fails to assemble
// when that file does not hold exactly `length` bytes, and to compile for a
// target whose objects are not ELF, COFF or Mach-O (and with MSVC, which
// assembles no .incbin). It names the bytes' CRC-32, `crc32`,
// so that it changes whenever they do: a build that knows nothing of the
// bytes file compiles it again then. It names that file by its last name
// alone, the same text wherever the files are: the assembler finds it in
// the folder the compile runs in, or in an -I folder. CR LF line ends, as
// the array's.
std::string incbinText(const std::string& arrayName, std::uint64_t length,
                       const std::string& bytesPath, const HeaderAttributes& attributes,
                       std::uint32_t crc32);

// With --split: the same for each of `regions`, the array
// `arrayName`_regionK assembled from its part of `bytesPath` (which holds
// the regions one after another, `length` bytes in all), then the table of
// the regions, its count and `arrayName`Size, made piece by piece as it is
// written; all but `bytesPath` must outlive it.
OutputText incbinRegionsText(const std::string& arrayName, const std::vector<Region>& regions,
                             std::uint64_t length, const std::string& bytesPath,
                             const HeaderAttributes& attributes, std::uint32_t crc32, bool packed);
