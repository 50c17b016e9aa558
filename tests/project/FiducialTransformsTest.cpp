// Registering on two fiducials: shifts and turns of the objects or of the board alignment of a
// project without objects, thumbtacks, the desk popup's states and a registration result's move.
#include "project/FiducialTransforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double kRes = 10000;

TEST(FiducialTransforms, CameraOverTheMousePointRegistersPointOneWithoutMoving) {
    FiducialState s;
    const FiducialShift shift = MoveToCameraPosition(s, 2.0, 3.0, 2.0, 3.00004, true, kRes, kRes);
    EXPECT_FALSE(shift.move) << "under half a motor step";
    EXPECT_EQ(s.state, 1);
    EXPECT_EQ(s.point1X, 2.0);
    // With objects on the top side the object Y grows downwards.
    const FiducialShift top = MoveToCameraPosition(s, 2.5, 3.0, 2.0, 2.8, true, kRes, kRes);
    EXPECT_TRUE(top.move);
    EXPECT_NEAR(top.dX, 0.5, 1e-12);
    EXPECT_NEAR(top.dY, -0.2, 1e-12);
    // A side change between the steps starts again: the turn does nothing.
    s.TakeSide(true);
    EXPECT_EQ(s.state, 0);
    EXPECT_FALSE(RotateToCameraPosition(s, 4, 4, 3, 3, true, kRes, kRes, DeskGeometry{}).turn);
}

TEST(FiducialTransforms, AnEmptyProjectKeepsTheCorrectionAsABoardAlignment) {
    // The program shows fiducials at m1 and m2; the real board has them at c1 and c2 (turned 1.2
    // degrees about c1 and shifted).
    const double m1x = 1.0, m1y = 1.5, m2x = 4.0, m2y = 2.5;
    const double a = 1.2 * std::numbers::pi / 180, c1x = 1.13, c1y = 1.42;
    const double c2x = c1x + std::cos(a) * (m2x - m1x) - std::sin(a) * (m2y - m1y);
    const double c2y = c1y + std::sin(a) * (m2x - m1x) + std::cos(a) * (m2y - m1y);
    FiducialState s;
    BoardAlignment align;
    const FiducialShift shift = MoveToCameraPosition(s, c1x, c1y, m1x, m1y, false, kRes, kRes);
    ASSERT_TRUE(shift.move);
    ShiftAlignment(align, s, shift.dX, shift.dY);
    double x = m1x, y = m1y;
    align.Apply(x, y);
    EXPECT_NEAR(x, c1x, 1e-12);
    EXPECT_NEAR(y, c1y, 1e-12);
    // The view now shows fiducial 2 shifted with the program; the mouse is put there.
    const double mouseX = m2x + shift.dX, mouseY = m2y + shift.dY;
    const FiducialTurn turn =
        RotateToCameraPosition(s, c2x, c2y, mouseX, mouseY, false, kRes, kRes, DeskGeometry{});
    ASSERT_TRUE(turn.turn);
    RotateAlignment(align, s, turn.angle);
    EXPECT_EQ(align.flags, 3);
    x = m1x;
    y = m1y;
    align.Apply(x, y);
    EXPECT_NEAR(x, c1x, 1e-12);
    EXPECT_NEAR(y, c1y, 1e-12);
    x = m2x;
    y = m2y;
    align.Apply(x, y);
    EXPECT_NEAR(x, c2x, 1e-9);
    EXPECT_NEAR(y, c2y, 1e-9);
    // The program run applies the same through its placement.
    const GcodePlacement p = align.ToPlacement();
    ASSERT_TRUE(p.enabled);
    x = m2x;
    y = m2y;
    ApplyPlacement(p, x, y);
    EXPECT_NEAR(x, c2x, 1e-9);
    EXPECT_NEAR(y, c2y, 1e-9);
    // A further shift after the turn is turned with it.
    ShiftAlignment(align, s, 0.1, 0);
    x = m1x;
    y = m1y;
    align.Apply(x, y);
    EXPECT_NEAR(std::hypot(x - c1x, y - c1y), 0.1, 1e-12);
    align.Reset();
    EXPECT_FALSE(align.ToPlacement().enabled);
}

