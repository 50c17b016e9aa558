// Gerber drill layers turned into Excellon: tool lines and slot lines of small fixtures, and on
// real drill layers written as Gerber our reader and gerbv read the hole file to the flashes.
#include "viewer/GerberToDrill.h"
#include "GerbvReference.h"
#include "base/KeyedArray.h"
#include "board/PlotContext.h"
#include "formats/Excellon.h"
#include "formats/GerberRaster.h"
#include "formats/PrimitiveList.h"
#include "viewer/LayerPreview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("vk-g2d-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

std::string ReadAll(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<DrillHit> Holes(const std::string& path) {
    ExcellonReader r;
    r.Init(path, 0);
    std::vector<DrillHit> out;
    if (!r.Load() || r.hits() == nullptr)
        return out;
    for (int32_t i = 0; i < r.hits()->Count(); ++i)
        out.push_back(*static_cast<const DrillHit*>(r.hits()->PayloadAt(i)));
    return out;
}

} // namespace

TEST(GerberToDrill, ToolLinesAndSlotLines) {
    Scratch s;
    const std::string gerber = (s.dir / "holes.gbr").string();
    std::ofstream(gerber) << "%FSLAX24Y24*%\n%MOMM*%\n%ADD10C,0.8*%\n%ADD11C,1.0*%\n%ADD12R,1X1*%\n"
                             "D10*\nX10000Y20000D03*\nX30000Y20000D03*\nD11*\nX50000Y5000D03*\n"
                             "D12*\nX0Y0D03*\nM02*\n";
    LayerPreview p;
    ASSERT_TRUE(p.LoadGerber(gerber, 0));
    bool holeWritten = false;
    EXPECT_TRUE(GerberLayerToExcellon(p, gerber, &holeWritten));
    EXPECT_TRUE(holeWritten);
    const std::string holes = ReadAll(DrillFileNameFor(gerber));
    EXPECT_EQ(holes, "M48\r\nINCH\r\nT01C0.031496\r\nT02C0.039370\r\n%\r\nT01\r\nX0.039370Y0.078740\r\n"
                     "X0.118110Y0.078740\r\nT02\r\nX0.196850Y0.019685\r\nM30\r\n");
    EXPECT_EQ(ReadAll(SlotFileNameFor(gerber)), "M48\r\nINCH\r\n%\r\nM30\r\n");

    // A stroke of a round aperture is a slot; Y keeps the file's direction.
    const std::string stroke = (s.dir / "slot.gbr").string();
    std::ofstream(stroke)
        << "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.05*%\nD10*\nX0Y5000D02*\nX10000Y5000D01*\nM02*\n";
    LayerPreview q;
    ASSERT_TRUE(q.LoadGerber(stroke, 0));
    EXPECT_TRUE(GerberLayerToExcellon(q, stroke, nullptr));
    EXPECT_EQ(
        ReadAll(SlotFileNameFor(stroke)),
        "M48\r\nINCH\r\nT01C0.050000\r\n%\r\nT01\r\nX0.000000Y0.500000G85X1.000000Y0.500000\r\nM30\r\n");
    EXPECT_EQ(ReadAll(DrillFileNameFor(stroke)), "M48\r\nINCH\r\n%\r\nM30\r\n");

    // A layer without round flashes or strokes writes nothing.
    const std::string none = (s.dir / "none.gbr").string();
    std::ofstream(none) << "%FSLAX24Y24*%\n%MOIN*%\n%ADD10R,0.05X0.05*%\nD10*\nX0Y5000D03*\nM02*\n";
    LayerPreview r;
    ASSERT_TRUE(r.LoadGerber(none, 0));
    EXPECT_FALSE(GerberLayerToExcellon(r, none, nullptr));
    EXPECT_FALSE(fs::exists(DrillFileNameFor(none)));
}

