// The desk view: XOR marks that restore the picture, the picture in both draw orders against golden
// images, and synthetic mouse, wheel, key and gesture input moving the project's objects.
#include "tests/Golden.h"
#include "tests/board/BoardModelFixture.h"
#include "tests/mainwindow/PumpEvents.h"

#include "base/ColorMap.h"
#include "board/ViewTransform.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/MouseInfoLabel.h"
#include "project/MainSettings.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QThread>
#include <cmath>
#include <filesystem>
#include <random>

namespace {

// XOR with the same value twice gives the start value back (p ^ m ^ m = p), so a mark can be taken
// off without storing what lay under it. The test holds all four screen rotations to that.
TEST(DeskXor, EveryMarkDrawnTwiceLeavesTheImageAsItWas) {
    QImage image(200, 150, QImage::Format_RGB32);
    // The fixed seed gives the same noise on every run. On noise, a pixel written to the wrong
    // place shows up, where a flat colour could hide it.
    std::mt19937 random(7);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, 0xFF000000u | (random() & 0xFFFFFFu));
    const QImage original = image.copy();
    for (int mode = 0; mode < 4; ++mode) {
        const RotationFrame r = MakeRotationFrame(mode, image.width(), image.height());
        // The coordinates -5 and 260 lie outside the 200 x 150 image, and one rectangle has four
        // equal coordinates. The first must not write past the image, and the second must still
        // change some pixel.
        const XorMark marks[] = {RectMark({10, 12, 90, 70}, 0x00FFFF, false, r),
                                 RectMark({-5, 30, 260, 31}, 0x123456, true, r),
                                 RectMark({40, 40, 40, 40}, 0x808080, false, r),
                                 SpindleMark({100, 75}, 0x0000FF), SpindleMark({3, 2}, 0x00FF00)};
        for (const XorMark& m : marks) {
            XorMarkInto(image, m);
            // An empty mark would pass the restore check below without proving anything, so the
            // first drawing has to change the image.
            EXPECT_NE(image, original);
            XorMarkInto(image, m);
            ASSERT_EQ(image, original) << "mode " << mode;
        }
    }
}

// Counts how many codes of the draw order table claim a kind on a side, summed over all its rows.
// A kind that no code claims would not be painted, and one claimed too often would be painted
// again over later layers.
TEST(DeskDrawOrder, EveryPaintedKindHasOnePassAndKinds18And19None) {
    for (int32_t kind = 0; kind <= 22; ++kind)
        for (int32_t side = 0; side < 2; ++side) {
            int passes = 0;
            for (const auto& row : kDeskDrawOrder)
                for (int32_t code : row)
                    passes += DrawOrderCodeMatches(code, kind, side) ? 1 : 0;
            // From 0 to 22 this leaves 2 to 6, 8 to 17, 20 and 21 as painted. A new kind or a
            // changed table needs this condition changed with it.
            const bool painted = kind >= 2 && kind != 7 && kind != 18 && kind != 19 && kind != 22;
            EXPECT_EQ(passes, painted ? 2 : 0) << "kind " << kind << " side " << side;
        }
}

// Gives each test a fresh 480 x 384 view over a three-object project. Zoom, scroll, settings and
// rotation origins are globals shared with other tests, so SetUp writes them again instead of
// trusting what the last test left.
class DeskViewTest : public BoardModelTest {
protected:
    void SetUp() override {
        BoardModelTest::SetUp();
        // Qt needs the application object before the first widget is made, so this must come
        // before DeskView is constructed.
        EnsureTestApplication();
        DeskFrame d;
        d.leftMargin = d.rightMargin = d.bottomMargin = d.topMargin = 0;
        SetDeskSize(LiveViewState, d, 10, 8, 1);
        LiveViewState.ViewMode = kViewFirstPrimitivePass; // filled copper, as the main view starts
        // Zoom 150 is the base for later numbers: at 96 pixels per inch for 100 it makes 144 view
        // pixels per inch. The scroll layout follows because it has to fit the new scale.
        SetZoom(LiveViewState, d, 150);
        UpdateScrollLayout(LiveViewState, 0, 480, 384);
        CurrentSettings = MainSettings{};
        view_ = std::make_unique<DeskView>();
        view_->resize(480, 384);
        ScreenRotationWidth = 480;
        ScreenRotationHeight = 384;
        BuildProject();
    }
    void TearDown() override {
        // The view goes before the base class tears down the board model, the reverse of the order
        // in SetUp.
        view_.reset();
        BoardModelTest::TearDown();
    }

