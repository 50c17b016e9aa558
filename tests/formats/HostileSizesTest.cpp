// Files that claim far more memory than they take: a few bytes of Gerber spanning a hundred inches,
// millions of flashes, macros flashed over and over, packed blobs that unpack to gigabytes. Each is
// refused before the memory is taken, saying how much it needed, or loads within the budget.
#include "base/Memory.h"
#include "base/PackedBlob.h"
#include "formats/GerberRaster.h"
#include "tests/formats/HostileGerber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::string kHead = "%FSLAX24Y24*%\n%MOIN*%\n";

// Kilobytes of a line of /proc/self/status ("VmRSS", "VmHWM"); -1 when it cannot be read.
int64_t StatusKb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stoll(line.substr(key.size() + 1));
    return -1;
}

// Megabytes the peak resident size rose by while `work` ran; -1 when the peak cannot be reset.
int64_t PeakGrowthMB(const std::function<void()>& work) {
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        if (!reset.flush())
            return -1;
    }
    const int64_t before = StatusKb("VmRSS");
    work();
    const int64_t peak = StatusKb("VmHWM");
    return before < 0 || peak < 0 ? -1 : (peak - before) / 1024;
}

struct Outcome {
    bool loaded = false;
    std::string message; // the refusal's text where the reader gives one
};

Outcome RenderGerber(const std::string& text) {
    GerberRaster raster;
    raster.Init("hostile.gbr", false);
    MonoRows rows;
    const bool ok =
        raster.LoadFromMemory(text, 1000, 0, false, false, 0) && raster.Render(false, false, &rows);
    return {ok, raster.failure};
}

Outcome UnpackBlob(const std::vector<uint8_t>& blob, int32_t expectedLength) {
    void* out = nullptr;
    int32_t length = 0;
    const bool ok = UnpackPackedBlob(blob.data(), int64_t(blob.size()), &out, &length) == 1;
    MemFreeAndNull(&out);
    return {ok && length == expectedLength, {}};
}

std::string Repeat(const std::string& piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// A blob packed from `n` bytes of a repeating pattern (the input is gone again before it is used).
std::vector<uint8_t> PatternBlob(int32_t n) {
    std::vector<uint8_t> data(static_cast<size_t>(n));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t((i * 7) ^ (i >> 9));
    return MakePackedBlob(data.data(), n);
}

struct BudgetScope {
    explicit BudgetScope(int64_t megabytes) { SetMemoryBudgetMB(megabytes); }
    ~BudgetScope() { SetMemoryBudgetMB(MemoryBudgetDefaultMB); }
};

} // namespace

