// The fill pass passes by the primitive records that cannot reach the canvas clip, and draws
// large layers in horizontal bands at once on worker threads. The picture must stay exactly the
// one drawing every record in one pass gives: the largest corpus board (eight Gerber layers and two
// drill files, regions, clear polarity, pads of every kind) drawn through the layer draw
// dispatcher with the leaving out on and off and in 1, 3 and 8 bands, at several zooms and clips.
#include "BoardTestEnv.h"
#include "base/ColorMap.h"
#include "board/DeskGlobals.h"
#include "board/DrawLayer.h"
#include "board/PlotContext.h"
#include "board/QImageCanvas.h"
#include "formats/Excellon.h"
#include "formats/GerberRaster.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int32_t kContent = 0x10000000;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Board {
    std::vector<std::unique_ptr<GerberRaster>> rasters;
    std::vector<std::unique_ptr<ExcellonReader>> drills;
    std::vector<std::unique_ptr<PlotContext>> plots;
    std::vector<int32_t> kinds;
    int32_t width = 0, height = 0; // of the first layer, dots
};

// The layers' primitives only (no rasters), all plots sharing the first layer's shift.
bool LoadBoard(Board& b) {
    const std::string base =
        std::string(VK_CORPUS_DIR) + "/gerber/gerbonara/altium-composite-drill/LimeSDR-QPCIe_1v2.";
    const std::string drill =
        std::string(VK_CORPUS_DIR) + "/drill/gerbonara/altium-composite-drill/LimeSDR-QPCIe_1v2-";
    if (!fs::exists(base + "GTL"))
        return false;
    int32_t kind = 9;
    for (const char* ext : {"GTL", "GBL", "G1", "GM1", "GBS", "GTS", "GBO", "GTO"}) {
        auto r = std::make_unique<GerberRaster>();
        r->Init(base + ext, false);
        if (!r->Load(1000.0, 0, false, false, 0))
            return false;
        b.rasters.push_back(std::move(r));
        b.kinds.push_back(kind++);
    }
    const GerberRaster& first = *b.rasters[0];
    for (const auto& r : b.rasters) {
        auto plot = std::make_unique<PlotContext>();
        plot->Init(kPlotRaster, 0, 0, nullptr, first.originShiftX, first.originShiftY,
                   &r->GetGerber()->Primitives(), nullptr, nullptr, nullptr);
        b.plots.push_back(std::move(plot));
    }
    for (const char* name : {"RoundHoles.TXT", "SlotHoles.TXT"}) {
        auto d = std::make_unique<ExcellonReader>();
        d->Init(drill + name, 0);
        if (!d->Load())
            continue;
        auto plot = std::make_unique<PlotContext>();
        plot->Init(kPlotRaster, 0, 0, nullptr, first.originShiftX, first.originShiftY, nullptr, nullptr,
                   nullptr, nullptr);
        plot->drill = d.get();
        b.plots.push_back(std::move(plot));
        b.kinds.push_back(3);
        b.drills.push_back(std::move(d));
    }
    // The board's extent in dots from its records.
    double right = 0, bottom = 0;
    const PrimitiveList& prims = first.GetGerber()->Primitives();
    PlotPrimitive p;
    for (int32_t i = 0; i < prims.Count(); ++i)
        if (prims.GetAt(i, &p)) {
            right = std::max({right, p.x + first.originShiftX, p.x1 + first.originShiftX});
            bottom = std::max({bottom, p.y + first.originShiftY, p.y1 + first.originShiftY});
        }
    b.width = static_cast<int32_t>(right);
    b.height = static_cast<int32_t>(bottom);
    return b.width > 0 && b.height > 0;
}

struct Case {
    const char* name;
    double zoom;             // of the fitted scale
    double centreX, centreY; // board point in the view's centre, as parts of its size
    ScreenRect clip;         // canvas clip; empty: the whole view
    bool transparent;        // the merge pen (clear areas XORed)
    bool mirrored;           // bottom side in machine mode
};

