/*
 * Traces the pixel outline of a circle and keeps each result in a map keyed by the exact diameter.
 * GetCircleOutlineShared looks a diameter up; on a miss BuildOutline derives step and radius,
 * TracePoints walks the circle into points, and BuildIndex then fills the angle table from those
 * points, so the two must run in that order. The map and the exists flag are guarded by one mutex,
 * which is not held while tracing.
 */
#include "formats/StampCircles.h"

#include "formats/Aperture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

namespace {
constexpr double kTwoPi = 2 * std::numbers::pi;

struct Cache {
    std::mutex lock;
    bool exists = false;
    std::map<int64_t, std::shared_ptr<const CircleOutlineData>> records;
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

struct Pixel {
    int32_t x, y;
    bool operator==(const Pixel&) const = default;
};

// A corner pixel on the inner side of the line from pp to q is left out, so the outline has no
// doubled steps.
bool InnerCorner(Pixel pp, Pixel p, Pixel q) {
    // Only neighbours one column apart are tested, which also keeps the division below from
    // dividing by zero. c0 is where the line from pp to q crosses x = 0, and dev is how far p lies
    // off it. From (3,4) over (2,4) to (2,5), k is -1, c0 is 7 and dev is -1, so p is dropped;
    // over (3,5) dev is +1 and p stays.
    if (std::abs(q.x - pp.x) != 1 || std::abs(q.y - pp.y) > 1)
        return false;
    const int32_t k = (q.y - pp.y) / (q.x - pp.x);
    const int32_t c0 = pp.y - k * pp.x;
    const int32_t dev = (p.y - k * p.x) - c0;
    return (c0 > 0 && dev < 0) || (c0 < 0 && dev > 0);
}

// Storing runs one pixel behind: p is judged once its successor q is known. The starting pixel is
// therefore passed over at first and considered when the walk comes round again, with an angle
// that can reach a full turn.
void TracePoints(CircleOutlineData& rec) {
    const double step = rec.angleStep;
    const double r = rec.radius;
    Pixel p{}, pp{};
    double pAngle = 0;
    int32_t distinct = 0;
    bool haveEnd = false;
    Pixel end{};
    // Two turns at most: the end mark comes back after one.
    const int64_t maxSteps = int64_t(2 * kTwoPi / step) + 16;
    for (int64_t i = 0; i < maxSteps; ++i) {
        const double t = double(i) * step;
        const Pixel q{int32_t(std::floor(std::cos(t) * r + 0.5)), int32_t(std::floor(std::sin(t) * r + 0.5))};
        if (distinct > 0 && q == p)
            continue;
        ++distinct;
        if (distinct >= 3) {
            if (!haveEnd) {
                haveEnd = true;
                end = q;
            } else if (q == end) {
                // The third distinct pixel came back; the p now pending was already handled at the
                // start.
                break;
            }
            if (!InnerCorner(pp, p, q))
                rec.points.push_back({p.x, p.y, pAngle});
        }
        pp = p;
        p = q;
        pAngle = t;
    }
}

void BuildIndex(CircleOutlineData& rec) {
    const double step = rec.angleStep;
    const int32_t m = 2 * TruncToInt(std::floor(kTwoPi / step + 0.5));
    rec.indexSize = m;
    rec.indexStep = step / 2;
    if (m <= 0 || rec.points.empty())
        return;
    rec.angleIndex.assign(size_t(m) + 2, -1);
    const int32_t n = int32_t(rec.points.size());
    std::vector<std::pair<double, int32_t>> sorted;
    sorted.reserve(size_t(n));
    for (int32_t j = 0; j < n; ++j) {
        double a = rec.points[size_t(j)].angle;
        if (a >= kTwoPi)
            a -= kTwoPi;
        sorted.push_back({a, j});
        // A point claims its nearest half-step slot and the one below: with step 0.2, angle 0.52
        // gives s = 5 and fills slots 5 and 4. A later point overwrites an earlier claim.
        const int32_t s = TruncToInt(std::floor(a / (step / 2) + 0.5));
        rec.angleIndex[size_t(((s % m) + m) % m)] = j;
        rec.angleIndex[size_t((((s + m - 1) % m) + m) % m)] = j;
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (int32_t slot = 0; slot < m; ++slot) {
        if (rec.angleIndex[size_t(slot)] != -1)
            continue;
        const double theta = slot * step / 2;
        const auto it = std::lower_bound(sorted.begin(), sorted.end(), theta,
                                         [](const auto& e, double v) { return e.first < v; });
        size_t k1 = size_t(it - sorted.begin());
        double a1, a0;
        size_t k0;
        // Outside the sorted range the neighbours are the last point and the first one a turn
        // later. With angles from 0.1 to 6.2, theta 0.05 becomes 6.333, which is 0.133 past the
        // last and 0.05 before the first, so the first wins.
        if (k1 == 0 || k1 == sorted.size()) {
            k0 = sorted.size() - 1;
            k1 = 0;
            a0 = sorted[k0].first;
            a1 = sorted[0].first + kTwoPi;
            const double th = theta <= a0 ? theta + kTwoPi : theta;
            rec.angleIndex[size_t(slot)] = (th - a0 <= a1 - th) ? sorted[k0].second : sorted[k1].second;
            continue;
        }
        k0 = k1 - 1;
        a0 = sorted[k0].first;
        a1 = sorted[k1].first;
        rec.angleIndex[size_t(slot)] = (theta - a0 <= a1 - theta) ? sorted[k0].second : sorted[k1].second;
    }
}

std::shared_ptr<const CircleOutlineData> BuildOutline(double d) {
    auto rec = std::make_shared<CircleOutlineData>();
    rec->diameter = d;
    rec->angleStep = kTwoPi / CirclePointCount(d);
    // For d = 10 the radius is 4.5 and rounding puts the traced pixels in columns -4 to 5, ten in
    // all.
    rec->radius = d / 2 - 0.5;
    TracePoints(*rec);
    BuildIndex(*rec);
    return rec;
}
} // namespace

std::shared_ptr<const CircleOutlineData> GetCircleOutlineShared(double d) {
    // The negated comparison also turns away NaN, for which d < 2.0 would be false.
    if (!(d >= 2.0) || !std::isfinite(d))
        return nullptr;
    const int64_t key = std::bit_cast<int64_t>(d);
    Cache& cache = TheCache();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        cache.exists = true;
        const auto it = cache.records.find(key);
        if (it != cache.records.end())
            return it->second;
    }
    // Built outside the lock; a record another thread inserted meanwhile wins.
    auto rec = BuildOutline(d);
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.exists = true;
    const auto [it, inserted] = cache.records.emplace(key, rec);
    return it->second;
}

bool GetCircleOutline(double d, CircleOutline* out) {
    const auto rec = GetCircleOutlineShared(d);
    if (!rec)
        return false;
    out->diameter = rec->diameter;
    out->pointCount = int32_t(rec->points.size());
    // rec is released on return; from then on the cache entry keeps these arrays alive.
    out->points = rec->points.data();
    out->angleStep = rec->angleStep;
    out->radius = rec->radius;
    out->angleIndex = rec->angleIndex.empty() ? nullptr : rec->angleIndex.data();
    out->indexSize = rec->indexSize;
    out->indexStep = rec->indexStep;
    return true;
}

bool InitCircleOutlineCache() {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.records.clear();
    cache.exists = true;
    return true;
}

bool ClearCircleOutlineCache() {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    const bool had = cache.exists;
    cache.records.clear();
    cache.exists = false;
    return had;
}

bool EmptyCircleOutlineCache(bool create) {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.records.clear();
    if (create)
        cache.exists = true;
    return cache.exists;
}

int32_t CircleOutlineCacheCount() {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    return int32_t(cache.records.size());
}
