#include "machine/sim/SimDesk.h"

namespace sim {

DeskParts LayDesk(SimController& controller) {
    DeskParts out;
    SimPartSpec test;
    test.xInch = kDeskTestPartX;
    test.yInch = kDeskTestPartY;
    test.angleDeg = kDeskTestPartAngleDeg;
    test.lengthInch = 0.08;
    test.widthInch = 0.05;
    test.terminalInch = 0.015;
    out.testPart = controller.AddPart(test);
    SimPartSpec reel;
    reel.xInch = kDeskReelX;
    reel.yInch = kDeskReelY;
    reel.angleDeg = kDeskReelAngleDeg;
    out.reel = controller.AddPartRow(reel, 0, kDeskReelPitchInch, kDeskReelParts);
    controller.SetNozzleRunout(kDeskNozzleRunoutInch, kDeskNozzleRunoutPhaseDeg);
    return out;
}

} // namespace sim
