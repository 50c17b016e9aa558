// Reel strips: pocket positions in every direction, teaching the first and the reference pocket,
// free pockets, hits on pockets, pocket counts a type may exaggerate, and the picture of a strip.
#include "pnp/ReelStrip.h"

#include "board/QImageCanvas.h"
#include "board/ViewState.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>

namespace {

constexpr double kPitch = 4 / 25.4; // the 1206 tape's pocket pitch, inch

ReelStrip StripAt(double x, double y, double angle, ReelType t = DefaultReelType()) {
    ReelStrip s;
    EXPECT_TRUE(s.Set(t, false, x, y, angle));
    return s;
}

} // namespace

// Pockets step along the direction, desk Y up; the strip's angle argument turns the other way
// (-pi/2 runs towards increasing Y), as the main window lays strips out below the camera.
TEST(ReelStripGeometry, PocketsLieAlongTheDirectionOfTheStrip) {
    const double pi = M_PI;
    const double angles[] = {0, pi / 2, pi, -pi / 2, pi / 4, 3 * pi / 4, -pi / 4, -3 * pi / 4};
    for (double angle : angles) {
        SCOPED_TRACE(angle);
        const ReelStrip s = StripAt(2.0, 3.0, angle);
        const double dx = kPitch * std::cos(angle), dy = -kPitch * std::sin(angle);
        EXPECT_NEAR(std::remainder(s.DirectionAngle() - std::atan2(dy, dx), 2 * pi), 0, 1e-6);
        for (int32_t i : {0, 1, 10, 99}) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(s.Pockets()[i].X, 2.0 + i * dx, 1e-5);
            EXPECT_NEAR(s.Pockets()[i].Y, 3.0 + i * dy, 1e-5);
            double x = 0, y = 0;
            ASSERT_TRUE(s.GetPocketPosition(i, x, y));
            EXPECT_NEAR(x, 2.0 + i * dx, 1e-9);
            EXPECT_NEAR(y, 3.0 + i * dy, 1e-9);
            int32_t n = -1;
            ASSERT_TRUE(s.PocketNumberAt(x + 0.3 * dx, y + 0.3 * dy, n));
            EXPECT_EQ(n, i);
            ASSERT_TRUE(s.PocketNumberAt(x + 0.6 * dx, y + 0.6 * dy, n));
            EXPECT_EQ(n, i + 1);
        }
    }
    int32_t n = 0;
    EXPECT_FALSE(StripAt(2.0, 3.0, 0).PocketNumberAt(std::nan(""), 3.0, n));
    EXPECT_FALSE(StripAt(2.0, 3.0, 0).PocketNumberAt(1e300, 3.0, n));
    const ReelStrip down = StripAt(2.0, 3.0, -pi / 2);
    EXPECT_NEAR(down.Pockets()[1].Y, 3.15748, 1e-5);
    double x = 0, y = 0;
    ASSERT_TRUE(down.GetPocketPosition(10, x, y));
    EXPECT_NEAR(x, 2.0, 1e-9);
    EXPECT_NEAR(y, 4.5748, 1e-4);
}

TEST(ReelStripGeometry, KeptGeometryCountsFromTheFirstPocketsNumber) {
    ReelType t = DefaultReelType();
    t.x1 = 1;
    t.y1 = 1;
    t.n1 = 2;
    t.x2 = 1 + 3 * kPitch; // pocket 5 taught three pitches on
    t.y2 = 1;
    t.n2 = 5;
    const ReelStrip s(t, true);
    EXPECT_NEAR(s.Pockets()[1].X, 1 + kPitch, 1e-6);
    double x = 0, y = 0;
    ASSERT_TRUE(s.GetPocketPosition(4, x, y));
    EXPECT_NEAR(x, 1 + 4 * kPitch, 1e-9);

    // Coinciding pockets or numbers give no pitch.
    for (auto [x2, n2] : {std::pair{1.0, 5}, std::pair{2.0, 2}}) {
        t.x2 = x2;
        t.n2 = n2;
        const ReelStrip flat(t, true);
        int32_t n = 0;
        EXPECT_FALSE(flat.GetPocketPosition(1, x, y));
        EXPECT_FALSE(flat.PocketNumberAt(1.5, 1, n));
    }
}

