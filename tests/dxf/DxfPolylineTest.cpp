// Old-style polylines by their vertex flags, against ezdxf: a spline-fit polyline is its fitted
// curve (not its frame), a curve-fit one runs through all its vertices, meshes are left out by name.
#include "import/dxf/DxfDrawing.h"
#include "import/dxf/DxfWriters.h"
#include "tests/dxf/DxfFixtures.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Vertex {
    double x = 0, y = 0, z = 0;
    int flags = 0;
    double bulge = 0;
};

std::string Polyline(const std::string& layer, int flags, const std::vector<Vertex>& vertices,
                     const std::string& head = {}) {
    std::string s = "0\nPOLYLINE\n8\n" + layer + "\n66\n1\n10\n0\n20\n0\n30\n0\n70\n" +
                    std::to_string(flags) + "\n" + head;
    for (const Vertex& v : vertices) {
        s += "0\nVERTEX\n8\n" + layer + "\n10\n" + DxfText::Num(v.x) + "\n20\n" + DxfText::Num(v.y) +
             "\n30\n" + DxfText::Num(v.z) + "\n";
        if (v.bulge != 0)
            s += "42\n" + DxfText::Num(v.bulge) + "\n";
        s += "70\n" + std::to_string(v.flags) + "\n";
    }
    return s + "0\nSEQEND\n8\n" + layer + "\n";
}

// Points of the cubic with the four control points (an open uniform B-spline of degree 3), at n + 1
// even steps, with the flags.
std::vector<Vertex> Cubic(const std::array<Vertex, 4>& c, int n, int flags) {
    std::vector<Vertex> out;
    for (int i = 0; i <= n; ++i) {
        const double t = static_cast<double>(i) / n, s = 1 - t;
        const double w[4] = {s * s * s, 3 * s * s * t, 3 * s * t * t, t * t * t};
        Vertex v{0, 0, 0, flags};
        for (int k = 0; k < 4; ++k) {
            v.x += w[k] * c[k].x;
            v.y += w[k] * c[k].y;
            v.z += w[k] * c[k].z;
        }
        out.push_back(v);
    }
    return out;
}

std::vector<Vertex> WithFlags(const std::array<Vertex, 4>& c, int flags) {
    std::vector<Vertex> out(c.begin(), c.end());
    for (Vertex& v : out)
        v.flags = flags;
    return out;
}

using Line = std::vector<DxfPoint>;

// The cut strokes of a mill program: from each point to the next unless a "U" stands between them.
std::vector<Line> Strokes(const std::string& program) {
    std::vector<Line> out;
    std::istringstream in(program);
    std::string text;
    bool up = true;
    while (std::getline(in, text)) {
        double x = 0, y = 0;
        if (text.rfind("U", 0) == 0) {
            up = true;
        } else if (std::sscanf(text.c_str(), "X%lfY%lf", &x, &y) == 2) {
            if (up)
                out.emplace_back();
            out.back().push_back({x, y, 0});
            up = false;
        }
    }
    return out;
}

double Length(const std::vector<Line>& lines) {
    double l = 0;
    for (const Line& p : lines)
        for (size_t i = 1; i < p.size(); ++i)
            l += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
    return l;
}

// How far the farthest point of `a` lies from the lines of `b`.
double FarthestFrom(const std::vector<Line>& a, const std::vector<Line>& b) {
    double worst = 0;
    for (const Line& pa : a)
        for (const DxfPoint& p : pa) {
            double nearest = 1e300;
            for (const Line& pb : b)
                for (size_t i = 0; i + 1 < pb.size(); ++i) {
                    const DxfPoint &u = pb[i], &v = pb[i + 1];
                    const double dx = v.x - u.x, dy = v.y - u.y, l = dx * dx + dy * dy;
                    const double t =
                        l > 0 ? std::clamp(((p.x - u.x) * dx + (p.y - u.y) * dy) / l, 0.0, 1.0) : 0.0;
                    nearest = std::min(nearest, std::hypot(u.x + t * dx - p.x, u.y + t * dy - p.y));
                }
            worst = std::max(worst, nearest);
        }
    return worst;
}

} // namespace

