// The flash files: the image as the Intel HEX or S-records a programmer
// takes (--format=ihex, --format=srec).
#pragma once

#include <vector>

#include "image.h"
#include "output_plan.h"
#include "output_text.h"
#include "record_writer.h"

// The spans of `image` a flash file writes, in address order: with
// `onlyGiven` (ImageOptions::keepGiven) the runs of bytes that records
// gave, else the whole image, or each region whole. They view `image`'s
// bytes.
std::vector<Span> flashSpans(const FlatImage& image, bool onlyGiven);
std::vector<Span> flashSpans(const RegionSet& image, bool onlyGiven);

// The start address the flash file names: --entry's, else the one the
// inputs' start records agree on, else none. Throws Failure naming both
// records where two files give different ones.
EntryAddress flashEntry(const OutputPlan& plan, const std::vector<StartRecord>& starts);

// The text of the flash file `plan` asks for of `image`, which must outlive
// it. Throws Failure where the image lies past 0xFFFFFFFF, where
// --record-bytes passes what its S-records hold, and as flashEntry does.
OutputText flashFileText(const OutputPlan& plan, const FlatImage& image);
OutputText flashFileText(const OutputPlan& plan, const RegionSet& image);
