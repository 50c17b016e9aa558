/*
 * Turns the typed text of an angle or step field into a call of a RotateMoveActions callback and
 * hands back the text the field then shows. Rotate and Move parse the text, bring it into range
 * and call TakeUndo before acting, so one undo step covers all that follows. The value used goes
 * into a function-local static that outlives the object. Steps are held in inches and become
 * millimetres only in the text.
 */
#include "project/RotateMove.h"

#include "base/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

double Leading(std::string_view text) {
    return std::strtod(std::string(text).c_str(), nullptr);
}

// The sign is dropped, so direction comes from Rotate's sign argument alone: -450 becomes 450,
// then 90.
double Reduce(double a) {
    a = std::fabs(a);
    if (a >= 360)
        a -= std::floor(a / 360) * 360;
    return a;
}

} // namespace

double& RotateMoveLogic::LastAngle() {
    static double angle = 90.0;
    return angle;
}

double& RotateMoveLogic::LastStep() {
    static double step = 0.5;
    return step;
}

std::string RotateMoveLogic::ShowAngle(double a) {
    a = Reduce(a);
    LastAngle() = a;
    return FormatText("%g", a);
}

// The limit applies in inches: a metric 500 is 19.685 inches, is held to 15 and shows as
// "381.0000".
std::string RotateMoveLogic::ShowStep(double s) {
    s = std::min(std::fabs(s), 15.0);
    LastStep() = s;
    return metric_ ? FormatText("%.4f", s * 25.4) : FormatText("%.5f", s);
}

std::string RotateMoveLogic::AngleText() const {
    return FormatText("%g", Reduce(LastAngle()));
}

std::string RotateMoveLogic::StepText() const {
    const double s = std::min(std::fabs(LastStep()), 15.0);
    return metric_ ? FormatText("%.4f", s * 25.4) : FormatText("%.5f", s);
}

void RotateMoveLogic::TakeUndo() {
    if (undoTaken_)
        return;
    if (actions_.pushUndo)
        actions_.pushUndo();
    undoTaken_ = true;
}

std::string RotateMoveLogic::Rotate(int sign, std::string_view angleText) {
    const double value = Leading(angleText);
    if (value == 0)
        return ShowAngle(0);
    const double a = Reduce(value);
    TakeUndo();
    if (!actions_.rotate || !actions_.rotate(sign * a * std::numbers::pi / 180))
        return std::string(angleText);
    return ShowAngle(a);
}

std::string RotateMoveLogic::Move(int dx, int dy, std::string_view stepText) {
    double value = Leading(stepText);
    if (metric_)
        value /= 25.4;
    if (value == 0)
        return ShowStep(0);
    const double s = std::min(std::fabs(value), 15.0);
    TakeUndo();
    const std::string text = ShowStep(s);
    if (actions_.move)
        actions_.move(dx * s, dy * s);
    return text;
}

std::array<int, 4> RotateArrowPlaces(int mode) {
    static constexpr std::array<std::array<int, 4>, 4> places = {{
        {0, 1, 2, 3},
        {2, 3, 1, 0},
        {1, 0, 3, 2},
        {3, 2, 0, 1},
    }};
    // The mask keeps the index within the four rows, so mode 5 reads row 1.
    return places[size_t(mode & 3)];
}
