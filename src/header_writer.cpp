// The header of an image's array, or of its regions' arrays.
#include "header_writer.h"

#include <memory>
#include <utility>

#include "text.h"

namespace {

// The declaration's attributes: PROGMEM, GCC's and Clang's section and
// alignment.
std::string attributeText(const HeaderAttributes& placement) {
  // Each attribute brings its own leading space, so the result can follow the array's brackets
  // directly and is empty when nothing was asked for. A section ".fw" with an alignment of 16
  // gives ` __attribute__((section(".fw"), aligned(16)))`.
  std::string attributes;
  if (placement.progmem) attributes += " PROGMEM";
  std::string parts;
  if (!placement.section.empty()) parts = "section(\"" + placement.section + "\")";
  // Zero stands for no alignment asked. The comma is written only when a section went in first, so
  // either part can also stand alone.
  if (placement.align != 0) {
    parts += (parts.empty() ? "" : ", ") + std::string("aligned(") +
             std::to_string(placement.align) + ")";
  }
  if (!parts.empty()) attributes += " __attribute__((" + parts + "))";
  return attributes;
}

// The declaration of the array `name` of `length` bytes, values of `type`,
// bounded by `bound`. The bound lets sizeof and C++'s std::size and range-for
// see the length; an empty image has no array of its length to declare. A
// file that checks the definition's own count declares it without.
std::string arrayDeclaration(const std::string& name, const std::string& type,
                             const std::string& bound, std::uint64_t length,
                             const std::string& attributes) {
  // The extern matters in C++, where a const at namespace scope would otherwise have internal
  // linkage and not name the array defined in the C file.
  const std::string declaration = "extern const " + type + " " + name;
  if (length == 0) return declaration + "[]" + attributes + ";\n";
  // avr-gcc takes no object past 32767 bytes: there the declaration stays
  // without, so that the embed's own check says why.
  const std::string unbounded =
      length > 32767 ? "#if defined(KESTRABYNE_EMBED_UNBOUNDED) || defined(__AVR__)\n"
                     : "#ifdef KESTRABYNE_EMBED_UNBOUNDED\n";
  // Both forms go into the header and the including file's preprocessor picks one. For `fw` of 4
  // bytes the usual branch reads `extern const unsigned char fw[fw_LENGTH];`, and with
  // KESTRABYNE_EMBED_UNBOUNDED defined it is `fw[]`.
  return unbounded + declaration + "[]" + attributes + ";\n#else\n" + declaration + "[" + bound +
         "]" + attributes + ";\n#endif\n";
}

// The prefix is the array's name for the whole image, or the name with _REGION and an index for
// one region, so both kinds of CRC get the same suffix and digit count.
std::string crcMacro(const std::string& prefix, const HeaderFacts& facts, std::uint32_t value) {
  return "#define " + prefix + "_" + crcMacroSuffix(facts.crc) + " " +
         hexNumber(value, crcDigits(facts.crc)) + "UL\n";
}

// The macros of --compress: the length unpacked, the algorithm, the window.
std::string compressionMacros(const HeaderFacts& facts) {
  const std::string& name = facts.arrayName;
  std::string text =
      "/* The image's length once unpacked: the decoder's output size. */\n#define " + name +
      "_IMAGE_LENGTH " + std::to_string(facts.imageLength) + "UL\n";
  // LZ4 returns here, and whatever other value comes, kNone included, is described as deflate
  // below. The caller therefore has to test for compression first, as putHeader does.
  if (facts.compression == Compression::kLz4) {
    return text + "/* The payload is one LZ4 block (the raw block format, no frame). */\n#define " +
           name + "_COMPRESSION_LZ4 1\n";
  }
  return text +
         "/* The payload is a raw deflate stream (RFC 1951, no zlib or gzip wrapper), whose\n"
         "   decoder keeps a history of 2^" +
         name + "_WINDOW_BITS bytes. */\n#define " + name + "_COMPRESSION_DEFLATE 1\n#define " +
         name + "_WINDOW_BITS " + std::to_string(facts.windowBits) + "\n";
}

// The macros of --word: the words' count, width and byte order.
std::string wordMacros(const HeaderFacts& facts) {
  const std::string& name = facts.arrayName;
  const std::string bits = std::to_string(facts.word.bits);
  // The count of words is the length in bytes divided by the bytes of a word: 64 bytes of 16-bit
  // words give 64 / (16 / 8) = 32. A width of 0, which means plain bytes, would divide by zero, so
  // putHeader calls this only when a width is set.
  return "/* The array's values are " + bits + "-bit words of the image's bytes, " +
         (facts.word.bigEndian ? "big" : "little") + " end first; " + name +
         "_LENGTH counts\n   bytes, " + name + "_WORDS the words. */\n#define " + name + "_WORDS " +
         std::to_string(facts.length / static_cast<unsigned>(facts.word.bits / 8)) +
         "UL\n#define " + name + "_WORD_BITS " + bits + "\n#define " + name + "_WORD_ORDER_" +
         (facts.word.bigEndian ? "BIG" : "LITTLE") + " 1\n";
}

// The regions' macros: their count, and each one's start, length and CRC.
bool putRegionMacros(GatheredPieces& out, const HeaderFacts& facts) {
  const std::string& name = facts.arrayName;
  if (!out.put("/* The regions, in address order: how many, and each one's address, length" +
               std::string(facts.crc != CrcAlgorithm::kNone ? " and " + crcTitle(facts.crc) : "") +
               ". */\n#define " + name + "_REGION_COUNT " + std::to_string(facts.regions.size()) +
               "U\n")) {
    return false;
  }
  // Regions are numbered from 0 in the order of the vector. putRegionDeclarations builds its
  // bounds from the same indexes, so both loops must keep the same numbering and the same macro
  // names.
  for (std::size_t k = 0; k < facts.regions.size(); ++k) {
    const RegionFacts& region = facts.regions[k];
    const std::string prefix = name + "_REGION" + std::to_string(k);
    std::string text = "#define " + prefix + "_START " + hexNumber(region.start) + "UL\n";
    text += "#define " + prefix + "_LENGTH " + std::to_string(region.length) + "UL\n";
    if (facts.compression != Compression::kNone) {
      text += "#define " + prefix + "_IMAGE_LENGTH " + std::to_string(region.imageLength) + "UL\n";
    }
    if (facts.crc != CrcAlgorithm::kNone) text += crcMacro(prefix, facts, region.crcValue);
    // Each region's lines are handed over before the next are built, so the text held here doesn't
    // grow with the count of regions. A refused piece ends the work at once.
    if (!out.put(text)) return false;
  }
  return true;
}

// The declarations of the regions' arrays, their table and its count.
bool putRegionDeclarations(GatheredPieces& out, const HeaderFacts& facts,
                           const std::string& attributes) {
  const std::string& name = facts.arrayName;
  const bool packed = facts.compression != Compression::kNone;
  if (!out.put("/* One region: the address of its first byte, its length, " +
               std::string(packed ? "its length unpacked, " : "") + "its bytes. */\n" +
               regionStruct(name, packed, facts.word) + "\n")) {
    return false;
  }
  for (std::size_t k = 0; k < facts.regions.size(); ++k) {
    const std::string region = name + "_region" + std::to_string(k);
    const std::string bound = name + "_REGION" + std::to_string(k) + "_LENGTH";
    // A region's _LENGTH macro counts bytes, so an array of words needs it divided: with 32-bit
    // words, region 0 of `fw` is bounded by `(fw_REGION0_LENGTH / 4)`.
    if (!out.put(arrayDeclaration(
            region, elementType(facts.word),
            facts.word.bits == 0 ? bound
                                 : "(" + bound + " / " + std::to_string(facts.word.bits / 8) + ")",
            facts.regions[k].length, attributes))) {
      return false;
    }
  }
  // The table is declared without a bound, so sizeof can't give its size; code that walks it needs
  // the count, declared beside it as a variable.
  return out.put("extern const struct " + name + "_region " + name + "_regions[];\n" +
                 "extern const unsigned int " + name + "_regionCount;\n");
}

// The header's text into `out`, a region's lines at a time.
bool putHeader(GatheredPieces& out, const HeaderFacts& facts) {
  const std::string& name = facts.arrayName;
  std::string text = "/* Declares the image " + name + ", written by kestrabyne. */\n";
  // The guard carries the array's name, so headers of differently named images can be included in
  // one source file.
  text += "#ifndef KESTRABYNE_EMBED_" + name + "_H\n#define KESTRABYNE_EMBED_" + name + "_H\n\n";
  // The includes stand ahead of the extern "C" block opened further down, and ahead of the
  // declarations that use PROGMEM or the fixed-width types.
  if (facts.attributes.progmem) text += "#include <avr/pgmspace.h>\n\n";
  if (facts.word.bits != 0) text += "#include <stdint.h>\n\n";
  const bool packed = facts.compression != Compression::kNone;
  text +=
      "/* The " +
      std::string(facts.split ? (packed ? "payload bytes of all regions" : "bytes of all regions")
                              : (packed ? "payload's length" : "image's length")) +
      (facts.split ? " together" : " in bytes") + ", as a constant expression. */\n";
  // This stays a count of bytes even when the array holds words, and with compression it is the
  // payload's length, not the image's.
  text += "#define " + name + "_LENGTH " + std::to_string(facts.length) + "UL\n";
  text += facts.split ? "/* The address of the first region. */\n"
                      : "/* The address of the image's element 0. */\n";
  text += "#define " + name + "_START " + hexNumber(facts.start) + "UL\n";
  if (facts.crc != CrcAlgorithm::kNone) {
    text += "/* The " + crcTitle(facts.crc) + " of " +
            (facts.split ? "all regions' bytes, in address order" : "the image's bytes") +
            (packed ? ", once unpacked" : "") + ". */\n";
    text += crcMacro(name, facts, facts.crcValue);
  }
  if (packed) text += compressionMacros(facts);
  if (facts.word.bits != 0) text += wordMacros(facts);
  // The order of the operands is the order in the file: the image's own macros go out before those
  // of the regions, which are written only for a split image.
  if (!out.put(text) || (facts.split && !putRegionMacros(out, facts))) return false;
  text = "\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n";
  const std::string attributes = attributeText(facts.attributes);
  if (!attributes.empty()) {
    text +=
        "/* GCC and Clang give the definition in the C file the attributes of this\n"
        "   earlier declaration. */\n";
  }
  if (!out.put(text)) return false;
  // With words the single array is bounded by _WORDS, since _LENGTH would declare it two or four
  // times too long.
  if (facts.split ? !putRegionDeclarations(out, facts, attributes)
                  : !out.put(arrayDeclaration(name, elementType(facts.word),
                                              name + (facts.word.bits == 0 ? "_LENGTH" : "_WORDS"),
                                              facts.length, attributes))) {
    return false;
  }
  // The flush runs only after the last piece was taken, and its result counts too, so a failure at
  // the very end still makes the whole header fail.
  return out.put("extern const unsigned int " + name + "Size;\n" +
                 "\n#ifdef __cplusplus\n}\n#endif\n\n#endif\n") &&
         out.flush();
}

}  // namespace

std::string elementType(const WordForm& word) {
  return word.bits == 0 ? "unsigned char" : "uint" + std::to_string(word.bits) + "_t";
}

// With words the last member changes its name as well as its type, so code written for `bytes`
// fails to compile rather than reading words as bytes.
std::string regionStruct(const std::string& arrayName, bool packed, const WordForm& word) {
  return "struct " + arrayName + "_region { unsigned long address; unsigned long length; " +
         (packed ? "unsigned long imageLength; " : "") + "const " + elementType(word) +
         (word.bits == 0 ? " *bytes; };" : " *words; };");
}

OutputText headerText(HeaderFacts facts) {
  // Shared: the outputs' list copies its texts.
  auto held = std::make_shared<const HeaderFacts>(std::move(facts));
  // The facts are captured by value of the pointer, so they outlive this call. Every run starts
  // with a fresh GatheredPieces and leaves the facts unchanged.
  return [held](const PieceSink& sink) {
    GatheredPieces out(sink);
    return putHeader(out, *held);
  };
}
