// Merging: each file read into an image of its own, with which bytes its
// records gave, then the images laid together, a byte given twice checked
// for its value.
#include "image_merger.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "failure.h"
#include "image_loader.h"
#include "image_regions.h"
#include "text.h"

namespace {

struct Part {
  InputFile input;
  MergePart image;
  const std::string& file() const { return input.name; }
  std::uint64_t stop() const { return image.stop(); }
};

// Where `part` gives the byte at `address`, as a message names it:
// "FILE:LINE" for a record, "FILE offset 0x10" for a raw file.
std::string givenBy(const Part& part, std::uint64_t address) {
  if (part.input.raw) {
    return printable(part.file()) + " offset " + hexNumber(address - part.input.address, 1);
  }
  return printable(part.file()) + ":" +
         std::to_string(placeOfByte(part.file(), part.image, address).line);
}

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
  for (std::size_t k = 0; k < count;) {
    if (k + 8 <= count) {
      std::uint64_t mine = 0, theirs = 0;
      std::memcpy(&mine, given + k, 8);
      std::memcpy(&theirs, intoGiven + k, 8);
      if (mine == 0 || (theirs == 0 && noZeroByte(mine))) {
        if (mine != 0) {
          std::memcpy(into + k, bytes + k, 8);
          std::memcpy(intoGiven + k, given + k, 8);
        }
        k += 8;
        continue;
      }
    }
    // Byte by byte where both sides give some, and at the end.
    for (const std::size_t stop = std::min(count, k + 8); k < stop; ++k) {
      if (given[k] == 0) continue;
      if (intoGiven[k] != 0 && into[k] != bytes[k]) return k;
      into[k] = bytes[k];
      intoGiven[k] = 1;
    }
  }
  return count;
}

std::string byteText(char value) { return hexNumber(static_cast<unsigned char>(value), 2); }

// The byte `part` gives at `address`, if it gives one.
std::optional<char> byteOf(const Part& part, std::uint64_t address) {
  const MergePart& image = part.image;
  // With --split, the runs; else the window.
  for (const Region& region : image.runs.regions) {
    if (address >= region.start && address < region.stop()) {
      return image.runs.bytes[region.offset + static_cast<std::size_t>(address - region.start)];
    }
  }
  if (address < image.start || address >= part.stop()) return std::nullopt;
  const Window& window = *image.window;
  if (address < window.start || address >= window.stop()) return std::nullopt;
  const auto at = static_cast<std::size_t>(address - window.start);
  if (window.marks.data()[at] == 0) return std::nullopt;
  return static_cast<char>(window.bytes.data()[at]);
}

// True when the eight marks at `marks` are all 0.
bool noneMarked(const unsigned char* marks) {
  std::uint64_t word = 0;
  std::memcpy(&word, marks, 8);
  return word == 0;
}

// Past the last mark in [from, end) that is not 0, or `from`; eight at a time.
std::size_t pastLastMarked(const unsigned char* marks, std::size_t from, std::size_t end) {
  while (end >= from + 8 && noneMarked(marks + end - 8)) end -= 8;
  while (end > from && marks[end - 1] == 0) --end;
  return end;
}

// A part's window cut to what its records gave within the part, where that
// is far less than the window (which holds at least what one base reaches,
// 64 KiB): the merge takes the fill for every byte outside it, so that a
// file of a few bytes holds a few bytes while the others are read.
void trimWindow(MergePart& image) {
  if (!image.window) return;
  const Window& window = *image.window;
  const std::uint64_t from = std::max(image.start, window.start);
  const std::uint64_t to = std::min(image.partEnd, window.stop());
  const auto size = static_cast<std::size_t>(window.stop() - window.start);
  std::size_t first = 0, last = 0;
  if (from < to) {
    first = nextMarked(window.marks.data(), static_cast<std::size_t>(from - window.start),
                       static_cast<std::size_t>(to - window.start));
    last = pastLastMarked(window.marks.data(), first, static_cast<std::size_t>(to - window.start));
  }
  const std::size_t kept = last - first;
  if (kept > size / 2) return;
  const auto copied = [&](const GrowingBytes& of) {
    GrowingBytes out;
    regrow(out, kept + kWindowSlack, 0, 0);
    std::memcpy(out.data(), of.data() + first, kept);
    return out;
  };
  image.window = std::make_shared<const Window>(
      Window{window.start + first, copied(window.bytes), copied(window.marks)});
}

