// Regions: windows set aside and taken up again as the records move between
// places far apart, and the regions that the marked bytes make.
#include "image_regions.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "failure.h"
#include "text.h"

namespace {

using Parked = decltype(ImageUnderway::parked);

// A record this near a window grows it; one further away gets a window of
// its own.
constexpr std::uint64_t kNear = kFirstWindow;
// What a window holds past the span of its bytes: their room and the
// marks' for the kernels, and its bookkeeping.
constexpr std::uint64_t kWindowCost = 2 * kWindowSlack + 64;
// Cut down to their data, the windows set aside leave out the gaps of this
// many bytes or more; a shorter one costs less than a window of its own.
constexpr std::size_t kCutGap = 256;

bool isNear(std::uint64_t start, std::uint64_t end, std::uint64_t from, std::uint64_t to) {
  return from <= end + kNear && to + kNear >= start;
}

std::uint64_t costOf(const Window& window) { return window.stop() - window.start + kWindowCost; }

GrowingBytes taken(GrowingBytes& bytes) {
  GrowingBytes out;
  out.block = std::move(bytes.block);
  out.size = std::exchange(bytes.size, 0);
  return out;
}

// Sets the window aside; there is none then.
void park(ImageUnderway& image) {
  Window window{image.windowStart, taken(image.bytes), taken(image.marks), image.windowCut};
  image.parkedHeld += costOf(window);
  const bool cut = window.cut;
  if (!cut) image.uncut.push_back(window.start);
  image.parked.emplace(window.start, std::move(window));
  // A window set aside again and again is listed once: the list is made
  // again from the windows once it holds more than they are.
  if (!cut && image.uncut.size() > 2 * image.parked.size() + 16) {
    image.uncut.clear();
    for (const auto& [start, parked] : image.parked) {
      if (!parked.cut) image.uncut.push_back(start);
    }
  }
}

// Makes the window set aside at `at` the window again.
void unpark(ImageUnderway& image, Parked::iterator at) {
  Window& window = at->second;
  image.parkedHeld -= costOf(window);
  image.windowStart = window.start;
  image.windowCut = window.cut;
  image.bytes = taken(window.bytes);
  image.marks = taken(window.marks);
  image.parked.erase(at);
}

// A window set aside near [from, to), or the end. The windows never meet,
// so they lie in the order of their ends too: only the last one that
// starts near enough can be near.
Parked::iterator nearOne(Parked& parked, std::uint64_t from, std::uint64_t to) {
  auto at = parked.upper_bound(to + kNear);
  if (at == parked.begin()) return parked.end();
  --at;
  return at->second.stop() + kNear >= from ? at : parked.end();
}

// The first mark of 0 in [at, end), or `end`.
std::size_t nextUnmarked(const unsigned char* marks, std::size_t at, std::size_t end) {
  const void* zero = std::memchr(marks + at, 0, end - at);
  return zero == nullptr
             ? end
             : static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - marks);
}

// [at, end) of `bytes`, with room for the kernels after it that holds `value`.
GrowingBytes slice(const GrowingBytes& bytes, std::size_t at, std::size_t end,
                   unsigned char value) {
  GrowingBytes out;
  regrow(out, end - at + kWindowSlack, 0, value);
  std::memcpy(out.data(), bytes.data() + at, end - at);
  return out;
}

// Cuts each window set aside since the last cut that is not cut yet down
// to the runs of its marked bytes, gaps shorter than kCutGap kept with
// them: what they hold is then bounded by their data, not by the room they
// grew into.
void cutParked(ImageUnderway& image) {
  for (const std::uint64_t start : std::exchange(image.uncut, {})) {
    const auto at = image.parked.find(start);
    if (at == image.parked.end() || at->second.cut) continue;
    const Window window = std::move(at->second);
    image.parked.erase(at);
    image.parkedHeld -= costOf(window);
    const unsigned char* marks = window.marks.data();
    const auto size = static_cast<std::size_t>(window.stop() - window.start);
    for (std::size_t from = nextMarked(marks, 0, size); from < size;) {
      std::size_t end = nextUnmarked(marks, from, size);
      for (std::size_t next;
           (next = nextMarked(marks, end, size)) < size && next - end < kCutGap;) {
        end = nextUnmarked(marks, next, size);
      }
      Window piece{window.start + from, slice(window.bytes, from, end, image.options.fill),
                   slice(window.marks, from, end, 0), true};
      image.parkedHeld += costOf(piece);
      image.parked.emplace(piece.start, std::move(piece));
      from = nextMarked(marks, end, size);
    }
  }
}

}  // namespace

