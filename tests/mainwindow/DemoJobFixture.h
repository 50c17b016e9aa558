#pragma once
// The demo board's pick-and-place job on the offscreen window and the simulated machine, as an
// operator runs it: the nozzle calibrated on the test component, a reel strip per group laid on
// the desk, taught with the camera and run. Where the parts landed is taken from the simulator and
// compared with the placement file read here, not with the program's records.
#include "tests/mainwindow/DemoRunFixture.h"

#include "board/DeskGlobals.h"
#include "forms/TFormFilterPNP.h"
#include "machine/link/MachineApi.h"
#include "machine/sim/SimController.h"
#include "machine/sim/SimDesk.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/Registration.h"
#include "mainwindow/VkCNCu.h"
#include "pnp/MountStates.h"
#include "pnp/PnpRuns.h"
#include "pnp/ReelStrip.h"
#include "pnp/ReelType.h"
#include "vision/CameraConfig.h"
#include "vision/SimBoardPose.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

inline constexpr double kMm = 1 / 25.4;

// One row of the demo's placement file (Python's csv reading of it), in mm and degrees.
struct Placement {
    std::string designator, comment, footprint;
    char side = 'T';
    double xMm = 0, yMm = 0, rotation = 0;
};

inline std::vector<Placement> DemoPlacements() {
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

// The angle difference folded into (-turn / 2, turn / 2]: a turn of 180 for a body without polarity,
// which lies half a turn round as it did.
inline double AngleDiff(double a, double b, double turn = 360.0) {
    double d = std::fmod(a - b, turn);
    if (d <= -turn / 2)
        d += turn;
    else if (d > turn / 2)
        d -= turn;
    return d;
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
    // The board of this frame laid on the desk under the pose (a turn and a shift).
    BoardFrame Laid(const SimBoardPose& pose) const {
        BoardFrame f = *this;
        const double a = pose.turnDeg * M_PI / 180;
        f.cos = cos * std::cos(a) - sin * std::sin(a);
        f.sin = sin * std::cos(a) + cos * std::sin(a);
        PoseBoardPoint(pose, x, y, &f.x, &f.y);
        return f;
    }
};
inline BoardFrame BoardOnDesk(char side) {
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
// the board for its side lies (the bottom turned over about X), within 0.05 mm, turned as the
// file says, with the board, within 0.5 degrees: where the project shows the board, or where a
// side's board was laid. Nothing of the program's placement records enters the check. A top
// part lies at the file's rotation (counter-clockwise seen from above); the CAD tool mirrors a
// bottom part's footprint left to right, so with the board turned over about X it lies at 180
// degrees less the file's rotation.
inline void ExpectPartsOnTheirPlaces(const std::map<int32_t, sim::SimPart>& parts,
                                     const std::map<std::string, Placement>& rows,
                                     const std::map<int32_t, std::string>& placedFrom,
                                     const std::map<char, BoardFrame>& laid = {}) {
    for (const char side : {'T', 'B'}) {
        BoardFrame board;
        if (const auto l = laid.find(side); l != laid.end()) {
            board = l->second;
        } else {
            board = BoardOnDesk(side);
            ASSERT_LT(board.worstHole, 0.01 * kMm) << side << ": the project's holes are not the file's";
        }
        EXPECT_EQ(board.mirror, side == 'B' ? -1.0 : 1.0) << side;
        const double turn = std::atan2(board.sin, board.cos) * 180 / M_PI;
        for (const auto& [id, designator] : placedFrom) {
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

// The designator each placed part lies nearest to (its file place where the project shows the
// board for the row's side), for parts placed without a record of which pocket went where.
inline std::map<int32_t, std::string> DesignatorsByPlace(const std::vector<sim::SimPart>& parts,
                                                         const std::map<std::string, Placement>& rows,
                                                         int32_t skipId) {
    std::map<char, BoardFrame> boards;
    for (const char side : {'T', 'B'})
        boards[side] = BoardOnDesk(side);
    std::map<int32_t, std::string> out;
    for (const sim::SimPart& p : parts) {
        if (p.id == skipId || p.timesPlaced == 0)
            continue;
        double best = 1e9;
        for (const auto& [designator, row] : rows) {
            double x = 0, y = 0;
            boards[row.side].Place(row.xMm * kMm, row.yMm * kMm, &x, &y);
            if (const double d = std::hypot(p.xInch - x, p.yInch - y); d < best) {
                best = d;
                out[p.id] = designator;
            }
        }
    }
    return out;
}

class DemoJob : public DemoRunTest {
protected:
    void CameraTo(double x, double y) {
        const auto p = ::GetMachinePosition();
        const int32_t tx = int32_t(std::lround(x * ResolutionX())) - CameraOffsetStepsX;
        const int32_t ty = int32_t(std::lround(y * ResolutionY())) - CameraOffsetStepsY;
        ASSERT_TRUE(MoveRelativeAndWait(tx - p.x, ty - p.y, 0, 0, MachineMaximumRate()));
        ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    }

    // The group holding the designator and then the designator itself, clicked in the panel's
    // lists.
    void ClickDesignator(TFormCNC& form, const std::string& designator) {
        TFormFilterPNP& panel = *form.FormFilterPNP;
        auto* groups = panel.findChild<QTreeWidget*>("ListBoxCommentFootPrint");
        auto* list = panel.findChild<QListWidget*>("ListBoxDesignator");
        const auto clickRow = [](QAbstractItemView* view, const QModelIndex& row) {
            view->scrollTo(row);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
        };
        for (int g = 0; g < groups->topLevelItemCount(); ++g) {
            clickRow(groups, groups->indexFromItem(groups->topLevelItem(g)));
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text().section(' ', 0, 0).toStdString() == designator) {
                    clickRow(list, list->model()->index(i, 0));
                    ASSERT_EQ(list->currentRow(), i);
                    return;
                }
        }
        FAIL() << designator << " is in no group";
    }

    // The demo open, machine mode, released and homed, the cameras on. layDesk false: an empty
    // desk and a straight nozzle instead of the desk --simulate lays.
    void Prepare(TFormCNC& form, bool layDesk = true) {
        form.resize(1440, 900);
        form.show();
        ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
        ASSERT_NE(form.FormFilterPNP, nullptr);
        machine_.controller->SetDeskContact(true);
        if (layDesk)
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
            if (!desk_.reel.empty() && part.id == desk_.reel.front()) {
                reelX_ = part.xInch;
                reelY_ = part.yInch;
            }
        ClickWhenEnabled(form, "TntSpeedButtonVideoMode");
        ASSERT_TRUE(PumpUntil([] { return VideoWindow && VideoWindow->PaintVideoView(); }));
        machineBoxes_.clear();
    }

    // The demo open on an empty desk, machine mode, homed, the cameras on; a straight nozzle,
    // calibrated.
    void PrepareLoose(TFormCNC& form) {
        Prepare(form, false);
        if (HasFatalFailure())
            return;
        JCPS = NozzleRunout{};
        JCPS.valid = true;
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

    void ExpectPartsOnTheirPlaces(const std::map<int32_t, sim::SimPart>& parts,
                                  const std::map<std::string, Placement>& rows,
                                  const std::map<char, BoardFrame>& laid = {}) const {
        ::ExpectPartsOnTheirPlaces(parts, rows, placedFrom_, laid);
    }

    // The groups the panel lists for its side, in its order, each by its first designator.
    std::vector<std::string> GroupFirsts(TFormCNC& form) {
        std::vector<std::string> firsts;
        auto* tree = form.FormFilterPNP->findChild<QTreeWidget*>("ListBoxCommentFootPrint");
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            tree->setCurrentItem(tree->topLevelItem(i));
            auto* list = form.FormFilterPNP->findChild<QListWidget*>("ListBoxDesignator");
            if (list->count() > 0)
                firsts.push_back(list->item(0)->text().section(' ', 0, 0).toStdString());
        }
        return firsts;
    }

    // The side chosen in the panel.
    void ChooseSide(TFormCNC& form, char side) {
        form.FormFilterPNP->findChild<QComboBox*>("TntComboBoxLayer")->setCurrentIndex(side == 'B' ? 1 : 0);
        ASSERT_EQ(PnpSide, side);
        // The window shows the side once it has the panel's message.
        ASSERT_TRUE(PumpUntil([side] { return ViewSide == side; }));
    }

    // Every group of the side the panel shows placed from the reel; the side of each designator
    // placed is noted.
    void PlaceSide(TFormCNC& form, char side) {
        for (const std::string& first : GroupFirsts(form)) {
            SCOPED_TRACE(first);
            for (const std::string& d : RunGroup(form, first))
                sideOf_[d] = side;
            if (HasFatalFailure())
                return;
        }
    }

    // The whole job placed: every designator of the file once, no machine box on the way, each
    // part on its own place (see ExpectPartsOnTheirPlaces).
    void ExpectJobPlaced(const std::map<char, BoardFrame>& laid = {}) {
        std::map<std::string, Placement> rows;
        for (const Placement& p : DemoPlacements())
            rows[p.designator] = p;
        ASSERT_EQ(rows.size(), 23u);
        EXPECT_EQ(sideOf_.size(), 23u);
        EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
        std::map<int32_t, sim::SimPart> parts;
        for (const sim::SimPart& p : machine_.controller->Parts())
            parts[p.id] = p;
        for (const auto& [id, designator] : placedFrom_) {
            const sim::SimPart& p = parts.at(id);
            EXPECT_EQ(p.timesPlaced, 1) << designator;
            EXPECT_EQ(rows.count(designator), 1u) << designator;
            if (const auto row = rows.find(designator); row != rows.end()) {
                EXPECT_EQ(sideOf_[designator], row->second.side) << designator;
            }
        }
        ExpectPartsOnTheirPlaces(parts, rows, laid);
    }

    sim::DeskParts desk_;
    double reelX_ = 0, reelY_ = 0, pitch_ = 0;
    int nextPocket_ = 0;
    // The reel's part taken for each designator, and the side each designator was placed on.
    std::map<int32_t, std::string> placedFrom_;
    std::map<std::string, char> sideOf_;
};
