// What the writers count before they write: the mill program's points, bytes and inches of cutting
// against the program written, the count's stop at a limit, the memory the nesting is charged, and
// what the heap holds against it (metered under the address sanitizer).
#include "base/Memory.h"
#include "import/dxf/DxfDrawing.h"
#include "import/dxf/DxfNest.h"
#include "import/dxf/DxfTextScan.h"
#include "import/dxf/DxfWriters.h"
#include "platform/SystemMemory.h"
#include "tests/dxf/DxfFixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#if defined(__SANITIZE_ADDRESS__)
#define VK_ALLOCATION_METER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VK_ALLOCATION_METER 1
#endif
#endif
#ifdef VK_ALLOCATION_METER
// The sanitizer's allocator interface (GCC ships no header of it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
int __sanitizer_get_ownership(const volatile void* p);
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct BudgetScope {
    explicit BudgetScope(int64_t megabytes) { SetMemoryBudgetMB(megabytes); }
    ~BudgetScope() { SetMemoryBudgetMB(MemoryBudgetDefaultMB); }
};

// Points, bytes and inches of cutting of a written mill program: a cut runs from each point to the
// next unless a "U" (tool up) stands between them.
DxfMillEstimate Measured(const std::string& program) {
    DxfMillEstimate m;
    m.bytes = static_cast<int64_t>(program.size());
    std::istringstream in(program);
    std::string line;
    bool down = false;
    double lx = 0, ly = 0;
    while (std::getline(in, line)) {
        double x = 0, y = 0;
        if (line.rfind("U", 0) == 0) {
            down = false;
        } else if (std::sscanf(line.c_str(), "X%lfY%lf", &x, &y) == 2) {
            ++m.points;
            if (down)
                m.cutInches += std::hypot(x - lx, y - ly);
            lx = x;
            ly = y;
            down = true;
        }
    }
    return m;
}

// A closed polyline of `sides` corners on a circle of radius r about (cx, cy), each side bulging out.
std::string BulgedPolygon(const std::string& layer, double cx, double cy, double r, int sides, double bulge) {
    std::string s = "0\nLWPOLYLINE\n8\n" + layer + "\n90\n" + std::to_string(sides) + "\n70\n1\n";
    for (int i = 0; i < sides; ++i) {
        const double a = 2 * 3.141592653589793 * i / sides;
        s += "10\n" + DxfText::Num(cx + r * std::cos(a)) + "\n20\n" + DxfText::Num(cy + r * std::sin(a)) +
             "\n42\n" + DxfText::Num(bulge) + "\n";
    }
    return s;
}

// The bytes the heap hands out while a meter runs, from the sanitizer's allocator: what is taken
// and freed meanwhile, at its most and at the end (blocks taken before and freed meanwhile count
// below 0).
class AllocationMeter {
public:
    AllocationMeter() {
#ifdef VK_ALLOCATION_METER
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(Taken, Freed) != 0;
        available_ = installed;
#endif
        now_ = peak_ = 0;
        on_ = available_;
    }
    ~AllocationMeter() {
        on_ = false;
    }
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    bool Available() const {
        return available_;
    }
    int64_t Peak() const {
        return peak_;
    }
    int64_t Now() const {
        return now_;
    }

private:
#ifdef VK_ALLOCATION_METER
    static void Taken(const volatile void*, size_t size) {
        if (!on_)
            return;
        now_ += static_cast<int64_t>(size);
        peak_ = std::max(peak_, now_);
    }
    static void Freed(const volatile void* p) {
        if (on_ && p != nullptr && __sanitizer_get_ownership(p))
            now_ -= static_cast<int64_t>(__sanitizer_get_allocated_size(p));
    }
#endif
    bool available_ = false;
    static inline bool on_ = false;
    static inline int64_t now_ = 0, peak_ = 0;
};

} // namespace

