// The forms of an image: which files each writes, with which text.
#include "forms.h"

#include <memory>
#include <string>
#include <utility>

#include "array_writer.h"
#include "compression.h"
#include "crc.h"
#include "facts_writer.h"
#include "failure.h"
#include "file_access.h"
#include "flash_file.h"
#include "header_writer.h"
#include "image_fields.h"
#include "incbin_writer.h"
#include "object_form.h"

namespace {

// A text made here, held by the output that writes it.
OutputText heldText(std::string text) {
  return [text = std::move(text)](const PieceSink& sink) { return sink(text); };
}

// crc32-stm32 reads 32-bit words, and so does --word's array (or 16-bit
// ones): the `length` bytes (`whose`: "its", of the image, or a region's)
// must make whole ones; for the CRC only where it reads them (`crcReads`).
void checkWords(const OutputPlan& plan, std::uint64_t length, const std::string& whose,
                bool crcReads = true) {
  if (crcReads && plan.crc == CrcAlgorithm::kCrc32Stm32 && length % 4 != 0) {
    throw Failure("--crc=crc32-stm32 reads the image as 32-bit words, and " + whose + " " +
                  std::to_string(length) + " bytes are no multiple of 4 (--pad=4 fills it up)");
  }
  const int wordBytes = plan.word.bits / 8;
  if (wordBytes != 0 && length % static_cast<unsigned>(wordBytes) != 0) {
    const std::string bits = std::to_string(plan.word.bits), bytes = std::to_string(wordBytes);
    throw Failure("--word=" + bits + " writes the image as " + bits + "-bit words, and " + whose +
                  " " + std::to_string(length) + " bytes are no multiple of " + bytes +
                  " (--pad=" + bytes + " fills it up)");
  }
}

// What the header says of the flat `image` beside what every image has:
// its words checked, and its CRC (with --crc-over, the range's, whose
// words writeFields checked).
void addFacts(HeaderFacts& facts, const OutputPlan& plan, const FlatImage& image,
              const FlatImage&) {
  checkWords(plan, image.bytes.size(), "its", !plan.fields.crcOver);
  if (plan.crc != CrcAlgorithm::kNone) facts.crcValue = imageCrc(image, plan.crc, plan.fields);
}

// The same of the regions: each one's facts (its CRC over every byte but
// a CRC slot in it), and the CRC of them all, or of --crc-over's range.
void addFacts(HeaderFacts& facts, const OutputPlan& plan, const RegionSet& image,
              const RegionSet& written) {
  facts.split = true;
  for (std::size_t k = 0; k < image.regions.size(); ++k) {
    const Region& region = image.regions[k];
    checkWords(plan, region.length, "region " + std::to_string(k) + "'s");
    RegionFacts fact{region.start, written.regions[k].length, region.length, 0};
    if (plan.crc != CrcAlgorithm::kNone) {
      fact.crcValue =
          crcOutsideField(regionImage(image, region), plan.crc, fieldsIn(region, plan.fields));
    }
    facts.regions.push_back(fact);
  }
  if (plan.crc != CrcAlgorithm::kNone) facts.crcValue = imageCrc(image, plan.crc, plan.fields);
}

// What the header says of `image`, of which `written` is what the arrays
// hold: the image itself, or with --compress its payload.
template <typename Image>
HeaderFacts headerFacts(const OutputPlan& plan, const Image& image, const Image& written) {
  HeaderFacts facts;
  facts.arrayName = plan.arrayName;
  facts.length = written.bytes.size();
  facts.imageLength = image.bytes.size();
  facts.compression = plan.compression;
  facts.windowBits = plan.windowBits;
  facts.start = written.start;
  facts.attributes = plan.attributes;
  facts.crc = plan.crc;
  facts.word = plan.word;
  facts.declares = !plan.flashFile();
  addFacts(facts, plan, image, written);
  return facts;
}

// Data that do not compress (already compressed, or random) come out
// larger: still a payload the decoder takes, but worth a word.
void warnIfLarger(const OutputPlan& plan, std::vector<std::string>& warnings, std::size_t payload,
                  std::size_t image) {
  if (payload <= image) return;
  const char* name = rules::kCompressions[static_cast<int>(plan.compression) - 1];
  warnings.push_back(
      warningLine("", 0, 0,
                  std::string("--compress=") + name + " makes the image larger: the payload is " +
                      std::to_string(payload) + " bytes, the image " + std::to_string(image) +
                      " (without --compress the arrays hold it as it is)"));
}

// The C array's text of `written`, flat or its regions.
OutputText arrayOf(const OutputPlan& plan, const FlatImage& written, bool) {
  return arrayText(written.bytes, plan.arrayName, plan.word);
}
OutputText arrayOf(const OutputPlan& plan, const RegionSet& written, bool packed) {
  return regionsText(written.bytes, written.regions, plan.arrayName, packed, plan.word);
}

// The incbin form's C text of `written`, its bytes in `bytesFile`.
OutputText incbinOf(const OutputPlan& plan, const FlatImage& written, const std::string& bytesFile,
                    std::uint32_t crc32, bool) {
  return heldText(
      incbinText(plan.arrayName, written.bytes.size(), bytesFile, plan.attributes, crc32));
}
OutputText incbinOf(const OutputPlan& plan, const RegionSet& written, const std::string& bytesFile,
                    std::uint32_t crc32, bool packed) {
  return incbinRegionsText(plan.arrayName, written.regions, written.bytes.size(), bytesFile,
                           plan.attributes, crc32, packed);
}

}  // namespace

