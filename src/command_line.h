// Command line: the options ahead of the file names, and what the run does.
#pragma once

#include <string>
#include <vector>

#include "image_placer.h"

struct CommandLine {
  enum class Action { kUsage, kConvert, kHelp, kVersion };
  Action action = Action::kUsage;
  std::string inputFile;
  std::string outputFile;
  std::string arrayName = "image";
  ImageOptions image;
  bool printStart = false;  // --print-start: name element 0's address after converting
};

// Reads the arguments after the program's name. Options are the arguments
// that begin with "--" ahead of the first other one; "--" alone ends them.
// The rest are positional: input and output file, and the array name when
// it is the last of exactly three. Throws Failure "error: ..."
// naming the option for an unknown option, a missing value or a bad one;
// --help and --version win over everything else.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The lines --help prints after the banner: the usage line, then one line
// per option.
std::string helpText();

// The usage line.
extern const char kUsageLine[];
