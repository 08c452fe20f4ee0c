// Fields in the image: the length and the CRC where the options put them,
// in either byte order, and the slots that cannot take them.
#include "image_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "test_support.h"
#include "text.h"

namespace {

// An image of `size` bytes 1, 2, 3, ... from `start`.
FlatImage imageOf(std::uint64_t start, std::size_t size) {
  FlatImage image;
  image.start = start;
  for (std::size_t k = 0; k < size; ++k) image.bytes += static_cast<char>(k + 1);
  return image;
}

// Reads a field back without the code under test. The caller keeps at + width inside bytes, and
// width at 4 or less, since a fifth byte would shift the first out of the 32-bit value.
std::uint32_t read(const std::string& bytes, std::size_t at, std::size_t width, bool bigEndian) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < width; ++k) {
    // Takes the most significant byte first in either order: with width 4 and little endian, k = 0
    // reads bytes[at + 3]. The cast keeps a byte of 0x80 or more from being sign-extended over the
    // bytes already shifted in.
    const auto byte = static_cast<unsigned char>(bytes[at + (bigEndian ? k : width - 1 - k)]);
    value = (value << 8) | byte;
  }
  return value;
}

// Each algorithm, each byte order, the CRC at the image's start and at its
// end with the length beside it: the length is the image's, the CRC that of
// every other byte (the length's included), and nothing else changes.
TEST(ImageFields, WritesTheLengthAndTheCrcOverTheRest) {
  const std::uint64_t start = 0x08004000;
  for (const CrcAlgorithm algorithm :
       {CrcAlgorithm::kCrc32, CrcAlgorithm::kCrc32c, CrcAlgorithm::kCrc32Mpeg2,
        CrcAlgorithm::kCrc32Stm32, CrcAlgorithm::kCrc16Xmodem, CrcAlgorithm::kCrc16Ibm3740}) {
    const std::size_t width = static_cast<std::size_t>(crcDigits(algorithm)) / 2;
    for (const bool bigEndian : {false, true}) {
      for (const bool atEnd : {false, true}) {
        SCOPED_TRACE(crcTitle(algorithm) + (bigEndian ? ", big" : ", little") +
                     (atEnd ? ", at the end" : ", at the start"));
        FlatImage image = imageOf(start, 64);
        const std::string before = image.bytes;
        const std::size_t crcAt = atEnd ? 64 - 4 : 0, lengthAt = atEnd ? 64 - 8 : 4;
        ImageFields fields;
        fields.crcAt = start + crcAt;
        fields.lengthAt = start + lengthAt;
        fields.bigEndian = bigEndian;
        writeFields(image, algorithm, fields);
        EXPECT_EQ(read(image.bytes, lengthAt, 4, bigEndian), 64u);
        std::string rest = image.bytes;
        rest.erase(crcAt, width);
        EXPECT_EQ(read(image.bytes, crcAt, width, bigEndian), crcOf(algorithm, rest));
        EXPECT_EQ(crcOutsideField(image, algorithm, fields), crcOf(algorithm, rest));
        EXPECT_EQ(imageCrc(image, algorithm, fields), crcOf(algorithm, rest));
        for (std::size_t k = 0; k < 64; ++k) {
          if ((k < crcAt || k >= crcAt + width) && (k < lengthAt || k >= lengthAt + 4)) {
            ASSERT_EQ(image.bytes[k], before[k]) << k;
          }
        }
      }
    }
  }
}

