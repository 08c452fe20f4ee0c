// The length and the CRC written into the image, in the byte order asked.
#include "image_fields.h"

#include <string>
#include <string_view>
#include <utility>

#include "failure.h"
#include "text.h"

namespace {

constexpr std::uint64_t kLengthBytes = 4;

// The CRC's bytes; none without a CRC (a run without --crc has no --crc-at).
std::uint64_t crcBytes(CrcAlgorithm algorithm) {
  if (algorithm == CrcAlgorithm::kNone) return 0;
  return static_cast<std::uint64_t>(crcDigits(algorithm)) / 2;
}

// The range as the options write it.
std::string rangeText(const CrcRange& range) {
  return "--crc-over=" + hexNumber(range.from) + ".." + hexNumber(range.to);
}

// Where `whole` (the image, or with --split a region) lies, for a message.
std::string spanText(const Region& part, const std::string& whole) {
  return part.length == 0 ? "the " + whole + " is empty"
                          : "the " + whole + " lies from " + hexNumber(part.start) + " to " +
                                hexNumber(part.stop() - 1);
}

// The field's offset in the bytes that hold `part`; Failure when its
// `width` bytes from `address` (the option `option`) do not all lie in it.
// `part` is the whole image or, with --split, a region (`whole`).
std::size_t offsetOf(const Region& part, const char* option, std::uint64_t address,
                     std::uint64_t width, const char* what, const std::string& whole) {
  const std::uint64_t length = part.length;
  if (address < part.start || address - part.start > length ||
      length - (address - part.start) < width) {
    throw Failure(std::string(option) + "=" + hexNumber(address) + ": the " + what + "'s " +
                  std::to_string(width) + " bytes from there do not lie inside the " + whole +
                  " (" + spanText(part, whole) + ")");
  }
  return part.offset + static_cast<std::size_t>(address - part.start);
}

// Where byte k (from the least significant) of a field at `offset` lies.
std::size_t placeOf(std::uint64_t offset, std::uint64_t width, std::uint64_t k, bool bigEndian) {
  // For a 4-byte field at offset 8, byte 0 goes to 11 when big-endian and to 8 when little-endian.
  // Both put and get go through here, so what one stores the other reads back.
  return static_cast<std::size_t>(offset + (bigEndian ? width - 1 - k : k));
}

void put(std::string& bytes, std::uint64_t offset, std::uint64_t width, std::uint32_t value,
         bool bigEndian) {
  for (std::uint64_t k = 0; k < width; ++k) {
    bytes[placeOf(offset, width, k, bigEndian)] = static_cast<char>((value >> (8 * k)) & 0xFF);
  }
}

std::uint32_t get(const std::string& bytes, std::uint64_t offset, std::uint64_t width,
                  bool bigEndian) {
  std::uint32_t value = 0;
  for (std::uint64_t k = 0; k < width; ++k) {
    value |= std::uint32_t{static_cast<unsigned char>(bytes[placeOf(offset, width, k, bigEndian)])}
             << (8 * k);
  }
  return value;
}

// The CRC of the `covered` bytes of `bytes` but the `width` bytes of a
// slot at `slot` (an offset in `bytes`), where the slot lies among them.
std::uint32_t crcBeside(CrcAlgorithm algorithm, std::string_view bytes, const Region& covered,
                        std::optional<std::size_t> slot, std::uint64_t width) {
  const std::string_view span = bytes.substr(covered.offset, covered.length);
  if (!slot || *slot < covered.offset || *slot - covered.offset >= covered.length) {
    return crcOf(algorithm, span);
  }
  const std::size_t at = *slot - covered.offset;
  return crcOf(algorithm, span.substr(0, at), span.substr(at + static_cast<std::size_t>(width)));
}

// The flat image as the one region it is.
Region wholeOf(const FlatImage& image) {
  return {image.start, 0, image.bytes.size(), image.bytes.size()};
}

// The range's bytes as a region of `part`, which holds them.
Region spanOf(const Region& part, const CrcRange& range) {
  const auto length = static_cast<std::size_t>(range.to - range.from);
  return {range.from, part.offset + static_cast<std::size_t>(range.from - part.start), length,
          length};
}

bool holds(const Region& part, std::uint64_t address) {
  return address >= part.start && address < part.stop();
}

bool holdsRange(const Region& part, const CrcRange& range) {
  return range.from >= part.start && range.to <= part.stop();
}

// The regions of --split, for a message.
std::string regionsText(const std::vector<Region>& regions) {
  std::string text;
  for (const Region& region : regions) {
    text += (text.empty() ? "" : ", ") + hexNumber(region.start) + " to " +
            hexNumber(region.stop() - 1);
  }
  return text.empty() ? std::string("there are none") : "the regions lie from " + text;
}

// A field of --split that no region holds.
[[noreturn]] void refuseOutsideRegions(const std::vector<Region>& regions, const char* option,
                                       std::uint64_t address) {
  throw Failure(std::string(option) + "=" + hexNumber(address) + ": no region holds it (" +
                regionsText(regions) + ")");
}

// The part of `parts` (the image's one, or with `split` the regions) that
// holds `address`, the option `option`'s.
const Region& partHolding(const std::vector<Region>& parts, bool split, const char* option,
                          std::uint64_t address) {
  if (!split) return parts.front();
  for (const Region& part : parts) {
    if (holds(part, address)) return part;
  }
  refuseOutsideRegions(parts, option, address);
}

// The range's bytes, in the part of `parts` that holds them all; Failure
// when none does.
Region rangeSpan(const std::vector<Region>& parts, bool split, const CrcRange& range) {
  for (const Region& part : parts) {
    if (holdsRange(part, range)) return spanOf(part, range);
  }
  if (!split) {
    throw Failure(rangeText(range) + ": the range does not lie inside the image (" +
                  spanText(parts.front(), "image") + ")");
  }
  throw Failure(rangeText(range) + ": no one region holds the range (" + regionsText(parts) + ")");
}

// Writes the fields into `bytes`, whose addresses lie in `parts`: the
// image's one part or, with `split`, its regions. Everything is checked
// before a byte changes.
void writeFieldsIn(std::string& bytes, const std::vector<Region>& parts, bool split,
                   CrcAlgorithm algorithm, const ImageFields& fields) {
  const std::string whole = split ? "region" : "image";
  std::optional<Region> range;
  if (fields.crcOver) {
    range = rangeSpan(parts, split, *fields.crcOver);
    if (algorithm == CrcAlgorithm::kCrc32Stm32 && range->length % 4 != 0) {
      throw Failure(rangeText(*fields.crcOver) +
                    ": crc32-stm32 reads the range as 32-bit words, and its " +
                    std::to_string(range->length) + " bytes are no multiple of 4");
    }
  }
  // Each field's part first: with --split, a field no region holds is
  // named before any field's bytes.
  const Region* lengthPart = nullptr;
  const Region* crcPart = nullptr;
  if (fields.lengthAt) lengthPart = &partHolding(parts, split, "--length-at", *fields.lengthAt);
  if (fields.crcAt) crcPart = &partHolding(parts, split, "--crc-at", *fields.crcAt);
  std::size_t lengthOffset = 0, crcOffset = 0;
  const std::uint64_t crcWidth = crcBytes(algorithm);
  if (fields.lengthAt) {
    lengthOffset =
        offsetOf(*lengthPart, "--length-at", *fields.lengthAt, kLengthBytes, "length", whole);
  }
  if (fields.crcAt) {
    crcOffset = offsetOf(*crcPart, "--crc-at", *fields.crcAt, crcWidth, "CRC", whole);
    const Region& covered = range ? *range : *crcPart;
    const std::uint64_t from = covered.start, to = covered.stop();
    const std::uint64_t at = *fields.crcAt;
    if (range && at < to && from < at + crcWidth && (at < from || at + crcWidth > to)) {
      throw Failure("--crc-at=" + hexNumber(at) + ": the CRC's " + std::to_string(crcWidth) +
                    " bytes from there lie partly inside the range of " +
                    rangeText(*fields.crcOver) + "; place them wholly inside it or outside it");
    }
    if (algorithm == CrcAlgorithm::kCrc32Stm32 && at >= from && at < to && (at - from) % 4 != 0) {
      throw Failure("--crc-at=" + hexNumber(at) + ": crc32-stm32 reads the " +
                    (range ? "range" : "image") + " as 32-bit words, and the CRC's slot starts " +
                    std::to_string((at - from) % 4) + " bytes into one");
    }
  }
  if (fields.lengthAt && fields.crcAt && *fields.lengthAt < *fields.crcAt + crcWidth &&
      *fields.crcAt < *fields.lengthAt + kLengthBytes) {
    throw Failure("--length-at=" + hexNumber(*fields.lengthAt) + " and --crc-at=" +
                  hexNumber(*fields.crcAt) + " overlap; give each field bytes of its own");
  }
  // The length first, so that a CRC over it covers it.
  if (fields.lengthAt) {
    const std::size_t length = range ? range->length : lengthPart->length;
    put(bytes, lengthOffset, kLengthBytes, static_cast<std::uint32_t>(length), fields.bigEndian);
  }
  if (fields.crcAt) {
    const std::uint32_t crc =
        crcBeside(algorithm, bytes, range ? *range : *crcPart, crcOffset, crcWidth);
    put(bytes, crcOffset, crcWidth, crc, fields.bigEndian);
  }
}

}  // namespace