// A desk-coloured picture whose canvas is the live view's, with the leaving out and the bands.
struct Picture {
    QImage image;
    QImageCanvas canvas;
    Picture(int width, int height, bool leaveOut, int32_t bands)
        : image(width, height, QImage::Format_RGB32), canvas(image) {
        canvas.SetLeaveOutUnseen(leaveOut);
        canvas.SetBands(bands);
        LiveViewState = ViewState{};
        LiveViewState.Canvas = &canvas;
        LiveViewState.RasterDpi = 1000;
        canvas.FillRect({0, 0, width, height}, ColorMapColour("Desktop"));
    }
    // The picture drawn; the live view and the merge pen are reset.
    QImage Take() {
        canvas.Finish();
        TransparentGerberMode = 0;
        LiveViewState = ViewState{};
        return image;
    }
};

QImage Draw(Board& b, const Case& c, bool leaveOut, int32_t bands) {
    Picture picture(kWidth, kHeight, leaveOut, bands);
    QImageCanvas& canvas = picture.canvas;
    const bool clipped = c.clip.right > c.clip.left;
    if (clipped)
        canvas.SetClipRect(c.clip);
    const ScreenRect box = clipped ? c.clip : ScreenRect{0, 0, kWidth, kHeight};

    const double fitted = std::min(double(kWidth) / b.width, double(kHeight) / b.height);
    const double scale = fitted * c.zoom;
    ViewState view = ViewAtScale(&canvas, scale);
    view.ViewMode = kViewFirstPrimitivePass;
    view.RouteToolDots = 8;
    view.SideShown = c.mirrored ? 1 : 0;
    view.OriginX = kWidth / 2.0 - b.width * c.centreX * scale;
    view.OriginY = kHeight / 2.0 - b.height * c.centreY * scale;
    // The clip in raster dots, as the desk view passes it.
    const int32_t rect[4] = {static_cast<int32_t>((box.left - view.OriginX) / scale),
                             static_cast<int32_t>((box.top - view.OriginY) / scale),
                             static_cast<int32_t>((box.right - view.OriginX) / scale),
                             static_cast<int32_t>((box.bottom - view.OriginY) / scale)};
    MachineModeActive = c.mirrored ? 1 : 0;
    TransparentGerberMode = c.transparent ? 1 : 0;
    for (size_t i = 0; i < b.plots.size(); ++i) {
        b.plots[i]->SetView(view, b.kinds[i]);
        b.plots[i]->Draw(kContent | static_cast<int32_t>(view.ViewMode), rect, c.transparent, 0);
    }
    MachineModeActive = 0;
    return picture.Take();
}

// The list as one layer at one pixel a dot onto a canvas of the size with the clip.
QImage DrawList(PrimitiveList& list, int width, int height, const ScreenRect& clip, const int32_t plotRect[4],
                bool transparent, bool leaveOut, int32_t bands) {
    Picture picture(width, height, leaveOut, bands);
    picture.canvas.SetClipRect(clip);
    PlotContext plot;
    plot.Init(kPlotRaster, 0, 0, nullptr, 0, 0, &list, nullptr, nullptr, nullptr);
    ViewState view = ViewAtScale(&picture.canvas, 1.0);
    view.ViewMode = kViewFirstPrimitivePass;
    TransparentGerberMode = transparent ? 1 : 0;
    plot.SetView(view, 9);
    plot.Draw(kContent | static_cast<int32_t>(view.ViewMode), plotRect, transparent, 0);
    return picture.Take();
}

// A primitive list of the records in their order.
void ListRecords(PrimitiveList& list, const std::vector<PlotPrimitive>& records) {
    list.Clear();
    for (const PlotPrimitive& r : records)
        list.Append(r);
}

// Rows that differ, for the message.
int DifferentRows(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        n += std::memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<size_t>(a.bytesPerLine())) != 0;
    return n;
}

} // namespace

