#pragma once
// Calibration of a needle by test dots: the pattern of dots written for each enabled tool, the
// dots the camera found, each tool's measured diameter and the correction of the needle-to-spindle
// offset that the dots' mean displacement gives. The machine moves and the camera are the wizard
// window's; this holds the records and the arithmetic. UI thread.
#include "machine/link/TravelReach.h"
#include "vision/HoleDetector.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr double kTestDotSpacing = 0.11811;         // 3 mm
inline constexpr double kAcceptedCorrection = 0.0788;      // inch; a larger mean rejects the measurement
inline constexpr double kLowestDispenserSurface = -0.1182; // inch
inline constexpr int32_t kMaxTestDots = 1024;
inline constexpr int32_t kMeasuringPasses = 1;

struct DispenserTestDot {
    double x = 0, y = 0; // where the dot should be (machine inch, before the needle offset)
    bool present = false;
    int32_t tool = 0; // table entry 8n + t
};

struct DispenserMeasuredDot {
    DetectedHole hole;
    double dx = 0, dy = 0, diameter = 0;
    bool valid = false;
};

struct DispenserPoint {
    double x = 0, y = 0; // desk inch
};

// Where the test dots of the needle's enabled work-list slots go from the camera point (x0, y0):
// Passes rows of Repeat dots a slot, 3 mm apart, the first 3 mm in +X, the rows following in +Y.
std::vector<DispenserPoint> TestPatternPoints(int32_t needle, double x0, double y0);

// Why a calibration's test area from the camera point (x0, y0) cannot be worked inside the
// travel: the needle goes to the camera point (the surface) and to every dot, the camera comes over
// every dot to measure it. Empty when every one of these places lies inside. Offsets in inch, the
// spindle's position being the desk point plus the needle offset, less the camera offset.
std::string TestAreaRefusal(const std::vector<DispenserPoint>& dots, DispenserPoint camera,
                            DispenserPoint needleOffset, DispenserPoint cameraOffset,
                            const std::optional<XYTravel>& travel, bool mm);

struct DispenserToolSum {
    double sum = 0;
    int32_t count = 0;
};

struct DispenserCalibration {
    std::vector<DispenserTestDot> dots;
    std::array<DispenserMeasuredDot, kMaxTestDots> measured{};
    // Kept while the window lives: repeated calibrations add up.
    std::array<DispenserToolSum, 64> sums{};
    double lastDx = 0, lastDy = 0;

    void ClearMeasured() { measured.fill({}); }
    // Writes Passes rows of the needle's enabled work-list slots (Repeat dots each, 3 mm apart)
    // into the output text, the first dot 3 mm in +X from (x0, y0), the rows following in +Y.
    // The work list must hold the needle's slots. Returns the number of dots written.
    int32_t WritePattern(int32_t needle, double x0, double y0);
    // The dot the camera found for test dot `index`: stored, and its diameter added to its tool.
    void Record(int32_t index, const DetectedHole& hole, double holeX, double holeY);
    // The mean displacement of the valid dots (without outliers when more than three), the present
    // dots shifted by it; false when no dot is valid. `length` is the correction's length.
    bool PassCorrection(double* length);
    // Diameters of the needle's table entries from the sums; entries never measured are disabled.
    void ApplyDiameters(int32_t needle) const;
    // Mean diameter of table entry k, 0 without measurement.
    double MeanDiameter(int32_t k) const;
    int32_t PresentDots() const;
};

// The needle-to-spindle offset less the total correction, logged before and after.
void CorrectNeedleOffset(double totalDx, double totalDy);
// The log line of a surface found below the lowest allowed one.
std::string SurfaceProblemText(double surfaceZ);
// The readout of where the needle stands relative to the camera: camera offset + needle offset.
struct NeedleCameraReadout {
    double x = 0, y = 0;
};
extern NeedleCameraReadout NeedleToCamera;
// Logs the camera offset and sets the readout from it and the needle-to-spindle offset (inch).
void UpdateNeedlePosition(double cameraOffsetX, double cameraOffsetY);
