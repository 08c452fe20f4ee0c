/* Prints the address of the embedded image's element 0, then its length and
   checksum, and with a CRC in the header the header's length and CRC-32
   beside those of the array as the program reads it: over the UART on AVR,
   which simavr shows, through semihosting on a bare Cortex-M, which
   qemu-system-arm shows, and on standard output elsewhere. */
#include "image.h"

#if defined(__AVR__)
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/sleep.h>

static void putChar(char c) {
  while (!(UCSR0A & (1 << UDRE0))) {
  }
  UDR0 = c;
}
static void start(void) { UCSR0B = 1 << TXEN0; }
/* simavr stops when the processor sleeps with interrupts off. */
static void stop(void) {
  cli();
  sleep_cpu();
}
#if defined(IMAGE_IN_FLASH)
#define BYTE(i) pgm_read_byte(&image[i])
#define REGION_BYTE(p) pgm_read_byte(p)
#else
#define BYTE(i) image[i]
#define REGION_BYTE(p) (*(p))
#endif

#elif defined(__arm__) && !defined(__linux__)

static int semihost(int operation, const void* argument) {
  register int r0 __asm__("r0") = operation;
  register const void* r1 __asm__("r1") = argument;
  __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}
static void putChar(char c) { semihost(0x03, &c); /* SYS_WRITEC */ }
static void start(void) {}
static void stop(void) {
  static const unsigned exitArguments[2] = {0x20026, 0}; /* ADP_Stopped_ApplicationExit */
  semihost(0x20, exitArguments);                         /* SYS_EXIT_EXTENDED */
}
#define BYTE(i) image[i]
#define REGION_BYTE(p) (*(p))

int main(void);
extern unsigned stackTop;
static void reset(void) {
  main();
  for (;;) {
  }
}
__attribute__((section(".vectors"), used)) static const void* const vectors[] = {
    &stackTop, (const void*)reset};

#else
#include <stdio.h>

static void putChar(char c) { putchar(c); }
static void start(void) {}
static void stop(void) {}
#define BYTE(i) image[i]
#define REGION_BYTE(p) (*(p))
#endif

static void putNumber(unsigned long long n) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = (char)('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0) putChar(digits[--count]);
}

#if defined(image_COMPRESSION_LZ4) || defined(image_COMPRESSION_DEFLATE)
/* With COMPRESS: unpacks the payload into RAM with a decoder written here
   from the format's definition, and prints the length the header names, the
   length unpacked, and whether the CRC-32 of what was unpacked is the
   header's. */
static unsigned char unpacked[image_IMAGE_LENGTH + 1];

#if defined(image_COMPRESSION_LZ4)
/* One LZ4 block: sequences of a token, literals, and a match (two bytes of
   offset back, a length of at least 4); the last sequence has no match. */
static unsigned long unpack(void) {
  const unsigned char* in = image;
  const unsigned char* end = image + image_LENGTH;
  unsigned long out = 0, length, offset;
  unsigned char byte;
  while (in < end) {
    const unsigned token = *in++;
    length = token >> 4;
    if (length == 15) do length += byte = *in++; while (byte == 255);
    if (out + length > image_IMAGE_LENGTH) return 0;
    while (length-- > 0) unpacked[out++] = *in++;
    if (in >= end) break;
    offset = in[0] | (unsigned long)in[1] << 8;
    in += 2;
    if (offset == 0 || offset > out) return 0;
    length = (token & 15) + 4;
    if ((token & 15) == 15) do length += byte = *in++; while (byte == 255);
    if (out + length > image_IMAGE_LENGTH) return 0;
    for (; length > 0; --length, ++out) unpacked[out] = unpacked[out - offset];
  }
  return out;
}
#else
/* A raw deflate stream (RFC 1951): stored, fixed and dynamic Huffman
   blocks, whose matches may reach no further back than the window. */
