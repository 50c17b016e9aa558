#pragma once
// Matching of the holes the camera has seen with the project's drill holes: constellations of two
// and three holes are matched by their mutual distances and diameters, each matched pair gives a
// turn and a shift, and the candidates that agree make the registration. With the reference centre
// C0 (mean of all project holes), the angle a and the offset o, a project point p lies at
//   C0 + R (p - C0) + o,  R = [[cos a, sin a], [-sin a, cos a]].
// Inch on the machine axes; angles in radians.
#include "vision/HoleDetector.h"

#include <atomic>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

struct HoleRegistrationSettings {
    double fieldOfViewX = 0.12, fieldOfViewY = 0.09;
    double maxHoleDiameter = 0.09, minHoleDiameter = 0.01;
    double scanWindow = 0.6;
    float scanFeed = 10.0f; // inch per minute
    float diameterTolerance = 0.005f;
    double maxSpreadX = 0.02, maxSpreadY = 0.02;
    float maxSpreadAngle = 0.02f;
    float distanceTolerance = 0.003f;
    float relativeToleranceDivisor = 5.0f;
    int enoughCandidates = 40;
    int filterByDiameters = 2;
    int minRange = 2, maxRange = 3;
};
HoleRegistrationSettings& RegistrationSettings();
// The usable hole diameters from the camera's field of view (called when the cameras start).
void SetAfrDiameterLimits(int frameWidth, int frameHeight, double stepsPerPixelX, double stepsPerPixelY,
                          double resolutionX, double resolutionY);

// A drill hole of the project, machine inch.
struct ProjectHole {
    double diameter = 0, x = 0, y = 0;
};

struct AfrHole {
    int32_t index = 0;
    float x = 0, y = 0, diameter = 0;
    int32_t weight = 0;
    int32_t priority = 0;
};

struct HolePair {
    int32_t distance = 0; // 1e-5 inch
    int32_t first = 0, second = 0;
    int32_t firstDiameter = 0, secondDiameter = 0;
};

// Every pair of a hole array, sorted by distance, and the position of each (i, j) in that order.
struct PairTable {
    int n = 0;
    std::vector<HolePair> pairs;
    std::vector<int32_t> position; // n x n, both orders; -1 when the pair is not in `pairs`
    void Build(std::span<const AfrHole> holes);
    // Keeps the pairs flagged in `keep` (same order) and renumbers the positions.
    void Reduce(const std::vector<uint8_t>& keep);
    const HolePair* Find(int i, int j) const {
        const int32_t p = position[static_cast<size_t>(i) * n + j];
        return p < 0 ? nullptr : &pairs[static_cast<size_t>(p)];
    }
};

// A project pair and a detected pair in, the turn about C0 and the shift out.
struct PairMatch {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0, d1 = 0, d2 = 0; // project
    float X1 = 0, Y1 = 0, X2 = 0, Y2 = 0, D1 = 0, D2 = 0; // detected
    double centreX = 0, centreY = 0, angle = 0, offsetX = 0, offsetY = 0;
};
bool SolvePairTransform(PairMatch& m, double c0x, double c0y);

struct AfrCandidate {
    int32_t range = 0;
    double angle = 0, offsetX = 0, offsetY = 0;
    int32_t weight = 0; // matched pair distance, 1e-5 inch
    bool enabled = true;
    int32_t detected[2] = {0, 0};
    int32_t project[2] = {0, 0};
};

struct AfrResult {
    double angle = 0, offsetX = 0, offsetY = 0, meanWeight = 0;
};
struct AfrQuality {
    double e2a = 0, e2x = 0, e2y = 0;
    bool valid = false;
};
// Weighted mean of the enabled candidates and their spread; valid when the spread is inside the
// settings' limits and at least minCount are enabled. Result and quality (may be null) are written
// unless the total weight is too small.
bool CombineCandidates(std::span<const AfrCandidate> candidates, AfrResult* result, AfrQuality* quality,
                       int minCount);
// Keeps enabled the candidates within 0.02 of the enabled ones' means; the number kept. `meanCount`
// receives the number that were enabled before.
int FilterCandidates(std::span<AfrCandidate> candidates, int* meanCount = nullptr);
// Candidates that must agree for the verdict at range h with t candidates, P project and D detected
// holes.
int RequiredAgreement(int h, int t, int projectCount, int detectedCount);

// An accepted registration.
struct AfrOutcome {
    int side = 0;
    double angle = 0, offsetX = 0, offsetY = 0;
    double centreX = 0, centreY = 0;
    double quality = 0; // per cent
    int32_t matched = 0;
};

class AfrContext {
public:
    void Init(int side, std::span<const ProjectHole> projectHoles);
    bool LoadProjectHoles(std::span<const ProjectHole> projectHoles);
    // Detected holes with an observation weight above 5, at most the context's capacity: the
    // heaviest are kept when the list holds more.
    bool CollectDetectedHoles(std::span<const DetectedHole> list);
    // One matching pass over the collected holes; true with an accepted outcome.
    bool MainPass(AfrOutcome* outcome, const std::atomic<bool>* stop = nullptr);

    int Side() const { return side_; }
    int ProjectCount() const { return static_cast<int>(projectHoles_.size()); }
    int UsableProjectCount() const { return static_cast<int>(projectItems_.size()); }
    int DetectedCount() const { return static_cast<int>(detected_.size()); }
    double CentreX() const { return centreX_; }
    double CentreY() const { return centreY_; }
    bool MoreHoles() const { return moreHoles_; }
    int UniqueAssignments() const { return uniqueAssignments_; }
    const std::vector<AfrCandidate>& Candidates() const { return candidates_; }
    const AfrResult& Result() const { return result_; }
    const AfrQuality& Quality() const { return quality_; }
    void Seed(uint32_t seed) { random_.seed(seed); }
    // Pretends the previous pass took this long (the slow-pass reductions).
    void SetLastPass(int detectedCount, int ms) {
        lastDetectedCount_ = detectedCount;
        lastPassMs_ = ms;
    }
    bool undoPending = true;

private:
    void PrepareDetected();
    void Search(const std::atomic<bool>* stop);
    bool Evaluate(int range, std::span<const HolePair* const> detectedPairs,
                  std::span<const HolePair* const> projectPairs);
    bool Verdict(AfrOutcome* outcome);
    bool Stopped(const std::atomic<bool>* stop) const;

    int side_ = 0;
    std::vector<ProjectHole> projectHoles_;
    std::vector<AfrHole> projectItems_;
    std::vector<AfrHole> workHoles_;
    std::vector<AfrHole> detected_;
    std::vector<int32_t> projectDiameters_; // sorted, 1e-5 inch
    std::vector<AfrCandidate> candidates_;
    AfrResult result_;
    AfrQuality quality_;
    double centreX_ = 0, centreY_ = 0;
    float tolerance_ = 0.003f;
    int lastDetectedCount_ = 0;
    int lastPassMs_ = 0;
    bool moreHoles_ = false;
    bool searchDone_ = false;
    bool rangeDone_ = false;
    int uniqueAssignments_ = 0;
    std::minstd_rand random_{1};
};
