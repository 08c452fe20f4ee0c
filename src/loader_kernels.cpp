// The loader's inner loops: plain ones for every build, SSE2 and AVX2 ones beside them.
#include "loader_kernels.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

#include "hex_digits.h"

namespace {

constexpr std::uint64_t kLanes = 0x0101010101010101u;  // one in each byte
constexpr std::uint64_t kHighBits = 0x80 * kLanes;

// The eight bytes at `p` in a word, the first in its low byte on any host.
std::uint64_t loadLowFirst(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// The index of the lowest bit set in `word`, which is not 0.
unsigned lowestSetBit(std::uint64_t word) {
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_ctzll(word));
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_ARM64))
  unsigned long index = 0;
  _BitScanForward64(&index, word);
  return static_cast<unsigned>(index);
#else
  unsigned index = 0;
  for (; (word & 1) == 0; word >>= 1) ++index;
  return index;
#endif
}

// The high bit of each byte of `word` that is zero; the lowest one set marks
// the first zero byte (a borrow can mark bytes above it, never below).
constexpr std::uint64_t zeroBytes(std::uint64_t word) {
  return (word - kLanes) & ~word & kHighBits;
}

// Eight bytes a step, each tested as a lane of one word.
const char* findLineEndOrWidePlain(const char* from, const char* end) {
  for (; from < end; from += 8) {
    const std::uint64_t word = loadLowFirst(from);
    const std::uint64_t stops =
        zeroBytes(word ^ ('\n' * kLanes)) | zeroBytes(word ^ ('\r' * kLanes)) | (word & kHighBits);
    if (stops != 0) {
      const char* at = from + lowestSetBit(stops) / 8;
      return at < end ? at : end;
    }
  }
  return end;
}

// One table look-up a byte, both of its digits at once.
bool decodeHexPlain(const char* digits, std::size_t count, unsigned char* bytes) {
  std::uint32_t all = 0x100;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t value = hexPair(digits + 2 * k);
    all &= value;
    bytes[k] = static_cast<unsigned char>(value);
  }
  return all != 0;
}

// Eight bytes a step: pairs of bytes added into 16-bit lanes, which no sum
// of 255 bytes overflows, then the lanes into the top one, on any host's
// byte order.
unsigned sumBytesPlain(const unsigned char* bytes, std::size_t count) {
  constexpr std::uint64_t kLowBytes = 0x00FF00FF00FF00FF;
  std::uint64_t lanes = 0;
  std::size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + k, 8);
    lanes += (word & kLowBytes) + ((word >> 8) & kLowBytes);
  }
  unsigned sum = static_cast<unsigned>((lanes * 0x0001000100010001) >> 48);
  for (; k < count; ++k) sum += bytes[k];
  return sum;
}

bool decodeHexSumPlain(const char* digits, std::size_t count, unsigned char* bytes, unsigned& sum) {
  const bool ok = decodeHexPlain(digits, count, bytes);
  sum = sumBytesPlain(bytes, count);
  return ok;
}

// 1, 2, 3, ...: the marks of a record placed whole (no record has more
// than 255 bytes).
constexpr std::array<unsigned char, 256> iota() {
  std::array<unsigned char, 256> values{};
  for (unsigned k = 0; k < 255; ++k) values[k] = static_cast<unsigned char>(k + 1);
  return values;
}
constexpr std::array<unsigned char, 256> kIota = iota();

// True when the record takes each of its bytes, as it does where no record
// placed any (marks 0) or one at its own address did (marks 1, 2, 3, ...):
// the usual case, told eight offsets at a time.
bool takesEveryByte(const unsigned char* offsets, std::size_t count) {
  std::size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    std::uint64_t have = 0, own = 0;
    std::memcpy(&have, offsets + k, 8);
    std::memcpy(&own, kIota.data() + k, 8);
    if (have != 0 && have != own) return false;
  }
  for (; k < count; ++k) {
    if (offsets[k] > k + 1) return false;
  }
  return true;
}

void placeBytesPlain(const unsigned char* bytes, std::size_t count, unsigned char* image,
                     unsigned char* offsets) {
  if (takesEveryByte(offsets, count)) {
    std::memcpy(image, bytes, count);
    std::memcpy(offsets, kIota.data(), count);
    return;
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (offsets[k] <= k + 1) {
      offsets[k] = static_cast<unsigned char>(k + 1);
      image[k] = bytes[k];
    }
  }
}

