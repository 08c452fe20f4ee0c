// The length and the CRC written into the image, in the byte order asked.
#include "image_fields.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "failure.h"
#include "text.h"

namespace {

constexpr std::uint64_t kLengthBytes = 4;

std::uint64_t crcBytes(CrcAlgorithm algorithm) {
  return static_cast<std::uint64_t>(crcDigits(algorithm)) / 2;
}

// The field's offset in the image; Failure when its `width` bytes from
// `address` (the option `option`) do not all lie in it.
// `image` is the whole image or, with --split, a region (`whole`).
std::uint64_t offsetOf(const FlatImage& image, const char* option, std::uint64_t address,
                       std::uint64_t width, const char* what, const std::string& whole) {
  const std::uint64_t length = image.bytes.size();
  if (address < image.start || address - image.start > length ||
      length - (address - image.start) < width) {
    const std::string inside = length == 0
                                   ? "the " + whole + " is empty"
                                   : "the " + whole + " lies from " + hexNumber(image.start) +
                                         " to " + hexNumber(image.start + length - 1);
    throw Failure(std::string(option) + "=" + hexNumber(address) + ": the " + what + "'s " +
                  std::to_string(width) + " bytes from there do not lie inside the " + whole +
                  " (" + inside + ")");
  }
  return address - image.start;
}

// Where byte k (from the least significant) of a field at `offset` lies.
std::size_t placeOf(std::uint64_t offset, std::uint64_t width, std::uint64_t k, bool bigEndian) {
  return static_cast<std::size_t>(offset + (bigEndian ? width - 1 - k : k));
}

void put(FlatImage& image, std::uint64_t offset, std::uint64_t width, std::uint32_t value,
         bool bigEndian) {
  for (std::uint64_t k = 0; k < width; ++k) {
    image.bytes[placeOf(offset, width, k, bigEndian)] =
        static_cast<char>((value >> (8 * k)) & 0xFF);
  }
}

std::uint32_t get(const FlatImage& image, std::uint64_t offset, std::uint64_t width,
                  bool bigEndian) {
  std::uint32_t value = 0;
  for (std::uint64_t k = 0; k < width; ++k) {
    value |=
        std::uint32_t{static_cast<unsigned char>(image.bytes[placeOf(offset, width, k, bigEndian)])}
        << (8 * k);
  }
  return value;
}

}  // namespace

std::uint32_t crcOutsideField(const FlatImage& image, CrcAlgorithm algorithm,
                              const ImageFields& fields) {
  if (!fields.crcAt) return crcOf(algorithm, image.bytes);
  const auto offset = static_cast<std::size_t>(*fields.crcAt - image.start);
  const std::string_view bytes = image.bytes;
  return crcOf(algorithm, bytes.substr(0, offset),
               bytes.substr(offset + static_cast<std::size_t>(crcBytes(algorithm))));
}

std::uint32_t imageCrc(const FlatImage& image, CrcAlgorithm algorithm, const ImageFields& fields) {
  if (!fields.crcAt) return crcOf(algorithm, image.bytes);
  return get(image, *fields.crcAt - image.start, crcBytes(algorithm), fields.bigEndian);
}

namespace {

void writeFieldsInto(FlatImage& image, CrcAlgorithm algorithm, const ImageFields& fields,
                     const std::string& whole) {
  std::uint64_t lengthOffset = 0, crcOffset = 0;
  if (fields.lengthAt) {
    lengthOffset = offsetOf(image, "--length-at", *fields.lengthAt, kLengthBytes, "length", whole);
  }
  if (fields.crcAt) {
    crcOffset = offsetOf(image, "--crc-at", *fields.crcAt, crcBytes(algorithm), "CRC", whole);
    if (algorithm == CrcAlgorithm::kCrc32Stm32 && crcOffset % 4 != 0) {
      throw Failure("--crc-at=" + hexNumber(*fields.crcAt) +
                    ": crc32-stm32 reads the image as 32-bit words, and the CRC's slot starts " +
                    std::to_string(crcOffset % 4) + " bytes into one");
    }
  }
  if (fields.lengthAt && fields.crcAt && lengthOffset < crcOffset + crcBytes(algorithm) &&
      crcOffset < lengthOffset + kLengthBytes) {
    throw Failure("--length-at=" + hexNumber(*fields.lengthAt) + " and --crc-at=" +
                  hexNumber(*fields.crcAt) + " overlap; give each field bytes of its own");
  }
  if (fields.lengthAt) {
    put(image, lengthOffset, kLengthBytes, static_cast<std::uint32_t>(image.bytes.size()),
        fields.bigEndian);
  }
  if (fields.crcAt) {
    put(image, crcOffset, crcBytes(algorithm), crcOutsideField(image, algorithm, fields),
        fields.bigEndian);
  }
}

// A field of --split that no region holds.
[[noreturn]] void refuseOutsideRegions(const RegionSet& image, const char* option,
                                       std::uint64_t address) {
  std::string regions;
  for (const Region& region : image.regions) {
    regions += (regions.empty() ? "" : ", ") + hexNumber(region.start) + " to " +
               hexNumber(region.stop() - 1);
  }
  throw Failure(
      std::string(option) + "=" + hexNumber(address) + ": no region holds it (" +
      (regions.empty() ? std::string("there are none") : "the regions lie from " + regions) + ")");
}

}  // namespace

FlatImage regionImage(const RegionSet& image, const Region& region) {
  FlatImage part;
  part.start = region.start;
  part.bytes = image.bytes.substr(region.offset, region.length);
  return part;
}

ImageFields fieldsIn(const Region& region, const ImageFields& fields) {
  ImageFields inside;
  inside.bigEndian = fields.bigEndian;
  const auto holds = [&](std::uint64_t address) {
    return address >= region.start && address < region.stop();
  };
  if (fields.lengthAt && holds(*fields.lengthAt)) inside.lengthAt = fields.lengthAt;
  if (fields.crcAt && holds(*fields.crcAt)) inside.crcAt = fields.crcAt;
  return inside;
}

void writeFields(FlatImage& image, CrcAlgorithm algorithm, const ImageFields& fields) {
  writeFieldsInto(image, algorithm, fields, "image");
}

void writeFields(RegionSet& image, CrcAlgorithm algorithm, const ImageFields& fields) {
  const std::pair<const char*, std::optional<std::uint64_t>> given[] = {
      {"--length-at", fields.lengthAt}, {"--crc-at", fields.crcAt}};
  for (const auto& field : given) {
    if (!field.second) continue;
    const std::uint64_t address = *field.second;
    const bool held = std::any_of(image.regions.begin(), image.regions.end(), [&](const Region& r) {
      return address >= r.start && address < r.stop();
    });
    if (!held) refuseOutsideRegions(image, field.first, address);
  }
  for (const Region& region : image.regions) {
    const ImageFields inside = fieldsIn(region, fields);
    if (!inside.lengthAt && !inside.crcAt) continue;
    FlatImage part = regionImage(image, region);
    writeFieldsInto(part, algorithm, inside, "region");
    image.bytes.replace(region.offset, region.length, part.bytes);
  }
}
