// Fields written into the image itself: its length and its CRC, where the
// application's linker script keeps a slot for them.
#pragma once

#include <cstdint>
#include <optional>

#include "crc.h"
#include "image.h"

// --crc-over: the bytes from `from` up to `to`, `to` left out.
struct CrcRange {
  std::uint64_t from, to;
};

// --length-at, --crc-at, --crc-over and --field-order: the absolute
// addresses of the fields, the range their length and CRC cover (without
// one, the whole image, or with --split the field's region), and their
// byte order.
struct ImageFields {
  std::optional<std::uint64_t> lengthAt;  // a 32-bit length
  std::optional<std::uint64_t> crcAt;     // the CRC's 16 or 32 bits
  std::optional<CrcRange> crcOver;
  bool bigEndian = false;
};

// The CRC of every byte of `image` but those of the CRC's own field, in
// address order: what the chip computes over the image it checks. With
// --crc-over, of the range's bytes alone (the field excepted where it lies
// in the range); without a CRC field, of the whole image or range. Expects
// the fields checked, as writeFields checks them.
std::uint32_t crcOutsideField(const FlatImage& image, CrcAlgorithm algorithm,
                              const ImageFields& fields);

// The CRC the header names: the one writeFields stored at --crc-at, read
// back, else the CRC of the whole image, or with --crc-over of the range.
std::uint32_t imageCrc(const FlatImage& image, CrcAlgorithm algorithm, const ImageFields& fields);
// With --split: the CRC of every region's bytes in turn, or with
// --crc-over the range's (which lies in one region), as --crc-at stores it.
std::uint32_t imageCrc(const RegionSet& image, CrcAlgorithm algorithm, const ImageFields& fields);

// With --split: the region as an image of its own, and the fields that lie
// in it (never the range of --crc-over).
FlatImage regionImage(const RegionSet& image, const Region& region);
ImageFields fieldsIn(const Region& region, const ImageFields& fields);

// Writes the length (first, so that the CRC covers it) and then the CRC of
// `algorithm` into `image`, over whatever the slots held: the image's, or
// with --crc-over the range's length and CRC. Throws Failure
// "error: --crc-at=...: ..." for a field that does not lie wholly inside
// the image, fields that overlap, a range that does not lie inside the
// image, a CRC slot partly inside the range, and with crc32-stm32 a CRC
// slot that does not start on one of the image's (or the range's) 32-bit
// words, or a range of no whole words.
void writeFields(FlatImage& image, CrcAlgorithm algorithm, const ImageFields& fields);
// With --split, each field goes into the region that holds its address,
// and its length and CRC are that region's, or with --crc-over the
// range's, which must lie in one region; a field in no region is refused.
void writeFields(RegionSet& image, CrcAlgorithm algorithm, const ImageFields& fields);