#if defined(__SSE2__)

// 0x00 then 0xFF, 32 bytes each: 32 - n bytes from its start mark the bytes
// from n on.
alignas(16) constexpr unsigned char kPastTable[64] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// All-ones in the bytes from `n` (at most 32) on, of the sixteen from `from`.
inline __m128i pastMask(std::size_t n, std::size_t from) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPastTable + 32 - n + from));
}

// The sum of sixteen bytes, each of the two halves summed by psadbw.
inline __m128i sums16(__m128i bytes) { return _mm_sad_epu8(bytes, _mm_setzero_si128()); }
inline unsigned total(__m128i sums) {
  return static_cast<unsigned>(
      _mm_cvtsi128_si32(_mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums))));
}
inline void store16(unsigned char* at, __m128i bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes);
}

// Sixteen bytes a step, each summed by psadbw; the bytes past the last are
// masked out of the last step.
unsigned sumBytesVector(const unsigned char* bytes, std::size_t count) {
  __m128i sums = _mm_setzero_si128();
  std::size_t k = 0;
  for (; k + 16 <= count; k += 16) {
    sums =
        _mm_add_epi64(sums, sums16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k))));
  }
  if (k < count) {
    const __m128i b = _mm_andnot_si128(
        pastMask(count - k, 0), _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k)));
    sums = _mm_add_epi64(sums, sums16(b));
  }
  return total(sums);
}

// Sixteen bytes at `into`, with their marks at `offs`; `index` holds each
// lane's mark (its offset in the record plus one), and the lanes in
// `outside` lie past the record.
void place16(const unsigned char* bytes, unsigned char* into, unsigned char* offs, __m128i index,
             __m128i outside) {
  __m128i* offsAt = reinterpret_cast<__m128i*>(offs);
  const __m128i old = _mm_loadu_si128(offsAt);
  // Taken where the old mark is at most the lane's (max(old, index) == index).
  const __m128i take = _mm_andnot_si128(outside, _mm_cmpeq_epi8(_mm_max_epu8(old, index), index));
  // Taken lanes get their index, the others keep the larger old mark.
  _mm_storeu_si128(offsAt, _mm_max_epu8(old, _mm_andnot_si128(outside, index)));
  __m128i* at = reinterpret_cast<__m128i*>(into);
  const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  _mm_storeu_si128(
      at, _mm_or_si128(_mm_and_si128(take, value), _mm_andnot_si128(take, _mm_loadu_si128(at))));
}

// With one byte per offset, sixteen lanes a step.
void placeBytesVector(const unsigned char* bytes, std::size_t count, unsigned char* image,
                      unsigned char* offsets) {
  // Marks of at most 255 bytes: no lane wraps.
  __m128i index = _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  if (count == 16) {
    // The usual record: one step.
    place16(bytes, image, offsets, index, _mm_setzero_si128());
    return;
  }
  const __m128i step = _mm_set1_epi8(16);
  std::size_t k = 0;
  for (; k + 16 <= count; k += 16) {
    place16(bytes + k, image + k, offsets + k, index, _mm_setzero_si128());
    index = _mm_add_epi8(index, step);
  }
  if (k < count) place16(bytes + k, image + k, offsets + k, index, pastMask(count - k, 0));
}

// The lane operations of SSE2, over which vector_kernels.inc writes the
// kernels: 32 characters a step, as two halves of sixteen.
namespace sse2 {

#define KESTRABYNE_LANES inline __attribute__((always_inline))

struct Constants {};
KESTRABYNE_LANES Constants constants() { return {}; }

// The sixteen bytes at `at` with the high bit set where one is CR, LF or
// 0x80 or more.
KESTRABYNE_LANES __m128i stops16(const char* at) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\r'))),
      c);
}

// Bit i set where byte i of the 32 at `at` is CR, LF or 0x80 or more.
KESTRABYNE_LANES std::uint32_t stops32(const Constants&, const char* at) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(stops16(at))) |
         static_cast<std::uint32_t>(_mm_movemask_epi8(stops16(at + 16))) << 16;
}