TEST(UnseenPrimitives, LeavingThemOutKeepsThePictureOfTheLargestCorpusBoard) {
    EnsureGuiApplication();
    Board board;
    if (!LoadBoard(board))
        GTEST_SKIP() << "corpus board not available";
    ResetColorMap();
    const ViewState savedLive = LiveViewState;
    const Case cases[] = {
        {"fitted", 1.0, 0.5, 0.5, {}, false, false},
        {"zoom 4x", 4.0, 0.3, 0.6, {}, false, false},
        {"zoom 12x, corner", 12.0, 0.1, 0.15, {}, false, false},
        {"zoom 3x, invalid region", 3.0, 0.5, 0.5, {800, 400, 1100, 600}, false, false},
        {"zoom 6x, pan strip", 6.0, 0.6, 0.4, {1904, 0, 1920, 1080}, false, false},
        {"zoom 6x, row strip", 6.0, 0.6, 0.4, {0, 300, 1920, 308}, false, false},
        {"zoom 5x, merge pen", 5.0, 0.4, 0.5, {200, 100, 900, 700}, true, false},
        {"zoom 5x, mirrored", 5.0, 0.5, 0.5, {600, 300, 1300, 800}, false, true},
        {"fitted, merge pen, region", 1.0, 0.5, 0.5, {700, 300, 1000, 500}, true, false},
        {"zoom 2x, large region", 2.0, 0.5, 0.5, {100, 100, 1500, 900}, false, false},
    };
    for (const Case& c : cases) {
        const QImage all = Draw(board, c, false, 1);
        EXPECT_EQ(DifferentRows(all, Draw(board, c, true, 1)), 0) << c.name;
        // In bands at once on worker threads, as many as the cores and an uneven split.
        EXPECT_EQ(DifferentRows(all, Draw(board, c, true, 8)), 0) << c.name << ", 8 bands";
        EXPECT_EQ(DifferentRows(all, Draw(board, c, true, 3)), 0) << c.name << ", 3 bands";
    }
    LiveViewState = savedLive;
    PolylineBuffer::Release();
}

// Chains of thin and wide strokes and dots inside the clip with records between their links
// that cannot reach it: beyond the clip but inside the plot's clip rectangle (drawn unseen when
// every record is drawn, so they end the chain), beyond both (passed by the clip test), marked,
// shapes and whole regions; regions in the clip are read edge by edge. Where the chain is cut changes pixels,
// so the records left out must cut it exactly where drawing them would. On a canvas large enough
// for bands, a band passes by the links in other bands as well.
TEST(UnseenPrimitives, RecordsLeftOutCutThePolylineChainAsDrawingThemWould) {
    EnsureGuiApplication();
    ResetColorMap();
    const ViewState savedLive = LiveViewState;
    uint32_t seed = 12345;
    auto next = [&](int n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
    };
    for (const double scale : {1.0, 3.0}) { // one piece; bands (with more records)
        const ScreenRect clip{static_cast<int32_t>(100 * scale), static_cast<int32_t>(100 * scale),
                              static_cast<int32_t>(400 * scale), static_cast<int32_t>(400 * scale)};
        // Wider than the canvas clip, as the desk view's.
        const int32_t plotRect[4] = {static_cast<int32_t>(40 * scale), static_cast<int32_t>(40 * scale),
                                     static_cast<int32_t>(460 * scale), static_cast<int32_t>(460 * scale)};
        auto inside = [&] { return scale * (110.0 + next(280)); };
        auto ring = [&] {
            return scale * (next(2) ? 45.0 + next(30) : 425.0 + next(30));
        }; // outside the clip only
        auto far = [&] { return scale * (next(2) ? -300.0 - next(100) : 900.0 + next(100)); };
        for (int round = 0; round < 6; ++round) {
            std::vector<PlotPrimitive> records;
            for (int g = 0; g < 300 * scale; ++g) {
                const double size = next(3) == 0 ? 3.0 : 0.4; // wide or thin pen
                const double ax = inside(), ay = inside(), bx = inside(), by = inside();
                records.push_back(Stroke(1, ax, ay, bx, by, size, size));
                const double rx = next(2) ? ring() : far(), ry = next(2) ? ring() : inside();
                switch (next(7)) {
                case 0:
                    records.push_back(Stroke(1, rx, ry, rx + 3, ry + 2, 0.4, 0.4));
                    break;
                case 1:
                    records.push_back(Flash(3, rx, ry, 2, 2));
                    break;
                case 2:
                    records.push_back(Flash(4, rx, ry, 3, 2));
                    break;
                case 3: { // a region of three edges
                    PlotPrimitive e = Stroke(-1, rx, ry, rx + 5, ry, 0, 0);
                    e.regionFlag = kRegionNewPolygon;
                    e.clear = static_cast<uint8_t>(next(2));
                    records.push_back(e);
                    e.regionFlag = 1;
                    records.push_back(Stroke(-1, rx + 5, ry, rx + 5, ry + 5, 0, 0));
                    records.back().regionFlag = 1;
                    records.push_back(Stroke(-1, rx + 5, ry + 5, rx, ry, 0, 0));
                    records.back().regionFlag = 1;
                    break;
                }
                case 4: {
                    PlotPrimitive m = Stroke(1, rx, ry, rx + 3, ry + 2, 0.4, 0.4);
                    m.marked = 1;
                    records.push_back(m);
                    break;
                }
                case 5:
                    records.push_back(Flash(1, rx, ry, 0.4, 0.4)); // a thin dot
                    break;
                case 6: { // a region in the clip of two squares, an edge of the first marked
                    const double x = inside() - 10, y = inside() - 10;
                    for (int square = 0; square < 2; ++square) {
                        const double s = square == 0 ? 12.0 : 6.0;
                        const double cx[5] = {x, x + s, x + s, x, x};
                        const double cy[5] = {y, y, y + s, y + s, y};
                        for (int k = 0; k < 4; ++k) {
                            PlotPrimitive e = Stroke(-1, cx[k], cy[k], cx[k + 1], cy[k + 1], 0, 0);
                            e.regionFlag = k == 0 ? kRegionNewPolygon : 1;
                            e.marked = static_cast<uint8_t>(square == 0 && k == 2);
                            records.push_back(e);
                        }
                    }
                    break;
                }
                default:
                    break;
                }
                // The next link from the end of this one, a dot on it, or a stroke elsewhere.
                switch (next(3)) {
                case 0:
                    records.push_back(Stroke(1, bx, by, inside(), inside(), size, size));
                    break;
                case 1:
                    records.push_back(Flash(1, bx, by, size, size));
                    break;
                default:
                    records.push_back(Stroke(1, inside(), inside(), inside(), inside(), size, size));
                    break;
                }
            }
            PrimitiveList list;
            ListRecords(list, records);
            const bool transparent = round % 2 == 1;
            const int size = static_cast<int>(500 * scale);
            auto draw = [&](bool leaveOut, int32_t bands) {
                return DrawList(list, size, size, clip, plotRect, transparent, leaveOut, bands);
            };
            const QImage all = draw(false, 1);
            EXPECT_EQ(DifferentRows(all, draw(true, 1)), 0) << "round " << round << ", scale " << scale;
            EXPECT_EQ(DifferentRows(all, draw(true, 8)), 0)
                << "round " << round << ", scale " << scale << ", 8 bands";
        }
    }
    LiveViewState = savedLive;
    PolylineBuffer::Release();
}

