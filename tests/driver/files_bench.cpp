// A 100 MB day file copied through the file services in 15-byte blocks, as
// CopyDayFile does, and by `cp --reflink=never` on the same file system in
// the same run, with a warm page cache. Reports both times and the ratio.
//
// The files go to MORLAVEN_BENCH_DIR (else MORLAVEN_TEST_TMP, else the
// temporary directory).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "driver/files.h"
#include "platform/dos/dos_files.h"
#include "tests/support/temp_dir.h"

namespace {

// Not a multiple of 15: 6,666,666 whole blocks make 99,999,990 bytes, so the copy ends with a
// block of 10.
constexpr int32_t kFileSize = 100 * 1000 * 1000;

// MORLAVEN_BENCH_DIR, "" when it is not set.
std::string BenchDir() {
  const char* value = std::getenv("MORLAVEN_BENCH_DIR");
  return value != nullptr ? value : "";
}

// Reads the file to its end and drops the bytes. The last, partial read ends the loop, but by then
// its bytes have been fetched too.
void Warm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
  }
}

void CopyThroughTheLayer(const std::string& dir) {
  morlaven::platform::DriveMap map;
  // One directory is both the drive's root and the current directory, so \DAYFILE and \LAYER are
  // the host files that the benchmark writes and unlinks.
  map.hostDirs[2] = dir;
  morlaven::platform::DosFileSystem dos(map, dir);
  morlaven::driver::FileServices files(dos);
  files.OpenForBinary("\\DAYFILE", 1);
  files.OpenForBinary("\\LAYER", 2);
  const int32_t total = files.Length(1);
  uint8_t block[15];
  int32_t copied = 0;
  do {
    files.ReadBlock(1, block, 15);
    // ReadBlock zero-fills a block that runs past the end, so the length written comes from the
    // total: at copied = 99,999,990, n is 10 and no padding reaches the copy.
    const int32_t n = copied + 15 <= total ? 15 : total - copied;
    copied += n;
    files.WriteBlock(2, block, n);
  } while (copied < total);
  // Closing writes out what is still buffered, so that cost falls inside the timed call.
  files.CloseAll();
}

void BM_CopyDayFileIn15ByteBlocks(benchmark::State& state) {
  std::optional<morlaven::test::TempDir> temp;
  try {
    temp.emplace("files-bench", BenchDir());
  } catch (const std::exception&) {
    state.SkipWithError("cannot make the bench directory");
    return;
  }
  const std::string dir = temp->path().string();
  const std::string source = dir + "/DAYFILE";
  {
    // The inner scope closes the stream, so the whole source is written out before the first copy.
    std::ofstream out(source, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      chunk[i] = static_cast<char>(i * 131 % 251);
    }
    for (int32_t written = 0; written < kFileSize;) {
      const int32_t n = std::min<int32_t>(static_cast<int32_t>(chunk.size()),
                                          kFileSize - written);
      out.write(chunk.data(), n);
      written += n;
    }
  }
  const std::string layerCopy = dir + "/LAYER";
  const std::string cpCopy = dir + "/CP";
  const std::string cp = "cp --reflink=never '" + source + "' '" + cpCopy + "'";
  double layerTotal = 0;
  double cpTotal = 0;
  for (auto _ : state) {
    // Both copies start from a missing file in each iteration; on the first there is nothing to
    // remove.
    unlink(layerCopy.c_str());
    unlink(cpCopy.c_str());
    Warm(source);
    const auto t0 = std::chrono::steady_clock::now();
    CopyThroughTheLayer(dir);
    const auto t1 = std::chrono::steady_clock::now();
    // This time includes starting a shell and the cp process.
    if (std::system(cp.c_str()) != 0) state.SkipWithError("cp failed");
    const auto t2 = std::chrono::steady_clock::now();
    const double layer = std::chrono::duration<double>(t1 - t0).count();
    const double copy = std::chrono::duration<double>(t2 - t1).count();
    // Only the layer's time counts as the benchmark's own; cp appears in the counters alone.
    state.SetIterationTime(layer);
    layerTotal += layer;
    cpTotal += copy;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["layer_s"] = layerTotal / n;
  state.counters["cp_s"] = cpTotal / n;
  // Above 1 the layer is slower than cp.
  state.counters["ratio"] = cpTotal > 0 ? layerTotal / cpTotal : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}

BENCHMARK(BM_CopyDayFileIn15ByteBlocks)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
