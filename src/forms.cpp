// The forms of an image: which files each writes, with which text.
#include "forms.h"

#include <string>
#include <utility>

#include "array_writer.h"
#include "crc.h"
#include "failure.h"
#include "file_access.h"
#include "header_writer.h"
#include "image_fields.h"
#include "incbin_writer.h"

namespace {

// A text made here, held by the output that writes it.
OutputText heldText(std::string text) {
  return [text = std::move(text)](const PieceSink& sink) { return sink(text); };
}

// crc32-stm32 reads 32-bit words: the `length` bytes (`whose`: "its", of the
// image, or a region's) must make whole ones.
void checkWords(const CommandLine& line, std::uint64_t length, const std::string& whose) {
  if (line.crc == CrcAlgorithm::kCrc32Stm32 && length % 4 != 0) {
    throw Failure("--crc=crc32-stm32 reads the image as 32-bit words, and " + whose + " " +
                  std::to_string(length) + " bytes are no multiple of 4 (--pad=4 fills it up)");
  }
}

HeaderFacts headerFacts(const CommandLine& line, const ProgramImage& image) {
  HeaderFacts facts;
  facts.arrayName = line.arrayName;
  facts.length = image.bytes.size();
  facts.start = image.start;
  facts.attributes = line.attributes;
  facts.crc = line.crc;
  facts.split = image.split;
  if (!facts.split) checkWords(line, facts.length, "its");
  for (std::size_t k = 0; k < image.regions.size(); ++k) {
    const Region& region = image.regions[k];
    checkWords(line, region.length, "region " + std::to_string(k) + "'s");
    RegionFacts fact{region.start, region.length, 0};
    if (line.crc != CrcAlgorithm::kNone) {
      fact.crcValue = imageCrc(regionImage(image, region), line.crc, fieldsIn(region, line.fields));
    }
    facts.regions.push_back(fact);
  }
  if (line.crc != CrcAlgorithm::kNone) {
    facts.crcValue =
        facts.split ? crcOf(line.crc, image.bytes) : imageCrc(image, line.crc, line.fields);
  }
  return facts;
}

}  // namespace

std::vector<Output> formOutputs(const CommandLine& line, const ProgramImage& image) {
  // The header's facts first: a CRC the image cannot take fails before any
  // text is made.
  const HeaderFacts facts = headerFacts(line, image);
  std::vector<Output> outputs;
  switch (line.format) {
    case CommandLine::Format::kArray:
      outputs.push_back(
          {line.outputFile, image.split ? regionsText(image.bytes, image.regions, line.arrayName)
                                        : arrayText(image.bytes, line.arrayName)});
      break;
    case CommandLine::Format::kBinary:
      outputs.push_back({line.outputFile, wholeText(image.bytes)});
      break;
    case CommandLine::Format::kIncbin: {
      const std::string bytesFile = bytesFileOf(line.outputFile);
      const std::uint32_t crc32 = crcOf(CrcAlgorithm::kCrc32, image.bytes);
      outputs.push_back(
          {line.outputFile,
           heldText(image.split
                        ? incbinRegionsText(line.arrayName, image.regions, image.bytes.size(),
                                            fullPath(bytesFile), line.attributes, crc32)
                        : incbinText(line.arrayName, image.bytes.size(), fullPath(bytesFile),
                                     line.attributes, crc32))});
      outputs.push_back({bytesFile, wholeText(image.bytes)});
      break;
    }
  }
  if (!line.headerFile.empty()) outputs.push_back({line.headerFile, heldText(formatHeader(facts))});
  return outputs;
}