TEST(FiducialTransforms, BottomSideTurnIsNegatedAndMirroredAboutTheCentralLine) {
    FiducialState s;
    s.TakeSide(true);
    MoveToCameraPosition(s, 1.0, 1.0, 1.0, 1.0, true, kRes, kRes);
    DeskGeometry desk;
    desk.centralLineC = -0.5;
    desk.bottomMargin = desk.topMargin = 8;
    desk.deskExtentYDots = 25900;
    const FiducialTurn turn = RotateToCameraPosition(s, 2.0, 1.1, 2.0, 1.0, true, kRes, kRes, desk);
    ASSERT_TRUE(turn.turn);
    EXPECT_NEAR(turn.angle, -(std::atan2(0.1, 1.0)), 1e-12);
    EXPECT_NEAR(turn.centreYDots, 1000 + (2 * -0.5 + 16) * 1000, 1e-9);
}

TEST(FiducialTransforms, ThumbtackAndRegistrationResultMove) {
    const MarkerRecord tack = ThumbtackAtSteps(25400, 50800, kRes, kRes);
    EXPECT_EQ(tack.x, 25400);
    EXPECT_EQ(tack.y, 50800);
    EXPECT_EQ(tack.color, 0x0000FFFF);
    EXPECT_EQ(tack.type, kThumbtack);
    EXPECT_EQ(tack.size, 500);
    AfrOutcome top;
    top.offsetX = 0.01;
    top.offsetY = 0.02;
    const AfrMove m = AfrResultToMove(top);
    EXPECT_EQ(m.dX, 0.01);
    EXPECT_EQ(m.dY, -0.02);
    EXPECT_EQ(m.angle, 0.0);
    AfrOutcome bottom = top;
    bottom.side = 1;
    bottom.angle = 0.01;
    EXPECT_EQ(AfrResultToMove(bottom).dY, 0.02);
    EXPECT_EQ(AfrResultToMove(bottom).angle, 0.01);
}

TEST(FiducialTransforms, DeskPopupStates) {
    DeskPopupInputs in;
    in.machineMode = true;
    in.cameraOn = true;
    in.objectsExist = true;
    in.registrationMode = true;
    in.fiducialState = 1;
    in.cameraAwayFromPoint1 = true;
    in.drillHolesVisible = true;
    DeskPopupStates s = ComputeDeskPopupStates(in);
    EXPECT_TRUE(s.moveToCamera);
    EXPECT_TRUE(s.rotateToCamera);
    EXPECT_TRUE(s.afrEnabled);
    EXPECT_TRUE(s.executeAfr && s.fineAfr);
    EXPECT_FALSE(s.resetCoordinatesVisible);
    in.cameraAtPopupPoint = true;
    EXPECT_FALSE(ComputeDeskPopupStates(in).rotateToCamera);
    in.areaScanRunning = true;
    s = ComputeDeskPopupStates(in);
    EXPECT_TRUE(s.assistedChecked);
    EXPECT_FALSE(s.fineAfr);
    in.busy = true;
    in.alignmentFlags = 3;
    s = ComputeDeskPopupStates(in);
    EXPECT_FALSE(s.afrEnabled);
    EXPECT_TRUE(s.resetCoordinatesVisible);
    in = DeskPopupInputs{};
    s = ComputeDeskPopupStates(in);
    EXPECT_FALSE(s.moveToCamera || s.addTackCamera || s.addTackSpindle || s.registrationModeEnabled);
}

// Set 1st Pin, grey at rest, says why; while the machine is busy that reason is the busy one.
TEST(FiducialTransforms, SetFirstPinGreyAtRestSaysWhy) {
    const struct {
        double popupToCamera;
        bool bottomCamera, busy;
        const char* grey; // null: enabled, or grey for the busy machine
    } cases[] = {
        {0.5, false, false, nullptr},
        {0.0, false, false, "right-click beside the camera's centre, not on it, to set the first pin"},
        {2.5, false, false, "right-click within 2 in of the camera's centre to set the first pin"},
        {0.5, true, false, "the first pin marks the top camera's picture: the bottom camera is on"},
        {2.5, false, true, nullptr},
    };
    for (const auto& c : cases) {
        DeskPopupInputs in;
        in.machineMode = true;
        in.cameraOn = true;
        in.popupToCameraInch = c.popupToCamera;
        in.bottomCameraActive = c.bottomCamera;
        in.busy = c.busy;
        const DeskPopupStates s = ComputeDeskPopupStates(in);
        EXPECT_EQ(s.set1stPin, c.grey == nullptr && !c.busy) << c.popupToCamera;
        EXPECT_STREQ(s.set1stPinGrey, c.grey) << c.popupToCamera;
    }
}

} // namespace
