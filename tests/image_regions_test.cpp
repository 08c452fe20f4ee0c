// Regions (--split): data far apart in arrays of their own, the gap and the
// pad that group them, the cap on their bytes, and the windows that hold
// them while the records move between places.
#include "image_regions.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "entry_support.h"
#include "image_loader.h"
#include "image_merger.h"
#include "test_support.h"

namespace {

using testing_support::bytesOf;
using testing_support::record;

struct Data {
  std::uint64_t address;
  std::vector<unsigned> bytes;
};

// An Intel HEX file of `data`, each record under the linear base of its
// address.
std::string hexOf(const std::vector<Data>& data) {
  std::string text;
  for (const Data& d : data) {
    const auto high = static_cast<unsigned>(d.address >> 16);
    text += record(4, 0, {high >> 8, high & 0xFF}) + "\n";
    text += record(0, static_cast<unsigned>(d.address & 0xFFFF), d.bytes) + "\n";
  }
  return text + record(1, 0, {}) + "\n";
}

ImageOptions splitOptions(std::uint64_t gap = 1, std::uint64_t pad = 1) {
  ImageOptions options;
  options.split = true;
  options.gap = gap;
  options.pad = pad;
  options.fill = 0xEE;
  return options;
}

struct Want {
  std::uint64_t start;
  std::string bytes;
};

// `length` bytes of fill from `start`, with what `data` gives of them laid
// over them.
std::string laid(std::uint64_t start, std::size_t length, const std::vector<Data>& data) {
  std::string bytes(length, '\xEE');
  for (const Data& d : data) {
    for (std::size_t k = 0; k < d.bytes.size(); ++k) {
      const std::uint64_t at = d.address + k;
      if (at < start || at - start >= length) continue;
      bytes[static_cast<std::size_t>(at - start)] = static_cast<char>(d.bytes[k]);
    }
  }
  return bytes;
}

void expectRegions(const RegionSet& image, const std::vector<Want>& want) {
  ASSERT_EQ(image.regions.size(), want.size());
  std::string all;
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(image.regions[k].start, want[k].start) << k;
    EXPECT_EQ(image.bytes.substr(image.regions[k].offset, image.regions[k].length), want[k].bytes)
        << k;
    all += want[k].bytes;
  }
  EXPECT_EQ(image.bytes, all);
  EXPECT_EQ(image.start, want.empty() ? 0 : want.front().start);
}