// Two files give the byte at `address` different values: named by the
// first file that gives it and the first after it that differs.
[[noreturn]] KESTRABYNE_COLD void refuseConflict(const std::vector<Part>& parts,
                                                 std::uint64_t address) {
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::optional<char> theirs = byteOf(parts[k], address);
    if (!theirs) continue;
    for (std::size_t later = k + 1; later < parts.size(); ++later) {
      const std::optional<char> mine = byteOf(parts[later], address);
      if (!mine || *mine == *theirs) continue;
      const Part& second = parts[later];
      const std::string rest = " the byte at " + hexNumber(address) + " as " + byteText(*mine) +
                               "; " + givenBy(parts[k], address) + " gives it as " +
                               byteText(*theirs);
      // A raw file has no records: its offset stands for the place.
      if (second.input.raw) {
        throw Failure(printable(second.file()),
                      "offset " + hexNumber(address - second.input.address, 1) + " gives" + rest);
      }
      const RecordPlace place = placeOfByte(second.file(), second.image, address);
      throw Failure(printable(second.file()), place.line, place.column, "this record gives" + rest);
    }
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
  throw Failure(printable(parts.front().file()),
                "no data byte of the " + std::to_string(parts.size()) +
                    " files lies in the range kept (" + rangeText(options) +
                    "): the data lie from " + hexNumber(from) + " to " + hexNumber(to - 1));
}

// The whole [start, end) passes the cap: named by the files that set its ends.
[[noreturn]] void refuseTooFar(const Part& low, const Part& high, std::uint64_t start,
                               std::uint64_t end, const ImageOptions& options) {
  const std::string startedBy = options.start == ImageOptions::Start::kAddress
                                    ? std::string("--start")
                                    : printable(low.file());
  throw Failure(printable(high.file()), "data too far apart for one image: this file reaches " +
                                            hexNumber(end) + ", " + startedBy + " starts it at " +
                                            hexNumber(start) + ": " + hexNumber(end - start, 1) +
                                            " bytes, more than " + capText(options.cap));
}

// The parts' bytes laid together over [start, end), the fill elsewhere.
// Parts that share no address are copied as they are, in address order;
// where some do, each byte a part's records give is laid over the others'.
FlatImage layTogether(const std::vector<Part>& parts, const ImageOptions& options,
                      std::uint64_t start, std::uint64_t end) {
  FlatImage merged;
  merged.start = start;
  std::vector<const Part*> order;
  for (const Part& part : parts) {
    merged.warnings.insert(merged.warnings.end(), part.image.warnings.begin(),
                           part.image.warnings.end());
    if (part.image.window) order.push_back(&part);
  }
  std::sort(order.begin(), order.end(),
            [](const Part* a, const Part* b) { return a->image.start < b->image.start; });
  bool apart = true;
  for (std::size_t k = 1; k < order.size(); ++k) {
    apart = apart && order[k]->image.start >= order[k - 1]->stop();
  }
  // At most the cap: a size on every host.
  const auto length = static_cast<std::size_t>(end - start);
  merged.bytes.reserve(length);
  if (apart) {
    for (const Part* part : order) {
      const Window& window = *part->image.window;
      merged.bytes.append(static_cast<std::size_t>(part->image.start - start) - merged.bytes.size(),
                          static_cast<char>(options.fill));
      appendWindowBytes(merged.bytes, window.bytes, window.start, window.stop(), part->image.start,
                        part->stop(), options.fill);
      if (options.keepGiven) {
        merged.given.resize(static_cast<std::size_t>(part->image.start - start), '\0');
        appendWindowBytes(merged.given, window.marks, window.start, window.stop(),
                          part->image.start, part->stop(), 0);
      }
    }
    merged.bytes.resize(length, static_cast<char>(options.fill));
    if (options.keepGiven) merged.given.resize(length, '\0');
    return merged;
  }
  merged.bytes.assign(length, static_cast<char>(options.fill));
  std::string given(length, '\0');
  for (const Part* part : order) {
    const Window& window = *part->image.window;
    const std::uint64_t from = std::max(part->image.start, window.start);
    const std::uint64_t to = std::min(part->stop(), window.stop());
    if (from >= to) continue;
    const auto at = static_cast<std::size_t>(from - start);
    const auto in = static_cast<std::size_t>(from - window.start);
    const auto count = static_cast<std::size_t>(to - from);
    const std::size_t conflict = layOver(reinterpret_cast<const char*>(window.bytes.data()) + in,
                                         reinterpret_cast<const char*>(window.marks.data()) + in,
                                         count, &merged.bytes[at], &given[at]);
    if (conflict != count) refuseConflict(parts, from + conflict);
  }
  if (options.keepGiven) merged.given = std::move(given);
  return merged;
}