static const unsigned char* inAt;
static unsigned long bitBuffer;
static int bitCount;
static unsigned bits(int n) {
  unsigned long value;
  while (bitCount < n) {
    if (inAt >= image + image_LENGTH) return 0;
    bitBuffer |= (unsigned long)*inAt++ << bitCount;
    bitCount += 8;
  }
  value = bitBuffer & ((1ul << n) - 1);
  bitBuffer >>= n;
  bitCount -= n;
  return (unsigned)value;
}
struct Huffman {
  short count[16];
  short symbol[288];
};
static void build(struct Huffman* h, const unsigned char* lengths, int n) {
  short offsets[16];
  int i;
  for (i = 0; i < 16; ++i) h->count[i] = 0;
  for (i = 0; i < n; ++i) h->count[lengths[i]]++;
  h->count[0] = 0;
  offsets[1] = 0;
  for (i = 1; i < 15; ++i) offsets[i + 1] = (short)(offsets[i] + h->count[i]);
  for (i = 0; i < n; ++i)
    if (lengths[i] != 0) h->symbol[offsets[lengths[i]]++] = (short)i;
}
/* Canonical codes: the codes of each length follow those one bit shorter. */
static int decode(const struct Huffman* h) {
  int code = 0, first = 0, index = 0, length;
  for (length = 1; length < 16; ++length) {
    code |= (int)bits(1);
    if (code - h->count[length] < first) return h->symbol[index + code - first];
    index += h->count[length];
    first = (first + h->count[length]) << 1;
    code <<= 1;
  }
  return -1;
}
static const short lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const unsigned char lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const unsigned short distanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const unsigned char distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
static struct Huffman literals, distances;
static unsigned char codeLengths[320];
/* The literal/length and distance codes of a dynamic block. */
static int readCodes(void) {
  static const unsigned char order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
  struct Huffman lengthCode;
  const int nLiterals = (int)bits(5) + 257, nDistances = (int)bits(5) + 1, nCodes = (int)bits(4) + 4;
  int i = 0, symbol, repeat;
  unsigned char value;
  for (i = 0; i < 19; ++i) codeLengths[order[i]] = i < nCodes ? (unsigned char)bits(3) : 0;
  build(&lengthCode, codeLengths, 19);
  for (i = 0; i < nLiterals + nDistances;) {
    symbol = decode(&lengthCode);
    if (symbol < 0) return 0;
    if (symbol < 16) {
      codeLengths[i++] = (unsigned char)symbol;
      continue;
    }
    value = 0;
    if (symbol == 16) {
      if (i == 0) return 0;
      value = codeLengths[i - 1];
      repeat = 3 + (int)bits(2);
    } else {
      repeat = symbol == 17 ? 3 + (int)bits(3) : 11 + (int)bits(7);
    }
    if (i + repeat > nLiterals + nDistances) return 0;
    while (repeat-- > 0) codeLengths[i++] = value;
  }
  build(&literals, codeLengths, nLiterals);
  build(&distances, codeLengths + nLiterals, nDistances);
  return 1;
}
static unsigned long unpack(void) {
  unsigned long out = 0, length, distance;
  int last, type, symbol, i;
  inAt = image;
  do {
    last = (int)bits(1);
    type = (int)bits(2);
    if (type == 0) {
      bitBuffer = 0;
      bitCount = 0;
      if (inAt + 4 > image + image_LENGTH) return 0;
      length = inAt[0] | (unsigned long)inAt[1] << 8;
      inAt += 4;
      if (out + length > image_IMAGE_LENGTH) return 0;
      while (length-- > 0) unpacked[out++] = *inAt++;
      continue;
    }
    if (type == 1) {
      for (i = 0; i < 288; ++i) codeLengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
      build(&literals, codeLengths, 288);
      for (i = 0; i < 30; ++i) codeLengths[i] = 5;
      build(&distances, codeLengths, 30);
    } else if (type != 2 || !readCodes()) {
      return 0;
    }
    for (;;) {
      symbol = decode(&literals);
      if (symbol < 0 || symbol > 285) return 0;
      if (symbol < 256) {
        if (out >= image_IMAGE_LENGTH) return 0;
        unpacked[out++] = (unsigned char)symbol;
        continue;
      }
      if (symbol == 256) break;
      length = (unsigned long)lengthBase[symbol - 257] + bits(lengthExtra[symbol - 257]);
      symbol = decode(&distances);
      if (symbol < 0 || symbol > 29) return 0;
      distance = distanceBase[symbol] + bits(distanceExtra[symbol]);
      /* The decoder keeps only the window: nothing further back. */
      if (distance > out || distance > (1ul << image_WINDOW_BITS)) return 0;
      if (out + length > image_IMAGE_LENGTH) return 0;
      for (; length > 0; --length, ++out) unpacked[out] = unpacked[out - distance];
    }
  } while (!last);
  return out;
}
#endif

