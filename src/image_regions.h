// Regions (--split): data far apart held in windows of their own, and the
// runs of bytes that records give, grouped into the regions written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image.h"
#include "image_placer.h"

// Makes a window cover [from, to) for the record on `lineNumber`: the
// window grown where the range lies near it, else one set aside before (or
// a new one) made the window, windows that growing reaches taken into it.
// Where the windows would hold more than twice the cap and 4 MiB, those set
// aside (the window among them) are first cut down to their data; throws
// Failure "NAME:LINE:COLUMN: error: ..." when they hold more all the same.
void coverSparse(ImageUnderway& image, std::uint64_t from, std::uint64_t to, std::size_t lineNumber,
                 const std::string& shownName);

// The first of the `marks` in [at, end) that is not 0, or `end`; eight at a
// time.
std::size_t nextMarked(const unsigned char* marks, std::size_t at, std::size_t end);

// The regions of the windows' data within the options' range, grouped as
// formRegions groups them.
RegionSet regionsOf(ImageUnderway& image, const std::string& shownName);

// `runs` (regions each of bytes that records give, in address order, none
// meeting another) grouped into the regions written: a run whose first
// byte lies fewer than options.gap bytes past the last one's end joins it,
// the bytes between them the fill; with a pad, each region's start is
// rounded down and its end up to a multiple of it, no further than the
// options' range, and regions that then meet are joined. Throws Failure
// "NAME: error: ..." when the regions hold more bytes together than the
// cap.
RegionSet formRegions(RegionSet runs, const ImageOptions& options, const std::string& shownName);
