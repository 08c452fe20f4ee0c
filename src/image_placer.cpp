// Image: the owner rule, by which the lowest address keeps its bytes, the
// image's start and end, the cap on its length and the rule on segments.
#include "image_placer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "failure.h"
#include "image_regions.h"
#include "text.h"

namespace {

constexpr std::size_t kSlack = kWindowSlack;
// The highest address field plus count a segment's records may reach in a
// file with data under several bases.
constexpr std::uint64_t kSegmentEnd = 0x10000;

void fillBytes(std::string& out, std::uint64_t start, const ImageUnderway& image,
               const GrowingBytes& window, unsigned char fill);
std::vector<StartRecord> startsOf(const ImageUnderway& image, const std::string& shownName);

// Faults of the image lie in a data record's address field.

// The lowest address that a data record read so far gives a byte: the
// records under a quiet base are not counted in lowestByte, but their
// bytes are marked in the window.
KESTRABYNE_COLD std::uint64_t lowestByteGiven(const ImageUnderway& image) {
  if (!image.quietBelowEnd || image.marks.empty()) return image.lowestByte;
  const unsigned char* marks = image.marks.data();
  const unsigned char* last =
      marks + static_cast<std::size_t>(windowEnd(image) - image.windowStart);
  const unsigned char* first = std::find_if(marks, last, [](unsigned char m) { return m != 0; });
  if (first == last) return image.lowestByte;
  return std::min(image.lowestByte, image.windowStart + static_cast<std::uint64_t>(first - marks));
}

const MergedSoFar kNothingBefore;

// The image [start, end) after the record on `lineNumber` would pass the cap:
// the lines that set its start and its end name the two ends, or in a merge
// the records of the files before that set them. Kept out of the hot path
// of placeRecord, as are the other refusals.
[[noreturn]] KESTRABYNE_COLD void refuseTooFar(const ImageUnderway& image, std::size_t lineNumber,
                                               const std::string& shownName, std::uint64_t start,
                                               std::uint64_t end, std::size_t startBy,
                                               std::size_t endBy) {
  const ImageOptions& options = image.options;
  const MergedSoFar& before = options.before != nullptr ? *options.before : kNothingBefore;
  // Of equal starts or ends, the earlier file's sets it.
  const bool startedBefore = before.start <= start, endedBefore = before.end >= end;
  start = std::min(start, before.start);
  end = std::max(end, before.end);
  const std::string span = hexNumber(end - start, 1);
  const bool fixedStart = options.start == ImageOptions::Start::kAddress;
  const bool reaches = fixedStart || startedBefore || startBy != lineNumber;
  std::string where;
  if (reaches) {
    const std::string other = fixedStart      ? std::string("--start")
                              : startedBefore ? before.startPlace
                                              : "line " + std::to_string(startBy);
    where = "this record reaches " + hexNumber(end) + ", " + other + " starts it at " +
            hexNumber(start);
  } else {
    const std::string other = endedBefore ? before.endPlace : "line " + std::to_string(endBy);
    where = "this record starts it at " + hexNumber(start) + ", " + other + " reaches " +
            hexNumber(end);
  }
  const std::string hint = reaches ? " (--split writes each region apart; --end=ADDRESS keeps "
                                     "the part below ADDRESS)"
                                   : " (--split writes each region apart; --start=ADDRESS keeps "
                                     "the part from ADDRESS)";
  const std::string message = "data too far apart for one image: " + where + ": " + span +
                              " bytes, more than " + capText(options.cap);
  // From the data's first byte, the image may fit where it does not from
  // the base: an application linked past a bootloader. With tryLowest the
  // caller finds whether the run with all the data fits; otherwise only
  // the bytes read so far are known, those of the files merged before this
  // one among them.
  if (options.start != ImageOptions::Start::kOrigin) {
    throw Failure(shownName, lineNumber, image.addressColumn, message + hint);
  }
  if (options.tryLowest) {
    throw LowestMayFit(shownName, lineNumber, image.addressColumn, message, hint);
  }
  const std::uint64_t lowest = std::min(lowestByteGiven(image), before.lowestByte);
  const bool fits = lowest < end && end - lowest <= options.cap;
  throw Failure(shownName, lineNumber, image.addressColumn,
                message + (fits ? lowestHint(lowest) : hint));
}

[[noreturn]] KESTRABYNE_COLD void refuseWrap(const ImageUnderway& image,
                                             const std::string& shownName) {
  const bool wrapUnderFirst = image.wrapBase == image.firstBase;
  const std::size_t otherLine = wrapUnderFirst ? image.otherLine : image.firstLine;
  const std::uint64_t otherBase = wrapUnderFirst ? image.otherBase : image.firstBase;
  throw Failure(shownName, image.wrapLine, image.addressColumn,
                "data record runs past the end of its segment at base " +
                    hexNumber(image.wrapBase) +
                    ", in a file with data under more than one base (line " +
                    std::to_string(otherLine) + " lies under base " + hexNumber(otherBase) + ")");
}

// A record under an extended segment base that runs past offset 0xFFFF
// carries on upwards in a file under one base; with data under several,
// whether it wraps is anybody's guess, so it is refused.
void checkSegments(ImageUnderway& image, const Record& record, std::size_t lineNumber,
                   const std::string& shownName) {
  if (image.firstLine == 0) {
    image.firstLine = lineNumber;
    image.firstBase = image.base;
  } else if (image.otherLine == 0 && image.base != image.firstBase) {
    image.otherLine = lineNumber;
    image.otherBase = image.base;
  }
  if (image.wrapLine == 0 && image.segmentBase &&
      std::uint64_t{record.address} + record.count > kSegmentEnd) {
    image.wrapLine = lineNumber;
    image.wrapBase = image.base;
  }
  if (image.wrapLine != 0 && image.otherLine != 0) refuseWrap(image, shownName);
}

// windowRange, here where cover() takes it inline: a merge's records call
// it often.
inline std::pair<std::uint64_t, std::uint64_t> rangeCovering(const ImageUnderway& image,
                                                             std::uint64_t from, std::uint64_t to) {
  if (image.bytes.empty()) {
    return {image.base, std::max<std::uint64_t>(image.base + kFirstWindow, to)};
  }
  const std::uint64_t size = windowEnd(image) - image.windowStart;
  const std::uint64_t low = std::min(from, image.windowStart);
  const std::uint64_t high = std::max(to, windowEnd(image));
  if (high - low == size) return {image.windowStart, windowEnd(image)};
  const std::uint64_t grown =
      std::max(high - low, std::min(2 * size, image.options.cap + 2 * kFirstWindow));
  // Growing downwards, the new room goes below; upwards, above.
  const std::uint64_t start = from < image.windowStart ? (high > grown ? high - grown : 0) : low;
  return {start, start + grown};
}

// Makes the window cover [from, to).
void cover(ImageUnderway& image, std::uint64_t from, std::uint64_t to) {
  const auto [low, high] = rangeCovering(image, from, to);
  if (image.bytes.empty() || low != image.windowStart || high != windowEnd(image)) {
    resizeWindow(image, low, high);
  }
}

// The records under the base are quiet when nothing they can reach moves
// the start, passes the cap or leaves the window, and none can run past its
// segment in a file under several bases (a segment base's records are
// always seen).
void chooseQuietBase(ImageUnderway& image) {
  image.quietBase = kNoEnd;
  const ImageOptions& options = image.options;
  if (options.start != ImageOptions::Start::kOrigin || options.end != kNoEnd) return;
  if (!image.keptBytes || image.start > image.base || image.segmentBase) return;
  const std::uint64_t reach = image.base + kFirstWindow;
  const std::uint64_t start =
      options.before == nullptr ? image.start : std::min(image.start, options.before->start);
  if ((reach - start > options.cap && !options.split) || image.base < image.windowStart ||
      reach > windowEnd(image)) {
    return;
  }
  image.quietBase = image.base;
}

// Moves the image's start and end for a data record that the range keeps,
// [from, to) of it, after checking the cap.
void extend(ImageUnderway& image, const Record& record, std::uint64_t from, std::uint64_t to,
            std::size_t lineNumber, const std::string& shownName) {
  const ImageOptions& options = image.options;
  const bool givesBytes = record.count > 0;
  std::uint64_t start = image.start;
  bool moved = false;
  if (options.start == ImageOptions::Start::kAddress) {
    start = options.startAddress;
  } else {
    const std::uint64_t candidate =
        options.start == ImageOptions::Start::kOrigin ? image.base : from;
    // A record without bytes sets the start only while no record has any.
    if (image.startLine == 0 || (givesBytes && !image.keptBytes) ||
        (givesBytes == image.keptBytes && candidate < start)) {
      start = candidate;
      moved = true;
    }
  }
  const bool reachesEnd = image.startLine == 0 || to > image.end;
  const std::uint64_t end = std::max(reachesEnd ? to : image.end, start);
  // With --split the cap counts the regions' bytes, once they are known.
  // In a merge it counts from the files before this one too.
  const MergedSoFar* before = options.before;
  const std::uint64_t spanned =
      before == nullptr ? end - start : std::max(end, before->end) - std::min(start, before->start);
  if (spanned > options.cap && !options.split) {
    refuseTooFar(image, lineNumber, shownName, start, end, moved ? lineNumber : image.startLine,
                 reachesEnd ? lineNumber : image.endLine);
  }
  if (moved || image.startLine == 0) {
    image.start = start;
    image.startLine = lineNumber;
  }
  image.keptBytes = image.keptBytes || givesBytes;
  if (reachesEnd) {
    image.end = end;
    image.endLine = lineNumber;
  }
}

}  // namespace

