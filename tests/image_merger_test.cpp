// Merging: several files, each read by its own rules, laid together by
// address, the image options over the whole, and a byte given twice.
#include "image_merger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_loader.h"
#include "test_support.h"

namespace {

using testing_support::record;
using testing_support::sRecord;

// A file of lines, each ended by a line feed.
std::string linesOf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A boot block at 0x08000000 (Intel HEX), an application at 0x08000010
// (S-records) and a settings byte at 0x08000020 (Intel HEX, another base
// record), as the files of a factory image.
const std::string kBoot =
    linesOf({record(4, 0, {0x08, 0x00}), record(0, 0, {1, 2, 3, 4}), record(1, 0, {})});
const std::string kApp =
    linesOf({sRecord(0, 0, {}), sRecord(3, 0x08000010, {5, 6, 7, 8}), sRecord(7, 0, {})});
const std::string kSettings =
    linesOf({record(4, 0, {0x08, 0x00}), record(0, 0x20, {9}), record(1, 0, {})});
// Gives the boot block's third byte again, with the same value and with another.
const std::string kSameAsBoot = linesOf({sRecord(3, 0x08000002, {3, 4}), sRecord(7, 0, {})});
const std::string kOtherThanBoot = linesOf(
    {record(4, 0, {0x08, 0x00}), record(0, 0, {1}), record(0, 2, {0x33}), record(1, 0, {})});

class Merge : public testing_support::TempDirTest {
 protected:
  std::vector<std::string> files(const std::vector<std::string>& texts) {
    std::vector<std::string> names;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      const auto path = dir_ / ("f" + std::to_string(k) + ".txt");
      testing_support::writeFile(path, texts[k]);
      names.push_back(testing_support::utf8Path(path));
    }
    return names;
  }
};

// The files in any order, of either format, the options on the whole.
TEST_F(Merge, LaysTheFilesTogetherAsOneFileWould) {
  using testing_support::bytesOf;
  ImageOptions fromFill;
  fromFill.fill = 0xFF;
  ImageOptions ranged = fromFill;
  ranged.start = ImageOptions::Start::kAddress;
  ranged.startAddress = 0x08000002;
  ranged.end = 0x08000013;
  ImageOptions padded = fromFill;
  padded.start = ImageOptions::Start::kLowest;
  padded.pad = 8;
  ImageOptions strict;
  strict.strict = true;
  const std::string gap(12, '\xFF');
  const std::string boot = bytesOf({1, 2, 3, 4}), app = bytesOf({5, 6, 7, 8});
  struct Case {
    std::vector<std::string> texts;
    ImageOptions options;
    std::uint64_t start;
    std::string bytes;
  } cases[] = {
      {{kBoot, kApp}, fromFill, 0x08000000, boot + gap + app},
      {{kApp, kBoot}, fromFill, 0x08000000, boot + gap + app},
      {{kBoot, kApp, kSettings}, fromFill, 0x08000000, boot + gap + app + gap + "\x09"},
      // The range cuts the whole; a file it keeps nothing of is no fault.
      {{kBoot, kApp, kSettings}, ranged, 0x08000002, bytesOf({3, 4}) + gap + bytesOf({5, 6, 7})},
      {{kApp, kSettings}, padded, 0x08000010, app + gap + "\x09" + std::string(7, '\xFF')},
      // The same value twice is no conflict, under --strict too.
      {{kBoot, kSameAsBoot}, strict, 0x08000000, boot},
      {{kSameAsBoot, kBoot}, fromFill, 0x08000000, boot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.size());
    const FlatImage image = loadMergedImage(files(c.texts), c.options);
    EXPECT_EQ(image.start, c.start);
    EXPECT_EQ(image.bytes, c.bytes);
  }
}

