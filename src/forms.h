// The files a run writes of one image: the C file in the form asked for,
// the incbin form's bytes file, the header and the facts file.
#pragma once

#include <string>
#include <vector>

#include "image.h"
#include "output_plan.h"
#include "outputs.h"

// What the arrays hold of `image` with --compress: its bytes, or each
// region's apart, compressed as `plan` asks, each region's length unpacked
// in Region::imageLength, and a warning where the payload is larger than the
// image. Throws Failure when a compressor fails.
FlatImage packedImage(const OutputPlan& plan, const FlatImage& image);
RegionSet packedImage(const OutputPlan& plan, const RegionSet& image);

// A file a run writes: the C file (or the bytes alone), the incbin form's
// bytes file, the header, or the facts file.
struct WrittenFile {
  enum class Role { kOutput, kBytes, kHeader, kFacts };
  Role role;
  std::string path;
  // In messages: what it is ("the header"), and the option that names it
  // ("--header"; "" for the output file and the bytes file).
  const char* what = "";
  const char* option = "";
};

// The files a run of `plan` writes, in the order formOutputs gives them:
// the one list of them, which the checks of the outputs against the inputs
// and one another read too.
std::vector<WrittenFile> writtenFiles(const OutputPlan& plan);

// The outputs of `image` as `plan` asks, for writeOutputs: one for each of
// writtenFiles(plan): the C array, the bytes alone, or the incbin form's C
// source and bytes file, holding `written` (the image itself, or
// packedImage's); then the header, with the CRC it names, and the facts.
// They view `plan` and `written`, which must outlive them. Throws Failure
// when the CRC cannot be taken of the image.
std::vector<Output> formOutputs(const OutputPlan& plan, const FlatImage& image,
                                const FlatImage& written);
std::vector<Output> formOutputs(const OutputPlan& plan, const RegionSet& image,
                                const RegionSet& written);
