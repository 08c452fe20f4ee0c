// Intel HEX loader: lines, then records, then the image, in one pass that
// keeps no more than one line and the image, whatever the input's size.
#include "ihex_loader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "failure.h"
#include "file_access.h"
#include "ihex_record.h"
#include "image_placer.h"
#include "input_kind.h"
#include "line_reader.h"
#include "srec_record.h"
#include "text.h"

namespace {

// The image as the loader's callers of old take it: an element a byte.
std::vector<unsigned int> elementsOf(const std::string& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  return std::vector<unsigned int>(data, data + bytes.size());
}

// --strict: which lines gave the bytes so far, to refuse a record that gives
// one again, naming both lines.
class Overlaps {
 public:
  // `addressColumn`: where a record's address begins, for the message.
  explicit Overlaps(std::size_t addressColumn) : column_(addressColumn) {}

  // Takes the bytes [from, to) that line `lineNumber` gives.
  void take(std::uint64_t from, std::uint64_t to, std::size_t lineNumber,
            const std::string& shownName) {
    if (from == to) return;
    if (!pages_.empty()) {
      // Past the runs' bound: a bit a byte.
      if (givenInPages(from, to)) refuse(from, to, lineNumber, shownName);
      giveInPages(from, to);
    } else if (runs_.empty() || from >= runs_.rbegin()->second) {
      // Records mostly follow each other upwards: then nothing is looked up.
      if (!runs_.empty() && from == runs_.rbegin()->second) {
        runs_.rbegin()->second = to;
      } else {
        runs_.emplace_hint(runs_.end(), from, to);
      }
    } else {
      auto next = runs_.upper_bound(from);
      const bool hitsBelow = next != runs_.begin() && std::prev(next)->second > from;
      if (hitsBelow || (next != runs_.end() && next->first < to)) {
        refuse(from, to, lineNumber, shownName);
      }
      if (next != runs_.begin() && std::prev(next)->second == from) {
        auto below = std::prev(next);
        below->second = to;
        if (next != runs_.end() && next->first == to) {
          below->second = next->second;
          runs_.erase(next);
        }
      } else if (next != runs_.end() && next->first == to) {
        const std::uint64_t end = next->second;
        runs_.erase(next);
        runs_.emplace(from, end);
      } else {
        runs_.emplace(from, to);
      }
      if (runs_.size() > kMostRuns) runsToPages();
    }
    // A record of the same length as the ones before it, on the next line
    // and right after them (or right below them, in a file written
    // downwards), joins their span: a file of records in either order keeps
    // one span.
    if (!records_.empty()) {
      Span& last = records_.back();
      const std::uint64_t length = last.to - last.from;
      const bool nextLine =
          length % last.stride == 0 && lineNumber == last.line + length / last.stride;
      if (nextLine && !last.down && from == last.to && to - from <= last.stride) {
        last.to = to;
        return;
      }
      if (nextLine && to == last.from && to - from == last.stride &&
          (last.down || length == last.stride)) {
        last.from = from;
        last.down = true;
        return;
      }
    }
    // Past the bound, a later overlap's message names no earlier line.
    if (records_.size() < kMostSpans) records_.push_back({from, to, lineNumber, to - from, false});
  }

 private:
  // Records on lines from `line` on, one a line, of `stride` bytes each
  // (the last may be shorter), together [from, to): upwards from `from`, or
  // with `down` downwards from `to`.
  struct Span {
    std::uint64_t from, to;
    std::size_t line;
    std::uint64_t stride;
    bool down;
  };
  [[noreturn]] KESTRABYNE_COLD void refuse(std::uint64_t from, std::uint64_t to,
                                           std::size_t lineNumber,
                                           const std::string& shownName) const {
    for (const Span& earlier : records_) {
      if (earlier.from < to && from < earlier.to) {
        // The first of the span's records, in the file's order, that holds
        // a byte of [from, to).
        std::uint64_t k = 0, first = 0;
        if (earlier.down) {
          k = (earlier.to - std::min(to, earlier.to)) / earlier.stride;
          first = earlier.to - (k + 1) * earlier.stride;
        } else {
          k = from > earlier.from ? (from - earlier.from) / earlier.stride : 0;
          first = earlier.from + k * earlier.stride;
        }
        throw Failure(shownName, lineNumber, column_,
                      "data record gives the byte at " + hexNumber(std::max(from, first)) +
                          ", which line " + std::to_string(earlier.line + k) +
                          " gives already (a --strict check)");
      }
    }
    throw Failure(shownName, lineNumber, column_,
                  "data record gives the byte at " + hexNumber(firstGiven(from, to)) +
                      ", which an earlier record gives already (a --strict check)");
  }

