// What the formats' loops over a file's lines share: what --strict finds,
// and the image finished with each reading's warnings; and the loops
// themselves, which the loader chooses by the file's format.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "image_placer.h"
#include "line_reader.h"
#include "loader_kernels.h"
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

// The S-record loop over `lines`, default or strict as `options` say.
ImageUnderway readSRecordLines(LineReader& lines, const std::string& shownName,
                              const ImageOptions& options, const LoaderKernels& kernels);
