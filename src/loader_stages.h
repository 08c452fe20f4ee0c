// What the formats' loops over a file's lines share: what --strict finds,
// the image's state handed on with each reading's warnings, and the
// witness of a byte; and the S-record loops, which the loader chooses by
// the file's format as it does the Intel HEX ones (ihex_reader.inc).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "image_loader.h"
#include "image_placer.h"
#include "line_reader.h"
#include "loader_kernels.h"
#include "record.h"
#include "text.h"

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

  void addTo(std::vector<std::string>& warnings, const std::string& shownName) const {
    warnings.insert(warnings.end(), kept_.begin(), kept_.end());
    if (more_ > 0) {
      warnings.push_back(warningLine(shownName, 0, 0,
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

// `image` moved out, for a loop to return: its own stays a local of the
// loop, which the compiler keeps in registers, not the caller's object.
inline ImageUnderway handedOver(ImageUnderway& image) { return std::move(image); }

// --strict reads every character: a line past what a record needs, cut
// by the line stage, is refused.
[[noreturn]] KESTRABYNE_COLD void refuseLongLine(const Line& line, const std::string& shownName);

// Warns that the file holds no records (`lastLine`, the last line read, 0)
// or no data records, where `image` had none: the image is empty, or in a
// merge the file adds nothing to it. Such a file converts, in every mode.
void warnIfNoData(ImageUnderway& image, std::size_t lastLine, const std::string& shownName);

// Whether a line that `lines` has yet to give begins with ':'.
bool laterLineBeginsWithColon(LineReader& lines);

// The image as the default reading leaves it, with its warnings: a file of
// no records, and records past the end-of-file record on `endLine` (when
// `ended`).
ImageUnderway finishWithWarnings(LineReader& lines, ImageUnderway& image, std::size_t endLine,
                                 bool ended, const std::string& shownName);

// The image as the strict reading leaves it, once the loop has ended (at
// the end-of-file record when `ended`, on line `endLine`): the end record
// and what follows it checked, and with --warn what was found.
ImageUnderway finishStrictly(LineReader& lines, ImageUnderway& image, StrictFindings& findings,
                             std::size_t endLine, bool ended, const std::string& shownName);

// Which record gives the byte at `address`, by the rule on overlaps: of the
// records that reach it, the one at the lowest address, and of several
// there the last.
struct Witness {
  std::uint64_t address = 0;
  std::uint64_t base = 0;
  std::uint64_t offset = 0;
  RecordPlace place;

  void see(const Record& record, std::size_t lineNumber, std::size_t column) {
    if (record.type == 0x02 || record.type == 0x04) {
      base = baseOf(record);
      return;
    }
    const std::uint64_t from = base + record.address;
    if (record.type != 0x00 || address < from || address - from >= record.count) return;
    if (place.line != 0 && address - from < offset) return;
    offset = address - from;
    place = {lineNumber, column};
  }
};

// The S-record loops: over `lines` (which began with `head`), default or
// strict as `options` say; and again, for the record that gives
// `witness.address`, in a file they have read without fault.
ImageUnderway readSRecordLines(LineReader& lines, const std::string& head,
                               const std::string& shownName, const ImageOptions& options,
                               const LoaderKernels& kernels);
RecordPlace findSRecordWitness(LineReader& lines, const std::string& shownName, Witness witness);
