// The demo board's whole pick-and-place job on the offscreen window and the simulated machine, as
// an operator runs it: the nozzle (bent on the simulator) calibrated with "Nozzle Calibration" on
// the test component, then a reel strip per group laid on the desk, taught with the camera and run
// with "Run Reel Type Pick&&Place", the top side and then the bottom side. Where the parts landed
// is taken from the simulator and compared with the placement file read here, not with the
// program's records.
#include "tests/mainwindow/ProjectWindowFixture.h"

#include "board/DeskGlobals.h"
#include "forms/TFormFilterPNP.h"
#include "machine/link/MachineApi.h"
#include "machine/link/PreStartup.h"
#include "machine/sim/SimController.h"
#include "machine/sim/SimDesk.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/ProjectFile.h"
#include "mainwindow/Registration.h"
#include "mainwindow/VkCNCu.h"
#include "pnp/MountStates.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpMotion.h"
#include "pnp/PnpRunState.h"
#include "pnp/PnpRuns.h"
#include "pnp/ReelStrip.h"
#include "pnp/ReelType.h"
#include "vision/CameraConfig.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const std::string DemoProject = VK_BUILD_DIR "/data/demo/Demo.PNJ";
constexpr double kMm = 1 / 25.4;

// One row of the demo's placement file (Python's csv reading of it), in mm and degrees.
struct Placement {
    std::string designator, comment, footprint;
    char side = 'T';
    double xMm = 0, yMm = 0, rotation = 0;
};

std::vector<Placement> DemoPlacements() {
    std::ifstream in(VK_SOURCE_DIR "/tests/data/pnp/demo_Demo-pnp.csv.pyrows");
    std::vector<Placement> out;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string field; std::getline(s, field, '\t');)
            f.push_back(field);
        out.push_back({f.at(0), f.at(1), f.at(3), f.at(2)[0] == 'B' ? 'B' : 'T', std::stod(f.at(4)),
                       std::stod(f.at(5)), std::stod(f.at(6))});
    }
    return out;
}

double AngleDiff(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d <= -180)
        d += 360;
    else if (d > 180)
        d -= 360;
    return d;
}

class DemoJob : public ProjectWindowTest {
protected:
    void SetUp() override {
        if (!fs::exists(DemoProject))
            GTEST_SKIP() << "the demo project is not built";
        ProjectWindowTest::SetUp();
        SetSimulatedMachineRequested(true);
        PnpRun = PnpRunState{};
        PnpMode = -1;
        PnpSide = 'T';
        ViewSide = 'T';
        DirectMode = false;
        JCPS = NozzleRunout{};
        ResetMachineOperations();
        AnswerBoxes(0);
    }
    void TearDown() override {
        SetMachineBoxAnswerer(nullptr);
        PnpRun = PnpRunState{};
        PnpMode = -1;
        PnpSide = 'T';
        ViewSide = 'T';
        DirectMode = false;
        JCPS = NozzleRunout{};
        ResetMachineOperations();
        SetSimulatedMachineRequested(false);
        ProjectWindowTest::TearDown();
    }
    bool SimIdle() { return !machine_.controller->Snapshot().moving; }

    // Every machine box is recorded and answered with the given button.
    void AnswerBoxes(int button) {
        SetMachineBoxAnswerer([this, button](TFormMsgBoxNC& box) {
            machineBoxes_.push_back(box.windowTitle().toStdString());
            if (QPushButton* b = box.Button(button); b != nullptr && !b->isHidden())
                b->click();
            else
                box.Button(0)->click();
        });
    }

    void CameraTo(double x, double y) {
        const auto p = ::GetMachinePosition();
        const int32_t tx = int32_t(std::lround(x * ResolutionX())) - CameraOffsetStepsX;
        const int32_t ty = int32_t(std::lround(y * ResolutionY())) - CameraOffsetStepsY;
        ASSERT_TRUE(MoveRelativeAndWait(tx - p.x, ty - p.y, 0, 0, MachineMaximumRate()));
        ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    }

