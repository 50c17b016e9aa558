#include "project/PointTransform.h"

#include "imaging/VkOCV64.h"

#include <memory>

namespace {

std::unique_ptr<PointTransform>& Instance() {
    static std::unique_ptr<PointTransform> instance;
    return instance;
}

} // namespace

bool PointTransform::AddPair(double measuredX, double measuredY, double targetX, double targetY) {
    if (PairCount() >= kMaxPairs) {
        return false;
    }
    pairs_.push_back({measuredX, measuredY, targetX, targetY});
    return true;
}

bool PointTransform::Compute() {
    valid_ = false;
    if (pairs_.size() != 4) {
        return false;
    }
    float src[8], dst[8], h[9] = {};
    for (int i = 0; i < 4; ++i) {
        src[2 * i] = static_cast<float>(pairs_[i].measuredX);
        src[2 * i + 1] = static_cast<float>(pairs_[i].measuredY);
        dst[2 * i] = static_cast<float>(pairs_[i].targetX);
        dst[2 * i + 1] = static_cast<float>(pairs_[i].targetY);
    }
    if (Exp_getPerspectiveTransform(src, dst, h) != 9) {
        return false;
    }
    for (int i = 0; i < 9; ++i) {
        forward_[i] = h[i];
    }
    const float a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7], l = h[8];
    const float det = a * (e * l - f * k) - b * (d * l - f * g) + c * (d * k - e * g);
    if (det == 0.0f) {
        return false;
    }
    // Adjugate (transposed cofactors) over the determinant.
    const float adj[9] = {e * l - f * k, c * k - b * l, b * f - c * e, f * g - d * l, a * l - c * g,
                          c * d - a * f, d * k - e * g, b * g - a * k, a * e - b * d};
    for (int i = 0; i < 9; ++i) {
        inverse_[i] = adj[i] / det;
    }
    valid_ = true;
    return true;
}

void PointTransform::Apply(const std::array<float, 9>& m, double x, double y, double* outX, double* outY) {
    const double w = m[6] * x + m[7] * y + m[8];
    *outX = (m[0] * x + m[1] * y + m[2]) / w;
    *outY = (m[3] * x + m[4] * y + m[5]) / w;
}

bool CreatePointTransform() {
    Instance() = std::make_unique<PointTransform>();
    return true;
}

PointTransform* GetPointTransform() {
    return Instance().get();
}

void FreePointTransform() {
    Instance().reset();
}

int AddCalibrationPoint(double machineX, double machineY, double deskX, double deskY) {
    if (GetPointTransform() == nullptr) {
        CreatePointTransform();
    }
    PointTransform* t = GetPointTransform();
    if (t->PairCount() >= 4 || !t->AddPair(machineX, machineY, deskX, deskY)) {
        return -1;
    }
    if (t->PairCount() == 4 && !t->Compute()) {
        FreePointTransform();
        return -1;
    }
    return t->PairCount();
}
