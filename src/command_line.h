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
#include "output_plan.h"

struct CommandLine {
  enum class Action { kUsage, kConvert, kHelp, kVersion };
  Action action = Action::kUsage;
  std::string inputFile;
  std::vector<std::string> mergeFiles;  // --merge=FILE, each in turn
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
  // --format: the C array, the image's bytes alone, or C source that
  // assembles the bytes from OUTPUT.bin
  using Format = OutputForm;
  Format format = Format::kArray;
  std::string padGiven;                          // --pad's value as given, for a message
  Compression compression = Compression::kNone;  // --compress
  int windowBits = kDefaultWindowBits;           // --window, for deflate
  bool windowGiven = false;
  WordForm word;  // --word, --word-order
  bool wordOrderGiven = false;

  // The input file, then the files merged into its image.
  std::vector<std::string> inputFiles() const {
    std::vector<std::string> files{inputFile};
    files.insert(files.end(), mergeFiles.begin(), mergeFiles.end());
    return files;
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
