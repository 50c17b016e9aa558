// "Stop P&P" asked of each placing run at each moment of its cycle, on the simulated desk with real
// parts: two parts in the pockets of a strip, the group C4, C5 on the board. Whenever the stop
// comes, the run ends with one end line that counts what lies placed, names the first designator
// not placed, holds nothing on the nozzle, leaves no part let go off its target and the tool up.
#include "PnpMachineFixture.h"
#include "RunSteps.h"

#include "machine/sim/SimController.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpRuns.h"

#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace {

constexpr double kPitchInch = 4 / 25.4;
constexpr double kPocketX = 2.0, kPocketY = 3.0;

struct Designator {
    std::string name;
    double x = 0, y = 0;
    bool mounted = false;
};

enum class Kind { FreeStyle, SingleStep, ReelPreview, ReelDirect };

struct KindCase {
    Kind kind;
    const char* name;
    PnpRunKind run;
};
const KindCase kKinds[] = {
    {Kind::FreeStyle, "free-style", PnpRunKind::FreeStyle},
    {Kind::SingleStep, "single-step", PnpRunKind::SingleStep},
    {Kind::ReelPreview, "reel-type with preview", PnpRunKind::ReelType},
    {Kind::ReelDirect, "reel-type without preview", PnpRunKind::ReelType},
};

class RunStopTest : public HomedDeskFixture {
protected:
    std::vector<std::string> popups;
    std::vector<Designator> board;
    int focus = 0;
    std::vector<bool> pocketUsed;
    std::vector<int32_t> partIds;
    int32_t deskZ = 0;

    void SetUp() override {
        HomedDeskFixture::SetUp();
        if (HasFatalFailure())
            return;
        deskZ = machine.controller->DeskRegisterZ();
        CameraOffsetStepsX = 4000; // the camera looks 0.4 inch right of the nozzle
        CameraOffsetStepsY = 2000;
        JCPS = NozzleRunout{};
        JCPS.valid = true;
        PnpHost& h = Pnp();
        h.useBottomCamera = [] { return false; };
        h.popup = [this](const std::string& text, int, int) { popups.push_back(text); };
        h.panelExists = [] { return true; };
        h.prepareSelectedComponent = [this](bool centreCamera) {
            if (focus < 0)
                return false;
            const Designator& d = board[size_t(focus)];
            // As the panel's move does: from where the machine comes to rest.
            WaitForMachine(20, false);
            const MachinePosition p = GetMachinePosition();
            const int32_t x = InchToStepsX(d.x) - (centreCamera ? CameraOffsetStepsX : 0);
            const int32_t y = InchToStepsY(d.y) - (centreCamera ? CameraOffsetStepsY : 0);
            return MoveRelativeAndWait(x - p.x, y - p.y, 0, 0, 0);
        };
        h.setSelectedState = [this](int32_t state) {
            if (focus < 0)
                return false;
            board[size_t(focus)].mounted = state == 2;
            return true;
        };
        h.selectNextNotMounted = [this] {
            for (int i = focus + 1; focus >= 0 && i < int(board.size()); ++i)
                if (!board[size_t(i)].mounted) {
                    focus = i;
                    return true;
                }
            focus = -1;
            return false;
        };
        h.focusedDesignator = [this] { return focus < 0 ? std::string() : board[size_t(focus)].name; };
        h.getFreePocket = [this](int32_t k, double& x, double& y, double& angle) {
            for (int i = 0; i < int(pocketUsed.size()); ++i)
                if (!pocketUsed[size_t(i)] && k-- == 0) {
                    x = kPocketX + i * kPitchInch;
                    y = kPocketY;
                    angle = 0;
                    return i;
                }
            return -1;
        };
        h.markPocketUsed = [this](int32_t i) {
            pocketUsed[size_t(i)] = true;
            return true;
        };
    }

