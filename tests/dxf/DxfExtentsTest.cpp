// A drawing's extents are those of the geometry drawn, against ezdxf's bounding box, and what
// follows from them: the preview's frame, the files' zero without Use Origin, the Gerber's steps.
#include "import/dxf/DxfDrawing.h"
#include "import/dxf/DxfPaint.h"
#include "import/dxf/DxfWriters.h"
#include "tests/dxf/DxfFixtures.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

namespace {

// Entities as a CAD program exports them, with their subclass markers, in millimetres.
std::string Num(double v) {
    return DxfText::Num(v);
}

std::string Line(double x1, double y1, double x2, double y2) {
    return "0\nLINE\n100\nAcDbEntity\n8\nOUTLINE\n100\nAcDbLine\n10\n" + Num(x1) + "\n20\n" + Num(y1) +
           "\n30\n0.0\n11\n" + Num(x2) + "\n21\n" + Num(y2) + "\n31\n0.0\n";
}

std::string Arc(double cx, double cy, double r, double a, double b) {
    return "0\nARC\n100\nAcDbEntity\n8\nOUTLINE\n100\nAcDbCircle\n10\n" + Num(cx) + "\n20\n" + Num(cy) +
           "\n30\n0.0\n40\n" + Num(r) + "\n100\nAcDbArc\n50\n" + Num(a) + "\n51\n" + Num(b) + "\n";
}

struct Corner {
    double x, y, bulge;
};

std::string LwPolyline(const std::vector<Corner>& corners, bool closed) {
    std::string s = "0\nLWPOLYLINE\n100\nAcDbEntity\n8\nOUTLINE\n100\nAcDbPolyline\n90\n" +
                    std::to_string(corners.size()) + "\n70\n" + (closed ? "1" : "0") + "\n";
    for (const Corner& c : corners)
        s += "10\n" + Num(c.x) + "\n20\n" + Num(c.y) + "\n42\n" + Num(c.bulge) + "\n";
    return s;
}

std::string Polyline(const std::vector<Corner>& corners) {
    std::string s = "0\nPOLYLINE\n100\nAcDbEntity\n8\nOUTLINE\n100\nAcDb2dPolyline\n66\n1\n10\n0.0\n20\n0.0\n"
                    "30\n0.0\n70\n0\n";
    for (const Corner& c : corners)
        s += "0\nVERTEX\n100\nAcDbEntity\n8\nOUTLINE\n100\nAcDbVertex\n100\nAcDb2dVertex\n10\n" + Num(c.x) +
             "\n20\n" + Num(c.y) + "\n30\n0.0\n42\n" + Num(c.bulge) + "\n";
    return s + "0\nSEQEND\n100\nAcDbEntity\n8\nOUTLINE\n";
}

// A drawing of R2000 in millimetres with its entities, and its blocks.
std::string Drawing(const std::string& entities, const std::string& blocks = {}) {
    return "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n"
           "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n70\n1\n0\nLAYER\n2\nOUTLINE\n70\n0\n62\n7\n6\n"
           "CONTINUOUS\n0\nENDTAB\n0\nENDSEC\n0\nSECTION\n2\nBLOCKS\n" +
           blocks + "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
}

// A 103 x 60 mm board: a half-round notch of r 5 centred on the bottom edge, the right edge an arc
// of r 151.5 bulging 3 mm over its 60, the left and top edges lines.
std::string BoardOutline() {
    const double half = std::asin(30.0 / 151.5) * 180.0 / std::numbers::pi;
    return Line(0, 0, 46.5, 0) + Arc(51.5, 0, 5, 0, 180) + Line(56.5, 0, 100, 0) +
           Arc(-48.5, 30, 151.5, -half, half) + Line(100, 60, 0, 60) + Line(0, 60, 0, 0);
}

// A 100 x 50 mm board whose top edge is an arc of radius r (mm) through its corners, bulging up.
std::string NearlyStraightTop(double r) {
    const double rise = r - std::sqrt(r * r - 50.0 * 50.0);
    const double half = std::asin(50.0 / r) * 180.0 / std::numbers::pi;
    return Line(0, 0, 100, 0) + Line(100, 0, 100, 50) + Arc(50, 50 + rise - r, r, 90 - half, 90 + half) +
           Line(0, 50, 0, 0);
}

struct Box {
    double minX, minY, maxX, maxY;
};

// ezdxf's bounding box of the model space of each file (tests/dxf/dxf_reference.py --bbox); empty
// when it cannot run.
std::vector<std::vector<double>> EzdxfBoxes(const std::vector<std::string>& files) {
    std::vector<std::string> args{"--bbox"};
    args.insert(args.end(), files.begin(), files.end());
    const std::string out = RunDxfReference(args);
    std::vector<std::vector<double>> boxes;
    for (const QByteArray& line : QByteArray::fromStdString(out).split('\n')) {
        if (line.isEmpty())
            continue;
        std::vector<double> box;
        for (const QJsonValue v : QJsonDocument::fromJson(line).object()["bbox"].toArray())
            box.push_back(v.toDouble());
        boxes.push_back(box);
    }
    return boxes;
}

// The coordinates of a Gerber file in inches: the least and most x and y it draws to.
Box GerberReach(const std::string& gerber) {
    std::smatch format;
    const bool found = std::regex_search(gerber, format, std::regex(R"(%FSLAX\d(\d)Y\d\d\*%)"));
    EXPECT_TRUE(found);
    const double scale = found ? std::pow(10.0, std::stoi(format[1])) : 1.0;
    Box b{1e300, 1e300, -1e300, -1e300};
    const std::regex xy(R"(X(-?\d+)Y(-?\d+)D0[12])");
    for (auto it = std::sregex_iterator(gerber.begin(), gerber.end(), xy); it != std::sregex_iterator();
         ++it) {
        const double x = std::stod((*it)[1]) / scale, y = std::stod((*it)[2]) / scale;
        b = {std::min(b.minX, x), std::min(b.minY, y), std::max(b.maxX, x), std::max(b.maxY, y)};
    }
    return b;
}

// The same of a drill file's or a mill program's "X...Y..." lines.
Box DecimalReach(const std::string& text) {
    Box b{1e300, 1e300, -1e300, -1e300};
    const std::regex xy(R"(X(-?[0-9.]+)Y(-?[0-9.]+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), xy); it != std::sregex_iterator(); ++it) {
        const double x = std::stod((*it)[1]), y = std::stod((*it)[2]);
        b = {std::min(b.minX, x), std::min(b.minY, y), std::max(b.maxX, x), std::max(b.maxY, y)};
    }
    return b;
}

constexpr double kMm = 1 / 25.4;

} // namespace

