// The image and what holds it: the options that shape it, its bytes (and
// with --split its regions), the window the records are placed in while it
// is read, and the cap on its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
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
  // The image is one part of several to be merged: ProgramImage::window is
  // handed over, and a range that keeps no byte of this part is no fault.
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
  // ProgramImage::given is kept: which bytes records gave (a flash file
  // without --fill writes no others).
  bool keepGiven = false;

  // --start=ADDRESS or --end: a range that may keep none of the data.
  bool ranged() const { return start == Start::kAddress || end != kNoEnd; }
};

// With --split, a part of ProgramImage::bytes: the region at `start`.
struct Region {
  std::uint64_t start = 0;
  std::size_t offset = 0;  // of its first byte in ProgramImage::bytes
  std::size_t length = 0;
  std::size_t imageLength = 0;                           // with --compress: its length unpacked
  std::uint64_t stop() const { return start + length; }  // past its last byte
};

struct PartWindow;

// A start record's address (Intel HEX's 03 or 05, an S7, S8 or S9 record
// but for 0): CS:IP for a `segment` one, else linear; the file and line it
// stands on.
struct StartRecord {
  std::uint32_t value = 0;
  bool segment = false;
  std::string file;
  std::size_t line = 0;
};

// The flat image and the address of its byte 0.
struct ProgramImage {
  std::string bytes;
  std::uint64_t start = 0;
  // With ImageOptions::part (not split), instead of `bytes`: the image is
  // [start, partEnd), its bytes where `window` holds them (the fill
  // elsewhere), and the window's marks tell which of them records gave.
  std::shared_ptr<const PartWindow> window;
  std::uint64_t partEnd = 0;
  // With ImageOptions::split: the regions in address order, their bytes one
  // after another in `bytes`, `start` the first one's address.
  std::vector<Region> regions;
  bool split = false;  // the image is its regions (ImageOptions::split)
  // With ImageOptions::part: where the data lie, kept by the range or not
  // ([0, 0) for none).
  std::uint64_t dataFrom = 0, dataTo = 0;
  // With ImageOptions::part, of an input that cannot be read again (a pipe):
  // its text as it was read, for placeOfByte.
  std::string readText;
  // With ImageOptions::part: the lines of the records that set `start` and
  // the end, and the column of a record's address field.
  std::size_t startLine = 0, endLine = 0, addressColumn = 0;
  bool keptBytes = false;  // ... whether the range keeps a byte of its data
  bool readAgain = false;  // ... and whether its file may be read again (no pipe)
  // What the run should warn of, one line each ("NAME: warning: ..."), the
  // image being as the rules give it.
  std::vector<std::string> warnings;
  // With ImageOptions::keepGiven (not part): one byte for each of `bytes`,
  // not 0 where a record gave it (not the fill, the gaps between regions
  // or the padding).
  std::string given;
  // The last start record of each file that has one, in the files' order.
  std::vector<StartRecord> starts;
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

// The window of an image part: its bytes and their marks (0 where no
// record gave the byte) from `start`.
struct PartWindow {
  std::uint64_t start = 0;
  GrowingBytes bytes, marks;
  std::uint64_t stop() const { return start + (bytes.size - kWindowSlack); }
};

struct ImageUnderway {
  ImageOptions options;
  // The addresses the records have reached, from windowStart: their bytes,
  // and for each byte its mark, 0 where no record gave it (placeBytes);
  // then room for the kernels.
  GrowingBytes bytes;
  GrowingBytes offsets;
  std::uint64_t windowStart = 0;
  // With --split: the windows set aside while another is the window, each
  // over addresses of its own, none meeting another or the window, by their
  // start; what they hold, with their bookkeeping (parkedHeld); and whether
  // each, and the window, holds no more than its data (cut down to them).
  struct Window {
    std::uint64_t start;
    GrowingBytes bytes, offsets;
    bool cut = false;
    std::uint64_t stop() const { return start + (bytes.size - kWindowSlack); }
  };
  std::map<std::uint64_t, Window> parked;
  std::uint64_t parkedHeld = 0;
  bool windowCut = false;
  std::vector<std::uint64_t> uncut;  // the starts of those set aside since the last cut
  std::uint64_t base = 0;    // set by the last extended address record
  bool segmentBase = false;  // ... when that was an extended segment address record
  // Under quietBase a data record changes nothing of the image but its end:
  // nothing it can reach moves the start, passes the cap or leaves the
  // window, and no rule needs to see it.
  std::uint64_t quietBase = kNoEnd;
  // base - windowStart, modulo 2^64: with a record's address, its place in
  // the window.
  std::uint64_t baseInWindow = 0;
  // The image so far, [start, end), and the lines of the records that set
  // them; startLine is 0 before any data record is kept.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::size_t startLine = 0;
  std::size_t endLine = 0;
  // A record that gives bytes is kept; the start then comes from such records.
  bool keptBytes = false;
  // For the rule on segments: the first data record, the first under another
  // base, and the first that runs past its segment.
  std::uint64_t firstBase = 0, otherBase = 0, wrapBase = 0;
  std::size_t firstLine = 0, otherLine = 0, wrapLine = 0;
  // Where the file's data bytes lie, kept by the range or not.
  // The records under a quiet base below the image's end are not seen here:
  // where there were any (quietBelowEnd), the window's marks tell.
  std::uint64_t lowestByte = kNoEnd, highestEnd = 0;
  bool quietBelowEnd = false;
  // Data records of no bytes count only in a file whose data records, of
  // any length, all lie under one base: they wait for the file's end.
  struct NoBytes {
    std::uint64_t base;
    std::uint32_t address;
    std::size_t line;
  };
  std::vector<NoBytes> noBytes;
  // What the records in noBytes reach: one within it moves nothing.
  struct {
    std::uint64_t highestFrom = 0, lowestFrom = 0, lowestBase = 0;
  } noBytesReach;
  std::uint64_t dataBase = 0;
  bool anyData = false, severalBases = false;
  std::size_t addressColumn = 4;  // where a record's address begins, for messages
  StartRecord startRecord;  // the last start record, line 0 before one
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
void padImage(ProgramImage& image, const ImageOptions& options, const std::string& shownName);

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
