/*
 * Plans the tool paths that clear the ground around copper, with one list of paths for each
 * diameter given to AddPass. Run traces the image's outlines, inverts the image to get the keep
 * area and stamps a first band along the outlines. Each pass then fills open ground with
 * horizontal rows, follows the offset outlines and joins path ends that lie close together. The
 * covered raster carries over between passes, so a later tool works on what earlier ones left,
 * while path positions and connections are tested against the keep raster. An outline tracer must
 * be set before Run.
 */
#include "geometry/CopperClearing.h"

#include "base/Memory.h"
#include "base/StopFlag.h"
#include "geometry/BrushRaster.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

namespace {

// Shared by all TRubOutClass objects and null until set. Run loads it once, so a later change does
// not affect a run in progress.
std::atomic<RubOutOutlineTracer> outlineTracer{nullptr};

// Length of the chord that cuts 0.499999 deep into a circle of diameter d: discs spaced this far
// apart leave ridges under half a pixel. For d = 10, r is 5 and t is 0.9, which gives 4.36. The
// lower limit on r keeps t above -1.
double ChordForDiameter(int32_t d) {
    const double r = std::max(0.25, 0.5 * d);
    const double t = 1.0 - 0.499999 / r;
    return 2.0 * r * std::sqrt(std::max(0.0, 1.0 - t * t));
}

void InvertBits(std::vector<uint8_t>& bits) {
    for (uint8_t& b : bits)
        b = static_cast<uint8_t>(~b);
}

// The clear pixels whose eight neighbours are all set, as one-point outlines: places where the tool
// just fits, which the tracer leaves out as they have no edge to follow.
void AddLoneCentres(const std::vector<uint8_t>& bits, int32_t width, int32_t height, int32_t stride,
                    RubOutOutlines& outlines) {
    // Bytes beyond either end of a row read as all set, so pixels at the row's ends can pass the
    // neighbour test; the check on x below drops the first and last columns and the padding bits.
    auto at = [&](int32_t y, int32_t b) -> uint32_t {
        return b < 0 || b >= stride ? 0xFF : bits[size_t(y) * stride + b];
    };
    for (int32_t y = 1; y + 1 < height; ++y)
        for (int32_t b = 0; b < stride; ++b) {
            const uint32_t clear = ~at(y, b) & 0xFF;
            if ((clear & at(y - 1, b) & at(y + 1, b)) == 0)
                continue;
            // Each row's bits with its left and right neighbours' bits moved onto them.
            auto both = [&](int32_t r) {
                // Pixels run left to right from the high bit, so w >> 9 brings each pixel's left
                // neighbour onto its own bit and w >> 7 its right one; the AND leaves pixels with
                // both set.
                const uint32_t w = (at(r, b - 1) << 16) | (at(r, b) << 8) | at(r, b + 1);
                return (w >> 9) & (w >> 7) & 0xFF;
            };
            uint32_t lone = clear & at(y - 1, b) & at(y + 1, b) & both(y - 1) & both(y) & both(y + 1);
            for (; lone != 0; lone &= lone - 1) {
                // countr_zero counts from the byte's rightmost pixel: b = 2 and lone = 0x10 give
                // 16 + 7 - 4 = 19.
                const int32_t x = b * 8 + 7 - std::countr_zero(lone);
                if (x >= 1 && x + 1 < width)
                    outlines.push_back({x, y});
            }
        }
}

// The outline points the walk stops at: every `step` points and the last one, and before a stop
// the point furthest off the straight line to it on the side of the set pixels (the traced
// outlines keep them on their right, y down), when more than 0.4 px off: the tool's disc at such a
// corner reaches pixels next to the copper that the discs along the chord miss.
void OutlineMarks(const std::vector<int32_t>& o, int32_t step, std::vector<int32_t>& marks) {
    marks.clear();
    const auto count = static_cast<int32_t>(o.size() / 2);
    if (count == 0)
        return;
    auto x = [&](int32_t i) { return int64_t(o[size_t(i) * 2]); };
    auto y = [&](int32_t i) { return int64_t(o[size_t(i) * 2 + 1]); };
    // The point between i and j furthest off their chord towards the set pixels, or -1.
    auto furthestOff = [&](int32_t i, int32_t j) {
        const int64_t vx = x(j) - x(i), vy = y(j) - y(i), vv = vx * vx + vy * vy;
        int32_t far = -1;
        int64_t farCross = 0;
        for (int32_t k = i + 1; k < j; ++k) {
            const int64_t wx = x(k) - x(i), wy = y(k) - y(i);
            const int64_t c = vx * wy - vy * wx; // |v| times the distance off the chord
            // More than 0.4 off means c / sqrt(vv) > 2 / 5, squared to stay in integers. When both
            // ends coincide there is no chord and c is 0 throughout, so the first point away from
            // them is taken.
            const bool off = vv == 0 ? wx != 0 || wy != 0 : c > 0 && 25 * c * c > 4 * vv;
            if (off && (far < 0 || c * c > farCross)) {
                far = k;
                farCross = c * c;
            }
        }
        return far;
    };
    marks.push_back(0);
    for (int32_t i = 0; i + 1 < count;) {
        int32_t j = std::min(count - 1, i + step);
        // Moves the stop back until nothing sticks out; far is less than j each time, so this ends
        // at i + 1 at the latest. With step 3 and points (0,0), (1,0), (2,0), (2,-1), the point
        // (2,0) is furthest off with c = 2 and becomes the stop.
        for (int32_t far = furthestOff(i, j); far >= 0; far = furthestOff(i, j))
            j = far;
        marks.push_back(j);
        i = j;
    }
}

int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

} // namespace

