// The image and what holds it: the options that shape it, the three forms
// it takes (flat, a set of regions, one file's part of a merge), the window
// the records are placed in while it is read, and the cap on its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "failure.h"
#include "loader_kernels.h"
#include "rules.h"

// The longest image written: compiling a C array takes about 2 s and 140 MB
// a MiB, so data that lie further apart are refused rather than filled.
constexpr std::uint64_t kImageCap = rules::kDefaultLength;
// No upper bound on what the image keeps.
constexpr std::uint64_t kNoEnd = UINT64_MAX;

// In a merge, what the files read before this one give the image: its
// start and end so far, the records that set them ("boot.hex:2:4"), and
// the lowest byte their data hold. The cap counts from the lower start and
// to the higher end, the file's own or these.
struct MergedSoFar {
  std::uint64_t start = kNoEnd, end = 0, lowestByte = kNoEnd;
  std::string startPlace, endPlace;
};

// Which part of the data the image holds, and what fills the rest.
struct ImageOptions {
  enum class Start {
    kOrigin,   // the lowest base of the data records
    kLowest,   // the lowest address that holds a byte
    kAddress,  // startAddress
  };
  unsigned char fill = 0x00;  // every byte no record gives
  Start start = Start::kOrigin;
  std::uint64_t startAddress = 0;  // with Start::kAddress: element 0's address
  std::uint64_t end = kNoEnd;      // bytes at or past it are left out
  std::uint64_t cap = kImageCap;   // the most bytes an image may have
  std::uint64_t pad = 1;           // the length is made a multiple of it, with the fill
  bool strict = false;             // --strict: records checked in full, no overlaps
  // --warn: read by the strict loop (strict is set too), which then warns of
  // what it would refuse and reads on as by default.
  bool warn = false;
  // The input is a file that may be read past its end-of-file record, to
  // warn of records there (not a pipe, which may never end).
  bool lookPastEnd = false;
  // The image is one part of several to be merged (a MergePart), and a
  // range that keeps no byte of this part is no fault.
  bool part = false;
  // With `part` and not `split`, the files merged before this one, if any.
  const MergedSoFar* before = nullptr;
  // Data too far apart that may fit from the lowest byte are refused as
  // LowestMayFit, for the caller to try --start=lowest with all the data.
  bool tryLowest = false;
  // --split: regions apart, a new one where at least `gap` bytes hold no
  // data; the cap counts the regions' bytes, not the span between them.
  bool split = false;
  std::uint64_t gap = 1;
  // The image's `given` is kept: which bytes records gave (a flash file
  // without --fill writes no others).
  bool keepGiven = false;

  // --start=ADDRESS or --end: a range that may keep none of the data.
  bool ranged() const { return start == Start::kAddress || end != kNoEnd; }
  // The image's start: --start=ADDRESS's, else `found`, what the data give.
  std::uint64_t startOr(std::uint64_t found) const {
    return start == Start::kAddress ? startAddress : found;
  }
  // The lowest address the range keeps: --start=ADDRESS's, else 0.
  std::uint64_t keptFrom() const { return startOr(0); }
};

// With --split, a part of RegionSet::bytes: the region at `start`.
struct Region {
  std::uint64_t start = 0;
  std::size_t offset = 0;  // of its first byte in RegionSet::bytes
  std::size_t length = 0;
  std::size_t imageLength = 0;                           // with --compress: its length unpacked
  std::uint64_t stop() const { return start + length; }  // past its last byte
};

// Bytes in one block from malloc, which grows by realloc: a large block
// grows by moving its pages, without copying or touching what it holds.
struct GrowingBytes {
  struct Free {
    void operator()(unsigned char* memory) const { std::free(memory); }
  };
  std::unique_ptr<unsigned char[], Free> block;
  std::size_t size = 0;
  unsigned char* data() const { return block.get(); }
  bool empty() const { return size == 0; }
};

// Makes `bytes` `size` long, what it held moved `shift` bytes up and every
// other byte `value`. Throws std::bad_alloc.
void regrow(GrowingBytes& bytes, std::size_t size, std::size_t shift, unsigned char value);

// The first window: what one base's records can reach (address field
// 0xFFFF, 255 bytes), so that a file under one base never grows it.
constexpr std::size_t kFirstWindow = 0xFFFF + 255;
// Past a window, for what the kernels read and write back.
constexpr std::size_t kWindowSlack = kKernelReach;

// Past the last address a window of `bytes` from `start` holds: the room
// for the kernels is no part of it; `start` for a window of no room yet.
inline std::uint64_t windowStop(std::uint64_t start, const GrowingBytes& bytes) {
  return start + (bytes.empty() ? 0 : bytes.size - kWindowSlack);
}

