// Moving to the component a panel item names, on the simulated controller: the point of the list
// (reference or mid columns), camera or nozzle over it, the nozzle turned the shorter way, and the
// current component and last component text the move leaves.
#include "PnpMachineFixture.h"

#include "board/DeskGlobals.h"
#include "board/LayerDocument.h"
#include "pnp/ComponentListFile.h"
#include "pnp/MountStates.h"

#include <cmath>

namespace {

const char* const kMidOnly = "Designator,Footprint,Comment,Mid X,Mid Y,Layer,Rotation\n"
                             "R1,0603,10k,10,20,T,0\n"
                             "U1,SO8,amp,30,15,T,90\n";
const char* const kMidAndRef = "Designator,Footprint,Comment,Mid X,Mid Y,Ref X,Ref Y,Layer,Rotation\n"
                               "R1,0603,10k,10,20,12,25,T,0\n";

class MoveToComponentTest : public PnpMachineFixture {
protected:
    void SetUp() override {
        PnpMachineFixture::SetUp();
        // A fatal failure in the base's SetUp returns from that function alone, so without this
        // check the lists would be added to a machine that may not have started.
        if (HasFatalFailure())
            return;
        ViewSide = 'T';
        PnpSide = 'T';
        Pnp().topCameraFocusZ = [] { return 12000; };
        // Both lists get the sequence number 1 and differ in the list number, which is why
        // ItemText can fix the object number at 1.
        midOnly = AddList(kMidOnly, 1, 1);
        midAndRef = AddList(kMidAndRef, 1, 2);
    }

    // The list passes into the object and the object on to AddProjectObject, so the returned
    // pointer does not own it. The checks are EXPECT because a fatal ASSERT cannot be used in a
    // function that returns a value.
    ProjectObject* AddList(const char* text, int32_t sequence, uint32_t listId) {
        auto list = std::make_unique<ComponentListReader>("parts.csv", 0, 0);
        EXPECT_TRUE(ReadComponentListBytes(*list, text)) << list->refusal;
        list->SetListId(listId, true);
        auto o = std::make_unique<ProjectObject>();
        EXPECT_TRUE(o->AttachPnpList(0, 0, std::move(list), false));
        o->pnpOptions = sequence;
        return AddProjectObject(std::move(o));
    }

    static std::string ItemText(const char* designator, int32_t listId, int32_t row) {
        ComponentRecord r{};
        std::snprintf(r.designator, sizeof r.designator, "%s", designator);
        r.listId = listId;
        r.ownerObjectId = 1;
        r.row = row;
        return DesignatorItemText(r);
    }

    // The component where the board puts it (machine inch, machine angle).
    static ComponentRecord OnDesk(ProjectObject* o, const char* designator, int32_t row) {
        ComponentRecord r{};
        int32_t flags = 0;
        // The record is read from the refreshed object's plot and not from the file, so the tests
        // compare with values as placed on the board: the 90 degrees of U1 in the file come back
        // as 270.
        o->Refresh();
        EXPECT_TRUE(
            GetPnpComponentRecord(*o->document->primaryPlot, designator, row, &r, false, &flags, nullptr));
        return r;
    }

    // There are 10000 steps to the inch, and halves are rounded up on both sides of zero: -2.5
    // steps gives -2.
    static int32_t Steps(double inch) { return int32_t(std::floor(inch * 10000 + 0.5)); }

    ProjectObject* midOnly = nullptr;
    ProjectObject* midAndRef = nullptr;
};

TEST_F(MoveToComponentTest, TheListsPointWithTheCameraOrTheNozzle) {
    CameraOffsetStepsX = 5000;
    CameraOffsetStepsY = -3000;
    const ComponentRecord mid = OnDesk(midOnly, "R1", 0), withRef = OnDesk(midAndRef, "R1", 0);
    struct Case {
        const char* name;
        int32_t listId;
        bool centre;
        double x, y; // inch
        int32_t z;
    };
    const Case cases[] = {
        {"mid columns only, nozzle", 1, false, mid.midX, mid.midY, kStartZ},
        {"mid columns only, camera", 1, true, mid.midX, mid.midY, 12000},
        {"reference columns, nozzle", 2, false, withRef.refX, withRef.refY, kStartZ},
        {"reference columns, camera", 2, true, withRef.refX, withRef.refY, 12000},
    };
    // If both points fell on the same step, the reference cases could not show which columns were
    // used.
    ASSERT_NE(Steps(withRef.refX), Steps(withRef.midX));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaceHead(1000, 1000, kStartZ, 0);
        ASSERT_TRUE(MoveToComponentPosition(c.centre, ItemText("R1", c.listId, 0)));
        ASSERT_TRUE(WaitSimIdle());
        // For the camera to stand over the point, the head stops at the point less the offset.
        // With the offsets 5000 and -3000, a point at step 20000 in both axes gives 15000 in X and
        // 23000 in Y.
        const int32_t cx = c.centre ? CameraOffsetStepsX : 0, cy = c.centre ? CameraOffsetStepsY : 0;
        EXPECT_EQ(Sim().x, Steps(c.x) - cx);
        EXPECT_EQ(Sim().y, Steps(c.y) - cy);
        EXPECT_EQ(Sim().z, c.z);
        EXPECT_STREQ(CurrentPnpComponent.record.designator, "R1");
        EXPECT_FALSE(IsMachineOperationActive());
    }
}

