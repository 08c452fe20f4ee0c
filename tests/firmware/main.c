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

#if defined(image_REGION_COUNT)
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