// The sixteen digits at `p`, two to a 16-bit lane, as eight byte values in
// the lanes' low bytes; `valid` marks each character that is a digit.
KESTRABYNE_LANES __m128i decode16(const char* p, __m128i& valid) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Digits and letters each as the distance from their first: 0 to 9 and
  // 0 to 5 in range, wrapped around to 246 and more below it.
  const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i zero = _mm_setzero_si128();
  valid = _mm_or_si128(_mm_cmpeq_epi8(_mm_subs_epu8(digit, _mm_set1_epi8(9)), zero),
                       _mm_cmpeq_epi8(_mm_subs_epu8(letter, _mm_set1_epi8(5)), zero));
  // A digit's letter distance plus 10 wraps to 217 or more, and a letter's
  // digit distance is 17 or more: the lower of the two is the nibble.
  const __m128i nibbles = _mm_min_epu8(digit, _mm_add_epi8(letter, _mm_set1_epi8(10)));
  // High nibble first: the lane's low byte, then its high byte.
  return _mm_and_si128(_mm_or_si128(_mm_slli_epi16(nibbles, 4), _mm_srli_epi16(nibbles, 8)),
                       _mm_set1_epi16(0xFF));
}

// Which of 32 characters are digits: all-ones where one is, in two halves.
struct Digits {
  __m128i low, high;
};
KESTRABYNE_LANES Digits allDigitsSoFar() { return {_mm_set1_epi8(-1), _mm_set1_epi8(-1)}; }
KESTRABYNE_LANES Digits both(Digits a, Digits b) {
  return {_mm_and_si128(a.low, b.low), _mm_and_si128(a.high, b.high)};
}
// `digits` with only the first `n` characters judged.
KESTRABYNE_LANES Digits judgedUpTo(Digits digits, std::size_t n) {
  return {_mm_or_si128(digits.low, pastMask(n, 0)), _mm_or_si128(digits.high, pastMask(n, 16))};
}
KESTRABYNE_LANES bool allDigits(Digits digits) {
  return _mm_movemask_epi8(_mm_and_si128(digits.low, digits.high)) == 0xFFFF;
}

// The 32 digits at `p` as sixteen byte values; `digits` tells which are.
KESTRABYNE_LANES __m128i decode32(const Constants&, const char* p, Digits& digits) {
  const __m128i low = decode16(p, digits.low), high = decode16(p + 16, digits.high);
  return _mm_packus_epi16(low, high);
}

#define KESTRABYNE_KERNEL
#include "vector_kernels.inc"
#undef KESTRABYNE_KERNEL
#undef KESTRABYNE_LANES

}  // namespace sse2

#endif

#if defined(__x86_64__) && defined(__GNUC__)

// The lane operations of AVX2: 32 characters a step in one register; digits
// are told and decoded by looking up their nibbles.
namespace avx2 {

#define KESTRABYNE_LANES __attribute__((target("avx2"), always_inline)) inline

// The constants, each 32 bytes: two repeated, or a table of 16 that vpshufb
// looks up in each half.
struct alignas(32) Lanes {
  unsigned char bytes[32];
};
constexpr Lanes lanesOf(unsigned char even, unsigned char odd) {
  Lanes lanes{};
  for (unsigned k = 0; k < 32; k += 2) {
    lanes.bytes[k] = even;
    lanes.bytes[k + 1] = odd;
  }
  return lanes;
}
// A table by the high nibble and one by the low nibble give bit 0 for 0-9
// (high nibble 3, low 0 to 9) and bit 1 for A-F and a-f (4 or 6, 1 to 6): a
// character is a digit where the two share a bit. A letter's value is its
// low nibble plus 9.
constexpr Lanes nibbleTable(unsigned char (*entry)(unsigned nibble)) {
  Lanes lanes{};
  for (unsigned k = 0; k < 32; ++k) lanes.bytes[k] = entry(k % 16);
  return lanes;
}
struct Constants {
  Lanes lf = lanesOf('\n', '\n'), cr = lanesOf('\r', '\r');
  Lanes lowNibble = lanesOf(0x0F, 0x0F);
  Lanes classByHigh = nibbleTable([](unsigned n) -> unsigned char {
    return n == 3 ? 1 : n == 4 || n == 6 ? 2 : 0;
  });
  Lanes classByLow = nibbleTable([](unsigned n) -> unsigned char {
    return static_cast<unsigned char>((n <= 9 ? 1 : 0) | (n >= 1 && n <= 6 ? 2 : 0));
  });
  Lanes letterAdds =
      nibbleTable([](unsigned n) -> unsigned char { return n == 4 || n == 6 ? 9 : 0; });
  // Two nibbles to a byte: the first times 16 plus the second.
  Lanes pairWeights = lanesOf(16, 1);
};
constexpr Constants kConstants;

// GCC builds a vector constant of repeated bytes from a general register,
// three instructions at every call, where a load that an operation takes as
// its operand costs nothing more; hiding the table's address behind an
// empty asm keeps the loads.
KESTRABYNE_LANES const Constants& constants() {
  const Constants* at = &kConstants;
  asm("" : "+r"(at));
  return *at;
}
KESTRABYNE_LANES __m256i load(const Lanes& lanes) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.bytes));
}

