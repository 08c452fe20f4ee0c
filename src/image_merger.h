// Merging: the image of several input files, each read by its own rules,
// their bytes put together by address.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image.h"

// One file of a merge: a HEX or S-record file, read by its own rules, or
// with `raw` (--merge=FILE@ADDRESS) the file's bytes, whatever they hold,
// placed from `address`.
struct InputFile {
  std::string name;
  bool raw = false;
  std::uint64_t address = 0;
  // A name alone is a HEX or S-record file.
  explicit InputFile(std::string file) : name(std::move(file)) {}
  InputFile(std::string file, std::uint64_t at) : name(std::move(file)), raw(true), address(at) {}
};

// The image of `inputFiles` (one or more) as if one file gave the bytes of
// all: each file is read as loadImageFile reads it, and `options` apply to
// the whole; by default the image starts at the lowest of the files' own
// starts. Throws Failure as loadImageFile does, and "LATER:LINE:COLUMN:
// error: ..." naming both files and lines when two files give one byte
// different values (the same value twice is no fault); a raw file stands
// as "RAW: error: offset 0x10 gives the byte ..." or "RAW offset 0x10" in
// place of the record. The first file is no raw one.
FlatImage loadMergedImage(const std::vector<InputFile>& inputFiles, const ImageOptions& options);
FlatImage loadMergedImage(const std::vector<std::string>& inputFiles, const ImageOptions& options);

// The same with --split (which `options` need not say): the regions of the
// files' data laid together, as loadRegionsFile gives them of one file.
RegionSet loadMergedRegions(const std::vector<InputFile>& inputFiles, const ImageOptions& options);
RegionSet loadMergedRegions(const std::vector<std::string>& inputFiles,
                            const ImageOptions& options);
