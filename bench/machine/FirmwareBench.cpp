// A full 1 MiB controller image: its S-record text read into a flash image, and the image cut
// into flash records. Large blocks (64 KiB and more) are counted per iteration: each step should
// take one.
#include "bench/AllocationCounter.h"
#include "machine/link/FirmwareRecords.h"
#include "machine/link/SRecord.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

// Makes one repeatable image and times two steps on it separately: reading its text form back into
// bytes, and building records straight from the bytes. The input is prepared before the timed
// loop, while each iteration starts with empty outputs, so their blocks are requested and counted
// anew. A fixed seed drives the generator, and its top byte is taken modulo 255, so values run
// from 0 to 254 and 0xFF does not occur.
std::vector<uint8_t> FullImage() {
    std::vector<uint8_t> image(srec::LargeImageBytes);
    uint32_t seed = 7;
    for (uint8_t& b : image) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t((seed >> 24) % 0xFF);
    }
    return image;
}

std::string ImageText(const std::vector<uint8_t>& image) {
    std::string text;
    // Two hex digits per byte, plus 16 characters per 32-byte line: type, count, address and
    // checksum take 12 of them, the rest is room for the line end.
    text.reserve(image.size() * 2 + image.size() / 32 * 16);
    // subspan needs 32 bytes left at every step, so the image size must be a multiple of 32.
    for (size_t at = 0; at < image.size(); at += 32)
        text += srec::FormatSRecordLine(2, uint32_t(at), std::span(image).subspan(at, 32));
    text += srec::FormatSRecordLine(8, 0, {});
    return text;
}

void BM_ReadSRecordImage1MiB(benchmark::State& state) {
    const std::string text = ImageText(FullImage());
    long allocations = 0;
    for (auto _ : state) {
        std::vector<uint8_t> image;
        const int64_t before = LargeAllocationCount();
        if (!srec::LoadSRecordText(text, srec::FileReader::Any1MiB, image))
            state.SkipWithError("the text did not read");
        allocations += LargeAllocationCount() - before;
        benchmark::DoNotOptimize(image.data());
    }
    state.counters["large_allocs"] =
        benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    // The rate counts characters of text, more than twice the bytes of the image.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReadSRecordImage1MiB)->Unit(benchmark::kMillisecond);

void BM_BuildFlashRecords1MiB(benchmark::State& state) {
    const std::vector<uint8_t> image = FullImage();
    long allocations = 0;
    for (auto _ : state) {
        FirmwareRecordList list;
        FlashRecordCounts counts;
        const int64_t before = LargeAllocationCount();
        BuildControllerFlashRecords(image, list, counts);
        allocations += LargeAllocationCount() - before;
        benchmark::DoNotOptimize(list.bytes.data());
    }
    state.counters["large_allocs"] =
        benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BuildFlashRecords1MiB)->Unit(benchmark::kMillisecond);

} // namespace
