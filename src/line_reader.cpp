// Lines: one buffer that the input passes through, read once more only when
// the line asked for does not yet end in it.
#include "line_reader.h"

#include <algorithm>
#include <cstring>

LineReader::LineReader(ReadSome readSome, std::size_t blockSize, const LoaderKernels& kernels)
    : readSome_(std::move(readSome)),
      kernels_(&kernels),
      capacity_(std::max(blockSize, 2 * kLineKeep)),
      buffer_(new char[capacity_ + kLinePad]) {
  std::memset(buffer_.get(), 0, kLinePad);
}

bool LineReader::refill() {
  if (atEnd_) return false;
  char* buffer = buffer_.get();
  std::memmove(buffer, buffer + pos_, len_ - pos_);
  len_ -= pos_;
  pos_ = 0;
  const std::size_t got = readSome_(buffer + len_, capacity_ - len_);
  len_ += got;
  atEnd_ = got == 0;
  // The kernels may look past the last byte read.
  std::memset(buffer + len_, 0, kLinePad);
  return !atEnd_;
}

namespace {

// The first CR or LF in [from, end), or `end`, searched a block at a time so
// that a text of CR line ends costs no more than one of LF; the C library's
// memchr is a vector loop on most systems.
const char* findLineEnd(const char* from, const char* end) {
  constexpr std::ptrdiff_t kBlock = 256;
  for (; from < end; from += kBlock) {
    const auto length = static_cast<std::size_t>(std::min(kBlock, end - from));
    const void* lf = std::memchr(from, '\n', length);
    const std::size_t before =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - from) : length;
    const void* cr = std::memchr(from, '\r', before);
    if (cr != nullptr) return static_cast<const char*>(cr);
    if (lf != nullptr) return static_cast<const char*>(lf);
  }
  return end;
}

bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::size_t LineReader::scan(std::size_t from) const {
  const char* buffer = buffer_.get();
  const char* at = kernels_->findLineEndOrWide(buffer + from, buffer + len_);
  // Past a character of several bytes, only the line end counts.
  if (at != buffer + len_ && static_cast<unsigned char>(*at) >= 0x80) {
    at = findLineEnd(at + 1, buffer + len_);
  }
  return static_cast<std::size_t>(at - buffer);
}

bool LineReader::skipRestOfLine() {
  for (std::size_t at = scan(pos_);; at = scan(0)) {
    if (at < len_) {
      after_ = buffer_[at] == '\r' ? kAfterCr : kAfterLf;
      pos_ = at + 1;
      return true;
    }
    pos_ = len_;
    if (!refill()) return false;
  }
}

void LineReader::skipByteOrderMark() {
  static const char kMark[] = "\xEF\xBB\xBF";
  for (std::size_t n = 0; n < 3; ++n) {
    if (len_ <= n && !refill()) return;
    if (buffer_[n] != kMark[n]) return;
  }
  pos_ = 3;
}

bool LineReader::readLineAfterRefill() {
  if (number_ == 0) skipByteOrderMark();
  if (after_ == kInLine && !skipRestOfLine()) return false;
  bool loneCr = false;
  if (after_ == kAfterCr) {
    after_ = kAfterLf;
    if (pos_ == len_ && !refill()) return false;
    loneCr = buffer_[pos_] != '\n';
    pos_ += loneCr ? 0 : 1;
  }
  if (pos_ == len_ && !refill()) return false;
  // The line's end, read for until it is found or the line is longer than
  // kept; a refill moves the line to the buffer's start.
  std::size_t scanned = 0;  // bytes of the line known to hold no line end
  std::size_t end = 0;
  bool inputEnded = false;
  for (;;) {
    end = scan(pos_ + scanned);
    if (end < len_ || len_ - pos_ >= kLineKeep) break;
    scanned = len_ - pos_;
    if (!refill()) {
      end = len_;  // the input ends the line; the refill may have moved it
      inputEnded = true;
      break;
    }
  }
  const std::size_t length = std::min(end - pos_, kLineKeep);
  const std::string_view text(buffer_.get() + pos_, length);
  // Cut: more of the line lies past what is kept, or may, unread yet.
  const bool cut = end - pos_ > kLineKeep || (end == len_ && !inputEnded);
  slowLine_ = {text, ++number_, loneCr, isAscii(text)};
  if (cut) cutLine_ = number_;
  if (end - pos_ > kLineKeep || end == len_) {
    // Cut, or the input ended in it: what follows is skipped at the next call.
    pos_ += length;
    after_ = kInLine;
  } else {
    after_ = buffer_[end] == '\r' ? kAfterCr : kAfterLf;
    pos_ = end + 1;
  }
  return true;
}

bool LineReader::nextPiece(std::string_view& piece) {
  if (after_ != kInLine) return false;
  if (pos_ == len_ && !refill()) return false;
  const std::size_t end = scan(pos_);
  piece = std::string_view(buffer_.get() + pos_, end - pos_);
  if (end == len_) {
    pos_ = end;  // the line may go on past what was read
  } else {
    after_ = buffer_[end] == '\r' ? kAfterCr : kAfterLf;
    pos_ = end + 1;
  }
  return true;
}

std::size_t firstNotPadding(LineReader& lines, const Line& line) {
  std::string_view piece = line.text;
  // Bytes of the line ahead of `piece`: all padding, a character each.
  std::size_t before = 0;
  do {
    const std::size_t at = piece.find_first_not_of(kPadding);
    if (at != std::string_view::npos) return before + at + 1;
    before += piece.size();
  } while (lines.nextPiece(piece));
  return 0;
}
