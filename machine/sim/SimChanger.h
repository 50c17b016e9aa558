#pragma once
// The changers of the simulated machine: nozzle holders the infrared beam sees, nozzles that move
// between the holders and the spindle, the spindle test pad on the Z- input, and the tool sensor
// of a tool-changer machine. Positions are given in the position registers' steps at the moment
// SimController::SetChanger is called, like the parts on the desk.
#include <cstdint>
#include <vector>

namespace sim {

struct SimNozzleHolder {
    int32_t x = 0, y = 0; // where the nozzle sits (steps)
    bool full = false;
};

struct SimChangerSpec {
    std::vector<SimNozzleHolder> holders;
    int32_t irDx = 0, irDy = 0; // the beam crosses holder + (irDx, irDy)
    int32_t pickZ = 0;          // a holder's nozzle snaps onto an empty spindle from 10 steps above this Z
    int32_t returnZ = 0;        // a carried nozzle is taken by an empty holder within 10 steps of this Z
    bool spindleFull = false;
    int32_t padX = 0, padY = 0, padZ = 0; // the pad closes the Z- input when the spindle reaches padZ
    int32_t nozzleLength = 0;             // a nozzle touches the pad this much higher
    // Tool sensor: the collet presses it (status flag bit 7 and the Z- input) at sensorZ and below;
    // a tool in the collet touches it toolLength higher and sets only the Z- input.
    bool toolSensor = false;
    int32_t sensorX = 0, sensorY = 0, sensorZ = 0;
    bool toolInCollet = false;
    int32_t toolLength = 0;
};

struct SimChangerState {
    std::vector<SimNozzleHolder> holders; // positions in mechanics steps
    bool spindleFull = false;
    int picks = 0, returns = 0, irTests = 0;
};

} // namespace sim
