// parse_ihex: the image an element a byte, as the loader's callers of old
// take it.
#include "ihex_loader.h"

namespace {

std::vector<unsigned int> elementsOf(const std::string& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  return std::vector<unsigned int>(data, data + bytes.size());
}

}  // namespace

std::vector<unsigned int> parse_ihex(const std::string& inputFile) {
  return elementsOf(loadImageFile(inputFile, {}).bytes);
}

std::vector<unsigned int> parseIhexText(std::string_view text, const std::string& fileName,
                                        const LoaderKernels& kernels, std::size_t blockSize) {
  return elementsOf(loadImageText(text, fileName, {}, kernels, blockSize).bytes);
}