  // The bytes given so far are runs in a map while there are few of them,
  // and a bit a byte in pages of 4 KiB beyond (records in no order), so
  // that memory is bounded by the image, not by the count of records.
  static constexpr std::size_t kMostRuns = 1 << 16;
  static constexpr std::size_t kMostSpans = 1 << 17;
  static constexpr unsigned kPageBits = 12;
  using Page = std::array<std::uint64_t, (1u << kPageBits) / 64>;

  Page& pageOf(std::uint64_t address) {
    std::unique_ptr<Page>& page = pages_[address >> kPageBits];
    if (!page) page = std::make_unique<Page>();
    return *page;
  }
  bool givenInPages(std::uint64_t from, std::uint64_t to) const {
    for (std::uint64_t at = from; at < to; ++at) {
      const auto page = pages_.find(at >> kPageBits);
      if (page == pages_.end()) {
        at |= (std::uint64_t{1} << kPageBits) - 1;  // the rest of the page
        continue;
      }
      const auto bit = static_cast<std::size_t>(at & ((std::uint64_t{1} << kPageBits) - 1));
      if ((*page->second)[bit / 64] >> (bit % 64) & 1) return true;
    }
    return false;
  }
  void giveInPages(std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t at = from; at < to; ++at) {
      const auto bit = static_cast<std::size_t>(at & ((std::uint64_t{1} << kPageBits) - 1));
      pageOf(at)[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
  }
  void runsToPages() {
    for (const auto& [from, to] : runs_) giveInPages(from, to);
    runs_.clear();
  }
  // The lowest byte of [from, to) given already.
  std::uint64_t firstGiven(std::uint64_t from, std::uint64_t to) const {
    for (std::uint64_t at = from; at < to; ++at) {
      if (givenInPages(at, at + 1)) return at;
      const auto run = runs_.upper_bound(at);
      if (run != runs_.begin() && std::prev(run)->second > at) return at;
    }
    return from;
  }
  std::unordered_map<std::uint64_t, std::unique_ptr<Page>> pages_;
  std::size_t column_;
  std::map<std::uint64_t, std::uint64_t> runs_;  // from, to: the bytes given so far, merged
  // Every record taken, for the message, in spans; a deque grows without
  // copying what it holds.
  std::deque<Span> records_;
};

// --strict reads every character: a line past what a record needs, cut
// by the line stage, is refused.
[[noreturn]] KESTRABYNE_COLD void refuseLongLine(const Line& line, const std::string& shownName) {
  throw Failure(shownName, line.number, kLineKeep + 1,
                "line longer than " + std::to_string(kLineKeep) +
                    " characters, more than any record needs (a --strict check)");
}

// What --strict refuses: thrown, or with --warn kept as warnings (the
// first kShown, then how many more), the reading going on as by default.
class StrictFindings {
 public:
  explicit StrictFindings(bool warn) : warn_(warn) {}

  // Runs `check`, which throws Failure for what --strict refuses.
  template <typename Check>
  void check(Check&& check) {
    if (!warn_) {
      check();
      return;
    }
    try {
      check();
    } catch (const Failure& e) {
      keep(e.what());
    }
  }

  void addTo(ProgramImage& image, const std::string& shownName) const {
    image.warnings.insert(image.warnings.end(), kept_.begin(), kept_.end());
    if (more_ > 0) {
      image.warnings.push_back(warningLine(shownName, 0, 0,
                                           std::to_string(more_) + " more point" +
                                               (more_ == 1 ? "" : "s") + " --strict would refuse"));
    }
  }

