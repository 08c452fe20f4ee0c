// Lines: one buffer that the input passes through, read once more only when
// the line at hand does not yet end in it.
#include "ihex_lines.h"

#include <algorithm>
#include <cstring>

namespace {

// Moves the bytes not yet taken to the buffer's start and reads once behind
// them. Returns false once the input has ended.
bool readMore(LineReader& in) {
  if (in.atEnd) return false;
  std::memmove(in.buffer.get(), in.buffer.get() + in.pos, in.len - in.pos);
  in.len -= in.pos;
  in.pos = 0;
  const std::size_t got = in.readSome(in.buffer.get() + in.len, in.capacity - in.len);
  in.len += got;
  in.atEnd = got == 0;
  // The kernels may look past the last byte read.
  std::memset(in.buffer.get() + in.len, 0, kLinePad);
  return !in.atEnd;
}

std::size_t scan(const LineReader& in, std::size_t from) {
  const char* start = in.buffer.get();
  return static_cast<std::size_t>(in.kernels->findLineEnd(start + from, start + in.len) - start);
}

// The end of the line that starts at `in.pos`: its CR or LF, or `in.len` when
// the input ends first or the line is longer than kLineKeep.
std::size_t findLineEnd(LineReader& in) {
  std::size_t scanned = 0;  // bytes of the line known to hold no line end
  for (;;) {
    const std::size_t at = scan(in, in.pos + scanned);
    if (at < in.len || in.len - in.pos >= kLineKeep) return at;
    scanned = in.len - in.pos;
    if (!readMore(in)) return in.len;
  }
}

// Steps past the end of the line handed out last, which may lie beyond what
// was kept of a long line, and past the LF of a CR LF.
void skipLineEnd(LineReader& in) {
  std::size_t at = in.lineEnd;
  while (at == in.len) {
    in.pos = in.len;
    if (!readMore(in)) return;
    at = scan(in, 0);
  }
  in.pos = at + 1;
  if (in.buffer[at] == '\r') {
    in.loneCr = !((in.pos < in.len || readMore(in)) && in.buffer[in.pos] == '\n');
    if (!in.loneCr) ++in.pos;
  }
}

// Skips a UTF-8 byte-order mark, reading no further than its bytes match.
void skipByteOrderMark(LineReader& in) {
  static const char kMark[] = "\xEF\xBB\xBF";
  for (std::size_t n = 0; n < 3; ++n) {
    if (in.len <= n && !readMore(in)) return;
    if (in.buffer[n] != kMark[n]) return;
  }
  in.pos = 3;
}

}  // namespace

LineReader startLines(ReadSome readSome, std::size_t blockSize, const LoaderKernels& kernels) {
  const std::size_t capacity = std::max(blockSize, 2 * kLineKeep);
  LineReader in{std::move(readSome), &kernels, capacity,
                std::unique_ptr<char[]>(new char[capacity + kLinePad])};
  std::memset(in.buffer.get(), 0, kLinePad);
  return in;
}

bool readNextLine(LineReader& in, Line& line) {
  if (in.number == 0) {
    skipByteOrderMark(in);
  } else {
    skipLineEnd(in);
  }
  if (in.pos == in.len && !readMore(in)) return false;
  // Finding the end may read more, which moves the line to the buffer's start.
  const std::size_t end = findLineEnd(in);
  handOut(in, in.pos, end, line);
  return true;
}
