// The kind of a file: told from its first bytes, never from its name.
#include <gtest/gtest.h>

#include "entry_support.h"
#include "ihex_loader.h"
#include "test_support.h"

namespace {

// `ascii` as UTF-16 or UTF-32 code units of `width` bytes, with their mark.
std::string encoded(const std::string& ascii, int width, bool little) {
  std::string out;
  // Appends one code unit as `width` bytes. Little-endian shifts by 0 first, big-endian by the
  // highest byte first: 0x3A at width 2 becomes 3A 00 or 00 3A.
  const auto unit = [&](unsigned value) {
    for (int k = 0; k < width; ++k) {
      const int shift = 8 * (little ? k : width - 1 - k);
      out += static_cast<char>((value >> shift) & 0xFF);
    }
  };
  // The mark goes through the same lambda as the text, so its bytes show the order and width: FF
  // FE for little-endian UTF-16, 00 00 FE FF for big-endian UTF-32. A row that needs text without
  // a mark cuts these bytes off again with substr.
  unit(0xFEFF);
  // Going through unsigned char keeps a negative char from being sign-extended into the upper
  // bytes of a wider unit. Each char becomes one unit, so only ASCII input comes out as the same
  // text.
  for (const char c : ascii) unit(static_cast<unsigned char>(c));
  return out;
}

// Every row is loaded under the one name t.hex, so only the content can decide between conversion
// and refusal.
TEST(InputKind, ReadsTextAndRefusesOtherKindsByName) {
  // One data record that puts 0x11 at address 0, then the end-of-file record. The checksum EE is
  // the two's complement of 01 + 00 + 00 + 00 + 11 = 12; a changed byte needs a new checksum.
  const std::string hex = ":0100000011EE\n:00000001FF\n";
  const std::string notOurs = " file, not Intel HEX or S-record";
  const struct {
    // More than a label for the trace: the loop below also searches it for "blank lines".
    const char* name;
    std::string text;
    std::string message;  // "" when it converts to the one byte 0x11
  } cases[] = {
      {"Intel HEX", hex, ""},
      {"S-records, after blank lines", "\n  \nS104000011EA\n", ""},
      {"UTF-16LE with its mark", encoded(hex, 2, true), ""},
      {"UTF-16BE with its mark", encoded(hex, 2, false), ""},
      {"UTF-32LE with its mark", encoded(hex, 4, true), ""},
      {"UTF-32BE with its mark", encoded(hex, 4, false), ""},
      {"UTF-16 S-records", encoded("S104000011EA\n", 2, true), ""},
      {"a sparse file: NULs after the end-of-file record", hex + std::string(5000, '\0'), ""},
      {"an Intel HEX file with '@' as its start code", "@0100000011EE\n:00000001FF\n", ""},
      {"ELF",
       "\x7F"
       "ELF\x01\x01\x01" +
           std::string(20, '\0'),
       "t.hex: error: this is an ELF" + notOurs + " (objcopy -O ihex makes one)"},
      {"UF2", std::string("UF2\nWQ]\x9E", 8) + std::string(504, '\0'),
       "t.hex: error: this is a UF2" + notOurs},
      {"TI-TXT", "@F000\n31 40 00 03\nq\n", "t.hex: error: this is a TI-TXT" + notOurs},
      {"a binary file", std::string("\x0C\x94\x34\x00\x0C\x94", 6),
       "t.hex: error: this is a binary" + notOurs +
           " (objcopy -I binary -O ihex "
           "makes one)"},
      {"UTF-16 without its mark", encoded(hex, 2, true).substr(2),
       "t.hex: error: this looks like UTF-16 text without a byte-order mark; save it as UTF-8, "
       "or as UTF-16 with its mark"},
      // What is no character in UTF-16 reads as U+FFFD, which no record takes.
      {"a UTF-16 unit cut at the file's end", encoded("S104000011EA", 2, true) + "A",
       "t.hex:1:13: error: expected a hexadecimal digit, found \"\\xEF\\xBF\\xBD\""},
      {"a UTF-16 high surrogate alone",
       encoded("S104000011EA", 2, true) + std::string("\x00\xD8S\x00", 4),
       "t.hex:1:13: error: expected a hexadecimal digit, found \"\\xEF\\xBF\\xBD\""},
      {"a UTF-16 low surrogate alone",
       encoded("S104000011EA", 2, true) + std::string("\x00\xDC\n\x00", 4),
       "t.hex:1:13: error: expected a hexadecimal digit, found \"\\xEF\\xBF\\xBD\""},
      {"the last UTF-16 low surrogate alone",
       encoded("S104000011EA", 2, true) + std::string("\xFF\xDF\n\x00", 4),
       "t.hex:1:13: error: expected a hexadecimal digit, found \"\\xEF\\xBF\\xBD\""},
      // UTF-32 holds no surrogates, from the first to the last.
      {"U+D800 in UTF-32", encoded("S104000011EA", 4, true) + std::string("\x00\xD8\0\0", 4),
       "t.hex:1:13: error: expected a hexadecimal digit, found \"\\xEF\\xBF\\xBD\""},
      {"U+DFFF in UTF-32", encoded("S104000011EA", 4, false) + std::string("\0\0\xDF\xFF", 4),
       "t.hex:1:13: error: expected a hexadecimal digit, found \"\\xEF\\xBF\\xBD\""},
      {"S-records after 5 KiB of blank lines", std::string(5000, '\n') + "S104000011EA\n", ""},
      // Read once each, as every other line is: linear in their count.
      {"S-records after 4 MiB of blank lines", std::string(4 << 20, '\n') + "S104000011EA\n", ""},
      {"S-records after a byte-order mark and 5 KiB of blank lines",
       "\xEF\xBB\xBF" + std::string(5000, '\n') + "S104000011EA\n", ""},
      {"S-records after 5 KiB of blank lines of blanks",
       std::string(5000, ' ') + "\n" + std::string(100, '\t') + "\r\nS104000011EA\n", ""},
      {"Intel HEX whose first line is a stray ';' line", ";000000AF5\n" + hex, ""},
      // Other converters' text formats: no line begins with ':'.
      {"MOS Technology", ";0100000011000D\n;0000010001\n",
       "t.hex: error: this is a MOS Technology" + notOurs},
      {"Tektronix", "/00000101110012\n/00000000\n", "t.hex: error: this is a Tektronix" + notOurs},
      {"extended Tektronix", "%1560C80000000011\n%0E81E800000000\n",
       "t.hex: error: this is an extended Tektronix" + notOurs},
      {"Atmel generic", "000000:0011\n000001:2233\n",
       "t.hex: error: this is an Atmel generic" + notOurs},
      {"a plain hex dump", "0c9434000c9451000c9451000c945100\n0c945100\n",
       "t.hex: error: this is a plain hex dump, not Intel HEX or S-record (xxd -r -p turns it into "
       "its bytes)"},
      {"a plain hex dump that reads as a record", "0000000000000000\n",
       "t.hex: error: this is a plain hex dump, not Intel HEX or S-record (xxd -r -p turns it into "
       "its bytes)"},
      {"text of no kind told", "X0100000011EE\n",
       "t.hex: error: no line begins with ':', so this is no Intel HEX file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the lambda so that the bytes outlive the call, and anew for each row so
    // that an earlier row's image cannot satisfy the check.
    FlatImage image;
    // The whole message is compared, so a change of wording in the loader must be made in the
    // table too. An empty message means the load must not fail.
    EXPECT_EQ(testing_support::failureOf([&] { image = loadImageText(c.text, "t.hex", {}); }),
              c.message);
    if (std::string(c.name).find("blank lines") == std::string::npos) {
      ImageOptions strict;
      strict.strict = true;
      if (c.message.find("this is a ") != std::string::npos) {
        // Strictness must not change how a foreign kind is refused: a row such as UF2 or TI-TXT
        // gives the same message, word for word, under both sets of options.
        EXPECT_EQ(testing_support::failureOf([&] { loadImageText(c.text, "t.hex", strict); }),
                  c.message);
      }
    }
    if (c.message.empty()) {
      // The comparison takes in the length, so the 5000 NULs after an end-of-file record, or a
      // stray first line, must add nothing to the image.
      EXPECT_EQ(image.bytes, "\x11");
    }
  }
}

// UTF-16 read in pieces of every size, a character of several bytes among
// them: the text is the same however the reads fall.
TEST(InputKind, DecodesUtf16AcrossReads) {
  std::string hex;
  // One-byte records at addresses 0 to 299 make an image without gaps. The value is the address
  // modulo 256, so address 256 holds 0 again.
  for (unsigned k = 0; k < 300; ++k) hex += testing_support::record(0, k, {k & 0xFF}) + "\n";
  hex += ":00000001FF\n";
  // Each record line is 14 characters with its line end, so the text has 300 * 14 + 12 = 4212
  // characters, or 8426 bytes with the mark: more than a block of 8192, less than one of 9001.
  const std::string text = encoded(hex, 2, true);
  // The expected bytes come from loading the same records as plain ASCII, so this test compares
  // the two encodings and not the bytes with fixed values.
  const std::string expected = loadImageText(hex, "t.hex", {}).bytes;
  for (const std::size_t block : {std::size_t{8192}, std::size_t{9001}}) {
    EXPECT_EQ(loadImageText(text, "t.hex", {}, fastKernels(), block).bytes, expected) << block;
  }
}

}  // namespace