void SetRubOutOutlineTracer(RubOutOutlineTracer tracer) {
    outlineTracer.store(tracer);
}

RubOutOutlineTracer GetRubOutOutlineTracer() {
    return outlineTracer.load();
}

size_t TRubOutClass::SegmentHash::operator()(const std::array<int32_t, 4>& k) const {
    // Every bit of the four coordinates takes part, so large rasters do not collide.
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int32_t v : k) {
        h ^= static_cast<uint32_t>(v);
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
    }
    return static_cast<size_t>(h);
}

// Copies the pixels, so the caller's buffer need not outlive the call. Arguments that fail the
// check leave image_ empty, which makes Run return false.
TRubOutClass::TRubOutClass(const uint8_t* bits, int32_t width_, int32_t height_, int32_t stride_,
                           void* dispenserData)
    : dispenserData_(dispenserData) {
    if (bits != nullptr && width_ > 0 && height_ > 0 && stride_ >= (width_ + 7) / 8) {
        width = width_;
        height = height_;
        stride = stride_;
        byteSize = static_cast<uint32_t>(int64_t(stride_) * height_);
        image_.assign(bits, bits + byteSize);
    }
}

bool TRubOutClass::AddPass(int32_t diameter) {
    if (passCount >= kMaxPasses)
        return false;
    passDiameters[size_t(passCount++)] = diameter;
    return true;
}

// The fraction is cut off, but the result is at least 1 because loops advance by it: diameter 10
// with factor 0.707 gives 3.08, so 3.
int32_t TRubOutClass::RubOutStepForDiameter(int32_t diameter, double factor) {
    const auto s = static_cast<int32_t>(factor * ChordForDiameter(diameter));
    return s < 1 ? 1 : s;
}

// Latches: once the global flag has been seen the run stays stopped, even if the flag is cleared,
// until Run resets stopped_.
bool TRubOutClass::Stopped() {
    if (!stopped_ && GlobalStopFlag.load(std::memory_order_relaxed))
        stopped_ = true;
    return stopped_;
}

void TRubOutClass::SetProgressRange(double base, double span) {
    progressBase_ = base;
    progressSpan_ = span;
}

// Maps 0 to 100 within the current range onto the whole run and reports only a changed number. In
// the second of three passes base is 40 and span 30, so 50 becomes 55.
void TRubOutClass::UpdateProgress(int32_t value) {
    const auto v = static_cast<int32_t>(std::floor(value * progressSpan_ / 100.0 + progressBase_ + 0.5));
    if (v == progressValue_)
        return;
    progressValue_ = v;
    if (progressHook != nullptr)
        progressHook(v);
}

// Swapping the points out leaves the buffer empty for the next path. An empty buffer stores
// nothing, so this may be called at every break.
void TRubOutClass::StorePath() {
    if (pathBuffer_.empty())
        return;
    RubOutPath path;
    path.points.swap(pathBuffer_);
    passPaths[size_t(currentPass)].push_back(std::move(path));
    pathBuffer_.clear();
}

