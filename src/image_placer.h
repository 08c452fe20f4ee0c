// Image: places the records' bytes into the flat image from address 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ihex_record.h"
#include "loader_kernels.h"

struct ImageUnderway {
  std::vector<unsigned char> bytes;   // the largest image, then room for the kernels
  std::vector<std::uint16_t> owners;  // for each byte, the lowest address that gave it
  std::size_t end = 0;                // the image's length so far
  std::uint32_t base = 0;             // set by the last extended address record
  std::uint32_t firstBase = 0;        // the base of the first data record
  std::size_t firstLine = 0;          // the line of the first data record, 0 before it
};

// An empty image, with room for the largest one.
ImageUnderway startImage();

// Places a data record's bytes, each byte kept by the record at the lowest
// address that gives it, of several at one address by the last one placed.
inline void placeData(ImageUnderway& image, const Record& record, const LoaderKernels& kernels) {
  kernels.placeBytes(record.bytes.data(), record.count, record.address, image.bytes.data(),
                     image.owners.data());
  const std::size_t end = std::size_t{record.address} + record.count;
  if (end > image.end) image.end = end;
}

// placeRecord for all but the data records under the first one's base.
void placeOtherRecord(ImageUnderway& image, const Record& record, std::size_t lineNumber,
                      const std::string& shownName, const LoaderKernels& kernels);

// Takes the record read from line `lineNumber`: a data record's bytes go to
// its address (placeData). An extended segment or linear address record sets
// the base under which the data records after it lie; they must all lie
// under the first one's, else this throws std::runtime_error
// "NAME:LINE:4: error: ...", NAME being `shownName`. Inline, since it runs
// for every record.
inline void placeRecord(ImageUnderway& image, const Record& record, std::size_t lineNumber,
                        const std::string& shownName, const LoaderKernels& kernels) {
  if (record.type != 0x00 || image.firstLine == 0 || image.base != image.firstBase) {
    placeOtherRecord(image, record, lineNumber, shownName, kernels);
  } else {
    placeData(image, record, kernels);
  }
}

// The image: element i is the byte at address i.
std::vector<unsigned int> finishImage(const ImageUnderway& image);
