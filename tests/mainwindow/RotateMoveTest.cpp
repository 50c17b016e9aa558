// The rotate-and-move dialog's logic: angle and step texts, the single undo step of an opening
// and the arrow places per screen rotation.
#include "project/RotateMove.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Stands in for the project: each callback logs its arguments and the two that return a value
// report success. The callbacks capture this, so a Recorder must stay in place and outlive
// whatever holds its actions.
struct Recorder {
    std::vector<double> turns;
    std::vector<std::pair<double, double>> moves;
    int undoSteps = 0;
    RotateMoveActions Actions() {
        return {[this](double a) {
                    turns.push_back(a);
                    return true;
                },
                [this](double dx, double dy) {
                    moves.emplace_back(dx, dy);
                    return true;
                },
                [this] { ++undoSteps; }};
    }
};

TEST(RotateMove, AnglesStepsAndOneUndoStep) {
    Recorder rec;
    RotateMoveLogic logic(rec.Actions(), false);
    // A full turn is taken off: 450 - 360 = 90, so the recorded turn is pi/2.
    EXPECT_EQ(logic.Rotate(+1, "450"), "90");
    // The direction argument alone gives the sign: the text loses its minus, and -1 with 30
    // records -30 degrees.
    EXPECT_EQ(logic.Rotate(-1, "-30"), "30");
    // A step of 20 is cut to 15, in the returned text as well as in the recorded move.
    EXPECT_EQ(logic.Move(+1, 0, "20"), "15.00000");
    EXPECT_EQ(logic.Move(0, -1, "0.25"), "0.25000");
    ASSERT_EQ(rec.turns.size(), 2u);
    EXPECT_NEAR(rec.turns[0], std::numbers::pi / 2, 1e-12);
    EXPECT_NEAR(rec.turns[1], -30 * std::numbers::pi / 180, 1e-12);
    ASSERT_EQ(rec.moves.size(), 2u);
    EXPECT_EQ(rec.moves[0], std::make_pair(15.0, 0.0));
    EXPECT_EQ(rec.moves[1], std::make_pair(0.0, -0.25));
    // Two turns and two moves went through the same logic object, yet they share one undo step.
    EXPECT_EQ(rec.undoSteps, 1);
    // Read through the class, not the object: the last values are kept as magnitudes, so the move
    // of -0.25 leaves 0.25.
    EXPECT_EQ(RotateMoveLogic::LastAngle(), 30);
    EXPECT_EQ(RotateMoveLogic::LastStep(), 0.25);
}

TEST(RotateMove, ZeroDoesNothing) {
    Recorder rec;
    RotateMoveLogic logic(rec.Actions(), false);
    EXPECT_EQ(logic.Rotate(+1, "0"), "0");
    // Text that is no number counts as a step of zero.
    EXPECT_EQ(logic.Move(+1, 0, "abc"), "0.00000");
    EXPECT_TRUE(rec.turns.empty());
    EXPECT_TRUE(rec.moves.empty());
    EXPECT_EQ(rec.undoSteps, 0);
    // The undo step is taken with the first real change, not on construction.
    EXPECT_FALSE(logic.UndoTaken());
}

TEST(RotateMove, MetricStep) {
    Recorder rec;
    RotateMoveLogic logic(rec.Actions(), true);
    // In metric mode the text stays in millimetres with four decimals, while the move is passed on
    // in inches: 2.54 / 25.4 = 0.1, negative for X-.
    EXPECT_EQ(logic.Move(-1, 0, "2.54"), "2.5400");
    ASSERT_EQ(rec.moves.size(), 1u);
    EXPECT_NEAR(rec.moves[0].first, -0.1, 1e-12);
}

TEST(RotateMove, ArrowPlacesFollowTheScreenRotation) {
    // X-, X+, Y-, Y+ take the design places of the table.
    EXPECT_EQ(RotateArrowPlaces(0), (std::array<int, 4>{0, 1, 2, 3}));
    // X- goes to place 2, where Y- was designed, and Y- to place 1, where X+ was. Applying this
    // row twice gives the row for 2, three times the row for 3.
    EXPECT_EQ(RotateArrowPlaces(1), (std::array<int, 4>{2, 3, 1, 0}));
    EXPECT_EQ(RotateArrowPlaces(2), (std::array<int, 4>{1, 0, 3, 2}));
    EXPECT_EQ(RotateArrowPlaces(3), (std::array<int, 4>{3, 2, 0, 1}));
}

} // namespace

#include "mainwindow/TFormRotate.h"
#include "tests/mainwindow/PumpEvents.h"

#include <QLineEdit>
#include <QToolButton>

namespace {

TEST(TFormRotate, ButtonsActAndArrowsFollowTheRotation) {
    EnsureTestApplication();
    Recorder rec;
    // Never clicked: it only supplies the unrotated button positions, so everything in the shared
    // recorder comes from the turned dialog.
    TFormRotate design(nullptr, rec.Actions(), false, 0);
    TFormRotate turned(nullptr, rec.Actions(), false, 2);
    // Mode 2: X- sits where X+ was designed and still moves by (-step, 0).
    EXPECT_EQ(turned.TntSpeedButtonJogX_Minus->pos(), design.TntSpeedButtonJogX_Plus->pos());
    EXPECT_EQ(turned.TntSpeedButtonJogY_Plus->pos(), design.TntSpeedButtonJogY_Minus->pos());
    turned.EditMove->setText("0.5");
    turned.TntSpeedButtonJogX_Minus->click();
    ASSERT_EQ(rec.moves.size(), 1u);
    EXPECT_EQ(rec.moves[0], std::make_pair(-0.5, 0.0));
    // The button on the angle's left (hint "CW") turns by +angle.
    turned.EditAngle->setText("450");
    turned.TntSpeedButtonCCW->click();
    ASSERT_EQ(rec.turns.size(), 1u);
    EXPECT_GT(rec.turns[0], 0);
    // The click also writes the reduced angle back into the field.
    EXPECT_EQ(turned.EditAngle->text(), "90");
    EXPECT_EQ(rec.undoSteps, 1);
}

} // namespace
