/*
 * Finds the turn and shift that carry a project's drill holes onto the holes seen by the camera.
 * An AfrContext is loaded with project holes, then given detected holes, then asked for a matching
 * pass. The pass trims both hole sets by diameter and builds distance-sorted pair tables. It then
 * looks for pairs and triangles of detected holes that fit exactly one project assignment. Each
 * fit yields candidates through SolvePairTransform, and Verdict accepts a registration when enough
 * of them agree. The duration and hole count of one pass are kept in the context and decide how
 * much work the next one takes on, while the limits come from one shared settings object.
 */
#include "vision/HoleRegistration.h"

#include "base/Memory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kCandidateCapacity = 50;
// The clock restarts for each range, so a search over pairs and then triangles can run for about
// twice this long.
constexpr int kRangeLimitMs = 10000;

// Rounds to whole 1e-5 inch, so diameters can be compared and searched as integers: 0.035 inch
// becomes 3500.
int32_t Units(double inch) {
    return static_cast<int32_t>(std::floor(inch * 100000.0 + 0.5));
}

// Whether a value of the sorted set lies within +-t of v: the two insertion points differ.
bool HasWithin(const std::vector<int32_t>& sorted, int32_t v, int32_t t, int* a = nullptr, int* b = nullptr) {
    // Both ends are inclusive: with t = 500, v = 3500 accepts 3000 and 4000. The matches are the
    // half-open index range [a, b). A caller passes both pointers or neither, because only a is
    // tested before both are written.
    const int lo = static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), v - t) - sorted.begin());
    const int hi = static_cast<int>(std::upper_bound(sorted.begin(), sorted.end(), v + t) - sorted.begin());
    if (a != nullptr) {
        *a = lo;
        *b = hi;
    }
    return lo != hi;
}

// Holes kept when usable and no later hole lies closer than the hole's own diameter.
void PruneCloseHoles(std::vector<AfrHole>& holes) {
    const HoleRegistrationSettings& s = RegistrationSettings();
    std::vector<AfrHole> kept;
    for (size_t i = 0; i < holes.size(); ++i) {
        const AfrHole& h = holes[i];
        if (h.diameter < s.minHoleDiameter || h.diameter > s.maxHoleDiameter) {
            continue;
        }
        bool crowded = false;
        for (size_t j = i + 1; j < holes.size() && !crowded; ++j) {
            const float dx = holes[j].x - h.x, dy = holes[j].y - h.y;
            crowded = std::sqrt(dx * dx + dy * dy) < h.diameter;
        }
        if (!crowded) {
            kept.push_back(h);
        }
    }
    holes = std::move(kept);
}

int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

} // namespace

HoleRegistrationSettings& RegistrationSettings() {
    // One instance serves the whole process, and callers get a reference to it, so a change takes
    // effect at the next read by any context.
    static HoleRegistrationSettings settings;
    return settings;
}

void SetAfrDiameterLimits(int frameWidth, int frameHeight, double stepsPerPixelX, double stepsPerPixelY,
                          double resolutionX, double resolutionY) {
    HoleRegistrationSettings& s = RegistrationSettings();
    // Pixels times steps per pixel gives motor steps, and dividing by the resolution in steps per
    // inch gives inches.
    s.fieldOfViewX = frameWidth * stepsPerPixelX / resolutionX;
    s.fieldOfViewY = frameHeight * stepsPerPixelY / resolutionY;
    // The shorter side of the view bounds the largest hole. For a view of 0.12 by 0.09 inch at 480
    // lines, the maximum is 0.0855 and the minimum is 0.0855 / 12 = 0.007125 inch; at 960 lines
    // the divisor doubles to 24. LoadProjectHoles applies the limits while loading, so a later
    // change leaves project holes already chosen as they are.
    s.maxHoleDiameter = 0.95 * std::min(s.fieldOfViewX, s.fieldOfViewY);
    s.minHoleDiameter = s.maxHoleDiameter / (frameHeight / 480.0 * 12.0);
    LogPrintf("max/min FD (%fmil, %fmil) (%f\", %f\")\n", s.maxHoleDiameter * 1000, s.minHoleDiameter * 1000,
              s.fieldOfViewX, s.fieldOfViewY);
}

// Stores n(n-1)/2 pairs, with first always the lower index. The triangle test in Search relies on
// that order when it counts distinct firsts and seconds.
void PairTable::Build(std::span<const AfrHole> holes) {
    n = static_cast<int>(holes.size());
    pairs.clear();
    pairs.reserve(static_cast<size_t>(n) * (n > 0 ? n - 1 : 0) / 2);
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const float dx = holes[i].x - holes[j].x, dy = holes[i].y - holes[j].y;
            HolePair p;
            p.distance = static_cast<int32_t>(std::floor(std::sqrt(dx * dx + dy * dy) * 100000.0f + 0.5f));
            p.first = i;
            p.second = j;
            p.firstDiameter = Units(holes[i].diameter);
            p.secondDiameter = Units(holes[j].diameter);
            pairs.push_back(p);
        }
    }
    // The interval lookups in Search are binary searches on distance and need this order. The
    // stable sort leaves equal distances in (i, j) order, so results are repeatable.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const HolePair& a, const HolePair& b) { return a.distance < b.distance; });
    // Keeping every pair drops nothing; the call is made because Reduce also fills the position
    // table.
    std::vector<uint8_t> all(pairs.size(), 1);
    Reduce(all);
}