// Slots that cannot take their field, a --crc-over range the image does not
// hold, a slot across the range's edge, and words crc32-stm32 cannot read
// are refused, naming the option, before any byte changes.
TEST(ImageFields, RefusesSlotsThatCannotTakeTheirField) {
  const struct {
    const char* name;
    std::optional<std::uint64_t> lengthAt, crcAt;
    CrcAlgorithm algorithm;
    std::string message;
    std::optional<CrcRange> range = {};
  } cases[] = {
      {"a CRC below the image",
       {},
       0x0FFF,
       CrcAlgorithm::kCrc32,
       "error: --crc-at=0x00000FFF: the CRC's 4 bytes from there do not lie inside the image (the "
       "image lies from 0x00001000 to 0x0000103F)"},
      {"a CRC across the end",
       {},
       0x103E,
       CrcAlgorithm::kCrc32,
       "error: --crc-at=0x0000103E: the CRC's 4 bytes from there do not lie inside the image (the "
       "image lies from 0x00001000 to 0x0000103F)"},
      {"a length past the end",
       0x1040,
       {},
       CrcAlgorithm::kNone,
       "error: --length-at=0x00001040: the length's 4 bytes from there do not lie inside the "
       "image (the image lies from 0x00001000 to 0x0000103F)"},
      {"fields that overlap", 0x1002, 0x1000, CrcAlgorithm::kCrc32,
       "error: --length-at=0x00001002 and --crc-at=0x00001000 overlap; give each field bytes of "
       "its own"},
      {"an STM32 CRC off its word",
       {},
       0x1002,
       CrcAlgorithm::kCrc32Stm32,
       "error: --crc-at=0x00001002: crc32-stm32 reads the image as 32-bit words, and the CRC's "
       "slot starts 2 bytes into one"},
      {"a range from below the image",
       {},
       {},
       CrcAlgorithm::kCrc32,
       "error: --crc-over=0x00000FFF..0x00001010: the range does not lie inside the image (the "
       "image lies from 0x00001000 to 0x0000103F)",
       CrcRange{0x0FFF, 0x1010}},
      {"a range past the image's end", 0x1000, 0x1004, CrcAlgorithm::kCrc32,
       "error: --crc-over=0x00001030..0x00001041: the range does not lie inside the image (the "
       "image lies from 0x00001000 to 0x0000103F)",
       CrcRange{0x1030, 0x1041}},
      {"a range wholly past the image",
       {},
       {},
       CrcAlgorithm::kCrc16Xmodem,
       "error: --crc-over=0x00002000..0x00002010: the range does not lie inside the image (the "
       "image lies from 0x00001000 to 0x0000103F)",
       CrcRange{0x2000, 0x2010}},
      {"a slot across the range's end",
       {},
       0x100E,
       CrcAlgorithm::kCrc32,
       "error: --crc-at=0x0000100E: the CRC's 4 bytes from there lie partly inside the range of "
       "--crc-over=0x00001000..0x00001010; place them wholly inside it or outside it",
       CrcRange{0x1000, 0x1010}},
      {"a slot across the range's start",
       {},
       0x100F,
       CrcAlgorithm::kCrc16Xmodem,
       "error: --crc-at=0x0000100F: the CRC's 2 bytes from there lie partly inside the range of "
       "--crc-over=0x00001010..0x00001020; place them wholly inside it or outside it",
       CrcRange{0x1010, 0x1020}},
      {"an STM32 range of no whole words",
       {},
       {},
       CrcAlgorithm::kCrc32Stm32,
       "error: --crc-over=0x00001000..0x00001006: crc32-stm32 reads the range as 32-bit words, "
       "and its 6 bytes are no multiple of 4",
       CrcRange{0x1000, 0x1006}},
      {"an STM32 slot off the range's words",
       {},
       0x1004,
       CrcAlgorithm::kCrc32Stm32,
       "error: --crc-at=0x00001004: crc32-stm32 reads the range as 32-bit words, and the CRC's "
       "slot starts 2 bytes into one",
       CrcRange{0x1002, 0x1012}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlatImage image = imageOf(0x1000, 64);
    const std::string before = image.bytes;
    ImageFields fields;
    fields.lengthAt = c.lengthAt;
    fields.crcAt = c.crcAt;
    fields.crcOver = c.range;
    EXPECT_EQ(testing_support::failureOf([&] { writeFields(image, c.algorithm, fields); }),
              c.message);
    EXPECT_EQ(image.bytes, before);
  }
  // An empty image holds neither.
  ImageFields length, range;
  length.lengthAt = 0;
  range.crcOver = CrcRange{0, 4};
  const std::pair<ImageFields, std::string> empties[] = {
      {length, "--length-at=0x00000000: the length's 4 bytes from there do not lie inside"},
      {range, "--crc-over=0x00000000..0x00000004: the range does not lie inside"}};
  for (const auto& c : empties) {
    FlatImage empty;
    EXPECT_EQ(
        testing_support::failureOf([&] { writeFields(empty, CrcAlgorithm::kCrc32, c.first); }),
        "error: " + c.second + " the image (the image is empty)");
  }
}

// --crc-over: the length is the range's, the CRC that of the range's bytes
// but the slot's where it lies inside, wherever the range lies in the image
// and the fields in or beside it; nothing else changes. crc32-stm32 counts
// its words from the range's first byte.
TEST(ImageFields, WritesTheLengthAndTheCrcOfARange) {
  const struct {
    const char* name;
    CrcRange range;
    std::optional<std::uint64_t> lengthAt, crcAt;
    CrcAlgorithm algorithm;
  } cases[] = {
      {"at the start, both fields inside", {0x1000, 0x1010}, 0x1008, 0x100C, CrcAlgorithm::kCrc32},
      {"at the end, both fields outside", {0x1030, 0x1040}, 0x1004, 0x1000, CrcAlgorithm::kCrc32},
      {"in the middle, the CRC inside", {0x1010, 0x1030}, 0x1000, 0x1020, CrcAlgorithm::kCrc32},
      {"in the middle, the CRC just past it",
       {0x1010, 0x1030},
       0x1014,
       0x1030,
       CrcAlgorithm::kCrc16Xmodem},
      {"the CRC just before it", {0x1010, 0x1030}, {}, 0x100E, CrcAlgorithm::kCrc16Ibm3740},
      {"the header's CRC alone", {0x1001, 0x103F}, {}, {}, CrcAlgorithm::kCrc32c},
      {"the length alone", {0x1003, 0x1005}, 0x1020, {}, CrcAlgorithm::kCrc32},
      {"STM32 words from the range's start",
       {0x1002, 0x1012},
       0x1002,
       0x100E,
       CrcAlgorithm::kCrc32Stm32},
      {"the whole image", {0x1000, 0x1040}, 0x1000, 0x103C, CrcAlgorithm::kCrc32Mpeg2},
  };
  for (const auto& c : cases) {
    for (const bool bigEndian : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bigEndian ? ", big" : ", little"));
      FlatImage image = imageOf(0x1000, 64);
      const std::string before = image.bytes;
      ImageFields fields;
      fields.lengthAt = c.lengthAt;
      fields.crcAt = c.crcAt;
      fields.crcOver = c.range;
      fields.bigEndian = bigEndian;
      writeFields(image, c.algorithm, fields);
      const auto offset = [](std::uint64_t address) {
        return static_cast<std::size_t>(address - 0x1000);
      };
      const std::size_t width = static_cast<std::size_t>(crcDigits(c.algorithm)) / 2;
      if (c.lengthAt) {
        EXPECT_EQ(read(image.bytes, offset(*c.lengthAt), 4, bigEndian), c.range.to - c.range.from);
      }
      // The range's bytes as written, the slot's taken out where it lies in them.
      std::string covered = image.bytes.substr(offset(c.range.from),
                                               static_cast<std::size_t>(c.range.to - c.range.from));
      if (c.crcAt && *c.crcAt >= c.range.from && *c.crcAt < c.range.to) {
        covered.erase(offset(*c.crcAt) - offset(c.range.from), width);
      }
      const std::uint32_t crc = crcOf(c.algorithm, covered);
      if (c.crcAt) {
        EXPECT_EQ(read(image.bytes, offset(*c.crcAt), width, bigEndian), crc);
      }
      EXPECT_EQ(crcOutsideField(image, c.algorithm, fields), crc);
      EXPECT_EQ(imageCrc(image, c.algorithm, fields), crc);
      for (std::size_t k = 0; k < 64; ++k) {
        const bool length = c.lengthAt && k >= offset(*c.lengthAt) && k < offset(*c.lengthAt) + 4;
        const bool slot = c.crcAt && k >= offset(*c.crcAt) && k < offset(*c.crcAt) + width;
        if (!length && !slot) {
          ASSERT_EQ(image.bytes[k], before[k]) << k;
        }
      }
    }
  }
}

