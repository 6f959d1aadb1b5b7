// DES encryption throughput over 1 MiB in electronic-codebook mode:
// ic_encrypt, and OpenSSL's single DES (DES_ecb_encrypt block by block) over
// the same bytes for comparison. Each call sets up the key as well, as
// ic_encrypt does on every call.
//
// The two plain benchmarks give each side's speed. Speeds on a shared
// machine drift while a benchmark runs, so a third one alternates the two
// over the same buffer and reports their ratio (ours_vs_openssl above 1:
// ic_encrypt is the faster), which is what to read when they are close.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ktic.h"

#ifdef KTIC_BENCH_OPENSSL
#define OPENSSL_SUPPRESS_DEPRECATED  // the DES_ functions are deprecated in OpenSSL 3
#include <openssl/des.h>
#endif

namespace {

constexpr int kBufferSize = 1 << 20;
const unsigned char kKey[8] = {0x10, 0x31, 0x6E, 0x02, 0x8C, 0x8F, 0x3B, 0x4A};

std::vector<unsigned char> sample() {
  std::vector<unsigned char> v(kBufferSize);
  for (int i = 0; i < kBufferSize; ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
  return v;
}

void ours(const unsigned char *in, unsigned char *out) { ic_encrypt(kKey, in, kBufferSize, out); }

void BM_DesEncrypt_ktic(benchmark::State &state) {
  const std::vector<unsigned char> in = sample();
  std::vector<unsigned char> out(kBufferSize);
  for (auto _ : state) {
    ours(in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_DesEncrypt_ktic)->Unit(benchmark::kMillisecond);

#ifdef KTIC_BENCH_OPENSSL
// OpenSSL's const_DES_cblock is not const-qualified; it only reads through it.
const_DES_cblock *as_block(const unsigned char *p) {
  return reinterpret_cast<const_DES_cblock *>(const_cast<unsigned char *>(p));
}

void openssl_ecb(const unsigned char *in, unsigned char *out) {
  DES_key_schedule ks;
  DES_set_key_unchecked(as_block(kKey), &ks);
  for (int i = 0; i < kBufferSize; i += 8)
    DES_ecb_encrypt(as_block(in + i), reinterpret_cast<DES_cblock *>(out + i), &ks, DES_ENCRYPT);
}

bool agree(benchmark::State &state, const std::vector<unsigned char> &in) {
  std::vector<unsigned char> theirs(kBufferSize), mine(kBufferSize);
  openssl_ecb(in.data(), theirs.data());
  ours(in.data(), mine.data());
  if (theirs == mine) return true;
  state.SkipWithError("OpenSSL and ic_encrypt disagree");
  return false;
}

void BM_DesEncrypt_OpenSSL(benchmark::State &state) {
  const std::vector<unsigned char> in = sample();
  std::vector<unsigned char> out(kBufferSize);
  if (!agree(state, in)) return;
  for (auto _ : state) {
    openssl_ecb(in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_DesEncrypt_OpenSSL)->Unit(benchmark::kMillisecond);

// Both in turns; the ratio of the summed times, OpenSSL's over ours.
void BM_DesEncrypt_Ratio(benchmark::State &state) {
  const std::vector<unsigned char> in = sample();
  std::vector<unsigned char> out(kBufferSize);
  if (!agree(state, in)) return;
  using Clock = std::chrono::steady_clock;
  Clock::duration t_ours{}, t_theirs{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    ours(in.data(), out.data());
    benchmark::ClobberMemory();
    auto t1 = Clock::now();
    openssl_ecb(in.data(), out.data());
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    t_ours += t1 - t0;
    t_theirs += t2 - t1;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kBufferSize);
  if (t_ours.count() > 0)
    state.counters["ours_vs_openssl"] = double(t_theirs.count()) / double(t_ours.count());
}
BENCHMARK(BM_DesEncrypt_Ratio)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

}  // namespace

BENCHMARK_MAIN();