std::uint32_t crcOutsideField(const FlatImage& image, CrcAlgorithm algorithm,
                              const ImageFields& fields) {
  const Region part = wholeOf(image);
  const Region covered = fields.crcOver ? spanOf(part, *fields.crcOver) : part;
  std::optional<std::size_t> slot;
  if (fields.crcAt) slot = static_cast<std::size_t>(*fields.crcAt - image.start);
  return crcBeside(algorithm, image.bytes, covered, slot, crcBytes(algorithm));
}

std::uint32_t imageCrc(const FlatImage& image, CrcAlgorithm algorithm, const ImageFields& fields) {
  if (!fields.crcAt) return crcOutsideField(image, algorithm, fields);
  return get(image.bytes, *fields.crcAt - image.start, crcBytes(algorithm), fields.bigEndian);
}

std::uint32_t imageCrc(const RegionSet& image, CrcAlgorithm algorithm, const ImageFields& fields) {
  if (!fields.crcOver) return crcOf(algorithm, image.bytes);
  for (const Region& region : image.regions) {
    if (!holdsRange(region, *fields.crcOver)) continue;
    ImageFields inside = fieldsIn(region, fields);
    inside.crcOver = fields.crcOver;
    // A slot in another region holds the same CRC, computed here.
    return imageCrc(regionImage(image, region), algorithm, inside);
  }
  throw Failure(rangeText(*fields.crcOver) + ": no one region holds the range (" +
                regionsText(image.regions) + ")");
}

FlatImage regionImage(const RegionSet& image, const Region& region) {
  FlatImage part;
  part.start = region.start;
  part.bytes = image.bytes.substr(region.offset, region.length);
  return part;
}

ImageFields fieldsIn(const Region& region, const ImageFields& fields) {
  ImageFields inside;
  inside.bigEndian = fields.bigEndian;
  if (fields.lengthAt && holds(region, *fields.lengthAt)) inside.lengthAt = fields.lengthAt;
  if (fields.crcAt && holds(region, *fields.crcAt)) inside.crcAt = fields.crcAt;
  return inside;
}

void writeFields(FlatImage& image, CrcAlgorithm algorithm, const ImageFields& fields) {
  writeFieldsIn(image.bytes, {wholeOf(image)}, false, algorithm, fields);
}

void writeFields(RegionSet& image, CrcAlgorithm algorithm, const ImageFields& fields) {
  writeFieldsIn(image.bytes, image.regions, true, algorithm, fields);
}
