// The run state's guards: which states let which run start and what each refusal says, the
// readiness checklist, the machine-operation counter and the speed scaling.
#include "pnp/PnpRunState.h"
#include "pnp/PnpChecklistGroups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks pure decisions without a machine: a default PnpReadiness has nothing in the way of a run,
// and each case spoils some of its fields before handing it to the start guard or the checklist.
// The guard answers with one refusal text, while the checklist gathers every open item and numbers
// it for display. JobAtHand works from its own small set of signs. The last test works on global
// state (the operation counter, the speed level and the calibration flag), which no fixture resets
// here, so it sets these itself.
PnpReadiness Ready() {
    return PnpReadiness{};
}

} // namespace

// Most cases spoil a single field, so the text shows which rule refused. Free-style and
// single-step share their rules; reel-type adds two of its own, the mode and a full pocket on the
// strip.
TEST(PnpRunGuards, WhichStatesAllowWhichRuns) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each one edits
        // the copy it is given.
        void (*change)(PnpReadiness&);
        const char* freeStyle; // refusal, "" when allowed; the single-step run follows the same rule
        const char* reelType;
    } cases[] = {
        {"ready", [](PnpReadiness&) {}, "", ""},
        {"machine operation", [](PnpReadiness& r) { r.machineOperationActive = true; },
         "a machine operation is under way", "a machine operation is under way"},
        {"no panel", [](PnpReadiness& r) { r.panelExists = false; }, "the component panel is not open",
         "the component panel is not open"},
        {"not calibrated", [](PnpReadiness& r) { r.nozzleCalibrated = false; },
         "the nozzle is not calibrated", "the nozzle is not calibrated"},
        {"nothing focused", [](PnpReadiness& r) { r.focusedDesignator = false; },
         "select exactly one designator", "select exactly one designator"},
        {"two selected", [](PnpReadiness& r) { r.selectedDesignators = 2; }, "select exactly one designator",
         "select exactly one designator"},
        {"mounted", [](PnpReadiness& r) { r.focusedState = 2; }, "the component is already mounted",
         "the component is already mounted"},
        {"disabled", [](PnpReadiness& r) { r.focusedState = 3; }, "the component is disabled",
         "the component is disabled"},
        {"outside", [](PnpReadiness& r) { r.focusedState = 1 | 0x40; },
         "the component lies outside every machining window",
         "the component lies outside every machining window"},
        {"list hidden", [](PnpReadiness& r) { r.focusedState = 0; }, "the component's list is not shown",
         "the component's list is not shown"},
        {"another mode", [](PnpReadiness& r) { r.reelTypeMode = false; }, "", "choose the Reel-type mode"},
        {"strip without a full pocket", [](PnpReadiness& r) { r.reelFullPocket = false; }, "",
         "no full pocket on the reel strip: choose the reel type, then Set 1"},
        {"reel run active, nothing selected",
         [](PnpReadiness& r) {
             // An active run frees reel-type from needing a selected designator, while free-style
             // and single-step still refuse.
             r.runActive = true;
             r.selectedDesignators = 0;
         },
         "select exactly one designator", ""},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that no spoiled field carries over to the next.
        PnpReadiness r = Ready();
        c.change(r);
        const PnpStartDecision free = CheckPnpStart(PnpRunKind::FreeStyle, r);
        const PnpStartDecision single = CheckPnpStart(PnpRunKind::SingleStep, r);
        const PnpStartDecision reel = CheckPnpStart(PnpRunKind::ReelType, r);
        EXPECT_EQ(free.refusal, c.freeStyle) << c.name;
        // The flag and the text must agree: a start is allowed exactly when there is no refusal to
        // show.
        EXPECT_EQ(free.allowed, free.refusal.empty()) << c.name;
        EXPECT_EQ(single.refusal, c.freeStyle) << c.name;
        EXPECT_EQ(reel.refusal, c.reelType) << c.name;
        EXPECT_EQ(reel.allowed, reel.refusal.empty()) << c.name;
    }
}

TEST(PnpRunGuards, ChecklistNumbersTheLinesShown) {
    PnpReadiness r = Ready();
    r.emergencyStop = true;
    r.homed = false;
    r.camerasOn = false;
    EXPECT_EQ(PnpWarnings(r),
              "1. Release the 'Emergency Stop' button!\r\n2. Home the machine!\r\n3. Turn On the cameras!");
    // Numbers count the lines shown, not fixed items: with the stop released, homing moves up from
    // 2 to 1.
    r.emergencyStop = false;
    EXPECT_EQ(PnpWarnings(r), "1. Home the machine!\r\n2. Turn On the cameras!");
    r = Ready();
    r.nozzleState = 0;
    r.twoStageDescent = false;
    r.fiducialsRegistered = false;
    r.nozzleCalibrated = false;
    r.selectedDesignators = 0;
    // The order is the checklist's own, not that of the assignments above: the fiducials come
    // before the calibration.
    EXPECT_EQ(PnpWarnings(r), "1. Select a suitable Nozzle!\r\n2. Execute 'Home Z' && 'Auto Focus'!\r\n"
                              "3. Execute 'Fiducial Registration'!\r\n4. Calibrate the nozzle!\r\n"
                              "5. Select the first unmounted component!");
    r = Ready();
    r.nozzleReadable = false;
    EXPECT_EQ(PnpWarnings(r), "1. Check the Nozzle holders!");
    // Outside machine mode the list is empty, even though the nozzle is still unreadable.
    r.machineMode = false;
    EXPECT_EQ(PnpWarnings(r), "");
    EXPECT_EQ(PnpWarnings(Ready()), "");
}

