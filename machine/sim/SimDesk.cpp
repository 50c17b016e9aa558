/*
 * Lays out the simulated desk and marks the paste dispenser as fitted, working only through the
 * controller's public calls. LayDesk returns the part ids so that the caller can find its parts
 * again.
 */
#include "machine/sim/SimDesk.h"

#include "machine/link/SetupBlock.h"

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

void FitDispenser(SimController& controller) {
    // The vector is a copy, so the whole block goes back at the end and the other fields keep
    // their values.
    std::vector<uint8_t> block = controller.SetupBlock();
    const SimConfig config;
    uint8_t* record = &block[SetupField::Dispenser];
    wire::PutF32(record, float(config.needleOffsetInch[0]));
    wire::PutF32(record + 4, float(config.needleOffsetInch[1]));
    // Flags: bit 0, a dispenser is fitted.
    const uint32_t flags = 1;
    // Low byte first: flags 1 is stored as 1, 0, 0, 0.
    for (int k = 0; k < 4; ++k)
        record[8 + k] = uint8_t(flags >> (8 * k));
    controller.SetSetupBlock(block);
}

} // namespace sim
