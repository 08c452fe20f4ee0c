// The files a run writes of one image: the C file in the form asked for,
// the incbin form's bytes file, and the header.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"
#include "image.h"
#include "outputs.h"

// What the arrays hold of `image` with --compress: its bytes, or each
// region's apart, compressed as `line` asks, each region's length unpacked
// in Region::imageLength, and a warning where the payload is larger than the
// image. Throws Failure when a compressor fails.
ProgramImage packedImage(const CommandLine& line, const ProgramImage& image);

// A file a run writes: the C file (or the bytes alone), the incbin form's
// bytes file, the object form's object, or the header.
struct WrittenFile {
  enum class Role { kOutput, kBytes, kObject, kHeader };
  Role role;
  std::string path;
};

// The files a run of `line` writes, in the order formOutputs gives them.
std::vector<WrittenFile> writtenFiles(const CommandLine& line);

// The outputs of `image` as `line` asks, for writeOutputs: the C array, the
// bytes alone, or the incbin form's C source and bytes file, holding
// `written` (the image itself, or packedImage's); then the header, with the
// CRC it names. They view `line` and `written`, which must outlive them.
// Throws Failure when the CRC cannot be taken of the image, or when the
// object form's model is no object it can take (readObjectModel).
std::vector<Output> formOutputs(const CommandLine& line, const ProgramImage& image,
                                const ProgramImage& written);