// The keep list must be at least as long as pairs. The hole count n stays the same, so hole
// indices remain valid after pairs are dropped, and Find returns null for a dropped pair. Pointers
// into the old pairs become invalid.
void PairTable::Reduce(const std::vector<uint8_t>& keep) {
    std::vector<HolePair> kept;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (keep[i] != 0) {
            kept.push_back(pairs[i]);
        }
    }
    pairs = std::move(kept);
    position.assign(static_cast<size_t>(n) * n, -1);
    for (size_t k = 0; k < pairs.size(); ++k) {
        position[static_cast<size_t>(pairs[k].first) * n + pairs[k].second] = static_cast<int32_t>(k);
        position[static_cast<size_t>(pairs[k].second) * n + pairs[k].first] = static_cast<int32_t>(k);
    }
}

// Finds the turn and shift that carry the project pair onto the detected pair, or returns false.
// The project ends may be exchanged once, either to make the diameters match or to bring the turn
// within a quarter turn. The loop therefore runs at most twice, and m may come back with its
// project ends swapped even on failure.
bool SolvePairTransform(PairMatch& m, double c0x, double c0y) {
    bool swapAllowed = true;
    double theta = 0;
    while (true) {
        constexpr float kDiameterMatch = 0.005f;
        if (std::abs(m.d1 - m.D1) <= kDiameterMatch && std::abs(m.d2 - m.D2) <= kDiameterMatch) {
        } else if (swapAllowed && std::abs(m.d1 - m.D2) <= kDiameterMatch &&
                   std::abs(m.d2 - m.D1) <= kDiameterMatch) {
            std::swap(m.x1, m.x2);
            std::swap(m.y1, m.y2);
            std::swap(m.d1, m.d2);
            swapAllowed = false;
        } else {
            return false;
        }
        // Two ends that practically coincide have no direction, so atan2 would return an arbitrary
        // angle.
        if ((std::abs(m.x2 - m.x1) < 0.0001f && std::abs(m.y2 - m.y1) < 0.0001f) ||
            (std::abs(m.X2 - m.X1) < 0.0001f && std::abs(m.Y2 - m.Y1) < 0.0001f)) {
            return false;
        }
        // Project direction minus detected direction fits the R of the header, which turns by
        // minus the angle: 30 degrees in the project and 0 seen give +30. The next two steps fold
        // the difference into [-pi, pi).
        theta = std::atan2(m.y2 - m.y1, m.x2 - m.x1) - std::atan2(m.Y2 - m.Y1, m.X2 - m.X1);
        if (theta < 0) {
            theta += 2 * kPi;
        }
        if (theta >= kPi) {
            theta -= 2 * kPi;
        }
        // A larger turn is retried with the project ends exchanged, which adds half a turn: 170
        // degrees becomes -10. The loop then checks the diameters again, so the exchange only
        // succeeds when both holes match either way round.
        if (std::abs(theta) <= kPi / 2) {
            break;
        }
        if (!swapAllowed) {
            return false;
        }
        std::swap(m.x1, m.x2);
        std::swap(m.y1, m.y2);
        std::swap(m.d1, m.d2);
        swapAllowed = false;
    }
    const double c = std::cos(theta), s = std::sin(theta);
    double centre[2][2], offset[2][2];
    const float pts[2][4] = {{m.x1, m.y1, m.X1, m.Y1}, {m.x2, m.y2, m.X2, m.Y2}};
    for (int k = 0; k < 2; ++k) {
        const double px = pts[k][0], py = pts[k][1], dx = pts[k][2], dy = pts[k][3];
        // The turn is within a quarter turn here, so a tiny sine means almost no rotation. The
        // rotation centre would then lie near infinity and the divisions by 1 - c and s would blow
        // up, so the plain difference serves as the shift.
        if (std::abs(s) < 1e-6) {
            offset[k][0] = dx - px;
            offset[k][1] = dy - py;
            centre[k][0] = centre[k][1] = 0;
            continue;
        }
        // Solves for the point (cx, cy) that stays fixed when a pure rotation by theta carries the
        // project hole to the detected one. For a turn of 90 degrees, p = (1, 0) and d = (1, -1):
        // r = -1, cx = 0.5 and cy = -0.5.
        const double r = c * px + s * py - dx;
        const double cx = ((1 - c) * r + (c * py - s * px - dy) * s) / (-2 * (1 - c));
        const double cy = (cx * (1 - c) + r) / s;
        centre[k][0] = cx;
        centre[k][1] = cy;
        // Rewrites the rotation about (cx, cy) as the same rotation about C0 plus a shift, so that
        // candidates with different centres can be averaged. With C0 at the origin, the centre
        // (0.5, -0.5) and 90 degrees give the shift (1, 0).
        offset[k][0] = (1 - c) * (cx - c0x) - s * (cy - c0y);
        offset[k][1] = s * (cx - c0x) + (1 - c) * (cy - c0y);
    }
    // Each end was solved by itself with the common angle. If the two hole distances differ too
    // much, the shifts disagree by more than 0.02 inch on an axis and the match is refused.
    if (std::abs(offset[0][0] - offset[1][0]) > 0.02 || std::abs(offset[0][1] - offset[1][1]) > 0.02) {
        return false;
    }
    m.centreX = (centre[0][0] + centre[1][0]) * 0.5;
    m.centreY = (centre[0][1] + centre[1][1]) * 0.5;
    m.angle = theta;
    m.offsetX = (offset[0][0] + offset[1][0]) * 0.5;
    m.offsetY = (offset[0][1] + offset[1][1]) * 0.5;
    return true;
}