// The parts' start records, in the files' order.
std::vector<StartRecord> startsOf(const std::vector<Part>& parts) {
  std::vector<StartRecord> starts;
  for (const Part& part : parts) {
    starts.insert(starts.end(), part.image.starts.begin(), part.image.starts.end());
  }
  return starts;
}

// With --split: the runs of bytes that the parts give (each part's exact
// regions), laid together by address, then grouped into the regions.
RegionSet layRegionsTogether(const std::vector<Part>& parts, const ImageOptions& options,
                             const std::string& shownName) {
  struct Piece {
    const Part* part;
    const Region* region;
  };
  std::vector<Piece> pieces;
  RegionSet runs;
  runs.start = options.keptFrom();
  for (const Part& part : parts) {
    runs.warnings.insert(runs.warnings.end(), part.image.warnings.begin(),
                         part.image.warnings.end());
    for (const Region& region : part.image.runs.regions) pieces.push_back({&part, &region});
  }
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    return a.region->start < b.region->start;
  });
  for (const Piece& piece : pieces) {
    const Region& region = *piece.region;
    const char* bytes = piece.part->image.runs.bytes.data() + region.offset;
    if (runs.regions.empty() || region.start > runs.regions.back().stop()) {
      runs.regions.push_back({region.start, runs.bytes.size(), 0});
    }
    Region& run = runs.regions.back();
    // The part of the region that the run holds already must agree with it.
    const auto shared =
        static_cast<std::size_t>(std::min(run.stop(), region.stop()) - region.start);
    const char* held = runs.bytes.data() + run.offset + (region.start - run.start);
    const auto differ = std::mismatch(bytes, bytes + shared, held).first;
    if (differ != bytes + shared) {
      refuseConflict(parts, region.start + static_cast<std::uint64_t>(differ - bytes));
    }
    runs.bytes.append(bytes + shared, region.length - shared);
    run.length += region.length - shared;
  }
  if (!runs.regions.empty()) runs.start = runs.regions.front().start;
  RegionSet merged = formRegions(std::move(runs), options, shownName);
  merged.starts = startsOf(parts);
  return merged;
}

// Adds what `part` gives the image to what the files before it gave.
void noteMerged(MergedSoFar& before, const Part& part) {
  const MergePart& image = part.image;
  if (!image.window) return;
  const auto place = [&](std::size_t line, std::uint64_t address) {
    if (part.input.raw) return givenBy(part, std::max(address, part.input.address));
    return placeText(printable(part.file()), line, image.addressColumn);
  };
  if (image.start < before.start) {
    before.start = image.start;
    before.startPlace = place(image.startLine, image.start);
  }
  if (part.stop() > before.end) {
    before.end = part.stop();
    before.endPlace = place(image.endLine, part.stop() - 1);
  }
  before.lowestByte = std::min(before.lowestByte, image.dataFrom);
}