    // The demo open, machine mode, released and homed, the cameras on.
    void Prepare(TFormCNC& form) {
        form.resize(1440, 900);
        form.show();
        ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
        ASSERT_NE(form.FormFilterPNP, nullptr);
        // The desk as --simulate lays it.
        machine_.controller->SetDeskContact(true);
        desk_ = sim::LayDesk(*machine_.controller);
        reelX_ = sim::kDeskReelX;
        reelY_ = sim::kDeskReelY;
        pitch_ = sim::kDeskReelPitchInch;
        machine_.controller->SetRealTime(true, 20.0);
        ASSERT_TRUE(PumpUntil([] { return IsMachineConnected(); }));
        ClickWhenEnabled(form, "TntSpeedButtonCNCMachine");
        ASSERT_TRUE(form.MachineMode());
        AnswerBoxes(1); // released without homing
        Find<QAbstractButton>(form, "TntSpeedButtonEmStop")->click();
        AnswerBoxes(0);
        ASSERT_TRUE(PumpUntil([] { return !IsEmStop(); }));
        ClickWhenEnabled(form, "TntSpeedButtonHomeXY");
        ASSERT_TRUE(PumpUntil([&] { return SimIdle() && Machine().homed && Machine().zReferenceKnown; }));
        // Homing moved the position registers: the reel lies where the simulator now says.
        for (const sim::SimPart& part : machine_.controller->Parts())
            if (part.id == desk_.reel.front()) {
                reelX_ = part.xInch;
                reelY_ = part.yInch;
            }
        ClickWhenEnabled(form, "TntSpeedButtonVideoMode");
        ASSERT_TRUE(PumpUntil([] { return VideoWindow && VideoWindow->PaintVideoView(); }));
        machineBoxes_.clear();
    }

    // The reel-type mode with the built-in reel type, its strip laid at the reel's first part.
    void EnterReelMode(TFormCNC& form) {
        ReelType type = DefaultReelType();
        ASSERT_TRUE(SaveReelType(type));
        CurrentSettings.ReelTypeName = type.Name;
        form.ReloadReelTypeBox();
        CameraTo(reelX_, reelY_);
        if (HasFatalFailure())
            return;
        ClickWhenEnabled(form, "TntSpeedButtonModeReelTypePNP");
        ASSERT_EQ(PnpMode, 2);
        ASSERT_NE(form.CurrentReelStrip(), nullptr);
        Find<QCheckBox>(form, "TntCheckBoxPreviewMode1")->setChecked(false);
        ASSERT_TRUE(DirectMode);
    }

