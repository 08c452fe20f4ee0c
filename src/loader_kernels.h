// The loader's inner loops, each as a plain loop and, where the
// processor has one, a vector loop with the same contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How far past their data the kernels may read, and write back what is there.
constexpr std::size_t kKernelReach = 32;

// Marks a function the compiler keeps out of its callers.
#if defined(__GNUC__)
#define KESTRABYNE_NOINLINE __attribute__((noinline))
#else
#define KESTRABYNE_NOINLINE
#endif

// Marks a function that runs only on the way to a failure.
#if defined(__GNUC__)
#define KESTRABYNE_COLD __attribute__((noinline, cold))
#else
#define KESTRABYNE_COLD
#endif

struct LoaderKernels {
  const char* name;
  // Returns the first CR, LF or byte of 0x80 or more (a byte of a character
  // of several bytes) in [from, end), or `end`: where a line of single-byte
  // characters ends. May read up to kKernelReach bytes past `end`.
  const char* (*findLineEndOrWide)(const char* from, const char* end);
  // Decodes the 2 * `count` hexadecimal digits at `digits` (either case) into
  // `count` bytes at `bytes`; returns false when any of them is no digit.
  // May read up to kKernelReach bytes past the last digit and write as many
  // past the last byte.
  bool (*decodeHex)(const char* digits, std::size_t count, unsigned char* bytes);
  // Places the `count` bytes at `bytes` (at most 255, one record's) at
  // `image`, where each image byte remembers in `offsets` its mark: how far
  // it lies into the record that gave it, plus one, and 0 where none did.
  // Byte k is taken when its mark is k + 1 or less, so that the record at
  // the lowest address keeps it and a later one at the same address
  // overlays it, and its mark becomes k + 1. May read up to kKernelReach bytes past the last of
  // `bytes`, and read and write back unchanged as many past the last image byte and offset.
  void (*placeBytes)(const unsigned char* bytes, std::size_t count, unsigned char* image,
                     unsigned char* offsets);
  // decodeHex, and the sum of the bytes in `sum`, for a checksum.
  bool (*decodeHexSum)(const char* digits, std::size_t count, unsigned char* bytes, unsigned& sum);
};

extern const LoaderKernels kPlainKernels;

// The fastest loops this processor runs: AVX2 or SSE2 vector loops where the
// build has them, else the plain ones.
const LoaderKernels& fastKernels();

// Every set of loops this processor runs, the plain ones first.
std::vector<LoaderKernels> kernelsOnThisMachine();