void TRubOutClass::FreeAllPaths() {
    for (auto& list : passPaths)
        list.clear();
    segmentSet_.clear();
}

bool TRubOutClass::SegmentIsNew(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    return !segmentSet_.contains({x1, y1, x2, y2}) && !segmentSet_.contains({x2, y2, x1, y1});
}

// Stored in both directions, as a connection is the same either way. JoinPaths records each
// segment it tries, even a blocked one, so the fill and the contour walk of a pass do not test it
// twice.
void TRubOutClass::AddSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    segmentSet_.insert({x1, y1, x2, y2});
    segmentSet_.insert({x2, y2, x1, y1});
}

void TRubOutClass::StampContours(const RubOutOutlines& outlines, uint8_t* bits, int32_t diameter,
                                 int32_t maxStep) const {
    BrushRaster brush(bits, width, height, stride, byteSize);
    if (!brush.SetBrushDiameter(diameter))
        return;
    const int32_t step = std::min(maxStep, RubOutStepForDiameter(diameter, 0.707));
    for (const auto& o : outlines) {
        const auto n = static_cast<int32_t>(o.size() / 2);
        if (n == 0)
            continue;
        int32_t i = 0;
        for (; i < n; i += step)
            brush.StampBrush(o[size_t(i) * 2], o[size_t(i) * 2 + 1]);
        // i - step is the last index stamped. With 10 points and step 4 that is 8, so point 9
        // still needs its own stamp.
        if (i - step != n - 1)
            brush.StampBrush(o[size_t(n - 1) * 2], o[size_t(n - 1) * 2 + 1]);
    }
}

void TRubOutClass::StampToolReach(const RubOutOutlines& outlines, uint8_t* bits, int32_t tool) const {
    // The same disc the positions are tested with: symmetric, so the centres whose disc reaches a
    // point are the disc round that point.
    BrushRaster brush(bits, width, height, stride, byteSize);
    if (!brush.SetCentredDisc(tool))
        return;
    // Points are not stepped over here: a gap could leave a centre clear from which the tool
    // touches the outline.
    for (const auto& o : outlines)
        for (size_t i = 0; i + 1 < o.size(); i += 2)
            brush.StampBrush(o[i], o[i + 1]);
}