 private:
  static constexpr std::size_t kShown = 20;
  KESTRABYNE_COLD void keep(std::string message) {
    if (kept_.size() == kShown) {
      ++more_;
      return;
    }
    const std::size_t at = message.find("error: ");
    if (at != std::string::npos) message.replace(at, 7, "warning: ");
    kept_.push_back(std::move(message));
  }
  bool warn_;
  std::vector<std::string> kept_;
  std::size_t more_ = 0;
};

template <bool kStrict>
auto findingsFor(const ImageOptions& options) {
  if constexpr (kStrict) {
    return StrictFindings(options.warn);
  } else {
    return 0;
  }
}

// After the end-of-file record on line `endLine`, --strict allows only
// blank lines and padding.
void checkRestIsBlank(LineReader& lines, std::size_t endLine, const std::string& shownName) {
  Line line{};
  while (lines.next(line)) {
    if (lines.lastCutLine() == line.number) refuseLongLine(line, shownName);
    if (!isPaddingLine(line.text)) {
      const std::size_t column = line.text.find_first_not_of(" \t");
      throw Failure(shownName, line.number, column + 1,
                    "a record after the end-of-file record on line " + std::to_string(endLine) +
                        " (a --strict check)");
    }
  }
}

// A blank line: whether only blank lines follow it decides its message. The
// line comes by value, so that the loader's own never leaves its registers.
// `sawColon` learns whether the line it reads past begins with ':'.
[[noreturn]] KESTRABYNE_COLD void refuseBlank(LineReader& lines, Line blank,
                                              const std::string& shownName, bool& sawColon) {
  Line line{};
  bool restIsBlank = true;
  while (restIsBlank && lines.next(line)) restIsBlank = isBlankLine(line.text);
  if (!restIsBlank && line.text[0] == ':') sawColon = true;
  refuseBlankLine(blank, restIsBlank, shownName);
}

// Past the end-of-file record on line `endLine` of a file (two files joined
// with cat, most often): a warning naming the first record there, which is
// not read.
KESTRABYNE_COLD void warnPastEnd(LineReader& lines, std::size_t endLine,
                                 const std::string& shownName, ProgramImage& image) {
  Line line{};
  while (lines.next(line)) {
    if (isPaddingLine(line.text)) continue;
    const std::size_t column = line.text.find_first_not_of(" \t") + 1;
    image.warnings.push_back(
        warningLine(shownName, line.number, column,
                    "this record, after the end-of-file record on line " + std::to_string(endLine) +
                        ", and all after it are left out of the image (were two files joined?)"));
    return;
  }
}

// Whether a line that `lines` has yet to give begins with ':'.
KESTRABYNE_COLD bool laterLineBeginsWithColon(LineReader& lines) {
  Line line{};
  while (lines.next(line)) {
    if (!line.text.empty() && line.text[0] == ':') return true;
  }
  return false;
}

// A file of no records at all (no line read, `endLine` 0) converts, and
// says so.
void warnIfEmpty(ProgramImage& image, std::size_t endLine, const std::string& shownName) {
  if (endLine == 0) {
    image.warnings.push_back(
        warningLine(shownName, 0, 0, "the file holds no records; the image is empty"));
  }
}

// The image of the default reading, with its warnings: a file of no
// records, and records past the end-of-file record on `endLine`. Out of the
// loop's way, so that it shapes none of the loop's registers.
KESTRABYNE_NOINLINE ProgramImage finishWithWarnings(LineReader& lines, ImageUnderway& image,
                                                    std::size_t endLine, bool ended,
                                                    const std::string& shownName) {
  ProgramImage finished = finishImage(image, shownName);
  if (endLine == 0) {
    finished.warnings.push_back(
        warningLine(shownName, 0, 0, "the file holds no records; the image is empty"));
  }
  if (ended && image.options.lookPastEnd) warnPastEnd(lines, endLine, shownName, finished);
  return finished;
}

// The image of the strict reading, once the loop has ended (at the
// end-of-file record when `ended`, on line `endLine`): the end record and
// what follows it checked, and with --warn what was found.
KESTRABYNE_NOINLINE ProgramImage finishStrictly(LineReader& lines, ImageUnderway& image,
                                                StrictFindings& findings, std::size_t endLine,
                                                bool ended, const std::string& shownName) {
  const ImageOptions& options = image.options;
  findings.check([&] {
    if (!ended) {
      throw Failure(shownName, endLine + 1, 1,
                    "the file ends without an end-of-file record (a --strict check)");
    }
    // --warn reads no pipe past its end-of-file record, as by default.
    if (!options.warn || options.lookPastEnd) checkRestIsBlank(lines, endLine, shownName);
  });
  ProgramImage finished = finishImage(image, shownName);
  if (options.warn) warnIfEmpty(finished, endLine, shownName);
  findings.addTo(finished, shownName);
  return finished;
}

// The loop over the lines, once for the default reading and once for
// --strict, so that the default one carries nothing of the other's checks;
// and once more each for a file whose first record does not begin with
// ':', which must show one such line somewhere (kSuspect).
template <bool kStrict, bool kSuspect>
ProgramImage loadLines(LineReader& lines, const std::string& shownName, const ImageOptions& options,
                       const LoaderKernels& kernels, const std::string& foreignKind) {
  ImageUnderway image = startImage(options);
  Line line{};
  Record record;
  Overlaps overlaps(4);
  bool ended = false;
  bool sawColon = !kSuspect;
  // Only the strict loop keeps findings: the default one stays as it was.
  [[maybe_unused]] auto findings = findingsFor<kStrict>(options);
  try {
    while (lines.next(line)) {
      if constexpr (kSuspect) {
        if (!sawColon && !line.text.empty() && line.text[0] == ':') sawColon = true;
      }
      if (!readRecord(line, shownName, kernels, record))
        refuseBlank(lines, line, shownName, sawColon);
      if constexpr (kStrict) {
        if (lines.lastCutLine() == line.number) {
          findings.check([&] { refuseLongLine(line, shownName); });
        }
        if (!isStrictlyRightDataRecord(line, record)) {
          findings.check([&] { checkRecordStrictly(line, record, shownName); });
        }
        if (record.type == 0x00) {
          const std::uint64_t from = image.base + record.address;
          findings.check([&] { overlaps.take(from, from + record.count, line.number, shownName); });
        }
      }
      if (record.type == 0x01) {  // end of file: nothing after it is read
        ended = true;
        break;
      }
      placeRecord(image, record, line.number, shownName, kernels);
    }
  } catch (const Failure&) {
    // A file of another loader's format fails on some line: that is not
    // what is wrong with it, unless a later line shows it is Intel HEX.
    if (!sawColon && !laterLineBeginsWithColon(lines)) refuseForeignText(shownName, foreignKind);
    throw;
  }
  if (!sawColon && !laterLineBeginsWithColon(lines)) refuseForeignText(shownName, foreignKind);
  if constexpr (kStrict) {
    return finishStrictly(lines, image, findings, line.number, ended, shownName);
  } else {
    return finishWithWarnings(lines, image, line.number, ended, shownName);
  }
}

// The strict loops out of the loader's own function, so that the default
// loop's registers are laid out as if they were not there.
template <bool kSuspect>
KESTRABYNE_NOINLINE ProgramImage loadLinesStrictly(LineReader& lines, const std::string& shownName,
                                                   const ImageOptions& options,
                                                   const LoaderKernels& kernels,
                                                   const std::string& foreignKind) {
  return loadLines<true, kSuspect>(lines, shownName, options, kernels, foreignKind);
}

// The loop over an S-record file's lines: every record is checked whatever
// the options, and --strict adds the check on overlaps.
// Apart from the Intel HEX loop, so that neither shapes how the compiler
// lays out the other's registers.
template <bool kStrict>
KESTRABYNE_NOINLINE ProgramImage loadSRecords(LineReader& lines, const std::string& shownName,
                                              const ImageOptions& options,
                                              const LoaderKernels& kernels) {
  ImageUnderway image = startImage(options);
  image.addressColumn = 5;
  Line line{};
  Record record, base;
  SRecordFile file;
  Overlaps overlaps(5);
  StrictFindings findings(options.warn);
  bool baseChanged = false;
  while (lines.next(line)) {
    if constexpr (kStrict) {
      if (lines.lastCutLine() == line.number) {
        findings.check([&] { refuseLongLine(line, shownName); });
      }
    }
    if (!readUsualSRecord(line, kernels, file, record)) {
      if (!readSRecord(line, shownName, kernels, file, base, baseChanged, record)) continue;
      if (baseChanged) placeRecord(image, base, line.number, shownName, kernels);
      if (record.type != 0x00) continue;
    }
    if constexpr (kStrict) {
      const std::uint64_t from = image.base + record.address;
      findings.check([&] { overlaps.take(from, from + record.count, line.number, shownName); });
    }
    placeRecord(image, record, line.number, shownName, kernels, record.first);
  }
  if constexpr (kStrict) {
    // A file cut short has lost its termination record.
    if (file.endLine == 0) {
      findings.check([&] {
        throw Failure(shownName, line.number + 1, 1,
                      "the file ends without a termination record (S7, S8 or S9; a --strict "
                      "check)");
      });
    }
  }
  ProgramImage finished = finishImage(image, shownName);
  findings.addTo(finished, shownName);
  return finished;
}

// The input's first bytes, read ahead to tell its kind.
std::string readHead(ReadSome& readSome) {
  std::string head;
  char block[kHeadBytes];
  // Never past the limit, which only grows as blank lines arrive.
  while (!headTellsKind(head)) {
    const std::size_t room = std::min(sizeof block, headLimit(head) - head.size());
    const std::size_t got = readSome(block, room);
    if (got == 0) break;
    head.append(block, got);
  }
  return head;
}

// `rest`, with `head` handed out first as if it were still unread.
ReadSome replayed(std::string head, ReadSome rest) {
  return [head = std::move(head), at = std::size_t{0}, rest = std::move(rest)](
             char* into, std::size_t room) mutable {
    if (at < head.size()) {
      const std::size_t n = std::min(room, head.size() - at);
      std::memcpy(into, head.data() + at, n);
      at += n;
      return n;
    }
    return rest(into, room);
  };
}

ProgramImage loadImage(ReadSome readSome, std::size_t blockSize, const std::string& fileName,
                       const ImageOptions& options, const LoaderKernels& kernels) {
  const std::string shownName = printable(fileName);
  // The first bytes tell the kind of file, and UTF-16 or UTF-32 text is read
  // as the UTF-8 it holds; the lines then take those bytes as if unread.
  const std::string rawHead = readHead(readSome);
  const TextEncoding encoding = encodingOf(rawHead);
  ReadSome text = replayed(rawHead, std::move(readSome));
  std::string head = rawHead;
  if (encoding != TextEncoding::kUtf8) {
    text = decodedToUtf8(std::move(text), encoding);
    head = readHead(text);
    text = replayed(head, std::move(text));
  }
  const TextFormat format = formatOf(rawHead, head, shownName);
  LineReader lines(std::move(text), blockSize, kernels);
  if (format == TextFormat::kSRecord) {
    return options.strict ? loadSRecords<true>(lines, shownName, options, kernels)
                          : loadSRecords<false>(lines, shownName, options, kernels);
  }
  // A file whose first record does not begin with ':' is another loader's,
  // unless some later line does.
  std::string_view records = head;
  if (records.substr(0, 3) == "\xEF\xBB\xBF") records.remove_prefix(3);
  const std::size_t firstCharacter = records.find_first_not_of(" \t\r\n");
  if (firstCharacter != std::string_view::npos && records[firstCharacter] != ':') {
    const std::string kind = foreignTextKind(firstLine(head));
    return options.strict ? loadLinesStrictly<true>(lines, shownName, options, kernels, kind)
                          : loadLines<false, true>(lines, shownName, options, kernels, kind);
  }
  return options.strict ? loadLinesStrictly<false>(lines, shownName, options, kernels, "")
                        : loadLines<false, false>(lines, shownName, options, kernels, "");
}

struct Closer {
  int file;
  ~Closer() { closeFile(file); }
};

}  // namespace

ProgramImage loadIhexFile(const std::string& inputFile, const ImageOptions& options) {
  const Closer input{openForReading(inputFile)};
  ImageOptions withInput = options;
  withInput.lookPastEnd = isRegularFile(input.file);
  return loadImage(
      [&](char* into, std::size_t room) { return readSome(input.file, into, room, inputFile); },
      kReadBlock, inputFile, withInput, fastKernels());
}

std::vector<unsigned int> parse_ihex(const std::string& inputFile) {
  return elementsOf(loadIhexFile(inputFile, {}).bytes);
}

ProgramImage loadIhexText(std::string_view text, const std::string& fileName,
                          const ImageOptions& options, const LoaderKernels& kernels,
                          std::size_t blockSize) {
  return loadImage(
      [&](char* into, std::size_t room) {
        const std::size_t got = std::min(room, text.size());
        std::memcpy(into, text.data(), got);
        text.remove_prefix(got);
        return got;
      },
      std::min(text.size(), blockSize), fileName, options, kernels);
}

std::vector<unsigned int> parseIhexText(std::string_view text, const std::string& fileName,
                                        const LoaderKernels& kernels, std::size_t blockSize) {
  return elementsOf(loadIhexText(text, fileName, {}, kernels, blockSize).bytes);
}
