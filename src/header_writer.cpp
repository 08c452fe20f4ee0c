// The header of an image's array.
#include "header_writer.h"

#include "text.h"

std::string formatHeader(const HeaderFacts& facts) {
  const std::string& name = facts.arrayName;
  std::string text = "/* Declares the image " + name + ", written by kestrabyne. */\n";
  text += "#ifndef KESTRABYNE_EMBED_" + name + "_H\n#define KESTRABYNE_EMBED_" + name + "_H\n\n";
  if (facts.attributes.progmem) text += "#include <avr/pgmspace.h>\n\n";
  text += "/* The image's length in bytes, as a constant expression. */\n";
  text += "#define " + name + "_LENGTH " + std::to_string(facts.length) + "UL\n";
  text += "/* The address of the image's element 0. */\n";
  text += "#define " + name + "_START " + hexNumber(facts.start) + "UL\n";
  if (facts.crc != CrcAlgorithm::kNone) {
    text += "/* The " + crcTitle(facts.crc) + " of the image's bytes. */\n";
    text += "#define " + name + "_" + crcMacroSuffix(facts.crc) + " " +
            hexNumber(facts.crcValue, crcDigits(facts.crc)) + "UL\n";
  }
  text += "\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n";
  std::string attributes;
  if (facts.attributes.progmem) attributes += " PROGMEM";
  std::string parts;
  if (!facts.attributes.section.empty()) parts = "section(\"" + facts.attributes.section + "\")";
  if (facts.attributes.align != 0) {
    parts += (parts.empty() ? "" : ", ") + std::string("aligned(") +
             std::to_string(facts.attributes.align) + ")";
  }
  if (!parts.empty()) attributes += " __attribute__((" + parts + "))";
  if (!attributes.empty()) {
    text +=
        "/* GCC and Clang give the definition in the C file the attributes of this\n"
        "   earlier declaration. */\n";
  }
  // The bound lets sizeof and C++'s std::size and range-for see the length;
  // an empty image has no array of its length to declare. A file that
  // checks the definition's own count declares it without.
  const std::string declaration = "extern const unsigned char " + name;
  if (facts.length == 0) {
    text += declaration + "[]" + attributes + ";\n";
  } else {
    // avr-gcc takes no object past 32767 bytes: there the declaration stays
    // without, so that the embed's own check says why.
    const std::string unbounded =
        facts.length > 32767 ? "#if defined(KESTRABYNE_EMBED_UNBOUNDED) || defined(__AVR__)\n"
                             : "#ifdef KESTRABYNE_EMBED_UNBOUNDED\n";
    text += unbounded + declaration + "[]" + attributes + ";\n#else\n" + declaration + "[" + name +
            "_LENGTH]" + attributes + ";\n#endif\n";
  }
  text += "extern const unsigned int " + name + "Size;\n";
  text += "\n#ifdef __cplusplus\n}\n#endif\n\n#endif\n";
  return text;
}
