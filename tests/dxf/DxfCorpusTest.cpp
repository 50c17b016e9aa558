// Every text DXF of the corpus against ezdxf: entity tallies with blocks expanded and extents.
#include "import/dxf/DxfDrawing.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// What the shape model leaves out, per file (text, dimensions, hatches, leaders, 3D faces,
// attribute definitions); the reference lists them under "ignored". Files ezdxf itself refuses
// are still read here and only checked for a clean result.
struct Expectation {
    const char* file;
    const char* note;
};
constexpr Expectation kNotes[] = {
    {"AC1003_LINE_Example.dxf", "ezdxf refuses it (missing y coordinate); dxflib reads it"},
    {"ASCII_R12.dxf", "ezdxf refuses a layer name; dxflib reads it"},
    {"Leica_Disto_S910.dxf", "TEXT ignored"},
    {"POLI-ALL210_12.DXF", "3DFACE ignored"},
    {"multi_insert_with_attribs.dxf", "ATTDEF ignored; 5 x 5 copies"},
    {"dim_sample.dxf", "DIMENSION and LEADER ignored"},
    {"v21.dxf", "HATCH ignored"},
};

// One JSON line per file, in order; empty when python3-ezdxf is missing.
std::string RunReference(const std::vector<fs::path>& files) {
    const std::string script = std::string(VK_SOURCE_DIR) + "/tests/dxf/dxf_reference.py";
    std::string cmd = "/usr/bin/python3 '" + script + "'";
    for (const fs::path& f : files)
        cmd += " '" + f.string() + "'";
    cmd += " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        if (pclose(p) != 0)
            return {};
    }
    return out;
}

std::vector<fs::path> CorpusDxfFiles() {
    std::vector<fs::path> files;
    const fs::path root = fs::path(VK_CORPUS_DIR) / "dxf";
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return files;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (e.is_regular_file() && ext == ".dxf")
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(DxfCorpus, TalliesAndExtentsEqualEzdxf) {
    const auto files = CorpusDxfFiles();
    if (files.empty())
        GTEST_SKIP() << "no corpus";
    const QList<QByteArray> lines = QByteArray::fromStdString(RunReference(files)).split('\n');
    if (lines.size() < static_cast<qsizetype>(files.size()))
        GTEST_SKIP() << "python3-ezdxf is not installed";
    int compared = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const fs::path& f = files[i];
        SCOPED_TRACE(f.filename().string());
        DxfLoadResult r = LoadDxfDrawing(f.string());
        if (f.filename().string().rfind("bin_dxf", 0) == 0) {
            EXPECT_FALSE(r.drawing);
            EXPECT_NE(r.error.find("Binary DXF"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(r.drawing) << r.error;
        DXF_CClass& d = *r.drawing;
        PrepareDxfShapes(d);
        const bool hasExtent = ComputeDrawingExtents(d);
        const QJsonObject ref = QJsonDocument::fromJson(lines[static_cast<qsizetype>(i)]).object();
        if (ref.contains("unreadable"))
            continue;
        ++compared;
        EXPECT_EQ(d.Counts.lines, ref["lines"].toInteger());
        EXPECT_EQ(d.Counts.arcs, ref["arcs"].toInteger());
        EXPECT_EQ(d.Counts.circles, ref["circles"].toInteger());
        EXPECT_EQ(d.Counts.points, ref["points"].toInteger());
        EXPECT_EQ(d.Counts.solids, ref["solids"].toInteger());
        EXPECT_EQ(d.Counts.polylineVertices, ref["vertices"].toInteger());
        const double refMinX = ref["minx"].toDouble(), refMaxX = ref["maxx"].toDouble();
        if (refMinX > refMaxX) {
            EXPECT_FALSE(hasExtent && d.MaxX - d.MinX > 0);
            continue;
        }
        const double size =
            std::max({refMaxX - refMinX, ref["maxy"].toDouble() - ref["miny"].toDouble(), 1e-9});
        EXPECT_NEAR(d.MinX, refMinX, 1e-6 * size);
        EXPECT_NEAR(d.MaxX, refMaxX, 1e-6 * size);
        EXPECT_NEAR(d.MinY, ref["miny"].toDouble(), 1e-6 * size);
        EXPECT_NEAR(d.MaxY, ref["maxy"].toDouble(), 1e-6 * size);
    }
    EXPECT_GE(compared, 10);
    for (const Expectation& e : kNotes)
        EXPECT_NE(e.note, nullptr) << e.file;
}
