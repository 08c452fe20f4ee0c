// Command line: the options, wherever they stand, the file names, and what
// the run does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compression.h"
#include "crc.h"
#include "header_writer.h"
#include "image.h"
#include "image_fields.h"
#include "image_merger.h"
#include "output_plan.h"

struct CommandLine {
  enum class Action { kUsage, kConvert, kHelp, kVersion };
  Action action = Action::kUsage;
  std::string inputFile;
  std::vector<InputFile> mergeFiles;  // --merge=FILE or FILE@ADDRESS, each in turn
  std::string outputFile;
  std::string arrayName = "image";
  ImageOptions image;
  bool printStart = false;   // --print-start: name element 0's address after converting
  bool quiet = false;        // --quiet: no banner
  bool strictGiven = false;  // --strict itself, not --warn's strict loop
  std::string headerFile;    // --header=FILE, or none
  std::string factsFile;     // --facts=FILE, or none
  HeaderAttributes attributes;
  CrcAlgorithm crc = CrcAlgorithm::kNone;
  ImageFields fields;  // --length-at, --crc-at, --field-order
  // --format: the C array, the image's bytes alone, C source that
  // assembles the bytes from OUTPUT.bin, the bytes in the object OUTPUT.o,
  // or the records a programmer flashes
  using Format = OutputForm;
  Format format = Format::kArray;
  std::string objectLike;  // --object-like=FILE: the object form's model
  bool fillGiven = false;     // --fill, which a flash file writes its gaps with
  unsigned recordBytes = 16;  // --record-bytes
  bool recordBytesGiven = false;
  bool entryGiven = false;  // --entry=ADDRESS, in `entry`
  std::uint32_t entry = 0;
  // The records a programmer flashes, not C.
  bool flashFile() const { return format == Format::kIhex || format == Format::kSrec; }
  std::string padGiven;                          // --pad's value as given, for a message
  Compression compression = Compression::kNone;  // --compress
  int windowBits = kDefaultWindowBits;           // --window, for deflate
  bool windowGiven = false;
  WordForm word;  // --word, --word-order
  bool wordOrderGiven = false;

  // The input file, then the files merged into its image.
  std::vector<InputFile> inputFiles() const {
    std::vector<InputFile> files{InputFile(inputFile)};
    files.insert(files.end(), mergeFiles.begin(), mergeFiles.end());
    return files;
  }
  // Their names alone.
  std::vector<std::string> inputNames() const {
    std::vector<std::string> names{inputFile};
    for (const InputFile& file : mergeFiles) names.push_back(file.name);
    return names;
  }
};

// Reads the arguments after the program's name. An argument that begins
// with "--" is an option wherever it stands, up to "--" alone, after which
// every argument is positional; "-" and names that begin with one "-" are
// file names. The positional ones are the input and output file, and the
// array name when it is the last of exactly three. Throws Failure
// "error: ..." naming the option for an unknown option, a missing value or
// a bad one; --help and --version win over everything else.
// Whether `name` is a keyword of C or C++, which no array a header
// declares may be named.
bool isKeyword(std::string_view name);

CommandLine parseCommandLine(const std::vector<std::string>& args);

// The lines --help prints: the usage line, the synopsis, then one line per
// option.
std::string helpText();

// The usage line.
extern const char kUsageLine[];
