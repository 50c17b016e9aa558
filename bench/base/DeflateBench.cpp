// PackMemory / UnpackMemory against plain zlib at level 1 on a 50 MB mixed buffer (text, zeros and
// random bytes, as a project with embedded Gerber files and bitmaps holds).
#include "base/Deflate.h"
#include "base/Memory.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// The buffer is built on the first call and then shared, so every benchmark here works on the same
// bytes. The generator's fixed seed keeps them the same from run to run.
const std::vector<unsigned char>& Mixed() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> v;
        v.reserve(50u << 20);
        std::mt19937 rng(1);
        while (v.size() < (50u << 20)) {
            // A line has at most 17 bytes (1 + 5 + 1 + 5 + 5), so one round adds up to 34,000
            // bytes of text, then 20,000 zeros and 10,000 random bytes.
            for (int i = 0; i < 2000; ++i) {
                const std::string line =
                    "X" + std::to_string(rng() % 100000) + "Y" + std::to_string(rng() % 100000) + "D01*\n";
                v.insert(v.end(), line.begin(), line.end());
            }
            v.insert(v.end(), 20000, 0);
            for (int i = 0; i < 10000; ++i)
                v.push_back(static_cast<unsigned char>(rng()));
        }
        // The last round usually overshoots; cutting back gives exactly 52,428,800 bytes, which
        // fits the int32_t sizes passed to PackMemory.
        v.resize(50u << 20);
        return v;
    }();
    return data;
}

void BM_PackMemory(benchmark::State& state) {
    const auto& in = Mixed();
    for (auto _ : state) {
        void* out = nullptr;
        int32_t n = 0;
        PackMemory(in.data(), int32_t(in.size()), &out, &n);
        benchmark::DoNotOptimize(n);
        // Freed in each iteration, so the release counts in the measured time and the buffers do
        // not pile up.
        MemFreeAndNull(&out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_ZlibLevel1(benchmark::State& state) {
    const auto& in = Mixed();
    // Allocated once outside the loop, so the output buffer costs nothing in the timing, unlike in
    // BM_PackMemory.
    std::vector<unsigned char> out(compressBound(uLong(in.size())));
    for (auto _ : state) {
        z_stream z{};
        // Negative window bits select raw deflate, with no zlib header or checksum.
        deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = uInt(in.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FINISH);
        benchmark::DoNotOptimize(z.total_out);
        deflateEnd(&z);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_UnpackMemory(benchmark::State& state) {
    const auto& in = Mixed();
    void* packed = nullptr;
    int32_t n = 0;
    PackMemory(in.data(), int32_t(in.size()), &packed, &n);
    for (auto _ : state) {
        void* out = nullptr;
        int32_t m = 0;
        UnpackMemory(packed, n, &out, &m);
        benchmark::DoNotOptimize(m);
        MemFreeAndNull(&out);
    }
    MemFreeAndNull(&packed);
    // Counts unpacked bytes, so the rate compares directly with the packing benchmarks.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_ZlibInflate(benchmark::State& state) {
    const auto& in = Mixed();
    void* packed = nullptr;
    int32_t n = 0;
    PackMemory(in.data(), int32_t(in.size()), &packed, &n);
    std::vector<unsigned char> out(in.size());
    for (auto _ : state) {
        z_stream z{};
        // Must match the packed stream: -15 expects raw deflate, so a header in PackMemory's
        // output would make inflate fail.
        inflateInit2(&z, -15);
        z.next_in = static_cast<Bytef*>(packed);
        z.avail_in = uInt(n);
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        // One call is enough because the output buffer holds the whole unpacked size.
        inflate(&z, Z_FINISH);
        benchmark::DoNotOptimize(z.total_out);
        inflateEnd(&z);
    }
    MemFreeAndNull(&packed);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

} // namespace

BENCHMARK(BM_PackMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibLevel1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);
