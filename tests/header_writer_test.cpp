// Header: the bound of the array's declaration, which avr-gcc takes only up
// to 32767 bytes.
#include "header_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "entry_support.h"

namespace {

TEST(HeaderWriter, BoundsTheArrayWhereTheCompilerTakesIt) {
  const std::string unbounded = "extern const unsigned char fw[];\n";
  const std::string bounded = "extern const unsigned char fw[fw_LENGTH];\n";
  // Each expected text opens with a newline, so it must match from the start of a line. At length
  // 0 another extern must follow the unbounded form at once, leaving no room for an #else branch,
  // since standard C and C++ have no arrays of zero bound.
  const struct {
    std::uint64_t length;
    std::string declaration;
  } cases[] = {
      {0, "\n" + unbounded + "extern"},
      {1, "\n#ifdef KESTRABYNE_EMBED_UNBOUNDED\n" + unbounded + "#else\n" + bounded + "#endif\n"},
      // The most an AVR object holds: bounded there too.
      {32767,
       "\n#ifdef KESTRABYNE_EMBED_UNBOUNDED\n" + unbounded + "#else\n" + bounded + "#endif\n"},
      {32768, "\n#if defined(KESTRABYNE_EMBED_UNBOUNDED) || defined(__AVR__)\n" + unbounded +
                  "#else\n" + bounded + "#endif\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    HeaderFacts facts;
    facts.arrayName = "fw";
    facts.length = c.length;
    const std::string header = formatHeader(facts);
    // The macro is expected for length 0 too, as 0UL, although no bound uses it there.
    EXPECT_NE(header.find("#define fw_LENGTH " + std::to_string(c.length) + "UL\n"),
              std::string::npos);
    EXPECT_NE(header.find(c.declaration), std::string::npos) << header;
  }
}

}  // namespace