// With regions, each field goes into the region that holds it, and its
// length and CRC are that region's; the other regions stay as they were.
// A field that no region holds, or that runs past its region, is refused.
TEST(ImageFields, WritesEachFieldIntoItsRegion) {
  RegionSet image;
  image.bytes = imageOf(0, 24).bytes;
  image.start = 0x100;
  image.regions = {{0x100, 0, 8}, {0x810000, 8, 16}};
  const std::string before = image.bytes;
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    image.bytes = before;
    ImageFields fields;
    fields.lengthAt = 0x810000;
    fields.crcAt = 0x81000C;
    fields.bigEndian = bigEndian;
    writeFields(image, CrcAlgorithm::kCrc32, fields);
    EXPECT_EQ(image.bytes.substr(0, 8), before.substr(0, 8));
    EXPECT_EQ(read(image.bytes, 8, 4, bigEndian), 16u);
    const std::string region = image.bytes.substr(8, 16);
    EXPECT_EQ(read(region, 12, 4, bigEndian), crcOf(CrcAlgorithm::kCrc32, region.substr(0, 12)));
    EXPECT_EQ(imageCrc(regionImage(image, image.regions[1]), CrcAlgorithm::kCrc32,
                       fieldsIn(image.regions[1], fields)),
              read(region, 12, 4, bigEndian));
  }
  const struct {
    std::uint64_t crcAt;
    std::string message;
  } refused[] = {
      {0x200,
       "error: --crc-at=0x00000200: no region holds it (the regions lie from 0x00000100 to "
       "0x00000107, 0x00810000 to 0x0081000F)"},
      {0x106,
       "error: --crc-at=0x00000106: the CRC's 4 bytes from there do not lie inside the region "
       "(the region lies from 0x00000100 to 0x00000107)"},
  };
  for (const auto& c : refused) {
    ImageFields field;
    field.crcAt = c.crcAt;
    EXPECT_EQ(testing_support::failureOf([&] { writeFields(image, CrcAlgorithm::kCrc32, field); }),
              c.message);
  }
}

