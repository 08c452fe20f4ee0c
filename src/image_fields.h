// Fields written into the image itself: its length and its CRC, where the
// application's linker script keeps a slot for them.
#pragma once

#include <cstdint>
#include <optional>

#include "crc.h"
#include "image.h"

// --length-at, --crc-at and --field-order: the absolute addresses of the
// fields, and their byte order.
struct ImageFields {
  std::optional<std::uint64_t> lengthAt;  // a 32-bit length
  std::optional<std::uint64_t> crcAt;     // the CRC's 16 or 32 bits
  bool bigEndian = false;
};

// The CRC of every byte of `image` but those of the CRC's own field, in
// address order: what the chip computes over the image it checks. Without
// a CRC field, the CRC of the whole image.
std::uint32_t crcOutsideField(const FlatImage& image, CrcAlgorithm algorithm,
                              const ImageFields& fields);

// The CRC the header names: the one writeFields stored at --crc-at, read
// back, else the CRC of the whole image.
std::uint32_t imageCrc(const FlatImage& image, CrcAlgorithm algorithm, const ImageFields& fields);

// With --split: the region as an image of its own, and the fields that lie
// in it.
FlatImage regionImage(const RegionSet& image, const Region& region);
ImageFields fieldsIn(const Region& region, const ImageFields& fields);

// Writes the length (first, so that the CRC covers it) and then the CRC of
// `algorithm` into `image`, over whatever the slots held. Throws Failure
// "error: --crc-at=...: ..." for a field that does not lie wholly inside
// the image, fields that overlap, and with crc32-stm32 a CRC slot that does
// not start on one of the image's 32-bit words.
void writeFields(FlatImage& image, CrcAlgorithm algorithm, const ImageFields& fields);
// With --split, each field goes into the region that holds its address,
// and its length and CRC are that region's; a field in no region is
// refused.
void writeFields(RegionSet& image, CrcAlgorithm algorithm, const ImageFields& fields);