FlatImage packedImage(const OutputPlan& plan, const FlatImage& image) {
  FlatImage packed;
  packed.start = image.start;
  packed.bytes = compressed(plan.compression, image.bytes, plan.windowBits);
  warnIfLarger(plan, packed.warnings, packed.bytes.size(), image.bytes.size());
  return packed;
}

RegionSet packedImage(const OutputPlan& plan, const RegionSet& image) {
  RegionSet packed;
  packed.start = image.start;
  // Each region apart, so that a flasher unpacks it where it goes.
  for (const Region& region : image.regions) {
    const std::string payload = compressed(
        plan.compression, std::string_view(image.bytes).substr(region.offset, region.length),
        plan.windowBits);
    packed.regions.push_back({region.start, packed.bytes.size(), payload.size(), region.length});
    packed.bytes += payload;
  }
  warnIfLarger(plan, packed.warnings, packed.bytes.size(), image.bytes.size());
  return packed;
}

std::vector<WrittenFile> writtenFiles(const OutputPlan& plan) {
  using Role = WrittenFile::Role;
  std::vector<WrittenFile> files = {{Role::kOutput, plan.outputFile, "the output file", ""}};
  if (plan.form == OutputForm::kIncbin) {
    files.push_back({Role::kBytes, bytesFileOf(plan.outputFile), "the bytes file", ""});
  }
  if (plan.form == OutputForm::kObject) {
    files.push_back({Role::kObject, objectFileOf(plan.outputFile, plan.objectLike), "the object", ""});
  }
  if (!plan.headerFile.empty()) {
    files.push_back({Role::kHeader, plan.headerFile, "the header", "--header"});
  }
  if (!plan.factsFile.empty()) {
    files.push_back({Role::kFacts, plan.factsFile, "the facts file", "--facts"});
  }
  return files;
}

namespace {

// The text of the output file in the form `plan` asks, holding `written`;
// `bytesFile` is where the incbin form's bytes go.
template <typename Image>
OutputText formText(const OutputPlan& plan, const Image& written, const std::string& bytesFile) {
  const bool packed = plan.compression != Compression::kNone;
  switch (plan.form) {
    case OutputForm::kArray:
      return arrayOf(plan, written, packed);
    case OutputForm::kBinary:
      return wholeText(written.bytes);
    case OutputForm::kIncbin: {
      const std::uint32_t crc32 = crcOf(CrcAlgorithm::kCrc32, written.bytes);
      return incbinOf(plan, written, bytesFile, crc32, packed);
    }
    case OutputForm::kObject:
      return objectCText(written, plan.arrayName, packed);
    case OutputForm::kIhex:
    case OutputForm::kSrec:
      return flashFileText(plan, written);
  }
  return nullptr;
}

template <typename Image>
std::vector<Output> outputsOf(const OutputPlan& plan, const Image& image, const Image& written) {
  // The header's facts first: a CRC the image cannot take fails before any
  // text is made.
  const HeaderFacts facts = headerFacts(plan, image, written);
  const std::vector<WrittenFile> files = writtenFiles(plan);
  std::string bytesFile;
  for (const WrittenFile& file : files) {
    if (file.role == WrittenFile::Role::kBytes) bytesFile = file.path;
  }
  // The object form's model next: one the tool cannot take fails before
  // any text is made.
  std::shared_ptr<const ObjectModel> model;
  if (plan.form == OutputForm::kObject) {
    model = std::make_shared<const ObjectModel>(readObjectModel(plan.objectLike));
  }
  std::vector<Output> outputs;
  for (const WrittenFile& file : files) {
    switch (file.role) {
      case WrittenFile::Role::kOutput:
        outputs.push_back({file.path, formText(plan, written, bytesFile)});
        break;
      case WrittenFile::Role::kBytes:
        outputs.push_back({file.path, wholeText(written.bytes)});
        break;
      case WrittenFile::Role::kObject: {
        const OutputText object =
            objectText(*model, objectArrays(*model, written, plan.arrayName, plan.attributes));
        outputs.push_back({file.path, [model, object](const PieceSink& sink) { return object(sink); }});
        break;
      }
      case WrittenFile::Role::kHeader:
        outputs.push_back({file.path, headerText(facts)});
        break;
      case WrittenFile::Role::kFacts:
        outputs.push_back({file.path, heldText(factsText(facts))});
        break;
    }
  }
  return outputs;
}

}  // namespace

std::vector<Output> formOutputs(const OutputPlan& plan, const FlatImage& image,
                                const FlatImage& written) {
  return outputsOf(plan, image, written);
}

std::vector<Output> formOutputs(const OutputPlan& plan, const RegionSet& image,
                                const RegionSet& written) {
  return outputsOf(plan, image, written);
}
