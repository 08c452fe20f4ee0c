// Merging: the image of several input files, each read by its own rules,
// their bytes put together by address.
#pragma once

#include <string>
#include <vector>

#include "image.h"

// The image of `inputFiles` (one or more) as if one file gave the bytes of
// all: each file is read as loadImageFile reads it, and `options` apply to
// the whole; by default the image starts at the lowest of the files' own
// starts. Throws Failure as loadImageFile does, and "LATER:LINE:COLUMN:
// error: ..." naming both files and lines when two files give one byte
// different values (the same value twice is no fault).
FlatImage loadMergedImage(const std::vector<std::string>& inputFiles, const ImageOptions& options);

// The same with --split (which `options` need not say): the regions of the
// files' data laid together, as loadRegionsFile gives them of one file.
RegionSet loadMergedRegions(const std::vector<std::string>& inputFiles,
                            const ImageOptions& options);