TEST(GerberToDrill, ErasedPreviewStillConvertsTheFileAsParsed) {
    Scratch s;
    const std::string gerber = (s.dir / "erased.gbr").string();
    std::ofstream(gerber)
        << "%FSLAX24Y24*%\n%MOMM*%\n%ADD10C,0.8*%\nD10*\nX10000Y20000D03*\nX30000Y20000D03*\nM02*\n";
    LayerPreview p;
    ASSERT_TRUE(p.LoadGerber(gerber, 0));
    ASSERT_TRUE(GerberLayerToExcellon(p, gerber, nullptr));
    const std::string before = ReadAll(DrillFileNameFor(gerber));
    // The viewer's erase marks a flash and deletes it from the preview's own list.
    PrimitiveList& list = *p.Plot()->primitives;
    ASSERT_EQ(list.Count(), 2);
    list.SetMark(0, 1);
    ASSERT_TRUE(p.Plot()->PushUndoAndDeleteMarked());
    ASSERT_EQ(list.Count(), 1);
    fs::remove(DrillFileNameFor(gerber));
    ASSERT_TRUE(GerberLayerToExcellon(p, gerber, nullptr));
    EXPECT_EQ(ReadAll(DrillFileNameFor(gerber)), before);
}

TEST(GerberToDrill, CorpusDrillLayersReadBackToTheFlashes) {
    const fs::path corpus = fs::path(VK_CORPUS_DIR) / "drill/gerbonara";
    if (!fs::is_directory(corpus))
        GTEST_SKIP() << "no corpus";
    Scratch s;
    for (const char* name : {"upverter/design_export.xln", "fab-3000/drl"}) {
        SCOPED_TRACE(name);
        const fs::path copy = s.dir / fs::path(name).filename();
        fs::copy_file(corpus / name, copy, fs::copy_options::overwrite_existing);
        LayerPreview p;
        ASSERT_TRUE(p.LoadGerber(copy.string(), 0));
        ASSERT_TRUE(GerberLayerToExcellon(p, copy.string(), nullptr));
        // The flashes' centres and diameters, from a parse at 10,000 dpi.
        GerberRaster fine;
        fine.Init(copy.string(), false);
        ASSERT_TRUE(fine.Load(10000, 0, false, false, 0));
        std::vector<std::pair<double, double>> flashes;
        const PrimitiveList& prims = fine.GetGerber()->Primitives();
        for (int32_t i = 0; i < prims.Count(); ++i) {
            const PlotPrimitive record = prims.At(i);
            const PlotPrimitive* q = &record;
            if (q->drawType != kDrawArc && q->kind == 1 && q->regionFlag == 0 && q->x == q->x1 &&
                q->y == q->y1)
                flashes.emplace_back(q->x / 10000, -q->y / 10000);
        }
        const std::vector<DrillHit> ours = Holes(DrillFileNameFor(copy.string()));
        ASSERT_EQ(ours.size(), flashes.size());
        ASSERT_FALSE(ours.empty());
        // Holes are grouped by tool: every hole is one of the flashes (the reader keeps Y pointing
        // down, as the board model draws it).
        for (const DrillHit& h : ours) {
            const bool found = std::any_of(flashes.begin(), flashes.end(), [&](const auto& f) {
                return std::fabs(f.first - h.startX) < 1e-5 && std::fabs(f.second + h.startY) < 1e-5;
            });
            EXPECT_TRUE(found) << h.startX << "," << h.startY;
        }
        if (GerbvPath().empty())
            continue;
        // gerbv reads the file to the same holes and diameters (its export keeps four decimals of a
        // position and three of a diameter).
        const std::string back = (s.dir / "gerbv.drl").string();
        ASSERT_TRUE(GerbvExport(DrillFileNameFor(copy.string()), "drill", back));
        const std::vector<DrillHit> theirs = Holes(back);
        ASSERT_EQ(theirs.size(), ours.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            EXPECT_NEAR(theirs[i].startX, ours[i].startX, 0.6e-4);
            EXPECT_NEAR(theirs[i].startY, ours[i].startY, 0.6e-4);
            EXPECT_NEAR(theirs[i].diameter, ours[i].diameter, 0.6e-3);
        }
    }
}
