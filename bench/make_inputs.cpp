// Writes the benchmark payloads into a folder: each as text and as the binary
// image it holds, for tools that take the bytes themselves.
#include <cstdio>
#include <fstream>
#include <string>

#include "entry_support.h"
#include "ihex_loader.h"
#include "inputs.h"

namespace {

void writePayload(const std::string& folder, const std::string& name, const std::string& hex) {
  // Every payload is named .hex, whichever format it holds: the tool tells
  // the format by the content.
  std::ofstream(folder + "/" + name + ".hex", std::ios::binary) << hex;
  std::ofstream(folder + "/" + name + ".bin", std::ios::binary)
      << loadImageText(hex, name + ".hex", {}).bytes;
}

// A payload with no flat image (data too far apart): its text alone.
void writeText(const std::string& folder, const std::string& name, const std::string& hex) {
  std::ofstream(folder + "/" + name + ".hex", std::ios::binary) << hex;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fputs("usage: kestrabyne_make_inputs <folder>\n", stderr);
    return 2;
  }
  writePayload(argv[1], "full", bench_inputs::fullImage());
  writePayload(argv[1], "largest", bench_inputs::largestImage());
  writePayload(argv[1], "stress", bench_inputs::stress(100'000'000));
  writePayload(argv[1], "objcopy", bench_inputs::application(1u << 16));
  writePayload(argv[1], "app1m", bench_inputs::application(1u << 20));
  // A second 1 MiB application past the first, to merge with it; an AVR
  // program of 256 KiB with its EEPROM and fuses, to split, and its flash
  // alone.
  writePayload(argv[1], "app1m-hi", bench_inputs::application(1u << 20, 1, "\r\n", 0x08100000));
  writeText(argv[1], "avr-regions", bench_inputs::avrRegions(256u << 10));
  writePayload(argv[1], "avr-flash", bench_inputs::application(256u << 10, 1, "\r\n", 0));
  // The 64 KiB application 100 times, about 18 MB, with each kind of line end.
  writePayload(argv[1], "o18crlf", bench_inputs::application(1u << 16, 100, "\r\n"));
  writePayload(argv[1], "o18lf", bench_inputs::application(1u << 16, 100, "\n"));
  writePayload(argv[1], "o18cr", bench_inputs::application(1u << 16, 100, "\r"));
  // The 64 KiB application as S-records, once and 100 times.
  writePayload(argv[1], "srec", bench_inputs::sRecords(1u << 16));
  writePayload(argv[1], "srec18", bench_inputs::sRecords(1u << 16, 100));
  return 0;
}