// A full turn is 25600 steps, so 270 degrees is reached as -90, which is -6400. An owed eighth of
// a turn, 3200 steps, is added in the same direction and gives -9600. With a valid bottom-camera
// correction the nozzle stays at its 3000.
TEST_F(MoveToComponentTest, TheNozzleTurnsTheShorterWayUnlessTheBottomCameraMeasured) {
    const ComponentRecord u1 = OnDesk(midOnly, "U1", 1);
    ASSERT_DOUBLE_EQ(u1.rotation, 270.0);
    struct Case {
        const char* name;
        int32_t startA;
        double owedRadian;
        bool measured;
        int32_t endA;
    };
    const Case cases[] = {
        {"270 degrees from 0", 0, 0, false, -6400},
        {"270 degrees from 0 with an eighth of a turn owed", 0, M_PI / 4, false, -9600},
        {"bottom-camera correction pending", 3000, 0, true, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaceHead(0, 0, kStartZ, c.startA);
        machine.controller->RecordMotion(true);
        PnpRun.PendingRotation = c.owedRadian;
        BottomCorrection.valid = c.measured;
        ASSERT_TRUE(MoveToComponentPosition(false, ItemText("U1", 1, 1)));
        ASSERT_TRUE(WaitSimIdle());
        EXPECT_EQ(Sim().a, c.endA);
        EXPECT_EQ(Sim().x, Steps(u1.midX)) << "X and Y go to the board position in any case";
        EXPECT_EQ(Sim().y, Steps(u1.midY));
        for (const sim::SimMotionRecord& m : machine.controller->Motion())
            EXPECT_GE(m.target[3], std::min(c.startA, c.endA)) << "never the long way round";
        EXPECT_DOUBLE_EQ(CurrentPnpComponent.angle, 270.0);
    }
}

// Row 1 of list 1 holds U1, so R1 with that row is refused although the list has an R1 in row 0:
// designator and row must agree.
TEST_F(MoveToComponentTest, NothingMovesForAnUnknownItemOrOutsideMachineMode) {
    struct Case {
        const char* name;
        std::string text;
        bool machineMode;
    };
    const Case cases[] = {
        {"designator not in that row", ItemText("R1", 1, 1), true},
        {"no such list", ItemText("R1", 7, 0), true},
        {"not an item text", "R1", true},
        {"machine mode off", ItemText("R1", 1, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The value is copied into the lambda, so the hook does not depend on the loop's case once
        // the loop has ended.
        Pnp().machineMode = [m = c.machineMode] { return m; };
        // Set before each try, so that the empty text afterwards shows that the failed move
        // cleared it.
        LastComponentText = "kept until a move fails";
        EXPECT_FALSE(PrepareComponent(true, c.text));
        EXPECT_TRUE(machine.controller->Motion().empty());
        EXPECT_TRUE(CurrentPnpComponent.Empty());
        EXPECT_TRUE(LastComponentText.empty());
        EXPECT_FALSE(IsMachineOperationActive());
    }
    midOnly->visible = 0;
    Pnp().machineMode = [] { return true; };
    EXPECT_FALSE(MoveToComponentPosition(false, ItemText("R1", 1, 0))) << "hidden list";
    EXPECT_FALSE(PrepareComponent(false, "")) << "no focused designator";
}

TEST_F(MoveToComponentTest, TheLastComponentReachedIsKeptForTheWayBack) {
    CameraOffsetStepsX = 5000;
    const std::string r1 = ItemText("R1", 1, 0);
    ASSERT_TRUE(PrepareComponent(false, r1));
    EXPECT_EQ(LastComponentText, r1);
    // The head is put back to 0, so an X still at 0 shows that the refused move did not start.
    PlaceHead(0, 0, kStartZ, 0);
    Cameras.activeSlot = 1;
    EXPECT_FALSE(MoveToLastComponent()) << "not with the bottom camera";
    EXPECT_EQ(Sim().x, 0);
    Cameras.activeSlot = 0;
    // R1 was reached with the nozzle, yet the way back puts the camera over it, at the camera's
    // focus height.
    ASSERT_TRUE(MoveToLastComponent());
    ASSERT_TRUE(WaitSimIdle());
    const ComponentRecord mid = OnDesk(midOnly, "R1", 0);
    EXPECT_EQ(Sim().x, Steps(mid.midX) - 5000) << "the camera over it";
    EXPECT_EQ(Sim().z, 12000);

    // Loading gives the record, the column flags and the list's own copy.
    ASSERT_TRUE(LoadComponentOfItem(ItemText("U1", 1, 1)));
    EXPECT_STREQ(CurrentPnpComponent.record.designator, "U1");
    EXPECT_EQ(CurrentPnpComponent.columnFlags & 0x3C, 0x0C);
    EXPECT_DOUBLE_EQ(CurrentPnpComponent.stored.rotation, 90.0);
    EXPECT_DOUBLE_EQ(CurrentPnpComponent.angle, 270.0);
    // Row 0 holds R1, so this load fails and also empties the current component. That is why U1
    // has to be loaded again before the nozzle can be turned to it.
    EXPECT_FALSE(LoadComponentOfItem("U1 {1.1.0}"));
    EXPECT_TRUE(CurrentPnpComponent.Empty());

    // With the bottom camera the selection turns the nozzle to the component.
    ASSERT_TRUE(LoadComponentOfItem(ItemText("U1", 1, 1)));
    PlaceHead(0, 0, kStartZ, 0);
    EXPECT_TRUE(TurnNozzleToCurrentComponent());
    ASSERT_TRUE(WaitSimIdle());
    // -6400 and 19200 are one turn of 25600 apart and so the same angle. This checks where the
    // nozzle points, not which way it turned.
    EXPECT_EQ(NormalizedA(Sim().a), 19200);
}

} // namespace