// A file that gives the merge no byte says so, naming itself: the image is
// the others'.
TEST_F(Merge, NamesTheFilesThatAddNothing) {
  const std::string nothing = "warning: the file holds no records; it adds nothing to the image";
  const std::string noData = "warning: the file holds no data records; it adds nothing to the image";
  ImageOptions strict, split;
  strict.strict = true;
  split.split = true;
  struct Case {
    std::vector<std::string> texts;
    ImageOptions options;
    std::vector<std::string> warnings;  // after the file's name
  } cases[] = {
      {{kBoot, ""}, {}, {"f1.txt: " + nothing}},
      {{linesOf({record(1, 0, {})}), kBoot, linesOf({sRecord(0, 0, {}), sRecord(7, 0, {})})},
       strict,
       {"f0.txt: " + noData, "f2.txt: " + noData}},
      {{"", kBoot}, split, {"f0.txt: " + nothing}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> names = files(c.texts);
    std::string bytes;
    std::vector<std::string> warnings;
    if (c.options.split) {
      RegionSet regions = loadMergedRegions(names, c.options);
      bytes = regions.bytes;
      warnings = regions.warnings;
    } else {
      FlatImage image = loadMergedImage(names, c.options);
      bytes = image.bytes;
      warnings = image.warnings;
    }
    EXPECT_EQ(bytes, testing_support::bytesOf({1, 2, 3, 4}));
    const std::string folder = names[0].substr(0, names[0].size() - std::string("f0.txt").size());
    std::vector<std::string> expected;
    for (const std::string& warning : c.warnings) expected.push_back(folder + warning);
    EXPECT_EQ(warnings, expected);
  }
}

// The start by the same rule as in one file: the lowest base of the data
// records the range keeps a byte of, records of no bytes only where no
// record keeps one. A file merged with itself, or with a file of no data,
// gives what it gives alone.
TEST_F(Merge, StartsAsTheSameDataInOneFile) {
  const auto segment = [](unsigned paragraph) {
    return record(2, 0, {paragraph >> 8, paragraph & 0xFF});
  };
  const std::string eof = record(1, 0, {});
  // Under base 0x20 bytes at 0x320, above the byte at 0x120 under base 0x120.
  const std::string overBases = linesOf(
      {segment(0x2), record(0, 0x300, {1, 1, 1, 1}), segment(0x12), record(0, 0, {2}), eof});
  const std::string noBytesOnly = linesOf({record(0, 0x120, {}), record(4, 0, {0, 0}), eof});
  const std::string noBytesAtTheEnd =
      linesOf({segment(0x20), record(0, 0, {}), record(0, 0x10, {}), eof});
  const std::string noBytesKept = linesOf({record(0, 0, {1}), record(0, 0x120, {}), eof});
  const auto range = [](std::uint64_t from, std::uint64_t end) {
    ImageOptions options;
    options.start = from == kNoEnd ? ImageOptions::Start::kOrigin : ImageOptions::Start::kAddress;
    options.startAddress = from == kNoEnd ? 0 : from;
    options.end = end;
    return options;
  };
  ImageOptions fromLowest = range(kNoEnd, 0x200);
  fromLowest.start = ImageOptions::Start::kLowest;
  constexpr std::uint64_t kRefused = kNoEnd;
  const struct {
    const char* name;
    std::string text;
    ImageOptions options;
    std::uint64_t start;
  } cases[] = {
      {"the lowest base", overBases, {}, 0x20},
      {"a record the range leaves out wholly sets no start", overBases, range(kNoEnd, 0x200),
       0x120},
      {"a record the range cuts sets it", overBases, range(kNoEnd, 0x322), 0x20},
      {"records of no bytes alone, from the lowest", noBytesOnly, fromLowest, 0x120},
      {"records of no bytes alone, from their base", noBytesOnly, {}, 0},
      {"a record of no bytes at the end", noBytesAtTheEnd, range(kNoEnd, 0x200), 0x200},
      {"a record of no bytes is no byte kept", noBytesKept, range(0x110, kNoEnd), kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> names = files({c.text, linesOf({eof})});
    const std::vector<std::vector<std::string>> merges = {{names[0], names[0]},
                                                          {names[0], names[1]}};
    if (c.start == kRefused) {
      EXPECT_NE(testing_support::failureOf([&] { loadImageFile(names[0], c.options); }), "");
      for (const auto& merged : merges) {
        EXPECT_NE(testing_support::failureOf([&] { loadMergedImage(merged, c.options); }), "");
      }
      continue;
    }
    const FlatImage alone = loadImageFile(names[0], c.options);
    EXPECT_EQ(alone.start, c.start);
    for (const auto& merged : merges) {
      const FlatImage image = loadMergedImage(merged, c.options);
      EXPECT_EQ(image.start, c.start);
      EXPECT_EQ(image.bytes, alone.bytes);
    }
  }
}

// What the merge refuses names the files, and for a byte given twice both
// records: the later file's at its address field.
TEST_F(Merge, RefusesWhatNoOneFileWouldGive) {
  ImageOptions plain, strict, beyond;
  strict.strict = true;
  beyond.start = ImageOptions::Start::kAddress;
  beyond.startAddress = 0x09000000;
  ImageOptions small;
  small.start = ImageOptions::Start::kLowest;
  small.cap = 0x10;
  ImageOptions split;
  split.split = true;
  const std::string cut = kApp.substr(0, kApp.rfind("S7"));
  // Bytes at 0, at 0xF0 and at 0x180 (then 0xC0) under 02 bases, for a
  // cap of 256 bytes.
  ImageOptions capped;
  capped.cap = 0x100;
  const std::string kLowByte = linesOf({record(0, 0, {1}), record(1, 0, {})});
  const std::string kNear = linesOf({record(0, 0xF0, {4}), record(1, 0, {})});
  const std::string kFar = linesOf({record(2, 0, {0, 0x18}), record(0, 0, {2}), record(1, 0, {})});
  const std::string kFarThenNear =
      linesOf({record(2, 0, {0, 0x18}), record(0, 0, {2}), record(2, 0, {0, 0}),
               record(0, 0xC0, {3}), record(1, 0, {})});
  const std::string tooFar = "error: data too far apart for one image: ";
  const std::string endHint =
      " (--split writes each region apart; --end=ADDRESS keeps the part below ADDRESS)";
  const std::string startHint =
      " (--split writes each region apart; --start=ADDRESS keeps the part from ADDRESS)";
  // With --split, a file whose regions lie either side of the byte (its
  // first ends just below it) gives no value for it.
  const std::string around = linesOf(
      {record(4, 0, {0x08, 0x00}), record(0, 0, {1, 2}), record(0, 4, {5}), record(1, 0, {})});
  const auto givesThird = [](unsigned char value) {
    return linesOf({record(4, 0, {0x08, 0x00}), record(0, 2, {value}), record(1, 0, {})});
  };
  struct Case {
    std::vector<std::string> texts;
    ImageOptions options;
    std::string message;
  } cases[] = {
      {{kBoot, kOtherThanBoot},
       plain,
       "f1.txt:3:4: error: this record gives the byte at 0x08000002 as 0x33; f0.txt:2 gives it "
       "as 0x03"},
      {{kOtherThanBoot, kSameAsBoot},
       plain,
       "f1.txt:1:5: error: this record gives the byte at 0x08000002 as 0x03; f0.txt:3 gives it "
       "as 0x33"},
      // The first file that gives the byte another value is named.
      {{kBoot, kSameAsBoot, kOtherThanBoot},
       strict,
       "f2.txt:3:4: error: this record gives the byte at 0x08000002 as 0x33; f0.txt:2 gives it "
       "as 0x03"},
      {{kBoot, cut},
       strict,
       "f1.txt:3:1: error: the file ends without a termination record (S7, S8 or S9; a --strict "
       "check)"},
      {{kBoot, kApp},
       beyond,
       "f0.txt: error: no data byte of the 2 files lies in the range kept (--start=0x09000000): "
       "the data lie from 0x08000000 to 0x08000013"},
      {{around, givesThird(0x11), givesThird(0x22)},
       split,
       "f2.txt:2:4: error: this record gives the byte at 0x08000002 as 0x22; f1.txt:2 gives it "
       "as 0x11"},
      {{kBoot, kSettings},
       small,
       "f1.txt:2:4: error: data too far apart for one image: this record reaches 0x08000021, "
       "f0.txt:2:4 starts it at 0x08000000: 0x21 bytes, more than 16 bytes, the --max-size in "
       "force (--split writes each region apart; --end=ADDRESS keeps the part below ADDRESS)"},
      // The cap counts from the start the files before set, and the record
      // that set it is named; --start=lowest is offered where the merge
      // with it fits, whichever file holds the lowest byte.
      {{kLowByte, kFarThenNear},
       capped,
       "f1.txt:2:4: " + tooFar + "this record reaches 0x00000181, f0.txt:1:4 starts it at " +
           "0x00000000: 0x181 bytes, more than 256 bytes, the --max-size in force" + endHint},
      {{kFarThenNear, kLowByte},
       capped,
       "f0.txt:4:4: " + tooFar + "this record starts it at 0x00000000, line 2 reaches " +
           "0x00000181: 0x181 bytes, more than 256 bytes, the --max-size in force" + startHint},
      {{kNear, kFar},
       capped,
       "f1.txt:2:4: " + tooFar + "this record reaches 0x00000181, f0.txt:1:4 starts it at " +
           "0x00000000: 0x181 bytes, more than 256 bytes, the --max-size in force (--start=lowest "
           "starts the image at the first data byte, 0x000000F0, where it fits)"},
      {{kFar, kNear},
       capped,
       "f1.txt:1:4: " + tooFar + "this record starts it at 0x00000000, f0.txt:2:4 reaches " +
           "0x00000181: 0x181 bytes, more than 256 bytes, the --max-size in force (--start=lowest "
           "starts the image at the first data byte, 0x000000F0, where it fits)"},
      // A file of a record of no bytes under one base fills the image up to
      // it from its base, and from the lowest byte adds nothing.
      {{linesOf({record(2, 0, {0, 0x20}), record(0, 0x100, {}), record(1, 0, {})}),
        linesOf({record(0, 0x10, {1}), record(1, 0, {})})},
       capped,
       "f1.txt:1:4: " + tooFar + "this record starts it at 0x00000000, f0.txt:2:4 reaches " +
           "0x00000300: 0x300 bytes, more than 256 bytes, the --max-size in force (--start=lowest "
           "starts the image at the first data byte, 0x00000010, where it fits)"},
      // One file alone: --start=lowest is tried with all its records too.
      {{kFarThenNear},
       capped,
       "f0.txt:4:4: " + tooFar + "this record starts it at 0x00000000, line 2 reaches " +
           "0x00000181: 0x181 bytes, more than 256 bytes, the --max-size in force (--start=lowest "
           "starts the image at the first data byte, 0x000000C0, where it fits)"},
      {{kFarThenNear.substr(0, kFarThenNear.rfind(':')) + record(0, 0, {1}) + "\n" +
        record(1, 0, {}) + "\n"},
       capped,
       "f0.txt:4:4: " + tooFar + "this record starts it at 0x00000000, line 2 reaches " +
           "0x00000181: 0x181 bytes, more than 256 bytes, the --max-size in force" + startHint},
      {{kFar, kNear, kLowByte},
       capped,
       "f1.txt:1:4: " + tooFar + "this record starts it at 0x00000000, f0.txt:2:4 reaches " +
           "0x00000181: 0x181 bytes, more than 256 bytes, the --max-size in force" + startHint},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> names = files(c.texts);
    const std::string message =
        testing_support::failureOf([&] { loadMergedImage(names, c.options); });
    const std::string folder = names[0].substr(0, names[0].size() - std::string("f0.txt").size());
    std::string shown = message;
    for (std::size_t at; (at = shown.find(folder)) != std::string::npos;) {
      shown.erase(at, folder.size());
    }
    EXPECT_EQ(shown, c.message);
  }
}

}  // namespace