bool TRubOutClass::Run() {
    if (passCount == 0)
        return false;
    const auto start = std::chrono::steady_clock::now();
    stopped_ = false;
    // No real progress value is -1, so the first UpdateProgress(0) is reported.
    progressValue_ = -1;
    SetProgressRange(0, 100);
    UpdateProgress(0);
    joinDistance = static_cast<int32_t>(std::floor(rasterDpi * 0.184 + 0.5));
    const RubOutOutlineTracer trace = GetRubOutOutlineTracer();
    if (image_.empty() || trace == nullptr)
        return false;
    std::vector<uint8_t> work = image_;

    const double t = routeToolDots;
    // Makes the first band wider than a small tool and narrower than a large one: t = 3 gives 4, t
    // = 5 gives 5, t = 10 gives 8 and t = 20 gives 16.
    const int32_t shrink = t <= 4 ? -1 : (t <= 6 ? 0 : static_cast<int32_t>(std::min(4.0, 0.25 * t)));
    maxStampStep = static_cast<int32_t>(std::max(0.5 * t, 3.0));
    firstBandDiameter = static_cast<int32_t>(std::max(2.0, t - shrink));

    RubOutOutlines workOutlines;
    if (!trace(work.data(), width, height, stride, 0, dispenserData_, workOutlines))
        return false;
    std::vector<uint8_t> start_ = work; // R: the keep area with the first band along the outlines
    InvertBits(start_);
    StampContours(workOutlines, start_.data(), firstBandDiameter, maxStampStep);
    // keep reuses the storage of work, so the outlines must be traced before this inversion; from
    // here on its set bits are the keep area.
    std::vector<uint8_t>& keep = work; // K
    InvertBits(keep);
    UpdateProgress(10);

    std::vector<uint8_t> covered = start_; // C, kept for all passes
    const int32_t n = passCount;
    for (int32_t k = 0; k < n && !Stopped(); ++k) {
        currentPass = k;
        const int32_t d = passDiameters[size_t(k)];
        SetProgressRange(10.0 + k * 90.0 / n, 90.0 / n);
        UpdateProgress(0);
        // The set holds for one pass only, as a tool of another diameter can pass or fail on the
        // same connection.
        segmentSet_.clear();
        // p narrows the brush that marks contour ground as covered, q the border handed to the
        // tracer. For d = 10 they are 2 and 3, giving a contour brush of 8 and a border of 3; at
        // 4000 dpi d = 30 gives q = 8 and p = 7.
        int32_t p = 2, q = 3;
        if (d <= 4) {
            p = 0;
            q = 1;
        } else if (d <= 7) {
            p = 1;
            q = 2;
        }
        if (d >= 15 && rasterDpi >= 2000) {
            q = static_cast<int32_t>(std::floor(rasterDpi * 3 / 2000 + 0.5));
            if (d >= 30)
                q += static_cast<int32_t>(std::floor(rasterDpi * 0.0005 + 0.5));
            p = std::max(0, q - 1);
        }
        const int32_t dd = std::max(d, 3);
        std::vector<uint8_t> passImage = start_;
        // The offset outlines are the tool's centre line along the copper.
        StampToolReach(workOutlines, passImage.data(), dd);
        RubOutOutlines passOutlines;
        const int32_t border = dd - q < 2 ? 1 : (dd - q) / 2;
        if (!trace(passImage.data(), width, height, stride, border, dispenserData_, passOutlines))
            passOutlines.clear();
        else
            AddLoneCentres(passImage, width, height, stride, passOutlines);
        passImage.clear();
        // FillPass looks for open ground in this copy and stamps into covered. Its stamps overlap,
        // so testing covered itself could make the next positions look done. The fill runs before
        // the contour walk, which then skips what the rows have covered.
        std::vector<uint8_t> snapshot = covered;
        FillPass(std::max(2, dd - 2), dd, snapshot.data(), covered.data(), keep.data());
        snapshot.clear();
        if (!Stopped())
            DrawContours_Check(passOutlines, covered.data(), keep.data(), std::max(2, dd - p), dd);
        segmentSet_.clear();
        UpdateProgress(100);
    }
    // A stopped run keeps none of its paths, so a partial plan cannot be taken for a whole one.
    if (Stopped()) {
        FreeAllPaths();
        LogPrintf("rubout: stopped\r\n");
        return false;
    }
    LogPrintf("rubout: %i ms\r\n", static_cast<int32_t>(ElapsedMs(start)));
    return true;
}

// Places tool centres on horizontal rows and turns each unbroken run of usable positions into a
// path of two points, its first and last position; a run of one position gives two equal points.
// For a = 8 positions are 3 pixels apart and rows 6. Each row is joined to the paths before it,
// and at the end any pair may join.
bool TRubOutClass::FillPass(int32_t a, int32_t tool, uint8_t* snapshotBits, uint8_t* coveredBits,
                            uint8_t* keepBits) {
    BrushRaster sn(snapshotBits, width, height, stride, byteSize);
    BrushRaster cv(coveredBits, width, height, stride, byteSize);
    // Positions and connections are tested against the copper with the tool's own disc, every pixel
    // centre within its radius: the stamping brush is half a pixel smaller and let the tool's rim
    // into the copper.
    BrushRaster kp(keepBits, width, height, stride, byteSize);
    const int32_t marginDiameter = a > 4 ? a - 1 : a;
    if (!sn.SetBrushDiameter(a) || !cv.SetBrushDiameter(a) || !kp.SetCentredDisc(tool))
        return true;
    const int32_t columnStep = std::max(1, static_cast<int32_t>(0.99 * ChordForDiameter(a)));
    const int32_t stampStep = std::min(maxStampStep, RubOutStepForDiameter(a, 0.707));
    const int32_t margin = marginDiameter > 7 ? marginDiameter / 4 : 1;
    const int32_t joinLimit = std::min(4 * a, static_cast<int32_t>(std::floor(rasterDpi * 0.2 + 0.5)));
    auto& list = passPaths[size_t(currentPass)];
    int32_t previousI = 0; // I of the previous row after its joins; J = previousI - 1
    bool firstRow = true;
    for (int32_t y = margin; y <= height - margin; y += (a < 3 ? 1 : a - 2)) {
        if (Stopped())
            return true;
        pathBuffer_.clear();
        auto i = static_cast<int32_t>(list.size());
        bool runOpen = false;
        int32_t runStart = 0, runLast = 0;
        for (int32_t x = margin; x <= width - margin; x += columnStep) {
            // BrushIsCovered also answers true where the brush would leave the raster, so no
            // position is placed there.
            if (!sn.BrushIsCovered(x, y) && kp.BrushIsClear(x, y)) {
                cv.StampBrush(x, y);
                if (!runOpen) {
                    runOpen = true;
                    runStart = x;
                }
                runLast = x;
                continue;
            }
            if (runOpen) {
                AppendPathPoint(runStart, y);
                AppendPathPoint(runLast, y);
            }
            StorePath();
            runOpen = false;
        }
        // A run still open at the row's end was stamped as covered: it must be milled too.
        if (runOpen) {
            AppendPathPoint(runStart, y);
            AppendPathPoint(runLast, y);
        }
        StorePath();
        int32_t j = firstRow ? -1 : previousI - 1;
        for (;;) {
            // i is where this row's paths begin and j lies one before the previous row's, which
            // keeps the search near these two rows. Each join removes a path and moves those after
            // it down by one, so both bounds move down too.
            const int32_t joins = JoinPaths(kp, cv, stampStep, i - 1, i, j, joinLimit);
            if (joins == 0)
                break;
            i -= joins;
            j -= joins;
        }
        previousI = i;
        firstRow = false;
        UpdateProgress(static_cast<int32_t>(int64_t(y) * 50 / std::max(1, height)));
    }
    // The bounds 1, -1, 0 open the search to all paths of the pass. A round with joins shortens
    // the list, so the loop ends.
    while (!Stopped() && JoinPaths(kp, cv, stampStep, 1, -1, 0, joinLimit) > 0) {
    }
    return true;
}

