// The incbin form: the assembler reads the image's bytes as they are.
#include "incbin_writer.h"

#include <string_view>

#include "text.h"

namespace {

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
  const std::string& name = arrayName;
  const std::string count = std::to_string(length);
  std::string section = ".rodata." + name;
  if (attributes.progmem) section = ".progmem.data";
  if (!attributes.section.empty()) section = attributes.section;
  const std::string end = ".Lkestrabyne_" + name + "_end";
  std::string text =
      "/* Automatically generated array containing the image of the program, which the\r\n"
      "   assembler takes from its bytes file, whose CRC-32 is " +
      hexNumber(crc32) +
      " */\r\n"
      "#if !defined(__ELF__)\r\n"
      "#error \"kestrabyne: this file (--format=incbin) is for ELF targets; convert with "
      "--format=array\"\r\n"
      "#endif\r\n"
      "__asm__(\r\n";
  // One line of assembly, `code` written as it stands in the C string.
  const auto assembly = [&text](const std::string& code) { text += "    \"" + code + "\\n\"\r\n"; };
  assembly("\\t.pushsection " + section + ",\\\"a\\\",%progbits");
  // At least what the compilers give the array form there (gcc 32 and
  // clang 16 on x86; 4 on 32-bit Arm), and a word wherever loads take one,
  // so that a word-wise loop over the image never faults; AVR has none.
  text +=
      "#if defined(__x86_64__) || defined(__i386__)\r\n"
      "    \"\\t.balign 32\\n\"\r\n"
      "#elif defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ >= 8\r\n"
      "    \"\\t.balign 8\\n\"\r\n"
      "#elif !defined(__AVR__)\r\n"
      "    \"\\t.balign 4\\n\"\r\n"
      "#endif\r\n";
  if (attributes.align > 1) assembly("\\t.balign " + std::to_string(attributes.align));
  assembly("\\t.globl " + name);
  assembly("\\t.type " + name + ", %object");
  assembly(name + ":");
  assembly("\\t.incbin \\\"" + nestedString(bytesPath) + "\\\"");
  assembly(end + ":");
  // GNU as says what is wrong here, where its .org would not; LLVM's
  // assembler shows the failing .org's line, comment and all.
  text += "#if !defined(__clang__)\r\n";
  assembly("\\t.if . - " + name + " != " + count);
  assembly("\\t.error \\\"kestrabyne: the bytes file does not hold the " + count + " bytes of " +
           name + "; convert again\\\"");
  assembly("\\t.endif");
  text += "#endif\r\n";
  // The first fails when the file holds more bytes, the second when it
  // holds fewer.
  assembly("\\t.org " + name + " + " + count +
           " /* kestrabyne: the bytes file holds more than the " + count + " bytes of " + name +
           " */");
  assembly("\\t.org " + end + " /* kestrabyne: the bytes file holds fewer than the " + count +
           " bytes of " + name + " */");
  assembly("\\t.size " + name + ", . - " + name);
  assembly("\\t.popsection");
  text += "    );\r\nconst unsigned int " + name + "Size = " + count + ";\r\n";
  return text;
}