bool CombineCandidates(std::span<const AfrCandidate> candidates, AfrResult* result, AfrQuality* quality,
                       int minCount) {
    const HoleRegistrationSettings& s = RegistrationSettings();
    double weight = 0, sumX = 0, sumY = 0;
    double highWeight = 0, highSum = 0, lowWeight = 0, lowSum = 0;
    int m = 0;
    for (const AfrCandidate& c : candidates) {
        if (!c.enabled) {
            continue;
        }
        ++m;
        weight += c.weight;
        sumX += c.weight * c.offsetX;
        sumY += c.weight * c.offsetY;
        // Angles above and below pi are averaged apart, because a plain mean of values on both
        // sides of the zero direction would point the wrong way.
        if (c.angle > kPi) {
            highWeight += c.weight;
            highSum += c.weight * c.angle;
        } else {
            lowWeight += c.weight;
            lowSum += c.weight * c.angle;
        }
    }
    // Returns before result or quality is written, so the caller's earlier values stay. It also
    // protects the divisions below from a zero weight.
    if (m == 0 || weight <= 1.0) {
        return false;
    }
    const double meanX = sumX / weight, meanY = sumY / weight;
    const double highMean = highWeight > 0 ? highSum / highWeight : 0;
    const double lowMean = lowWeight > 0 ? lowSum / lowWeight : 0;
    double angle;
    if (highWeight > 1.0 && lowWeight > 1.0) {
        double sum = highMean + lowMean;
        // Means almost a full turn apart describe nearly the same direction. With 6.27 and 0.01
        // the sum 6.28 less 2 pi is -0.0032, which gives an angle of -0.0016 instead of about
        // 3.14.
        if (std::abs(highMean - lowMean) > 6.220353454107791) {
            sum -= 2 * kPi;
        }
        angle = sum * 0.5;
    } else {
        angle = lowWeight > 1.0 ? lowMean : highMean;
    }
    double devX = 0, devY = 0, devA = 0;
    for (const AfrCandidate& c : candidates) {
        if (!c.enabled) {
            continue;
        }
        devX += (c.offsetX - meanX) * (c.offsetX - meanX);
        devY += (c.offsetY - meanY) * (c.offsetY - meanY);
        const double groupMean = c.angle > kPi ? highMean : lowMean;
        devA += (c.angle - groupMean) * (c.angle - groupMean);
    }
    // The spread is a root mean square in which each candidate counts once, although the means it
    // is measured from are weighted by pair length. Result and quality are filled in even when the
    // verdict is false.
    const double e2x = std::sqrt(devX / m), e2y = std::sqrt(devY / m), e2a = std::sqrt(devA / m);
    const bool valid = e2x < s.maxSpreadX && e2y < s.maxSpreadY && e2a < s.maxSpreadAngle && m >= minCount;
    if (result != nullptr) {
        *result = AfrResult{angle, meanX, meanY, weight / m};
    }
    if (quality != nullptr) {
        *quality = AfrQuality{e2a, e2x, e2y, valid};
    }
    LogPrintf("RESULT: %i  (%f<%f %f<%f %f<%f)\n", valid ? 1 : 0, e2x, s.maxSpreadX, e2y, s.maxSpreadY, e2a,
              static_cast<double>(s.maxSpreadAngle));
    return valid;
}

