// The object form's files: the object's arrays and the C source beside it.
#include "object_form.h"

#include <algorithm>
#include <utility>

#include "array_writer.h"
#include "coff_object.h"
#include "file_access.h"

std::string objectFileOf(const std::string& outputFile, const std::string& objectLike) {
  std::string extension = objectLike.size() >= 4 ? objectLike.substr(objectLike.size() - 4) : "";
  std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return storedName(storedName(outputFile) + (extension == ".obj" ? ".obj" : ".o"));
}

namespace {

// The section of the array `name`.
std::string sectionOf(const ObjectModel& model, const std::string& name,
                      const HeaderAttributes& attributes) {
  if (!attributes.section.empty()) return attributes.section;
  if (model.format == ObjectModel::Format::kCoff) return ".rdata";
  return attributes.progmem ? std::string(".progmem.data") : ".rodata." + name;
}

std::uint64_t alignmentOf(const ObjectModel& model, const HeaderAttributes& attributes) {
  return std::max(defaultAlignment(model), attributes.align);
}

// The text ahead of the declarations.
constexpr const char kHead[] =
    "/* Automatically generated: the image of the program, whose bytes the object\r\n"
    "   written beside this file holds (--format=object: OUTPUT.o) */\r\n";

std::string sizeLine(const std::string& arrayName, std::size_t length) {
  return "const unsigned int " + arrayName + "Size = " + std::to_string(length) + ";\r\n";
}

}  // namespace

std::vector<ObjectArray> objectArrays(const ObjectModel& model, const FlatImage& image,
                                      const std::string& arrayName,
                                      const HeaderAttributes& attributes) {
  return {{arrayName, image.bytes, sectionOf(model, arrayName, attributes),
           alignmentOf(model, attributes)}};
}

std::vector<ObjectArray> objectArrays(const ObjectModel& model, const RegionSet& image,
                                      const std::string& arrayName,
                                      const HeaderAttributes& attributes) {
  std::vector<ObjectArray> arrays;
  const std::string_view bytes = image.bytes;
  for (std::size_t k = 0; k < image.regions.size(); ++k) {
    const std::string name = arrayName + "_region" + std::to_string(k);
    arrays.push_back({name, bytes.substr(image.regions[k].offset, image.regions[k].length),
                      sectionOf(model, name, attributes), alignmentOf(model, attributes)});
  }
  return arrays;
}

OutputText objectText(const ObjectModel& model, std::vector<ObjectArray> arrays) {
  return model.format == ObjectModel::Format::kCoff ? coffObjectText(model, std::move(arrays))
                                                    : elfObjectText(model, std::move(arrays));
}

OutputText objectCText(const FlatImage& image, const std::string& arrayName, bool) {
  return [&image, &arrayName](const PieceSink& sink) {
    return sink(kHead + ("extern const unsigned char " + arrayName + "[];\r\n") +
                sizeLine(arrayName, image.bytes.size()));
  };
}

OutputText objectCText(const RegionSet& image, const std::string& arrayName, bool packed) {
  return [&image, &arrayName, packed](const PieceSink& sink) {
    GatheredPieces out(sink);
    if (!out.put(kHead)) return false;
    for (std::size_t k = 0; k < image.regions.size(); ++k) {
      if (!out.put("extern const unsigned char " + arrayName + "_region" + std::to_string(k) +
                   "[];\r\n")) {
        return false;
      }
    }
    return putRegionTable(out, image.regions, arrayName, packed) &&
           out.put(sizeLine(arrayName, image.bytes.size())) && out.flush();
  };
}
