// Intel HEX loader: lines, then records, then the image, in one pass that
// keeps no more than one line and the image, whatever the input's size.
#include "ihex_loader.h"

#include <algorithm>
#include <cstring>

#include "file_access.h"
#include "ihex_lines.h"
#include "ihex_record.h"
#include "image_placer.h"
#include "text.h"

namespace {

ProgramImage loadImage(ReadSome readSome, std::size_t blockSize, const std::string& fileName,
                       const ImageOptions& options, const LoaderKernels& kernels) {
  const std::string shownName = printable(fileName);
  LineReader lines(std::move(readSome), blockSize, kernels);
  ImageUnderway image = startImage(options);
  Line line;
  Record record;
  while (lines.next(line)) {
    readRecord(line, shownName, kernels, record);
    if (record.type == 0x01) break;  // end of file: nothing after it is read
    placeRecord(image, record, line.number, shownName, kernels);
  }
  return finishImage(image, shownName);
}

struct Closer {
  int file;
  ~Closer() { closeFile(file); }
};

}  // namespace

ProgramImage loadIhexFile(const std::string& inputFile, const ImageOptions& options) {
  const Closer input{openForReading(inputFile)};
  return loadImage(
      [&](char* into, std::size_t room) { return readSome(input.file, into, room, inputFile); },
      kReadBlock, inputFile, options, fastKernels());
}

std::vector<unsigned int> parse_ihex(const std::string& inputFile) {
  return loadIhexFile(inputFile, {}).bytes;
}

ProgramImage loadIhexText(std::string_view text, const std::string& fileName,
                          const ImageOptions& options, const LoaderKernels& kernels,
                          std::size_t blockSize) {
  return loadImage(
      [&](char* into, std::size_t room) {
        const std::size_t got = std::min(room, text.size());
        std::memcpy(into, text.data(), got);
        text.remove_prefix(got);
        return got;
      },
      std::min(text.size(), blockSize), fileName, options, kernels);
}

std::vector<unsigned int> parseIhexText(std::string_view text, const std::string& fileName,
                                        const LoaderKernels& kernels, std::size_t blockSize) {
  return loadIhexText(text, fileName, {}, kernels, blockSize).bytes;
}
