// The loader and the writers as the tests and the benchmarks call them: on
// text already in memory, the image flat or as regions, and an element a
// byte as parse_ihex gives it; and the C array's and the header's text
// whole, as the tool writes them.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "array_writer.h"
#include "header_writer.h"
#include "image_loader.h"
#include "image_placer.h"
#include "text.h"

// The smaller of `a` and `b`: not std::min, which the min macro of
// windows.h, included by some tests, would break.
inline std::size_t smallerOf(std::size_t a, std::size_t b) { return a < b ? a : b; }

// Reads `text`, which must outlive what is returned, as if it were a file's.
inline ReadSome readingOf(std::string_view text) {
  return [text](char* into, std::size_t room) mutable {
    const std::size_t got = smallerOf(room, text.size());
    std::memcpy(into, text.data(), got);
    text.remove_prefix(got);
    return got;
  };
}

// The flat image of `text`, as loadImageFile gives a file's; `fileName`
// only names it in error messages. The tests choose the inner loops, and
// the block the text is read by (at least 8 KiB are held), so that small
// texts reach the refills.
inline FlatImage loadImageText(std::string_view text, const std::string& fileName,
                               const ImageOptions& options,
                               const LoaderKernels& kernels = fastKernels(),
                               std::size_t blockSize = kReadBlock) {
  ImageUnderway image =
      readImage(readingOf(text), smallerOf(text.size(), blockSize), fileName, options, kernels);
  return finishImage(image, printable(fileName));
}

// The same with --split, as loadRegionsFile.
inline RegionSet loadRegionsText(std::string_view text, const std::string& fileName,
                                 ImageOptions options, const LoaderKernels& kernels = fastKernels(),
                                 std::size_t blockSize = kReadBlock) {
  options.split = true;
  ImageUnderway image =
      readImage(readingOf(text), smallerOf(text.size(), blockSize), fileName, options, kernels);
  return finishRegions(image, printable(fileName));
}

// The image of `text` an element a byte, read as loadImageText reads it
// with the default options; `fileName` only names it in error messages.
inline std::vector<unsigned int> parseIhexText(std::string_view text, const std::string& fileName,
                                               const LoaderKernels& kernels = fastKernels(),
                                               std::size_t blockSize = kReadBlock) {
  const std::string bytes = loadImageText(text, fileName, {}, kernels, blockSize).bytes;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  return std::vector<unsigned int>(data, data + bytes.size());
}

// The text arrayText makes of `bytes`, whole.
inline std::string formatProgramData(std::string_view bytes, const std::string& arrayName) {
  std::string text;
  arrayText(bytes, arrayName)([&](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

// The text headerText makes of `facts`, whole.
inline std::string formatHeader(const HeaderFacts& facts) {
  std::string text;
  headerText(facts)([&text](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}
