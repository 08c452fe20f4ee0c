// Image: places the records' bytes at their absolute addresses, and keeps
// the image's start and end.
#pragma once

#include <cstddef>
#include <string>

#include "image.h"
#include "loader_kernels.h"
#include "record.h"

// An empty image with the given options.
ImageUnderway startImage(const ImageOptions& options);

// What a record that is not a quiet one (quietBase) does to the image
// besides its bytes: sets the base, checks the rules, moves the start and
// the end, grows the window. Returns whether its bytes are to be placed.
bool accountFor(ImageUnderway& image, const Record& record, std::size_t lineNumber,
                const std::string& shownName);

// Takes the record read from line `lineNumber`. An extended segment or
// linear address record sets the base; byte i of a data record lies at the
// base plus its address field plus i, where it is kept when no record at a
// lower address gives it (of several at one address, the last one placed).
// Throws Failure "NAME:LINE:4: error: ...", NAME being `shownName`, for data
// too far apart for one image and for a record that runs past its segment
// in a file with data under several bases. Every record's bytes are placed
// here, from record.bytes[first] on; inline, since it runs for every record.
// `first` is record.first, given by the readers that set it: the Intel HEX
// loop passes none and so loads nothing more per record (0.5% of its
// instructions on objcopy's records).
inline void placeRecord(ImageUnderway& image, const Record& record, std::size_t lineNumber,
                        const std::string& shownName, const LoaderKernels& kernels,
                        std::size_t first = 0) {
  if (record.type != 0x00 || image.base != image.quietBase) {
    if (!accountFor(image, record, lineNumber, shownName)) return;
  } else if (const std::uint64_t to = image.base + record.address + record.count; to > image.end) {
    // A record of no bytes waits for the file's end, which decides whether
    // it counts.
    if (record.count == 0) {
      accountFor(image, record, lineNumber, shownName);
      return;
    }
    image.end = to;
    image.endLine = lineNumber;
  } else {
    image.quietBelowEnd = true;
  }
  // The window holds the record, whichever way it came.
  const auto at = static_cast<std::size_t>(image.baseInWindow + record.address);
  kernels.placeBytes(record.bytes.data() + first, record.count, image.bytes.data() + at,
                     image.offsets.data() + at);
}

// The image from its start to its end, padded with the fill to a multiple
// of the options' pad. Throws Failure "NAME: error: ..." when the options'
// range keeps no byte of the data, or when the padded image passes the cap.
ProgramImage finishImage(ImageUnderway& image, const std::string& shownName);
