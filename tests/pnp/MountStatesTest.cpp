// Mount states: the lines of the mount-state file (with "}" in values), the numbering that keys
// them, states applied to the right component, and the panel's grouping and counts.
#include "pnp/MountStates.h"
#include "board/ProjectObject.h"
#include "pnp/ComponentListFile.h"
#include "tests/pnp/ProjectListsFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using MountStatesTest = ProjectListsTest;

// The tests below pass rows by their place here, counted from 0, so R2 is 1, C2 is 3 and J1 is 5.
// Five parts are on T and one on B, and J1 has braces in both footprint and comment. Moving or
// adding a row changes the expected items and counts.
const char* const kParts = "Designator,Footprint,Comment,Mid X,Mid Y,Layer,Rotation\n"
                           "R1,0603,10k,1,1,T,0\n"
                           "R2,0603,10k,2,1,T,0\n"
                           "C10,0402,100n,3,1,T,90\n"
                           "C2,0402,100n,4,1,T,90\n"
                           "C1,0402,100n,5,1,T,90\n"
                           "J1,HDR{2}x,pins},6,1,B,0\n";

} // namespace

// Writing doubles a closing brace inside a value and leaves an opening one alone, so the single
// "}" that follows still ends the field. The comment "}}" becomes four braces plus the one that
// closes, which gives C{}}}}}.
TEST(MountStateFile, LinesRoundTripWithBracesInValues) {
    struct Case {
        const char *designator, *footprint, *comment;
        int32_t state;
        const char* line;
    } cases[] = {
        {"R1", "0603", "10k", 2, "I{00000007-00000003},S{M},L{T},D{R1},F{0603},C{10k},**\r\n"},
        {"J1", "HDR{2}", "a}b", 3, "I{00000007-00000003},S{D},L{T},D{J1},F{HDR{2}}},C{a}}b},**\r\n"},
        {"X}", "}", "}}", 1, "I{00000007-00000003},S{N},L{T},D{X}}},F{}}},C{}}}}},**\r\n"},
    };
    for (const Case& c : cases) {
        ComponentRecord r{};
        std::strcpy(r.designator, c.designator);
        std::strcpy(r.footprint, c.footprint);
        std::strcpy(r.comment, c.comment);
        r.layer = 'T';
        r.ownerObjectId = 7;
        r.listId = 3;
        const std::string line = MountStateLine(r, c.state);
        EXPECT_EQ(line, c.line);
        ComponentRecord back;
        int32_t state = -1;
        // The parser is given the line without its ending, so the two characters "\r\n" are cut
        // off first.
        ASSERT_TRUE(ParseMountStateLine(line.substr(0, line.size() - 2), back, state)) << line;
        EXPECT_STREQ(back.designator, c.designator);
        EXPECT_STREQ(back.footprint, c.footprint);
        EXPECT_STREQ(back.comment, c.comment);
        EXPECT_EQ(back.ownerObjectId, 7);
        EXPECT_EQ(back.listId, 3);
        EXPECT_EQ(state, c.state);
    }
}

