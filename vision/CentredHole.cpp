/*
 * Measures the object nearest the frame centre and turns its pixel position and size into a hole
 * record in inch, unless it lies too far off or is too long for its width.
 */
#include "vision/CentredHole.h"

#include "vision/CameraConfig.h"
#include "vision/VisionStore.h"

#include <algorithm>
#include <cmath>

bool FindCentredHole(int32_t cameraX, int32_t cameraY, double deskHeightInch, DetectedHole* out) {
    VisionStore* store = TheVisionStore;
    if (store == nullptr || MachineResolutionX <= 0 || MachineResolutionY <= 0)
        return false;
    VisionStoreLock lock(*store);
    const double midX = store->frameWidth * 0.5, midY = store->frameHeight * 0.5;
    DetectedObject o{};
    if (!store->FindObjectNearPoint(midX, midY, 0, 0, &o, 0.06))
        return false;
    const double dx = (o.centreX - midX) * StepsPerPixelX / MachineResolutionX;
    // Frames are stored top row first with the picture's up along machine +Y.
    const double dy = (midY - o.centreY) * StepsPerPixelY / MachineResolutionY;
    if (std::hypot(dx, dy) > 0.0590551)
        return false;
    // 40 by 22 pixels gives 18 / 40.1, about 45 percent, and passes; 40 by 19 gives 52 and fails.
    // The 0.1 keeps the division defined for zero sides.
    const double longSide = std::max(o.longSide, o.shortSide), shortSide = std::min(o.longSide, o.shortSide);
    if ((longSide - shortSide) / (longSide + 0.1) * 100 >= 50)
        return false;
    DetectedHole h;
    h.x = cameraX / MachineResolutionX + dx;
    h.machineY = cameraY / MachineResolutionY + dy;
    h.boardY = deskHeightInch - h.machineY;
    // Half the geometric mean of the sides, taken at 90 percent: 40 by 40 pixels gives 18,
    // converted with the X scale alone.
    h.radius = 0.9 * std::sqrt(longSide * shortSide) * 0.5 * StepsPerPixelX / MachineResolutionX;
    h.pixelX = static_cast<int32_t>(o.centreX);
    h.pixelY = static_cast<int32_t>(o.centreY);
    if (out != nullptr)
        *out = h;
    return true;
}
