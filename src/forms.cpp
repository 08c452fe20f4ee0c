// The forms of an image: which files each writes, with which text.
#include "forms.h"

#include <string>
#include <utility>

#include "array_writer.h"
#include "compression.h"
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

// What the header says of the flat `image` beside what every image has:
// its words checked, and its CRC.
void addFacts(HeaderFacts& facts, const CommandLine& line, const FlatImage& image,
              const FlatImage&) {
  checkWords(line, image.bytes.size(), "its");
  if (line.crc != CrcAlgorithm::kNone) facts.crcValue = imageCrc(image, line.crc, line.fields);
}

// The same of the regions: each one's facts, and the CRC of them all.
void addFacts(HeaderFacts& facts, const CommandLine& line, const RegionSet& image,
              const RegionSet& written) {
  facts.split = true;
  for (std::size_t k = 0; k < image.regions.size(); ++k) {
    const Region& region = image.regions[k];
    checkWords(line, region.length, "region " + std::to_string(k) + "'s");
    RegionFacts fact{region.start, written.regions[k].length, region.length, 0};
    if (line.crc != CrcAlgorithm::kNone) {
      fact.crcValue = imageCrc(regionImage(image, region), line.crc, fieldsIn(region, line.fields));
    }
    facts.regions.push_back(fact);
  }
  if (line.crc != CrcAlgorithm::kNone) facts.crcValue = crcOf(line.crc, image.bytes);
}

// What the header says of `image`, of which `written` is what the arrays
// hold: the image itself, or with --compress its payload.
template <typename Image>
HeaderFacts headerFacts(const CommandLine& line, const Image& image, const Image& written) {
  HeaderFacts facts;
  facts.arrayName = line.arrayName;
  facts.length = written.bytes.size();
  facts.imageLength = image.bytes.size();
  facts.compression = line.compression;
  facts.windowBits = line.windowBits;
  facts.start = written.start;
  facts.attributes = line.attributes;
  facts.crc = line.crc;
  addFacts(facts, line, image, written);
  return facts;
}

// Data that do not compress (already compressed, or random) come out
// larger: still a payload the decoder takes, but worth a word.
void warnIfLarger(const CommandLine& line, std::vector<std::string>& warnings, std::size_t payload,
                  std::size_t image) {
  if (payload <= image) return;
  const char* name = rules::kCompressions[static_cast<int>(line.compression) - 1];
  warnings.push_back(
      warningLine("", 0, 0,
                  std::string("--compress=") + name + " makes the image larger: the payload is " +
                      std::to_string(payload) + " bytes, the image " + std::to_string(image) +
                      " (without --compress the arrays hold it as it is)"));
}

// The C array's text of `written`, flat or its regions.
OutputText arrayOf(const CommandLine& line, const FlatImage& written, bool) {
  return arrayText(written.bytes, line.arrayName);
}
OutputText arrayOf(const CommandLine& line, const RegionSet& written, bool packed) {
  return regionsText(written.bytes, written.regions, line.arrayName, packed);
}

// The incbin form's C text of `written`, its bytes in `bytesFile`.
OutputText incbinOf(const CommandLine& line, const FlatImage& written, const std::string& bytesFile,
                    std::uint32_t crc32, bool) {
  return heldText(
      incbinText(line.arrayName, written.bytes.size(), bytesFile, line.attributes, crc32));
}
OutputText incbinOf(const CommandLine& line, const RegionSet& written, const std::string& bytesFile,
                    std::uint32_t crc32, bool packed) {
  return incbinRegionsText(line.arrayName, written.regions, written.bytes.size(), bytesFile,
                           line.attributes, crc32, packed);
}

}  // namespace

FlatImage packedImage(const CommandLine& line, const FlatImage& image) {
  FlatImage packed;
  packed.start = image.start;
  packed.bytes = compressed(line.compression, image.bytes, line.windowBits);
  warnIfLarger(line, packed.warnings, packed.bytes.size(), image.bytes.size());
  return packed;
}

RegionSet packedImage(const CommandLine& line, const RegionSet& image) {
  RegionSet packed;
  packed.start = image.start;
  // Each region apart, so that a flasher unpacks it where it goes.
  for (const Region& region : image.regions) {
    const std::string payload = compressed(
        line.compression, std::string_view(image.bytes).substr(region.offset, region.length),
        line.windowBits);
    packed.regions.push_back({region.start, packed.bytes.size(), payload.size(), region.length});
    packed.bytes += payload;
  }
  warnIfLarger(line, packed.warnings, packed.bytes.size(), image.bytes.size());
  return packed;
}

namespace {

template <typename Image>
std::vector<Output> outputsOf(const CommandLine& line, const Image& image, const Image& written) {
  // The header's facts first: a CRC the image cannot take fails before any
  // text is made.
  HeaderFacts facts = headerFacts(line, image, written);
  const bool packed = line.compression != Compression::kNone;
  std::vector<Output> outputs;
  switch (line.format) {
    case CommandLine::Format::kArray:
      outputs.push_back({line.outputFile, arrayOf(line, written, packed)});
      break;
    case CommandLine::Format::kBinary:
      outputs.push_back({line.outputFile, wholeText(written.bytes)});
      break;
    case CommandLine::Format::kIncbin: {
      const std::string bytesFile = bytesFileOf(line.outputFile);
      const std::uint32_t crc32 = crcOf(CrcAlgorithm::kCrc32, written.bytes);
      outputs.push_back(
          {line.outputFile, incbinOf(line, written, fullPath(bytesFile), crc32, packed)});
      outputs.push_back({bytesFile, wholeText(written.bytes)});
      break;
    }
  }
  if (!line.headerFile.empty()) outputs.push_back({line.headerFile, headerText(std::move(facts))});
  return outputs;
}

}  // namespace

std::vector<Output> formOutputs(const CommandLine& line, const FlatImage& image,
                                const FlatImage& written) {
  return outputsOf(line, image, written);
}

std::vector<Output> formOutputs(const CommandLine& line, const RegionSet& image,
                                const RegionSet& written) {
  return outputsOf(line, image, written);
}