TEST(ReelStripTeaching, ReferencePocketTakesTheMeasuredDirectionAndANearlyNominalDistance) {
    const double nominal = 10 * kPitch; // 1.5748
    const double along = M_PI / 6;
    struct Case {
        double distance;
        double expected;
    } cases[] = {
        {0.6, nominal}, {1.58, 1.58}, {nominal * 0.985, nominal}, {nominal * 1.009, nominal * 1.009}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        ReelStrip s = StripAt(2.0, 3.0, -M_PI / 2);
        s.TogglePocketAt(2.0, 3.0 + kPitch);
        const double x = 2.0 + c.distance * std::cos(along), y = 3.0 + c.distance * std::sin(along);
        const ReelType before = s.Type();
        EXPECT_TRUE(s.SetPocketPosition(10, x, y, true, false));
        EXPECT_EQ(s.Type().x2, before.x2); // a check changes nothing
        EXPECT_TRUE(s.SetPocketPosition(10, x, y, false, false));
        EXPECT_EQ(s.Type().n2, 10);
        EXPECT_NEAR(s.Type().x2, 2.0 + c.expected * std::cos(along), 1e-12);
        EXPECT_NEAR(s.Type().y2, 3.0 + c.expected * std::sin(along), 1e-12);
        EXPECT_NEAR(s.DirectionAngle(), along, 1e-6);
        EXPECT_NEAR(s.Pockets()[10].X, s.Type().x2, 1e-5);
        EXPECT_TRUE(s.Pockets()[1].used); // teaching keeps the marks
        // The same teaching again changes nothing.
        EXPECT_FALSE(s.SetPocketPosition(10, x, y, false, false));
        EXPECT_FALSE(s.SetPocketPosition(10, x, y, true, false));
    }
    ReelStrip s = StripAt(2.0, 3.0, 0);
    EXPECT_FALSE(s.SetPocketPosition(0, 4.0, 3.0, false, false));        // pocket 0 is the first
    EXPECT_FALSE(s.SetPocketPosition(5, 2.0 + 5e-6, 3.0, false, false)); // on the first pocket
}

TEST(ReelStripTeaching, TeachingAPocketsPositionMovesTheWholeStrip) {
    ReelStrip s = StripAt(2.0, 3.0, -M_PI / 2);
    s.TogglePocketAt(2.0, 3.0);
    EXPECT_FALSE(s.SetPocketPosition(0, 2.0 + 0.9e-5, 3.0 - 0.9e-5, false, true)); // within the tolerance
    EXPECT_TRUE(s.SetPocketPosition(0, 2.5, 3.25, true, true));
    EXPECT_EQ(s.Type().x1, 2.0);
    EXPECT_TRUE(s.SetPocketPosition(0, 2.5, 3.25, false, true));
    EXPECT_EQ(s.Type().x1, 2.5);
    EXPECT_EQ(s.Type().y1, 3.25);
    EXPECT_NEAR(s.Type().y2, 3.25 + kPitch, 1e-12);
    EXPECT_NEAR(s.Pockets()[3].Y, 3.25 + 3 * kPitch, 1e-5);
    EXPECT_TRUE(s.Pockets()[0].used);
    // Teaching pocket 2's position shifts pocket 0 two pitches back.
    EXPECT_TRUE(s.SetPocketPosition(2, 1.0, 1.0, false, true));
    EXPECT_NEAR(s.Type().y1, 1.0 - 2 * kPitch, 1e-12);
}

