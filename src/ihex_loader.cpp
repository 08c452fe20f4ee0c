// Intel HEX loader: one streaming pass that places each data byte straight
// into the image, so memory stays fixed whatever the size of the input.
#include "ihex_loader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#if defined(__SSE2__) && !defined(KESTRABYNE_NO_SIMD)
#include <emmintrin.h>
#endif

namespace {

using Byte = unsigned char;

// Four-digit addresses and byte counts up to 255 bound the image.
constexpr std::size_t kMaxImage = 0xFFFF + 255;
// Every field a record can need lies within this many bytes of its line start
// (a start code of up to four bytes, eight header digits, 510 data digits),
// and a line of this many bytes has enough characters for any of them.
constexpr std::size_t kWindow = 4096;
constexpr std::size_t kChunk = std::size_t{1} << 20;
// Set in a decoded value by any character that is no hexadecimal digit.
constexpr std::uint32_t kBad = 0x10000;

// Two tables, so that a pair of digits decodes with one OR.
constexpr std::array<std::uint32_t, 256> digitTable(unsigned shift) {
  std::array<std::uint32_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    std::uint32_t value = kBad;
    if (c >= '0' && c <= '9') value = (c - '0') << shift;
    if (c >= 'A' && c <= 'F') value = (c - 'A' + 10) << shift;
    if (c >= 'a' && c <= 'f') value = (c - 'a' + 10) << shift;
    table[c] = value;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kHigh = digitTable(4);
constexpr std::array<std::uint32_t, 256> kLow = digitTable(0);

// Values above 0xFF (for a byte) or 0xFFFF (for a word) mean a non-digit.
inline std::uint32_t hexByte(const Byte* p) { return kHigh[p[0]] | kLow[p[1]]; }
inline std::uint32_t hexWord(const Byte* p) { return (hexByte(p) << 8) | hexByte(p + 2); }

inline bool isLineEnd(Byte c) { return c == '\n' || c == '\r'; }

inline bool isContinuation(Byte c) { return (c & 0xC0) == 0x80; }

// Bytes taken by the character at `s`: a well-formed UTF-8 sequence counts as
// one character, any other byte as one on its own.
std::size_t charWidth(const Byte* s) {
  const Byte c = s[0];
  if (c < 0xC2 || c > 0xF4) return 1;
  if (c < 0xE0) return isContinuation(s[1]) ? 2 : 1;
  const Byte low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  const Byte high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  if (s[1] < low || s[1] > high || !isContinuation(s[2])) return 1;
  if (c < 0xF0) return 3;
  return isContinuation(s[3]) ? 4 : 1;
}

// Each byte of the image remembers the lowest address of a record that gave
// it. A record takes a byte whose owner is at its own address or above: the
// lowest address wins, and a later record at the same address overwrites.
// Bytes nobody gave start owned by 0xFFFF, which any record may take, just as
// it may take a byte of a record at 0xFFFF.
constexpr std::uint16_t kUnowned = 0xFFFF;
// Room past the image for the whole blocks the vector loop stores.
constexpr std::size_t kSlack = 16;

// Decodes the `count` bytes whose digits start at `digits` and places each
// one the record may take. Returns false if a digit was no hexadecimal digit;
// the image is then left half-changed, which is fine, as the load fails.
bool placeRecord(const Byte* digits, std::uint32_t count, std::uint32_t address, Byte* image,
                 std::uint16_t* owners) {
  Byte* bytes = image + address;
  std::uint16_t* own = owners + address;
#if defined(__SSE2__) && !defined(KESTRABYNE_NO_SIMD)
  // Sixteen digits, eight bytes a step. In the last step, digits read past
  // the record's last byte, and bytes past it, are masked out; its stores
  // write back what was there.
  __m128i ok = _mm_set1_epi8(-1);
  const __m128i owner = _mm_set1_epi16(static_cast<short>(address));
  const auto step = [&](std::uint32_t k, __m128i inRecord) {
    const __m128i outside = _mm_xor_si128(inRecord, _mm_set1_epi8(-1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 2 * k));
    const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
    const __m128i pairOk = _mm_cmpeq_epi16(_mm_or_si128(digit, letter), _mm_set1_epi8(-1));
    ok = _mm_and_si128(ok, _mm_or_si128(pairOk, outside));

    // A lane holds two digits, high nibble first in its low byte.
    const __m128i nibbles = _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0F)),
                                         _mm_and_si128(letter, _mm_set1_epi8(9)));
    const __m128i value = _mm_and_si128(
        _mm_or_si128(_mm_slli_epi16(nibbles, 4), _mm_srli_epi16(nibbles, 8)), _mm_set1_epi16(0xFF));

    // The new owner is the lower of the two (x - max(x - y, 0) = min(x, y)),
    // outside the record the old one.
    __m128i* ownAt = reinterpret_cast<__m128i*>(own + k);
    const __m128i oldOwner = _mm_loadu_si128(ownAt);
    const __m128i take = _mm_andnot_si128(
        outside, _mm_cmpeq_epi16(_mm_subs_epu16(owner, oldOwner), _mm_setzero_si128()));
    const __m128i limit = _mm_or_si128(owner, outside);
    _mm_storeu_si128(ownAt, _mm_sub_epi16(oldOwner, _mm_subs_epu16(oldOwner, limit)));

