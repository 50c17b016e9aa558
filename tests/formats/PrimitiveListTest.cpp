// The compact primitive list: records read back bit for bit, shapes shared between records that
// differ only in place, and the edits the board model makes.
#include "formats/PrimitiveList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Every field compared by its bits (so -0.0 and 0.0 differ, and a NaN equals itself).
bool SameBits(const PlotPrimitive& a, const PlotPrimitive& b) {
    // Comparing field by field keeps padding bytes between the members out of the result, which
    // one memcmp over the whole struct would include. Since u and v are references, sizeof covers
    // a whole array such as cornerX, while vertices is compared as a pointer: two equal outlines
    // at different addresses count as different.
    const auto same = [](const auto& u, const auto& v) { return std::memcmp(&u, &v, sizeof u) == 0; };
    return same(a.x, b.x) && same(a.y, b.y) && same(a.x1, b.x1) && same(a.y1, b.y1) &&
           same(a.radius, b.radius) && same(a.sizeX, b.sizeX) && same(a.sizeY, b.sizeY) &&
           same(a.offsetX, b.offsetX) && same(a.offsetY, b.offsetY) && same(a.drawType, b.drawType) &&
           same(a.arcDirection, b.arcDirection) && same(a.macroCode, b.macroCode) && same(a.kind, b.kind) &&
           same(a.regionFlag, b.regionFlag) && same(a.darkLayer, b.darkLayer) && same(a.clear, b.clear) &&
           same(a.marked, b.marked) && same(a.count, b.count) && same(a.cornerX, b.cornerX) &&
           same(a.cornerY, b.cornerY) && same(a.angle, b.angle) && same(a.holeX, b.holeX) &&
           same(a.holeY, b.holeY) && same(a.vertices, b.vertices) && same(a.vertexCount, b.vertexCount) &&
           same(a.holeType, b.holeType);
}

// Fields not named here stay zero from the value initialisation, so records built on this one
// differ only where a caller changes them.
PlotPrimitive Line(double x, double y, double x1, double y1, double size) {
    PlotPrimitive p{};
    p.drawType = kDrawLine;
    p.x = x, p.y = y, p.x1 = x1, p.y1 = y1;
    p.sizeX = p.sizeY = size;
    p.kind = 1;
    p.darkLayer = 1;
    return p;
}

// The positions matter to the edit test: 0 and 1 are the lines of equal shape, 2 the arc, 3 the
// thermal, 4 its outlined copy, 5 and 6 the edges and 7 the odd values. Insert a record before the
// end and the indices and marks used there must follow.
std::vector<PlotPrimitive> Varied() {
    // Static because the record keeps only the pointer, which must stay valid after this function
    // returns. The eight numbers are four points, the last repeating the first, so the triangle
    // has a vertexCount of 3.
    static double outline[] = {0, 0, 10, 0, 10, 10, 0, 0};
    std::vector<PlotPrimitive> v;
    v.push_back(Line(1, 2, 3, 4, 10));
    v.push_back(Line(5, 6, 7, 8, 10)); // the same shape in another place
    PlotPrimitive arc = Line(100, 100, 0.5, 2.5, 10);
    arc.drawType = kDrawArc;
    arc.arcDirection = 2;
    arc.radius = 40;
    v.push_back(arc);
    PlotPrimitive thermal{};
    thermal.drawType = kDrawFlash;
    thermal.x = thermal.x1 = 20;
    thermal.y = thermal.y1 = -30;
    thermal.kind = 5;
    thermal.macroCode = 7;
    thermal.count = 4;
    thermal.radius = 50;
    thermal.cornerX[0] = 3;
    thermal.angle = 45;
    thermal.holeX = 20, thermal.holeY = 15;
    thermal.offsetX = 1.25, thermal.offsetY = -0.75;
    thermal.arcDirection = 1;
    v.push_back(thermal);
    PlotPrimitive outlined = thermal;
    outlined.kind = 9;
    outlined.vertices = outline;
    outlined.vertexCount = 3;
    v.push_back(outlined);
    PlotPrimitive edge = Line(0, 0, 50, 0, 0);
    edge.kind = -1;
    edge.macroCode = -1;
    edge.regionFlag = kRegionNewPolygon;
    v.push_back(edge);
    // push_back has already copied record 5, so changing edge here affects only record 6.
    edge.regionFlag = 1;
    edge.clear = 1;
    edge.marked = 3;
    v.push_back(edge);
    // Values that a narrower or normalising storage would lose: as floats, 1e300 overflows and
    // -1e-300 becomes zero, and an ordinary comparison sees neither the sign of -0.0 nor a NaN
    // that equals itself.
    PlotPrimitive odd = Line(-0.0, std::numeric_limits<double>::quiet_NaN(), 1e300, -1e-300, -0.0);
    odd.radius = std::numeric_limits<double>::infinity();
    odd.holeType = 2;
    v.push_back(odd);
    return v;
}

} // namespace

