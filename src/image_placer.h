// Image: places the records' bytes at their absolute addresses, and keeps
// the image's start and end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "image.h"
#include "loader_kernels.h"
#include "record.h"

// The loader's working state while it reads a file: the options, the
// window the records are placed in, and what the rules must remember.
struct ImageUnderway {
  ImageOptions options;
  // The addresses the records have reached, from windowStart: their bytes,
  // and for each byte its mark, 0 where no record gave it (placeBytes);
  // then room for the kernels.
  GrowingBytes bytes;
  GrowingBytes marks;
  std::uint64_t windowStart = 0;
  // With --split: the windows set aside while another is the window, each
  // over addresses of its own, none meeting another or the window, by their
  // start; what they hold, with their bookkeeping (parkedHeld); and whether
  // each, and the window, holds no more than its data (cut down to them).
  std::map<std::uint64_t, Window> parked;
  std::uint64_t parkedHeld = 0;
  bool windowCut = false;
  std::vector<std::uint64_t> uncut;  // the starts of those set aside since the last cut
  std::uint64_t base = 0;            // set by the last extended address record
  bool segmentBase = false;          // ... when that was an extended segment address record
  // Under quietBase a data record changes nothing of the image but its end:
  // nothing it can reach moves the start, passes the cap or leaves the
  // window, and no rule needs to see it.
  std::uint64_t quietBase = kNoEnd;
  // base - windowStart, modulo 2^64: with a record's address, its place in
  // the window.
  std::uint64_t baseInWindow = 0;
  // The image so far, [start, end), and the lines of the records that set
  // them; startLine is 0 before any data record is kept.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::size_t startLine = 0;
  std::size_t endLine = 0;
  // A record that gives bytes is kept; the start then comes from such records.
  bool keptBytes = false;
  // For the rule on segments: the first data record, the first under another
  // base, and the first that runs past its segment.
  std::uint64_t firstBase = 0, otherBase = 0, wrapBase = 0;
  std::size_t firstLine = 0, otherLine = 0, wrapLine = 0;
  // Where the file's data bytes lie, kept by the range or not.
  // The records under a quiet base below the image's end are not seen here:
  // where there were any (quietBelowEnd), the window's marks tell.
  std::uint64_t lowestByte = kNoEnd, highestEnd = 0;
  bool quietBelowEnd = false;
  // Data records of no bytes count only in a file whose data records, of
  // any length, all lie under one base: they wait for the file's end.
  struct NoBytes {
    std::uint64_t base;
    std::uint32_t address;
    std::size_t line;
  };
  std::vector<NoBytes> noBytes;
  // What the records in noBytes reach: one within it moves nothing.
  struct {
    std::uint64_t highestFrom = 0, lowestFrom = 0, lowestBase = 0;
  } noBytesReach;
  std::uint64_t dataBase = 0;
  bool anyData = false, severalBases = false;
  std::size_t addressColumn = 4;  // where a record's address begins, for messages
  StartRecord startRecord;        // the last start record, line 0 before one
  // What the run should warn of, as FlatImage::warnings.
  std::vector<std::string> warnings;
};

// Past the last address the window holds.
inline std::uint64_t windowEnd(const ImageUnderway& image) {
  return windowStop(image.windowStart, image.bytes);
}

// The addresses [first, second) a window must take to cover [from, to): a
// first one from the base, at least kFirstWindow long; else the window grown
// by at least half again, at most to what the cap lets the records reach
// (the window as it is where it covers them already).
std::pair<std::uint64_t, std::uint64_t> windowRange(const ImageUnderway& image, std::uint64_t from,
                                                    std::uint64_t to);

// Makes the window [low, high), what it holds kept at its addresses, the
// fill and no marks elsewhere.
void resizeWindow(ImageUnderway& image, std::uint64_t low, std::uint64_t high);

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
                     image.marks.data() + at);
}

// The flat image from its start to its end, padded with the fill to a
// multiple of the options' pad. Throws Failure "NAME: error: ..." when the
// options' range keeps no byte of the data, or when the padded image
// passes the cap.
FlatImage finishImage(ImageUnderway& image, const std::string& shownName);

// With --split: the regions of the windows' data within the options' range
// (regionsOf). Throws Failure as finishImage does.
RegionSet finishRegions(ImageUnderway& image, const std::string& shownName);

// With ImageOptions::part: the file's part of a merge, the window handed
// over (or with --split its runs of bytes). Throws Failure as finishImage
// does, but for a range that keeps none of its data.
MergePart finishPart(ImageUnderway& image, const std::string& shownName);