int FilterCandidates(std::span<AfrCandidate> candidates, int* meanCount) {
    constexpr double kLimit = 0.02;
    double ax = 0, ay = 0, aa = 0;
    int t = 0;
    for (const AfrCandidate& c : candidates) {
        if (c.enabled) {
            ax += c.offsetX;
            ay += c.offsetY;
            aa += c.angle;
            ++t;
        }
    }
    if (meanCount != nullptr) {
        *meanCount = t;
    }
    if (t == 0) {
        LogPrintf("Enabled=0\n");
        return 0;
    }
    // These means are unweighted and still include the outliers, so one pass can misjudge. Verdict
    // may call again, and the means then come from the survivors only.
    ax /= t;
    ay /= t;
    aa /= t;
    int enabled = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        AfrCandidate& c = candidates[i];
        if (!c.enabled) {
            continue;
        }
        const double dx = std::abs(c.offsetX - ax), dy = std::abs(c.offsetY - ay),
                     da = std::abs(c.angle - aa);
        // The limit applies to inches for the shifts and to radians for the angle, where 0.02 is
        // about 1.15 degrees. Candidates already disabled are skipped, so a call can only shrink
        // the enabled set.
        c.enabled = dx < kLimit && dy < kLimit && da < kLimit;
        LogPrintf("PASS1[%i] r%i ox:%f oy:%f alfa:%f %f<%f %f<%f %f<%f %s\n", static_cast<int>(i), c.range,
                  c.offsetX, c.offsetY, c.angle * 180 / kPi, dx, kLimit, dy, kLimit, da, kLimit,
                  c.enabled ? "OK" : "FAIL");
        enabled += c.enabled ? 1 : 0;
    }
    LogPrintf("Enabled=%i\n", enabled);
    return enabled;
}

// Small sets must agree completely, while larger ones may lose about half of what exceeds the
// base. Ten candidates need (10 - 5) / 2 + 5 = 7 at range 2, and (10 - 6) / 2 + 6 = 8 at range 3.
int RequiredAgreement(int h, int t, int projectCount, int detectedCount) {
    int tt;
    if (h <= 2) {
        tt = t < 6 ? t : (t - 5) / 2 + 5;
    } else {
        tt = t < 7 ? t : (t - 6) / 2 + 6;
    }
    // With 11 or more project holes at least six candidates are demanded, so two triangles of
    // three candidates each are the least that can pass.
    if (projectCount >= 4 && detectedCount >= 3) {
        return std::max(tt, projectCount < 11 ? 2 : 6);
    }
    if (projectCount == 2) {
        return 1;
    }
    return h >= 3 ? std::max(tt, h) : tt;
}

// Everything returns to its default, including the random generator and the timing of the last
// pass, so Seed and SetLastPass only have an effect when called afterwards. The load result is not
// passed on; UsableProjectCount shows whether anything can be matched.
void AfrContext::Init(int side, std::span<const ProjectHole> projectHoles) {
    *this = AfrContext{};
    side_ = side;
    undoPending = true;
    LoadProjectHoles(projectHoles);
}

bool AfrContext::LoadProjectHoles(std::span<const ProjectHole> projectHoles) {
    projectHoles_.assign(projectHoles.begin(), projectHoles.end());
    projectItems_.clear();
    projectDiameters_.clear();
    detected_.clear();
    if (projectHoles_.empty()) {
        return false;
    }
    const HoleRegistrationSettings& s = RegistrationSettings();
    double sx = 0, sy = 0;
    for (size_t i = 0; i < projectHoles_.size(); ++i) {
        const ProjectHole& h = projectHoles_[i];
        // The centre averages all project holes, even those whose diameter is outside the limits.
        // It is the C0 of every transform and is handed out with the outcome, so it must not
        // depend on which holes are usable.
        sx += h.x;
        sy += h.y;
        if (h.diameter >= s.minHoleDiameter && h.diameter <= s.maxHoleDiameter) {
            projectItems_.push_back(AfrHole{static_cast<int32_t>(i), static_cast<float>(h.x),
                                            static_cast<float>(h.y), static_cast<float>(h.diameter), 0, 0});
        }
    }
    centreX_ = sx / static_cast<double>(projectHoles_.size());
    centreY_ = sy / static_cast<double>(projectHoles_.size());
    LogPrintf("\nCENTER_POINT (%.6f,%.6f)\n", centreX_, centreY_);
    PruneCloseHoles(projectItems_);
    for (const AfrHole& h : projectItems_) {
        projectDiameters_.push_back(Units(h.diameter));
    }
    // HasWithin searches this list by bisection, so it must be sorted; removing duplicates turns
    // each entry into one diameter class.
    std::sort(projectDiameters_.begin(), projectDiameters_.end());
    projectDiameters_.erase(std::unique(projectDiameters_.begin(), projectDiameters_.end()),
                            projectDiameters_.end());
    return !projectItems_.empty();
}

bool AfrContext::CollectDetectedHoles(std::span<const DetectedHole> list) {
    detected_.clear();
    // Walking backwards puts the front of the list last. PruneCloseHoles favours later entries, so
    // unless the capacity sort below reorders the holes, the one nearer the front of the list
    // wins.
    for (auto h = list.rbegin(); h != list.rend(); ++h) {
        if (h->votes > 5) {
            detected_.push_back(AfrHole{0, static_cast<float>(h->x), static_cast<float>(h->machineY),
                                        static_cast<float>(2 * h->radius), h->votes, 0});
        }
    }
    // The array holds max(project count, 100) + 1 holes; beyond that the best observed stay.
    const size_t capacity = std::max<size_t>(projectHoles_.size(), 100) + 1;
    if (detected_.size() > capacity) {
        std::stable_sort(detected_.begin(), detected_.end(),
                         [](const AfrHole& a, const AfrHole& b) { return a.weight > b.weight; });
        detected_.resize(capacity);
    }
    return !detected_.empty();
}