    // One group as the operator places it: the group chosen in the panel from its first
    // designator, the strip's first pocket taught on the reel's next full pocket ("Set Component
    // [1]"), "1-st Component Setup", and the run started; the main timer drives it to its end.
    // Returns the designators in the order the run placed them.
    std::vector<std::string> RunGroup(TFormCNC& form, const std::string& designator) {
        std::vector<std::string> order;
        TFormFilterPNP& panel = *form.FormFilterPNP;
        EXPECT_TRUE(panel.FindDesignator(designator.c_str())) << designator;
        auto* list = panel.findChild<QListWidget*>("ListBoxDesignator");
        list->setCurrentRow(0);
        for (int i = 0; i < list->count(); ++i)
            order.push_back(list->item(i)->text().section(' ', 0, 0).toStdString());
        CameraTo(reelX_, reelY_ + nextPocket_ * pitch_);
        if (HasFatalFailure())
            return {};
        EXPECT_TRUE(form.SetComponent11Click() || nextPocket_ == 0);
        ClickWhenEnabled(form, "TntSpeedButtonReelTypeGoto1st");
        EXPECT_TRUE(form.FirstPocketReached());
        form.UpdateControlStates(false);
        ClickWhenEnabled(form, "TntSpeedButtonReeltypePNP");
        EXPECT_TRUE(PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 300000));
        EXPECT_TRUE(PumpUntil([&] { return SimIdle(); }));
        for (size_t k = 0; k < order.size(); ++k)
            placedFrom_[desk_.reel.at(size_t(nextPocket_) + k)] = order[k];
        nextPocket_ += int(order.size());
        return order;
    }

    // "Nozzle Calibration" as the README has the operator do it: the camera jogged over the
    // desk's test component (where the simulator has it since the homing), a little off it, then
    // the button; "No" to the bottom camera's step.
    void CalibrateNozzle(TFormCNC& form) {
        double x = 0, y = 0;
        for (const sim::SimPart& part : machine_.controller->Parts())
            if (part.id == desk_.testPart) {
                x = part.xInch;
                y = part.yInch;
            }
        CameraTo(x + 0.3 * kMm, y - 0.2 * kMm);
        if (HasFatalFailure())
            return;
        auto* calibrate = Find<QAbstractButton>(form, "TntSpeedButtonJukiCalibrateTopCamera");
        ASSERT_TRUE(PumpUntil([&] {
            form.UpdateControlStates(false);
            return calibrate->isEnabled();
        }));
        const size_t boxes = machineBoxes_.size();
        AnswerBoxes(1);
        calibrate->click();
        ASSERT_TRUE(PumpUntil([] { return !IsMachineOperationActive(); }, 300000));
        AnswerBoxes(0);
        ASSERT_TRUE(JCPS.valid) << "the calibration ended without a result";
        ASSERT_EQ(machineBoxes_.size(), boxes + 1);
        EXPECT_EQ(machineBoxes_.back(), "VkPNP -> Bottom Camera!");
        machineBoxes_.pop_back();
    }

    // Where the project shows the board on the desk for a side (the bottom turned over about X):
    // the drill file's three fiducial holes (read here from the file; no two pairs alike, so they
    // pair up one way only) fitted onto the project's holes of that size on that side, a turn, a
    // shift and, where the fit says so, a mirror.
    struct BoardFrame {
        double cos = 1, sin = 0, mirror = 1, x = 0, y = 0; // desk = R (x, mirror y) + (x, y), inch
        double worstHole = 1e9;
        void Place(double cadX, double cadY, double* deskX, double* deskY) const {
            const double my = mirror * cadY;
            *deskX = cos * cadX - sin * my + x;
            *deskY = sin * cadX + cos * my + y;
        }
    };
    static BoardFrame BoardOnDesk(char side) {
        constexpr double kFiducialMm = 1.5;
        std::vector<std::pair<double, double>> cad; // mm
        {
            std::ifstream in(VK_SOURCE_DIR "/data/demo/Demo.DRL");
            std::map<std::string, double> tools;
            std::string line, tool;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (const size_t c = line.find('C'); line.rfind("T", 0) == 0 && c != std::string::npos)
                    tools[line.substr(0, c)] = std::stod(line.substr(c + 1));
                else if (line.rfind("T", 0) == 0)
                    tool = line;
                else if (line.rfind("X", 0) == 0 && tools[tool] == kFiducialMm) {
                    const size_t y = line.find('Y');
                    cad.push_back({std::stod(line.substr(1, y - 1)), std::stod(line.substr(y + 1))});
                }
            }
        }
        std::vector<std::pair<double, double>> desk;
        for (const ProjectHole& h : CollectProjectHoles(side == 'B' ? 1 : 0))
            if (std::fabs(h.diameter - kFiducialMm * kMm) < 0.01 * kMm)
                desk.push_back({h.x, h.y});
        BoardFrame best;
        if (cad.size() != 3 || desk.size() != 3)
            return best;
        // Every pairing of the holes, plain and mirrored: the one that fits best.
        std::vector<size_t> order = {0, 1, 2};
        do {
            for (const double mirror : {1.0, -1.0}) {
                std::vector<std::pair<double, double>> a, b;
                for (size_t i = 0; i < 3; ++i) {
                    a.push_back({cad[i].first * kMm, mirror * cad[i].second * kMm});
                    b.push_back(desk[order[i]]);
                }
                double ax = 0, ay = 0, bx = 0, by = 0;
                for (size_t i = 0; i < 3; ++i) {
                    ax += a[i].first / 3;
                    ay += a[i].second / 3;
                    bx += b[i].first / 3;
                    by += b[i].second / 3;
                }
                double cross = 0, dot = 0;
                for (size_t i = 0; i < 3; ++i) {
                    const double px = a[i].first - ax, py = a[i].second - ay;
                    const double qx = b[i].first - bx, qy = b[i].second - by;
                    cross += px * qy - py * qx;
                    dot += px * qx + py * qy;
                }
                BoardFrame f;
                const double turn = std::atan2(cross, dot);
                f.cos = std::cos(turn);
                f.sin = std::sin(turn);
                f.mirror = mirror;
                f.x = bx - (f.cos * ax - f.sin * ay);
                f.y = by - (f.sin * ax + f.cos * ay);
                f.worstHole = 0;
                for (size_t i = 0; i < 3; ++i) {
                    double x = 0, y = 0;
                    f.Place(cad[i].first * kMm, cad[i].second * kMm, &x, &y);
                    f.worstHole = std::max(f.worstHole, std::hypot(x - b[i].first, y - b[i].second));
                }
                if (f.worstHole < best.worstHole)
                    best = f;
            }
        } while (std::next_permutation(order.begin(), order.end()));
        return best;
    }

    // Each part, as the simulator left it, lies on its own place from the placement file where
    // the project shows the board for its side (the bottom turned over about X), within 0.05 mm,
    // turned as the file says, with the board, within 0.5 degrees. Nothing of the program's
    // placement records enters the check. A top part lies at the file's rotation
    // (counter-clockwise seen from above); the CAD tool mirrors a bottom part's footprint left to
    // right, so with the board turned over about X it lies at 180 degrees less the file's
    // rotation.
    void ExpectPartsOnTheirPlaces(const std::map<int32_t, sim::SimPart>& parts,
                                  const std::map<std::string, Placement>& rows) const {
        for (const char side : {'T', 'B'}) {
            const BoardFrame board = BoardOnDesk(side);
            ASSERT_LT(board.worstHole, 0.01 * kMm) << side << ": the project's holes are not the file's";
            EXPECT_EQ(board.mirror, side == 'B' ? -1.0 : 1.0) << side;
            const double turn = std::atan2(board.sin, board.cos) * 180 / M_PI;
            for (const auto& [id, designator] : placedFrom_) {
                const auto row = rows.find(designator);
                if (row == rows.end() || row->second.side != side)
                    continue;
                const sim::SimPart& p = parts.at(id);
                const Placement& f = row->second;
                double x = 0, y = 0;
                board.Place(f.xMm * kMm, f.yMm * kMm, &x, &y);
                const double wanted = (side == 'B' ? 180 - f.rotation : f.rotation) + turn;
                EXPECT_NEAR(p.xInch, x, 0.05 * kMm) << side << " " << designator;
                EXPECT_NEAR(p.yInch, y, 0.05 * kMm) << side << " " << designator;
                EXPECT_NEAR(AngleDiff(p.angleDeg, wanted), 0, 0.5) << side << " " << designator;
            }
        }
    }

    std::vector<std::string> machineBoxes_;
    sim::DeskParts desk_;
    double reelX_ = 0, reelY_ = 0, pitch_ = 0;
    int nextPocket_ = 0;
    // The reel's part taken for each designator.
    std::map<int32_t, std::string> placedFrom_;
};

} // namespace