TEST(HostileSizes, RefusedBeforeTheMemoryIsTakenOrLoadedWithinTheBudget) {
    constexpr int64_t kSmallBudgetMB = 4;
    // Inputs are made before the measurement; the small budget keeps every refusal quick.
    const std::string millionsOfFlashes =
        kHead + "%ADD10C,0.01*%\nD10*\nX0Y0D03*\n" + Repeat("D03*", 2000000);
    std::string macro = "%AMMANY*";
    for (int i = 0; i < 50; ++i)
        macro += "1,1,0.01," + std::to_string(i % 10) + ".0,0*";
    const std::string macroFlashedOften =
        kHead + macro + "%\n%ADD10MANY*%\nD10*\n" + Repeat("X0Y0D03*\n", 20000);
    const std::vector<uint8_t> bigClaim = [] {
        // 32 MB of zeros pack to some 32 KB, eight times the small budget.
        const std::vector<uint8_t> zeros(32u << 20);
        return MakePackedBlob(zeros.data(), int32_t(zeros.size()));
    }();
    std::vector<uint8_t> tinyClaim = MakePackedBlob("abcdefgh", 8);
    tinyClaim[0] = 0xF0, tinyClaim[1] = 0xFF, tinyClaim[2] = 0xFF, tinyClaim[3] = 0x7F;
    const std::vector<uint8_t> validBlob = PatternBlob(12 << 20);
    // At the default budget: refused from a count of the draws before any is stored.
    const std::string flashesAtDefault = kHead + "%ADD10C,0.01*%\nD10*\nX0Y0D03*\n" + Repeat("D03*", 3000000);
    const std::string tracksAtDefault =
        kHead + "%ADD10C,0.01*%\nD10*\nX0Y0D02*\n" + Repeat("X10000Y0D01*X0Y0D01*", 1500000);
    const std::string modalTracksAtDefault =
        kHead + "%ADD10C,0.01*%\nD10*\nX0Y0D02*\nX1D01*\n" + Repeat("X10000*X0*", 1500000);
    const std::string arcsAtDefault =
        kHead + "%ADD10C,0.01*%\nD10*\nG75*\nX0Y0D02*\nG03X0Y0I100D01*\n" + Repeat("I100*", 3000000);
    std::string outline = "%AMBIG*4,1,2000";
    for (int i = 0; i <= 2000; ++i)
        outline += i % 2 == 0 ? ",0.5," + std::to_string(i / 4000.0) : ",-0.5," + std::to_string(i / 4000.0);
    const std::string outlineAtDefault =
        kHead + outline + ",0*%\n%ADD10BIG*%\nD10*\n" + Repeat("X0Y0D03*\n", 40000);
    const std::string macroAtDefault =
        kHead + macro + "%\n%ADD10MANY*%\nD10*\n" + Repeat("X0Y0D03*\n", 100000);
    // Stamps of 2000 dots, each painted over hundreds of times.
    const std::string bigDiscFlashes = kHead + "%ADD10C,2*%\nD10*\n" + GridFlashes(100000);
    const std::string bigDiscTracks = kHead + "%ADD10C,2*%\nD10*\n" + Repeat("X0Y0D02*X100000Y0D01*", 2000);
    const std::string bigDiscArcs = kHead + "%ADD10C,2*%\nD10*\n" + CirclesRoundTheOrigin(20);

    struct Case {
        const char* name;
        int64_t budgetMB;
        bool loads;
        const char* sizeText; // in the refusal's message
        std::function<Outcome()> run;
        int64_t peakMB = 0; // the most the peak may grow by; 0: the budget and some slack
    };
    constexpr int64_t kCountedPeakMB = 200; // the text's copy and the sanitizer's shadow of it
    constexpr const char* kCounted = "objects or more, counted before reading them";
    const std::vector<Case> cases = {
        {"120 inches in 83 bytes", MemoryBudgetDefaultMB, false, "needs 1726 MB",
         [] { return RenderGerber(kHead + "%ADD10C,0.01*%\nD10*\nX0Y0D03*\nX1200000Y1200000D03*\nM02*\n"); }},
        {"a board of 2 inches", MemoryBudgetDefaultMB, true, "",
         [] { return RenderGerber(kHead + "%ADD10C,0.01*%\nD10*\nX0Y0D03*\nX20000Y20000D03*\nM02*\n"); }},
        {"2 million flashes", kSmallBudgetMB, false, kCounted,
         [&] { return RenderGerber(millionsOfFlashes); }},
        {"a macro of 50 circles flashed 20000 times", kSmallBudgetMB, false, kCounted,
         [&] { return RenderGerber(macroFlashedOften); }},
        {"3 million flashes", MemoryBudgetDefaultMB, false, kCounted,
         [&] { return RenderGerber(flashesAtDefault); }, kCountedPeakMB},
        {"3 million tracks", MemoryBudgetDefaultMB, false, kCounted,
         [&] { return RenderGerber(tracksAtDefault); }, kCountedPeakMB},
        {"3 million tracks of coordinates alone", MemoryBudgetDefaultMB, false, kCounted,
         [&] { return RenderGerber(modalTracksAtDefault); }, kCountedPeakMB},
        {"3 million arcs", MemoryBudgetDefaultMB, false, kCounted,
         [&] { return RenderGerber(arcsAtDefault); }, kCountedPeakMB},
        {"an outline of 2000 points flashed 40000 times", MemoryBudgetDefaultMB, false, kCounted,
         [&] { return RenderGerber(outlineAtDefault); }, kCountedPeakMB},
        {"a macro of 50 circles flashed 100000 times", MemoryBudgetDefaultMB, false, kCounted,
         [&] { return RenderGerber(macroAtDefault); }, kCountedPeakMB},
        {"a disc of 2 inches flashed 100000 times", MemoryBudgetDefaultMB, true, "",
         [&] { return RenderGerber(bigDiscFlashes); }},
        {"2000 tracks 10 inches long of a disc of 2 inches", MemoryBudgetDefaultMB, true, "",
         [&] { return RenderGerber(bigDiscTracks); }},
        {"20 circles 31 inches long of a disc of 2 inches", MemoryBudgetDefaultMB, true, "",
         [&] { return RenderGerber(bigDiscArcs); }},
        // A grid of a million by a million copies is refused before it is copied.
        {"step and repeat a million times", MemoryBudgetDefaultMB, false, "step and repeat",
         [] {
             return RenderGerber(kHead + "%SRX1000000Y1000000I0.1J0.1*%\n%ADD10C,0.01*%\nD10*\nX0Y0D03*\n"
                                         "%SR*%\nM02*\n");
         }},
        {"a tiny blob claiming 2 GB", MemoryBudgetDefaultMB, false, "",
         [&] { return UnpackBlob(tinyClaim, 8); }},
        {"a blob of 32 MB of zeros", kSmallBudgetMB, false, "",
         [&] { return UnpackBlob(bigClaim, 32 << 20); }},
        {"a valid blob of 12 MB", MemoryBudgetDefaultMB, true, "",
         [&] { return UnpackBlob(validBlob, 12 << 20); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BudgetScope budget(c.budgetMB);
        Outcome outcome;
        const int64_t grownMB = PeakGrowthMB([&] { outcome = c.run(); });
        EXPECT_EQ(outcome.loaded, c.loads) << outcome.message;
        if (!c.loads && *c.sizeText != '\0') {
            EXPECT_NE(outcome.message.find(c.sizeText), std::string::npos) << outcome.message;
            EXPECT_NE(
                outcome.message.find("more than the memory budget of " + std::to_string(c.budgetMB) + " MB"),
                std::string::npos)
                << outcome.message;
        }
        // Nothing near the claimed size is ever taken (sanitizer shadow and allocator slack included).
        if (grownMB >= 0) {
            EXPECT_LT(grownMB, c.peakMB > 0 ? c.peakMB : c.budgetMB + 96)
                << "peak grew by " << grownMB << " MB";
        }
    }
}

TEST(HostileSizes, BudgetSetting) {
    const BudgetScope restore(MemoryBudgetDefaultMB);
    EXPECT_EQ(MemoryBudgetBytes(), 512ll << 20);
    EXPECT_TRUE(FitsMemoryBudget(512ll << 20));
    EXPECT_FALSE(FitsMemoryBudget((512ll << 20) + 1));
    EXPECT_FALSE(FitsMemoryBudget(-1));
    EXPECT_EQ(MemoryBudgetRefusal("the bitmap", (512ll << 20) + 1),
              "the bitmap needs 513 MB, more than the memory budget of 512 MB (setting \"MemoryBudgetMB\")");
    SetMemoryBudgetMB(0);
    EXPECT_EQ(MemoryBudgetBytes(), 512ll << 20);
    SetMemoryBudgetMB(2048);
    EXPECT_EQ(MemoryBudgetBytes(), 2048ll << 20);
}