// A pour over most of the view (a staircase side, an arc dent, a sloped side) with a clear slot
// through it, under tracks drawn row by row in a snake, so whole runs of records lie beyond a
// band's rows while the pour and the slot cross every band: each band takes only its rows of the
// pour and passes the runs of tracks by, ending the polylines as drawing them would. Split in
// bands or not, the picture is the one drawing every record gives.
TEST(UnseenPrimitives, BandsOfALargePourUnderTracksDrawAsOnePiece) {
    EnsureGuiApplication();
    ResetColorMap();
    const ViewState savedLive = LiveViewState;
    std::vector<PlotPrimitive> records;
    const auto edge = [&](double x, double y, double x1, double y1, bool first, bool clear) {
        PlotPrimitive e = Stroke(-1, x, y, x1, y1, 0, 0);
        e.regionFlag = first ? kRegionNewPolygon : 1;
        e.clear = clear ? 1 : 0;
        records.push_back(e);
    };
    // The pour, clockwise from its top left corner.
    edge(60, 50, 1140, 50, true, false);
    double x = 1140, y = 50;
    for (int k = 1; y < 850; ++k) {
        const double nx = 1140 - 3.0 * (k % 2), ny = std::min(850.0, y + 4);
        edge(x, y, nx, ny, false, false);
        x = nx;
        y = ny;
    }
    edge(x, y, 900, 850, false, false);
    PlotPrimitive dent = Stroke(-1, 750, 850, std::numbers::pi, 2 * std::numbers::pi, 0, 0);
    dent.drawType = kDrawArc;
    dent.radius = 150;
    dent.arcDirection = 2; // from (900, 850) up to (600, 850)
    dent.regionFlag = 1;
    records.push_back(dent);
    edge(600, 850, 60, 850, false, false);
    edge(60, 850, 200, 450, false, false);
    edge(200, 450, 60, 50, false, false);
    // The slot.
    edge(300, 100, 340, 100, true, true);
    edge(340, 100, 900, 800, false, true);
    edge(900, 800, 860, 800, false, true);
    edge(860, 800, 300, 100, false, true);
    // Tracks row by row, each row's links from the end of the last, wide and thin rows, some
    // links marked, pads and clear pads between them.
    int32_t n = 0;
    double px = 80, py = 70;
    for (int row = 0; py < 830; ++row) {
        const double pen = row % 3 == 0 ? 5.0 : 0.4;
        const double ny = py + 6;
        records.push_back(Stroke(1, px, py, px, ny, pen, pen));
        py = ny;
        for (int k = 0; k < 26; ++k) {
            const double nx = row % 2 == 0 ? px + 40 : px - 40;
            const double dy = k % 4 == 1 ? 2 : k % 4 == 2 ? -2 : 0; // a jog up and back
            PlotPrimitive link = Stroke(1, px, py, nx, py + dy, pen, pen);
            link.marked = ++n % 13 == 0 ? 1 : 0;
            records.push_back(link);
            px = nx;
            py = link.y1;
            if (k % 9 == 4) {
                PlotPrimitive pad = Flash(1, px, py - 3, 8, 8);
                pad.clear = k % 2 == 0 ? 1 : 0;
                records.push_back(pad);
            }
        }
    }
    ASSERT_GT(records.size(), 3000u); // a layer large enough to be split
    PrimitiveList list;
    ListRecords(list, records);
    const int32_t plotRect[4] = {-40, -40, 1240, 940};
    const ScreenRect clips[] = {{0, 0, 1200, 900}, {0, 130, 1200, 770}, {150, 0, 1000, 900}};
    for (const ScreenRect& clip : clips) {
        const QImage all = DrawList(list, 1200, 900, clip, plotRect, false, false, 1);
        for (const int32_t bands : {1, 3, 5, 8})
            EXPECT_EQ(DifferentRows(all, DrawList(list, 1200, 900, clip, plotRect, false, true, bands)), 0)
                << "clip " << clip.left << "," << clip.top << "," << clip.right << "," << clip.bottom << ", "
                << bands << " bands";
    }
    LiveViewState = savedLive;
    PolylineBuffer::Release();
}

