/*
 * Lays out rows of test dots for one needle, keeps what the camera measured for each and turns the
 * mean displacement into corrections. WritePattern fills the dots, Record stores a measurement
 * under the same index and adds its diameter to the tool's sum, and PassCorrection averages the
 * measurements and shifts the expected positions. CorrectNeedleOffset takes a total shift out of
 * the shared needle-to-spindle offset, and ApplyDiameters writes the mean diameters into the
 * shared tool table. Dots must be written before they are recorded, and recorded before a
 * correction is asked for.
 */
#include "pnp/DispenserCalibration.h"

#include "base/Memory.h"
#include "base/Text.h"
#include "pnp/DispenserProgram.h"
#include "pnp/DispenserTools.h"

#include <algorithm>
#include <cmath>

NeedleCameraReadout NeedleToCamera;

namespace {

// Each test dot in pattern order with its work-list slot, until `limit` dots.
template <class Visit>
void ForEachPatternDot(int32_t needle, double x0, double y0, size_t limit, Visit visit) {
    // x runs on from slot to slot within a row, so a disabled slot leaves no gap. The first row
    // lies at y0 with dots at x0 + 0.11811, x0 + 0.23622 and so on; the limit counts dots over the
    // whole pattern, not per row.
    const int32_t first = needle * kDispenserToolsPerNeedle;
    size_t count = 0;
    for (int32_t r = 0; r < kDispenserPasses; ++r) {
        double x = x0 + kTestDotSpacing;
        const double y = y0 + r * kTestDotSpacing;
        for (int32_t k = first; k < first + kDispenserToolsPerNeedle; ++k) {
            if (!DispenserWorkList[size_t(k)].enabled)
                continue;
            for (int32_t i = 0; i < kDispenserRepeat && count < limit; ++i, ++count) {
                visit(k, x, y);
                x += kTestDotSpacing;
            }
        }
    }
}

} // namespace

std::vector<DispenserPoint> TestPatternPoints(int32_t needle, double x0, double y0) {
    std::vector<DispenserPoint> points;
    ForEachPatternDot(needle, x0, y0, size_t(kMaxTestDots), [&](int32_t, double x, double y) {
        points.push_back({x, y});
    });
    return points;
}

std::string TestAreaRefusal(const std::vector<DispenserPoint>& dots, DispenserPoint camera,
                            DispenserPoint needleOffset, DispenserPoint cameraOffset,
                            const std::optional<XYTravel>& travel, bool mm) {
    // The area starts as the camera point itself, so it includes that point and is defined even
    // without dots.
    double x1 = camera.x, x2 = camera.x, y1 = camera.y, y2 = camera.y;
    for (const DispenserPoint& d : dots) {
        x1 = std::min(x1, d.x);
        x2 = std::max(x2, d.x);
        y1 = std::min(y1, d.y);
        y2 = std::max(y2, d.y);
    }
    const double u = mm ? 25.4 : 1.0;
    const char* unit = mm ? "mm" : "in";
    const std::string area = FormatText("the test area X %.3f .. %.3f %s, Y %.3f .. %.3f %s", x1 * u, x2 * u,
                                        unit, y1 * u, y2 * u, unit);
    const std::string advice = " Go back to N1.1 (Prev) and move the camera point to free desk further "
                               "inside the travel, then Next and Calibration again.";
    if (!travel)
        return "\"Calibration\" did not move: the machine's travel is not known (its set-up was not read), "
               "so " +
               area + " cannot be checked against it.";
    // Rounds to the nearest step with halves going up, also below zero: 2.5 becomes 3 and -2.5
    // becomes -2.
    const auto steps = [](double inch, double resolution) {
        return int32_t(std::floor(inch * resolution + 0.5));
    };
    // The needle over the camera point and over each dot; the camera over each dot.
    std::vector<DispenserPoint> spindle;
    spindle.push_back({camera.x + needleOffset.x, camera.y + needleOffset.y});
    for (const DispenserPoint& d : dots)
        spindle.push_back({d.x + needleOffset.x, d.y + needleOffset.y});
    for (const DispenserPoint& d : dots)
        spindle.push_back({d.x - cameraOffset.x, d.y - cameraOffset.y});
    for (const DispenserPoint& s : spindle) {
        const std::string why =
            TravelReachRefusal("Calibration", steps(s.x, travel->resX), steps(s.y, travel->resY), travel, mm);
        if (why.empty())
            continue;
        // "... did not move: the head would go to ..." with the area named before the reason.
        const std::string lead = "did not move: ";
        // The reach check words its own refusal; only the part after the lead is kept, so that
        // "did not move" is not said twice. A text without the lead is used whole.
        const size_t at = why.find(lead);
        const std::string reason = at == std::string::npos ? why : why.substr(at + lead.size());
        return "\"Calibration\" did not move: " + area + " does not fit inside the travel: " + reason +
               advice;
    }
    return {};
}

int32_t DispenserCalibration::WritePattern(int32_t needle, double x0, double y0) {
    int32_t written = 0;
    // The limit is the room left in the measured array, which is indexed like dots: with 1000 dots
    // already listed, at most 24 more are written. Without it an index could pass the array's end.
    ForEachPatternDot(needle, x0, y0, size_t(kMaxTestDots) - std::min(dots.size(), size_t(kMaxTestDots)),
                      [&](int32_t k, double x, double y) {
                          PrepareNeedleDispense(k);
                          WriteDispenserDot(x, y);
                          dots.push_back({x, y, true, k});
                          ++written;
                      });
    return written;
}

