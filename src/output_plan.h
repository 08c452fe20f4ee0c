// What a run writes and how, apart from the command line that asked for it:
// main() makes the plan once, and the forms and writers take it (or their
// part of it), never the command line.
#pragma once

#include <string>

#include "compression.h"
#include "crc.h"
#include "header_writer.h"
#include "image_fields.h"

// The forms of the output file (--format), in the order of the option's
// choices: the C array, the image's bytes alone, or C source that assembles
// the bytes from a file beside it.
enum class OutputForm { kArray, kBinary, kIncbin };

struct OutputPlan {
  OutputForm form = OutputForm::kArray;
  std::string outputFile;
  std::string headerFile;  // "" for none
  std::string factsFile;   // "" for none
  std::string arrayName = "image";
  HeaderAttributes attributes;
  CrcAlgorithm crc = CrcAlgorithm::kNone;
  // Where the CRC and length go in the image, the range they cover
  // (--crc-over), and their byte order.
  ImageFields fields;
  Compression compression = Compression::kNone;
  int windowBits = kDefaultWindowBits;
  WordForm word;
};
