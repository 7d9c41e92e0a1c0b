// Encoding and decoding one chunk of 720 bytes, in bytes per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "codec/atob.h"

namespace {

using namespace lanferry;

constexpr int kChunk = 720;

// Random bytes: nearly every group takes five characters (the longest text).
// Zero bytes: every group is "z".
std::string chunkdata(bool zeros) {
  std::string s(kChunk, '\0');
  if (!zeros) {
    std::mt19937 gen(42);
    for (char& c : s) c = static_cast<char>(gen() & 0xff);
  }
  return s;
}

void BM_encodestr(benchmark::State& state) {
  std::string data = chunkdata(state.range(0) != 0);
  FILE* f = fmemopen(data.data(), data.size(), "rb");
  char str[1000], chksm[26];
  for (auto _ : state) {
    std::rewind(f);
    benchmark::DoNotOptimize(encodestr(f, str, chksm, kChunk));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
  std::fclose(f);
}
BENCHMARK(BM_encodestr)->ArgName("zeros")->Arg(0)->Arg(1);

struct Encoded {
  char str[1000], chksm[26];
};

Encoded encoded(bool zeros) {
  std::string data = chunkdata(zeros);
  FILE* f = fmemopen(data.data(), data.size(), "rb");
  Encoded e;
  encodestr(f, e.str, e.chksm, kChunk);
  std::fclose(f);
  return e;
}

// Into /dev/null: the decoder's work and its one flushed write per chunk.
void BM_decodestr_devnull(benchmark::State& state) {
  const Encoded e = encoded(state.range(0) != 0);
  FILE* out = std::fopen("/dev/null", "wb");
  for (auto _ : state) {
    if (decodestr(out, e.str, e.chksm) != kChunk) state.SkipWithError("chunk rejected");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
  std::fclose(out);
}
BENCHMARK(BM_decodestr_devnull)->ArgName("zeros")->Arg(0)->Arg(1);

// Into a temporary file, as the receiving side writes: the file grows to
// 7.2 MB and starts again.
void BM_decodestr_tmpfile(benchmark::State& state) {
  const Encoded e = encoded(false);
  FILE* out = std::tmpfile();
  int n = 0;
  for (auto _ : state) {
    if (++n == 10000) {
      state.PauseTiming();
      std::rewind(out);
      n = 0;
      state.ResumeTiming();
    }
    if (decodestr(out, e.str, e.chksm) != kChunk) state.SkipWithError("chunk rejected");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
  std::fclose(out);
}
BENCHMARK(BM_decodestr_tmpfile);

// A damaged chunk: decoded and verified, nothing written.
void BM_decodestr_rejected(benchmark::State& state) {
  Encoded e = encoded(false);
  e.str[100] = e.str[100] == 'u' ? '!' : static_cast<char>(e.str[100] + 1);
  FILE* out = std::fopen("/dev/null", "wb");
  for (auto _ : state) {
    if (decodestr(out, e.str, e.chksm) != DECODE_REJECTED) state.SkipWithError("chunk accepted");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
  std::fclose(out);
}
BENCHMARK(BM_decodestr_rejected);

}  // namespace
