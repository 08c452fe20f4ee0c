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
    const std::size_t end =
        zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - given) : n;
    spans.push_back({address + k, bytes.substr(k, end - k)});
    k = end;
  }
}

std::string entryText(const StartRecord& start) {
  if (!start.segment) return hexNumber(start.value);
  return hexNumber(start.value >> 16, 4) + ":" + hexNumber(start.value & 0xFFFF, 4) + " (CS:IP)";
}

const char* formName(const OutputPlan& plan) {
  return plan.form == OutputForm::kIhex ? "--format=ihex" : "--format=srec";
}

// The spans of `bytes` from `address`, or the runs of them `given` marks.
void addSpans(std::vector<Span>& spans, std::uint64_t address, std::string_view bytes,
              const char* given) {
  if (bytes.empty()) return;
  if (given != nullptr) {
    addRuns(spans, address, bytes, given);
  } else {
    spans.push_back({address, bytes});
  }
}

// The given bytes of `image`, or null for every byte.
template <typename Image>
const char* givenOf(const Image& image, bool onlyGiven) {
  if (!onlyGiven) return nullptr;
  if (image.given.size() != image.bytes.size()) {
    throw std::logic_error("the image does not tell which bytes records gave");
  }
  return image.given.data();
}

template <typename Image>
OutputText textOf(const OutputPlan& plan, const Image& image) {
  std::vector<Span> spans = flashSpans(image, plan.onlyGiven);
  const EntryAddress entry = flashEntry(plan, image.starts);
  if (!spans.empty()) {
    const std::uint64_t reach = spans.back().address + spans.back().bytes.size();
    if (reach > 0x100000000) {
      throw Failure(formName(plan) + std::string(" addresses 32 bits, and the image reaches ") +
                    hexNumber(reach - 1) + ", past 0xFFFFFFFF");
    }
  }
  if (plan.form == OutputForm::kIhex) return ihexText(std::move(spans), entry, plan.recordBytes);
  const unsigned width = srecAddressBytes(spans, entry);
  if (plan.recordBytes > srecMostBytes(width)) {
    throw Failure("--record-bytes=" + std::to_string(plan.recordBytes) + " is more than an S" +
                  std::to_string(width - 1) + " record holds, " +
                  std::to_string(srecMostBytes(width)) + " data bytes (its addresses are " +
                  std::to_string(8 * width) + " bits)");
  }
  return srecText(std::move(spans), entry, plan.recordBytes, plan.arrayName);
}

}  // namespace

std::vector<Span> flashSpans(const FlatImage& image, bool onlyGiven) {
  std::vector<Span> spans;
  addSpans(spans, image.start, image.bytes, givenOf(image, onlyGiven));
  return spans;
}

std::vector<Span> flashSpans(const RegionSet& image, bool onlyGiven) {
  std::vector<Span> spans;
  const char* given = givenOf(image, onlyGiven);
  const std::string_view bytes = image.bytes;
  for (const Region& region : image.regions) {
    addSpans(spans, region.start, bytes.substr(region.offset, region.length),
             given != nullptr ? given + region.offset : nullptr);
  }
  return spans;
}

EntryAddress flashEntry(const OutputPlan& plan, const std::vector<StartRecord>& starts) {
  if (plan.entryGiven) return {true, false, plan.entry};
  if (starts.empty()) return {};
  const StartRecord& first = starts.front();
  const EntryAddress entry{true, first.segment, first.value};
  for (const StartRecord& other : starts) {
    if (EntryAddress{true, other.segment, other.value}.linear() == entry.linear()) continue;
    throw Failure(printable(other.file), other.line, 1,
                  "this start record gives the start address " + entryText(other) + "; " +
                      printable(first.file) + ":" + std::to_string(first.line) + " gives " +
                      entryText(first) + " (--entry=ADDRESS names the one " + formName(plan) +
                      " writes)");
  }
  return entry;
}

OutputText flashFileText(const OutputPlan& plan, const FlatImage& image) {
  return textOf(plan, image);
}

OutputText flashFileText(const OutputPlan& plan, const RegionSet& image) {
  return textOf(plan, image);
}