bool TRubOutClass::DrawContours_Check(const RubOutOutlines& outlines, uint8_t* coveredBits, uint8_t* keepBits,
                                      int32_t diameter, int32_t tool) {
    return ContourWalk(outlines, coveredBits, keepBits, diameter, tool, false, false);
}

bool TRubOutClass::DrawContours_Check_Limited(const RubOutOutlines& outlines, uint8_t* coveredBits,
                                              uint8_t* keepBits, int32_t diameter, int32_t tool,
                                              bool allPoints) {
    return ContourWalk(outlines, coveredBits, keepBits, diameter, tool, true, allPoints);
}

// Visits each outline's marks in order and cuts the outline into paths where copper is too near or
// a covered stretch is long. limited asks for a smaller step, other join limits and a budget of 5
// instead of 7 seconds; allPoints stamps covered marks as well.
bool TRubOutClass::ContourWalk(const RubOutOutlines& outlines, uint8_t* coveredBits, uint8_t* keepBits,
                               int32_t a, int32_t tool, bool limited, bool allPoints) {
    if (outlines.empty())
        return false;
    const auto start = std::chrono::steady_clock::now();
    BrushRaster cb(coveredBits, width, height, stride, byteSize);
    BrushRaster kb(keepBits, width, height, stride, byteSize);
    if (!cb.SetBrushDiameter(a) || !kb.SetCentredDisc(tool))
        return false;
    const int32_t step = std::min(maxStampStep, RubOutStepForDiameter(a, limited ? 0.499 : 0.707));
    auto& list = passPaths[size_t(currentPass)];
    const auto n = static_cast<int32_t>(list.size());
    int64_t processed = 0, total = 0;
    std::vector<int32_t> marks;
    for (const auto& o : outlines) {
        if (Stopped())
            return false;
        const auto count = static_cast<int32_t>(o.size() / 2);
        pathBuffer_.clear();
        int32_t s = -1, v = -1; // last stamped index; previous visited index while covered
        int32_t sMark = -1;     // the place of s among the marks
        auto px = [&](int32_t i) { return o[size_t(i) * 2]; };
        auto py = [&](int32_t i) { return o[size_t(i) * 2 + 1]; };
        OutlineMarks(o, step, marks);
        auto visit = [&](int32_t mark) {
            const int32_t idx = marks[size_t(mark)];
            const int32_t x = px(idx), y = py(idx);
            if (!kb.BrushIsClear(x, y)) {
                // The outline comes within the tool's reach of copper here (the raster's
                // rounding): the path breaks rather than cut the copper.
                StorePath();
                s = v = sMark = -1;
                return;
            }
            if (!allPoints && cb.BrushIsCovered(x, y)) {
                // The first covered mark after a stamp beyond index 0 still joins the path, so the
                // cut runs one mark into covered ground; later covered marks only update v.
                if (s > 0 && v < 0) {
                    cb.StampBrush(x, y);
                    AppendPathPoint(x, y);
                    s = v = idx;
                    sMark = mark;
                } else {
                    v = idx;
                }
                return;
            }
            // Open ground again after a covered stretch. More than joinDistance / 2 outline points
            // since the last stamp start a new path; a shorter gap is bridged along the outline.
            // The marks in the gap need no new copper test, as one too near copper would have
            // stored the path and reset sMark.
            if (v >= 1 && !pathBuffer_.empty()) {
                if (idx - s > joinDistance / 2) {
                    StorePath();
                } else {
                    for (int32_t m = sMark + 1; m + 1 < mark; ++m) {
                        const int32_t j = marks[size_t(m)];
                        cb.StampBrush(px(j), py(j));
                        AppendPathPoint(px(j), py(j));
                    }
                }
            }
            cb.StampBrush(x, y);
            AppendPathPoint(x, y);
            ++processed;
            s = idx;
            sMark = mark;
            v = -1;
        };
        for (int32_t m = 0; m < static_cast<int32_t>(marks.size()); ++m)
            visit(m);
        StorePath();
        total += count;
    }
    // With a = 8, joinDistance 184 and limited off, this gives 61 pixels, and limit2 below gives
    // 46.
    const int32_t limit1 = limited ? std::max(a, joinDistance / 3)
                                   : std::min(std::max(4 * a, joinDistance / 3), joinDistance / 2);
    // Only paths from n on, those of this walk, look for partners at first, and a partner may be
    // any earlier path, fill rows included. The joins shorten the list by j, so the start moves
    // down by as many and one more.
    for (int32_t l = n;;) {
        const int32_t j = JoinPaths(kb, cb, step, l, -1, 0, limit1);
        if (j == 0 || Stopped())
            break;
        l -= j + 1;
    }
    const auto fullStart = std::chrono::steady_clock::now();
    const int64_t budgetMs = limited ? 5000 : 7000;
    const int32_t limit2 = limited ? std::min(a, joinDistance / 4) : std::min(joinDistance / 4, 10 * a);
    // The budget is checked between rounds, so a round under way can overrun it.
    while (!Stopped() && ElapsedMs(fullStart) < budgetMs && JoinPaths(kb, cb, step, 1, -1, 0, limit2) > 0) {
    }
    if (!limited)
        LogPrintf("Full optimize: %i ms\r\n", static_cast<int32_t>(ElapsedMs(fullStart)));
    LogPrintf("TRubOutClass::%s pass2: %i ms,  processed: %lli of %lli [contours:%i]\r\n",
              limited ? "DrawContours_Check_Limited" : "DrawContours_Check",
              static_cast<int32_t>(ElapsedMs(start)), static_cast<long long>(processed),
              static_cast<long long>(total), static_cast<int32_t>(list.size()));
    return processed > 0;
}