// A null flag means the pass cannot be cancelled. Relaxed order is enough because only the flag's
// own value is used.
bool AfrContext::Stopped(const std::atomic<bool>* stop) const {
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// Narrows detected_ and workHoles_ before the search. It reads the time and hole count of the
// previous pass, so MainPass must not update them until later.
void AfrContext::PrepareDetected() {
    const HoleRegistrationSettings& s = RegistrationSettings();
    const int32_t t = Units(s.diameterTolerance);
    const int before = static_cast<int>(detected_.size());
    std::erase_if(detected_,
                  [&](const AfrHole& h) { return !HasWithin(projectDiameters_, Units(h.diameter), t); });
    LogPrintf("filter holes: %i/%i\n", static_cast<int>(detected_.size()), before);
    PruneCloseHoles(detected_);

    tolerance_ = s.distanceTolerance;
    // After a pass of more than two seconds a tighter distance tolerance leaves fewer project
    // pairs per detected pair, and so fewer combinations to try.
    if (lastPassMs_ > 2000) {
        tolerance_ *= 0.5f;
    }
    const int count = static_cast<int>(detected_.size());
    int limit = count;
    if (lastPassMs_ > 3333) {
        // Allows one hole fewer than the last pass used, but not below 8 unless fewer are present.
        // With 15 holes now, a last count of 12 gives 11 and a last count of 5 gives 8. Repeated
        // slow passes thus shrink the set step by step.
        limit = std::min(std::max(lastDetectedCount_ - 1, 8), count);
    }
    moreHoles_ = count > limit;
    if (count > limit && limit > 0) {
        const int spread = count / limit + 1;
        const int classes = static_cast<int>(projectDiameters_.size());
        for (AfrHole& h : detected_) {
            // The random part varies which holes are tried from pass to pass: 30 holes with a
            // limit of 10 draw from 0 to 3.
            h.priority = static_cast<int32_t>(random_() % static_cast<uint32_t>(spread));
            int a = 0, b = 0;
            if (classes > 0 && HasWithin(projectDiameters_, Units(h.diameter), t, &a, &b)) {
                // Adds 1 for the larger diameter classes and 0 for the smaller. With four classes,
                // index 3 gives (3 + 4) / 2 = 3 and 3 / 3 = 1, while index 0 gives 0.
                h.priority += (a + b) / 2 / (classes / 2 + 1);
            }
        }
        std::stable_sort(detected_.begin(), detected_.end(), [](const AfrHole& a, const AfrHole& b) {
            return a.priority != b.priority ? a.priority > b.priority : a.weight > b.weight;
        });
        for (int i = 0; i < count; ++i) {
            LogPrintf("(#%i) %i %i\n", i, detected_[i].weight, detected_[i].priority);
            // With equal weights the sort below falls through to the priority among holes of the
            // same diameter.
            detected_[i].weight = 0;
        }
        detected_.resize(static_cast<size_t>(limit));
    }
    // Search visits low indices first, so the largest holes are tried before the limits on time or
    // candidates end it.
    std::stable_sort(detected_.begin(), detected_.end(), [](const AfrHole& a, const AfrHole& b) {
        if (a.diameter != b.diameter) {
            return a.diameter > b.diameter;
        }
        return a.weight != b.weight ? a.weight > b.weight : a.priority > b.priority;
    });

    if (s.filterByDiameters != 0) {
        std::vector<int32_t> detectedDiameters;
        for (const AfrHole& h : detected_) {
            detectedDiameters.push_back(Units(h.diameter));
        }
        std::sort(detectedDiameters.begin(), detectedDiameters.end());
        detectedDiameters.erase(std::unique(detectedDiameters.begin(), detectedDiameters.end()),
                                detectedDiameters.end());
        LogPrintf("Project diameters\n");
        for (size_t i = 0; i < projectDiameters_.size(); ++i) {
            LogPrintf("(%i) d:%f\n", static_cast<int>(i), projectDiameters_[i] / 100000.0);
        }
        LogPrintf("Detected diameters\n");
        for (size_t i = 0; i < detectedDiameters.size(); ++i) {
            LogPrintf("(%i) d:%f\n", static_cast<int>(i), detectedDiameters[i] / 100000.0);
        }
        std::vector<int32_t> selected;
        for (const int32_t p : projectDiameters_) {
            // The project diameters are walked in ascending order, so selected comes out sorted,
            // as the binary search below requires.
            if (HasWithin(detectedDiameters, p, t)) {
                selected.push_back(p);
            }
        }
        const int workBefore = static_cast<int>(workHoles_.size());
        // Only the working copy is cut. projectItems_ stays whole for the next pass, but Verdict
        // sees the reduced count as the number of project holes.
        std::erase_if(workHoles_, [&](const AfrHole& h) {
            return !std::binary_search(selected.begin(), selected.end(), Units(h.diameter));
        });
        LogPrintf("Project holes %i->%i, diameters %i->%i\n", workBefore, static_cast<int>(workHoles_.size()),
                  static_cast<int>(projectDiameters_.size()), static_cast<int>(selected.size()));
    }
}

// Turns one unambiguous assignment into one candidate per pair, all or nothing: a single pair that
// fails discards the lot. True means the assignment was consistent, not that it was stored. The
// pairs hold indices into workHoles_ and detected_, so neither may be reordered after the tables
// are built.
bool AfrContext::Evaluate(int range, std::span<const HolePair* const> detectedPairs,
                          std::span<const HolePair* const> projectPairs) {
    ++uniqueAssignments_;
    std::vector<const HolePair*> dp(detectedPairs.begin(), detectedPairs.end());
    std::vector<const HolePair*> pp(projectPairs.begin(), projectPairs.end());
    const auto byDistance = [](const HolePair* a, const HolePair* b) { return a->distance < b->distance; };
    // Pairs are matched by rank, shortest with shortest, whatever order the caller passed them in.
    std::stable_sort(dp.begin(), dp.end(), byDistance);
    std::stable_sort(pp.begin(), pp.end(), byDistance);
    std::vector<AfrCandidate> found;
    for (size_t k = 0; k < dp.size(); ++k) {
        const AfrHole& p1 = workHoles_[static_cast<size_t>(pp[k]->first)];
        const AfrHole& p2 = workHoles_[static_cast<size_t>(pp[k]->second)];
        const AfrHole& d1 = detected_[static_cast<size_t>(dp[k]->first)];
        const AfrHole& d2 = detected_[static_cast<size_t>(dp[k]->second)];
        PairMatch m{p1.x, p1.y, p2.x, p2.y, p1.diameter, p2.diameter,
                    d1.x, d1.y, d2.x, d2.y, d1.diameter, d2.diameter};
        if (!SolvePairTransform(m, centreX_, centreY_)) {
            return false;
        }
        AfrCandidate c;
        c.range = range;
        c.angle = m.angle;
        c.offsetX = m.offsetX;
        c.offsetY = m.offsetY;
        // Longer pairs weigh more, since the same position error turns a long pair by a smaller
        // angle.
        c.weight = dp[k]->distance;
        c.detected[0] = dp[k]->first;
        c.detected[1] = dp[k]->second;
        c.project[0] = pp[k]->first;
        c.project[1] = pp[k]->second;
        found.push_back(c);
    }
    AfrResult unused;
    // Checks only that the pairs of this one assignment agree with each other, as the minimum
    // count of 0 always passes. A lone pair has no spread, so for it just the total weight
    // matters.
    if (!CombineCandidates(found, &unused, nullptr, 0)) {
        return false;
    }
    // With more than three project holes the verdict counts only three-hole candidates, so the
    // two-hole search must leave the three-hole search room: it ends itself at half the candidates
    // wanted instead of ending the whole search, which would refuse every board seen at once.
    const bool roomForTriangles = range == 2 && workHoles_.size() > 3;
    const size_t enough = static_cast<size_t>(RegistrationSettings().enoughCandidates);
    // A group that would reach the capacity is dropped whole, not stored in part. With 40 wanted,
    // the pair search stores up to 20 candidates and the 21st ends it. Seven triangles then add
    // 21, and 41 ends the search.
    if (candidates_.size() + found.size() >= kCandidateCapacity ||
        (roomForTriangles && candidates_.size() + found.size() > enough / 2)) {
        (roomForTriangles ? rangeDone_ : searchDone_) = true;
        return true;
    }
    candidates_.insert(candidates_.end(), found.begin(), found.end());
    if (candidates_.size() >= enough) {
        searchDone_ = true;
    }
    return true;
}

void AfrContext::Search(const std::atomic<bool>* stop) {
    const HoleRegistrationSettings& s = RegistrationSettings();
    PairTable project, found;
    project.Build(workHoles_);
    found.Build(detected_);
    const int32_t absolute = static_cast<int32_t>(std::floor(tolerance_ * 100000.0f + 0.5f));
    const float relative = tolerance_ / s.relativeToleranceDivisor;
    // Project pairs whose distance matches a detected distance: [lo, hi) of the sorted table.
    const auto interval = [&](const HolePair& d, int* lo, int* hi) {
        // The window grows with distance. A tolerance of 0.003 inch and a divisor of 5 give 300 +
        // 0.0006 x 100000 = 360 units for a pair one inch apart. The upper end is exclusive, and
        // the indices refer to the project table as it stands at the call, so they are stale after
        // Reduce.
        const int32_t w =
            static_cast<int32_t>(static_cast<float>(d.distance) * relative + static_cast<float>(absolute));
        const auto cmp = [](const HolePair& p, int32_t v) { return p.distance < v; };
        *lo = static_cast<int>(
            std::lower_bound(project.pairs.begin(), project.pairs.end(), d.distance - w, cmp) -
            project.pairs.begin());
        *hi = static_cast<int>(
            std::lower_bound(project.pairs.begin(), project.pairs.end(), d.distance + w, cmp) -
            project.pairs.begin());
    };
    const int n = static_cast<int>(detected_.size());
    const int top = std::min(s.maxRange, n);
    for (int r = 2; r <= top && !searchDone_; ++r) {
        LogPrintf("\nRange: %i (n:%i) \n", r, n);
        const auto start = std::chrono::steady_clock::now();
        if (r == 2) {
            rangeDone_ = false;
            std::vector<uint8_t> matched(project.pairs.size(), 0);
            for (int j = 1; j < n && !searchDone_; ++j) {
                for (int i = 0; i < j && !searchDone_; ++i) {
                    // Leaving early keeps the candidates found so far. After a timeout MainPass
                    // still judges them, whereas after a stop request it does not.
                    if (Stopped(stop) || ElapsedMs(start) > kRangeLimitMs) {
                        return;
                    }
                    const HolePair* d = found.Find(i, j);
                    int lo = 0, hi = 0;
                    interval(*d, &lo, &hi);
                    // Marking goes on after rangeDone_ is set, because Reduce needs the marks of
                    // all detected pairs; otherwise triangles would lose project pairs they could
                    // use.
                    std::fill(matched.begin() + lo, matched.begin() + hi, 1);
                    // Only a detected pair that fits exactly one project pair is evaluated; with
                    // several the assignment would be a guess.
                    if (hi - lo == 1 && !rangeDone_) {
                        const HolePair* p = &project.pairs[static_cast<size_t>(lo)];
                        Evaluate(2, std::span(&d, 1), std::span(&p, 1));
                    }
                }
            }
            // Drops project pairs that no detected distance matched, which speeds up the triangle
            // search. The distance order survives, so interval still works.
            project.Reduce(matched);
            continue;
        }
        // r == 3: every triangle of detected holes, in colexicographic order.
        for (int c = 2; c < n && !searchDone_; ++c) {
            for (int b = 1; b < c && !searchDone_; ++b) {
                if (Stopped(stop) || ElapsedMs(start) > kRangeLimitMs) {
                    return;
                }
                for (int a = 0; a < b && !searchDone_; ++a) {
                    const HolePair* dp[3] = {found.Find(a, b), found.Find(a, c), found.Find(b, c)};
                    int lo[3], hi[3];
                    bool empty = false;
                    for (int k = 0; k < 3; ++k) {
                        interval(*dp[k], &lo[k], &hi[k]);
                        empty = empty || lo[k] >= hi[k];
                    }
                    // One side without a counterpart rules out the whole triangle.
                    if (empty) {
                        continue;
                    }
                    // Assignments in counter order (last pair fastest); only those whose project pairs
                    // span three holes with both the lowest-two and highest-two pairs present are
                    // consistent, so the third pair is looked up rather than counted through.
                    int consistent = 0;
                    const HolePair* first[3] = {};
                    for (int i = lo[0]; i < hi[0] && consistent < 2; ++i) {
                        const HolePair& p0 = project.pairs[static_cast<size_t>(i)];
                        for (int j = lo[1]; j < hi[1] && consistent < 2; ++j) {
                            const HolePair& p1 = project.pairs[static_cast<size_t>(j)];
                            int holes[4] = {p0.first, p0.second, p1.first, p1.second};
                            std::sort(holes, holes + 4);
                            const int distinct = static_cast<int>(std::unique(holes, holes + 4) - holes);
                            // Four distinct holes mean the two pairs share none, so no third pair
                            // can close a triangle.
                            if (distinct > 3) {
                                continue;
                            }
                            std::vector<int> thirds;
                            if (distinct == 3) {
                                for (const auto& [u, v] :
                                     {std::pair{holes[0], holes[1]}, std::pair{holes[0], holes[2]},
                                      std::pair{holes[1], holes[2]}}) {
                                    const int32_t pos =
                                        project.position[static_cast<size_t>(u) * project.n + v];
                                    // A pair removed by Reduce has position -1 and fails this
                                    // test, since lo is never negative.
                                    if (pos >= lo[2] && pos < hi[2]) {
                                        thirds.push_back(pos);
                                    }
                                }
                                std::sort(thirds.begin(), thirds.end());
                            } else {
                                for (int k = lo[2]; k < hi[2]; ++k) {
                                    thirds.push_back(k);
                                }
                            }
                            for (const int k : thirds) {
                                const HolePair& p2 = project.pairs[static_cast<size_t>(k)];
                                int firsts[3] = {p0.first, p1.first, p2.first};
                                int seconds[3] = {p0.second, p1.second, p2.second};
                                int all[6] = {p0.first, p0.second, p1.first, p1.second, p2.first, p2.second};
                                std::sort(firsts, firsts + 3);
                                std::sort(seconds, seconds + 3);
                                std::sort(all, all + 6);
                                const int total =
                                    static_cast<int>(std::unique(firsts, firsts + 3) - firsts) +
                                    static_cast<int>(std::unique(seconds, seconds + 3) - seconds) +
                                    static_cast<int>(std::unique(all, all + 6) - all);
                                // For project holes 2, 5 and 9 the pairs (2,5), (2,9) and (5,9)
                                // have firsts {2,5}, seconds {5,9} and holes {2,5,9}, so 2 + 2 + 3
                                // = 7.
                                if (total != 7) {
                                    continue;
                                }
                                if (++consistent == 1) {
                                    first[0] = &p0;
                                    first[1] = &p1;
                                    first[2] = &p2;
                                } else {
                                    break;
                                }
                            }
                        }
                    }
                    // The loops stop at the second consistent assignment, since a triangle that
                    // fits in two ways says nothing certain about the position.
                    if (consistent == 1) {
                        Evaluate(3, dp, first);
                    }
                }
            }
        }
    }
}

// Judges the strictest range first: 3 admits triangle candidates only, 2 admits pairs as well. The
// outcome is written only on success, but result_ and quality_ may hold the figures of a refused
// attempt.
bool AfrContext::Verdict(AfrOutcome* outcome) {
    const HoleRegistrationSettings& s = RegistrationSettings();
    const int projectCount = static_cast<int>(workHoles_.size());
    const int detectedCount = static_cast<int>(detected_.size());
    const int total = static_cast<int>(candidates_.size());
    for (int h = s.maxRange; h >= s.minRange; --h) {
        if (h == 2 && detectedCount >= 2 && projectCount > 3) {
            continue; // three holes must agree
        }
        for (AfrCandidate& c : candidates_) {
            // Filtering disables candidates, so the flags are set afresh for each range.
            c.enabled = c.range >= h;
        }
        quality_.valid = false;
        LogPrintf("[range = %i]\n", h);
        int t = 0;
        int f = FilterCandidates(candidates_, &t);
        int need = RequiredAgreement(h, t, projectCount, detectedCount);
        if (f == 0 || f < need) {
            LogPrintf("[pass%i]<<FAIL3 (%i/%i)>>\n", 0, total, f);
            continue;
        }
        LogPrintf("fis_count = %i\n", f);
        if (CombineCandidates(candidates_, &result_, &quality_, need)) {
            LogPrintf("ANGLE :%.6f OFFSET(%.6f,%.6f) (unique: %i) Quality(e2x:%f, e2y:%f, e2a:%f)\n",
                      result_.angle * 180 / kPi, result_.offsetX, result_.offsetY, uniqueAssignments_,
                      quality_.e2x, quality_.e2y, quality_.e2a);
            LogPrintf("[pass%i]<<OK1 (%i/%i)>>+++\n\n", 0, f, total);
        } else {
            // The second filter measures from the survivors' means, which the outliers no longer
            // pull. The demand is recomputed for the smaller set: ten triangle candidates need 8,
            // and if 8 remain the next round needs 7.
            f = FilterCandidates(candidates_, &t);
            need = RequiredAgreement(h, t, projectCount, detectedCount);
            if (f == 0 || f < need) {
                LogPrintf("[pass%i]<<FAIL2 (%i/%i)>>\n", 0, total, f);
                continue;
            }
            if (!CombineCandidates(candidates_, &result_, &quality_, need)) {
                LogPrintf("[pass%i]<<FAIL1 (%i/%i)>>\n", 0, total, f);
                continue;
            }
            LogPrintf("ANGLE :%.6f OFFSET(%.6f,%.6f) (unique: %i) Quality(e2a:%f)\n",
                      result_.angle * 180 / kPi, result_.offsetX, result_.offsetY, uniqueAssignments_,
                      quality_.e2a);
            LogPrintf("[pass%i]<<OK2 (%i/%i)>>+++\n\n", 0, f, total);
        }
        outcome->side = side_;
        outcome->angle = result_.angle;
        outcome->offsetX = result_.offsetX;
        outcome->offsetY = result_.offsetY;
        outcome->centreX = centreX_;
        outcome->centreY = centreY_;
        // The share is taken over all stored candidates, including those the range excluded: 8 of
        // 10 gives 9 / 11, or about 82 per cent.
        outcome->quality = static_cast<float>(f + 1) / static_cast<float>(total + 1) * 100.0f;
        outcome->matched = f;
        return true;
    }
    return false;
}

// Runs one pass on the holes last collected. The detected holes are thinned in place, so a further
// pass without a new CollectDetectedHoles starts from the reduced set. The project holes are
// copied afresh each time.
bool AfrContext::MainPass(AfrOutcome* outcome, const std::atomic<bool>* stop) {
    const auto start = std::chrono::steady_clock::now();
    workHoles_ = projectItems_;
    candidates_.clear();
    result_ = {};
    quality_ = {};
    uniqueAssignments_ = 0;
    searchDone_ = false;
    bool accepted = false;
    if (!detected_.empty() && !workHoles_.empty()) {
        PrepareDetected();
        Search(stop);
        if (!candidates_.empty() && !Stopped(stop)) {
            accepted = Verdict(outcome);
        }
    }
    // Stored last because PrepareDetected needs the previous values. A quick pass, even one with
    // nothing to match, lifts the slow-pass limits for the next.
    lastDetectedCount_ = static_cast<int>(detected_.size());
    lastPassMs_ = static_cast<int>(ElapsedMs(start));
    LogPrintf("time: %i ms (N:%i)\n", lastPassMs_, lastDetectedCount_);
    return accepted;
}
