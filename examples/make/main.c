/* Prints the size and a checksum of the embedded blink image. */
#include <stdio.h>

extern const unsigned char blink[];
extern const unsigned int blinkSize;

int main(void) {
  unsigned long long sum = 0;
  unsigned int i;
  for (i = 0; i < blinkSize; ++i) sum = (sum * 31u + blink[i]) % 4294967291u;
  printf("blink: %u bytes, checksum %llu\n", blinkSize, sum);
  return 0;
}