// Takes paths from the last down to lowIndex and tries to attach each to an earlier one between
// minIndex and highIndex; a negative highIndex stands for the last path. Returns the number of
// joins, but 0 once stopped even if some were made, which ends the callers' loops.
int32_t TRubOutClass::JoinPaths(const BrushRaster& testBrush, BrushRaster& stampBrush, int32_t step,
                                int32_t lowIndex, int32_t highIndex, int32_t minIndex, int32_t maxDistance) {
    auto& list = passPaths[size_t(currentPass)];
    if (highIndex < 0)
        highIndex = static_cast<int32_t>(list.size()) - 1;
    minIndex = std::max(minIndex, 0);
    if (minIndex >= highIndex)
        return 0;
    const int32_t h = maxDistance != 0 && maxDistance < joinDistance ? maxDistance : joinDistance;
    const int32_t connectionStep = std::min(step, static_cast<int32_t>(routeToolDots / 5 + 2));
    lowIndex = std::max(lowIndex, 1);
    struct Candidate {
        int32_t kind;
        int64_t squaredDistance;
        int32_t index;
    };
    std::vector<Candidate> ring;
    ring.reserve(256);
    int32_t joins = 0;
    for (auto l = static_cast<int32_t>(list.size()) - 1; l >= lowIndex; --l) {
        if (Stopped())
            return 0;
        ring.clear();
        const RubOutPath& p = list[size_t(l)];
        if (p.points.empty())
            continue;
        const int32_t pfx = p.points[0], pfy = p.points[1];
        const int32_t plx = p.points[p.points.size() - 2], ply = p.points.back();
        // Just over the squared diagonal of the allowed box, so any pair of ends inside the box
        // can be the first candidate.
        auto best = static_cast<int64_t>(2.0 * double(h) * h + 1);
        for (int32_t m = std::min(highIndex, l - 1); m >= minIndex; --m) {
            const RubOutPath& q = list[size_t(m)];
            if (q.points.empty())
                continue;
            const int32_t qfx = q.points[0], qfy = q.points[1];
            const int32_t qlx = q.points[q.points.size() - 2], qly = q.points.back();
            auto consider = [&](int32_t kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
                const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
                if (std::llabs(dx) > h || std::llabs(dy) > h)
                    return;
                const int64_t d2 = dx * dx + dy * dy;
                if (d2 >= best || !SegmentIsNew(x1, y1, x2, y2))
                    return;
                // Each candidate must be closer than the one before, so the ring runs from far to
                // near and its oldest entry is the farthest. Pairs met after a nearer one are left
                // out; a later call can reach them once the nearer segments are recorded.
                best = d2;
                if (ring.size() == 256)
                    ring.erase(ring.begin()); // the ring drops its oldest
                ring.push_back({kind, d2, m});
            };
            // Kinds 1 and 2 start at the first point of p, 3 and 4 at its last; 2 and 4 lead to
            // the first point of q, 1 and 3 to its last. Kinds 2 and 3 reverse p so that the
            // connected ends meet inside the merged path.
            consider(2, pfx, pfy, qfx, qfy);
            consider(1, pfx, pfy, qlx, qly);
            consider(4, plx, ply, qfx, qfy);
            consider(3, plx, ply, qlx, qly);
        }
        std::stable_sort(ring.begin(), ring.end(), [](const Candidate& a, const Candidate& b) {
            return a.squaredDistance < b.squaredDistance;
        });
        for (const Candidate& c : ring) {
            const RubOutPath& q = list[size_t(c.index)];
            const bool fromFirst = c.kind <= 2, toFirst = c.kind == 2 || c.kind == 4;
            const int32_t x1 = fromFirst ? pfx : plx, y1 = fromFirst ? pfy : ply;
            const int32_t x2 = toFirst ? q.points[0] : q.points[q.points.size() - 2];
            const int32_t y2 = toFirst ? q.points[1] : q.points.back();
            AddSegment(x1, y1, x2, y2);
            if (!CheckConnection(testBrush, stampBrush, x1, y1, x2, y2, connectionStep))
                continue;
            auto reversed = [](const std::vector<int32_t>& pts) {
                std::vector<int32_t> r;
                r.reserve(pts.size());
                for (size_t i = pts.size(); i >= 2; i -= 2)
                    r.insert(r.end(), {pts[i - 2], pts[i - 1]});
                return r;
            };
            std::vector<int32_t> merged;
            merged.reserve(p.points.size() + q.points.size());
            switch (c.kind) {
            case 1:
                merged = q.points;
                merged.insert(merged.end(), p.points.begin(), p.points.end());
                break;
            case 2:
                merged = reversed(p.points);
                merged.insert(merged.end(), q.points.begin(), q.points.end());
                break;
            case 3: {
                merged = q.points;
                const auto r = reversed(p.points);
                merged.insert(merged.end(), r.begin(), r.end());
                break;
            }
            default:
                merged = p.points;
                merged.insert(merged.end(), q.points.begin(), q.points.end());
                break;
            }
            RubOutPath joined = q;
            joined.points.swap(merged);
            // merged has to be complete by now, since p and q refer into list. Erasing the
            // partner, whose index is below l, moves the joined path to l - 1, so the next turn of
            // the loop, if lowIndex allows it, tries its new ends.
            list[size_t(l)] = std::move(joined);
            list.erase(list.begin() + c.index);
            ++joins;
            break;
        }
    }
    return joins;
}