// What a run needs stands apart from the advice: with the nozzle calibrated, the four items left
// (holders, Z homing and focus, fiducials, the first component) are advice, and the run starts.
TEST(PnpRunGuards, ChecklistSeparatesWhatARunNeedsFromAdvice) {
    PnpReadiness r = Ready();
    r.nozzleReadable = false;
    r.twoStageDescent = false;
    r.fiducialsRegistered = false;
    // No selection and a mounted component in focus together give one line, not two.
    r.selectedDesignators = 0;
    r.focusedState = 2;
    EXPECT_EQ(PnpChecklistText(r), "Advice (a run starts without):\r\n1. Check the Nozzle holders!\r\n"
                                   "2. Execute 'Home Z' && 'Auto Focus'!\r\n"
                                   "3. Execute 'Fiducial Registration'!\r\n"
                                   "4. Select the first unmounted component!");
    // The heading an item stands under follows from this flag, so it is checked on the items as
    // well as in the text.
    for (const PnpChecklistItem& item : PnpChecklist(r))
        EXPECT_FALSE(item.neededForRun) << item.english;
    r.nozzleCalibrated = false;
    r.emergencyStop = true;
    // Needed items move to the front and the numbering runs on across the headings: 1 and 2 are
    // needed, 3 to 6 are advice.
    EXPECT_EQ(PnpChecklistText(r), "Needed for a run:\r\n1. Release the 'Emergency Stop' button!\r\n"
                                   "2. Calibrate the nozzle!\r\n"
                                   "Advice (a run starts without):\r\n3. Check the Nozzle holders!\r\n"
                                   "4. Execute 'Home Z' && 'Auto Focus'!\r\n"
                                   "5. Execute 'Fiducial Registration'!\r\n"
                                   "6. Select the first unmounted component!");
    // The lines and their order are the checklist's.
    EXPECT_EQ(PnpChecklist(r).size(), 6u);
    EXPECT_EQ(PnpChecklistText(Ready()), "");
}

// The checklist lists what the job at hand needs: a milling program waits for neither camera nor
// nozzle, a dispenser for no nozzle or component.
TEST(PnpRunGuards, ChecklistListsWhatTheJobAtHandNeeds) {
    // All eight items are left open at once, so that the job alone decides which of them are
    // listed.
    PnpReadiness r = Ready();
    r.emergencyStop = true;
    r.homed = false;
    r.camerasOn = false;
    r.nozzleState = 0;
    r.twoStageDescent = false;
    r.fiducialsRegistered = false;
    r.nozzleCalibrated = false;
    r.selectedDesignators = 0;
    // The ids are compared in order, and [S510] stands before [S508]: the list does not follow the
    // id numbers. Dispensing keeps the stop, homing, cameras and fiducials; milling keeps only the
    // first two.
    const struct {
        MachineJob job;
        std::vector<std::string> ids;
    } cases[] = {
        {MachineJob::Placing,
         {"[S501]", "[S502]", "[S503]", "[S505]", "[S507]", "[S510]", "[S508]", "[S509]"}},
        {MachineJob::Dispensing, {"[S501]", "[S502]", "[S503]", "[S510]"}},
        {MachineJob::Milling, {"[S501]", "[S502]"}},
    };
    for (const auto& c : cases) {
        r.job = c.job;
        std::vector<std::string> ids;
        for (const PnpChecklistItem& item : PnpChecklist(r))
            ids.push_back(item.id);
        // The job is cast to int so that a failure prints which case it was.
        EXPECT_EQ(ids, c.ids) << static_cast<int>(c.job);
    }
    // The other spoiled fields still stand, yet for milling only homing remains once the stop is
    // released.
    r.job = MachineJob::Milling;
    r.emergencyStop = false;
    EXPECT_EQ(PnpChecklistText(r), "Needed for a run:\r\n1. Home the machine!");
}