// The test component of the --simulate desk lies where the top camera reaches it; with the camera
// on, the checklist asks for the nozzle calibration, and "Nozzle Calibration" over the test
// component, on the default top camera (29 micrometre pixel), measures the bent nozzle and clears
// the checklist's item.
TEST_F(DemoJob, TheNozzleIsCalibratedOnTheTestComponent) {
    TFormCNC form;
    Prepare(form);
    if (HasFatalFailure())
        return;
    EXPECT_NE(Find<QLabel>(form, "TntLabelWarnings")->text().toStdString().find("Calibrate the nozzle!"),
              std::string::npos)
        << Find<QLabel>(form, "TntLabelWarnings")->text().toStdString();
    CameraTo(sim::kDeskTestPartX, sim::kDeskTestPartY);
    if (HasFatalFailure())
        return;
    const auto p = ::GetMachinePosition();
    EXPECT_NEAR((p.x + CameraOffsetStepsX) / ResolutionX(), sim::kDeskTestPartX, 0.001);
    EXPECT_NEAR((p.y + CameraOffsetStepsY) / ResolutionY(), sim::kDeskTestPartY, 0.001);
    ASSERT_EQ(Cameras.slot[0].profiles[0].resolutionX, 866.0f) << "the default top camera";
    const int popups = form.PopupsShown();
    CalibrateNozzle(form);
    if (HasFatalFailure())
        return;
    // The turning centre found to within a pixel of the true one.
    const double phase = sim::kDeskNozzleRunoutPhaseDeg * M_PI / 180;
    EXPECT_NEAR(JCPS.Ox, -sim::kDeskNozzleRunoutInch * std::cos(phase), 0.03 * kMm);
    EXPECT_NEAR(JCPS.Oy, -sim::kDeskNozzleRunoutInch * std::sin(phase), 0.03 * kMm);
    EXPECT_EQ(form.PopupsShown() - popups, 2) << "one report per pass";
    EXPECT_TRUE(form.LastPopup().contains("[Pass 2 of 2]")) << form.LastPopup().toStdString();
    form.UpdateControlStates(false);
    EXPECT_EQ(Find<QLabel>(form, "TntLabelWarnings")->text().toStdString().find("Calibrate the nozzle!"),
              std::string::npos);
    form.SetNoPrompt(true);
    form.close();
}