// Flash, EEPROM and fuses as an AVR file holds them; runs joined across a
// gap shorter than GAP; regions rounded to the pad and joined where they
// then meet; the range cuts before the split; option bytes past 0x1FFF0000
// beside flash at 0x08000000.
TEST(Regions, GroupsTheRunsOfData) {
  const std::vector<Data> avr = {
      {0x0000, {1, 2, 3}}, {0x0003, {4}}, {0x810000, {5, 6}}, {0x820000, {7, 8, 9}}};
  const std::vector<Data> near = {{0x100, {1, 2}}, {0x105, {3}}, {0x200, {4}}};
  ImageOptions ranged = splitOptions();
  ranged.start = ImageOptions::Start::kAddress;
  ranged.startAddress = 0x101;
  ranged.end = 0x810001;
  // Pages end where the range does: 0x100 and 0x204 on are not kept.
  ImageOptions paged = splitOptions(1, 16);
  paged.start = ImageOptions::Start::kAddress;
  paged.startAddress = 0x101;
  paged.end = 0x204;
  const std::string e(1, '\xEE');
  struct Case {
    const char* what;
    std::vector<Data> data;
    ImageOptions options;
    std::vector<Want> want;
  } cases[] = {
      {"avr",
       avr,
       splitOptions(),
       {{0, bytesOf({1, 2, 3, 4})}, {0x810000, bytesOf({5, 6})}, {0x820000, bytesOf({7, 8, 9})}}},
      {"gap 3 splits at 3",
       near,
       splitOptions(3),
       {{0x100, bytesOf({1, 2})}, {0x105, "\x03"}, {0x200, "\x04"}}},
      {"gap 4 joins",
       near,
       splitOptions(4),
       {{0x100, bytesOf({1, 2}) + e + e + e + "\x03"}, {0x200, "\x04"}}},
      {"pad 16",
       near,
       splitOptions(1, 16),
       {{0x100, laid(0x100, 16, near)}, {0x200, laid(0x200, 16, near)}}},
      {"pad 0x200 joins what then touches",
       near,
       splitOptions(1, 0x200),
       {{0, laid(0, 0x400, near)}}},
      {"range", near, ranged, {{0x101, "\x02"}, {0x105, "\x03"}, {0x200, "\x04"}}},
      {"pad 16 within the range",
       near,
       paged,
       {{0x101, laid(0x101, 15, near)}, {0x200, laid(0x200, 4, near)}}},
      {"option bytes",
       {{0x08000000, {1}}, {0x1FFFF800, {2, 3}}},
       splitOptions(),
       {{0x08000000, "\x01"}, {0x1FFFF800, bytesOf({2, 3})}}},
      {"no data", {}, splitOptions(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectRegions(loadRegionsText(hexOf(c.data), "t.hex", c.options), c.want);
  }
}

// Records that move between places far apart, in a random order, each
// place visited again and again, some growing towards the next: the
// regions hold each byte where a model of the same data puts it. Six
// places, then two hundred, whose windows pass what the tool holds, so
// that they are cut down to their data and taken up again.
TEST(Regions, HoldEveryByteWhereverTheRecordsMove) {
  std::mt19937 random(31);
  const std::vector<std::uint64_t> places = {0x0,        0x24000,    0x810000,
                                             0x08000000, 0x1FFFF800, 0xFFFE0000};
  std::vector<std::uint64_t> many;
  for (std::uint64_t k = 0; k < 200; ++k) many.push_back(k << 24 | (k % 3) << 16);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const bool far = round >= 20;
    const std::vector<std::uint64_t>& place = far ? many : places;
    // 16-byte slots, each given at most once, so that no byte is given twice.
    std::map<std::uint64_t, std::vector<unsigned>> slots;
    for (int k = 0; k < (far ? 1500 : 300); ++k) {
      const std::uint64_t at =
          place[random() % place.size()] + 16 * (random() % (round % 2 ? 8192 : 64));
      std::vector<unsigned> bytes(1 + random() % 16);
      for (unsigned& b : bytes) b = random() & 0xFF;
      slots[at] = bytes;
    }
    std::vector<Data> data;
    for (const auto& [at, bytes] : slots) data.push_back({at, bytes});
    std::shuffle(data.begin(), data.end(), random);
    const std::uint64_t gap = 1 + random() % 40;
    ImageOptions options = splitOptions(gap);
    if (!far) options.cap = std::uint64_t{8} << 20;
    // The model: the runs of given bytes in address order, joined across
    // gaps shorter than `gap`.
    std::vector<Want> want;
    std::uint64_t end = 0;
    for (const auto& [at, bytes] : slots) {
      if (want.empty() || at - end >= gap) {
        want.push_back({at, ""});
      } else {
        want.back().bytes += std::string(static_cast<std::size_t>(at - end), '\xEE');
      }
      for (const unsigned b : bytes) want.back().bytes += static_cast<char>(b);
      end = at + bytes.size();
    }
    expectRegions(loadRegionsText(hexOf(data), "t.hex", options), want);
  }
}

// The cap counts the regions' bytes, not the span between them; data that
// take more than twice the cap and 4 MiB to hold are refused, as are two
// files that give a byte different values.
TEST(Regions, RefusesWhatTheyCannotHold) {
  ImageOptions small = splitOptions();
  small.cap = 4;
  const std::string avr = hexOf({{0, {1, 2}}, {0x810000, {3}}, {0x820000, {4}}});
  EXPECT_EQ(loadRegionsText(avr, "t.hex", small).bytes, bytesOf({1, 2, 3, 4}));
  small.cap = 3;
  EXPECT_EQ(testing_support::failureOf([&] { loadRegionsText(avr, "t.hex", small); }),
            "t.hex: error: the 3 regions hold 0x4 bytes together, more than 3 bytes, the "
            "--max-size in force");
  // What is held is bounded by the data: a thousand places of three records
  // 64 KiB apart (a window of 128 KiB each, the 8 MiB of 63 of them) take
  // their bytes.
  std::vector<Data> scattered;
  std::vector<Want> want;
  for (std::uint64_t k = 0; k < 1000; ++k) {
    for (std::uint64_t r = 0; r < 3; ++r) {
      scattered.push_back({k << 22 | r << 16, std::vector<unsigned>(16, k & 0xFF)});
      want.push_back({k << 22 | r << 16, std::string(16, static_cast<char>(k))});
    }
  }
  std::shuffle(scattered.begin(), scattered.end(), std::mt19937(3));
  expectRegions(loadRegionsText(hexOf(scattered), "t.hex", splitOptions()), want);
  // Places that hold a byte every 255, the gaps kept with them, hold 64 KiB
  // each: 127 of them fill the 8 MiB.
  std::vector<Data> sparse;
  for (std::uint64_t k = 0; k < 130; ++k) {
    for (std::uint64_t at = 0; at < 0x10000; at += 255) sparse.push_back({k << 24 | at, {1}});
  }
  EXPECT_EQ(
      testing_support::failureOf([&] { loadRegionsText(hexOf(sparse), "t.hex", splitOptions()); }),
      "t.hex:65534:4: error: data in too many places far apart for --split: holding them "
      "would take more than 8388608 bytes (twice the cap and 4 MiB)");
}

class MergedRegions : public testing_support::TempDirTest {};

// Files merged with --split keep their regions apart: a bootloader, an
// application that shares a byte with it (the same value) and the EEPROM.
TEST_F(MergedRegions, KeepTheFilesRegionsApart) {
  const std::string boot = hexOf({{0x0000, {1, 2, 3, 4}}, {0x810000, {9}}});
  const std::string app = hexOf({{0x0003, {4, 5, 6}}, {0x810002, {7}}});
  const std::string other = hexOf({{0x0002, {0x33}}});
  std::vector<std::string> names;
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"boot.hex", boot}, {"app.hex", app}, {"other.hex", other}}) {
    testing_support::writeFile(dir_ / name, text);
    names.push_back(testing_support::utf8Path(dir_ / name));
  }
  expectRegions(loadMergedRegions({names[0], names[1]}, splitOptions(2)),
                {{0, bytesOf({1, 2, 3, 4, 5, 6})}, {0x810000, bytesOf({9, 0xEE, 7})}});
  const std::string message = testing_support::failureOf([&] {
    loadMergedRegions({names[0], names[2]}, splitOptions());
  });
  EXPECT_NE(message.find("other.hex:2:4: error: this record gives the byte at 0x00000002 as "
                         "0x33; "),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("boot.hex:2 gives it as 0x03"), std::string::npos) << message;
}

}  // namespace