// With a paste run on offer as well, what only a placing run needs (a nozzle, its calibration)
// stands under its own heading: a paste run is not held up by it.
TEST(PnpRunGuards, ChecklistSetsApartWhatOnlyAPlacingRunNeeds) {
    PnpReadiness r = Ready();
    r.nozzleCalibrated = false;
    // The same single item in both calls: the second argument changes only the heading it stands
    // under.
    EXPECT_EQ(PnpChecklistText(r, true), "Needed for a placing run:\r\n1. Calibrate the nozzle!");
    EXPECT_EQ(PnpChecklistText(r, false), "Needed for a run:\r\n1. Calibrate the nozzle!");
    // Homing holds up a paste run too, so it goes under the general heading, ahead of what only
    // placing needs. The numbers again run through all three groups: 1, then 2 and 3, then 4.
    r.homed = false;
    r.nozzleState = 0;
    r.twoStageDescent = false;
    EXPECT_EQ(PnpChecklistText(r, true),
              "Needed for a run:\r\n1. Home the machine!\r\n"
              "Needed for a placing run:\r\n2. Select a suitable Nozzle!\r\n"
              "3. Calibrate the nozzle!\r\n"
              "Advice (a run starts without):\r\n4. Execute 'Home Z' && 'Auto Focus'!");
}

// The job at hand is the one loaded or started last, running or stopped; before any, what there is.
TEST(PnpRunGuards, JobAtHandIsTheJobLoadedOrStartedLast) {
    // The signs are, in order, the dispensing side (0 for none, 1 top, 2 bottom), the job loaded
    // or started last if there is one, and the number of components. Dispensing outranks the last
    // job, and the last job outranks the component count, which decides only when no job is known:
    // 23 gives placing, 0 gives milling.
    const struct {
        const char* name;
        MachineJobSigns signs;
        MachineJob job;
    } cases[] = {
        {"components, nothing loaded yet", {0, std::nullopt, 23}, MachineJob::Placing},
        {"nothing to place, nothing loaded", {0, std::nullopt, 0}, MachineJob::Milling},
        {"a program loaded or run after the placement list",
         {0, MachineJob::Milling, 23},
         MachineJob::Milling},
        {"a placement run after the program", {0, MachineJob::Placing, 0}, MachineJob::Placing},
        {"dispensing, top", {1, MachineJob::Milling, 23}, MachineJob::Dispensing},
        {"dispensing, bottom", {2, MachineJob::Placing, 0}, MachineJob::Dispensing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JobAtHand(c.signs), c.job) << c.name;
}

TEST(PnpRunState, CounterAndScaling) {
    ResetMachineOperations();
    // An end without a begin must not take the counter below 0, or the next begin would not show
    // as active.
    EXPECT_EQ(EndMachineOperation(), 0); // stays at 0
    EXPECT_FALSE(IsMachineOperationActive());
    BeginMachineOperation();
    BeginMachineOperation();
    EXPECT_TRUE(IsMachineOperationActive());
    // The return value is the count before this end: two were begun, so 2 comes back and one is
    // still open.
    EXPECT_EQ(EndMachineOperation(), 2);
    // The reset drops the operation still open, whatever the count.
    ResetMachineOperations();
    EXPECT_FALSE(IsMachineOperationActive());

    // The delay grows as the speed level falls: 150 stays 150 at level 3, and becomes 175 at level
    // 2 and 225 at level 1. Calibrating at level 3 gives the same 225 as level 1.
    struct Level {
        int32_t level;
        bool calibrating;
        int32_t pumpDelay;
    } levels[] = {{1, false, 225}, {2, false, 175}, {3, false, 150}, {3, true, 225}};
    for (const Level& l : levels) {
        SpeedLevel = l.level;
        CalibrationRunning = l.calibrating;
        EXPECT_EQ(ScaledPumpDelay(150), l.pumpDelay) << l.level << l.calibrating;
    }
    // The loop leaves calibration on, so it is cleared before the feed factor is read at level 3.
    CalibrationRunning = false;
    SpeedLevel = 3;
    // 135500 is 271 x 3 x 10000 / 60, a feed per minute turned into steps per second.
    EXPECT_EQ(FeedToRate(271 * FastFeedFactor(), 10000), 135500);
    // At 40000 the same sum would give 542000, so the rate is capped at 240000.
    EXPECT_EQ(FeedToRate(271 * FastFeedFactor(), 40000), 240000);
    // Puts the global level back to 2, so that level 3 does not reach a later test.
    SpeedLevel = 2;

    // A wrapped delta keeps its direction and loses a whole turn, 30000 - 25600 = 4400, whereas a
    // normalised position is brought up into the turn: -1 becomes 25599.
    EXPECT_EQ(WrapDeltaA(25600), 0);
    EXPECT_EQ(WrapDeltaA(-25600), 0);
    EXPECT_EQ(WrapDeltaA(30000), 4400);
    EXPECT_EQ(NormalizedA(-1), 25599);
}