    // Top copper, bottom copper over it, a drill layer over both.
    void BuildProject() {
        // AddProjectObject takes the unique_ptr, so the object is reached through the returned
        // pointer afterwards. A failed ASSERT leaves this function but not SetUp, and the members
        // not yet assigned stay null.
        auto a = std::make_unique<ProjectObject>();
        ASSERT_EQ(a->LoadFile(DataPath("pads.gbr"), 64, kLayerGerber, false), 1);
        top_ = AddProjectObject(std::move(a));
        top_->SetPosition(600, 500, false);
        auto b = std::make_unique<ProjectObject>();
        ASSERT_EQ(b->LoadFile(DataPath("pads.gbr"), 64, kLayerGerber, false), 1);
        bottom_ = AddProjectObject(std::move(b));
        bottom_->SetSide(1);
        // The offset of 300 and 200 from the top copper makes the two sides overlap in part, which
        // the draw order test relies on. The drill layer takes the top copper's own position.
        bottom_->SetPosition(900, 700, false);
        auto reader = std::make_unique<ExcellonReader>();
        reader->Init(DataPath("holes.drl"), 0);
        ASSERT_TRUE(reader->Load());
        auto fo = std::make_unique<ProjectObject>();
        ASSERT_TRUE(fo->AttachDrill(0, 0, std::move(reader), false));
        drill_ = AddProjectObject(std::move(fo));
        drill_->SetPosition(600, 500, false);
        for (ProjectObject* o : ProjectObjectList)
            o->Refresh();
    }

