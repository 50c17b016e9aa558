#pragma once
// Whether a move to a point stays within the machine's travel on X and Y: from the home position
// (0, 2 mm off the minus switches) to the far end the set-up gives. The moves the program sends to
// a point of its own choosing (the chase mouse, the camera's click, a reel's first pocket) are
// checked before they start, so that none of them drives into a limit switch; so are the points
// a whole run will visit, before its first move.
#include <cstdint>
#include <optional>
#include <string>

struct XYTravel {
    int32_t xSteps = 0, ySteps = 0; // the far ends, in steps from home
    double resX = 0, resY = 0;      // steps per inch
};

// The travel of the connected machine's set-up; none while its set-up block was not read or holds
// no usable travel.
std::optional<XYTravel> MachineXYTravel();

// The first axis (X before Y) on which a head position in steps lies outside the travel.
struct TravelBreach {
    char axis = 'X';
    bool below = false; // past the minus limit (0), else past the plus limit
    int32_t at = 0, limit = 0;
    double resolution = 1;
    // "the head would go to Y -0.1000 in, past the Y- limit at 0.0000 in of the machine's travel"
    std::string Text(bool mm) const;
    // "Y-"
    std::string Limit() const;
};
std::optional<TravelBreach> TravelBreachAt(int32_t x, int32_t y, const XYTravel& travel);

// A length in steps as the operator reads it: "%.3f mm" when `mm`, else "%.4f in".
std::string TravelLength(int32_t steps, double resolution, bool mm);

// Why a move of the head to (x, y) steps may not start, for the named command: the axis and the
// limit it would pass, or an unknown travel; empty when the point lies within. Lengths in mm when
// `mm`, else in inch.
std::string TravelReachRefusal(const std::string& command, int32_t x, int32_t y,
                               const std::optional<XYTravel>& travel, bool mm);
