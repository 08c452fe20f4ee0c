// The S-record loop over a file's lines: every record checked, the strict
// reading adding the rule on overlaps and the termination record.
#include <string>

#include "failure.h"
#include "loader_stages.h"
#include "overlaps.h"
#include "srec_record.h"

namespace {

// A line cut to kLineKeep after the end record on line `endLine` that
// begins with padding: padding in any amount counts for nothing (a file
// padded to a sector, a sparse file's hole), so the rest of it is read for
// a record there.
KESTRABYNE_COLD void checkPaddingLine(LineReader& lines, const Line& line, std::size_t endLine,
                                      const std::string& shownName, StrictFindings& findings) {
  const std::size_t column = firstNotPadding(lines, line);
  if (column == 0) return;
  findings.check([&] {
    throw Failure(shownName, line.number, column,
                  "a record after the end record on line " + std::to_string(endLine) +
                      " (a --strict check)");
  });
}

// The loop over an S-record file's lines: every record is checked whatever
// the options, and --strict adds the check on overlaps.
// Apart from the Intel HEX loop, so that neither shapes how the compiler
// lays out the other's registers.
template <bool kStrict>
KESTRABYNE_NOINLINE ImageUnderway loadSRecords(LineReader& lines, const std::string& shownName,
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
        if (file.endLine != 0 && isPaddingLine(line.text)) {
          checkPaddingLine(lines, line, file.endLine, shownName, findings);
          continue;
        }
        findings.check([&] { refuseLongLine(line, shownName); });
      }
    }
    if (!readUsualSRecord(line, kernels, file, record)) {
      if (!readSRecord(line, shownName, kernels, file, base, baseChanged, record)) continue;
      if (baseChanged) placeRecord(image, base, line.number, shownName, kernels);
      if (record.type == 0x05) accountFor(image, record, line.number, shownName);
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
  warnIfNoData(image, line.number, shownName);
  findings.addTo(image.warnings, shownName);
  return handedOver(image);
}

}  // namespace

ImageUnderway readSRecordLines(LineReader& lines, const std::string&, const std::string& shownName,
                               const ImageOptions& options, const LoaderKernels& kernels) {
  return options.strict ? loadSRecords<true>(lines, shownName, options, kernels)
                        : loadSRecords<false>(lines, shownName, options, kernels);
}

RecordPlace findSRecordWitness(LineReader& lines, const std::string& shownName, Witness witness) {
  Line line{};
  Record record, base;
  SRecordFile file;
  bool baseChanged = false;
  while (lines.next(line)) {
    if (!readUsualSRecord(line, fastKernels(), file, record)) {
      if (!readSRecord(line, shownName, fastKernels(), file, base, baseChanged, record)) continue;
      if (baseChanged) witness.see(base, line.number, 5);
    }
    witness.see(record, line.number, 5);
  }
  return witness.place;
}