    const __m128i take8 = _mm_packs_epi16(take, take);
    __m128i* bytesAt = reinterpret_cast<__m128i*>(bytes + k);
    const __m128i oldBytes = _mm_loadl_epi64(bytesAt);
    const __m128i merged = _mm_or_si128(_mm_and_si128(take8, _mm_packus_epi16(value, value)),
                                        _mm_andnot_si128(take8, oldBytes));
    _mm_storel_epi64(bytesAt, merged);
  };
  std::uint32_t k = 0;
  for (; k + 8 <= count; k += 8) step(k, _mm_set1_epi8(-1));
  if (k < count) {
    step(k, _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(count - k)),
                            _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
  }
  return _mm_movemask_epi8(ok) == 0xFFFF;
#else
  std::uint32_t bad = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t value = hexByte(digits + 2 * k);
    bad |= value;
    if (own[k] >= address) {
      own[k] = static_cast<std::uint16_t>(address);
      bytes[k] = static_cast<Byte>(value);
    }
  }
  return bad <= 0xFF;
#endif
}

[[noreturn]] void fail(const std::string& file, std::size_t line, std::size_t column,
                       const std::string& message) {
  throw std::runtime_error(file + ":" + std::to_string(line) + ":" + std::to_string(column) +
                           ": error: " + message);
}

std::string quoted(std::string_view text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<Byte>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
    }
  }
  return out + "\"";
}