TEST(PrimitiveList, RecordsReadBackBitForBit) {
    const std::vector<PlotPrimitive> records = Varied();
    PrimitiveList list;
    for (const PlotPrimitive& p : records)
        ASSERT_TRUE(list.Append(p));
    list.ShrinkToFit();
    ASSERT_EQ(list.Count(), static_cast<int32_t>(records.size()));
    for (int32_t i = 0; i < list.Count(); ++i) {
        PlotPrimitive back{};
        ASSERT_TRUE(list.GetAt(i, &back));
        EXPECT_TRUE(SameBits(back, records[i])) << "record " << i;
        EXPECT_TRUE(SameBits(list.At(i), records[i])) << "record " << i;
    }
    // Valid indices run from 0 to Count() - 1, so both the first index past the end and -1 must be
    // refused.
    PlotPrimitive untouched{};
    EXPECT_FALSE(list.GetAt(list.Count(), &untouched));
    EXPECT_FALSE(list.GetAt(-1, &untouched));
    // The two lines share a shape; a size of -0.0 is a shape of its own.
    EXPECT_EQ(list.ShapeCount(), static_cast<int32_t>(records.size()) - 1);
}

TEST(PrimitiveList, EditsKeepTheOtherRecordsAndCopiesApart) {
    const std::vector<PlotPrimitive> records = Varied();
    PrimitiveList list;
    for (const PlotPrimitive& p : records)
        list.Append(p);
    list.ShrinkToFit(); // later edits must find the shapes again
    // Taken before the first edit, so that the final loop shows whether an edit of the list
    // reaches storage the copy still uses.
    const PrimitiveList copy(list);

    // The counter is read again before the next edit and tested only for being different, so the
    // test does not fix by how much an edit raises it.
    int32_t change = list.ChangeCounter();
    list.SetMark(0, 3);
    EXPECT_NE(list.ChangeCounter(), change);
    change = list.ChangeCounter();
    // Only sizeX changes, from 10 to 12, so the record can no longer use the shape it had in
    // common with record 0.
    PlotPrimitive wider = records[1];
    wider.sizeX = 12;
    ASSERT_TRUE(list.PutAt(1, wider));
    EXPECT_NE(list.ChangeCounter(), change);
    EXPECT_TRUE(SameBits(list.At(1), wider));
    EXPECT_FALSE(list.PutAt(list.Count(), wider));

    // Records 0 and 6 carry mark 3.
    ASSERT_TRUE(list.DeleteWithMark(3));
    // The first call has removed the marked records, so the second finds none and reports that
    // nothing was deleted.
    EXPECT_FALSE(list.DeleteWithMark(3));
    std::vector<PlotPrimitive> expected = records;
    expected[1] = wider;
    // The higher index goes first: erasing record 0 before it would move record 6 to index 5.
    expected.erase(expected.begin() + 6);
    expected.erase(expected.begin());
    ASSERT_EQ(list.Count(), static_cast<int32_t>(expected.size()));
    for (int32_t i = 0; i < list.Count(); ++i)
        EXPECT_TRUE(SameBits(list.At(i), expected[i])) << "record " << i;

    // Eight records less the two deleted leave six; from index 1 on they all go and only the
    // former record 1 remains.
    list.DeleteRange(1, 100); // clamped to the list
    EXPECT_EQ(list.Count(), 1);
    list.DeleteRange(5, 1); // beyond the list: nothing
    EXPECT_EQ(list.Count(), 1);

    // The copy kept every record as it was.
    ASSERT_EQ(copy.Count(), static_cast<int32_t>(records.size()));
    for (int32_t i = 0; i < copy.Count(); ++i)
        EXPECT_TRUE(SameBits(copy.At(i), records[i])) << "record " << i;

    // The last record moves to the new list, and the old one must answer Count() with 0 rather
    // than keep a stale count.
    PrimitiveList moved(std::move(list));
    EXPECT_EQ(moved.Count(), 1);
    EXPECT_EQ(list.Count(), 0); // NOLINT(bugprone-use-after-move): a moved-from list is empty
    moved.ClearMarks();
    EXPECT_EQ(moved.At(0).marked, 0);
}
