// The forms of an image: which files each writes, with which text.
#include "forms.h"

#include <string>
#include <utility>

#include "array_writer.h"
#include "compression.h"
#include "crc.h"
#include "failure.h"
#include "file_access.h"
#include "flash_file.h"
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

// What the header says of `image`, of which `written` is what the arrays
// hold: the image itself, or with --compress its payload.
HeaderFacts headerFacts(const CommandLine& line, const ProgramImage& image,
                        const ProgramImage& written) {
  HeaderFacts facts;
  facts.arrayName = line.arrayName;
  facts.length = written.bytes.size();
  facts.imageLength = image.bytes.size();
  facts.compression = line.compression;
  facts.windowBits = line.windowBits;
  facts.start = written.start;
  facts.attributes = line.attributes;
  facts.crc = line.crc;
  facts.split = image.split;
  facts.declares = !line.flashFile();
  if (!facts.split) checkWords(line, image.bytes.size(), "its");
  for (std::size_t k = 0; k < image.regions.size(); ++k) {
    const Region& region = image.regions[k];
    checkWords(line, region.length, "region " + std::to_string(k) + "'s");
    RegionFacts fact{region.start, written.regions[k].length, region.length, 0};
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

ProgramImage packedImage(const CommandLine& line, const ProgramImage& image) {
  ProgramImage packed;
  packed.start = image.start;
  packed.split = image.split;
  if (!image.split) {
    packed.bytes = compressed(line.compression, image.bytes, line.windowBits);
  } else {
    // Each region apart, so that a flasher unpacks it where it goes.
    for (const Region& region : image.regions) {
      const std::string payload = compressed(
          line.compression, std::string_view(image.bytes).substr(region.offset, region.length),
          line.windowBits);
      packed.regions.push_back({region.start, packed.bytes.size(), payload.size(), region.length});
      packed.bytes += payload;
    }
  }
  // Data that do not compress (already compressed, or random) come out
  // larger: still a payload the decoder takes, but worth a word.
  if (packed.bytes.size() > image.bytes.size()) {
    const char* name = rules::kCompressions[static_cast<int>(line.compression) - 1];
    packed.warnings.push_back(
        warningLine("", 0, 0,
                    std::string("--compress=") + name + " makes the image larger: the payload is " +
                        std::to_string(packed.bytes.size()) + " bytes, the image " +
                        std::to_string(image.bytes.size()) +
                        " (without --compress the arrays hold it as it is)"));
  }
  return packed;
}

std::vector<WrittenFile> writtenFiles(const CommandLine& line) {
  std::vector<WrittenFile> files = {{WrittenFile::Role::kOutput, line.outputFile}};
  if (line.format == CommandLine::Format::kIncbin) {
    files.push_back({WrittenFile::Role::kBytes, bytesFileOf(line.outputFile)});
  }
  if (!line.headerFile.empty()) files.push_back({WrittenFile::Role::kHeader, line.headerFile});
  return files;
}

std::vector<Output> formOutputs(const CommandLine& line, const ProgramImage& image,
                                const ProgramImage& written) {
  // The header's facts first: a CRC the image cannot take fails before any
  // text is made.
  HeaderFacts facts = headerFacts(line, image, written);
  const bool packed = line.compression != Compression::kNone;
  std::vector<Output> outputs;
  switch (line.format) {
    case CommandLine::Format::kArray:
      outputs.push_back({line.outputFile,
                         written.split
                             ? regionsText(written.bytes, written.regions, line.arrayName, packed)
                             : arrayText(written.bytes, line.arrayName)});
      break;
    case CommandLine::Format::kBinary:
      outputs.push_back({line.outputFile, wholeText(written.bytes)});
      break;
    case CommandLine::Format::kIhex:
    case CommandLine::Format::kSrec:
      outputs.push_back({line.outputFile, flashFileText(line, written)});
      break;
    case CommandLine::Format::kIncbin: {
      const std::string bytesFile = bytesFileOf(line.outputFile);
      const std::uint32_t crc32 = crcOf(CrcAlgorithm::kCrc32, written.bytes);
      outputs.push_back(
          {line.outputFile,
           written.split ? incbinRegionsText(line.arrayName, written.regions, written.bytes.size(),
                                             fullPath(bytesFile), line.attributes, crc32, packed)
                         : heldText(incbinText(line.arrayName, written.bytes.size(),
                                               fullPath(bytesFile), line.attributes, crc32))});
      outputs.push_back({bytesFile, wholeText(written.bytes)});
      break;
    }
  }
  if (!line.headerFile.empty()) outputs.push_back({line.headerFile, headerText(std::move(facts))});
  return outputs;
}
