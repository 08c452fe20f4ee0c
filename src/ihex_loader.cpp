// parse_ihex: the tool's image, an element a byte.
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
