/* Prints the size and a checksum of the embedded blink image. */
#include <stdio.h>

#include "blink.h"

int main(void) {
  unsigned long long sum = 0;
  unsigned int i;
  for (i = 0; i < blinkSize; ++i) sum = (sum * 31u + blink[i]) % 4294967291u;
  printf("blink: %u bytes, checksum %llu\n", blinkSize, sum);
  return 0;
}