TEST(ReelStripPockets, FreePocketsSkipTheUsedOnes) {
    ReelStrip s = StripAt(2.0, 3.0, -M_PI / 2);
    double x = 0, y = 0, angle = 0;
    EXPECT_EQ(s.GetFreePocket(0, x, y, angle), 0);
    for (int32_t i : {0, 1, 5})
        ASSERT_TRUE(s.TogglePocketAt(s.Pockets()[i].X, s.Pockets()[i].Y));
    const struct {
        int32_t k, index;
    } cases[] = {{0, 2}, {1, 3}, {2, 4}, {3, 6}, {96, 99}, {97, -1}, {100, -1}, {-1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        EXPECT_EQ(s.GetFreePocket(c.k, x, y, angle), c.index);
        if (c.index >= 0) {
            EXPECT_EQ(x, s.Pockets()[c.index].X);
            EXPECT_EQ(y, s.Pockets()[c.index].Y);
            EXPECT_NEAR(angle, M_PI / 2, 1e-6);
        }
    }
    // Toggling again frees a pocket; a layout frees them all.
    ASSERT_TRUE(s.TogglePocketAt(s.Pockets()[1].X, s.Pockets()[1].Y));
    EXPECT_EQ(s.GetFreePocket(0, x, y, angle), 1);
    s.Layout(true, 0, 0, 0);
    EXPECT_EQ(s.GetFreePocket(0, x, y, angle), 0);

    ReelStrip none;
    EXPECT_EQ(none.GetFreePocket(0, x, y, angle), -1);
}

// A pick marks its pocket used; only laid-out pockets can be. Marking all free again reports
// whether any was used.
TEST(ReelStripPockets, PicksMarkTheirPocketsAndANewStripIsFull) {
    ReelStrip s = StripAt(2.0, 3.0, -M_PI / 2);
    const struct {
        int32_t pocket;
        bool marked;
    } cases[] = {{0, true}, {2, true}, {99, true}, {100, false}, {-1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(s.MarkPocketUsed(c.pocket), c.marked) << c.pocket;
    double x = 0, y = 0, angle = 0;
    EXPECT_EQ(s.GetFreePocket(0, x, y, angle), 1);
    EXPECT_EQ(s.GetFreePocket(1, x, y, angle), 3);
    EXPECT_TRUE(s.MarkAllFree());
    EXPECT_EQ(s.GetFreePocket(0, x, y, angle), 0);
    EXPECT_FALSE(s.MarkAllFree());
    ReelStrip none;
    EXPECT_FALSE(none.MarkPocketUsed(0));
}

// A 0603 pocket (0.825 x 1.65 mm) is hit within half its smaller side, 0.01624 inch.
TEST(ReelStripPockets, APointIsOnAPocketWithinHalfItsSmallerSide) {
    ReelType t = DefaultReelType();
    t.Name = "0603";
    t.A = 0.825;
    t.B = 1.65;
    ReelStrip s = StripAt(2.0, 3.0, 0, t);
    const double px = s.Pockets()[7].X, py = s.Pockets()[7].Y;
    const struct {
        double dx, dy;
        bool on;
    } cases[] = {{0, 0, true},     {0.01, 0, true},         {0, -0.01, true},    {0.02, 0, false},
                 {0, 0.02, false}, {0.0115, 0.0115, false}, {0.011, 0.011, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        EXPECT_EQ(s.IsPointOnPocket(px + c.dx, py + c.dy), c.on);
        EXPECT_EQ(s.TogglePocketAt(px + c.dx, py + c.dy), c.on);
        if (c.on) {
            EXPECT_TRUE(s.Pockets()[7].used);
            s.TogglePocketAt(px, py);
        }
        EXPECT_FALSE(s.Pockets()[7].used);
    }
}

// A type asking for more pockets than the strip holds is laid out with as many as it holds.
TEST(ReelStripPockets, PocketCountsBeyondTheArrayAreLimited) {
    const struct {
        int32_t n;
        bool laidOut;
        int32_t count;
    } cases[] = {{1000, true, 1000}, {1001, true, 1000}, {2147483647, true, 1000},
                 {1, true, 1},       {0, false, 0},      {-5, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        ReelType t = DefaultReelType();
        t.n = c.n;
        ReelStrip s;
        EXPECT_EQ(s.Set(t, true, 0, 0, 0), c.laidOut);
        EXPECT_EQ(s.HasPockets(), c.laidOut);
        if (!c.laidOut)
            continue;
        EXPECT_EQ(s.Type().n, c.count);
        double x = 0, y = 0, angle = 0;
        EXPECT_EQ(s.GetFreePocket(c.count - 1, x, y, angle), c.count - 1);
        EXPECT_EQ(s.GetFreePocket(c.count, x, y, angle), -1);
        EXPECT_NEAR(x, (c.count - 1) * kPitch, 1e-3); // single precision
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(Qt::black);
        QImageCanvas canvas(image);
        EXPECT_TRUE(s.Draw(canvas, PreviewStripView(t, 100), 0xFFFFFF, true, 1));
    }
}

namespace {

// The dialog's preview of a 1206 tape: 12 mm (the tape and 2 mm above and below) on 240 rows, so
// 20 pixels per millimetre.
class ReelStripPicture : public ::testing::Test {
protected:
    static constexpr int kRows = 240;

    void SetUp() override {
        type_ = DefaultReelType();
        SetPreviewGeometry(type_);
        strip_ = ReelStrip(type_, true);
    }

    QImage Draw(ReelStrip& strip, bool details = true) {
        QImage image(1200, kRows, QImage::Format_RGB32);
        image.fill(Qt::black);
        {
            QImageCanvas canvas(image);
            EXPECT_TRUE(strip.Draw(canvas, PreviewStripView(type_, kRows), 0xFFFFFF, details, 1));
            canvas.Finish();
        }
        return image;
    }

    static bool Lit(const QImage& image, int x, int y) { return (image.pixel(x, y) & 0xFFFFFF) != 0; }

    // Rows [top, bottom] of the lit pixels of a column within [from, to].
    static std::pair<int, int> LitRows(const QImage& image, int x, int from, int to) {
        int top = -1, bottom = -1;
        for (int y = from; y <= to; ++y)
            if (Lit(image, x, y)) {
                top = top < 0 ? y : top;
                bottom = y;
            }
        return {top, bottom};
    }

    // The number band (rows 95..110) around pocket i's centre.
    static QImage NumberBand(const QImage& image, int i) {
        const int centre = static_cast<int>(std::lround((1.65 / 2 + 0.254 + 4.0 * i) * 20));
        return image.copy(centre - 30, 95, 60, 16);
    }

    ReelType type_;
    ReelStrip strip_;
};

} // namespace

// Tape from 2 to 10 mm, sprocket holes (0.75 mm radius) centred at 3.75 mm, pockets centred at
// 7.25 mm (F + 2 mm) below the top.
TEST_F(ReelStripPicture, ThePreviewShowsTheTapeWithItsHolesAtTheTop) {
    const QImage image = Draw(strip_);
    int first = -1, last = -1;
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (Lit(image, x, y)) {
                first = first < 0 ? y : first;
                last = y;
            }
    EXPECT_EQ(first, 40);
    EXPECT_EQ(last, 200);
    for (int x : {0, 300, 1199}) {
        EXPECT_TRUE(Lit(image, x, 40));
        EXPECT_TRUE(Lit(image, x, 200));
    }
    // The first hole lies P2 = 2 mm along from the first pocket.
    const int hole = static_cast<int>(std::lround((1.65 / 2 + 0.254 + 2.0) * 20));
    const auto [holeTop, holeBottom] = LitRows(image, hole, 45, 94);
    EXPECT_NEAR(holeTop, 60, 1);
    EXPECT_NEAR(holeBottom, 90, 1);
    // Pocket 1's outline: B = 3.3 mm across.
    const int pocket = static_cast<int>(std::lround((1.65 / 2 + 0.254 + 4.0) * 20 + 1.65 / 2 * 20));
    const auto [pocketTop, pocketBottom] = LitRows(image, pocket, 111, 199);
    EXPECT_NEAR(pocketTop, 112, 1);
    EXPECT_NEAR(pocketBottom, 178, 1);

    // Without details only the pockets and their numbers remain.
    const QImage plain = Draw(strip_, false);
    EXPECT_FALSE(Lit(plain, 300, 40));
    EXPECT_EQ(LitRows(plain, hole, 45, 94).first, -1);
}

// Free pockets are numbered from 1, the used ones skipped: with 0 and 2 used, pocket 1 reads 1
// and pocket 3 reads 2.
TEST_F(ReelStripPicture, OnlyFreePocketsAreNumberedAndTheCountSkipsTheUsed) {
    const QImage fresh = Draw(strip_);
    ReelStrip marked = strip_;
    for (int i : {0, 2})
        ASSERT_TRUE(marked.TogglePocketAt(marked.Pockets()[i].X, marked.Pockets()[i].Y));
    const QImage image = Draw(marked);
    QImage dark(60, 16, QImage::Format_RGB32);
    dark.fill(Qt::black);
    EXPECT_EQ(NumberBand(image, 0), dark);
    EXPECT_EQ(NumberBand(image, 2), dark);
    EXPECT_NE(NumberBand(fresh, 0), dark);
    EXPECT_EQ(NumberBand(image, 1), NumberBand(fresh, 0));
    EXPECT_EQ(NumberBand(image, 3), NumberBand(fresh, 1));
    EXPECT_NE(NumberBand(fresh, 0), NumberBand(fresh, 1));
}

// Drawn with XOR pens: a second drawing removes the strip from any background and the canvas
// keeps its pens.
TEST_F(ReelStripPicture, DrawingTwiceRemovesTheStrip) {
    QImage image(700, kRows, QImage::Format_RGB32);
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y, (x * y) % 256));
    const QImage before = image.copy();
    {
        QImageCanvas canvas(image);
        canvas.SetPenColor(0x00FF00);
        canvas.SetPenWidth(3);
        const StripView view = PreviewStripView(type_, kRows);
        ASSERT_TRUE(strip_.Draw(canvas, view, 0xFFFFFF, true, 1));
        canvas.Finish();
        EXPECT_NE(image, before);
        ASSERT_TRUE(strip_.Draw(canvas, view, 0xFFFFFF, true, 1));
        canvas.Finish();
        EXPECT_EQ(canvas.GetRasterOp(), RasterOp::Copy);
        EXPECT_EQ(canvas.PenColor(), 0x00FF00u);
        EXPECT_EQ(canvas.PenWidth(), 3);
    }
    EXPECT_EQ(image, before);

    ReelStrip none;
    QImageCanvas canvas(image);
    EXPECT_FALSE(none.Draw(canvas, PreviewStripView(type_, kRows), 0xFFFFFF, true, 1));
}

// On the desk a strip maps as the desk view maps points; on the video the camera's position lies
// at the centre of the picture.
TEST(ReelStripViews, DeskAndVideoViewsMapThePocketsWhereTheViewsShowThem) {
    const ReelStrip s = StripAt(2.0, 3.0, 0);
    const StripView video = VideoStripView(320, 240, 400, 400, 2.0, 3.0);
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QImageCanvas canvas(image);
        ReelStrip copy = s;
        ASSERT_TRUE(copy.Draw(canvas, video, 0xFFFFFF, false, -1));
        canvas.Finish();
    }
    // Pocket 0's outline: A = 1.65 mm along X around the centre column.
    const int halfA = static_cast<int>(std::lround(1.65 / 2 / 25.4 * 400));
    EXPECT_TRUE((image.pixel(320 - halfA, 240) & 0xFFFFFF) != 0);
    EXPECT_TRUE((image.pixel(320 + halfA, 240) & 0xFFFFFF) != 0);
    EXPECT_EQ(image.pixel(320, 240) & 0xFFFFFF, 0u);

    ViewState v;
    v.RasterDpi = 1000;
    v.ScaleX = v.ScaleY = 0.1;
    v.ScrollX = -50;
    v.ScrollY = 20;
    v.OriginX = 30;
    v.OriginY = -10;
    v.DeskHeight = 10;
    v.ViewMode = kViewThinLines;
    const StripView desk = DeskStripView(v);
    EXPECT_EQ(desk.pixelsPerInchX, 100);
    EXPECT_EQ(desk.offsetX, -20);
    EXPECT_EQ(desk.offsetY, 10);
    EXPECT_EQ(desk.deskHeight, 10);
    EXPECT_TRUE(desk.thinPens);
    EXPECT_TRUE(desk.screenRotation);
}

// A strip laid afresh holds its type's pockets: the run picks from those and no further, and the
// desk draws as many pocket outlines as the run may pick from.
TEST(ReelStripPockets, AStripLaidAfreshHoldsItsTypesPocketsAndTheDeskDrawsThem) {
    ViewState v;
    v.RasterDpi = 1000;
    v.ScaleX = v.ScaleY = 0.1; // 100 pixels per inch: a 1206 pocket 6.5 pixels along the strip
    v.DeskHeight = 2;
    v.ViewMode = kViewThinLines;
    for (const int32_t count : {24, 1, 100}) {
        SCOPED_TRACE(count);
        ReelType t = DefaultReelType();
        t.n = count;
        ReelStrip s;
        ASSERT_TRUE(s.Set(t, false, 0.2, 1.0, 0));
        EXPECT_EQ(s.Type().n, count);
        double x = 0, y = 0, angle = 0;
        int32_t picks = 0;
        while (s.GetFreePocket(picks, x, y, angle) >= 0)
            ++picks;
        EXPECT_EQ(picks, count);
        // Every pocket but the last used: the last is the only one left, then none.
        for (int32_t i = 0; i + 1 < count; ++i)
            ASSERT_TRUE(s.MarkPocketUsed(i));
        EXPECT_EQ(s.GetFreePocket(0, x, y, angle), count - 1);
        ASSERT_TRUE(s.MarkPocketUsed(count - 1));
        EXPECT_EQ(s.GetFreePocket(0, x, y, angle), -1);
        EXPECT_TRUE(s.MarkAllFree());

        // Along the pockets' centre line (desk Y 1.0, row 100) each outline crosses twice.
        QImage image(1700, 200, QImage::Format_RGB32);
        image.fill(Qt::black);
        {
            QImageCanvas canvas(image);
            ASSERT_TRUE(s.Draw(canvas, DeskStripView(v), 0xFFFFFF, false, -1));
            canvas.Finish();
        }
        int crossings = 0;
        bool lit = false;
        for (int px = 0; px < image.width(); ++px) {
            const bool now = (image.pixel(px, 100) & 0xFFFFFF) != 0;
            crossings += now && !lit ? 1 : 0;
            lit = now;
        }
        EXPECT_EQ(crossings, 2 * count);
    }
}