// The accepted lines show how the state is read: M gives 2, the letter X gives 0x40 rather than a
// refusal, and a line without the S field gives 0. Refused are an object number of zero, numbers
// of four digits instead of eight, a state of two letters, an empty footprint, a line cut inside
// its last field and an empty line.
TEST(MountStateFile, LinesThatGiveNoComponent) {
    struct Case {
        const char* line;
        bool ok;
        int32_t state;
    } cases[] = {
        {"I{00000001-00000002},S{M},L{B},D{R1},F{0603},C{10k},**", true, 2},
        {"I{00000001-00000002},S{X},L{B},D{R1},F{0603},C{10k},**", true, 0x40},
        {"I{00000001-00000002},L{B},D{R1},F{0603},C{10k},**", true, 0}, // no state: marks cleared
        {"I{00000000-00000002},S{M},L{B},D{R1},F{0603},C{10k},**", false, 0},
        {"I{0001-0002},S{M},L{B},D{R1},F{0603},C{10k},**", false, 0},
        {"I{00000001-00000002},S{MM},L{B},D{R1},F{0603},C{10k},**", false, 0},
        {"I{00000001-00000002},S{M},L{B},D{R1},F{},C{10k},**", false, 0}, // empty footprint
        {"I{00000001-00000002},S{M},L{B},D{R1},F{0603},C{10k", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        ComponentRecord r;
        int32_t state = -1;
        EXPECT_EQ(ParseMountStateLine(c.line, r, state), c.ok) << c.line;
        // The state is compared just for accepted lines; the 0 in the refused rows is a filler.
        if (c.ok) {
            EXPECT_EQ(state, c.state) << c.line;
        }
    }
}

TEST(DesignatorItems, TextAndReading) {
    ComponentRecord r{};
    std::strcpy(r.designator, "R12");
    r.listId = 3;
    r.ownerObjectId = 7;
    r.row = 41;
    EXPECT_EQ(DesignatorItemText(r), "R12 {3.7.41}");
    DesignatorItem item;
    ASSERT_TRUE(ParseDesignatorItem("R12 {3.7.41}", item));
    EXPECT_EQ(item.designator, "R12");
    EXPECT_EQ(item.listId, 3);
    EXPECT_EQ(item.objectId, 7);
    EXPECT_EQ(item.row, 41);
    EXPECT_FALSE(ParseDesignatorItem("R12", item));
    EXPECT_FALSE(ParseDesignatorItem("R12 {3}", item));
}

// b keeps its pair 9 and 4. The other two get the list numbers that follow 4, in the order they
// were added: a gets 5 and c gets 6. Both end with pnpOptions 1, so it is the list number that
// tells their components apart.
TEST_F(MountStatesTest, NumberingKeysEveryListAndObject) {
    ProjectObject* a = AddList(kParts);
    ProjectObject* b = AddList(kParts, 9, 4);
    ProjectObject* c = AddList(kParts, 70000); // beyond the key's 12 bits: numbered again
    EXPECT_TRUE(NumberPnpLists());
    EXPECT_EQ(ListOfObject(*b)->listId, 4u);
    EXPECT_EQ(b->pnpOptions, 9);
    EXPECT_EQ(ListOfObject(*a)->listId, 5u);
    EXPECT_EQ(ListOfObject(*c)->listId, 6u);
    EXPECT_EQ(a->pnpOptions, 1);
    EXPECT_EQ(c->pnpOptions, 1);
    // With the numbers given, a second call finds nothing to change and returns false.
    EXPECT_FALSE(NumberPnpLists());
}

TEST_F(MountStatesTest, StatesTextAndGroups) {
    ProjectObject* o = AddList(kParts, 2, 3);
    ComponentListReader& list = *ListOfObject(*o);
    ASSERT_TRUE(ChangeMountState(list, kMountMounted, "R2", 1, 2, 3));
    ASSERT_TRUE(ChangeMountState(list, kMountMounted, "R2", 1, 2, 3)); // counts as a change again
    ASSERT_TRUE(ChangeMountState(list, kMountDisabled, "C2", 3, 2, 3));
    ASSERT_TRUE(ChangeMountState(list, kMountMounted, "J1", 5, 2, 3));
    EXPECT_TRUE(HasComponentMarks());

    const std::string text = MountStateText();
    EXPECT_NE(text.find("I{00000002-00000003},S{M},L{T},D{R2},F{0603},C{10k},**\r\n"), std::string::npos);
    EXPECT_NE(text.find("I{00000002-00000003},S{M},L{B},D{J1},F{HDR{2}}x},C{pins}}},**\r\n"),
              std::string::npos);

    ComponentGroups top = BuildComponentGroups('T');
    ASSERT_EQ(top.groupStarts.size(), 2u); // 0402/100n, 0603/10k
    EXPECT_STREQ(top.records[0].footprint, "0402");
    // Items in a group are ordered as text, character by character, so C10 comes before C2. The
    // last number is still the row in the file: 4, 2 and 3.
    const std::vector<std::string> items = GroupItemTexts(top, 0);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], "C1 {3.2.4}");
    EXPECT_EQ(items[1], "C10 {3.2.2}");
    EXPECT_EQ(items[2], "C2 {3.2.3}");
    // C2 is disabled and counts as other, which leaves C1 and C10 as not mounted: 2 + 1 = 3.
    const GroupCount caps = CountGroup(top, 0), resistors = CountGroup(top, 1);
    EXPECT_EQ(caps.total, 3);
    EXPECT_EQ(caps.notMounted, 2);
    EXPECT_EQ(caps.other, 1);
    EXPECT_EQ(resistors.mounted, 1);
    EXPECT_EQ(CountPnpComponents('B'), 1);

    // Selected items mark their components for the layer drawing: key (object << 24) + row.
    EXPECT_TRUE(MarkSelectedComponents({{"C2", 3, 2, 3}, {"R9", 3, 2, 1}}));
    EXPECT_TRUE(list.IsSelected((uint64_t{2} << 24) + 3));
    // Row 1 holds R2, so the item for R9 marks nothing and just C2 is selected. The empty
    // selection that follows takes this mark away again.
    EXPECT_EQ(list.Selection().Count(), 1);
    EXPECT_FALSE(MarkSelectedComponents({}));
    EXPECT_EQ(list.Selection().Count(), 0);

    // The text read back onto a fresh list restores the marks; a hidden object's list shows
    // unknown states but keeps its marks in the text.
    EXPECT_EQ(ClearAllMountStates(), true);
    EXPECT_FALSE(HasComponentMarks());
    EXPECT_EQ(ApplyMountStateText(text), 3);
    EXPECT_EQ(MountStateText(), text);
    o->visible = 0;
    // The three 0402 records take 0 to 2, so index 3 is the first of the 0603 group. It was
    // gathered while the object was visible; its state is looked up anew.
    EXPECT_EQ(GetMountState(top.records[3]), kMountUnknown);
    EXPECT_EQ(MountStateText(), text);
    EXPECT_EQ(CountPnpComponents(0), 0);
}