// The tests come before the first stamp, so a refused connection leaves the covered raster
// unchanged. The two ends are not tested, as path points were found clear of copper when placed.
bool TRubOutClass::CheckConnection(const BrushRaster& testBrush, BrushRaster& stampBrush, int32_t x1,
                                   int32_t y1, int32_t x2, int32_t y2, int32_t step) {
    const double dist = std::hypot(double(x2) - x1, double(y2) - y1);
    if (static_cast<int64_t>(dist) > joinDistance)
        return false;
    const int64_t k = static_cast<int64_t>(dist) / std::max(1, step);
    if (k <= 1) {
        // Both ends are clear of copper, the tool between them may not be.
        if (!testBrush.BrushIsClear((x1 + x2) / 2, (y1 + y2) / 2))
            return false;
        stampBrush.StampBrush((x1 + x2) / 2, (y1 + y2) / 2);
        return true;
    }
    auto at = [&](int64_t i, int32_t& x, int32_t& y) {
        x = static_cast<int32_t>(std::floor(x1 + double(x2 - x1) * double(i) / double(k) + 0.5));
        y = static_cast<int32_t>(std::floor(y1 + double(y2 - y1) * double(i) / double(k) + 0.5));
    };
    if (k < (int64_t(1) << 30)) {
        // Coarse to fine: a blocked connection is usually found in a few tests.
        const int64_t top = int64_t(1) << std::bit_width(static_cast<uint64_t>(k));
        // For k = 5, top is 8 and the points are tested in the order 4, 2, 1, 3. Even multiples of
        // s are skipped because a coarser round has already tested them.
        for (int64_t s = top; s >= 1; s /= 2) {
            for (int64_t i = s; i < k; i += s) {
                if (s != top && (i / s) % 2 == 0)
                    continue;
                int32_t x = 0, y = 0;
                at(i, x, y);
                if (!testBrush.BrushIsClear(x, y))
                    return false;
            }
        }
    }
    for (int64_t i = 1; i < k; ++i) {
        int32_t x = 0, y = 0;
        at(i, x, y);
        stampBrush.StampBrush(x, y);
    }
    return true;
}

