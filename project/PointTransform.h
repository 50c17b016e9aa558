#pragma once
// The four-point desk calibration: pairs of a measured point and the point it should be (inch),
// and, once four pairs are there, the plane perspective transform that carries the measured points
// onto the targets and its inverse.
#include <array>
#include <cstdint>
#include <vector>

struct PointPair {
    double measuredX = 0, measuredY = 0;
    double targetX = 0, targetY = 0;
};

class PointTransform {
public:
    static constexpr int kMaxPairs = 1024;

    // False when the list is full.
    bool AddPair(double measuredX, double measuredY, double targetX, double targetY);
    // H from exactly four pairs through the image library, and its inverse; false (not valid) with
    // any other count, when the library cannot solve the points or H is singular.
    bool Compute();

    int PairCount() const { return static_cast<int>(pairs_.size()); }
    bool Valid() const { return valid_; }
    // Row-major 3 x 3, single precision.
    const std::array<float, 9>& Forward() const { return forward_; }
    const std::array<float, 9>& Inverse() const { return inverse_; }
    // A point through a matrix with the homogeneous divide.
    static void Apply(const std::array<float, 9>& m, double x, double y, double* outX, double* outY);

private:
    std::vector<PointPair> pairs_;
    bool valid_ = false;
    std::array<float, 9> forward_{};
    std::array<float, 9> inverse_{};
};

// The process-wide instance of the "4 points calinration" menu.
bool CreatePointTransform();
PointTransform* GetPointTransform();
void FreePointTransform();

// The handlers' logic: "Add Point" creates the instance when missing, refuses a fifth pair, adds
// the pair and, with the fourth, computes and drops the instance when that fails. The number of
// pairs afterwards, or -1 when refused or dropped.
int AddCalibrationPoint(double machineX, double machineY, double deskX, double deskY);
