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
};

// Returns the count of bytes it put at `into` (at most `room`), 0 at the end
// of the input. Throws when reading fails.
using ReadSome = std::function<std::size_t(char* into, std::size_t room)>;

// The input between two lines: a buffer it passes through.
struct LineReader {
  ReadSome readSome;
  const LoaderKernels* kernels;
  std::size_t capacity;            // of the buffer, at least 2 * kLineKeep
  std::unique_ptr<char[]> buffer;  // capacity bytes, then kLinePad more
  std::size_t pos = 0;             // the first byte not yet taken
  std::size_t len = 0;             // the bytes read so far
  std::size_t lineEnd = 0;         // where the line handed out last ends
  std::size_t number = 0;          // of the line handed out last
  bool atEnd = false;
  bool loneCr = false;  // the line handed out last ended in a CR with no LF after it
};

// A reader of the input that `readSome` gives, asking for at most
// `blockSize` bytes at a time. Nothing is read yet.
LineReader startLines(ReadSome readSome, std::size_t blockSize, const LoaderKernels& kernels);

// nextLine for all but a line that follows an LF and ends in what was read.
bool readNextLine(LineReader& reader, Line& line);

// Hands out the line from `pos` to its end at `end`.
inline void handOut(LineReader& in, std::size_t pos, std::size_t end, Line& line) {
  in.pos = pos;
  in.lineEnd = end;
  line.text =
      std::string_view(in.buffer.get() + pos, end - pos < kLineKeep ? end - pos : kLineKeep);
  line.number = ++in.number;
  line.afterLoneCr = in.loneCr;
  in.loneCr = false;
}

// Puts the next line in `line`, valid until the next call; returns false at
// the end of the input. A line ends at CR, LF or CR LF; a UTF-8 byte-order
// mark ahead of the first line is no part of it, and a line end at the very
// end of the input is followed by no further line. The input is read only
// when the line at hand does not yet end in what was read: nothing past the
// last line asked for is read. Inline for the usual line, since it runs for
// every line.
inline bool nextLine(LineReader& in, Line& line) {
  const char* start = in.buffer.get();
  if (in.number != 0 && in.lineEnd < in.len && start[in.lineEnd] == '\n') {
    const std::size_t pos = in.lineEnd + 1;
    const auto end =
        static_cast<std::size_t>(in.kernels->findLineEnd(start + pos, start + in.len) - start);
    if (end < in.len) {
      handOut(in, pos, end, line);
      return true;
    }
  }
  return readNextLine(in, line);
}
