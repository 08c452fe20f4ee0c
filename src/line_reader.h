// Lines: splits an input into numbered lines, reading only as far as the
// lines asked for.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "loader_kernels.h"

// Every field a record can need lies within this many bytes of its line's
// start (a start code of up to four bytes, columns of up to four bytes each
// before the record type, 510 data digits); longer lines are cut to it.
constexpr std::size_t kLineKeep = 4096;
// Bytes that may be read, whatever they hold, past the end of a line's text.
constexpr std::size_t kLinePad = kKernelReach;

struct Line {
  std::string_view text;  // without its line end, at most kLineKeep bytes
  std::size_t number;     // counted from 1
  bool afterLoneCr;       // the line before ended in a CR with no LF after it
  bool singleBytes;       // every byte of text is below 0x80: a character each
};

// True when `line` holds nothing but blanks and tabs: a blank line, in
// every format and mode.
inline bool isBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// What may pad a file after its end record: blanks, tabs, Ctrl-Z (0x1A, DOS
// and XMODEM padding) and NUL bytes.
constexpr std::string_view kPadding(" \t\x1A\0", 4);
// True when `line` holds only padding.
inline bool isPaddingLine(std::string_view line) {
  return line.find_first_not_of(kPadding) == std::string_view::npos;
}

// Returns the count of bytes it put at `into` (at most `room`), 0 at the end
// of the input. Throws when reading fails.
using ReadSome = std::function<std::size_t(char* into, std::size_t room)>;

// The lines of the input that a ReadSome gives, read through one buffer.
// A line ends at CR, LF or CR LF; a UTF-8 byte-order mark ahead of the first
// line is no part of it, and a line end at the very end of the input is
// followed by no further line. The input is read only when the line asked
// for does not yet end in what was read (an LF after a CR is looked for
// only when the next line is asked for): nothing past the last line asked
// for is read.
class LineReader {
 public:
  // Asks `readSome` for at most `blockSize` bytes at a time; reads nothing yet.
  LineReader(ReadSome readSome, std::size_t blockSize, const LoaderKernels& kernels);

  // Puts the next line in `line`, valid until the next call; false at the
  // end of the input. Inline for a line that lies whole in what was read,
  // whatever its line end, since it runs for every line.
  bool next(Line& line) {
    const char* buffer = buffer_.get();
    std::size_t start = pos_;
    bool loneCr = false;
    if (after_ != kAfterLf) {
      if (after_ == kInLine || start == len_) return nextAfterRefill(line);
      loneCr = buffer[start] != '\n';
      start += loneCr ? 0 : 1;
    }
    const auto end = static_cast<std::size_t>(
        kernels_->findLineEndOrWide(buffer + start, buffer + len_) - buffer);
    if (end == len_ || end - start >= kLineKeep) return nextAfterRefill(line);
    const char stop = buffer[end];
    if (static_cast<unsigned char>(stop) >= 0x80) return nextAfterRefill(line);
    line = {std::string_view(buffer + start, end - start), ++number_, loneCr, true};
    after_ = stop == '\r' ? kAfterCr : kAfterLf;
    pos_ = end + 1;
    return true;
  }

  // The number of the last line handed out cut to kLineKeep bytes, more of
  // it unread; 0 for none. Kept by the lines that are read out of line, so
  // that the usual one costs nothing for it.
  std::size_t lastCutLine() const { return cutLine_; }

  // Puts in `piece` more of the line handed out last, cut to kLineKeep: the
  // bytes after those handed out of it, up to its end or the end of what was
  // read; false once it has been handed out whole (at once for a line that
  // was not cut). For what must see every byte of a line, however long.
  bool nextPiece(std::string_view& piece);

 private:
  // next() for a line that reaches past what was read, is longer than
  // kLineKeep, holds a character of several bytes, or comes first. The
  // line goes through a member, so that the caller's never has its address
  // taken and stays in registers.
  bool nextAfterRefill(Line& line) {
    if (!readLineAfterRefill()) return false;
    line = slowLine_;
    return true;
  }
  // Reads such a line into slowLine_; false at the end of the input.
  bool readLineAfterRefill();
  // Moves the bytes from pos_ on to the buffer's start and reads once
  // behind them; false once the input has ended.
  bool refill();
  // Where the first CR or LF from `from` on lies, or len_.
  std::size_t scan(std::size_t from) const;
  // Steps past what is left of a line cut to kLineKeep, up to its line end.
  bool skipRestOfLine();
  void skipByteOrderMark();

  ReadSome readSome_;
  const LoaderKernels* kernels_;
  std::size_t capacity_;            // of the buffer, at least 2 * kLineKeep
  std::unique_ptr<char[]> buffer_;  // capacity_ bytes, then kLinePad more
  std::size_t pos_ = 0;             // the first byte not yet taken
  std::size_t len_ = 0;             // the bytes read so far
  std::size_t number_ = 0;          // of the line handed out last
  // Where pos_ lies: past the LF or the CR that ended the line handed out
  // last, or inside that line, cut to kLineKeep, whose end lies further.
  enum After : unsigned char { kAfterLf, kAfterCr, kInLine };
  After after_ = kAfterLf;
  bool atEnd_ = false;
  Line slowLine_{};
  std::size_t cutLine_ = 0;  // the last line cut to kLineKeep, or 0
};

// The column, counted from 1, of the first character of `line`, the line
// `lines` handed out last, that is not padding (as isPaddingLine tells), the
// rest of a cut line read for it; 0 when the line holds only padding, in any
// amount.
std::size_t firstNotPadding(LineReader& lines, const Line& line);
