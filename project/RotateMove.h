#pragma once
// The rotate-and-move dialog's logic: turns the selection about its centre by a typed angle and
// moves it by a typed step, one undo step for everything done in one opening. No widgets.
#include <array>
#include <functional>
#include <string>
#include <string_view>

struct RotateMoveActions {
    std::function<bool(double radians)> rotate;     // about the selection's centre
    std::function<bool(double dx, double dy)> move; // inch, Y down the desk picture
    std::function<void()> pushUndo;                 // the "Rotate" step
};

class RotateMoveLogic {
public:
    RotateMoveLogic(RotateMoveActions actions, bool metric) : actions_(std::move(actions)), metric_(metric) {}

    // The texts of the fields for the last angle and step of this run.
    std::string AngleText() const;
    std::string StepText() const;
    // sign +1 turns by +angle, -1 by -angle; returns the angle field's new text.
    std::string Rotate(int sign, std::string_view angleText);
    // Direction components -1, 0 or +1; returns the move field's new text.
    std::string Move(int dx, int dy, std::string_view stepText);
    bool UndoTaken() const { return undoTaken_; }

    // The values that carry over between openings (degrees in [0, 360); inch in [0, 15]).
    static double& LastAngle();
    static double& LastStep();

private:
    std::string ShowAngle(double a);
    std::string ShowStep(double s);
    void TakeUndo();

    RotateMoveActions actions_;
    bool metric_;
    bool undoTaken_ = false;
};

// For a screen rotation mode 0..3: the design place (0 X-, 1 X+, 2 Y-, 3 Y+) each arrow button
// (in the same order) takes.
std::array<int, 4> RotateArrowPlaces(int mode);
