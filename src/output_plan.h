// What a run writes and how, apart from the command line that asked for it:
// main() makes the plan once, and the forms and writers take it (or their
// part of it), never the command line.
#pragma once

#include <cstdint>
#include <string>

#include "compression.h"
#include "crc.h"
#include "header_writer.h"
#include "image_fields.h"

// The forms of the output file (--format), in the order of the option's
// choices: the C array, the image's bytes alone, C source that assembles
// the bytes from a file beside it, the bytes in an object beside C source
// with the rest, or the records a programmer flashes.
enum class OutputForm { kArray, kBinary, kIncbin, kObject, kIhex, kSrec };

struct OutputPlan {
  OutputForm form = OutputForm::kArray;
  std::string outputFile;
  std::string headerFile;  // "" for none
  std::string factsFile;   // "" for none
  std::string objectLike;  // the object form's model object
  std::string arrayName = "image";
  HeaderAttributes attributes;
  CrcAlgorithm crc = CrcAlgorithm::kNone;
  // Where the CRC and length go in the image, the range they cover
  // (--crc-over), and their byte order.
  ImageFields fields;
  Compression compression = Compression::kNone;
  int windowBits = kDefaultWindowBits;
  WordForm word;
  // The flash files (kIhex, kSrec): the data bytes a record, the start
  // address --entry gives, and whether only the bytes records gave are
  // written (no --fill; the image's `given` tells them).
  unsigned recordBytes = 16;
  bool entryGiven = false;
  std::uint32_t entry = 0;
  bool onlyGiven = false;
  bool flashFile() const { return form == OutputForm::kIhex || form == OutputForm::kSrec; }
};