// The whole demo job: every group of the top side, then the bottom side, from one reel; each
// part lands on its place from the placement file within 0.05 mm and 0.5 degrees, once.
TEST_F(DemoJob, TheDemoBoardIsPlacedFromTheReel) {
    TFormCNC form;
    Prepare(form);
    if (HasFatalFailure())
        return;
    CalibrateNozzle(form);
    if (HasFatalFailure())
        return;
    EnterReelMode(form);
    if (HasFatalFailure())
        return;
    std::map<std::string, Placement> rows;
    for (const Placement& p : DemoPlacements())
        rows[p.designator] = p;
    ASSERT_EQ(rows.size(), 23u);

    // The groups in the order the panel lists them, each from its first designator.
    const auto groups = [&] {
        std::vector<std::string> firsts;
        auto* tree = form.FormFilterPNP->findChild<QTreeWidget*>("ListBoxCommentFootPrint");
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            tree->setCurrentItem(tree->topLevelItem(i));
            auto* list = form.FormFilterPNP->findChild<QListWidget*>("ListBoxDesignator");
            if (list->count() > 0)
                firsts.push_back(list->item(0)->text().section(' ', 0, 0).toStdString());
        }
        return firsts;
    };
    std::map<std::string, char> sideOf;
    for (char side : {'T', 'B'}) {
        form.FormFilterPNP->findChild<QComboBox*>("TntComboBoxLayer")->setCurrentIndex(side == 'B' ? 1 : 0);
        ASSERT_EQ(PnpSide, side);
        for (const std::string& first : groups()) {
            SCOPED_TRACE(first);
            for (const std::string& d : RunGroup(form, first))
                sideOf[d] = side;
            if (HasFatalFailure())
                return;
        }
    }
    EXPECT_EQ(sideOf.size(), 23u);
    EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();

    // Where the simulator left the parts, against the file and the board on the desk.
    std::map<int32_t, sim::SimPart> parts;
    for (const sim::SimPart& p : machine_.controller->Parts())
        parts[p.id] = p;
    for (const auto& [id, designator] : placedFrom_) {
        const sim::SimPart& p = parts.at(id);
        EXPECT_EQ(p.timesPlaced, 1) << designator;
        EXPECT_EQ(rows.count(designator), 1u) << designator;
    }
    ExpectPartsOnTheirPlaces(parts, rows);
    form.SetNoPrompt(true);
    form.close();
}

