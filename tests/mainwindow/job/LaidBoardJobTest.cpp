// The demo job on a board laid on the simulated desk as a board laid by hand lies: shifted a few
// millimetres and turned about three degrees from where the project shows it. Each side is
// registered on two of its fiducial holes with the desk popup's fiducial commands, the camera
// brought over the board's own holes; then the side's groups are placed from the reel. Every part
// lands on its own place on the board where the board lies.
#include "tests/mainwindow/DemoJobFixture.h"
#include "tests/mainwindow/DeskPopupDriver.h"

#include "mainwindow/CameraWiring.h"
#include "mainwindow/Registration.h"
#include "vision/HoleRegistration.h"
#include "vision/SimBoardPose.h"

#include <cmath>
#include <map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its pattern caches until the process ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

namespace {

class LaidBoardJob : public DemoJob {
protected:
    void TearDown() override {
        ClearSimBoardPose();
        MainRegistration().alignment.Reset();
        MainRegistration().fiducial = FiducialState{};
        DemoJob::TearDown();
    }

    // The project's fiducial holes of a side (their places in the side's hole list).
    static std::vector<size_t> FiducialHoles(int side) {
        const std::vector<ProjectHole> holes = CollectProjectHoles(side);
        std::vector<size_t> out;
        for (size_t i = 0; i < holes.size(); ++i)
            if (std::fabs(holes[i].diameter - 1.5 * kMm) < 0.01 * kMm)
                out.push_back(i);
        return out;
    }

    // The board of the side the panel shows laid on the desk under the pose (turned about the
    // middle of its fiducials) and the project registered on it as the operator does: the camera
    // over one of the board's fiducial holes, "Move to camera position" on the project's; the
    // camera over the fiducial farthest from it, "Rotate to camera position" on the project's.
    // Where the side's board lies is kept for the check.
    void LayAndRegister(TFormCNC& form, char side, double shiftXMm, double shiftYMm, double turnDeg) {
        // The board's side worked on, as the operator sets it: the fiducials are taken on it.
        ClickWhenEnabled(form, side == 'B' ? "TntSpeedButtonSetPCBBottom" : "TntSpeedButtonSetPCBTop");
        ASSERT_EQ(form.WorkSide(), side);
        const int holeSide = side == 'B' ? 1 : 0;
        const BoardFrame shown = BoardOnDesk(side);
        ASSERT_LT(shown.worstHole, 0.01 * kMm) << side << ": the project's holes are not the file's";
        const std::vector<ProjectHole> holes = CollectProjectHoles(holeSide);
        const std::vector<size_t> fiducials = FiducialHoles(holeSide);
        ASSERT_EQ(fiducials.size(), 3u);
        double cx = 0, cy = 0;
        for (const size_t i : fiducials) {
            cx += holes[i].x / 3;
            cy += holes[i].y / 3;
        }
        size_t a = fiducials[0], b = fiducials[1];
        for (const size_t i : fiducials)
            for (const size_t j : fiducials)
                if (std::hypot(holes[i].x - holes[j].x, holes[i].y - holes[j].y) >
                    std::hypot(holes[a].x - holes[b].x, holes[a].y - holes[b].y)) {
                    a = i;
                    b = j;
                }
        const SimBoardPose pose{shiftXMm * kMm, shiftYMm * kMm, turnDeg, cx, cy};
        laid_[side] = shown.Laid(pose);
        // The simulated camera shows the board's top where it lies.
        form.SetFiducialRegistrationMode(true);
        ASSERT_TRUE(form.FiducialRegistrationMode());
        if (side == 'T') {
            RefreshSimBoardPicture(true);
            SetSimBoardPose(pose);
        }
        form.ShowZoomPercent(4000, true);
        double rx = 0, ry = 0;
        PoseBoardPoint(pose, holes[a].x, holes[a].y, &rx, &ry);
        CameraTo(rx, ry);
        if (HasFatalFailure())
            return;
        RunDeskPopupItem(form, DeskClientPoint(form, holes[a].x, holes[a].y), "MoveToCameraPosition1");
        if (HasFatalFailure())
            return;
        ASSERT_EQ(MainRegistration().fiducial.state, 1);
        const std::vector<ProjectHole> moved = CollectProjectHoles(holeSide);
        ASSERT_EQ(moved.size(), holes.size());
        PoseBoardPoint(pose, holes[b].x, holes[b].y, &rx, &ry);
        CameraTo(rx, ry);
        if (HasFatalFailure())
            return;
        RunDeskPopupItem(form, DeskClientPoint(form, moved[b].x, moved[b].y),
                         "RotateToCameraPositionFudicalPoint21");
        if (HasFatalFailure())
            return;
        ASSERT_EQ(MainRegistration().fiducial.state, 2);
        form.SetFiducialRegistrationMode(false);
        // The project's holes now lie on the board's.
        const BoardFrame registered = BoardOnDesk(side);
        const std::vector<ProjectHole> now = CollectProjectHoles(holeSide);
        ASSERT_EQ(now.size(), holes.size());
        double worst = 0;
        for (size_t i = 0; i < holes.size(); ++i) {
            double x = 0, y = 0;
            PoseBoardPoint(pose, holes[i].x, holes[i].y, &x, &y);
            worst = std::max(worst, std::hypot(now[i].x - x, now[i].y - y));
        }
        EXPECT_LT(worst, 0.02 * kMm) << side;
        EXPECT_NEAR(AngleDiff(std::atan2(registered.sin, registered.cos) * 180 / M_PI,
                              std::atan2(shown.sin, shown.cos) * 180 / M_PI),
                    turnDeg, 0.05)
            << side;
    }

    std::map<char, BoardFrame> laid_;
};

} // namespace

// The top side laid 2.6 mm along X and -1.9 mm along Y, turned 3 degrees counter-clockwise; turned
// over, the bottom side laid -2.2 mm along X and 2.4 mm along Y, turned 2.8 degrees clockwise.
TEST_F(LaidBoardJob, EveryPartLandsOnTheRegisteredBoard) {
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
    const struct {
        char side;
        double shiftXMm, shiftYMm, turnDeg;
    } lays[] = {{'T', 2.6, -1.9, 3.0}, {'B', -2.2, 2.4, -2.8}};
    for (const auto& lay : lays) {
        SCOPED_TRACE(lay.side);
        ChooseSide(form, lay.side);
        if (HasFatalFailure())
            return;
        LayAndRegister(form, lay.side, lay.shiftXMm, lay.shiftYMm, lay.turnDeg);
        if (HasFatalFailure())
            return;
        PlaceSide(form, lay.side);
        if (HasFatalFailure())
            return;
    }
    ExpectJobPlaced(laid_);
    form.SetNoPrompt(true);
    form.close();
}
