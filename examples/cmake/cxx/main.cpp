// Prints the size and a checksum of the embedded blink image.
#include <cstdio>

#include "blink.h"

int main() {
  unsigned long long sum = 0;
  for (unsigned int i = 0; i < blinkSize; ++i) sum = (sum * 31u + blink[i]) % 4294967291u;
  std::printf("blink: %u bytes, checksum %llu\n", blinkSize, sum);
}
