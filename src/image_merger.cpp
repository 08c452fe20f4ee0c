// Merging: each file read into an image of its own, with which bytes its
// records gave, then the images laid together, a byte given twice checked
// for its value.
#include "image_merger.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "failure.h"
#include "image_loader.h"
#include "text.h"

namespace {

struct Part {
  std::string file;
  ProgramImage image;
  std::uint64_t end() const { return image.start + image.bytes.size(); }
};

// True when none of the eight bytes in `word` is 0.
bool noZeroByte(std::uint64_t word) {
  constexpr std::uint64_t kLow = 0x0101010101010101, kHigh = 0x8080808080808080;
  return ((word - kLow) & ~word & kHigh) == 0;
}

// Lays the `count` bytes at `bytes` that `given` marks over `into`, marking
// them in `intoGiven`. Returns the offset of the first byte that both mark
// with different values, or `count`. Eight bytes at a time where only one
// side gives any.
std::size_t layOver(const char* bytes, const char* given, std::size_t count, char* into,
                    char* intoGiven) {
  std::size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    std::uint64_t mine = 0, theirs = 0;
    std::memcpy(&mine, given + k, 8);
    if (mine == 0) continue;
    std::memcpy(&theirs, intoGiven + k, 8);
    if (theirs == 0 && noZeroByte(mine)) {
      std::memcpy(into + k, bytes + k, 8);
      std::memcpy(intoGiven + k, given + k, 8);
      continue;
    }
    for (std::size_t i = k; i < k + 8; ++i) {
      if (given[i] == 0) continue;
      if (intoGiven[i] != 0 && into[i] != bytes[i]) return i;
      into[i] = bytes[i];
      intoGiven[i] = 1;
    }
  }
  for (; k < count; ++k) {
    if (given[k] == 0) continue;
    if (intoGiven[k] != 0 && into[k] != bytes[k]) return k;
    into[k] = bytes[k];
    intoGiven[k] = 1;
  }
  return count;
}

std::string byteText(char value) { return hexNumber(static_cast<unsigned char>(value), 2); }

// Two files give the byte at `address` different values: `later` and the
// first part before it that gives the byte.
[[noreturn]] KESTRABYNE_COLD void refuseConflict(const std::vector<Part>& parts, std::size_t later,
                                                 std::uint64_t address) {
  const Part& second = parts[later];
  const char value = second.image.bytes[address - second.image.start];
  for (std::size_t k = 0; k < later; ++k) {
    const ProgramImage& first = parts[k].image;
    if (address < first.start || address >= parts[k].end()) continue;
    const std::size_t at = address - first.start;
    if (first.given[at] == 0 || first.bytes[at] == value) continue;
    const RecordPlace mine = placeOfByte(second.file, address);
    const RecordPlace theirs = placeOfByte(parts[k].file, address);
    throw Failure(printable(second.file), mine.line, mine.column,
                  "this record gives the byte at " + hexNumber(address) + " as " + byteText(value) +
                      "; " + printable(parts[k].file) + ":" + std::to_string(theirs.line) +
                      " gives it as " + byteText(first.bytes[at]));
  }
  throw Failure("two files give the byte at " + hexNumber(address) + " different values");
}

// No file keeps a byte in the options' range, though some have data.
[[noreturn]] void refuseEmptyRange(const std::vector<Part>& parts, const ImageOptions& options) {
  std::uint64_t from = kNoEnd, to = 0;
  for (const Part& part : parts) {
    if (part.image.dataTo == 0) continue;
    from = std::min(from, part.image.dataFrom);
    to = std::max(to, part.image.dataTo);
  }
  std::string range;
  if (options.start == ImageOptions::Start::kAddress) {
    range = "--start=" + hexNumber(options.startAddress);
  }
  if (options.end != kNoEnd)
    range += (range.empty() ? "--end=" : " --end=") + hexNumber(options.end);
  throw Failure(printable(parts.front().file),
                "no data byte of the " + std::to_string(parts.size()) +
                    " files lies in the range kept (" + range + "): the data lie from " +
                    hexNumber(from) + " to " + hexNumber(to - 1));
}

// The whole [start, end) passes the cap: named by the files that set its ends.
[[noreturn]] void refuseTooFar(const Part& low, const Part& high, std::uint64_t start,
                               std::uint64_t end, const ImageOptions& options) {
  const std::string startedBy =
      options.start == ImageOptions::Start::kAddress ? std::string("--start") : printable(low.file);
  throw Failure(printable(high.file), "data too far apart for one image: this file reaches " +
                                          hexNumber(end) + ", " + startedBy + " starts it at " +
                                          hexNumber(start) + ": " + hexNumber(end - start, 1) +
                                          " bytes, more than " + capText(options.cap));
}

// The parts' bytes laid together over [start, end), the fill elsewhere.
ProgramImage layTogether(const std::vector<Part>& parts, const ImageOptions& options,
                         std::uint64_t start, std::uint64_t end) {
  ProgramImage merged;
  merged.start = start;
  // At most the cap: a size on every host.
  const auto length = static_cast<std::size_t>(end - start);
  merged.bytes.assign(length, static_cast<char>(options.fill));
  std::string given(length, '\0');
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const ProgramImage& image = parts[k].image;
    merged.warnings.insert(merged.warnings.end(), image.warnings.begin(), image.warnings.end());
    if (image.bytes.empty()) continue;
    const std::size_t at = image.start - start;
    const std::size_t conflict = layOver(image.bytes.data(), image.given.data(), image.bytes.size(),
                                         &merged.bytes[at], &given[at]);
    if (conflict != image.bytes.size()) refuseConflict(parts, k, image.start + conflict);
  }
  return merged;
}

}  // namespace

ProgramImage loadMergedImage(const std::vector<std::string>& inputFiles,
                             const ImageOptions& options) {
  if (inputFiles.size() == 1) return loadImageFile(inputFiles.front(), options);
  ImageOptions each = options;
  each.pad = 1;
  each.part = true;
  std::vector<Part> parts;
  for (const std::string& file : inputFiles) parts.push_back({file, loadImageFile(file, each)});
  const Part* low = nullptr;
  const Part* high = nullptr;
  for (const Part& part : parts) {
    if (part.image.bytes.empty()) continue;
    if (low == nullptr || part.image.start < low->image.start) low = &part;
    if (high == nullptr || part.end() > high->end()) high = &part;
  }
  const bool ranged = options.start == ImageOptions::Start::kAddress || options.end != kNoEnd;
  const bool anyData = std::any_of(parts.begin(), parts.end(),
                                   [](const Part& part) { return part.image.dataTo != 0; });
  if (low == nullptr && ranged && anyData) refuseEmptyRange(parts, options);
  const std::uint64_t start = options.start == ImageOptions::Start::kAddress ? options.startAddress
                              : low != nullptr                               ? low->image.start
                                                                             : 0;
  const std::uint64_t end = high != nullptr ? std::max(high->end(), start) : start;
  if (end - start > options.cap) refuseTooFar(*low, *high, start, end, options);
  ProgramImage merged = layTogether(parts, options, start, end);
  padImage(merged, options, printable(inputFiles.front()));
  return merged;
}
