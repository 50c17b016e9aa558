#include "mainwindow/MachineInView.h"

#include <cmath>

namespace {
constexpr int32_t kEdgeMargin = 10;

int32_t AxisDelta(double at, int32_t size, bool toCentre) {
    const double middle = size * 0.5;
    if (!toCentre && at > kEdgeMargin && at < size - kEdgeMargin)
        return 0;
    return static_cast<int32_t>(std::lround(middle - at));
}
} // namespace

MachineInViewTarget ChooseMachineInViewTarget(const MachineInViewInputs& in) {
    const double needleX = in.spindleX - in.needleOffsetX * in.resolutionX;
    const double needleY = in.spindleY - in.needleOffsetY * in.resolutionY;
    if (in.needleTracking && in.needleRunning)
        return {needleX, needleY, false};
    if (in.chaseCamera || in.centre)
        return {in.cameraX, in.cameraY, in.cameraRectValid};
    if (in.needleTracking)
        return {needleX, needleY, false};
    return {in.spindleX, in.spindleY, false};
}

ScrollDelta ScrollToBringIntoView(ViewPoint point, int32_t clientWidth, int32_t clientHeight, bool toCentre) {
    return {AxisDelta(point.x, clientWidth, toCentre), AxisDelta(point.y, clientHeight, toCentre)};
}
