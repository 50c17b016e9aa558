// Every text DXF of the corpus against ezdxf: entity tallies with blocks expanded and extents.
#include "import/dxf/DxfDrawing.h"
#include "tests/dxf/DxfFixtures.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

// What the shape model leaves out, per file (text, dimensions, pattern hatches, leaders, 3D faces,
// attribute definitions); the reference lists them under "ignored", as "Left out" names them. Files ezdxf
// itself refuses are still read here and only checked for a clean result.
struct Expectation {
    // Shown only in the failure message of the closing loop; it is not matched against the files
    // found.
    const char* file;
    const char* note;
};
// Only the last loop of the corpus test reads this table, so an entry exempts no file and changes
// no expected count; what is left out comes from the reference itself.
constexpr Expectation kNotes[] = {
    {"AC1003_LINE_Example.dxf", "ezdxf refuses it (missing y coordinate); dxflib reads it"},
    {"ASCII_R12.dxf", "ezdxf refuses a layer name; dxflib reads it"},
    {"Leica_Disto_S910.dxf", "TEXT ignored"},
    {"POLI-ALL210_12.DXF", "3DFACE ignored"},
    {"multi_insert_with_attribs.dxf", "ATTDEF ignored; 5 x 5 copies"},
    {"dim_sample.dxf", "DIMENSION and LEADER ignored"},
    {"v21.dxf", "solid HATCHes read"},
};

// One JSON line per file, in order; empty when python3-ezdxf is missing.
std::string RunReference(const std::vector<fs::path>& files) {
    // The order must be kept: the callers pair output line i with files[i] by position alone.
    std::vector<std::string> names;
    for (const fs::path& f : files)
        names.push_back(f.string());
    return RunDxfReference(names);
}

std::vector<fs::path> CorpusDxfFiles() {
    std::vector<fs::path> files;
    const fs::path root = fs::path(VK_CORPUS_DIR) / "dxf";
    // With an error code a missing folder reads as "not a directory" instead of throwing, and the
    // empty result makes the test skip.
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return files;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
        std::string ext = e.path().extension().string();
        // Lower-cased so that names such as POLI-ALL210_12.DXF are found too.
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (e.is_regular_file() && ext == ".dxf")
            files.push_back(e.path());
    }
    // Directory iteration has no fixed order; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(DxfCorpus, TalliesAndExtentsEqualEzdxf) {
    const auto files = CorpusDxfFiles();
    if (files.empty())
        GTEST_SKIP() << "no corpus";
    const QList<QByteArray> lines = QByteArray::fromStdString(RunReference(files)).split('\n');
    // Fewer, not unequal: a newline after the last line makes split() return one extra empty
    // piece.
    if (lines.size() < static_cast<qsizetype>(files.size()))
        GTEST_SKIP() << "python3-ezdxf is not installed";
    int compared = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const fs::path& f = files[i];
        SCOPED_TRACE(f.filename().string());
        DxfLoadResult r = LoadDxfDrawing(f.string());
        // rfind from position 0 tests for a prefix. These files must fail with a message, yet they
        // still occupy a line of the reference, so the index stays in step.
        if (f.filename().string().rfind("bin_dxf", 0) == 0) {
            EXPECT_FALSE(r.drawing);
            EXPECT_NE(r.error.find("Binary DXF"), std::string::npos);
            continue;
        }
        // ASSERT ends the whole test here, because the next line dereferences the drawing.
        ASSERT_TRUE(r.drawing) << r.error;
        DXF_CClass& d = *r.drawing;
        PrepareDxfShapes(d);
        const bool hasExtent = ComputeDrawingExtents(d);
        // A line that is not valid JSON gives an empty object whose numbers read as 0, so it shows
        // up as wrong tallies for a drawing with entities.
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
        EXPECT_EQ(d.Counts.hatches, ref["hatches"].toInteger());
        // Each kind not drawn is named in "Left out" with its count.
        std::map<std::string, int64_t> ignored;
        const QJsonObject refIgnored = ref["ignored"].toObject();
        // The reference names a hatch by its bare entity type, the model by a longer label, so the
        // key is translated before the maps are compared.
        for (auto it = refIgnored.begin(); it != refIgnored.end(); ++it)
            ignored[it.key() == "HATCH" ? "HATCH with a pattern (only solid hatches are filled)"
                                        : it.key().toStdString()] = it.value().toInteger();
        // Map equality works both ways: a kind missing on either side fails, as does a differing
        // count.
        EXPECT_EQ(d.Counts.leftOut, ignored);
        const double refMinX = ref["minx"].toDouble(), refMaxX = ref["maxx"].toDouble();
        // A minimum above the maximum is an empty box. The model may then report no extents, or
        // extents without width.
        if (refMinX > refMaxX) {
            EXPECT_FALSE(hasExtent && d.MaxX - d.MinX > 0);
            continue;
        }
        // The tolerance follows the longer side: a drawing 200 by 50 may differ by 0.0002. The
        // floor of 1e-9 keeps it above zero for a drawing without size.
        const double size =
            std::max({refMaxX - refMinX, ref["maxy"].toDouble() - ref["miny"].toDouble(), 1e-9});
        EXPECT_NEAR(d.MinX, refMinX, 1e-6 * size);
        EXPECT_NEAR(d.MaxX, refMaxX, 1e-6 * size);
        EXPECT_NEAR(d.MinY, ref["miny"].toDouble(), 1e-6 * size);
        EXPECT_NEAR(d.MaxY, ref["maxy"].toDouble(), 1e-6 * size);
    }
    // Keeps the test from passing when nearly every file was skipped as unreadable or binary.
    EXPECT_GE(compared, 10);
    for (const Expectation& e : kNotes)
        EXPECT_NE(e.note, nullptr) << e.file;
}