// Reads a line the fast path could not take, column by column in characters,
// taking its fields in the order the format defines: throws for the first
// fault, or returns the type of a record that is fine after all (one whose
// unread columns hold multi-byte characters), with the value of an extended
// address record in `value`. `s` is the start of the line, with a line end
// within kWindow bytes or the line at least that long.
std::uint32_t recheckLine(const Byte* s, const std::string& file, std::size_t lineNo,
                          std::uint32_t& value) {
  const Byte* lineEnd = std::find_if(s, s + kWindow, isLineEnd);
  std::vector<std::string_view> chars;
  for (const Byte* p = s; p < lineEnd;) {
    const auto width = std::min(charWidth(p), static_cast<std::size_t>(lineEnd - p));
    chars.emplace_back(reinterpret_cast<const char*>(p), width);
    p += width;
  }
  if (chars.empty()) fail(file, lineNo, 1, "blank line before the end-of-file record");

  const auto need = [&](std::size_t count, std::size_t column, const char* what) {
    if (chars.size() >= count) return;
    fail(file, lineNo, column + 1,
         "line too short: " + std::string(what) + " needs " + std::to_string(count) +
             " characters, has " + std::to_string(chars.size()));
  };
  const auto field = [&](std::size_t column, std::size_t width, const std::string& what) {
    std::string found;
    std::uint32_t digits = 0;
    for (std::size_t i = column; i < column + width; ++i) {
      found += chars[i];
      digits = (digits << 4) | (chars[i].size() == 1 ? kLow[static_cast<Byte>(chars[i][0])] : kBad);
    }
    if (digits > 0xFFFF) {
      fail(file, lineNo, column + 1,
           "expected " + std::to_string(width) + " hexadecimal digits for " + what + ", found " +
               quoted(found));
    }
    return digits;
  };

  need(9, 7, "record");
  const std::uint32_t type = field(7, 2, "record type");
  if (type == 0x00) {
    const std::uint32_t count = field(1, 2, "byte count");
    field(3, 4, "address");
    const std::size_t length = 9 + 2 * count;
    need(length, 9 + (chars.size() - 9) / 2 * 2, "data record");
    for (std::size_t k = 0; k < count; ++k) {
      field(9 + 2 * k, 2, "data byte " + std::to_string(k + 1));
    }
    // All its columns are single characters, so the fast path reads them alike.
    throw std::logic_error(file + ":" + std::to_string(lineNo) +
                           ": internal error: data record refused without a reason");
  }
  if (type == 0x02 || type == 0x04) {
    const char* what = type == 0x02 ? "extended segment address" : "extended linear address";
    need(13, 9, (std::string(what) + " record").c_str());
    value = field(9, 4, what);
  }
  return type;
}

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Reads the records that `readSome` delivers (0 at the end of the input) and
// returns the image they make.
// `chunk`, at least kWindow, is how much of the input the buffer holds.
std::vector<unsigned int> loadImage(const std::function<std::size_t(char*, std::size_t)>& readSome,
                                    const std::string& file, std::size_t chunk) {
  // The input passes through `buffer`; at the end of the input a run of line
  // ends follows the last byte, so that a record may be decoded before its
  // line's length is known: a line end is never a hex digit.
  const std::unique_ptr<Byte[]> buffer(new Byte[chunk + kWindow]);
  std::size_t pos = 0, len = 0;
  bool atEnd = false;
  const auto refill = [&] {
    const std::size_t keep = len - pos;
    std::memmove(buffer.get(), buffer.get() + pos, keep);
    pos = 0;
    len = keep;
    while (!atEnd && len < chunk) {
      const std::size_t got = readSome(reinterpret_cast<char*>(buffer.get() + len), chunk - len);
      if (got == 0) atEnd = true;
      len += got;
    }
    if (atEnd) std::memset(buffer.get() + len, '\n', kWindow);
  };

  std::vector<Byte> image(kMaxImage + kSlack, 0);
  std::vector<std::uint16_t> owners(kMaxImage + kSlack, kUnowned);
  std::size_t imageEnd = 0;

  // Data must all lie in one 64 KiB region: the one of the first data record.
  std::uint32_t base = 0, regionBase = 0;
  std::size_t regionLine = 0;

  refill();
  if (len >= 3 && buffer[0] == 0xEF && buffer[1] == 0xBB && buffer[2] == 0xBF) pos = 3;

  std::size_t lineNo = 0;
  bool afterCr = false;
  for (;;) {
    if (len - pos < kWindow && !atEnd) refill();
    if (afterCr) {
      afterCr = false;
      if (pos < len && buffer[pos] == '\n') {
        ++pos;
        continue;
      }
    }
    if (pos >= len) break;
    ++lineNo;

    const Byte* s = buffer.get() + pos;
    std::uint32_t value = 0;
    if (isLineEnd(s[0])) recheckLine(s, file, lineNo, value);
    // f[c] is the character in column c, for every column after the start
    // code, as long as the columns before c hold one-byte characters.
    const Byte* f = s + charWidth(s) - 1;
    const Byte* rest = s;
    std::uint32_t type = hexByte(f + 7);
    bool placed = false;
    if (type == 0x00) {
      const std::uint32_t count = hexByte(f + 1);
      const std::uint32_t address = hexWord(f + 3);
      const Byte* digits = f + 9;
      // Bytes are placed before all are checked. A bad one ends the load,
      // since with columns 1 to 8 all digits the line is a data record.
      if ((count | address) <= 0xFFFF &&
          placeRecord(digits, count, address, image.data(), owners.data())) {
        if (regionLine == 0) {
          regionLine = lineNo;
          regionBase = base;
        } else if (base != regionBase) {
          fail(file, lineNo, 4,
               "data spans more than one 64 KiB region: this record lies under base " +
                   hex32(base) + ", the first data record (line " + std::to_string(regionLine) +
                   ") under " + hex32(regionBase));
        }
        imageEnd = std::max<std::size_t>(imageEnd, address + count);
        rest = digits + 2 * count;
        placed = true;
      }
    }
    if (!placed) {
      // Columns 1 to 6 of other records are not read, so they may hold
      // multi-byte characters, which move the columns after them.
      if (type == 0x00 || type > 0xFF ||
          !std::all_of(f + 1, f + 7, [](Byte c) { return c < 0x80 && !isLineEnd(c); })) {
        type = recheckLine(s, file, lineNo, value);
      } else if (type == 0x02 || type == 0x04) {
        value = hexWord(f + 9);
        if (value > 0xFFFF) recheckLine(s, file, lineNo, value);
        rest = f + 13;
      } else {
        rest = f + 9;
      }
      if (type == 0x01) break;
      if (type == 0x02) base = value << 4;
      if (type == 0x04) base = value << 16;
    }

    // Skip the checksum and whatever else the line holds, however long it is.
    pos = static_cast<std::size_t>(rest - buffer.get());
    for (;;) {
      const Byte* stop = std::find_if(buffer.get() + pos, buffer.get() + len, isLineEnd);
      pos = static_cast<std::size_t>(stop - buffer.get());
      if (pos < len || atEnd) break;
      refill();
    }
    if (pos < len) {
      afterCr = buffer[pos] == '\r';
      ++pos;
    }
  }
  return std::vector<unsigned int>(image.begin(),
                                   image.begin() + static_cast<std::ptrdiff_t>(imageEnd));
}

}  // namespace

std::vector<unsigned int> parse_ihex(const std::string& inputFile) {
  const auto close = [](std::FILE* f) { std::fclose(f); };
  std::unique_ptr<std::FILE, decltype(close)> file(std::fopen(inputFile.c_str(), "rb"), close);
  if (!file) {
    throw std::runtime_error("error: cannot open '" + inputFile +
                             "' for reading: " + std::strerror(errno));
  }
  // Reads go straight into the loader's own buffer.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return loadImage(
      [&](char* into, std::size_t room) {
        const std::size_t got = std::fread(into, 1, room, file.get());
        if (std::ferror(file.get())) {
          throw std::runtime_error("error: cannot read '" + inputFile +
                                   "': " + std::strerror(errno));
        }
        return got;
      },
      inputFile, kChunk);
}

std::vector<unsigned int> parseIhexText(std::string_view text, const std::string& fileName) {
  return loadImage(
      [&](char* into, std::size_t room) {
        const std::size_t got = std::min(room, text.size());
        std::memcpy(into, text.data(), got);
        text.remove_prefix(got);
        return got;
      },
      fileName, std::clamp(text.size(), kWindow, kChunk));
}