    // A view point where o is the topmost object that draws, nearest the middle of its frame.
    QPoint OnDrawingOf(ProjectObject* o) {
        ScreenRect r;
        o->GetScreenRect(r, 0, 0, false);
        const QPoint c((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        // Searches square rings outwards from the middle: ring 0 is the middle itself, ring 1 the
        // 8 pixels around it, and the max test skips those already tried. The first hit therefore
        // has the smallest larger-axis distance.
        for (int ring = 0; ring < std::max(r.right - r.left, r.bottom - r.top); ++ring)
            for (int dy = -ring; dy <= ring; ++dy)
                for (int dx = -ring; dx <= ring; ++dx)
                    if (std::max(std::abs(dx), std::abs(dy)) == ring &&
                        view_->Editor().HitTestTopObject({c.x() + dx, c.y() + dy}, -1, false) == o)
                        return c + QPoint(dx, dy);
        // Fatal assertions need a void function, so this records the failure and goes on. The
        // caller then clicks the middle, and its later checks may fail as a consequence.
        ADD_FAILURE() << "no point where the object is on top";
        return c;
    }

    // Button is the one whose state changes and held the buttons down after the event: a release
    // passes NoButton as held, a drag move passes NoButton as button. The event is handled before
    // the call returns, so results can be checked at once.
    static void SendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button,
                          Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }

    std::unique_ptr<DeskView> view_;
    // These point into the project list and do not own the objects; the list took them over in
    // BuildProject.
    ProjectObject* top_ = nullptr;
    ProjectObject* bottom_ = nullptr;
    ProjectObject* drill_ = nullptr;
};

TEST_F(DeskViewTest, PictureInBothDrawOrdersMatchesTheGoldenImages) {
    // The selection also gives the overlay steps below something to erase. With nothing selected
    // the erased picture could equal the full one.
    top_->selected = 1; // a selection mark over the layers
    for (int row = 0; row < 2; ++row) {
        view_->SetDrawOrder(row, 3);
        view_->UpdatePicture();
        // QImage treats images of different formats as unequal, and a PNG may load in another
        // format, so both sides are brought to RGB32.
        const QImage picture = view_->Picture().convertToFormat(QImage::Format_RGB32);
        const std::string golden =
            std::string(VK_TEST_DATA_DIR) + "/mainwindow/desk_order" + std::to_string(row) + ".png";
        // The file is written before it is read back, so a regenerating run compares the picture
        // with itself and passes. New golden images have to be judged by eye.
        if (RegenerateGoldens())
            picture.save(QString::fromStdString(golden));
        const QImage want = QImage(QString::fromStdString(golden)).convertToFormat(QImage::Format_RGB32);
        // A missing or unreadable file loads as a null image. Stopping here names the file instead
        // of reporting a picture mismatch.
        ASSERT_FALSE(want.isNull()) << golden;
        EXPECT_EQ(picture, want) << "draw order " << row;
        // Erasing the overlays leaves the picture without the mark; drawing them again restores it.
        view_->EraseOverlays();
        EXPECT_NE(view_->Picture(), picture);
        view_->DrawOverlays();
        EXPECT_EQ(view_->Picture(), picture);
    }
    // The copper of the two sides overlaps: the orders give different pictures.
    const auto golden = [](int row) {
        return QImage(QString::fromStdString(std::string(VK_TEST_DATA_DIR) + "/mainwindow/desk_order" +
                                             std::to_string(row) + ".png"));
    };
    EXPECT_NE(golden(0), golden(1));
}

TEST_F(DeskViewTest, ScrollingMovesPixelsAndGivesTheFullPicture) {
    view_->UpdatePicture();
    const int full = view_->FullRenders();
    // The shift of 40 by 24 pixels is smaller than the view, so most of the old picture can be
    // moved and the rest drawn at the edges.
    ScrollByPixels(LiveViewState, 0, 480, 384, 40, 24);
    view_->UpdatePicture();
    EXPECT_EQ(view_->FullRenders(), full); // only the uncovered strips were drawn
    // A copy is needed because the view draws its next picture in place of this one.
    // InvalidateDesk then forces the complete redraw it is compared with.
    const QImage scrolled = view_->Picture().copy();
    view_->InvalidateDesk();
    view_->UpdatePicture();
    const QImage& redrawn = view_->Picture();
    int differ = 0;
    // The counter rises for each differing pixel, but its old value is compared with 5, so 8
    // differences give five messages and a final count of 8.
    for (int y = 0; y < redrawn.height(); ++y)
        for (int x = 0; x < redrawn.width(); ++x)
            if (redrawn.pixel(x, y) != scrolled.pixel(x, y) && differ++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << std::hex << " full " << redrawn.pixel(x, y)
                              << " scrolled " << scrolled.pixel(x, y);
    EXPECT_EQ(differ, 0);
}

TEST_F(DeskViewTest, MouseSelectsByClickAndRubberBandAndDragsTheSelection) {
    view_->UpdatePicture();
    DeskEditor& e = view_->Editor();
    // Click on a hole over the top copper (the drill layer is drawn last in the list).
    const QPoint onTop = OnDrawingOf(drill_);
    SendMouse(view_.get(), QEvent::MouseButtonPress, onTop, Qt::LeftButton, Qt::LeftButton);
    SendMouse(view_.get(), QEvent::MouseButtonRelease, onTop, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(drill_->selected);
    EXPECT_TRUE(view_->MarksShown());
    // A press on empty desk clears the selection; the band selects what lies wholly inside it.
    SendMouse(view_.get(), QEvent::MouseButtonPress, {470, 370}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(drill_->selected);
    EXPECT_TRUE(view_->RubberBandActive());
    // The top hole reaches past the view's top edge.
    SendMouse(view_.get(), QEvent::MouseMove, {1, -10}, Qt::NoButton, Qt::LeftButton);
    SendMouse(view_.get(), QEvent::MouseButtonRelease, {1, -10}, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(top_->selected && bottom_->selected && drill_->selected);
    // Drag: the first move within 150 ms does nothing; a later one moves the selection.
    const double x0 = top_->x, y0 = top_->y;
    // The press lands on the drill layer, which is already selected, and must keep the whole
    // selection: the checks below watch the top copper move along.
    const QPoint from = OnDrawingOf(drill_);
    SendMouse(view_.get(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    SendMouse(view_.get(), QEvent::MouseMove, from + QPoint(5, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(top_->x, x0);
    // 170 ms passes the 150 ms threshold with a small margin. A shorter sleep would let the second
    // move be ignored too.
    QThread::msleep(170);
    SendMouse(view_.get(), QEvent::MouseMove, from + QPoint(20, 10), Qt::NoButton, Qt::LeftButton);
    SendMouse(view_.get(), QEvent::MouseButtonRelease, from + QPoint(20, 10), Qt::LeftButton, Qt::NoButton);
    // The shift counts from the press point, so the ignored 5 pixel move is neither lost nor
    // added. Dividing by the scale turns 20 and 10 view pixels into the raster units of x and y.
    EXPECT_DOUBLE_EQ(top_->x, x0 + 20 / LiveViewState.ScaleX);
    EXPECT_DOUBLE_EQ(top_->y, y0 + 10 / LiveViewState.ScaleY);
    // The whole drag leaves its undo step on top as kind 1, and undoing that step once brings the
    // start position back.
    EXPECT_EQ(e.undo.NewestUndo()->pushedKind, 1);
    ASSERT_TRUE(e.undo.Undo());
    EXPECT_DOUBLE_EQ(top_->x, x0);
}

TEST_F(DeskViewTest, GestureRotatesInFifteenDegreeStepsAndTheMenuChangesTheSide) {
    view_->UpdatePicture();
    top_->selected = 1;
    // Sends a begin event and then one turn, so each call is a gesture of its own.
    const auto rotate = [&](double degrees) {
        const QPointingDevice* device = QPointingDevice::primaryPointingDevice();
        QNativeGestureEvent begin(Qt::BeginNativeGesture, device, 0, {100, 100}, {100, 100}, {100, 100}, 0,
                                  {});
        QApplication::sendEvent(view_.get(), &begin);
        QNativeGestureEvent turn(Qt::RotateNativeGesture, device, 0, {100, 100}, {100, 100}, {100, 100},
                                 degrees, {});
        QApplication::sendEvent(view_.get(), &turn);
    };
    rotate(10);
    EXPECT_DOUBLE_EQ(top_->angle, 0);
    // A turn smaller than a step is kept for the next gesture: 10 degrees alone does nothing, yet
    // the following 12, also under 15, completes a step. The angle is stored in radians, hence the
    // conversion and the tolerance.
    rotate(12);
    EXPECT_NEAR(top_->angle, 15 * std::numbers::pi / 180, 1e-12);
    rotate(16);
    EXPECT_NEAR(top_->angle, 45 * std::numbers::pi / 180, 1e-12);
    EXPECT_EQ(view_->Editor().undo.NewestUndo()->pushedKind, 7);
    // Without the 15-degree step a gesture turns by its own angle.
    view_->SetRotateStep15(false);
    rotate(10);
    EXPECT_NEAR(top_->angle, 55 * std::numbers::pi / 180, 1e-12);
    view_->SetRotateStep15(true);

    SendMouse(view_.get(), QEvent::MouseButtonPress, OnDrawingOf(bottom_), Qt::RightButton, Qt::RightButton);
    // The side change is expected on the object found by the right press, not on the selected top
    // copper. If another object was hit, the rest would test the wrong one, so this stops.
    ASSERT_EQ(view_->Editor().objectUnderMouse, bottom_);
    view_->SendObjectToSide(0);
    EXPECT_EQ(bottom_->side, 0);
    ASSERT_TRUE(view_->Editor().undo.Undo());
    // The sides are read through the list, whatever order undo leaves it in. With three objects
    // the indexes are 2, 0 and 1, and one object back on side 1 gives a sum of 1.
    EXPECT_EQ(ProjectObjectList.At(ProjectObjectList.count - 1)->side + ProjectObjectList.At(0)->side +
                  ProjectObjectList.At(1)->side,
              1);
}

TEST_F(DeskViewTest, KeyboardUndoAsksAboutTheStepByItsName) {
    CurrentSettings.UndoAsk = true;
    top_->selected = 1;
    // Kind 2 is the step the question below calls Import.
    ASSERT_TRUE(view_->Editor().undo.Push(2));
    std::string asked;
    // The callback stands in for the question box. Returning false refuses the undo, so the step
    // must still be there afterwards.
    view_->confirmUndo = [&](const std::string& caption) {
        asked = caption;
        return false;
    };
    QTest::keyClick(view_.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(asked, "Undo [1] -> Import");
    EXPECT_EQ(view_->Editor().undo.UndoCount(), 1);
}

TEST_F(DeskViewTest, WheelZoomsAboutTheCursorAndArrowKeysPan) {
    view_->UpdatePicture();
    double requested = 0;
    // The view asks for a new zoom by signal and leaves applying it to the receiver. Here the test
    // does so with the calls SetUp uses; without them the scale would not follow the wheel.
    QObject::connect(view_.get(), &DeskView::zoomRequested, [&](double p) {
        requested = p;
        DeskFrame d;
        d.leftMargin = d.rightMargin = d.bottomMargin = d.topMargin = 0;
        SetZoom(LiveViewState, d, p);
        UpdateScrollLayout(LiveViewState, 0, 480, 384);
    });
    const QPoint at(300, 220);
    const DeskPoint before = ClientToDesk(LiveViewState, {}, MakeRotationFrame(0, 480, 384), {300, 220});
    // An angle delta of 120 is one notch of a common wheel. One notch multiplies the zoom by 1.5,
    // so 150 becomes 225.
    QWheelEvent wheel(QPointF(at), view_->mapToGlobal(QPointF(at)), {}, {0, 120}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view_.get(), &wheel);
    EXPECT_NEAR(requested, 225, 1e-9);
    // The desk point stays under the cursor, within a pixel, and the cursor stays where it is.
    const DeskPoint after = ClientToDesk(LiveViewState, {}, MakeRotationFrame(0, 480, 384), {300, 220});
    // One view pixel in inches at zoom 225: 1 / 216, about 0.0046. Scroll positions are whole
    // pixels, so the point cannot be held more exactly.
    const double pixel = 1.0 / (2.25 * 96.0);
    EXPECT_NEAR(after.x, before.x, pixel);
    EXPECT_NEAR(after.yRaw, before.yRaw, pixel);

    const int32_t sx = LiveViewState.ScrollX, sy = LiveViewState.ScrollY;
    QTest::keyClick(view_.get(), Qt::Key_Right);
    // The right arrow lowers ScrollX by 16 and the left arrow raises it by the same amount, so the
    // pair ends where it began.
    EXPECT_EQ(LiveViewState.ScrollX, sx - 16);
    QTest::keyClick(view_.get(), Qt::Key_Left);
    EXPECT_EQ(LiveViewState.ScrollX, sx);
    EXPECT_EQ(LiveViewState.ScrollY, sy);
}

} // namespace

namespace {

TEST(DeskCursorReadout, InchShowsFourDecimalsMillimetresThree) {
    const CursorReadoutTexts inch = FormatCursorReadout(1.5, 2.25, 3, -4, false);
    EXPECT_EQ(inch.position, "X1.5000, Y2.2500");
    EXPECT_EQ(inch.offsets, "\u0394x3.0000, \u0394y-4.0000, \u03945.0000");
    const CursorReadoutTexts mm = FormatCursorReadout(1, 0.5, 1e-7, 1, true);
    EXPECT_EQ(mm.position, "X25.400, Y12.700");
    EXPECT_EQ(mm.offsets, "\u0394x0.000, \u0394y25.400, \u039425.400");
}

} // namespace

// The screen rotation's origins follow the view's size for each mode; (10, 20) lands where the
// rotation of an 800 x 600 view puts it.
TEST(DeskOrientationOrigin, FollowsTheViewSizeInEveryMode) {
    EnsureTestApplication();
    // The mode is a global that later tests read. The checks up to its restoring are all EXPECT,
    // since a failed ASSERT would return and leave the wrong mode behind.
    const int32_t savedMode = ScreenRotationMode;
    DeskView view;
    view.resize(800, 600);
    struct Case {
        int mode;
        int32_t x, y;
        ScreenPoint at;
    };
    // With an 800 x 600 view, mode 1 takes (10, 20) to (20, 600 - 10), mode 2 to (800 - 10, 600 -
    // 20) and mode 3 to (800 - 20, 10). Mode 0 stands last because the resize check after the loop
    // needs it.
    const Case cases[] = {
        {1, 0, 600, {20, 590}}, {2, 800, 600, {790, 580}}, {3, 800, 0, {780, 10}}, {0, 0, 0, {10, 20}}};
    for (const Case& c : cases) {
        ScreenRotationMode = c.mode;
        view.UpdateOrientationOrigin();
        EXPECT_EQ(ScreenRotationWidth, c.x) << c.mode;
        EXPECT_EQ(ScreenRotationHeight, c.y) << c.mode;
        // RotateScreenPoint gets just the point and reads mode and origins from the globals, so
        // the origins must be updated first.
        const ScreenPoint p = RotateScreenPoint({10, 20});
        EXPECT_EQ(p.x, c.at.x) << c.mode;
        EXPECT_EQ(p.y, c.at.y) << c.mode;
    }
    // Resizing in mode 0 leaves both origins 0; a mode outside 0..3 leaves them alone.
    view.resize(640, 480);
    EXPECT_EQ(ScreenRotationWidth, 0);
    EXPECT_EQ(ScreenRotationHeight, 0);
    ScreenRotationMode = 7;
    view.UpdateOrientationOrigin();
    EXPECT_EQ(ScreenRotationWidth, 0);
    EXPECT_FALSE(view.ProgressPanel()->isVisible());
    ScreenRotationMode = savedMode;
}

namespace {

// The mouse-info label's lines: position and offsets in mouse-info mode; distance, offsets and
// angle while measuring. Millimetres with 3 decimals, inch with 4, the angle always with 3.
TEST(DeskMouseInfoLabel, TextShowsWhatEachStateAsksInBothUnits) {
    struct Case {
        int state;
        double x, y, dX, dY;
        bool mm;
        const char* want;
    };
    // Offsets -3 and -4 give distance 5 and angle -126.870, so the angle keeps its quadrant.
    // Offsets of 5e-7 count as zero: no minus sign appears and the angle is 0, not -45. A \x
    // escape swallows all hex digits after it, so text following \x01 must not start with 0-9 or
    // A-F.
    const Case cases[] = {
        {3, 1.5, 2.25, 3, -4, false, " X 1.5000\"\r\n Y 2.2500\"\r\n\x01X 3.0000\"\r\n\x01Y -4.0000\""},
        {3, 1, 0.5, 1e-7, 1, true, " X 25.400mm\r\n Y 12.700mm\r\n\x01X 0.000mm\r\n\x01Y 25.400mm"},
        {2, 9, 9, 0, 1, true, " \x01 25.400mm\r\n\x01X 0.000mm\r\n\x01Y 25.400mm\r\n \x03 90.000\x02"},
        {1, 0, 0, -3, -4, false,
         " \x01 5.0000\"\r\n\x01X -3.0000\"\r\n\x01Y -4.0000\"\r\n \x03 -126.870\x02"},
        {2, 0, 0, 5e-7, -5e-7, false,
         " \x01 0.0000\"\r\n\x01X 0.0000\"\r\n\x01Y 0.0000\"\r\n \x03 0.000\x02"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MouseInfoLabelText(c.state, c.x, c.y, c.dX, c.dY, c.mm), c.want) << c.want;
}

// The label's pixels: the text beside the cursor and the line from the reference; inverting them
// twice restores the picture.
TEST(DeskMouseInfoLabel, MarkHoldsTextAndLineAndTogglesBack) {
    QImage image(200, 150, QImage::Format_RGB32);
    image.fill(0xFF305070u);
    const QImage original = image.copy();
    const XorMark withLine = MouseInfoLabelMark({100, 60}, QPoint(20, 60), "\x01X 1.0000\"");
    const XorMark textOnly = MouseInfoLabelMark({100, 60}, std::nullopt, "\x01X 1.0000\"");
    // The line runs from x 20 to x 100 at y 60 with both ends included, which is 81 pixels. The
    // sizes add up exactly, so no pixel may be dropped or merged where line and text meet.
    EXPECT_EQ(withLine.pixels.size(), textOnly.pixels.size() + 81);
    for (const QPoint& p : textOnly.pixels) {
        ASSERT_GE(p.x(), 100);
        ASSERT_GE(p.y(), 60);
        ASSERT_LT(p.y(), 60 + 20);
    }
    XorMarkInto(image, withLine);
    // Each colour byte is inverted and alpha stays: 30, 50, 70 become CF, AF, 8F in hex.
    EXPECT_EQ(image.pixel(50, 60), 0xFFCFAF8Fu) << "the line inverts";
    XorMarkInto(image, withLine);
    EXPECT_EQ(image, original);
}

// "Measure": nothing shows before the first click; the click is the reference, the label follows
// the cursor with the distance and angle from it, survives a repaint, and switching off leaves the
// picture as it was.
TEST_F(DeskViewTest, MeasureLabelStartsAtTheClickAndLeavesNoTrace) {
    view_->UpdatePicture();
    const QImage clean = view_->Picture().copy();
    view_->SetMouseInfoState(2);
    // Without a reference the label has nothing to measure from, so the move below must leave the
    // picture untouched.
    view_->ClearMeasureReference();
    SendMouse(view_.get(), QEvent::MouseMove, {400, 250}, Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(view_->MouseInfoLabelShown());
    EXPECT_EQ(view_->Picture(), clean);

    SendMouse(view_.get(), QEvent::MouseButtonPress, {400, 250}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(view_.get(), QEvent::MouseButtonRelease, {400, 250}, Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(view_->MouseInfoLabelShown());
    // The ten characters are a space, the \x01 sign, a space, six for the number and the inch
    // mark.
    EXPECT_EQ(view_->MouseInfoLabelShownText().substr(0, 10), " \x01 0.0000\"");
    EXPECT_NE(view_->Picture(), clean);

    const auto endsWith = [](const std::string& s, const std::string& tail) {
        // The size test comes first because the subtraction is unsigned and would wrap for a text
        // shorter than the tail.
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    SendMouse(view_.get(), QEvent::MouseMove, {440, 250}, Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(endsWith(view_->MouseInfoLabelShownText(), " \x03 0.000\x02"))
        << view_->MouseInfoLabelShownText();
    // 40 pixels up from the click gives +90 degrees, although view y grows downwards.
    SendMouse(view_.get(), QEvent::MouseMove, {400, 210}, Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(endsWith(view_->MouseInfoLabelShownText(), " \x03 90.000\x02"))
        << view_->MouseInfoLabelShownText();
    // RasterDpi times ScaleY is view pixels per inch, so 40 pixels become inches. The
    // ten-character prefix fits while the distance stays below 10 inches.
    const double inch = 40.0 / (LiveViewState.RasterDpi * LiveViewState.ScaleY);
    EXPECT_EQ(view_->MouseInfoLabelShownText().substr(0, 10),
              QString::asprintf(" \x01 %.4f\"", inch).toStdString());

    view_->InvalidateDesk();
    view_->UpdatePicture();
    EXPECT_TRUE(view_->MouseInfoLabelShown()) << "a repaint draws it again";
    view_->SetMouseInfoState(0);
    EXPECT_FALSE(view_->MouseInfoLabelShown());
    // The clean picture dates from before the forced repaint, so the repaint has to be identical
    // as well as the label gone.
    EXPECT_EQ(view_->Picture(), clean);
}

// Space held measures from where it went down; releasing it, or Esc in measure mode, ends it.
TEST_F(DeskViewTest, SpaceHeldMeasuresAndEscEndsMeasuring) {
    view_->UpdatePicture();
    const QImage clean = view_->Picture().copy();
    // A key event carries no position, so the pointer itself is placed first. The later move to x
    // 330 is then away from the start and the distance is not zero.
    QCursor::setPos(view_->mapToGlobal(QPoint(300, 200)));
    QTest::keyPress(view_.get(), Qt::Key_Space);
    // State 1 is measuring while Space is held and ends with the key; state 2, set below, lasts
    // until it is switched off.
    EXPECT_EQ(view_->MouseInfoState(), 1);
    SendMouse(view_.get(), QEvent::MouseMove, {330, 200}, Qt::NoButton, Qt::NoButton);
    ASSERT_TRUE(view_->MouseInfoLabelShown());
    EXPECT_NE(view_->MouseInfoLabelShownText().substr(0, 10), " \x01 0.0000\"");
    QTest::keyRelease(view_.get(), Qt::Key_Space);
    EXPECT_EQ(view_->MouseInfoState(), 0);
    EXPECT_FALSE(view_->MouseInfoLabelShown());
    EXPECT_EQ(view_->Picture(), clean);

    view_->SetMouseInfoState(2);
    QTest::keyClick(view_.get(), Qt::Key_Escape);
    EXPECT_EQ(view_->MouseInfoState(), 0);
}

} // namespace
