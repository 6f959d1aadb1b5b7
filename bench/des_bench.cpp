// DES encryption throughput on a 4 KiB buffer: ic_encrypt, and OpenSSL's
// single DES in ECB over the same bytes for comparison. Each iteration sets
// up the key as well, as ic_encrypt does on every call.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ktic.h"

#ifdef KTIC_BENCH_OPENSSL
#define OPENSSL_SUPPRESS_DEPRECATED  // the DES_ functions are deprecated in OpenSSL 3
#include <openssl/des.h>
#endif

namespace {

constexpr int kBufferSize = 4096;
const unsigned char kKey[8] = {0x10, 0x31, 0x6E, 0x02, 0x8C, 0x8F, 0x3B, 0x4A};

std::vector<unsigned char> sample() {
  std::vector<unsigned char> v(kBufferSize);
  for (int i = 0; i < kBufferSize; ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
  return v;
}

void BM_DesEncrypt_ktic(benchmark::State &state) {
  const std::vector<unsigned char> in = sample();
  std::vector<unsigned char> out(kBufferSize);
  for (auto _ : state) {
    ic_encrypt(kKey, in.data(), kBufferSize, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_DesEncrypt_ktic);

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

void BM_DesEncrypt_OpenSSL(benchmark::State &state) {
  const std::vector<unsigned char> in = sample();
  std::vector<unsigned char> out(kBufferSize), ours(kBufferSize);
  openssl_ecb(in.data(), out.data());
  ic_encrypt(kKey, in.data(), kBufferSize, ours.data());
  if (out != ours) {
    state.SkipWithError("OpenSSL and ic_encrypt disagree");
    return;
  }
  for (auto _ : state) {
    openssl_ecb(in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_DesEncrypt_OpenSSL);
#endif

}  // namespace

BENCHMARK_MAIN();
