// The flash files: which bytes they write, the start address, and the
// checks of what records can hold.
#include "flash_file.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "failure.h"
#include "text.h"

namespace {

// The first byte of `given` in [at, end) that is not 0, or `end`; eight at
// a time.
std::size_t nextGiven(const char* given, std::size_t at, std::size_t end) {
  for (; at + 8 <= end; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, given + at, 8);
    if (word != 0) break;
  }
  while (at < end && given[at] == 0) ++at;
  return at;
}

// The runs of `bytes` (from `address`) that `given` marks, into `spans`.
void addRuns(std::vector<Span>& spans, std::uint64_t address, std::string_view bytes,
             const char* given) {
  const std::size_t n = bytes.size();
  for (std::size_t k = nextGiven(given, 0, n); k < n; k = nextGiven(given, k, n)) {
    const void* zero = std::memchr(given + k, 0, n - k);
    const std::size_t end = zero != nullptr ? static_cast<std::size_t>(
                                                  static_cast<const char*>(zero) - given)
                                            : n;
    spans.push_back({address + k, bytes.substr(k, end - k)});
    k = end;
  }
}

std::string entryText(const StartRecord& start) {
  if (!start.segment) return hexNumber(start.value);
  return hexNumber(start.value >> 16, 4) + ":" + hexNumber(start.value & 0xFFFF, 4) + " (CS:IP)";
}

const char* formName(const CommandLine& line) {
  return line.format == CommandLine::Format::kIhex ? "--format=ihex" : "--format=srec";
}

}  // namespace

std::vector<Span> flashSpans(const ProgramImage& image, bool onlyGiven) {
  std::vector<Span> spans;
  const std::string_view bytes = image.bytes;
  if (onlyGiven && image.given.size() != image.bytes.size()) {
    throw std::logic_error("the image does not tell which bytes records gave");
  }
  const bool marked = onlyGiven && !bytes.empty();
  const auto add = [&](std::uint64_t address, std::size_t offset, std::size_t length) {
    if (length == 0) return;
    if (marked) {
      addRuns(spans, address, bytes.substr(offset, length), image.given.data() + offset);
    } else {
      spans.push_back({address, bytes.substr(offset, length)});
    }
  };
  if (image.split) {
    for (const Region& region : image.regions) add(region.start, region.offset, region.length);
  } else {
    add(image.start, 0, bytes.size());
  }
  return spans;
}

EntryAddress flashEntry(const CommandLine& line, const ProgramImage& image) {
  if (line.entryGiven) return {true, false, line.entry};
  if (image.starts.empty()) return {};
  const StartRecord& first = image.starts.front();
  const EntryAddress entry{true, first.segment, first.value};
  for (const StartRecord& other : image.starts) {
    if (EntryAddress{true, other.segment, other.value}.linear() == entry.linear()) continue;
    throw Failure(printable(other.file), other.line, 1,
                  "this start record gives the start address " + entryText(other) + "; " +
                      printable(first.file) + ":" + std::to_string(first.line) + " gives " +
                      entryText(first) + " (--entry=ADDRESS names the one " + formName(line) +
                      " writes)");
  }
  return entry;
}

OutputText flashFileText(const CommandLine& line, const ProgramImage& image) {
  std::vector<Span> spans = flashSpans(image, line.image.keepGiven);
  const EntryAddress entry = flashEntry(line, image);
  if (!spans.empty()) {
    const std::uint64_t reach = spans.back().address + spans.back().bytes.size();
    if (reach > 0x100000000) {
      throw Failure(formName(line) + std::string(" addresses 32 bits, and the image reaches ") +
                    hexNumber(reach - 1) + ", past 0xFFFFFFFF");
    }
  }
  if (line.format == CommandLine::Format::kIhex) {
    return ihexText(std::move(spans), entry, line.recordBytes);
  }
  const unsigned width = srecAddressBytes(spans, entry);
  if (line.recordBytes > srecMostBytes(width)) {
    throw Failure("--record-bytes=" + std::to_string(line.recordBytes) + " is more than an S" +
                  std::to_string(width - 1) + " record holds, " +
                  std::to_string(srecMostBytes(width)) + " data bytes (its addresses are " +
                  std::to_string(8 * width) + " bits)");
  }
  return srecText(std::move(spans), entry, line.recordBytes, line.arrayName);
}
