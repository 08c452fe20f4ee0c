// Reads an Intel HEX or S-record file, told by its content, into the flat
// image of its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image_placer.h"
#include "line_reader.h"
#include "loader_kernels.h"

// Returns the flat image of the file at `inputFile` as `options` ask (their
// split and part aside, which the other loaders below set): byte k is
// the byte at the image's start plus k, up to the furthest end any data
// record reaches, the fill where no record gives a byte. Byte i of a data
// record lies at the base of the last extended segment or linear address
// record before it (an S-record's address is whole), plus its address
// field, plus i; by default the image starts at the lowest base of the data
// records, so that a file under one base gives its data by their address
// fields. Throws Failure with a one-line message ("FILE:LINE:COLUMN:
// error: ..." for a bad record) when the file cannot be read, holds a
// record it cannot use or holds data too far apart for one image.
FlatImage loadImageFile(const std::string& inputFile, const ImageOptions& options);

// The same with --split: the image as the regions of its data.
RegionSet loadRegionsFile(const std::string& inputFile, const ImageOptions& options);

// The same as one file's part of a merge (ImageOptions::part), as the
// merger takes it: no range fault where the range keeps none of its data.
MergePart loadPartFile(const std::string& inputFile, const ImageOptions& options);

// Where a record lies in its file: its line, and the column its address
// field begins at.
struct RecordPlace {
  std::size_t line = 0;
  std::size_t column = 0;
};

// The record of `inputFile`, which loadPartFile has read without fault
// into `part`, that gives its image the byte at `address` (of the records
// that reach it, the one at the lowest address, and of several there the
// last); line 0 for none. Reads the file again, or the text `part` kept of
// one that cannot be read again: for a message.
RecordPlace placeOfByte(const std::string& inputFile, const MergePart& part, std::uint64_t address);

// A regular file is read a block of this size at a time: the buffer that
// holds it is most of the tool's memory on a small image.
constexpr std::size_t kReadBlock = std::size_t{128} << 10;

// The image of the text that `readSome` gives, as the format's loop leaves
// it for a finisher (finishImage, finishRegions, finishPart), read by
// blocks of `blockSize` with `kernels`; `fileName` only names it in error
// messages. The loaders above read files so; the tests read text in memory
// so, choosing the inner loops and the block (at least 8 KiB are held).
ImageUnderway readImage(ReadSome readSome, std::size_t blockSize, const std::string& fileName,
                        const ImageOptions& options, const LoaderKernels& kernels);
