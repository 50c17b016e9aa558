// Loading a vector text of 16,384 characters (the dialog's limit): parse and join, with the peak
// resident memory. The join looks only at paths whose ends lie near, so it stays linear.
#include "bench/PeakMemory.h"
#include "board/StrokeText.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string LongTextFile() {
    std::u16string text;
    for (int i = 0; text.size() < 16384; ++i) {
        text += u"The quick brown fox jumps over the lazy dog 0123456789 ";
        if (i % 2 == 1)
            text += u"\r\n";
    }
    text.resize(16384);
    return VectorTextFileContent(text, VectorTextParams{}, nullptr);
}

void BM_LoadVectorText(benchmark::State& state) {
    const std::string file = LongTextFile();
    for (auto _ : state) {
        StrokeText text("");
        text.ParseText(file);
        text.JoinPaths();
        benchmark::DoNotOptimize(text.PathCount());
    }
    state.counters["peak_MB"] = PeakResidentMegabytes();
    state.counters["bytes"] = double(file.size());
}
BENCHMARK(BM_LoadVectorText)->Unit(benchmark::kMillisecond);

} // namespace