// With regions and --crc-over, the range lies in one region and the fields
// take its length and CRC wherever they lie: here the CRC in the first
// region, the length in the range's region before the range.
TEST(ImageFields, WritesTheRangesFieldsIntoAnyRegion) {
  RegionSet image;
  image.bytes = imageOf(0, 24).bytes;
  image.start = 0x100;
  image.regions = {{0x100, 0, 8, 8}, {0x810000, 8, 16, 16}};
  const std::string before = image.bytes;
  ImageFields fields;
  fields.crcAt = 0x104;
  fields.lengthAt = 0x810000;
  fields.crcOver = CrcRange{0x810004, 0x810010};
  writeFields(image, CrcAlgorithm::kCrc32, fields);
  EXPECT_EQ(read(image.bytes, 8, 4, false), 12u);
  const std::uint32_t crc = crcOf(CrcAlgorithm::kCrc32, before.substr(12, 12));
  EXPECT_EQ(read(image.bytes, 4, 4, false), crc);
  EXPECT_EQ(image.bytes.substr(0, 4) + image.bytes.substr(12),
            before.substr(0, 4) + before.substr(12));
  EXPECT_EQ(imageCrc(image, CrcAlgorithm::kCrc32, fields), crc);
  fields.crcAt.reset();
  EXPECT_EQ(imageCrc(image, CrcAlgorithm::kCrc32, fields), crc);
  // A range over two regions, or over the gap between them.
  for (const CrcRange range : {CrcRange{0x104, 0x810004}, CrcRange{0x106, 0x109}}) {
    ImageFields across;
    across.crcOver = range;
    EXPECT_EQ(testing_support::failureOf([&] { writeFields(image, CrcAlgorithm::kCrc32, across); }),
              "error: --crc-over=" + hexNumber(range.from) + ".." + hexNumber(range.to) +
                  ": no one region holds the range (the regions lie from 0x00000100 to "
                  "0x00000107, 0x00810000 to 0x0081000F)");
  }
}

}  // namespace
