// The loader and the array writer as the tests and the benchmarks call them
// on text already in memory: the image an element a byte, as parse_ihex
// gives it, and the C array's text whole, as writeProgramData writes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "array_writer.h"
#include "image_loader.h"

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
