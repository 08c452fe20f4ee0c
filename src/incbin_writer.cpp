// The incbin form: the assembler reads the image's bytes as they are.
#include "incbin_writer.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "array_writer.h"
#include "file_access.h"
#include "rules.h"
#include "text.h"

namespace {

// The C source with @NAME@, @LENGTH@ and the others where their values go.
constexpr const char kTemplate[] =
#include "incbin_template.inc"
    ;

// `text` inside an assembler string inside a C string literal: the
// assembler's escapes, escaped again for C. Bytes outside printable ASCII,
// and '?' (trigraphs), go as the assembler's octal escapes.
std::string nestedString(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += c == '"' ? "\\\\\\\"" : "\\\\\\\\";
    } else if (byte < 0x20 || byte > 0x7E || c == '?') {
      out += "\\\\";
      out += static_cast<char>('0' + (byte >> 6));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string bytesFileOf(const std::string& outputFile) {
  return storedName(storedName(outputFile) + ".bin");
}

namespace {

// The template's text for the array `arrayName` of `length` bytes, those of
// `bytesPath` from `range` (", OFFSET, LENGTH", or "" for the whole file),
// up to and without its size constant when `withSize` is false. The file
// goes by its last name, which the assembler looks for in the folder it
// runs in and then in each -I folder: the text is the same wherever the
// files are, and a compile elsewhere finds them where it is told to.
std::string filledTemplate(const std::string& arrayName, std::uint64_t length,
                           const std::string& bytesPath, const HeaderAttributes& attributes,
                           std::uint32_t crc32, const std::string& range, bool withSize) {
  std::string elfSection = ".rodata." + arrayName, coffSection = ".rdata",
              machoSection = "__TEXT,__const";
  if (attributes.progmem) elfSection = ".progmem.data";
  if (!attributes.section.empty()) elfSection = coffSection = machoSection = attributes.section;
  const std::string align =
      attributes.align > 1 ? "    \"\\t.balign " + std::to_string(attributes.align) + "\\n\"\r\n"
                           : "";
  const std::pair<std::string_view, std::string> values[] = {
      {"NAME", arrayName},
      {"LENGTH", std::to_string(length)},
      {"BYTES_FILE", nestedString(lastName(bytesPath))},
      {"CRC32", hexNumber(crc32)},
      {"ELF_SECTION", elfSection},
      {"COFF_SECTION", coffSection},
      {"MACHO_SECTION", machoSection},
      {"ALIGN", align},
      {"ALIGN_BYTES", std::to_string(attributes.align)},
      {"MOST_COFF_ALIGN", std::to_string(rules::kMostCoffAlign)},
      {"RANGE", range},
  };
  // One pass: what a value holds is never read as a placeholder. Lines end
  // in CR LF, as the array's do.
  std::string text;
  std::string_view source = kTemplate;
  if (!withSize) source = source.substr(0, source.rfind("const unsigned int @NAME@Size"));
  for (std::size_t at = 0; at < source.size();) {
    const char c = source[at];
    if (c == '\n') {
      text += "\r\n";
      ++at;
      continue;
    }
    const std::size_t close = c == '@' ? source.find('@', at + 1) : std::string_view::npos;
    const auto known = close == std::string_view::npos
                           ? std::end(values)
                           : std::find_if(std::begin(values), std::end(values), [&](const auto& v) {
                               return v.first == source.substr(at + 1, close - at - 1);
                             });
    if (known == std::end(values)) {
      text += c;
      ++at;
      continue;
    }
    text += known->second;
    at = close + 1;
  }
  return text;
}

}  // namespace

std::string incbinText(const std::string& arrayName, std::uint64_t length,
                       const std::string& bytesPath, const HeaderAttributes& attributes,
                       std::uint32_t crc32) {
  return filledTemplate(arrayName, length, bytesPath, attributes, crc32, "", true);
}

OutputText incbinRegionsText(const std::string& arrayName, const std::vector<Region>& regions,
                             std::uint64_t length, const std::string& bytesPath,
                             const HeaderAttributes& attributes, std::uint32_t crc32, bool packed) {
  return [&arrayName, &regions, length, bytesPath, &attributes, crc32,
          packed](const PieceSink& sink) {
    GatheredPieces out(sink);
    for (std::size_t k = 0; k < regions.size(); ++k) {
      const Region& region = regions[k];
      if (!out.put(filledTemplate(
              arrayName + "_region" + std::to_string(k), region.length, bytesPath, attributes,
              crc32, ", " + std::to_string(region.offset) + ", " + std::to_string(region.length),
              false))) {
        return false;
      }
    }
    // The table names the arrays, which only the assembly defines.
    for (std::size_t k = 0; k < regions.size(); ++k) {
      if (!out.put("extern const unsigned char " + arrayName + "_region" + std::to_string(k) +
                   "[];\r\n")) {
        return false;
      }
    }
    return putRegionTable(out, regions, arrayName, packed) &&
           out.put("const unsigned int " + arrayName + "Size = " + std::to_string(length) +
                   ";\r\n") &&
           out.flush();
  };
}