namespace {

// Region records of pours, each edge from where the last one ended.
struct PourBuilder {
    std::vector<PlotPrimitive> records;
    double x = 0, y = 0;
    bool clear = false;
    bool first = false;
    void Start(double sx, double sy, bool clearPour) {
        x = sx;
        y = sy;
        clear = clearPour;
        first = true;
    }
    void Add(PlotPrimitive e) {
        e.regionFlag = first ? kRegionNewPolygon : 1;
        e.clear = clear ? 1 : 0;
        first = false;
        records.push_back(e);
    }
    void To(double nx, double ny, bool marked = false) {
        PlotPrimitive e = Stroke(-1, x, y, nx, ny, 0, 0);
        e.marked = marked ? 1 : 0;
        Add(e);
        x = nx;
        y = ny;
    }
    // An arc edge about the centre from the current point at angle a0 on to a1 > a0 (radians).
    void ArcTo(double cx, double cy, double a0, double a1) {
        const double r = std::hypot(x - cx, y - cy);
        PlotPrimitive a = Stroke(-1, cx, cy, a0, a1, 0, 0);
        a.drawType = kDrawArc;
        a.radius = r;
        a.arcDirection = 1;
        Add(a);
        x = cx + r * std::cos(a1);
        y = cy + r * std::sin(a1);
    }
};

} // namespace