// The drawings are written to disk, measured by ezdxf in one run, then loaded one by one. Only the
// outer box is compared, so each case depends on geometry that reaches it.
TEST(DxfCorpus, EntitiesInTheirOwnCoordinateSystemLandWhereEzdxfPutsThem) {
    // Mirrored CAD parts carry the extrusion (0, 0, -1); tilted ones any direction. Each drawing
    // is measured by ezdxf and by the model.
    const double tilt[3] = {0.3, 0.4, std::sqrt(1 - 0.25)};
    struct Case {
        const char* name;
        DxfText text;
    };
    std::vector<Case> cases;
    // The reference points into the vector, and the next add() may reallocate it, so finish one
    // drawing before starting another.
    auto add = [&](const char* name) -> DxfText& {
        cases.push_back({name, DxfText()});
        cases.back().text.Layer("A");
        return cases.back().text;
    };
    // Under this extrusion the entity's x axis points along world -x while y stays: centre (3, 2)
    // lands at (-3, 2), giving x -4 to -2 and y 1 to 3.
    add("circle, extrusion -z")
        .Entity("CIRCLE", "A", {{10, 3}, {20, 2}, {30, 0}, {40, 1}, {210, 0}, {220, 0}, {230, -1}});
    // Mirrored, 10 to 80 degrees becomes 100 to 170 about (-3, 2). No axis direction is crossed,
    // so the box comes from the arc's ends.
    add("arc, extrusion -z")
        .Entity("ARC", "A",
                {{10, 3}, {20, 2}, {30, 0}, {40, 1}, {50, 10}, {51, 80}, {210, 0}, {220, 0}, {230, -1}});
    // Bulge 0.5 on a chord of 2 dips 0.5 below it, to y 0.5. Mirroring the points without turning
    // the bulge round would put the arc above the chord and leave the lowest y at 1.
    add("bulged polyline at an elevation, extrusion -z")
        .Entity("LWPOLYLINE", "A",
                {{90, 3},
                 {70, 0},
                 {38, 2},
                 {10, 1},
                 {20, 1},
                 {42, 0.5},
                 {10, 3},
                 {20, 1},
                 {10, 3},
                 {20, 3},
                 {210, 0},
                 {220, 0},
                 {230, -1}});
    add("solid, extrusion -z")
        .Entity("SOLID", "A",
                {{10, 1},
                 {20, 1},
                 {30, 0},
                 {11, 4},
                 {21, 1},
                 {31, 0},
                 {12, 1},
                 {22, 2},
                 {32, 0},
                 {13, 4},
                 {23, 2},
                 {33, 0},
                 {210, 0},
                 {220, 0},
                 {230, -1}});
    // An ELLIPSE has its centre and major axis in world coordinates, so x is not mirrored. The
    // extrusion only turns the minor axis to (0, -1): the quarter runs from (7, 1) to (5, 0).
    add("ellipse quarter, extrusion -z")
        .Entity("ELLIPSE", "A",
                {{10, 5},
                 {20, 1},
                 {30, 0},
                 {11, 2},
                 {21, 0},
                 {31, 0},
                 {40, 0.5},
                 {41, 0},
                 {42, 1.5707963267948966},
                 {210, 0},
                 {220, 0},
                 {230, -1}});
    DxfText& insert = add("insert of a block with an arc, extrusion -z");
    insert.BlockBegin("P", 0, 0)
        .BlockEntity("ARC", "A", {{10, 1}, {20, 0}, {30, 0}, {40, 1}, {50, 0}, {51, 90}})
        .BlockEntity("LINE", "A", {{10, 0}, {20, 0}, {30, 0}, {11, 5}, {21, 1}, {31, 0}})
        .BlockEnd();
    // Turning and moving come before the mirroring: the line's end (5, 1) turns to (3.830, 3.366),
    // moves to (13.830, 8.366) and lands at (-13.830, 8.366).
    insert.Insert("P", "A", {{10, 10}, {20, 5}, {30, 0}, {50, 30}, {210, 0}, {220, 0}, {230, -1}});
    // The tilt has length 1 (0.09 + 0.16 + 0.75). Seen from above the circle is an ellipse
    // reaching sqrt(1 - 0.09) = 0.954 in x and sqrt(1 - 0.16) = 0.917 in y from its centre, and
    // its height of 1 shifts it by (0.3, 0.4).
    add("circle, tilted")
        .Entity("CIRCLE", "A",
                {{10, 3}, {20, 2}, {30, 1}, {40, 1}, {210, tilt[0]}, {220, tilt[1]}, {230, tilt[2]}});
    // The end angle is below the start, so the arc runs through 0 and sweeps 190 degrees.
    add("arc, tilted")
        .Entity("ARC", "A",
                {{10, 3},
                 {20, 2},
                 {30, 1},
                 {40, 1},
                 {50, 200},
                 {51, 30},
                 {210, tilt[0]},
                 {220, tilt[1]},
                 {230, tilt[2]}});
    // The last bulge belongs to the closing segment from (3, 3) back to (1, 1).
    add("closed bulged polyline, tilted")
        .Entity("LWPOLYLINE", "A",
                {{90, 3},
                 {70, 1},
                 {38, 1.5},
                 {10, 1},
                 {20, 1},
                 {42, 0.5},
                 {10, 3},
                 {20, 1},
                 {42, -0.3},
                 {10, 3},
                 {20, 3},
                 {42, 0.2},
                 {210, tilt[0]},
                 {220, tilt[1]},
                 {230, tilt[2]}});
    // With the extrusion along x, entity (x, y, z) becomes world (z, x, y): the outline is seen
    // edge on, at x 2 with y from 1 to 3. A box without width must still count as extents.
    add("old-style polyline, side view")
        .Entity("POLYLINE", "A", {{66, 1}, {10, 0}, {20, 0}, {30, 2}, {70, 0}, {210, 1}, {220, 0}, {230, 0}})
        .Entity("VERTEX", "A", {{10, 1}, {20, 1}, {30, 2}, {42, 1}})
        .Entity("VERTEX", "A", {{10, 3}, {20, 1}, {30, 2}})
        .Entity("VERTEX", "A", {{10, 3}, {20, 4}, {30, 2}})
        .Entity("SEQEND", "A", {});

    QTemporaryDir dir;
    std::vector<fs::path> files;
    for (size_t i = 0; i < cases.size(); ++i) {
        files.push_back(fs::path(dir.path().toStdString()) / ("case" + std::to_string(i) + ".dxf"));
        // ezdxf reads a lightweight polyline only with its subclass markers in a drawing of R2000 on.
        std::string text = cases[i].text.Text();
        const std::string lw = "0\nLWPOLYLINE\n8\nA\n";
        // The match depends on the exact text the fixture writes; if that changes, the drawing
        // goes out without markers. One replacement is enough, as no case holds two such
        // polylines.
        if (const size_t at = text.find(lw); at != std::string::npos)
            text = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n" + text.substr(0, at) +
                   "0\nLWPOLYLINE\n100\nAcDbEntity\n8\nA\n100\nAcDbPolyline\n" + text.substr(at + lw.size());
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // ezdxf opens it.
        std::ofstream(files.back()) << text;
    }
    const QList<QByteArray> lines = QByteArray::fromStdString(RunReference(files)).split('\n');
    if (lines.size() < static_cast<qsizetype>(files.size()))
        GTEST_SKIP() << "python3-ezdxf is not installed";
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QJsonObject ref = QJsonDocument::fromJson(lines[static_cast<qsizetype>(i)]).object();
        // Unlike in the corpus, a drawing ezdxf refuses is a failure here.
        ASSERT_FALSE(ref.contains("unreadable")) << lines[static_cast<qsizetype>(i)].toStdString();
        DxfLoadResult r = LoadDxfDrawing(files[i].string());
        ASSERT_TRUE(r.drawing) << r.error;
        PrepareDxfShapes(*r.drawing);
        ASSERT_TRUE(ComputeDrawingExtents(*r.drawing));
        const DXF_CClass& d = *r.drawing;
        // An absolute tolerance serves here, since these drawings all lie within about 14 units of
        // the origin on each axis.
        EXPECT_NEAR(d.MinX, ref["minx"].toDouble(), 1e-9);
        EXPECT_NEAR(d.MaxX, ref["maxx"].toDouble(), 1e-9);
        EXPECT_NEAR(d.MinY, ref["miny"].toDouble(), 1e-9);
        EXPECT_NEAR(d.MaxY, ref["maxy"].toDouble(), 1e-9);
    }
}