std::size_t nextMarked(const unsigned char* marks, std::size_t at, std::size_t end) {
  for (; at + 8 <= end; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, marks + at, 8);
    if (word != 0) break;
  }
  while (at < end && marks[at] == 0) ++at;
  return at;
}

void coverSparse(ImageUnderway& image, std::uint64_t from, std::uint64_t to, std::size_t lineNumber,
                 const std::string& shownName) {
  const std::uint64_t most = 2 * image.options.cap + (std::uint64_t{4} << 20);
  for (bool cut = false;; cut = true) {
    if (!image.bytes.empty() && !isNear(image.windowStart, windowEnd(image), from, to)) {
      park(image);
    }
    if (image.bytes.empty()) {
      const auto near = nearOne(image.parked, from, to);
      if (near != image.parked.end()) unpark(image, near);
    }
    auto [low, high] = windowRange(image, from, to);
    const bool fresh = image.bytes.empty();
    if (!fresh && low == image.windowStart && high == windowEnd(image)) return;
    // The windows set aside that the range meets go into it, whole. They
    // never meet one another, so what the range takes of one adds nothing
    // that another could meet: one pass finds them all.
    std::vector<Parked::iterator> joined;
    std::uint64_t held = image.parkedHeld;
    auto at = image.parked.lower_bound(low);
    if (at != image.parked.begin() && std::prev(at)->second.stop() > low) --at;
    for (; at != image.parked.end() && at->second.start < high; ++at) {
      low = std::min(low, at->second.start);
      high = std::max(high, at->second.stop());
      held -= costOf(at->second);
      joined.push_back(at);
    }
    held += high - low + kWindowCost;
    if (held <= most) {
      resizeWindow(image, low, high);
      image.windowCut = false;
      for (const Parked::iterator& window : joined) {
        const auto into = static_cast<std::size_t>(window->second.start - low);
        const auto size = static_cast<std::size_t>(window->second.stop() - window->second.start);
        std::memcpy(image.bytes.data() + into, window->second.bytes.data(), size);
        std::memcpy(image.marks.data() + into, window->second.marks.data(), size);
        image.parkedHeld -= costOf(window->second);
        image.parked.erase(window);
      }
      return;
    }
    if (cut) {
      throw Failure(shownName, lineNumber, image.addressColumn,
                    "data in too many places far apart for --split: holding them would take "
                    "more than " +
                        std::to_string(most) + " bytes (twice the cap and 4 MiB)");
    }
    // Held as they are, the windows would pass the bound: they, this one
    // too, are cut down to their data, and the record's window is found
    // again among the pieces.
    if (!image.bytes.empty()) park(image);
    cutParked(image);
  }
}

namespace {

// Appends the runs of marked bytes of `window` within [low, end) to `runs`.
void appendRuns(const Window& window, std::uint64_t low, std::uint64_t end, RegionSet& runs) {
  const std::uint64_t from = std::max(window.start, low), to = std::min(window.stop(), end);
  if (from >= to) return;
  const unsigned char* marks = window.marks.data();
  const auto last = static_cast<std::size_t>(to - window.start);
  for (std::size_t at = nextMarked(marks, static_cast<std::size_t>(from - window.start), last);
       at < last;) {
    const std::size_t stop = nextUnmarked(marks, at, last);
    const std::uint64_t address = window.start + at;
    // Windows may touch: a run across their border is one.
    if (runs.regions.empty() || runs.regions.back().stop() != address) {
      runs.regions.push_back({address, runs.bytes.size(), 0});
    }
    runs.regions.back().length += stop - at;
    runs.bytes.append(reinterpret_cast<const char*>(window.bytes.data()) + at, stop - at);
    at = nextMarked(marks, stop, last);
  }
}

}  // namespace

RegionSet regionsOf(ImageUnderway& image, const std::string& shownName) {
  if (!image.bytes.empty()) park(image);
  const ImageOptions& options = image.options;
  const std::uint64_t low = options.keptFrom();
  RegionSet runs;
  runs.start = low;
  std::size_t most = 0;
  for (const auto& [start, window] : image.parked) {
    most += static_cast<std::size_t>(window.stop() - window.start);
  }
  // Memory only: what is never written is never touched.
  runs.bytes.reserve(most);
  // In address order, by their starts.
  for (const auto& [start, window] : image.parked) appendRuns(window, low, options.end, runs);
  if (!runs.regions.empty()) runs.start = runs.regions.front().start;
  return formRegions(std::move(runs), options, shownName);
}