TEST_F(MountStatesTest, EqualComponentsRestoreTheFirst) {
    AddList("Designator,Footprint,Comment,Mid X,Mid Y,Rotation\nR1,0603,10k,1,1,0\nR1,0603,10k,2,1,0\n", 1,
            1);
    // The two rows agree in designator, footprint and comment, so a line cannot tell them apart
    // and the mark goes to the first. Of the three lines just the first counts: the second names
    // list 2, which was not added, and S{X} neither counts nor takes the mark away.
    EXPECT_EQ(ApplyMountStateText("I{00000001-00000001},S{M},L{T},D{R1},F{0603},C{10k},**\r\n"
                                  "I{00000001-00000002},S{M},L{T},D{R1},F{0603},C{10k},**\r\n"
                                  "I{00000001-00000001},S{X},L{T},D{R1},F{0603},C{10k},**\r\n"),
              1);
    const ComponentListReader& list = *FindComponentList(1, 1, false);
    EXPECT_TRUE(list.IsMounted(list.records[0], 0, 1, 1));
    EXPECT_FALSE(list.IsMounted(list.records[1], 1, 1, 1));
}

// Rows read without a position or rotation are set as disabled once the list has its keys, so a
// run passes them by until the operator sets them otherwise; the complete rows stay not mounted.
TEST_F(MountStatesTest, IncompleteRowsAreSetAsDisabled) {
    // R2 ends after its layer and so has no rotation, and R3 has an empty Mid X; R1 and R4 are
    // complete.
    ProjectObject* o = AddList("Designator,Footprint,Mid X,Mid Y,Layer,Rotation\n"
                               "R1,0603,1mm,2mm,T,90\n"
                               "R2,0603,12.5mm,5.0mm,B\n"
                               "R3,0603,,7mm,T,0\n"
                               "R4,0603,3mm,4mm,T,180\n");
    ASSERT_TRUE(NumberPnpLists());
    EXPECT_EQ(DisableIncompleteRows(*o), 2);
    std::vector<int32_t> states;
    for (const ComponentRecord& r : GatherVisibleComponents(0))
        states.push_back(GetMountState(r));
    EXPECT_EQ(states,
              (std::vector<int32_t>{kMountNotMounted, kMountDisabled, kMountDisabled, kMountNotMounted}));
}

// Placed and left per side: disabled components count as neither; a side without components to
// place says so.
TEST_F(MountStatesTest, PlacedAndLeftPerSide) {
    ProjectObject* o = AddList(kParts, 2, 3);
    ComponentListReader& list = *ListOfObject(*o);
    ASSERT_TRUE(ChangeMountState(list, kMountMounted, "R2", 1, 2, 3));
    ASSERT_TRUE(ChangeMountState(list, kMountDisabled, "C2", 3, 2, 3));
    struct Case {
        char side;
        int32_t placed, left;
    } cases[] = {{'T', 1, 3}, {'B', 0, 1}};
    for (const Case& c : cases) {
        // Side T has five components. R2 is placed and C2 is disabled, so 4 are to be placed and 3
        // are left.
        const SideProgress p = CountSideProgress(c.side);
        EXPECT_EQ(p.placed, c.placed) << c.side;
        EXPECT_EQ(p.left, c.left) << c.side;
    }
    EXPECT_EQ(PlacedSummaryText(CountSideProgress('T'), CountSideProgress('B')),
              "Placed: top 1/4, 3 left; bottom 0/1, 1 left");
    // J1 is the sole component on B. Once it is disabled there is nothing to place there, and the
    // text says "none" instead of 0/0.
    ASSERT_TRUE(ChangeMountState(list, kMountDisabled, "J1", 5, 2, 3));
    EXPECT_EQ(PlacedSummaryText(CountSideProgress('T'), CountSideProgress('B')),
              "Placed: top 1/4, 3 left; bottom none");
}
