// The loader's three inner loops, each as a plain loop and, where the
// processor has one, a vector loop with the same contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How far past their data the kernels may read, and write back what is there.
constexpr std::size_t kKernelReach = 32;

// Marks a function that runs only on the way to a failure.
#if defined(__GNUC__)
#define KESTRABYNE_COLD __attribute__((noinline, cold))
#else
#define KESTRABYNE_COLD
#endif

struct LoaderKernels {
  const char* name;
  // Returns the first CR or LF in [from, end), or `end`. May read up to
  // kKernelReach bytes past `end`.
  const char* (*findLineEnd)(const char* from, const char* end);
  // Decodes the 2 * `count` hexadecimal digits at `digits` (either case) into
  // `count` bytes at `bytes`; returns false when any of them is no digit.
  // May read up to kKernelReach bytes past the last digit and write as many
  // past the last byte.
  bool (*decodeHex)(const char* digits, std::size_t count, unsigned char* bytes);
  // Places the `count` bytes at `bytes` at `address` in `image`, where each
  // image byte remembers in `owners` the lowest address of a record that gave
  // it: a byte is taken when its owner is at `address` or above, and is then
  // owned by `address`. May read up to kKernelReach bytes past the last of
  // `bytes`, and read and write back unchanged as many past the last image
  // byte and owner.
  void (*placeBytes)(const unsigned char* bytes, std::size_t count, std::uint32_t address,
                     unsigned char* image, std::uint16_t* owners);
};

extern const LoaderKernels kPlainKernels;

// The fastest loops this processor runs: AVX2 or SSE2 vector loops where the
// build has them, else the plain ones.
const LoaderKernels& fastKernels();

// Every set of loops this processor runs, the plain ones first.
std::vector<LoaderKernels> kernelsOnThisMachine();