// Bit i set where byte i of the 32 at `at` is CR, LF or 0x80 or more.
KESTRABYNE_LANES std::uint32_t stops32(const Constants& k, const char* at) {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(c, load(k.lf)), _mm256_cmpeq_epi8(c, load(k.cr))), c)));
}

// Which of 32 characters are no digits: all-ones where one is not.
using Digits = __m256i;
KESTRABYNE_LANES Digits allDigitsSoFar() { return _mm256_setzero_si256(); }
KESTRABYNE_LANES Digits both(Digits a, Digits b) { return _mm256_or_si256(a, b); }
// `digits` with only the first `n` characters judged.
KESTRABYNE_LANES Digits judgedUpTo(Digits digits, std::size_t n) {
  return _mm256_andnot_si256(_mm256_set_m128i(pastMask(n, 16), pastMask(n, 0)), digits);
}
KESTRABYNE_LANES bool allDigits(Digits digits) { return _mm256_movemask_epi8(digits) == 0; }

// The 32 digits at `p` as sixteen byte values; `digits` tells which are.
KESTRABYNE_LANES __m128i decode32(const Constants& k, const char* p, Digits& digits) {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i low = _mm256_and_si256(c, load(k.lowNibble));
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), load(k.lowNibble));
  const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(load(k.classByHigh), high),
                                           _mm256_shuffle_epi8(load(k.classByLow), low));
  digits = _mm256_cmpeq_epi8(classes, _mm256_setzero_si256());
  const __m256i nibbles = _mm256_add_epi8(low, _mm256_shuffle_epi8(load(k.letterAdds), high));
  const __m256i values = _mm256_maddubs_epi16(nibbles, load(k.pairWeights));
  // Packing works within each half; the two results sit in quadwords 0 and 2.
  const __m256i packed = _mm256_packus_epi16(values, values);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));
}

#define KESTRABYNE_KERNEL __attribute__((target("avx2")))
#include "vector_kernels.inc"
#undef KESTRABYNE_KERNEL
#undef KESTRABYNE_LANES

}  // namespace avx2

#endif

}  // namespace

const LoaderKernels kPlainKernels = {"plain", findLineEndOrWidePlain, decodeHexPlain,
                                     placeBytesPlain, decodeHexSumPlain};

std::vector<LoaderKernels> kernelsOnThisMachine() {
  std::vector<LoaderKernels> sets = {kPlainKernels};
#if defined(__SSE2__)
  sets.push_back(
      {"sse2", sse2::findLineEndOrWide, sse2::decodeHex, placeBytesVector, sse2::decodeHexSum});
#endif
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) {
    // Placing sixteen bytes a step is no slower than with AVX2's wider steps.
    sets.push_back(
        {"avx2", avx2::findLineEndOrWide, avx2::decodeHex, placeBytesVector, avx2::decodeHexSum});
  }
#endif
  return sets;
}

const LoaderKernels& fastKernels() {
  // KESTRABYNE_NO_SIMD builds a tool on the plain loops, to measure them.
#if defined(KESTRABYNE_NO_SIMD)
  static const LoaderKernels fastest = kPlainKernels;
#else
  static const LoaderKernels fastest = kernelsOnThisMachine().back();
#endif
  return fastest;
}