int main(void) {
  unsigned long length, crc = 0xFFFFFFFFul, i;
  int k;
  start();
  length = unpack();
  for (i = 0; i < length; ++i) {
    crc ^= unpacked[i];
    for (k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320ul : crc >> 1;
  }
  crc ^= 0xFFFFFFFFul;
  putNumber(image_IMAGE_LENGTH);
  putChar(' ');
  putNumber(length);
  putChar(' ');
  putChar(crc == image_CRC32 ? 'Y' : 'N');
  putChar('\n');
  stop();
  return 0;
}
#elif defined(image_WORD_BITS)
/* With WORD: reads the array word by word, takes each word apart into bytes
   in the header's order, and prints the bytes' length and checksum, then
   the counts of words the array and the header give. */
int main(void) {
  unsigned long long sum = 0;
  unsigned long i, length = 0;
  unsigned k;
  start();
  putNumber(image_START);
  putChar('\n');
  for (i = 0; i < imageSize; ++i) {
    const unsigned long word = image[i];
    for (k = 0; k < image_WORD_BITS / 8; ++k, ++length) {
#if defined(image_WORD_ORDER_BIG)
      sum = (sum * 31u + ((word >> (image_WORD_BITS - 8 - 8 * k)) & 0xFFu)) % 4294967291u;
#else
      sum = (sum * 31u + ((word >> (8 * k)) & 0xFFu)) % 4294967291u;
#endif
    }
  }
  putNumber(length);
  putChar(' ');
  putNumber(sum);
  putChar('\n');
  putNumber(imageSize);
  putChar(' ');
  putNumber(image_WORDS);
  putChar('\n');
  stop();
  return 0;
}
#elif defined(image_REGION_COUNT)
/* With SPLIT: walks the table of regions and prints, for each, its address,
   its length, and whether the CRC-32 of its bytes is the header's. */
static const unsigned long headerCrcs[] = {
#if defined(image_REGION0_CRC32)
    image_REGION0_CRC32,
#endif
#if defined(image_REGION1_CRC32)
    image_REGION1_CRC32,
#endif
#if defined(image_REGION2_CRC32)
    image_REGION2_CRC32,
#endif
    0};
int main(void) {
  unsigned k;
  start();
  putNumber(image_regionCount);
  putChar('\n');
  for (k = 0; k < image_regionCount; ++k) {
    const unsigned char* bytes = image_regions[k].bytes;
    unsigned long crc = 0xFFFFFFFFul, i;
    int bit;
    for (i = 0; i < image_regions[k].length; ++i) {
      crc ^= REGION_BYTE(bytes + i);
      for (bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320ul : crc >> 1;
    }
    crc ^= 0xFFFFFFFFul;
    putNumber(image_regions[k].address);
    putChar(' ');
    putNumber(image_regions[k].length);
    putChar(' ');
    putChar(k < sizeof headerCrcs / sizeof headerCrcs[0] - 1 && crc == headerCrcs[k] ? 'Y' : 'N');
    putChar('\n');
  }
  stop();
  return 0;
}
#else
#if defined(image_CRC32)
/* CRC-32 (zlib's) of the array, a bit at a time. */
static unsigned long crc32OfImage(void) {
  unsigned long crc = 0xFFFFFFFFul;
  unsigned long i;
  int k;
  for (i = 0; i < imageSize; ++i) {
    crc ^= BYTE(i);
    for (k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320ul : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFul;
}
#endif

int main(void) {
  unsigned long long sum = 0;
  unsigned long i;
  start();
  putNumber(image_START);
  putChar('\n');
  for (i = 0; i < imageSize; ++i) sum = (sum * 31u + BYTE(i)) % 4294967291u;
  putNumber(imageSize);
  putChar(' ');
  putNumber(sum);
  putChar('\n');
#if defined(image_CRC32)
  putNumber(image_LENGTH);
  putChar(' ');
  putNumber(image_CRC32);
  putChar(' ');
  putNumber(imageSize);
  putChar(' ');
  putNumber(crc32OfImage());
  putChar('\n');
#endif
  stop();
  return 0;
}
#endif
