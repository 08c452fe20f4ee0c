/* Prints what the header says of the embedded fw.hex, and its bytes. */
#include <stdio.h>

#include "fw.h"

int main(void) {
  printf("fw: %lu bytes from 0x%08lX", (unsigned long)fw_LENGTH, (unsigned long)fw_START);
#ifdef fw_CRC32
  /* With CRC crc32 (--crc=crc32). */
  printf(", CRC-32 0x%08lX", (unsigned long)fw_CRC32);
#endif
  printf(":");
  for (unsigned long i = 0; i < fw_LENGTH; ++i) printf(" %02X", fw[i]);
  printf("\n");
  return 0;
}