// Pours of thousands of edges drawn in bands, where a band passes by whole runs of a pour's edges
// whose ends all lie above or all below its rows: staircases with a step on every row (so edge
// ends fall on every band border and on the rows its reach ends at), combs of long vertical edges
// crossing every band with horizontal edges between, a pour with a hole cut in through one contour
// and a clear pour over it, arcs among the runs, marked edges (single ones, the last of a run and
// whole runs), and many small pours whose edges share runs with the next. In bands or not, the
// picture is the one drawing every record gives.
TEST(UnseenPrimitives, BandsOfPoursWithManyEdgesDrawAsOnePiece) {
    EnsureGuiApplication();
    ResetColorMap();
    const ViewState savedLive = LiveViewState;
    using Build = void (*)(PourBuilder&);
    struct PourCase {
        const char* name;
        Build build;
    };
    const PourCase cases[] = {
        {"staircases on every row",
         [](PourBuilder& b) {
             b.Start(100, 20, false);
             b.To(1100, 20);
             for (int k = 0; b.y < 880; ++k) // right side down: out and in by a dot on every row
                 b.To(k % 2 == 0 ? 1103 : 1100, b.y + (k % 2 == 0 ? 0 : 1));
             b.To(100, 880);
             for (int k = 0; b.y > 20; ++k) // left side up, two dots a step
                 b.To(k % 2 == 0 ? 96 : 100, b.y - (k % 2 == 0 ? 0 : 2));
         }},
        {"comb of long teeth",
         [](PourBuilder& b) {
             b.Start(60, 30, false);
             for (int t = 0; t < 90; ++t) { // teeth from the top bar down to near the bottom
                 const double left = 60 + t * 12;
                 b.To(left + 8, 30);
                 b.To(left + 8, 860 - (t % 7) * 3);
                 b.To(left + 12, 860 - (t % 7) * 3);
                 b.To(left + 12, 30);
             }
             b.To(1140, 30);
             b.To(1140, 10);
             b.To(60, 10);
             for (int k = 0; k < 600; ++k) // a left side of short horizontal and vertical edges
                 b.To(k % 2 == 0 ? 58 : 60, 10 + (k + 1) / 2 * 850.0 / 300);
             b.To(60, 30);
         }},
        {"hole cut in, clear pour over it, arcs",
         [](PourBuilder& b) {
             b.Start(50, 50, false);
             for (int k = 1; k <= 1000; ++k) // a top side of tiny sloped edges
                 b.To(50 + k * 1.1, 50 + (k % 3));
             b.ArcTo(1150, 450, -std::numbers::pi / 2, std::numbers::pi / 2);
             b.To(600, 850);
             b.To(600, 600); // cut in to the hole, round it the other way and out again
             for (int k = 1; k <= 400; ++k)
                 b.To(600 - k * 0.75, 600 - (k % 2));
             b.To(300, 200);
             b.To(600, 200);
             b.To(600, 599);
             b.To(600, 850);
             b.To(50, 850);
             b.To(50, 50);
             b.Start(200, 300, true); // clear, with a staircase side over several bands
             for (int k = 0; b.y < 700; ++k)
                 b.To(k % 2 == 0 ? 220 : 200, b.y + (k % 2 == 0 ? 0 : 1));
             b.To(900, 700);
             b.ArcTo(900, 500, std::numbers::pi / 2, 3 * std::numbers::pi / 2);
             b.To(200, 300);
         }},
        {"marked edges",
         [](PourBuilder& b) {
             b.Start(80, 40, false);
             int n = 0;
             for (int k = 0; b.y < 860; ++k) {
                 ++n;
                 // A lone marked edge now and then, the last edge of a run of 16, and from time
                 // to time a whole run of 16 and more.
                 const bool marked = n % 37 == 0 || n % 16 == 15 || (n / 16) % 23 == 7;
                 b.To(k % 2 == 0 ? 1120 : 1116, b.y + (k % 2 == 0 ? 0 : 1), marked);
             }
             b.To(80, 860);
             b.To(80, 40);
         }},
        {"sides of small edges ending at every offset of a run",
         [](PourBuilder& b) {
             // The edge after a side of small edges above the bands is read: it starts where the
             // side's last edge ends, wherever that lies in the runs a band passes by.
             constexpr int32_t kRun = PlotContext::kEdgeRun, kLong = PlotContext::kEdgeLongRun;
             const int32_t offsets[] = {0, 1, kRun - 1, kRun, kRun + 1, kLong / 2, kLong - 1};
             double left = 40;
             for (const int32_t offset : offsets) {
                 b.Start(left, 8, false);
                 for (int k = 0; k <= kLong || static_cast<int32_t>(b.records.size()) % kLong != offset; ++k)
                     b.To(left + (k * 37) % 140, 6 + k % 3);
                 b.To(left + 140, 880); // down across every band
                 b.To(left, 880);
                 b.To(left, 8);
                 left += 160;
             }
         }},
        {"many small pours",
         [](PourBuilder& b) {
             for (int p = 0; p < 600; ++p) { // pours of 3 to 11 edges, so runs of 16 span pours
                 const double cx = 60 + (p % 30) * 37, cy = 40 + (p / 30) * 41;
                 const int sides = 3 + p % 9;
                 b.Start(cx + 15, cy, p % 5 == 4);
                 for (int k = 1; k <= sides; ++k) {
                     const double a = 2 * std::numbers::pi * k / sides;
                     b.To(cx + 15 * std::cos(a), cy + 15 * std::sin(a));
                 }
             }
         }},
    };
    const int32_t plotRect[4] = {-40, -40, 1240, 940};
    const ScreenRect clips[] = {{0, 0, 1200, 900}, {0, 131, 1200, 771}, {150, 0, 1000, 900}};
    for (const PourCase& c : cases) {
        PourBuilder builder;
        c.build(builder);
        // Filler records (pads far outside the view) to make the layer large enough to split.
        while (builder.records.size() < 3000)
            builder.records.push_back(Flash(1, -5000, -5000, 4, 4));
        PrimitiveList list;
        ListRecords(list, builder.records);
        for (const ScreenRect& clip : clips) {
            const QImage all = DrawList(list, 1200, 900, clip, plotRect, false, false, 1);
            for (const int32_t bands : {1, 3, 8})
                EXPECT_EQ(DifferentRows(all, DrawList(list, 1200, 900, clip, plotRect, false, true, bands)),
                          0)
                    << c.name << ", clip " << clip.left << "," << clip.top << "," << clip.right << ","
                    << clip.bottom << ", " << bands << " bands";
        }
    }
    LiveViewState = savedLive;
    PolylineBuffer::Release();
}

