// The component list of a pick-and-place layer: state keys, the disabled, mounted and selection
// sets, row lookup, the view the board layers read and the nested record.
#include "pnp/ComponentList.h"
#include "base/Memory.h"
#include "base/TaggedRecordStream.h"
#include "tests/pnp/ListTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace listtest;

namespace {

// Checks the list reader without parsing a file: records are built in memory by a small helper and
// either added as rows or passed straight to the mark queries. Marks live in sets keyed by a
// packed integer, so the tests compare return values with set counts to tell a new entry from a
// repeated one. Each test builds its own list, but within a test the steps depend on the marks and
// rows left by earlier ones.
ComponentRecord Record(const char* designator, const char* footprint, const char* comment) {
    ComponentRecord r{};
    // The record starts zeroed and the copy stops one byte short, so an overlong text is cut but
    // stays terminated.
    std::strncpy(r.designator, designator, sizeof r.designator - 1);
    std::strncpy(r.footprint, footprint, sizeof r.footprint - 1);
    std::strncpy(r.comment, comment, sizeof r.comment - 1);
    r.layer = 'T';
    return r;
}

} // namespace

TEST(ComponentList, StateKeyPacksRowObjectAndList) {
    // The row sits in the low bits, the object from bit 24 and the list from bit 36: 5 + 7 * 2^24
    // + 3 * 2^36 = 206275870725.
    EXPECT_EQ(ComponentStateKey(5, 7, 3), 206275870725ull);
    EXPECT_EQ(ComponentStateKey(0, 0, 1), 1ull << 36);
}

TEST(ComponentList, DisabledAndMountedSets) {
    ComponentListReader list("parts.csv", 0, -1);
    EXPECT_EQ(list.unitsMode, 2); // -1 selects millimetres
    const ComponentRecord r = Record("R1", "0603", "10k");
    EXPECT_TRUE(list.SetDisabled("R1", 0, 7, 3));
    EXPECT_FALSE(list.SetDisabled("R1", 0, 7, 3)); // already disabled: one entry
    EXPECT_EQ(list.Disabled().Count(), 1);
    EXPECT_TRUE(list.SetMounted("R1", 0, 7, 3));
    // Unlike disabling, mounting again still reports success, though the count stays at one.
    EXPECT_TRUE(list.SetMounted("R1", 0, 7, 3));
    EXPECT_EQ(list.Mounted().Count(), 1);
    EXPECT_TRUE(list.IsDisabled(r, 0, 7, 3));
    EXPECT_TRUE(list.IsMounted(r, 0, 7, 3));
    const ComponentRecord unnamed = Record("", "", "");
    // R1 is marked under this very key, so only the empty designator makes the answer false.
    EXPECT_FALSE(list.IsDisabled(unnamed, 0, 7, 3));
    EXPECT_FALSE(list.IsMounted(unnamed, 0, 7, 3));
    EXPECT_FALSE(list.SetDisabled("", 1, 7, 3));
    EXPECT_FALSE(list.SetMounted("R1", -1, 7, 3));
    EXPECT_EQ(list.CountMarks(), 2);
    EXPECT_TRUE(list.ClearDisabled("R1", 0, 7, 3));
    EXPECT_FALSE(list.ClearDisabled("R1", 0, 7, 3));
    // The disabled mark is already gone, so the one removed here is the mounted mark.
    EXPECT_EQ(list.ClearMarks(), 1);
    EXPECT_EQ(list.CountMarks(), 0);
}

TEST(ComponentList, RowsSelectionAndView) {
    ComponentListReader list("parts.csv", 3, 0);
    // Bit 0 of the second argument mirrors X and bit 1 mirrors Y, so 3 sets both.
    EXPECT_TRUE(list.mirrorX);
    EXPECT_TRUE(list.mirrorY);
    list.AddRecord(Record("R1", "0603", "10k"));
    list.AddRecord(Record("C1", "0402", "100n"));
    list.AddRecord(Record("R1", "0805", "1k"));
    EXPECT_EQ(list.records[2].row, 2);
    // Row 0 is also an R1; footprint and comment must match too.
    EXPECT_EQ(list.FindRow("R1", "0805", "1k"), 2);
    EXPECT_EQ(list.FindRow("R1", "0805", "2k"), -1);

    // A row in range that carries another designator marks nothing; -1 takes the first match.
    EXPECT_FALSE(list.MarkSelected("R1", 1, 4));
    EXPECT_EQ(list.Selection().Count(), 0);
    EXPECT_TRUE(list.MarkSelected("R1", -1, 4));
    // Selection keys leave the list part at zero: object 4 shifted by 24, plus the row.
    EXPECT_TRUE(list.IsSelected((uint64_t{4} << 24) + 0));
    EXPECT_FALSE(list.IsSelected((uint64_t{4} << 24) + 2));
    list.ClearSelection();
    EXPECT_EQ(list.Selection().Count(), 0);

    ComponentPlacement p;
    ASSERT_TRUE(list.ComponentAt(1, p));
    EXPECT_EQ(p.designator, "C1");
    EXPECT_EQ(p.comment, "100n");
    EXPECT_FALSE(list.ComponentAt(3, p));
}

TEST(ComponentList, RecordOnlyForAValidList) {
    ComponentListReader list("/boards/parts.csv", 2, 1);
    TaggedRecordStream object(0);
    EXPECT_FALSE(list.SaveToRecord(object)); // no records
    EXPECT_EQ(object.Length(), 0);
    list.AddRecord(Record("U1", "QFN", ""));
    EXPECT_FALSE(list.SaveToRecord(object)); // no rotation column
    list.columnsRead = kColumnDesignator | kColumnAngle;
    ListRecord record(list);
    ASSERT_TRUE(record.Written());
    TaggedRecordStream& nested = record.nested;
    EXPECT_EQ(nested.GetInt(kTagComponentMarker, -1), 5);
    EXPECT_EQ(nested.GetInt(kTagMirrorX, -1), 0);
    EXPECT_EQ(nested.GetInt(kTagMirrorY, -1), 1);
    EXPECT_EQ(nested.GetInt(kTagUnitsMode, -1), 1);
    char name[261] = {};
    nested.GetString(kTagListFileName, name, sizeof name);
    EXPECT_STREQ(name, "/boards/parts.csv");

    list.SetListId(9, false);
    // Without the flag, an id already set is kept.
    list.SetListId(11, false);
    EXPECT_EQ(list.listId, 9u);
    list.SetListId(11, true);
    EXPECT_EQ(list.listId, 11u);
}