// Pause and resume, "Stop P&&P" and the emergency stop in the middle of the job: nothing is placed
// twice, a component is marked mounted only when its part lies on it, a job started again places
// the rest, and the project saved afterwards holds the same mount states.
TEST_F(DemoJob, PauseStopAndEmergencyStopInTheMiddleOfTheJob) {
    TFormCNC form;
    Prepare(form);
    if (HasFatalFailure())
        return;
    CalibrateNozzle(form);
    if (HasFatalFailure())
        return;
    EnterReelMode(form);
    if (HasFatalFailure())
        return;
    TFormFilterPNP& panel = *form.FormFilterPNP;
    auto* list = panel.findChild<QListWidget*>("ListBoxDesignator");
    const auto held = [&] { return machine_.controller->HeldPart() != -1; };
    // Parts of the job: the calibration sets the test component down too.
    const auto placedCount = [&] {
        int n = 0;
        for (const sim::SimPart& p : machine_.controller->Parts())
            if (p.id != desk_.testPart)
                n += p.timesPlaced;
        return n;
    };

    // The two 22p capacitors: paused while the second part is carried, nothing moves or lands
    // until the pause ends, then the run finishes.
    ASSERT_TRUE(panel.FindDesignator("C4"));
    list->setCurrentRow(0);
    CameraTo(reelX_, reelY_);
    ClickWhenEnabled(form, "TntSpeedButtonReelTypeGoto1st");
    ClickWhenEnabled(form, "TntSpeedButtonReeltypePNP");
    ASSERT_TRUE(PumpUntil([&] { return PnpRun.ReelRun.PlacedCount >= 1 && held(); }, 120000));
    Find<QAbstractButton>(form, "TntSpeedButtonPause")->click();
    // A move under way when the hold came stands part-way, still counted as under way.
    ASSERT_TRUE(PumpUntil([&] { return machine_.controller->Snapshot().paused; }));
    Pump(300);
    const int before = placedCount();
    const auto standing = machine_.controller->Snapshot();
    Pump(1500);
    EXPECT_EQ(placedCount(), before);
    EXPECT_EQ(machine_.controller->Snapshot().x, standing.x);
    EXPECT_EQ(machine_.controller->Snapshot().z, standing.z);
    EXPECT_NE(PnpRun.ReelRun.Step, 0) << "the run waits for the machine";
    Find<QAbstractButton>(form, "TntSpeedButtonPause")->click();
    ASSERT_TRUE(PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 120000));
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    EXPECT_EQ(placedCount(), 2);
    nextPocket_ = 2;

    // The bottom side's two 0R resistors: "Stop P&&P" once the first is placed; started again on
    // the reel's next full pocket, the run places the second.
    panel.findChild<QComboBox*>("TntComboBoxLayer")->setCurrentIndex(1);
    ASSERT_TRUE(panel.FindDesignator("R7"));
    list->setCurrentRow(0);
    CameraTo(reelX_, reelY_ + nextPocket_ * pitch_);
    ASSERT_TRUE(form.SetComponent11Click());
    ClickWhenEnabled(form, "TntSpeedButtonReelTypeGoto1st");
    // Pressed as the operator does, while the run goes on: once the first part is placed and the
    // next designator selected (steps 7 and 2 with visualisation, 107 and 102 without).
    auto* stop = Find<QAbstractButton>(form, "TntSpeedButtonStopOperation");
    bool stopPressed = false;
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        const auto& r = PnpRun.ReelRun;
        const bool nextSelected = r.Step == 7 || r.Step == 2 || r.Step == 107 || r.Step == 102;
        if (!stopPressed && r.PlacedCount >= 1 && nextSelected && stop->isEnabled()) {
            stop->click();
            stopPressed = true;
        }
    });
    stopper.start(5);
    ClickWhenEnabled(form, "TntSpeedButtonReeltypePNP");
    ASSERT_NE(PnpRun.ReelRun.Step, 0) << "the run started";
    ASSERT_TRUE(PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 120000));
    stopper.stop();
    EXPECT_TRUE(stopPressed);
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    EXPECT_EQ(placedCount(), 3);
    EXPECT_FALSE(held());
    EXPECT_EQ(list->currentRow(), 1) << "the next designator stays focused";
    nextPocket_ = 3;
    CameraTo(reelX_, reelY_ + nextPocket_ * pitch_);
    ASSERT_TRUE(form.SetComponent11Click());
    ClickWhenEnabled(form, "TntSpeedButtonReelTypeGoto1st");
    ClickWhenEnabled(form, "TntSpeedButtonReeltypePNP");
    ASSERT_TRUE(PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 120000));
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    EXPECT_EQ(placedCount(), 4);
    nextPocket_ = 4;

    // NE555 on the top side: an emergency stop while its part is carried ends the run with the
    // component not marked. Released and homed again, the vacuum switched off (the part drops),
    // the job started again from the next full pocket places it.
    panel.findChild<QComboBox*>("TntComboBoxLayer")->setCurrentIndex(0);
    ASSERT_TRUE(panel.FindDesignator("U1"));
    list->setCurrentRow(0);
    CameraTo(reelX_, reelY_ + nextPocket_ * pitch_);
    ASSERT_TRUE(form.SetComponent11Click());
    ClickWhenEnabled(form, "TntSpeedButtonReelTypeGoto1st");
    ClickWhenEnabled(form, "TntSpeedButtonReeltypePNP");
    ASSERT_TRUE(PumpUntil(held, 120000));
    machine_.controller->SetEmergencyStopInput(true);
    ASSERT_TRUE(PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 120000));
    EXPECT_EQ(panel.StateOfItem(list->currentRow()), kMountNotMounted);
    // The program holds the stop after the input is let go, until the operator releases it.
    ASSERT_TRUE(PumpUntil([] { return IsEmStop(); }));
    machine_.controller->SetEmergencyStopInput(false);
    EXPECT_FALSE(Machine().homed);
    AnswerBoxes(0); // released and homed
    ClickWhenEnabled(form, "TntSpeedButtonEmStop");
    ASSERT_TRUE(PumpUntil(
        [&] { return !IsEmStop() && SimIdle() && Machine().homed && Machine().zReferenceKnown; }, 120000));
    if (held())
        ClickWhenEnabled(form, "TntSpeedButtonSpareOut2");
    ASSERT_TRUE(PumpUntil([&] { return !held(); }));
    nextPocket_ = 5;
    CameraTo(reelX_, reelY_ + nextPocket_ * pitch_);
    ASSERT_TRUE(form.SetComponent11Click());
    ClickWhenEnabled(form, "TntSpeedButtonReelTypeGoto1st");
    ClickWhenEnabled(form, "TntSpeedButtonReeltypePNP");
    ASSERT_TRUE(PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 120000));
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));

    // Each placed part lies on one component, once; the components so covered are the ones marked.
    std::map<std::string, Placement> rows;
    for (const Placement& p : DemoPlacements())
        rows[p.designator] = p;
    const std::set<std::string> expected = {"C4", "C5", "R7", "R8", "U1"};
    std::map<int32_t, sim::SimPart> parts;
    for (const sim::SimPart& p : machine_.controller->Parts())
        parts[p.id] = p;
    int placedParts = 0;
    for (const auto& [id, p] : parts)
        if (p.timesPlaced > 0 && id != desk_.testPart) {
            ++placedParts;
            EXPECT_EQ(p.timesPlaced, 1) << "part " << id;
        }
    EXPECT_EQ(placedParts, 5) << "the part dropped at the emergency stop was never placed";
    const std::string states = MountStateText();
    for (const auto& [designator, row] : rows) {
        const bool mounted = states.find(",S{M},L{" + std::string(1, row.side) + "},D{" + designator +
                                         "},") != std::string::npos;
        EXPECT_EQ(mounted, expected.count(designator) == 1) << designator;
    }
    const std::string saved = (env_->Root() / "Placed.PNJ").string();
    ASSERT_TRUE(SaveProjectFile(saved, false));
    form.SetNoPrompt(true);
    form.close();
    ClearProjectObjects();
    TFormCNC reopened;
    ASSERT_TRUE(reopened.LoadProject(saved, false, false));
    EXPECT_EQ(MountStateText(), states);
    reopened.SetNoPrompt(true);
    reopened.close();
}