// Layers whose drawing crowds into a few rows: the bands share the rows out by work, so the
// crowded rows fall to several bands of the fewest rows each while the other bands are tall, with
// band borders inside the crowd and a pour under it all. In bands or not, the picture is the one
// drawing every record gives.
TEST(UnseenPrimitives, BandsSharedOutByWorkDrawAsOnePiece) {
    EnsureGuiApplication();
    ResetColorMap();
    const ViewState savedLive = LiveViewState;
    struct CrowdCase {
        const char* name;
        double top, bottom; // the rows of the crowd
    };
    const CrowdCase cases[] = {
        {"crowd in the middle", 400, 440},
        {"crowd on the first rows", 0, 24},
        {"crowd on the last rows", 870, 900},
        {"crowd across a clip's top", 110, 150},
    };
    for (const CrowdCase& c : cases) {
        PourBuilder pour;
        pour.Start(20, 10, false);
        pour.To(1180, 10);
        pour.To(1180, 890);
        pour.To(20, 890);
        pour.To(20, 10);
        pour.Start(500, 5, true); // a clear slot through the crowd
        pour.To(540, 5);
        pour.To(540, 895);
        pour.To(500, 895);
        pour.To(500, 5);
        std::vector<PlotPrimitive> records = pour.records;
        uint32_t seed = 777;
        const auto next = [&](int n) {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
        };
        const double rows = c.bottom - c.top;
        double x = 30, y = c.top;
        while (records.size() < 4000) {
            const double nx = 30 + next(1140), ny = c.top + next(static_cast<int>(rows));
            const double pen = next(4) == 0 ? 5.0 : 0.4;
            records.push_back(Stroke(1, x, y, nx, ny, pen, pen)); // chains of tracks across the crowd
            if (next(5) == 0) {
                PlotPrimitive pad = Flash(1, nx, ny, 6, 6);
                pad.clear = next(3) == 0 ? 1 : 0;
                records.push_back(pad);
            }
            x = nx;
            y = ny;
        }
        PrimitiveList list;
        ListRecords(list, records);
        const int32_t plotRect[4] = {-40, -40, 1240, 940};
        const ScreenRect clips[] = {{0, 0, 1200, 900}, {0, 131, 1200, 771}};
        for (const ScreenRect& clip : clips) {
            const QImage all = DrawList(list, 1200, 900, clip, plotRect, false, false, 1);
            for (const int32_t bands : {3, 8})
                EXPECT_EQ(DifferentRows(all, DrawList(list, 1200, 900, clip, plotRect, false, true, bands)),
                          0)
                    << c.name << ", clip " << clip.top << "-" << clip.bottom << ", " << bands << " bands";
        }
    }
    LiveViewState = savedLive;
    PolylineBuffer::Release();
}
