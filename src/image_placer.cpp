// Image: the owner rule, by which the lowest address keeps its bytes, and the
// rule that all data lie under one base address.
#include "image_placer.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

// Four-digit addresses and byte counts up to 255 bound the image.
constexpr std::size_t kMaxImage = 0xFFFF + 255;
// Past the image, for what the kernels read and write back.
constexpr std::size_t kSlack = kKernelReach;
// Bytes nobody gave are owned by the highest address, which any record may
// take over, as it may take those of a record at that address.
constexpr std::uint16_t kUnowned = 0xFFFF;

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// Kept out of the hot path of placeRecord.
[[noreturn]] KESTRABYNE_COLD void refuseOtherBase(const ImageUnderway& image,
                                                  std::size_t lineNumber,
                                                  const std::string& shownName) {
  throw std::runtime_error(shownName + ":" + std::to_string(lineNumber) +
                           ":4: error: data record under another base address: it lies under "
                           "base " +
                           hex32(image.base) + ", the first data record (line " +
                           std::to_string(image.firstLine) + ") under " + hex32(image.firstBase));
}

}  // namespace

ImageUnderway startImage() {
  ImageUnderway image;
  image.bytes.assign(kMaxImage + kSlack, 0);
  image.owners.assign(kMaxImage + kSlack, kUnowned);
  return image;
}

void placeOtherRecord(ImageUnderway& image, const Record& record, std::size_t lineNumber,
                      const std::string& shownName, const LoaderKernels& kernels) {
  if (record.type != 0x00) {
    if (record.type == 0x02) image.base = record.value << 4;
    if (record.type == 0x04) image.base = record.value << 16;
    return;
  }
  if (image.firstLine == 0) {
    image.firstLine = lineNumber;
    image.firstBase = image.base;
  }
  if (image.base != image.firstBase) refuseOtherBase(image, lineNumber, shownName);
  placeData(image, record, kernels);
}

std::vector<unsigned int> finishImage(const ImageUnderway& image) {
  return {image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(image.end)};
}
