// Microbenchmarks of the loader and the writer on the benchmark payloads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "array_writer.h"
#include "entry_support.h"
#include "ihex_loader.h"
#include "inputs.h"
#include "outputs.h"

namespace {

const std::string& payload(int which) {
  static const std::string full = bench_inputs::fullImage();
  static const std::string largest = bench_inputs::largestImage();
  static const std::string stress = bench_inputs::stress(100'000'000);
  static const std::string application = bench_inputs::application(1u << 20);
  return which == 0 ? full : which == 1 ? largest : which == 2 ? stress : application;
}

const char* const kNames[] = {"full 64 KiB", "largest", "stress 100 MB", "application 1 MiB"};

// Loader: bytes per second of HEX input, read as the tool reads it.
void loader(benchmark::State& state) {
  const std::string& hex = payload(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(loadImageText(hex, "bench.hex", {}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hex.size()));
}

// Writer: bytes per second of C source output, written to /dev/null as the
// tool writes it (in pieces, through writeOutputs), and through the
// element-a-byte entry.
void writer(benchmark::State& state) {
  const std::string image =
      loadImageText(payload(static_cast<int>(state.range(0))), "bench.hex", {}).bytes;
  const std::string name = "image";
  const std::size_t outputSize = formatProgramData(image, name).size();
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) writeOutputs({{"/dev/null", arrayText(image, name)}});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * outputSize));
}

void writerEntry(benchmark::State& state) {
  const std::vector<unsigned int> image =
      parseIhexText(payload(static_cast<int>(state.range(0))), "bench.hex");
  const std::size_t outputSize =
      formatProgramData(
          loadImageText(payload(static_cast<int>(state.range(0))), "bench.hex", {}).bytes, "image")
          .size();
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) writeProgramData(image, "/dev/null", "image");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * outputSize));
}

BENCHMARK(loader)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(writer)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(writerEntry)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