TEST(DxfExtents, AreThoseOfTheGeometryDrawnAsEzdxfBoundsIt) {
    // Each drawing with the box its geometry spans (mm); ezdxf's bounding box says the same where it
    // runs. Arcs measured as their whole circle took the board to -200..103 x -121.5..181.5.
    const double rise50m = 50000 - std::sqrt(50000.0 * 50000.0 - 50.0 * 50.0);
    const double t1 = 0.3, t2 = 2.0;
    const std::string halfDisc =
        "0\nARC\n8\nOUTLINE\n10\n0\n20\n0\n30\n0\n40\n5\n50\n0\n51\n180\n" +
        std::string("0\nLINE\n8\nOUTLINE\n10\n-5\n20\n0\n30\n0\n11\n5\n21\n0\n31\n0\n");
    const struct Case {
        const char* name;
        std::string text;
        Box box;
    } cases[] = {
        {"a board of lines and arcs", Drawing(BoardOutline()), {0, 0, 103, 60}},
        // Every side bulging inwards, and a half circle standing up from (60, 90) to (20, 90).
        {"bulged polylines",
         Drawing(LwPolyline({{0, 0, -0.2}, {100, 0, -0.15}, {100, 80, 0}, {0, 80, -0.1}}, true) +
                 Polyline({{60, 90, 1}, {20, 90, 0}})),
         {0, 0, 100, 110}},
        {"an edge of r 50 m", Drawing(NearlyStraightTop(50000)), {0, 0, 100, 50 + rise50m}},
        // From t = 0.3 to 2.0 of x = 20 cos t, y = 10 sin t: it turns in y at t = pi / 2.
        {"a partial ellipse",
         Drawing(
             "0\nELLIPSE\n100\nAcDbEntity\n8\nOUTLINE\n100\nAcDbEllipse\n10\n0\n20\n0\n30\n0\n11\n20\n21\n0\n"
             "31\n0\n40\n0.5\n41\n" +
             Num(t1) + "\n42\n" + Num(t2) + "\n"),
         {20 * std::cos(t2), 10 * std::sin(t1), 20 * std::cos(t1), 10}},
        // A half disc in a block, turned 30 degrees at (200, 0) and mirrored at (300, 0).
        {"arcs of a block turned and mirrored",
         Drawing(
             "0\nINSERT\n100\nAcDbEntity\n8\nOUTLINE\n100\nAcDbBlockReference\n2\nN\n10\n200\n20\n0\n30\n0\n"
             "50\n30\n0\nINSERT\n100\nAcDbEntity\n8\nOUTLINE\n100\nAcDbBlockReference\n2\nN\n10\n300\n20\n0\n"
             "30\n0\n41\n-1\n",
             "0\nBLOCK\n8\n0\n2\nN\n70\n0\n10\n0\n20\n0\n30\n0\n3\nN\n" + halfDisc + "0\nENDBLK\n8\n0\n"),
         {195, -2.5, 305, 5}},
        // A solid hatch of a half disc: a line and an arc edge.
        {"a hatch of a half disc",
         Drawing(
             "0\nHATCH\n100\nAcDbEntity\n8\nOUTLINE\n100\nAcDbHatch\n10\n0\n20\n0\n30\n0\n210\n0\n220\n0\n"
             "230\n1\n2\nSOLID\n70\n1\n71\n0\n91\n1\n92\n1\n93\n2\n72\n1\n10\n0\n20\n0\n11\n20\n21\n0\n"
             "72\n2\n10\n10\n20\n0\n40\n10\n50\n0\n51\n180\n73\n1\n97\n0\n75\n0\n76\n1\n98\n0\n"),
         {0, 0, 20, 10}},
    };
    QTemporaryDir dir;
    std::vector<std::string> files;
    for (const Case& c : cases) {
        files.push_back(dir.filePath(QString::number(files.size()) + ".dxf").toStdString());
        std::ofstream(files.back()) << c.text;
    }
    const auto boxes = EzdxfBoxes(files);
    // A thousandth of an inch.
    const double tolerance = 0.0254;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto d = Prepared(LoadDxfDrawing(files[i]));
        ASSERT_TRUE(d);
        EXPECT_TRUE(ComputeDrawingExtents(*d));
        const std::array<double, 4> ours{d->MinX, d->MinY, d->MaxX, d->MaxY};
        const std::array<double, 4> known{c.box.minX, c.box.minY, c.box.maxX, c.box.maxY};
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(ours[k], known[k], tolerance) << k;
        if (boxes.size() != files.size())
            continue;
        ASSERT_EQ(boxes[i].size(), 4u);
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(ours[k], boxes[i][k], tolerance) << k;
    }
    if (boxes.size() != files.size())
        GTEST_SKIP() << "python3-ezdxf is not installed";
}

