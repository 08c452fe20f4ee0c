// Merging: several files, each read by its own rules, laid together by
// address, the image options over the whole, and a byte given twice.
#include "image_merger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    const ProgramImage image = loadMergedImage(files(c.texts), c.options);
    EXPECT_EQ(image.start, c.start);
    EXPECT_EQ(image.bytes, c.bytes);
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
       "f1.txt: error: data too far apart for one image: this file reaches 0x08000021, f0.txt "
       "starts it at 0x08000000: 0x21 bytes, more than 16 bytes, the --max-size in force"},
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