// An index without a test dot is ignored. Recording the same index again replaces the measurement,
// but its diameter is still added to the tool's sum, which is never reset here.
void DispenserCalibration::Record(int32_t index, const DetectedHole& hole, double holeX, double holeY) {
    if (index < 0 || index >= int32_t(dots.size()))
        return;
    const DispenserTestDot& dot = dots[size_t(index)];
    DispenserMeasuredDot& m = measured[size_t(index)];
    m.hole = hole;
    m.dx = holeX - dot.x;
    m.dy = holeY - dot.y;
    m.diameter = 2 * hole.radius;
    m.valid = true;
    if (dot.tool >= 0 && dot.tool < int32_t(sums.size())) {
        sums[size_t(dot.tool)].sum += m.diameter;
        ++sums[size_t(dot.tool)].count;
    }
    LogPrintf("DISPENSER[%i] %.3f %.3f Diameter=%.3f\n", index, m.dx, m.dy, m.diameter);
}

bool DispenserCalibration::PassCorrection(double* length) {
    // Averages the valid measurements and returns how many took part; the outputs stay untouched
    // when there are none. With the filter on, a dot counts only if it lies within half the mean
    // on both axes: a mean dx of 0.010 keeps 0.005 to 0.015.
    const auto means = [this](bool filtered, double fx, double fy, double* mx, double* my) {
        double sx = 0, sy = 0;
        int32_t n = 0;
        for (size_t i = 0; i < dots.size(); ++i) {
            const DispenserMeasuredDot& m = measured[i];
            if (!m.valid)
                continue;
            if (filtered &&
                (std::fabs(fx - m.dx) > std::fabs(0.5 * fx) || std::fabs(fy - m.dy) > std::fabs(0.5 * fy)))
                continue;
            sx += m.dx;
            sy += m.dy;
            ++n;
        }
        if (n > 0) {
            *mx = sx / n;
            *my = sy / n;
        }
        return n;
    };
    double mx = 0, my = 0;
    const int32_t valid = means(false, 0, 0, &mx, &my);
    if (valid == 0)
        return false;
    if (valid > 3) {
        double kx = 0, ky = 0;
        // The filtered mean replaces the plain one only when at least two dots survive. A mean
        // near zero makes the accepted band so narrow that few or none may pass.
        if (means(true, mx, my, &kx, &ky) > 1) {
            mx = kx;
            my = ky;
        }
    }
    // Record measures against these positions, so after the shift a further pass yields only the
    // remaining error, not the whole displacement again.
    for (DispenserTestDot& dot : dots)
        if (dot.present) {
            dot.x += mx;
            dot.y += my;
        }
    lastDx = mx;
    lastDy = my;
    LogPrintf("last_correction (%.3f, %.3f)\r\n", mx, my);
    *length = std::hypot(mx, my);
    return true;
}

double DispenserCalibration::MeanDiameter(int32_t k) const {
    if (k < 0 || k >= int32_t(sums.size()) || sums[size_t(k)].count <= 0)
        return 0;
    return sums[size_t(k)].sum / sums[size_t(k)].count;
}

// Changes the shared tool table although the method is const. The needle number is not checked, so
// its entries must lie inside the table and the sums.
void DispenserCalibration::ApplyDiameters(int32_t needle) const {
    const int32_t first = needle * kDispenserToolsPerNeedle;
    for (int32_t k = first; k < first + kDispenserToolsPerNeedle; ++k) {
        DispenserTool& t = DispenserToolTable[size_t(k)];
        if (sums[size_t(k)].count <= 0)
            t.enabled = 0;
        else
            t.diameter = MeanDiameter(k);
    }
}

int32_t DispenserCalibration::PresentDots() const {
    int32_t n = 0;
    for (const DispenserTestDot& d : dots)
        n += d.present ? 1 : 0;
    return n;
}

void CorrectNeedleOffset(double totalDx, double totalDy) {
    LogPrintf("total_last_correction: %f, %f\n", totalDx, totalDy);
    LogPrintf("Dispenser_Spindle_OffsetOld: %f, %f\n", NeedleToSpindleX.load(), NeedleToSpindleY.load());
    // The spindle goes to the desk point plus this offset, so a dot found 0.01 too far in +X needs
    // an offset smaller by 0.01. Each call subtracts again, so a total may be applied only once.
    NeedleToSpindleX = NeedleToSpindleX.load() - totalDx;
    NeedleToSpindleY = NeedleToSpindleY.load() - totalDy;
    LogPrintf("Dispenser_Spindle_OffsetNew: %f, %f\n", NeedleToSpindleX.load(), NeedleToSpindleY.load());
}

std::string SurfaceProblemText(double surfaceZ) {
    // The limit printed is the one tested.
    return FormatText("Dispenser Home Z problem: %.3f < %.3f\r\n", surfaceZ, kLowestDispenserSurface);
}

void UpdateNeedlePosition(double cameraOffsetX, double cameraOffsetY) {
    LogPrintf("3): %.3f, %.3f", cameraOffsetX, cameraOffsetY);
    // Nothing else here refreshes the readout, so it follows a corrected needle offset only after
    // another call.
    NeedleToCamera.x = cameraOffsetX + NeedleToSpindleX.load();
    NeedleToCamera.y = cameraOffsetY + NeedleToSpindleY.load();
}