TEST(DxfPolyline, VertexFlagsSayWhatIsDrawnAsEzdxfReadsThem) {
    const std::array<Vertex, 4> frame = {{{0, 0}, {1, 2}, {3, 2}, {4, 0}}};
    const std::array<Vertex, 4> loop = {{{10, 0}, {14, 0}, {14, 3}, {10, 3}}};
    const std::array<Vertex, 4> frame3d = {{{0, 5, 0}, {1, 7, 1}, {3, 7, 1}, {4, 5, 0}}};
    std::string e;
    // Frame control points (16) first, as CAD programs write them, then the fitted vertices (8).
    std::vector<Vertex> open = WithFlags(frame, 16);
    for (const Vertex& v : Cubic(frame, 8, 8))
        open.push_back(v);
    e += Polyline("Open", 4, open, "75\n6\n");
    // Closed: fitted vertices first, the frame after them.
    std::vector<Vertex> closed = {{11, 0.5, 0, 8}, {13, 0.5, 0, 8}, {13.5, 1.5, 0, 8},
                                  {13, 2.5, 0, 8}, {11, 2.5, 0, 8}, {10.5, 1.5, 0, 8}};
    for (const Vertex& v : WithFlags(loop, 16))
        closed.push_back(v);
    e += Polyline("Closed", 5, closed, "75\n5\n");
    // A 3D polyline fitted the same way (its vertices flagged 32 as well).
    std::vector<Vertex> solid3d = WithFlags(frame3d, 16 | 32);
    for (const Vertex& v : Cubic(frame3d, 6, 8 | 32))
        solid3d.push_back(v);
    e += Polyline("Spatial", 8 | 4, solid3d, "75\n6\n");
    // Curve fitting adds vertices (flag 1) between the given ones, all of them on the curve.
    e += Polyline("Curve", 3,
                  {{20, 0, 0, 0, 0.2},
                   {22, 0.5, 0, 1, 0.15},
                   {24, 0, 0, 0, 0.3},
                   {24, 2, 0, 1, -0.2},
                   {20, 2, 0, 0, 0.25}});
    // A frame without the vertices fitted to it draws nothing, and says so.
    e += Polyline("Frame", 4, WithFlags(frame, 16), "75\n6\n");
    // A polyface mesh: four corners and one face record.
    e += Polyline("Mesh", 64,
                  {{0, 10, 0, 192}, {2, 10, 0, 192}, {2, 12, 0, 192}, {0, 12, 0, 192}, {0, 0, 0, 128}},
                  "71\n4\n72\n1\n");
    e.insert(e.rfind("70\n128\n"), "71\n1\n72\n2\n73\n3\n74\n4\n");
    DxfText t;
    t.Header("$INSUNITS", 70, "1");
    for (const char* layer : {"Open", "Closed", "Spatial", "Curve", "Frame", "Mesh"})
        t.Layer(layer);
    t.RawEntities(e);
    // A polygon mesh of 2 x 2 vertices, in a block placed twice.
    t.BlockBegin("G", 0, 0);
    t.RawBlockEntities(Polyline("Mesh", 16, {{0, 0, 0, 64}, {1, 0, 0, 64}, {0, 1, 0.5, 64}, {1, 1, 0.5, 64}},
                                "71\n2\n72\n2\n"));
    t.BlockEnd();
    t.Insert("G", "Mesh", {{10, 5}, {20, 10}, {30, 0}});
    t.Insert("G", "Mesh", {{10, 7}, {20, 10}, {30, 0}});
    QTemporaryDir dir;
    const std::string file = dir.filePath("polylines.dxf").toStdString();
    const auto drawing = PreparedFromFile(t, file);
    ASSERT_TRUE(drawing);
    DXF_CClass& d = *drawing;
    std::map<std::string, int32_t> layers;
    for (const DxfLayer& l : d.Layers)
        layers[l.name] = l.id;
    for (const DxfShape& s : d.Shapes) {
        EXPECT_NE(d.Elements(s).front().layer, layers["Mesh"]) << "a mesh is drawn";
        EXPECT_NE(d.Elements(s).front().layer, layers["Frame"]) << "a frame is drawn";
    }
    EXPECT_EQ(d.SkippedReasons["spline-fit POLYLINE without its fitted vertices (only its frame)"], 1);

    const std::string line = RunDxfReference({file});
    if (line.empty())
        GTEST_SKIP() << "python3-ezdxf is not installed";
    const QJsonObject ref = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    ASSERT_FALSE(ref.contains("unreadable")) << line;
    std::map<std::string, int64_t> ignored;
    const QJsonObject refIgnored = ref["ignored"].toObject();
    for (auto it = refIgnored.begin(); it != refIgnored.end(); ++it)
        ignored[it.key().toStdString()] = it.value().toInteger();
    EXPECT_EQ(ignored,
              (std::map<std::string, int64_t>{{"POLYLINE polyface mesh", 1}, {"POLYLINE polygon mesh", 2}}));
    EXPECT_EQ(d.Counts.leftOut, ignored);
    EXPECT_EQ(d.Counts.polylineVertices, ref["vertices"].toInteger());
    EXPECT_NEAR(d.MinX, ref["minx"].toDouble(), 1e-9);
    EXPECT_NEAR(d.MaxX, ref["maxx"].toDouble(), 1e-9);
    EXPECT_NEAR(d.MinY, ref["miny"].toDouble(), 1e-9);
    EXPECT_NEAR(d.MaxY, ref["maxy"].toDouble(), 1e-9);

    // Each layer's mill path runs along ezdxf's line of its polyline, no farther and no longer.
    for (const char* layer : {"Open", "Closed", "Spatial", "Curve"}) {
        SCOPED_TRACE(layer);
        std::vector<Line> theirs;
        for (const QJsonValue v : ref["shapes"].toArray()) {
            const QJsonObject o = v.toObject();
            if (o["layer"].toString() != layer)
                continue;
            Line pts;
            for (const QJsonValue p : o["points"].toArray())
                pts.push_back({p.toArray()[0].toDouble(), p.toArray()[1].toDouble(), 0});
            if (o["closed"].toBool())
                pts.push_back(pts.front());
            theirs.push_back(std::move(pts));
        }
        ASSERT_EQ(theirs.size(), 1u);
        std::string problem;
        const std::string program =
            ComposeDxfMillProgram(d, {{layers[layer], 0}}, {}, {}, true, {true}, &problem);
        ASSERT_FALSE(program.empty()) << problem;
        const std::vector<Line> ours = Strokes(program);
        EXPECT_EQ(ours.size(), 1u);
        EXPECT_LT(FarthestFrom(ours, theirs), 1e-4);
        EXPECT_LT(FarthestFrom(theirs, ours), 1e-4);
        EXPECT_NEAR(Length(ours), Length(theirs), 1e-3);
    }
}
