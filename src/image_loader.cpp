// The loader: tells a file's kind and format by its first bytes, reads
// UTF-16 and UTF-32 text as UTF-8, and hands the lines to the format's loop;
// the ends of the loops that every format shares.
#include "image_loader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "failure.h"
#include "file_access.h"
#include "ihex_record.h"
#include "input_kind.h"
#include "loader_stages.h"
#include "overlaps.h"
#include "srec_record.h"
#include "text.h"

namespace {

// After the end-of-file record on line `endLine`, --strict allows only
// blank lines and padding, in any amount: a line of padding is read to its
// end, however long (a file padded to a sector, a sparse file's hole).
void checkRestIsBlank(LineReader& lines, std::size_t endLine, const std::string& shownName) {
  Line line{};
  while (lines.next(line)) {
    const std::size_t column = firstNotPadding(lines, line);
    if (column != 0) {
      throw Failure(shownName, line.number, column,
                    "a record after the end-of-file record on line " + std::to_string(endLine) +
                        " (a --strict check)");
    }
  }
}

// Past the end-of-file record on line `endLine` of a file (two files joined
// with cat, most often): a warning naming the first record there, which is
// not read.
KESTRABYNE_COLD void warnPastEnd(LineReader& lines, std::size_t endLine,
                                 const std::string& shownName, ImageUnderway& image) {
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

}  // namespace

// --strict reads every character: a line past what a record needs, cut
// by the line stage, is refused.
[[noreturn]] KESTRABYNE_COLD void refuseLongLine(const Line& line, const std::string& shownName) {
  throw Failure(shownName, line.number, kLineKeep + 1,
                "line longer than " + std::to_string(kLineKeep) +
                    " characters, more than any record needs (a --strict check)");
}

void warnIfNoData(ImageUnderway& image, std::size_t lastLine, const std::string& shownName) {
  if (image.anyData) return;
  const char* what = lastLine == 0 ? "records" : "data records";
  // In a merge, the others' data make the image.
  const char* outcome = image.options.part ? "it adds nothing to the image" : "the image is empty";
  image.warnings.push_back(
      warningLine(shownName, 0, 0, std::string("the file holds no ") + what + "; " + outcome));
}

// Whether a line that `lines` has yet to give begins with ':'.
KESTRABYNE_COLD bool laterLineBeginsWithColon(LineReader& lines) {
  Line line{};
  while (lines.next(line)) {
    if (!line.text.empty() && line.text[0] == ':') return true;
  }
  return false;
}

// The image as the default reading leaves it, with its warnings: a file of
// no records, and records past the end-of-file record on `endLine`. Out of
// the loop's way, so that it shapes none of the loop's registers.
KESTRABYNE_NOINLINE ImageUnderway finishWithWarnings(LineReader& lines, ImageUnderway& image,
                                                     std::size_t endLine, bool ended,
                                                     const std::string& shownName) {
  warnIfNoData(image, endLine, shownName);
  if (ended && image.options.lookPastEnd) warnPastEnd(lines, endLine, shownName, image);
  return handedOver(image);
}

// The image as the strict reading leaves it, once the loop has ended (at
// the end-of-file record when `ended`, on line `endLine`): the end record
// and what follows it checked, and with --warn what was found.
KESTRABYNE_NOINLINE ImageUnderway finishStrictly(LineReader& lines, ImageUnderway& image,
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
  warnIfNoData(image, endLine, shownName);
  findings.addTo(image.warnings, shownName);
  return handedOver(image);
}

namespace {

#include "ihex_reader.inc"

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

// Each format's loops over a file's lines, of one shape: `load` reads them
// into the image, `witness` reads them again for placeOfByte.
struct IntelHexLoops {
  static ImageUnderway load(LineReader& lines, const std::string& head,
                            const std::string& shownName, const ImageOptions& options,
                            const LoaderKernels& kernels) {
    return readIntelHexLines(lines, head, shownName, options, kernels);
  }
  static RecordPlace witness(LineReader& lines, const std::string& shownName, Witness witness) {
    return findIntelHexWitness(lines, shownName, witness);
  }
};

struct SRecordLoops {
  static ImageUnderway load(LineReader& lines, const std::string& head,
                            const std::string& shownName, const ImageOptions& options,
                            const LoaderKernels& kernels) {
    return readSRecordLines(lines, head, shownName, options, kernels);
  }
  static RecordPlace witness(LineReader& lines, const std::string& shownName, Witness witness) {
    return findSRecordWitness(lines, shownName, witness);
  }
};

// The one place that chooses a format's loops: calls `use` with them. A new
// input format adds its loops here.
template <typename Use>
auto withLoopsOf(TextFormat format, Use&& use) {
  switch (format) {
    case TextFormat::kSRecord:
      return use(SRecordLoops{});
    case TextFormat::kIntelHex:
      break;
  }
  return use(IntelHexLoops{});
}

// Hands the lines of the input that `readSome` gives to `read`, with the
// loops of the input's format and its first bytes. The first bytes tell
// the kind of file, and UTF-16 or UTF-32 text is read as the UTF-8 it
// holds; the lines then take those bytes as if unread. Kept a function of
// its own: inlined into readImage, the Intel HEX loop it holds takes one
// instruction more a record.
template <typename Read>
KESTRABYNE_NOINLINE auto readLinesOf(ReadSome readSome, std::size_t blockSize,
                                     const std::string& shownName, const LoaderKernels& kernels,
                                     Read&& read) {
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
  return withLoopsOf(format, [&](auto loops) { return read(lines, loops, head); });
}

// Reads `text`, which must outlive what is returned, as if it were a file's.
ReadSome readingOf(std::string_view text) {
  return [text](char* into, std::size_t room) mutable {
    const std::size_t got = std::min(room, text.size());
    std::memcpy(into, text.data(), got);
    text.remove_prefix(got);
    return got;
  };
}

struct Closer {
  int file;
  ~Closer() { closeFile(file); }
};

}  // namespace

ImageUnderway readImage(ReadSome readSome, std::size_t blockSize, const std::string& fileName,
                        const ImageOptions& options, const LoaderKernels& kernels) {
  const std::string shownName = printable(fileName);
  return readLinesOf(std::move(readSome), blockSize, shownName, kernels,
                     [&](LineReader& lines, auto loops, const std::string& head) {
                       return loops.load(lines, head, shownName, options, kernels);
                     });
}

namespace {

// The file at `inputFile` read as `options` ask, the image as the loop
// leaves it; with `kept`, what was read of a file that cannot be read
// again goes there.
ImageUnderway readImageFile(const std::string& inputFile, const ImageOptions& options,
                            std::string* kept) {
  const Closer input{openForReading(inputFile)};
  ImageOptions withInput = options;
  withInput.lookPastEnd = isRegularFile(input.file);
  // A pipe cannot be read again to try another start.
  withInput.tryLowest = options.tryLowest && withInput.lookPastEnd;
  if (withInput.lookPastEnd) kept = nullptr;
  return readImage(
      [&](char* into, std::size_t room) {
        const std::size_t got = readSome(input.file, into, room, inputFile);
        if (kept != nullptr) kept->append(into, got);
        return got;
      },
      kReadBlock, inputFile, withInput, fastKernels());
}

// `options` for the form of image asked for: flat or a set of regions
// (`split`), of a file alone.
ImageOptions alone(ImageOptions options, bool split) {
  options.split = split;
  options.part = false;
  options.before = nullptr;
  return options;
}

}  // namespace

FlatImage loadImageFile(const std::string& inputFile, const ImageOptions& options) {
  ImageUnderway image = readImageFile(inputFile, alone(options, false), nullptr);
  return finishImage(image, printable(inputFile));
}

RegionSet loadRegionsFile(const std::string& inputFile, const ImageOptions& options) {
  ImageUnderway image = readImageFile(inputFile, alone(options, true), nullptr);
  return finishRegions(image, printable(inputFile));
}

MergePart loadPartFile(const std::string& inputFile, const ImageOptions& options) {
  ImageOptions asPart = options;
  asPart.part = true;
  // A part that cannot be read again keeps what was read of it, so that a
  // merge's message can name its records.
  std::string kept;
  ImageUnderway image = readImageFile(inputFile, asPart, &kept);
  MergePart part = finishPart(image, printable(inputFile));
  part.readText = std::move(kept);
  return part;
}

RecordPlace placeOfByte(const std::string& inputFile, const MergePart& part,
                        std::uint64_t address) {
  const std::string shownName = printable(inputFile);
  Witness witness;
  witness.address = address;
  const auto find = [&](LineReader& lines, auto loops, const std::string&) {
    return loops.witness(lines, shownName, witness);
  };
  if (!part.readText.empty()) {
    return readLinesOf(readingOf(part.readText), kReadBlock, shownName, fastKernels(), find);
  }
  const Closer input{openForReading(inputFile)};
  return readLinesOf(
      [&](char* into, std::size_t room) { return readSome(input.file, into, room, inputFile); },
      kReadBlock, shownName, fastKernels(), find);
}