namespace {

// The runs joined across gaps shorter than `gap`.
std::vector<Region> joinedAcrossGaps(const std::vector<Region>& runs, std::uint64_t gap) {
  std::vector<Region> spans;
  for (const Region& run : runs) {
    if (!spans.empty() && run.start - spans.back().stop() < gap) {
      spans.back().length = static_cast<std::size_t>(run.stop() - spans.back().start);
    } else {
      spans.push_back({run.start, 0, run.length});
    }
  }
  return spans;
}

// `spans` rounded out to multiples of `pad`, within the range [low, high)
// that --start and --end keep, joined where they then meet.
std::vector<Region> roundedToPad(const std::vector<Region>& spans, std::uint64_t pad,
                                 std::uint64_t low, std::uint64_t high) {
  if (pad == 1) return spans;
  std::vector<Region> padded;
  for (const Region& span : spans) {
    const std::uint64_t start = std::max(span.start - span.start % pad, low);
    const std::uint64_t end = std::min(span.stop() + (pad - span.stop() % pad) % pad, high);
    if (!padded.empty() && start <= padded.back().stop()) {
      padded.back().length = static_cast<std::size_t>(end - padded.back().start);
    } else {
      padded.push_back({start, 0, static_cast<std::size_t>(end - start)});
    }
  }
  return padded;
}

// The bytes of `spans` (`total` of them), each span's runs with the fill
// between and around them; sets each span's offset. Takes the runs' bytes
// as they are where nothing was joined or padded.
std::string spanBytes(RegionSet& runs, std::vector<Region>& spans, std::uint64_t total,
                      unsigned char fill) {
  if (spans.size() == runs.regions.size() && total == runs.bytes.size()) {
    for (std::size_t k = 0; k < spans.size(); ++k) spans[k].offset = runs.regions[k].offset;
    return std::move(runs.bytes);
  }
  std::string bytes;
  // Within the cap: a size on every host.
  bytes.reserve(static_cast<std::size_t>(total));
  std::size_t k = 0;
  for (Region& span : spans) {
    span.offset = bytes.size();
    for (; k < runs.regions.size() && runs.regions[k].start < span.stop(); ++k) {
      const Region& run = runs.regions[k];
      const auto at = static_cast<std::size_t>(run.start - span.start);
      bytes.append(span.offset + at - bytes.size(), static_cast<char>(fill));
      bytes.append(runs.bytes, run.offset, run.length);
    }
    bytes.resize(span.offset + span.length, static_cast<char>(fill));
  }
  return bytes;
}

// For RegionSet::given: 1 for each byte of `spans` that a run gives, 0
// for the fill between and around them.
std::string givenBytes(const std::vector<Region>& runs, const std::vector<Region>& spans,
                       std::uint64_t total) {
  std::string given;
  given.reserve(static_cast<std::size_t>(total));
  std::size_t k = 0;
  for (const Region& span : spans) {
    for (; k < runs.size() && runs[k].start < span.stop(); ++k) {
      given.resize(span.offset + static_cast<std::size_t>(runs[k].start - span.start), '\0');
      given.append(runs[k].length, '\1');
    }
    given.resize(span.offset + span.length, '\0');
  }
  return given;
}

}  // namespace

RegionSet formRegions(RegionSet runs, const ImageOptions& options, const std::string& shownName) {
  const std::uint64_t low = options.keptFrom();
  std::vector<Region> spans =
      roundedToPad(joinedAcrossGaps(runs.regions, options.gap), options.pad, low, options.end);
  std::uint64_t total = 0;
  for (const Region& span : spans) total += span.length;
  if (total > options.cap) {
    const std::string regions = spans.size() == 1
                                    ? "the region holds "
                                    : "the " + std::to_string(spans.size()) + " regions hold ";
    throw Failure(shownName, regions + hexNumber(total, 1) + " bytes together, more than " +
                                 capText(options.cap));
  }
  RegionSet out;
  out.start = spans.empty() ? runs.start : spans.front().start;
  out.warnings = std::move(runs.warnings);
  out.bytes = spanBytes(runs, spans, total, options.fill);
  if (options.keepGiven) out.given = givenBytes(runs.regions, spans, total);
  out.regions = std::move(spans);
  return out;
}