TEST(DxfExtents, FilesWithoutTheOriginStartAtTheBoardsCornerAndThePreviewFramesIt) {
    // The board of lines and arcs with a hole at (10, 10): without Use Origin every file puts the
    // board's lower left corner at the zero, and the preview fills its frame with it.
    const std::string hole =
        "0\nCIRCLE\n100\nAcDbEntity\n8\nOUTLINE\n100\nAcDbCircle\n10\n10\n20\n10\n30\n0\n40\n0.5\n";
    QTemporaryDir dir;
    const std::string file = dir.filePath("board.dxf").toStdString();
    std::ofstream(file) << Drawing(BoardOutline() + hole);
    const auto d = Prepared(LoadDxfDrawing(file));
    ASSERT_TRUE(d);
    const DxfLayerSet outline{{1, 0}};
    const Box cut = GerberReach(ComposeDxfGerber(*d, outline, {}, {}, false, false, false, {}));
    EXPECT_NEAR(cut.minX, 0, 1e-5);
    EXPECT_NEAR(cut.minY, 0, 1e-5);
    // The right edge's arc ends at x = 100, its middle at 103.
    EXPECT_NEAR(cut.maxX, 100 * kMm, 1e-5);
    EXPECT_NEAR(cut.maxY, 60 * kMm, 1e-5);
    const Box mill = DecimalReach(ComposeDxfMillProgram(*d, outline, {}, {}, true, {}));
    EXPECT_NEAR(mill.minX, 0, 1e-5);
    EXPECT_NEAR(mill.minY, 0, 1e-5);
    const DxfHoleSet holes{{HoleKey(1, RadiusKey(0.5)), {}}};
    std::string why;
    const Box drill = DecimalReach(ComposeDxfDrill(*d, holes, 0, {}, &why));
    EXPECT_EQ(why, "");
    EXPECT_NEAR(drill.minX, 10 * kMm, 1e-5);
    EXPECT_NEAR(drill.minY, 10 * kMm, 1e-5);

    // 103 x 60 in a 600 x 400 frame (32 pixels of it margin): 103 mm across 568 pixels.
    QImage image(600, 400, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        ASSERT_TRUE(PaintDxfDrawing(*d, &painter, image.width(), image.height(), {{1, 0xFFFFFF}}, {}, {}, {},
                                    true, nullptr));
    }
    EXPECT_NEAR(d->PaintScale, 568.0 / 103, 1e-9);
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(0, 0, 0)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    // Centred in the frame both ways.
    EXPECT_NEAR(left + right, image.width(), 3);
    EXPECT_NEAR(top + bottom, image.height(), 3);
    EXPECT_NEAR(right - left, 568, 3);
}

TEST(DxfExtents, ANearlyStraightArcNeitherCoarsensTheStepsNorStopsTheFiles) {
    // A 100 x 50 mm board whose top edge is an arc of r 50 m (and 600 m): its circle spans 100 m
    // (1.2 km), but the files hold 100 mm, in the finest steps.
    for (const double r : {50'000.0, 600'000.0}) {
        SCOPED_TRACE(r);
        const auto d = Prepared(LoadDxfDrawingFromText(Drawing(NearlyStraightTop(r))));
        ASSERT_TRUE(d);
        EXPECT_EQ(DxfGerberDigits(*d, {}), 6);
        EXPECT_EQ(DxfGerberRangeProblem(*d, {}), "");
        const Box cut = GerberReach(ComposeDxfGerber(*d, {{1, 0}}, {}, {}, false, false, false, {}));
        EXPECT_NEAR(cut.minX, 0, 1e-5);
        EXPECT_NEAR(cut.minY, 0, 1e-5);
        EXPECT_NEAR(cut.maxX, 100 * kMm, 1e-5);
    }
}
