// The payloads the benchmarks measure, made the same way on every run.
#include "inputs.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "hex_record.h"

namespace bench_inputs {
namespace {

// The record builder gives the text without a line end. It is added here, so the same bytes can be
// made with CR LF, LF or CR. Type 0 is a data record.
void appendRecord(std::string& out, unsigned address, const std::vector<unsigned>& bytes,
                  unsigned type = 0, const char* lineEnd = "\n") {
  out += testing_support::record(type, address, bytes);
  out += lineEnd;
}

// Takes one draw per byte and keeps its low eight bits. The C++ standard fixes the sequence of
// std::mt19937 for a seed, so a payload stays the same across platforms, but one draw more or less
// changes every byte after it.
std::vector<unsigned> randomBytes(std::mt19937& random, std::size_t n) {
  std::vector<unsigned> bytes(n);
  for (unsigned& b : bytes) b = static_cast<unsigned>(random() & 0xFF);
  return bytes;
}

const char* const kEndOfFile = ":00000001FF\n";

}  // namespace

std::string fullImage() {
  std::mt19937 random(1);
  std::string out;
  for (unsigned address = 0; address < 0x10000; address += 16) {
    appendRecord(out, address, randomBytes(random, 16));
  }
  return out + kEndOfFile;
}

std::string largestImage() {
  std::mt19937 random(2);
  std::string out;
  // 255 is the most a record's two-digit count can state.
  appendRecord(out, 0xFFFF, randomBytes(random, 255));
  return out + kEndOfFile;
}

std::string stress(std::size_t bytes) {
  std::mt19937 random(3);
  // One pass of records is repeated over and over: an image written whole,
  // then patched by longer records at random places, some at the same address.
  std::string pass;
  for (unsigned address = 0; address < 0x10000; address += 16) {
    appendRecord(pass, address, randomBytes(random, 16));
  }
  for (int i = 0; i < 2000; ++i) {
    // Stays below 0xFF00 so that even a 255-byte record ends inside the 64 KiB image: 0xFEFF + 254
    // is 0xFFFD.
    const unsigned address = static_cast<unsigned>(random() % 0xFF00);
    const std::size_t n = i % 4 == 0 ? 255 : 1 + random() % 64;
    appendRecord(pass, address, randomBytes(random, n));
  }
  std::string out;
  // Whole passes are added, so the text can run past `bytes` by less than one pass; the extra room
  // covers that.
  out.reserve(bytes + pass.size());
  while (out.size() < bytes) out += pass;
  return out + kEndOfFile;
}

std::string application(std::size_t bytes, unsigned repeats, const char* lineEnd,
                        std::uint64_t base) {
  // Another base gives another seed, so two applications made to be merged differ in their bytes
  // as well as their addresses.
  std::mt19937 random(base == 0x08000000 ? 4 : static_cast<unsigned>(base));
  std::string once;
  for (std::size_t offset = 0; offset < bytes; offset += 16) {
    const auto address = static_cast<unsigned>(base + offset);
    // The type 04 record holds the upper 16 address bits: 0x08010000 gives 0x08, 0x01. Counting
    // from the offset finds the 64 KiB borders only if `base` is itself a multiple of 0x10000.
    if (offset % 0x10000 == 0)
      appendRecord(once, 0, {address >> 24, (address >> 16) & 0xFF}, 0x04, lineEnd);
    appendRecord(once, address & 0xFFFF,
                 randomBytes(random, std::min<std::size_t>(16, bytes - offset)), 0x00, lineEnd);
  }
  appendRecord(once, 0, {0x08, 0x00, 0x01, 0x01}, 0x05, lineEnd);
  std::string out;
  out.reserve(once.size() * repeats + 16);
  for (unsigned k = 0; k < repeats; ++k) out += once;
  return out + ":00000001FF" + lineEnd;
}

std::string avrRegions(std::size_t flash) {
  std::string out = application(flash, 1, "\r\n", 0);
  // Cuts off the end-of-file record, since more data follows; a new one is added at the end.
  out.erase(out.rfind(":00000001FF"));
  std::mt19937 random(5);
  appendRecord(out, 0, {0x00, 0x81}, 0x04, "\r\n");
  for (unsigned offset = 0; offset < 4096; offset += 16) {
    appendRecord(out, offset, randomBytes(random, 16), 0x00, "\r\n");
  }
  appendRecord(out, 0, {0x00, 0x82}, 0x04, "\r\n");
  appendRecord(out, 0, {0xE2, 0xD9, 0xFD}, 0x00, "\r\n");
  return out + ":00000001FF\r\n";
}

std::string sRecords(std::size_t bytes, unsigned repeats) {
  // The seed and the draws match those of application() at its default base, so both formats hold
  // the same bytes. Change them together.
  std::mt19937 random(4);
  std::string once;
  for (std::size_t offset = 0; offset < bytes; offset += 16) {
    once += testing_support::sRecord(
        3, 0x08000000 + offset, randomBytes(random, std::min<std::size_t>(16, bytes - offset)));
    once += "\r\n";
  }
  std::string out = testing_support::sRecord(0, 0, {'a', 'p', 'p'}) + "\r\n";
  out.reserve(once.size() * repeats + 64);
  for (unsigned k = 0; k < repeats; ++k) out += once;
  const bool repeated = repeats > 1;
  // S7 carries the 32-bit start address. S9 has room for 16 bits only, so it gets 0.
  out += testing_support::sRecord(repeated ? 9 : 7, repeated ? 0 : 0x08000000, {});
  return out + "\r\n";
}

}  // namespace bench_inputs
