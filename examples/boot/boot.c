/* A bootloader for a Cortex-M3 at 0x08000000: it starts the application at
   0x08004000 only if the CRC-32 stored in it matches its bytes. */
#include <stdint.h>

#include "fields.h"

extern uint32_t __stack_top;
void reset(void);

__attribute__((section(".vectors"), used)) static void (*const vectors[])(void) = {
    (void (*)(void))&__stack_top, reset};

/* CRC-32/ISO-HDLC (--crc=crc32) over every byte but the CRC's own four. */
static uint32_t imageCrc(const uint8_t *image, uint32_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < length; ++i) {
    if (i >= APP_CRC_AT - APP_START && i < APP_CRC_AT - APP_START + 4) continue;
    crc ^= image[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void reset(void) {
  const uint8_t *app = (const uint8_t *)APP_START;
  uint32_t length = *(const volatile uint32_t *)APP_LENGTH_AT;
  uint32_t stored = *(const volatile uint32_t *)APP_CRC_AT;
  if (length != 0xFFFFFFFFu && imageCrc(app, length) == stored) {
    const uint32_t *appVectors = (const uint32_t *)APP_START;
    __asm__ volatile("msr msp, %0\n\tbx %1" : : "r"(appVectors[0]), "r"(appVectors[1]));
  }
  for (;;) {
  }
}