// A window: the bytes of the addresses from `start` and their marks (0
// where no record gave the byte), then room for the kernels. With --split,
// `cut` when it holds no more than its data (cut down to them).
struct Window {
  std::uint64_t start = 0;
  GrowingBytes bytes, marks;
  bool cut = false;
  std::uint64_t stop() const { return windowStop(start, bytes); }
};

// A start record's address (Intel HEX's 03 or 05, an S7, S8 or S9 record
// but for 0): CS:IP for a `segment` one, else linear; the file and line it
// stands on.
struct StartRecord {
  std::uint32_t value = 0;
  bool segment = false;
  std::string file;
  std::size_t line = 0;
};

// The flat image: its bytes, the address of byte 0, and what the run
// should warn of, one line each ("NAME: warning: ..."), the image being as
// the rules give it.
struct FlatImage {
  std::string bytes;
  std::uint64_t start = 0;
  std::vector<std::string> warnings;
  // With ImageOptions::keepGiven: one byte for each of `bytes`, not 0 where
  // a record gave it (not the fill or the padding).
  std::string given;
  // The last start record of each file that has one, in the files' order.
  std::vector<StartRecord> starts;
};

// With --split, the image as its regions, in address order: their bytes
// one after another in `bytes`, `start` the first one's address (with none,
// the range's low end), and the warnings as FlatImage's.
struct RegionSet {
  std::string bytes;
  std::uint64_t start = 0;
  std::vector<Region> regions;
  std::vector<std::string> warnings;
  // As FlatImage's: which bytes records gave, and the start records.
  std::string given;
  std::vector<StartRecord> starts;
};

// What one file hands a merge (ImageOptions::part): the part of the image
// it gives, and what the merge's rules and messages need of it.
struct MergePart {
  // Without --split: the image is [start, partEnd), its bytes where
  // `window` holds them (the fill elsewhere), and the window's marks tell
  // which of them records gave; no window where the part holds no byte.
  std::uint64_t start = 0;
  std::shared_ptr<const Window> window;
  std::uint64_t partEnd = 0;
  // With --split: the part's runs of bytes that records give.
  RegionSet runs;
  // Where the data lie, kept by the range or not ([0, 0) for none).
  std::uint64_t dataFrom = 0, dataTo = 0;
  // Of an input that cannot be read again (a pipe): its text as it was
  // read, for placeOfByte.
  std::string readText;
  // The lines of the records that set `start` and the end (0 for none),
  // and the column of a record's address field.
  std::size_t startLine = 0, endLine = 0, addressColumn = 0;
  bool keptBytes = false;  // whether the range keeps a byte of its data
  bool readAgain = false;  // whether its file may be read again (no pipe)
  std::vector<std::string> warnings;
  std::vector<StartRecord> starts;  // its start record, if any
  // Past its last address: partEnd, or `start` for a part of no bytes.
  std::uint64_t stop() const { return window ? partEnd : start; }
};

// Appends the bytes of [from, to) to `out`: what `window`, over
// [windowStart, windowEnd), holds of them, `fill` elsewhere.
void appendWindowBytes(std::string& out, const GrowingBytes& window, std::uint64_t windowStart,
                       std::uint64_t windowEnd, std::uint64_t from, std::uint64_t to,
                       unsigned char fill);

// The range the options keep, as the messages name it:
// "--start=0x00000008 --end=0x00000030".
std::string rangeText(const ImageOptions& options);

// Pads `image` with the fill to a multiple of the options' pad. Throws
// Failure "NAME: error: ..." when it then passes the cap.
void padImage(FlatImage& image, const ImageOptions& options, const std::string& shownName);

// The cap as the messages name it: "1 MiB, the --max-size in force".
std::string capText(std::uint64_t cap);

// What a message for data too far apart says where the image fits from
// its first data byte, at `lowest`: " (--start=lowest starts ...)".
std::string lowestHint(std::uint64_t lowest);

// Thrown with ImageOptions::tryLowest for data too far apart that may fit
// from the lowest byte, which the records and files not yet read may
// change: what() offers no --start=lowest, and the caller, trying that
// start, adds lowestHint to `message` where it fits.
class LowestMayFit : public Failure {
 public:
  LowestMayFit(const std::string& shownName, std::size_t lineNumber, std::size_t columnNumber,
               const std::string& text, const std::string& otherHint)
      : Failure(shownName, lineNumber, columnNumber, text + otherHint),
        file(shownName),
        line(lineNumber),
        column(columnNumber),
        message(text) {}
  std::string file;
  std::size_t line, column;
  std::string message;  // less the hint
};
