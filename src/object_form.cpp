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

OutputText objectText(const ObjectModel& model, std::vector<ObjectArray> arrays) {
  return model.format == ObjectModel::Format::kCoff ? coffObjectText(model, std::move(arrays))
                                                    : elfObjectText(model, std::move(arrays));
}

std::vector<ObjectArray> objectArrays(const ObjectModel& model, const ProgramImage& image,
                                      const std::string& arrayName,
                                      const HeaderAttributes& attributes) {
  const std::uint64_t align = std::max(defaultAlignment(model), attributes.align);
  const auto sectionOf = [&](const std::string& name) {
    if (!attributes.section.empty()) return attributes.section;
    if (model.format == ObjectModel::Format::kCoff) return std::string(".rdata");
    return attributes.progmem ? std::string(".progmem.data") : ".rodata." + name;
  };
  std::vector<ObjectArray> arrays;
  const std::string_view bytes = image.bytes;
  if (!image.split) {
    arrays.push_back({arrayName, bytes, sectionOf(arrayName), align});
  } else {
    for (std::size_t k = 0; k < image.regions.size(); ++k) {
      const std::string name = arrayName + "_region" + std::to_string(k);
      arrays.push_back({name, bytes.substr(image.regions[k].offset, image.regions[k].length),
                        sectionOf(name), align});
    }
  }
  return arrays;
}

OutputText objectCText(const ProgramImage& image, const std::string& arrayName, bool packed) {
  return [&image, &arrayName, packed](const PieceSink& sink) {
    GatheredPieces out(sink);
    if (!out.put("/* Automatically generated: the image of the program, whose bytes the object\r\n"
                 "   written beside this file holds (--format=object: OUTPUT.o) */\r\n")) {
      return false;
    }
    if (!image.split) {
      if (!out.put("extern const unsigned char " + arrayName + "[];\r\n")) return false;
    } else {
      for (std::size_t k = 0; k < image.regions.size(); ++k) {
        if (!out.put("extern const unsigned char " + arrayName + "_region" + std::to_string(k) +
                     "[];\r\n")) {
          return false;
        }
      }
      if (!putRegionTable(out, image.regions, arrayName, packed)) return false;
    }
    return out.put("const unsigned int " + arrayName +
                   "Size = " + std::to_string(image.bytes.size()) + ";\r\n") &&
           out.flush();
  };
}
