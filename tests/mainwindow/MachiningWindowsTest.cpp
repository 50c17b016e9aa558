// Machining windows: the union outline without holes, the strict inside test, undo and redo of
// added rectangles, and the NOT-XOR drawing that a second pass removes.
#include "mainwindow/MachiningWindows.h"
#include "mainwindow/ToolUsage.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

// The frame case carries the hole rule: its four bars leave the square from 1 to 2 on both axes
// uncovered, yet (1.5, 1.5) must count as inside and the outline must be a single ring. Two
// rectangles that do not touch give two rings, with the gap at (1.5, 1.5) outside.
TEST(MachiningWindowsTest, UnionHasNoHolesAndItsBoundaryIsOutside) {
    struct Case {
        const char* name;
        std::vector<MachiningRect> rects;
        size_t rings;
        std::vector<std::pair<double, double>> inside, outside;
    };
    const Case cases[] = {
        {"two overlapping",
         {{1, 1, 3, 3}, {2, 2, 4, 4}},
         1,
         {{1.5, 1.5}, {3.5, 3.5}, {2.5, 2.5}},
         {{1.5, 3.5}, {5, 5}}},
        {"frame of four round an empty middle",
         {{0, 0, 3, 1}, {0, 2, 3, 3}, {0, 0, 1, 3}, {2, 0, 3, 3}},
         1,
         {{1.5, 1.5}, {0.5, 0.5}},
         {{3.5, 1.5}}},
        {"apart", {{0, 0, 1, 1}, {2, 2, 3, 3}}, 2, {{0.5, 0.5}, {2.5, 2.5}}, {{1.5, 1.5}}},
        {"on the edge", {{1, 1, 2, 2}}, 1, {{1.5, 1.5}}, {{1, 1.5}, {2, 1.5}, {1.5, 2}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachiningWindows w;
        for (const MachiningRect& r : c.rects)
            ASSERT_TRUE(w.Add(r.maxX, r.maxY, r.minX, r.minY)); // corners in any order
        EXPECT_EQ(w.Outline().size(), c.rings);
        for (const auto& [x, y] : c.inside)
            EXPECT_TRUE(w.Contains(x, y)) << x << "," << y;
        for (const auto& [x, y] : c.outside)
            EXPECT_FALSE(w.Contains(x, y)) << x << "," << y;
    }
    MachiningWindows empty;
    EXPECT_FALSE(empty.Contains(0, 0));
}

TEST(MachiningWindowsTest, UndoRedoAndTheLimitOfRectangles) {
    MachiningWindows w;
    // Counts the onAdded calls; three successful adds must give three undo steps.
    int undoSteps = 0;
    w.onAdded = [&] { ++undoSteps; };
    ASSERT_TRUE(w.Add(0, 0, 1, 1));
    ASSERT_TRUE(w.Add(2, 0, 3, 1));
    ASSERT_TRUE(w.Add(4, 0, 5, 1));
    EXPECT_EQ(undoSteps, 3);
    EXPECT_TRUE(w.RemoveLast());
    EXPECT_EQ(w.Count(), 2);
    EXPECT_FALSE(w.Contains(4.5, 0.5));
    EXPECT_TRUE(w.RestoreNext());
    EXPECT_TRUE(w.Contains(4.5, 0.5));
    // Only one rectangle was undone and it is back, so there is nothing further to restore.
    EXPECT_FALSE(w.RestoreNext());
    EXPECT_TRUE(w.RemoveLast());
    ASSERT_TRUE(w.Add(6, 0, 7, 1)); // overwrites the undone third slot
    // The new rectangle reuses slot three, so the high-water mark equals the count again and the
    // redo at 4 to 5 is gone.
    EXPECT_EQ(w.HighWater(), 3);
    EXPECT_FALSE(w.RestoreNext());
    EXPECT_FALSE(w.Contains(4.5, 0.5));
    EXPECT_TRUE(w.Contains(6.5, 0.5));
    while (w.RemoveLast()) {
    }
    EXPECT_EQ(w.Count(), 0);
    EXPECT_TRUE(w.Outline().empty());

    MachiningWindows full;
    // Squares 0.005 wide at a pitch of 0.01 stay apart, and each takes a slot of its own until the
    // limit. The add after that is refused and must leave the count as it was.
    for (int i = 0; i < MachiningWindows::MaxRects; ++i)
        ASSERT_TRUE(full.Add(i * 0.01, 0, i * 0.01 + 0.005, 0.005));
    EXPECT_FALSE(full.Add(5, 5, 6, 6));
    EXPECT_EQ(full.Count(), MachiningWindows::MaxRects);
}

TEST(MachiningWindowsTest, DrawingTwiceRestoresThePicture) {
    MachiningWindows w(100);
    ASSERT_TRUE(w.Add(1, 1, 3, 2));
    ViewState v;
    v.RasterDpi = 100;
    // 100 dpi at a scale of 0.5 gives 50 pixels per unit.
    v.ScaleX = v.ScaleY = 0.5;
    v.DeskHeight = 4;
    QImage image(300, 300, QImage::Format_RGB32);
    image.fill(QColor(30, 60, 90));
    const QImage before = image.copy();
    {
        // The block ends the painter before the image is compared or painted again, since a device
        // takes one active painter at a time.
        QPainter p(&image);
        DrawMachiningOutline(p, w, v);
        XorRectFrame(p, Qt::yellow, {0.5, 0.5, 2, 2}, 1, v);
    }
    EXPECT_NE(image, before);
    const auto rings = MachiningOutlineOnScreen(w, v);
    ASSERT_EQ(rings.size(), 1u);
    for (const QPointF& pt : rings[0]) // corners at x 50 or 150, y (4 - 1) * 50 = 150 or (4 - 2) * 50 = 100
        EXPECT_TRUE((pt.x() == 50 || pt.x() == 150) && (pt.y() == 150 || pt.y() == 100))
            << pt.x() << "," << pt.y();
    {
        // The second pass repeats the same calls with the same arguments. Any difference in pixels
        // or colour would leave traces in the image.
        QPainter p(&image);
        DrawMachiningOutline(p, w, v);
        XorRectFrame(p, Qt::yellow, {0.5, 0.5, 2, 2}, 1, v);
    }
    EXPECT_EQ(image, before);
}

TEST(ToolUsageTest, AccountingStaysOffAndOnlyTheSuspendedFlagMoves) {
    EXPECT_FALSE(ToolUsage::Refresh());
    EXPECT_FALSE(ToolUsage::CreateQueue());
    EXPECT_TRUE(ToolUsage::Reset());
    EXPECT_FALSE(ToolUsage::Queue(1, 1.0, 0, -1));
    EXPECT_FALSE(ToolUsage::Complete(1));
    // The flag belongs to the process and not to an object, so the resume below also leaves it
    // clear for later tests.
    SuspendToolUsageCounting();
    EXPECT_TRUE(ToolUsage::Suspended());
    ResumeToolUsageCounting();
    EXPECT_FALSE(ToolUsage::Suspended());
    EXPECT_FALSE(ToolUsage::Enabled());
}