    // A fresh strip of two full pockets, the group unmounted with C4 focused, the camera over the
    // first pocket.
    void Lay(Kind kind) {
        SetMessagePumpHooks(MessagePumpHooks{});
        popups.clear();
        board = {{"C4", 5.0, 4.0}, {"C5", 5.5, 4.0}};
        focus = 0;
        pocketUsed.assign(2, false);
        machine.controller->ClearParts();
        partIds.clear();
        for (int i = 0; i < 2; ++i) {
            sim::SimPartSpec spec;
            spec.xInch = kPocketX + i * kPitchInch;
            spec.yInch = kPocketY;
            partIds.push_back(machine.controller->AddPart(spec));
        }
        DirectMode = kind == Kind::ReelDirect;
        const MachinePosition p = GetMachinePosition();
        ASSERT_TRUE(MoveRelativeAndWait(InchToStepsX(kPocketX) - CameraOffsetStepsX - p.x,
                                        InchToStepsY(kPocketY) - CameraOffsetStepsY - p.y,
                                        Machine().zReferenceSteps - p.z, -NormalizedA(p.a), 0));
        ASSERT_TRUE(WaitSimIdle());
    }

    // Starts the run and ticks it to its end; beforeTick may ask for the stop between two steps.
    void Run(PnpRunKind kind, const std::function<void(int32_t step)>& beforeTick = {}) {
        StartOrStopRun(kind);
        for (int i = 0; i < 400 && IsAnyPnpRunActive(); ++i) {
            if (beforeTick)
                beforeTick(RunStepOf(kind));
            ServeRunSteps();
        }
        ASSERT_FALSE(IsAnyPnpRunActive());
        ASSERT_TRUE(WaitSimIdle());
    }

    // What every end shows, stopped or not; returns the end line's cause.
    std::string CheckEnd() {
        EXPECT_EQ(popups.size(), 1u) << "one end line";
        if (popups.empty())
            return {};
        const std::string& line = popups.back();
        const size_t at = line.find("Placed: ");
        EXPECT_NE(at, std::string::npos) << line;
        if (at == std::string::npos)
            return {};
        const int placed = std::atoi(line.c_str() + at + 8);
        const std::string why = line.substr(line.find(" - ", at) + 3);
        int mounted = 0;
        for (const Designator& d : board)
            mounted += d.mounted ? 1 : 0;
        EXPECT_EQ(placed, mounted) << line;
        EXPECT_EQ(machine.controller->HeldPart(), -1) << "a part left on the nozzle";
        EXPECT_FALSE(IsVacuumOn());
        EXPECT_GE(Sim().z, Machine().zReferenceSteps - 5) << "the tool is up";
        // Every part lies in its pocket untouched or placed once on a mounted designator.
        std::set<std::string> covered;
        for (const sim::SimPart& part : machine.controller->Parts()) {
            if (part.timesPlaced == 0) {
                const size_t i = size_t(std::find(partIds.begin(), partIds.end(), part.id) - partIds.begin());
                EXPECT_NEAR(part.xInch, kPocketX + double(i) * kPitchInch, 0.001) << "part " << part.id;
                EXPECT_NEAR(part.yInch, kPocketY, 0.001) << "part " << part.id;
                continue;
            }
            EXPECT_EQ(part.timesPlaced, 1);
            for (const Designator& d : board)
                if (std::hypot(part.xInch - d.x, part.yInch - d.y) < 0.002) {
                    EXPECT_TRUE(d.mounted) << d.name;
                    covered.insert(d.name);
                }
        }
        EXPECT_EQ(int(covered.size()), mounted) << "a part placed on no mounted designator";
        // A stopped run names the first designator not placed, and none when all are.
        if (why.rfind("stopped by", 0) == 0) {
            std::string first;
            for (const Designator& d : board)
                if (!d.mounted && first.empty())
                    first = d.name;
            EXPECT_EQ(why, first.empty() ? "stopped by Stop P&P" : "stopped by Stop P&P at " + first);
        }
        return why;
    }
};

TEST_F(RunStopTest, AStopBetweenAnyTwoStepsEndsTheRunTrue) {
    for (const KindCase& k : kKinds) {
        // The steps the run goes through when nobody stops it.
        Lay(k.kind);
        if (HasFatalFailure())
            return;
        std::vector<int32_t> steps;
        Run(k.run, [&](int32_t step) { steps.push_back(step); });
        {
            SCOPED_TRACE(k.name);
            CheckEnd();
        }
        for (const int32_t stopAt : std::set<int32_t>(steps.begin(), steps.end())) {
            SCOPED_TRACE(std::string(k.name) + ", stopped before step " + std::to_string(stopAt));
            Lay(k.kind);
            if (HasFatalFailure())
                return;
            bool asked = false;
            // The window's timer ticks inside the machine waits, also those of the stop's own end.
            DuringWaits(
                [] {
                    return PnpRun.FreeStyleRun.StopRequested || PnpRun.SingleStepRun.StopRequested ||
                           PnpRun.ReelRun.StopRequested;
                },
                [] { ServeRunSteps(); });
            Run(k.run, [&](int32_t step) {
                if (!asked && step == stopAt)
                    asked = StopFirstRunningRun("Stop P&P");
            });
            SetMessagePumpHooks(MessagePumpHooks{});
            ASSERT_TRUE(asked);
            EXPECT_EQ(CheckEnd().rfind("stopped by Stop P&P", 0), 0u);
        }
    }
}