// Drops the points inside straight horizontal or vertical runs and adds the path's length to
// lengthSum_ whether or not any go; the result only tells if points were dropped. A path of fewer
// than two points adds no length.
bool TRubOutClass::SimplifyPath(RubOutPath& path) {
    const int32_t n = path.Count();
    if (n < 2)
        return false;
    std::vector<int32_t> kept{path.points[0], path.points[1], path.points[2], path.points[3]};
    for (int32_t i = 2; i < n; ++i) {
        const int32_t x = path.points[size_t(i) * 2], y = path.points[size_t(i) * 2 + 1];
        const size_t m = kept.size();
        const int32_t ax = kept[m - 4], ay = kept[m - 3], bx = kept[m - 2], by = kept[m - 1];
        // The product is negative where the path turns back on itself, and that corner stays:
        // (0,0), (5,0), (9,0), (7,0) becomes (0,0), (9,0), (7,0) with length 11. A repeated point
        // on such a run gives 0 and is absorbed.
        const bool vertical = ax == bx && bx == x && (by - ay) * int64_t(y - by) >= 0;
        const bool horizontal = ay == by && by == y && (bx - ax) * int64_t(x - bx) >= 0;
        if (vertical || horizontal) {
            kept[m - 2] = x;
            kept[m - 1] = y;
        } else {
            kept.insert(kept.end(), {x, y});
        }
    }
    for (size_t i = 2; i < kept.size(); i += 2)
        lengthSum_ += std::hypot(float(kept[i] - kept[i - 2]), float(kept[i + 1] - kept[i - 1]));
    if (kept.size() == path.points.size())
        return false;
    path.points.swap(kept);
    return true;
}

// Run does not call this. lengthSum_ starts from 0 for each pass, so passLengths holds one total
// per pass, taken from the simplified paths.
void TRubOutClass::SimplifyAllPaths() {
    for (size_t k = 0; k < passPaths.size(); ++k) {
        lengthSum_ = 0;
        for (auto& path : passPaths[k])
            if (!path.points.empty())
                SimplifyPath(path);
        passLengths[k] = lengthSum_;
    }
}