TEST(DxfEstimate, TheMillEstimateCountsWhatTheWriterWrites) {
    // Copies stacked on one spot are written once; the travel between chains is no cut; a
    // coordinate is counted with all of its characters.
    struct Case {
        const char* name;
        std::function<void(DxfText&)> make;
        bool useOrigin;
        int64_t points; // 0: not told
        double cutInches;
    };
    const double kPi = 3.141592653589793;
    const Case cases[] = {
        {"a 254 mm square inserted 40,000 times on one spot",
         [](DxfText& t) {
             t.Header("$INSUNITS", 70, "4").Layer("A");
             t.BlockBegin("S", 0, 0)
                 .BlockEntity("LWPOLYLINE", "A",
                              {{90, 4},
                               {70, 1},
                               {10, 0},
                               {20, 0},
                               {10, 254},
                               {20, 0},
                               {10, 254},
                               {20, 254},
                               {10, 0},
                               {20, 254}})
                 .BlockEnd();
             t.Insert("S", "A", {{10, 0}, {20, 0}, {30, 0}, {70, 200}, {71, 200}, {44, 0}, {45, 0}});
         },
         false, 5, 40},
        {"circles 12 inches across arrayed on one spot",
         [](DxfText& t) {
             t.Header("$INSUNITS", 70, "1").Layer("A");
             t.BlockBegin("C", 0, 0)
                 .BlockEntity("CIRCLE", "A", {{10, 0}, {20, 0}, {30, 0}, {40, 6}})
                 .BlockEnd();
             t.Insert("C", "A", {{10, 0}, {20, 0}, {30, 0}, {70, 10}, {71, 10}, {44, 0}, {45, 0}});
         },
         false, 5002, 2 * kPi * 6},
        {"2000 small circles far apart",
         [](DxfText& t) {
             t.Header("$INSUNITS", 70, "1").Layer("A");
             for (int i = 0; i < 2000; ++i)
                 t.Entity("CIRCLE", "A",
                          {{10, i % 2 == 0 ? 0.0 : 20000.0}, {20, 5.0 * i}, {30, 0}, {40, 0.01}});
         },
         false, 2000 * 64, 2000 * 2 * kPi * 0.01},
        {"an outline with arcs about its origin",
         [](DxfText& t) {
             t.Header("$INSUNITS", 70, "1").Layer("A");
             t.RawEntities(BulgedPolygon("A", -3, 2, 140, 7, 0.4));
         },
         true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DxfText t;
        c.make(t);
        auto d = Prepared(t);
        ASSERT_TRUE(d);
        const DxfLayerSet layers{{1, 0}};
        DxfWriteOptions options;
        options.useOrigin = c.useOrigin;
        std::string problem;
        const std::string program = ComposeDxfMillProgram(*d, layers, {}, {}, true, options, &problem);
        ASSERT_NE(program, "") << problem;
        const DxfMillEstimate written = Measured(program);
        const DxfMillEstimate counted = EstimateDxfMillProgram(*d, layers, {}, {}, true, options);
        EXPECT_TRUE(counted.complete);
        EXPECT_EQ(counted.points, written.points);
        EXPECT_NEAR(static_cast<double>(counted.bytes), static_cast<double>(written.bytes),
                    0.02 * written.bytes);
        EXPECT_NEAR(counted.cutInches, written.cutInches, 1e-3 * written.cutInches);
        if (c.points != 0) {
            EXPECT_EQ(written.points, c.points);
            EXPECT_NEAR(written.cutInches, c.cutInches, 1e-3 * c.cutInches);
        }
    }
}

TEST(DxfEstimate, TheMillEstimateStopsOnceALimitIsPassed) {
    // 1000 circles of 10 inches (5 million points, 120 MB) under a budget of 1 MB, and 10,000
    // squares of 100 inches (four million inches, 82 hours): the count ends soon after the limit.
    struct Case {
        const char* name;
        double radius, side, spacing;
        int64_t budgetMB;
        const char* refusal;
        int64_t mostPoints;
        double mostInches;
    };
    const Case cases[] = {
        {"circles beyond the budget", 10, 0, 30, 1, "more than the memory budget of 1 MB", 60000, 1e9},
        {"squares beyond a day of cutting", 0, 100, 101, MemoryBudgetDefaultMB,
         "more than 24 hours of cutting", 1'000'000'000, 1.2e6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DxfText t;
        t.Header("$INSUNITS", 70, "1").Layer("A");
        t.BlockBegin("B", 0, 0);
        if (c.radius > 0)
            t.BlockEntity("CIRCLE", "A", {{10, 0}, {20, 0}, {30, 0}, {40, c.radius}});
        else
            t.BlockEntity("LWPOLYLINE", "A",
                          {{90, 4},
                           {70, 1},
                           {10, 0},
                           {20, 0},
                           {10, c.side},
                           {20, 0},
                           {10, c.side},
                           {20, c.side},
                           {10, 0},
                           {20, c.side}});
        t.BlockEnd();
        const int rows = c.radius > 0 ? 10 : 100;
        t.Insert("B", "A",
                 {{10, 0}, {20, 0}, {30, 0}, {70, 100}, {71, rows}, {44, c.spacing}, {45, c.spacing}});
        auto d = Prepared(t);
        ASSERT_TRUE(d);
        const BudgetScope budget(c.budgetMB);
        const DxfMillEstimate counted = EstimateDxfMillProgram(*d, {{1, 0}}, {}, {}, true, {});
        EXPECT_FALSE(counted.complete);
        EXPECT_LE(counted.points, c.mostPoints);
        EXPECT_LE(counted.cutInches, c.mostInches);
        std::string problem;
        EXPECT_EQ(ComposeDxfMillProgram(*d, {{1, 0}}, {}, {}, true, {}, &problem), "");
        EXPECT_EQ(problem.rfind("the program would hold at least ", 0), 0u) << problem;
        EXPECT_NE(problem.find(c.refusal), std::string::npos) << problem;
    }
}

namespace {

// A "Name:  <n> kB" line of the process's status, in bytes; -1 when it cannot be read.
int64_t StatusBytes(const char* name) {
    std::ifstream in("/proc/self/status");
    const std::string key = std::string(name) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0)
            return std::atoll(line.c_str() + key.size()) * 1024;
    return -1;
}

// What one load of the text takes at most and the need it is charged. The sanitizer's allocator
// meters the heap where it runs; elsewhere a child process loads the text alone and its resident
// set is measured: the memory freed before handed back and the mark of its peak cleared, so the
// peak is the load's. A peak of -1: it cannot be measured.
struct LoadCost {
    int64_t peak = -1, need = 0;
};

LoadCost MeasureLoad(const std::string& text) {
    {
        const AllocationMeter meter;
        if (meter.Available()) {
            const DxfLoadResult r = LoadDxfDrawingFromText(text);
            return {meter.Peak(), r.needBytes};
        }
    }
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        KeepLargeBlocksSeparate();
        ReturnFreeMemoryToSystem();
        LoadCost cost;
        const int64_t base = StatusBytes("VmRSS");
        if (std::ofstream("/proc/self/clear_refs") << "5" && base > 0) {
            const DxfLoadResult r = LoadDxfDrawingFromText(text);
            const int64_t hwm = StatusBytes("VmHWM");
            cost = {hwm > 0 ? hwm - base : -1, r.needBytes};
        }
        const bool sent = write(fds[1], &cost, sizeof cost) == static_cast<ssize_t>(sizeof cost);
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    LoadCost cost;
    const bool got = pid > 0 && read(fds[0], &cost, sizeof cost) == static_cast<ssize_t>(sizeof cost);
    close(fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? cost : LoadCost{};
}

} // namespace

TEST(DxfEstimate, TheGerberNestingIsChargedThePointsItBuilds) {
    // 2000 outlines of 20 bulged sides arrayed, and the same array again on the same spot: an arc of
    // the nesting takes 11 points at this scale, the copies none. Charged 65 points an arc (and the
    // copies), the nesting was refused at more than twice its size.
    DxfText t;
    t.Header("$INSUNITS", 70, "1").Layer("A");
    t.BlockBegin("P", 0, 0).RawBlockEntities(BulgedPolygon("A", 1, 1, 1, 20, 0.1)).BlockEnd();
    for (int copy = 0; copy < 2; ++copy)
        t.Insert("P", "A", {{10, 0}, {20, 0}, {30, 0}, {70, 50}, {71, 40}, {44, 3}, {45, 3}});
    const std::string text = t.Text();
    DxfLoadResult r = LoadDxfDrawingFromText(text);
    ASSERT_TRUE(r.drawing) << r.error;
    DXF_CClass& d = *r.drawing;
    PrepareDxfShapes(d);
    ComputeDrawingExtents(d);
    ASSERT_EQ(d.Shapes.size(), 4000u);
    const BudgetScope budget(12);
    QTemporaryDir dir;
    for (const bool openChains : {false, true}) {
        SCOPED_TRACE(openChains ? "Info.GBR" : "Cut.GBR");
        std::string problem;
        EXPECT_TRUE(WriteDxfGerber(d, dir.filePath("out.gbr").toStdString(), {{1, 0}}, {}, {}, false, false,
                                   openChains, {}, &problem))
            << problem;
    }
}

TEST(DxfEstimate, TheNestingTakesNoMoreThanItIsCharged) {
    // Squares apart in a grid, each a polygon of its own: the polygons' points, what the nesting is
    // charged a chain and the room its sweep asks for hold all it takes. The hash keys it groups the polygons
    // by must be gone before the box tree is made: beside it they took some 26 bytes a polygon beyond the
    // charge.
    constexpr size_t kSquares = 20'000;
    double swept = 0;
    const AllocationMeter meter;
    if (!meter.Available())
        GTEST_SKIP() << "the heap is metered only under the address sanitizer";
    {
        DxfNestPolygons nest;
        nest.points.reserve(4 * kSquares);
        nest.ends.reserve(kSquares);
        for (size_t i = 0; i < kSquares; ++i) {
            const float x = static_cast<float>(i % 200) * 2, y = static_cast<float>(i / 200) * 2;
            for (const PointF& p : {PointF{x, y}, PointF{x + 1, y}, PointF{x + 1, y + 1}, PointF{x, y + 1}})
                nest.points.push_back(p);
            nest.ends.push_back(nest.points.size());
        }
        std::vector<int32_t> depths;
        DxfNestDepths(nest, false, depths, [&](double bytes) {
            swept = std::max(swept, bytes);
            return true;
        });
        EXPECT_EQ(std::count(depths.begin(), depths.end(), 0), static_cast<ptrdiff_t>(kSquares));
    }
    // And the sweep's room, as it was told before it was taken.
    const double charged = 4.0 * kSquares * sizeof(PointF) + kSquares * DxfNestBytesPerChain() + swept;
    EXPECT_LE(static_cast<double>(meter.Peak()), charged);
}

TEST(DxfEstimate, ALargeHatchLeavesNoRoomHeldOnceRead) {
    // A solid hatch of 40,000 corners (80,000 pairs held until it ends) and a line after it: once
    // the drawing is read it holds its lists and little else, not the hatch's pairs.
    std::string hatch = "0\nHATCH\n8\nA\n10\n0\n20\n0\n30\n0\n2\nSOLID\n70\n1\n71\n0\n91\n1\n"
                        "92\n2\n72\n0\n73\n1\n93\n40000\n";
    for (int k = 0; k < 40'000; ++k)
        hatch += "10\n" + std::to_string(k % 200) + "\n20\n" + std::to_string(k / 200) + "\n";
    hatch += "97\n0\n75\n0\n76\n1\n98\n0\n";
    DxfText t;
    t.Layer("A").RawEntities(hatch).Entity("LINE", "A", {{10, 0}, {20, 0}, {11, 1}, {21, 1}});
    const std::string text = t.Text();
    const AllocationMeter meter;
    if (!meter.Available())
        GTEST_SKIP() << "the heap is metered only under the address sanitizer";
    DxfLoadResult r = LoadDxfDrawingFromText(text);
    ASSERT_TRUE(r.drawing) << r.error;
    const DXF_CClass& d = *r.drawing;
    const double lists = static_cast<double>(d.Shapes.capacity() * sizeof(DxfShape) +
                                             d.ElementList.capacity() * sizeof(DxfStoredElement) +
                                             d.Numbers.capacity() * sizeof(double));
    EXPECT_LE(static_cast<double>(meter.Now()), lists + (1 << 20));
}

TEST(DxfEstimate, AHatchIsChargedWhatItHoldsWhileItIsRead) {
    // One hatch of many line edges, and one of a square with many square islands filled to the
    // islands (style 1, so the depth of every loop is found): while it is read and filled, a hatch
    // holds its pairs and its loops beside the drawing. The need charged and the
    // one its first look names hold what the heap handed out (and the program's fixed 2.5 MB at most
    // beside 10 % above it); under a budget below that need the hatch is refused before its boundary
    // is held.
    struct Case {
        const char* name;
        std::string text;
    };
    std::string edges =
        "0\nHATCH\n8\nA\n10\n0\n20\n0\n30\n0\n2\nSOLID\n70\n1\n71\n0\n91\n1\n92\n0\n93\n50000\n";
    for (int k = 0; k < 50'000; ++k) {
        const double a = 2 * 3.141592653589793 * k / 50'000, b = 2 * 3.141592653589793 * (k + 1) / 50'000;
        edges += "72\n1\n10\n" + DxfText::Num(100 * std::cos(a)) + "\n20\n" +
                 DxfText::Num(100 * std::sin(a)) + "\n11\n" + DxfText::Num(100 * std::cos(b)) + "\n21\n" +
                 DxfText::Num(100 * std::sin(b)) + "\n";
    }
    edges += "97\n0\n75\n0\n76\n1\n98\n0\n";
    std::string islands = "0\nHATCH\n8\nA\n10\n0\n20\n0\n30\n0\n2\nSOLID\n70\n1\n71\n0\n91\n20001\n";
    auto square = [&islands](int x, int y, int side) {
        islands += "92\n2\n72\n0\n73\n1\n93\n4\n10\n" + std::to_string(x) + "\n20\n" + std::to_string(y) +
                   "\n10\n" + std::to_string(x + side) + "\n20\n" + std::to_string(y) + "\n10\n" +
                   std::to_string(x + side) + "\n20\n" + std::to_string(y + side) + "\n10\n" +
                   std::to_string(x) + "\n20\n" + std::to_string(y + side) + "\n97\n0\n";
    };
    square(-1, -1, 300);
    for (int i = 0; i < 20'000; ++i)
        square(2 * (i % 142), 2 * (i / 142), 1);
    islands += "75\n1\n76\n1\n98\n0\n";
    const Case cases[] = {{"50,000 line edges", edges}, {"20,000 islands", islands}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DxfText t;
        t.Layer("A").RawEntities(c.text);
        const std::string text = t.Text();
        const DxfScan scan = ScanDxfText(text);
        ASSERT_EQ(scan.error, "");
        const LoadCost cost = MeasureLoad(text);
        if (cost.peak < 0)
            GTEST_SKIP() << "neither the heap nor the resident set can be measured";
        const int64_t peak = cost.peak, need = cost.need;
        constexpr double kFixed = 2.5 * (1 << 20);
        EXPECT_GE(need, peak);
        EXPECT_LE(static_cast<double>(need), 1.1 * static_cast<double>(peak) + kFixed);
        EXPECT_GE(scan.NeedBytes(), peak);
        EXPECT_LE(static_cast<double>(scan.NeedBytes()), 1.1 * static_cast<double>(peak) + kFixed);
        const int64_t budgetMB = (peak >> 20) / 2;
        const BudgetScope budget(budgetMB);
        const AllocationMeter meter;
        const DxfLoadResult refused = LoadDxfDrawingFromText(text);
        EXPECT_FALSE(refused.drawing);
        // It names the need of the whole drawing.
        const size_t at = refused.error.find(" needs ");
        ASSERT_NE(at, std::string::npos) << refused.error;
        EXPECT_GE(std::atof(refused.error.c_str() + at + 7) * (1 << 20), static_cast<double>(peak))
            << refused.error;
        if (meter.Available())
            EXPECT_LE(meter.Peak(), budgetMB << 20);
    }
}

namespace {

// Blocks L0 ... L<levels>: L0 holds ten lines, each further block ten copies of the one before in a
// row; the drawing inserts the last one.
DxfText NestedInserts(int levels) {
    DxfText t;
    t.Layer("A");
    t.BlockBegin("L0", 0, 0);
    for (int i = 0; i < 10; ++i)
        t.BlockEntity("LINE", "A", {{10, i}, {20, 0}, {11, i}, {21, 1}});
    t.BlockEnd();
    for (int level = 1; level <= levels; ++level) {
        t.BlockBegin("L" + std::to_string(level), 0, 0);
        t.RawBlockEntities("0\nINSERT\n8\nA\n2\nL" + std::to_string(level - 1) +
                           "\n10\n0\n20\n0\n30\n0\n70\n10\n71\n1\n44\n" + DxfText::Num(std::pow(10, level)) +
                           "\n45\n0\n");
        t.BlockEnd();
    }
    t.Insert("L" + std::to_string(levels), "A", {{10, 0}, {20, 0}, {30, 0}});
    return t;
}

} // namespace

TEST(DxfEstimate, TheFirstLookCountsWhatTheReaderStores) {
    // Each block definition holds its inserts' copies, and the drawing its own; a bulge makes an arc
    // and a closed polyline ends on its first vertex again; a solid hatch's paths are closed chains
    // (a pattern hatch is not drawn).
    struct Case {
        const char* name;
        std::string text;
    };
    DxfText later;
    later.Layer("A");
    later.BlockBegin("OUTER", 0, 0)
        .RawBlockEntities("0\nINSERT\n8\nA\n2\ninner\n10\n0\n20\n0\n30\n0\n70\n3\n71\n2\n44\n5\n45\n5\n")
        .BlockEnd();
    later.BlockBegin("INNER", 0, 0).BlockEntity("CIRCLE", "A", {{10, 0}, {20, 0}, {40, 1}}).BlockEnd();
    later.Insert("OUTER", "A", {{10, 0}, {20, 0}, {30, 0}, {70, 4}, {71, 1}, {44, 40}});
    DxfText loop;
    loop.Layer("A");
    loop.BlockBegin("SELF", 0, 0)
        .BlockEntity("LINE", "A", {{10, 0}, {20, 0}, {11, 1}, {21, 1}})
        .RawBlockEntities("0\nINSERT\n8\nA\n2\nSELF\n10\n5\n20\n0\n30\n0\n")
        .BlockEnd();
    loop.Insert("SELF", "A", {{10, 0}, {20, 0}, {30, 0}});
    DxfText bulged;
    bulged.Layer("A");
    bulged.BlockBegin("P", 0, 0).RawBlockEntities(BulgedPolygon("A", 1, 1, 1, 6, 0.2)).BlockEnd();
    bulged.Insert("P", "A", {{10, 0}, {20, 0}, {30, 0}, {70, 5}, {71, 4}, {44, 3}, {45, 3}});
    bulged.RawEntities(BulgedPolygon("A", -9, -9, 2, 5, -0.5));
    auto hatch = [](const std::string& paths, int count, bool solid, const char* z) {
        return std::string("0\nHATCH\n8\nA\n10\n0\n20\n0\n30\n") + z + "\n210\n0\n220\n0\n230\n1\n2\n" +
               (solid ? "SOLID\n70\n1" : "ANSI31\n70\n0") + "\n71\n0\n91\n" + std::to_string(count) + "\n" +
               paths + "75\n0\n76\n1\n98\n1\n10\n0\n20\n0\n";
    };
    const std::string polyline = "92\n2\n72\n1\n73\n1\n93\n4\n10\n0\n20\n0\n42\n0."
                                 "5\n10\n4\n20\n0\n10\n4\n20\n4\n10\n0\n20\n4\n97\n0\n";
    std::string lines = "92\n1\n93\n4\n";
    for (const char* edge : {"10\n1\n20\n1\n11\n3\n21\n1\n", "10\n3\n20\n1\n11\n3\n21\n3\n",
                             "10\n3\n20\n3\n11\n1\n21\n3\n", "10\n1\n20\n3\n11\n1\n21\n1\n"})
        lines += std::string("72\n1\n") + edge;
    lines += "97\n0\n";
    const std::string circle = "92\n0\n93\n1\n72\n2\n10\n2\n20\n2\n40\n0.5\n50\n0\n51\n360\n73\n1\n97\n0\n";
    DxfText hatches;
    hatches.Layer("A");
    hatches.BlockBegin("H", 0, 0).RawBlockEntities(hatch(polyline + circle, 2, true, "0")).BlockEnd();
    hatches.Insert("H", "A", {{10, 0}, {20, 0}, {30, 0}, {70, 3}, {71, 1}, {44, 10}});
    hatches.RawEntities(hatch(lines + circle, 2, true, "0") + hatch(polyline + circle, 2, true, "2") +
                        hatch(polyline, 1, false, "0"));
    const Case cases[] = {
        {"three levels of arrays", NestedInserts(3).Text()},
        {"solid hatches of polyline and edge paths, arrayed and at an elevation", hatches.Text()},
        {"closed polylines with bulges, arrayed", bulged.Text()},
        {"a block inserted before its definition", later.Text()},
        {"a block inserting itself", loop.Text()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DxfScan scan = ScanDxfText(c.text);
        ASSERT_EQ(scan.error, "");
        DxfLoadResult r = LoadDxfDrawingFromText(c.text);
        ASSERT_TRUE(r.drawing) << r.error;
        EXPECT_EQ(scan.elements, static_cast<int64_t>(r.drawing->ElementList.size()));
        EXPECT_EQ(scan.numbers, static_cast<int64_t>(r.drawing->Numbers.size()));
    }
}

TEST(DxfEstimate, NestedInsertsBeyondTheBudgetAreRefusedAtOnceWithTheirWholeNeed) {
    // 3.7 KB of six levels of inserts make ten million lines (and each block definition holds its
    // copies: 21,111,110 lines in all): the first look names what they need, before any copy is made.
    const std::string text = NestedInserts(6).Text();
    const DxfScan scan = ScanDxfText(text);
    EXPECT_EQ(scan.elements, 2 * 21'111'110);
    const BudgetScope budget(64);
    const DxfLoadResult r = LoadDxfDrawingFromText(text);
    EXPECT_FALSE(r.drawing);
    EXPECT_EQ(r.error.rfind("The DXF drawing (", 0), 0u) << r.error;
    // The blocks hold 11,111,110 of the lines, until the drawing is read and joined.
    EXPECT_EQ(r.needBytes, DxfModelBytes({.elements = 2 * 21'111'110.0,
                                          .numbers = 4 * 21'111'110.0,
                                          .chains = 21'111'110.0,
                                          .textBytes = static_cast<double>(text.size()),
                                          .blockElements = 2 * 11'111'110.0,
                                          .blockChains = 11'111'110.0}));
}

TEST(DxfEstimate, NestedInsertsAreChargedWhatTheirFirstLookNamed) {
    // Four levels: the drawing's 100,000 lines joined and written, the blocks' 111,110 only held
    // while it is read. Under a budget of the need the first look names, the drawing is placed
    // without a refusal part way and charged that same need.
    const std::string text = NestedInserts(4).Text();
    const DxfScan scan = ScanDxfText(text);
    ASSERT_EQ(scan.error, "");
    EXPECT_EQ(scan.blockShapes, 111'110);
    EXPECT_EQ(scan.blockElements, 2 * 111'110);
    const BudgetScope budget((scan.NeedBytes() >> 20) + 1);
    const DxfLoadResult r = LoadDxfDrawingFromText(text);
    ASSERT_TRUE(r.drawing) << r.error;
    EXPECT_EQ(r.drawing->Shapes.size(), 100'000u);
    EXPECT_EQ(r.needBytes, scan.NeedBytes());
}

TEST(DxfEstimate, TheNeedOfADrawingHoldsTheNestingOfItsOutlines) {
    // Arrays of a few bytes whose nesting polygons outweigh the drawing: circles (64 points each)
    // and outlines of 200 sides. Under a budget of what the load charged, every file is written.
    struct Case {
        const char* name;
        std::string block;
    };
    std::string polygon = "0\nLWPOLYLINE\n8\nA\n90\n200\n70\n1\n";
    for (int k = 0; k < 200; ++k)
        polygon += "10\n0." + std::to_string(k % 2) + "\n20\n" + DxfText::Num(k * 0.01) + "\n";
    const Case cases[] = {
        {"an array of circles", "0\nCIRCLE\n8\nA\n10\n0\n20\n0\n40\n0.001\n"},
        {"an array of many-sided outlines", polygon},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DxfText t;
        t.Header("$INSUNITS", 70, "1").Layer("A");
        t.BlockBegin("B", 0, 0).RawBlockEntities(c.block).BlockEnd();
        t.Insert("B", "A", {{10, 0}, {20, 0}, {30, 0}, {70, 100}, {71, 50}, {44, 3}, {45, 300}});
        DxfLoadResult r = LoadDxfDrawingFromText(t.Text());
        ASSERT_TRUE(r.drawing) << r.error;
        DXF_CClass& d = *r.drawing;
        PrepareDxfShapes(d);
        ComputeDrawingExtents(d);
        const BudgetScope budget((r.needBytes >> 20) + 1);
        const DxfLayerSet layers{{1, 0}};
        QTemporaryDir dir;
        for (const bool openChains : {false, true}) {
            std::string problem;
            EXPECT_TRUE(WriteDxfGerber(d, dir.filePath("out.gbr").toStdString(), layers, {}, {}, false, false,
                                       openChains, {}, &problem))
                << problem;
        }
        std::string problem;
        EXPECT_TRUE(
            WriteDxfMillProgram(d, dir.filePath("out.pnc").toStdString(), layers, {}, {}, true, {}, &problem))
            << problem;
    }
}

TEST(DxfEstimate, TheNeedHoldsWhatTheWritersTakeWhereTheNestingOutweighsTheJoin) {
    // An array of 20,000 small circles: each is one element of the drawing, but 64 points of the
    // nesting's polygons, so the files' stage takes far more than the join's. The need charged holds
    // the drawing's lists with the most the heap handed out while each file was written.
    DxfText t;
    t.Header("$INSUNITS", 70, "1").Layer("A");
    t.BlockBegin("B", 0, 0).RawBlockEntities("0\nCIRCLE\n8\nA\n10\n0\n20\n0\n40\n0.001\n").BlockEnd();
    t.Insert("B", "A", {{10, 0}, {20, 0}, {30, 0}, {70, 200}, {71, 100}, {44, 0.01}, {45, 0.01}});
    DxfLoadResult r = LoadDxfDrawingFromText(t.Text());
    ASSERT_TRUE(r.drawing) << r.error;
    DXF_CClass& d = *r.drawing;
    PrepareDxfShapes(d);
    ComputeDrawingExtents(d);
    ASSERT_EQ(d.Shapes.size(), 20'000u);
    const double lists = static_cast<double>(d.Shapes.capacity() * sizeof(DxfShape) +
                                             d.ElementList.capacity() * sizeof(DxfStoredElement) +
                                             d.Numbers.capacity() * sizeof(double));
    const DxfLayerSet layers{{1, 0}};
    QTemporaryDir dir;
    const std::string out = dir.filePath("out").toStdString();
    const std::function<bool()> writers[] = {
        [&] { return WriteDxfGerber(d, out, layers, {}, {}, false, false, false, {}); },
        [&] { return WriteDxfGerber(d, out, layers, {}, {}, false, false, true, {}); },
        [&] { return WriteDxfMillProgram(d, out, layers, {}, {}, true, {}); },
    };
    for (size_t w = 0; w < std::size(writers); ++w) {
        SCOPED_TRACE(w);
        const AllocationMeter meter;
        if (!meter.Available())
            GTEST_SKIP() << "the heap is metered only under the address sanitizer";
        ASSERT_TRUE(writers[w]());
        EXPECT_GE(static_cast<double>(r.needBytes), lists + static_cast<double>(meter.Peak()));
    }
}

TEST(DxfEstimate, TheFirstLookOfLinesNamesWhatTheirJoinTakes) {
    // 100,000 lines all on one spot, and 100,000 lines end to end: their ends fall in two cells of
    // the join and in 100,001. The need the first look names
    // holds what the heap hands out while the drawing is read and joined (with the program's fixed
    // 2.5 MB at most beside 10 % above it), so the drawing is not refused for a join it will not
    // make; under a smaller budget the refusal names that need.
    struct Case {
        const char* name;
        bool endToEnd;
    };
    const Case cases[] = {{"stacked", false}, {"end to end", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string lines;
        for (int i = 0; i < 100'000; ++i) {
            const std::string x1 = c.endToEnd ? std::to_string(i) : "0",
                              x2 = c.endToEnd ? std::to_string(i + 1) : "1";
            lines += "0\nLINE\n8\nA\n10\n" + x1 + "\n20\n0\n11\n" + x2 + "\n21\n" + (c.endToEnd ? "0" : "1") +
                     "\n";
        }
        DxfText t;
        t.Layer("A").RawEntities(lines);
        const std::string text = t.Text();
        const DxfScan scan = ScanDxfText(text);
        ASSERT_EQ(scan.error, "");
        int64_t peak = 0;
        {
            const AllocationMeter meter;
            if (!meter.Available())
                GTEST_SKIP() << "the heap is metered only under the address sanitizer";
            DxfLoadResult r = LoadDxfDrawingFromText(text);
            ASSERT_TRUE(r.drawing) << r.error;
            PrepareDxfShapes(*r.drawing);
            peak = meter.Peak();
        }
        constexpr double kFixed = 2.5 * (1 << 20);
        EXPECT_GE(scan.NeedBytes(), peak);
        EXPECT_LE(static_cast<double>(scan.NeedBytes()), 1.1 * static_cast<double>(peak) + kFixed);
        {
            // Nor is it refused as it is read, for the join it will not make.
            const BudgetScope budget((scan.NeedBytes() >> 20) + 1);
            const DxfLoadResult r = LoadDxfDrawingFromText(text);
            EXPECT_TRUE(r.drawing) << r.error;
        }
        const BudgetScope budget((peak >> 20) / 2);
        const DxfLoadResult refused = LoadDxfDrawingFromText(text);
        EXPECT_FALSE(refused.drawing);
        const size_t at = refused.error.find(" needs ");
        ASSERT_NE(at, std::string::npos) << refused.error;
        const double named = std::atof(refused.error.c_str() + at + 7) * (1 << 20);
        EXPECT_GE(named, static_cast<double>(peak)) << refused.error;
        EXPECT_LE(named, 1.1 * static_cast<double>(peak) + kFixed + (1 << 20)) << refused.error;
    }
}

TEST(DxfEstimate, TheFirstLookOfFilledCornersNamesWhatTheyTake) {
    // 50,000 four-corner outlines apart, as SOLIDs and as TRACEs: each is read as a closed chain of
    // five points. The need the first look names holds what the heap hands out while the drawing is
    // read and joined (it holds the writers' share too, so only its floor is checked here).
    for (const char* kind : {"SOLID", "TRACE"}) {
        SCOPED_TRACE(kind);
        std::string shapes;
        for (int i = 0; i < 50'000; ++i) {
            const std::string x = std::to_string(2 * i), x1 = std::to_string(2 * i + 1);
            shapes += std::string("0\n") + kind + "\n8\nA\n10\n" + x + "\n20\n0\n11\n" + x1 +
                      "\n21\n0\n12\n" + x + "\n22\n1\n13\n" + x1 + "\n23\n1\n";
        }
        DxfText t;
        t.Layer("A").RawEntities(shapes);
        const std::string text = t.Text();
        const DxfScan scan = ScanDxfText(text);
        ASSERT_EQ(scan.error, "");
        int64_t peak = 0;
        {
            const AllocationMeter meter;
            if (!meter.Available())
                GTEST_SKIP() << "the heap is metered only under the address sanitizer";
            DxfLoadResult r = LoadDxfDrawingFromText(text);
            ASSERT_TRUE(r.drawing) << r.error;
            PrepareDxfShapes(*r.drawing);
            ASSERT_EQ(r.drawing->Shapes.size(), 50'000u);
            peak = meter.Peak();
        }
        EXPECT_GE(scan.NeedBytes(), peak);
    }
}

TEST(DxfEstimate, TheJoinIsCountedBeforeItRuns) {
    // Lines (x1, y1, x2, y2) on layer A: the cells their ends fall in and the chains the join leaves.
    struct Case {
        const char* name;
        std::vector<std::array<double, 4>> lines;
        int64_t cells, chains;
    };
    const Case cases[] = {
        {"lines apart", {{0, 0, 1, 0}, {0, 5, 1, 5}}, 4, 2},
        {"a star of six",
         {{0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, -1, 0}, {0, 0, 0, -1}, {0, 0, 1, 1}, {0, 0, -1, -1}},
         7,
         3},
        // The reader links the bottom and the left side as it meets them.
        {"a square out of order", {{1, 1, 0, 1}, {0, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 1, 1}}, 3, 1},
        {"a path with a branch", {{0, 0, 1, 0}, {1, 0, 2, 0}, {1, 0, 1, 1}}, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DxfText t;
        t.Layer("A");
        for (const auto& l : c.lines)
            t.Entity("LINE", "A", {{10, l[0]}, {20, l[1]}, {11, l[2]}, {21, l[3]}});
        t.Entity("CIRCLE", "A", {{10, 9}, {20, 9}, {40, 1}});
        DxfLoadResult r = LoadDxfDrawingFromText(t.Text());
        ASSERT_TRUE(r.drawing) << r.error;
        const DxfJoinCount count = CountDxfJoin(*r.drawing);
        EXPECT_EQ(count.cells, c.cells);
        EXPECT_EQ(count.chains, c.chains + 1); // and the circle
        PrepareDxfShapes(*r.drawing);
        EXPECT_EQ(static_cast<int64_t>(r.drawing->Shapes.size()), count.chains);
    }
}

TEST(DxfEstimate, AHatchIsRefusedOnlyWhereTheNeedItIsChargedPassesTheBudget) {
    // A square holding 100 islands (12 KB of text), and one holding 10,000: under a budget of their
    // need (rounded up to a megabyte) each is read; under one below it each is refused, naming a
    // need above that budget and no more than the need charged when it is read.
    for (const int islands : {100, 10'000}) {
        SCOPED_TRACE(islands);
        const int side = static_cast<int>(std::ceil(std::sqrt(islands)));
        std::string hatch = "0\nHATCH\n8\nA\n10\n0\n20\n0\n30\n0\n2\nSOLID\n70\n1\n71\n0\n91\n" +
                            std::to_string(islands + 1) + "\n";
        auto square = [&hatch](int x, int y, int s) {
            hatch += "92\n2\n72\n0\n73\n1\n93\n4\n10\n" + std::to_string(x) + "\n20\n" + std::to_string(y) +
                     "\n10\n" + std::to_string(x + s) + "\n20\n" + std::to_string(y) + "\n10\n" +
                     std::to_string(x + s) + "\n20\n" + std::to_string(y + s) + "\n10\n" + std::to_string(x) +
                     "\n20\n" + std::to_string(y + s) + "\n97\n0\n";
        };
        square(-1, -1, 2 * side + 1);
        for (int i = 0; i < islands; ++i)
            square(2 * (i % side), 2 * (i / side), 1);
        hatch += "75\n0\n76\n1\n98\n0\n";
        DxfText t;
        t.Layer("A").RawEntities(hatch);
        const std::string text = t.Text();
        const int64_t need = LoadDxfDrawingFromText(text).needBytes;
        ASSERT_GT(need, 0);
        const int64_t needMB = (need + (1 << 20) - 1) >> 20;
        {
            const BudgetScope budget(needMB);
            const DxfLoadResult r = LoadDxfDrawingFromText(text);
            EXPECT_TRUE(r.drawing) << r.error;
        }
        const BudgetScope budget(needMB - 1);
        const DxfLoadResult refused = LoadDxfDrawingFromText(text);
        ASSERT_FALSE(refused.drawing);
        const size_t at = refused.error.find(" needs ");
        ASSERT_NE(at, std::string::npos) << refused.error;
        const int64_t named = std::atoll(refused.error.c_str() + at + 7);
        EXPECT_GT(named, needMB - 1) << refused.error;
        EXPECT_LE(named, needMB) << refused.error;
    }
}

TEST(DxfEstimate, AHatchWhoseLoopsAreNestedIsChargedItsMeasuredPeakInEveryBuild) {
    // A solid hatch of one path of 50,000 corners round a small island, each side a quarter circle
    // (bulge tan 22.5 degrees), filled to the island (so the depth of each loop is found from their
    // outlines, nine points a side): while it is read and nested, its pairs, elements, outlines and
    // the sweep's lists are held beside the text. The need charged holds the most the load took,
    // metered by the heap or by the resident set.
    constexpr int kCorners = 50'000;
    std::string hatch = "0\nHATCH\n8\nA\n10\n0\n20\n0\n30\n0\n2\nSOLID\n70\n1\n71\n0\n91\n2\n"
                        "92\n3\n72\n1\n73\n1\n93\n" +
                        std::to_string(kCorners) + "\n";
    char corner[80];
    for (int k = 0; k < kCorners; ++k) {
        const double a = 2 * 3.141592653589793 * k / kCorners;
        std::snprintf(corner, sizeof corner, "10\n%.4f\n20\n%.4f\n42\n0.41421356\n", 1000 * std::cos(a),
                      1000 * std::sin(a));
        hatch += corner;
    }
    hatch +=
        "97\n0\n92\n2\n72\n0\n73\n1\n93\n4\n10\n0\n20\n0\n10\n1\n20\n0\n10\n1\n20\n1\n10\n0\n20\n1\n97\n0\n"
        "75\n1\n76\n1\n98\n0\n";
    DxfText t;
    t.Layer("A").RawEntities(hatch);
    const LoadCost cost = MeasureLoad(t.Text());
    if (cost.peak < 0)
        GTEST_SKIP() << "neither the heap nor the resident set can be measured";
    EXPECT_GE(cost.need, cost.peak);
}

TEST(DxfEstimate, TheFirstLookOfNestedRingsNamesWhatTheirSweepHolds) {
    // A hatch of 20,000 concentric square rings filled to the second (style 1): the sweep that
    // nests them holds two runs of edges and two upright sides of every ring at once, which the
    // need the first look names counts from the rings' spans along x (a refusal names no less than
    // the load is charged and than the heap handed out).
    constexpr int kRings = 20'000;
    std::string hatch =
        "0\nHATCH\n8\nA\n10\n0\n20\n0\n30\n0\n2\nSOLID\n70\n1\n71\n0\n91\n" + std::to_string(kRings) + "\n";
    for (int i = 1; i <= kRings; ++i) {
        const std::string lo = std::to_string(-i), hi = std::to_string(i);
        hatch += "92\n2\n72\n0\n73\n1\n93\n4\n10\n" + lo + "\n20\n" + lo + "\n10\n" + hi + "\n20\n" + lo +
                 "\n10\n" + hi + "\n20\n" + hi + "\n10\n" + lo + "\n20\n" + hi + "\n97\n0\n";
    }
    hatch += "75\n1\n76\n1\n98\n0\n";
    DxfText t;
    t.Layer("A").RawEntities(hatch);
    const std::string text = t.Text();
    const DxfScan scan = ScanDxfText(text);
    ASSERT_EQ(scan.error, "");
    const LoadCost cost = MeasureLoad(text);
    EXPECT_GE(scan.NeedBytes(), cost.need);
    if (cost.peak < 0)
        GTEST_SKIP() << "neither the heap nor the resident set can be measured";
    EXPECT_GE(scan.NeedBytes(), cost.peak);
}