// Inside a step: with the nozzle down in the pocket, lifting the part, carrying it and down on
// C4. Once the part is lifted it is placed and counted, and the line names C5.
TEST_F(RunStopTest, AStopWhileThePartIsInHandPlacesItFirst) {
    struct Moment {
        const char* name;
        std::function<bool()> when;
    };
    const auto down = [this] { return Sim().z <= deskZ + InchToStepsZ(0.1); };
    const auto held = [this] { return machine.controller->HeldPart() != -1; };
    const Moment moments[] = {
        {"nozzle down in the pocket", [&] { return down() && !held() && !board[0].mounted; }},
        {"lifting the part", [&] { return held() && !down() && Sim().moving; }},
        {"nozzle down on C4", [&] { return held() && down() && Sim().x > InchToStepsX(4.0); }},
    };
    for (const KindCase& k : kKinds)
        for (const Moment& m : moments) {
            SCOPED_TRACE(std::string(k.name) + ", " + m.name);
            Lay(k.kind);
            if (HasFatalFailure())
                return;
            bool asked = false;
            DuringWaits(m.when, [&] { asked = StopFirstRunningRun("Stop P&P"); });
            Run(k.run);
            SetMessagePumpHooks(MessagePumpHooks{});
            ASSERT_TRUE(asked);
            EXPECT_EQ(CheckEnd(), "stopped by Stop P&P at C5");
            EXPECT_TRUE(board[0].mounted);
            EXPECT_FALSE(board[1].mounted);
        }
}

// A step of the run called again while one of its steps pumps messages, once Stop P&P was asked:
// turned away as before the stop. The stop's abort and end come once, after the step, and the run
// has one end line.
TEST_F(RunStopTest, AStepCalledInsideAStepAfterAStopIsTurnedAway) {
    for (const KindCase& k : kKinds) {
        SCOPED_TRACE(k.name);
        Lay(k.kind);
        if (HasFatalFailure())
            return;
        bool called = false, goesOn = false, asked = false;
        int32_t stepBefore = -1, stepAfter = -1;
        size_t linesInside = 0;
        DuringWaits([&] { return RunStepOf(k.run) >= 1 && RunInStep(k.run) && !PnpRun.PartInHand; },
                    [&] {
                        asked = StopFirstRunningRun("Stop P&P");
                        stepBefore = RunStepOf(k.run);
                        goesOn = CallRunStep(k.run);
                        stepAfter = RunStepOf(k.run);
                        linesInside = popups.size();
                        called = true;
                    });
        Run(k.run);
        SetMessagePumpHooks(MessagePumpHooks{});
        ASSERT_TRUE(called);
        EXPECT_TRUE(asked);
        EXPECT_TRUE(goesOn);
        EXPECT_EQ(stepAfter, stepBefore);
        EXPECT_EQ(linesInside, 0u) << "the run ended inside its step";
        EXPECT_EQ(CheckEnd().rfind("stopped by Stop P&P", 0), 0u);
    }
}

// Each run starts with no cause of its own: the one after a stopped run ends as it ends.
TEST_F(RunStopTest, ARunAfterAStoppedOneCarriesNoStop) {
    for (const KindCase& k : kKinds) {
        SCOPED_TRACE(k.name);
        Lay(k.kind);
        if (HasFatalFailure())
            return;
        Run(k.run, [](int32_t step) {
            if (step == 2)
                StopFirstRunningRun("Stop P&P");
        });
        EXPECT_EQ(CheckEnd(), "stopped by Stop P&P at C4");
        Lay(k.kind);
        if (HasFatalFailure())
            return;
        Run(k.run);
        EXPECT_EQ(CheckEnd().find("stopped by"), std::string::npos) << popups.back();
    }
}

} // namespace
