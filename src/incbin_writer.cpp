// The incbin form: the assembler reads the image's bytes as they are.
#include "incbin_writer.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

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

std::string bytesFileOf(const std::string& outputFile) { return outputFile + ".bin"; }

std::string incbinText(const std::string& arrayName, std::uint64_t length,
                       const std::string& bytesPath, const HeaderAttributes& attributes,
                       std::uint32_t crc32) {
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
      {"BYTES_FILE", nestedString(bytesPath)},
      {"CRC32", hexNumber(crc32)},
      {"ELF_SECTION", elfSection},
      {"COFF_SECTION", coffSection},
      {"MACHO_SECTION", machoSection},
      {"ALIGN", align},
  };
  // One pass: what a value holds is never read as a placeholder. Lines end
  // in CR LF, as the array's do.
  std::string text;
  const std::string_view source = kTemplate;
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
