// The image's storage and its cap: the bytes that grow by moving their
// pages, the window's bytes as the image takes them, the padding, and how
// the messages name the cap.
#include "image.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "failure.h"
#include "text.h"

namespace {

// Picks the largest unit that divides the size exactly, so nothing is rounded: 1572864 gives "1536
// KiB", and 1025 gives "1025 bytes".
std::string sizeText(std::uint64_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// What the cap's message says of raising it.
std::string capHint(std::uint64_t cap) {
  return cap < rules::kMostLength ? ", the --max-size in force" : ", the most --max-size allows";
}

}  // namespace

// Empty when neither bound was given; Start::kLowest adds nothing here, since it names no address.
std::string rangeText(const ImageOptions& options) {
  std::string range;
  if (options.start == ImageOptions::Start::kAddress) {
    range = "--start=" + hexNumber(options.startAddress);
  }
  if (options.end != kNoEnd)
    range += (range.empty() ? "--end=" : " --end=") + hexNumber(options.end);
  return range;
}

void padImage(FlatImage& image, const ImageOptions& options, const std::string& shownName) {
  const std::uint64_t length = image.bytes.size();
  // Rounds up to the next multiple: length 10 with pad 4 gives 13 / 4 * 4 = 12, and a length of 12
  // stays 12. The pad must not be 0.
  const std::uint64_t padded = (length + options.pad - 1) / options.pad * options.pad;
  if (padded > options.cap) {
    throw Failure(shownName, "the image padded to a multiple of " + std::to_string(options.pad) +
                                 " bytes is " + hexNumber(padded, 1) + " bytes, more than " +
                                 sizeText(options.cap) + capHint(options.cap));
  }
  image.bytes.resize(static_cast<std::size_t>(padded), static_cast<char>(options.fill));
  // Padding is marked as given by no record, and `given` stays as long as `bytes`.
  if (options.keepGiven) image.given.resize(image.bytes.size(), '\0');
}

std::string capText(std::uint64_t cap) { return sizeText(cap) + capHint(cap); }

std::string lowestHint(std::uint64_t lowest) {
  return " (--start=lowest starts the image at the first data byte, " + hexNumber(lowest) +
         ", where it fits)";
}

// `size` must be at least `shift` plus the bytes held, or the count of the last memset wraps
// around.
void regrow(GrowingBytes& bytes, std::size_t size, std::size_t shift, unsigned char value) {
  const std::size_t kept = bytes.size;
  if (bytes.block == nullptr && value == 0) {
    // calloc knows which fresh memory already reads as zeros.
    bytes.block.reset(static_cast<unsigned char*>(std::calloc(size, 1)));
    if (bytes.block == nullptr) throw std::bad_alloc();
    bytes.size = size;
    return;
  }
  void* block = std::realloc(bytes.block.get(), size);
  // When realloc fails, the old block is still valid and still owned by `bytes`. Once it succeeds,
  // the old pointer must be released, not freed, before the new one is stored.
  if (block == nullptr) throw std::bad_alloc();
  (void)bytes.block.release();
  bytes.block.reset(static_cast<unsigned char*>(block));
  bytes.size = size;
  unsigned char* at = bytes.data();
  // The move comes before the fills, which would otherwise overwrite held bytes. With 4 bytes
  // held, shift 2 and size 8, they land at 2 to 5, and 0 to 1 and 6 to 7 are filled.
  if (shift != 0) std::memmove(at + shift, at, kept);
  std::memset(at, value, shift);
  std::memset(at + shift + kept, value, size - shift - kept);
}

void appendWindowBytes(std::string& out, const GrowingBytes& window, std::uint64_t windowStart,
                       std::uint64_t windowEnd, std::uint64_t from, std::uint64_t to,
                       unsigned char fill) {
  const std::uint64_t held = std::max(from, windowStart), heldTo = std::min(to, windowEnd);
  // No overlap, as with an empty window: the whole range is fill, and the window's pointer is not
  // touched.
  if (held >= heldTo) {
    out.append(static_cast<std::size_t>(to - from), static_cast<char>(fill));
    return;
  }
  const auto at = [&](std::uint64_t address) {
    return reinterpret_cast<const char*>(window.data()) + (address - windowStart);
  };
  // For a window over [0x100, 0x110) and the range [0xF8, 0x118), this appends 8 fill bytes, 16
  // from the window and 8 more of fill.
  out.append(static_cast<std::size_t>(held - from), static_cast<char>(fill));
  out.append(at(held), at(heldTo));
  out.append(static_cast<std::size_t>(to - heldTo), static_cast<char>(fill));
}