namespace {

// Keeps a record of no bytes for the file's end, where it may count: only
// one the range keeps that could move the image's start or end past those
// kept before it, so that the list is bounded by what moves, not by the
// count of records.
void noteNoBytes(ImageUnderway& image, const Record& record, std::size_t lineNumber) {
  const ImageOptions& options = image.options;
  const std::uint64_t from = image.base + record.address;
  const std::uint64_t low = options.keptFrom();
  if (from < low || from > options.end) return;
  auto& kept = image.noBytesReach;
  if (!image.noBytes.empty() && from <= kept.highestFrom && from >= kept.lowestFrom &&
      image.base >= kept.lowestBase) {
    return;
  }
  kept.highestFrom = image.noBytes.empty() ? from : std::max(kept.highestFrom, from);
  kept.lowestFrom = image.noBytes.empty() ? from : std::min(kept.lowestFrom, from);
  kept.lowestBase = image.noBytes.empty() ? image.base : std::min(kept.lowestBase, image.base);
  image.noBytes.push_back({image.base, record.address, lineNumber});
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> windowRange(const ImageUnderway& image, std::uint64_t from,
                                                    std::uint64_t to) {
  return rangeCovering(image, from, to);
}

void resizeWindow(ImageUnderway& image, std::uint64_t low, std::uint64_t high) {
  // Within the cap and two first windows, or with --split twice the cap and
  // 4 MiB: a size on every host. The room past the window holds the fill
  // and marks of 0, as the kernels leave it: it moves along with the window.
  const auto room = static_cast<std::size_t>(high - low) + kSlack;
  const auto shift =
      image.bytes.empty() ? std::size_t{0} : static_cast<std::size_t>(image.windowStart - low);
  regrow(image.bytes, room, shift, image.options.fill);
  regrow(image.marks, room, shift, 0);
  image.windowStart = low;
}

ImageUnderway startImage(const ImageOptions& options) {
  ImageUnderway image;
  image.options = options;
  return image;
}

bool accountFor(ImageUnderway& image, const Record& record, std::size_t lineNumber,
                const std::string& shownName) {
  if (record.type == 0x02 || record.type == 0x04) {
    image.base = baseOf(record);
    image.segmentBase = record.type == 0x02;
    // Even at the same base, a segment base's records must be seen for the
    // rule on segments.
    if (image.segmentBase) image.quietBase = kNoEnd;
    return false;
  }
  if (record.type == 0x03 || record.type == 0x05) {
    if (record.started) image.startRecord = {record.value, record.type == 0x03, "", lineNumber};
    return false;
  }
  if (record.type != 0x00) return false;
  if (!image.anyData) {
    image.anyData = true;
    image.dataBase = image.base;
  } else if (image.base != image.dataBase) {
    image.severalBases = true;
  }
  if (record.count == 0) {
    noteNoBytes(image, record, lineNumber);
    return false;
  }
  checkSegments(image, record, lineNumber, shownName);
  const ImageOptions& options = image.options;
  const std::uint64_t from = image.base + record.address, to = from + record.count;
  const std::uint64_t low = options.keptFrom();
  const std::uint64_t keptFrom = std::max(from, low), keptTo = std::min(to, options.end);
  image.lowestByte = std::min(image.lowestByte, from);
  image.highestEnd = std::max(image.highestEnd, to);
  if (keptFrom >= keptTo) return false;
  extend(image, record, keptFrom, keptTo, lineNumber, shownName);
  // The whole record goes to the window; the range cuts the image only.
  if (options.split) {
    coverSparse(image, from, to, lineNumber, shownName);
  } else {
    cover(image, from, to);
  }
  image.baseInWindow = image.base - image.windowStart;
  chooseQuietBase(image);
  return true;
}

namespace {

// Records of no bytes in a file under one base extend the image with the
// fill up to their address, as they came; under several bases they change
// nothing.
void placeNoBytes(ImageUnderway& image, const std::string& shownName) {
  if (image.severalBases) return;
  const ImageOptions& options = image.options;
  const std::uint64_t low = options.keptFrom();
  for (const ImageUnderway::NoBytes& r : image.noBytes) {
    const std::uint64_t from = r.base + r.address;
    if (from < low || from > options.end) continue;
    image.base = r.base;
    // extend() takes of the record only its count, 0: the address is in `from`.
    extend(image, Record{}, from, from, r.line, shownName);
  }
}

// What every form of the image takes first: the records of no bytes
// placed, and a range that keeps none of a file's data refused.
void settle(ImageUnderway& image, const std::string& shownName) {
  placeNoBytes(image, shownName);
  const ImageOptions& options = image.options;
  if (options.ranged() && image.highestEnd > 0 && !image.keptBytes && !options.part) {
    throw Failure(shownName, "no data byte lies in the range kept (" + rangeText(options) +
                                 "): the data lie from " + hexNumber(image.lowestByte) + " to " +
                                 hexNumber(image.highestEnd - 1));
  }
}

// The flat image's start: --start=ADDRESS's, else that of the records kept,
// else 0.
std::uint64_t startOf(const ImageUnderway& image) {
  return image.options.startOr(image.startLine != 0 ? image.start : 0);
}

}  // namespace

FlatImage finishImage(ImageUnderway& image, const std::string& shownName) {
  settle(image, shownName);
  FlatImage result;
  result.start = startOf(image);
  result.warnings = std::move(image.warnings);
  if (image.startLine != 0 && image.end > result.start) {
    fillBytes(result.bytes, result.start, image, image.bytes, image.options.fill);
    if (image.options.keepGiven) fillBytes(result.given, result.start, image, image.marks, 0);
  }
  result.starts = startsOf(image, shownName);
  // The padding comes last, after the start and the end have cut the image.
  padImage(result, image.options, shownName);
  return result;
}

RegionSet finishRegions(ImageUnderway& image, const std::string& shownName) {
  settle(image, shownName);
  RegionSet result = regionsOf(image, shownName);
  result.warnings = std::move(image.warnings);
  result.starts = startsOf(image, shownName);
  return result;
}

MergePart finishPart(ImageUnderway& image, const std::string& shownName) {
  settle(image, shownName);
  const ImageOptions& options = image.options;
  MergePart part;
  if (image.highestEnd > 0) {
    // Before the regions take the window.
    part.dataFrom = lowestByteGiven(image);
    part.dataTo = image.highestEnd;
  }
  part.startLine = image.startLine;
  part.endLine = image.endLine;
  part.addressColumn = image.addressColumn;
  part.keptBytes = image.keptBytes;
  part.readAgain = options.lookPastEnd;
  part.warnings = std::move(image.warnings);
  part.starts = startsOf(image, shownName);
  if (options.split) {
    part.runs = regionsOf(image, shownName);
    part.start = part.runs.start;
    return part;
  }
  part.start = startOf(image);
  if (image.startLine == 0 || image.end <= part.start) return part;
  // The merge reads the window itself. Records of no bytes alone grow no
  // window: an empty one then, its room for the kernels only.
  part.partEnd = image.end;
  if (image.bytes.empty()) {
    image.windowStart = part.start;
    regrow(image.bytes, kSlack, 0, options.fill);
    regrow(image.marks, kSlack, 0, 0);
  }
  part.window = std::make_shared<const Window>(
      Window{image.windowStart, std::move(image.bytes), std::move(image.marks)});
  return part;
}

namespace {

// The bytes of [start, image.end) in `out`: what `window` (the window's
// bytes, or their marks) holds, `fill` elsewhere.
void fillBytes(std::string& out, std::uint64_t start, const ImageUnderway& image,
               const GrowingBytes& window, unsigned char fill) {
  // At most the cap: a size on every host.
  out.reserve(static_cast<std::size_t>(image.end - start));
  appendWindowBytes(out, window, image.windowStart, windowEnd(image), start, image.end, fill);
}

// The file's start record, if it has one, named by `shownName`.
std::vector<StartRecord> startsOf(const ImageUnderway& image, const std::string& shownName) {
  if (image.startRecord.line == 0) return {};
  StartRecord start = image.startRecord;
  start.file = shownName;
  return {start};
}

}  // namespace