// Each of `inputFiles` read as its part of the merge.
std::vector<Part> readParts(const std::vector<InputFile>& inputFiles, const ImageOptions& options) {
  ImageOptions each = options;
  each.pad = 1;
  // Each part's regions are its runs of bytes.
  each.gap = 1;
  // Each file's cap counts from the start and to the end of those before it.
  MergedSoFar before;
  if (!options.split) each.before = &before;
  std::vector<Part> parts;
  for (const InputFile& file : inputFiles) {
    parts.push_back({file, file.raw ? loadRawPart(file.name, file.address, each)
                                    : loadPartFile(file.name, each)});
    noteMerged(before, parts.back());
    // Another start is tried by reading every file again, which a pipe
    // cannot be.
    each.tryLowest = each.tryLowest && parts.back().image.readAgain;
    // What a part holds is bounded by its bytes, not by the room it was read in.
    MergePart& image = parts.back().image;
    trimWindow(image);
    std::string& runBytes = image.runs.bytes;
    if (runBytes.capacity() / 2 > runBytes.size() + 4096) runBytes.shrink_to_fit();
  }
  // A range that keeps no byte of any file, where some hold data: records
  // of no bytes that it keeps do not count, as in one file.
  const bool keptNone = std::none_of(parts.begin(), parts.end(),
                                     [](const Part& part) { return part.image.keptBytes; });
  const bool anyData = std::any_of(parts.begin(), parts.end(),
                                   [](const Part& part) { return part.image.dataTo != 0; });
  if (keptNone && options.ranged() && anyData) refuseEmptyRange(parts, options);
  return parts;
}

FlatImage mergeImages(const std::vector<InputFile>& inputFiles, const ImageOptions& options) {
  const std::vector<Part> parts = readParts(inputFiles, options);
  const Part* low = nullptr;
  const Part* high = nullptr;
  for (const Part& part : parts) {
    if (!part.image.window) continue;
    if (low == nullptr || part.image.start < low->image.start) low = &part;
    if (high == nullptr || part.stop() > high->stop()) high = &part;
  }
  // Where no file's records reach past their start, the image is empty and
  // starts where the records of no bytes kept put it, as in one file.
  std::uint64_t emptyStart = kNoEnd;
  for (const Part& part : parts) {
    if (part.image.startLine != 0) emptyStart = std::min(emptyStart, part.image.start);
  }
  const std::uint64_t start = options.startOr(low != nullptr         ? low->image.start
                                              : emptyStart != kNoEnd ? emptyStart
                                                                     : 0);
  const std::uint64_t end = high != nullptr ? std::max(high->stop(), start) : start;
  if (end - start > options.cap) refuseTooFar(*low, *high, start, end, options);
  FlatImage merged = layTogether(parts, options, start, end);
  padImage(merged, options, printable(inputFiles.front().name));
  merged.starts = startsOf(parts);
  return merged;
}

}  // namespace

FlatImage loadMergedImage(const std::vector<InputFile>& inputFiles, const ImageOptions& options) {
  ImageOptions trying = options;
  trying.split = false;
  trying.tryLowest = true;
  const auto load = [&](const ImageOptions& these) {
    return inputFiles.size() == 1 ? loadImageFile(inputFiles.front().name, these)
                                  : mergeImages(inputFiles, these);
  };
  try {
    return load(trying);
  } catch (const LowestMayFit& refusal) {
    // Whether the image fits from its lowest byte only all the data can
    // tell: --start=lowest is offered where the run with it succeeds.
    ImageOptions fromLowest = trying;
    fromLowest.tryLowest = false;
    fromLowest.start = ImageOptions::Start::kLowest;
    std::uint64_t lowest = 0;
    try {
      lowest = load(fromLowest).start;
    } catch (const std::exception&) {
      throw Failure(refusal);
    }
    throw Failure(refusal.file, refusal.line, refusal.column, refusal.message + lowestHint(lowest));
  }
}

RegionSet loadMergedRegions(const std::vector<InputFile>& inputFiles, const ImageOptions& options) {
  if (inputFiles.size() == 1) return loadRegionsFile(inputFiles.front().name, options);
  ImageOptions split = options;
  split.split = true;
  return layRegionsTogether(readParts(inputFiles, split), split,
                            printable(inputFiles.front().name));
}

FlatImage loadMergedImage(const std::vector<std::string>& inputFiles, const ImageOptions& options) {
  return loadMergedImage(std::vector<InputFile>(inputFiles.begin(), inputFiles.end()), options);
}

RegionSet loadMergedRegions(const std::vector<std::string>& inputFiles,
                            const ImageOptions& options) {
  return loadMergedRegions(std::vector<InputFile>(inputFiles.begin(), inputFiles.end()), options);
}
