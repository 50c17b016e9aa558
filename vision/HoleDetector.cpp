/*
 * Finds round holes in a 24-bit camera frame, converts them to machine coordinates with quality
 * scores, and blends repeated sightings into a running list. Detect reduces the frame to a mask of
 * dark areas and marks the mask's edge in planeB_. TraceAndFit then eats one contour at a time out
 * of planeB_ into points_, and FitCircle lets triples of those points vote for a centre in votes_.
 * Planes, points and votes are members reused from contour to contour, so one detector object
 * cannot run two Detect calls at once. MergeRegistrationHoles needs no detector and works on
 * finished results only.
 */
#include "vision/HoleDetector.h"

#include "base/BlockRoutines.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2.
int RoundHalfUp(double v) {
    return static_cast<int>(std::floor(v + 0.5));
}

// A null flag means the work cannot be cancelled. Relaxed order is enough because the flag carries
// no other data with it.
bool Aborted(const std::atomic<bool>* abort) {
    return abort != nullptr && abort->load(std::memory_order_relaxed);
}

// One running-sum box along rows: pixels outside a row take its first or last value.
void BoxRows(const uint8_t* src, uint8_t* dst, int width, int height, int radius) {
    const int span = 2 * radius + 1;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = src + static_cast<int64_t>(y) * width;
        uint8_t* out = dst + static_cast<int64_t>(y) * width;
        // The window at x = 0 covers radius pixels left of the row, which all take row[0], and
        // row[0] itself: hence radius + 1 copies.
        int sum = (radius + 1) * row[0];
        for (int i = 1; i <= radius; ++i) {
            sum += row[std::min(i, width - 1)];
        }
        for (int x = 0; x < width; ++x) {
            // Adding radius, half the odd span, before the division rounds to the nearest value.
            out[x] = static_cast<uint8_t>((sum + radius) / span);
            // The pixel leaving the window is read after out[x] was written, so src and dst must
            // be different planes.
            sum += row[std::min(x + radius + 1, width - 1)] - row[std::max(x - radius, 0)];
        }
    }
}

// The same box along columns, kept row by row with one running sum per column.
void BoxColumns(const uint8_t* src, uint8_t* dst, int width, int height, int radius, std::vector<int>& sums) {
    const int span = 2 * radius + 1;
    // assign resets the sums of the previous pass while the vector keeps its storage for all three
    // passes.
    sums.assign(width, 0);
    for (int x = 0; x < width; ++x) {
        sums[x] = (radius + 1) * src[x];
    }
    for (int i = 1; i <= radius; ++i) {
        const uint8_t* row = src + static_cast<int64_t>(std::min(i, height - 1)) * width;
        for (int x = 0; x < width; ++x) {
            sums[x] += row[x];
        }
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* out = dst + static_cast<int64_t>(y) * width;
        const uint8_t* add = src + static_cast<int64_t>(std::min(y + radius + 1, height - 1)) * width;
        const uint8_t* sub = src + static_cast<int64_t>(std::max(y - radius, 0)) * width;
        for (int x = 0; x < width; ++x) {
            out[x] = static_cast<uint8_t>((sums[x] + radius) / span);
            sums[x] += add[x] - sub[x];
        }
    }
}

// Grey level of a 24-bit frame at a continuous point (pixel centres on whole coordinates), as
// RgbToGray8 weighs the bytes; -1 outside the frame.
double GreyAt(const uint8_t* frame, int width, int height, double x, double y) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    // All four neighbours must exist, so a point exactly on the last column or row also counts as
    // outside.
    if (x0 < 0 || y0 < 0 || x0 + 1 >= width || y0 + 1 >= height) {
        return -1;
    }
    const double fx = x - x0, fy = y - y0;
    const auto grey = [&](int c, int r) {
        const uint8_t* p = frame + (static_cast<size_t>(r) * width + c) * 3;
        // The weights add up to 256, so the result stays within 0 to 255 and -1 cannot be confused
        // with a grey level.
        return (77 * p[0] + 150 * p[1] + 29 * p[2]) / 256.0;
    };
    return (grey(x0, y0) * (1 - fx) + grey(x0 + 1, y0) * fx) * (1 - fy) +
           (grey(x0, y0 + 1) * (1 - fx) + grey(x0 + 1, y0 + 1) * fx) * fy;
}

} // namespace

// Solves for the circumscribed circle in whole numbers. For (10,5), (5,10), (0,5): a = -50, b =
// 50, x = -550 / -100 = 5, y = 550 / 100 = 5 and the squared radius is 25. The outputs are written
// only on success.
bool CircleCentre3(const int32_t* p1, const int32_t* p2, const int32_t* p3, int width, int height,
                   int32_t* cx, int32_t* cy, int64_t* radiusSquared) {
    const int64_t x1 = p1[0], y1 = p1[1], x2 = p2[0], y2 = p2[1], x3 = p3[0], y3 = p3[1];
    const int64_t a = x2 * (y1 - y3) + (y2 - y1) * x3 + (y3 - y2) * x1;
    const int64_t b = y1 * (x3 - x2) + y2 * (x1 - x3) + y3 * (x2 - x1);
    // a and b are the same determinant with opposite signs. Zero means the points lie on one line
    // or coincide, and the divisions below would fail.
    if (a == 0 || b == 0) {
        return false;
    }
    const int64_t s1 = x1 * x1 + y1 * y1, s2 = x2 * x2 + y2 * y2, s3 = x3 * x3 + y3 * y3;
    // The extra a is half the divisor 2a, which rounds the centre to the nearest pixel; the + b
    // below does the same for y.
    const int64_t x = ((y3 - y2) * s1 + (y1 - y3) * s2 + (y2 - y1) * s3 + a) / (2 * a);
    // A centre outside the plane has no cell in votes_. Column 0 and row 0 are refused too, as
    // truncation also brings slightly negative centres there.
    if (x <= 0 || x >= width) {
        return false;
    }
    const int64_t y = (s1 * (x3 - x2) + (x1 - x3) * s2 + b + s3 * (x2 - x1)) / (2 * b);
    if (y <= 0 || y >= height) {
        return false;
    }
    const int64_t r2 = (x - x1) * (x - x1) + (y - y1) * (y - y1);
    if (r2 <= 0) {
        return false;
    }
    *cx = static_cast<int32_t>(x);
    *cy = static_cast<int32_t>(y);
    *radiusSquared = r2;
    return true;
}

// Approximates a Gaussian blur with three box blurs of odd width. For sigma 2 the ideal width is
// sqrt(17) = 4.12, so lower is 3 and upper 5; m = -24 / -16 = 1 after truncation, giving widths 3,
// 5, 5. Sigma 0 gives three boxes of width 1 and changes nothing. The input plane is used as
// scratch: on return it holds the last horizontal pass, not the original picture.
void BoxGauss3(std::span<uint8_t> input, std::span<uint8_t> output, int width, int height, int sigma) {
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    const int w = static_cast<int>(std::floor(ideal));
    const int lower = (w % 2 == 0) ? w - 1 : w;
    const int upper = lower + 2;
    const int m = (12 * sigma * sigma - 3 * lower * lower - 12 * lower - 9) / (-4 * lower - 4);
    std::vector<int> sums;
    for (int k = 0; k < 3; ++k) {
        const int boxWidth = (m > k) ? lower : upper;
        const int radius = std::max(0, (boxWidth - 1) / 2);
        // Horizontal into the input plane (the first pass reads it in place), vertical into output.
        if (k == 0) {
            // The first pass would read and write the same plane; the running sum needs the old
            // values of pixels already passed, hence the copy.
            std::vector<uint8_t> copy(input.begin(), input.end());
            BoxRows(copy.data(), input.data(), width, height, radius);
        } else {
            BoxRows(output.data(), input.data(), width, height, radius);
        }
        BoxColumns(input.data(), output.data(), width, height, radius, sums);
    }
}

// Sizes follow the frame: at 640 x 480 sigma_ is 1, the longest accepted contour is 480 * pi =
// 1507 points, and points_ has room for the trace limit of 4480 x,y pairs plus one spare pair.
HoleDetector::HoleDetector(int width, int height)
    : width_(width), height_(height), pixelCount_(width * height), sigma_(static_cast<float>(width) / 640.0f),
      minContour_(94), maxContour_(static_cast<int>(height * 0.5 * 2.0 * std::numbers::pi)),
      planeA_(static_cast<size_t>(pixelCount_)), planeB_(static_cast<size_t>(pixelCount_)),
      points_(static_cast<size_t>(4 * (width + height)) * 2 + 2), votes_(static_cast<size_t>(pixelCount_)) {}

// Spreads the grey levels through the cumulative histogram. darkShare_ is the share of pixels
// below 128 before that remapping, on a scale of 0 to 255, so half the pixels give 128.
void HoleDetector::Equalise() {
    uint32_t histogram[256] = {};
    int64_t below = 0;
    for (const uint8_t v : planeA_) {
        ++histogram[v];
        below += v < 128 ? 1 : 0;
    }
    uint8_t table[256];
    const float scale = 1.0f / static_cast<float>(pixelCount_);
    float cdf = 0;
    for (int i = 0; i < 256; ++i) {
        cdf += static_cast<float>(histogram[i]) * scale;
        // The float sum can end slightly above 1, so the clamp keeps the table entry within a
        // byte.
        table[i] = static_cast<uint8_t>(std::clamp(RoundHalfUp(cdf * 255.0f), 0, 255));
    }
    for (uint8_t& v : planeA_) {
        v = table[v];
    }
    darkShare_ = std::clamp(static_cast<int>(std::floor(
                                255.0f * static_cast<float>(below) / static_cast<float>(pixelCount_) + 0.5f)),
                            0, 255);
}

// Turns the mask in planeA_ into an outline in planeB_, replacing the blurred picture there.
void HoleDetector::MarkBoundary() {
    const int m1 = RoundHalfUp(4.0 * sigma_);
    std::fill(planeB_.begin(), planeB_.end(), 0);
    const uint8_t* a = planeA_.data();
    // The extra bounds here and in the column loop keep the 3 x 3 neighbourhood inside the plane
    // when m1 rounds to 0, as it does for widths under 80.
    for (int r = m1 + 1; r <= height_ - m1 - 1 && r + 1 < height_; ++r) {
        for (int c = std::max(2 * m1, 1); c <= width_ - 2; ++c) {
            const int64_t i = static_cast<int64_t>(r) * width_ + c;
            // The weights cancel (964 = 4 * 141 + 4 * 100), so flat areas give 0. A mask pixel
            // with a single unset diagonal neighbour already gives 100 * 255 = 25500, while an
            // unset pixel never gets above 0. Only the inner rim of the mask is marked.
            const int v =
                964 * a[i] - 141 * (a[i - width_] + a[i + width_] + a[i - 1] + a[i + 1]) -
                100 * (a[i - width_ - 1] + a[i - width_ + 1] + a[i + width_ - 1] + a[i + width_ + 1]);
            // Marked on the pixel itself: a mark one column to the right shifts every centre by a pixel.
            if (v >= 255) {
                planeB_[static_cast<size_t>(i)] = 255;
            }
        }
    }
    const int m2 = RoundHalfUp(3.0 * sigma_);
    for (int r = 0; r < height_; ++r) {
        uint8_t* row = planeB_.data() + static_cast<int64_t>(r) * width_;
        // A clean margin of three sigmas stays round the plane, so traces cannot run along the
        // frame's edge. At width 640 that is columns 0 to 2 and 637 to 639.
        if (r < m2 || r >= height_ - m2) {
            std::fill(row, row + width_, 0);
        } else {
            std::fill(row, row + std::min(m2, width_), 0);
            std::fill(row + std::max(width_ - m2, 0), row + width_, 0);
        }
    }
}

// Appends to out without clearing it. A false return means the abort flag was seen, and out may
// then already hold some holes of this frame. The frame must stay valid for the whole call, since
// EdgeRadius goes back to its original pixels through frame_.
bool HoleDetector::Detect(const uint8_t* frame, int32_t cameraX, int32_t cameraY, const HoleFrameScale& scale,
                          uint32_t tick, const std::atomic<bool>* abort, std::vector<DetectedHole>& out) {
    frame_ = frame;
    cameraX_ = cameraX;
    cameraY_ = cameraY;
    scale_ = scale;
    tick_ = tick;
    RgbToGray8(frame, planeA_.data(), pixelCount_);
    Equalise();
    // When about 57% of the pixels or more are dark, the picture is inverted so that the later
    // steps can look for dark areas in either case. The share is mirrored with it: 150 becomes
    // 105.
    if (darkShare_ >= 145) {
        for (uint8_t& v : planeA_) {
            v = static_cast<uint8_t>(255 - v);
        }
        darkShare_ = 255 - darkShare_;
    }
    BoxGauss3(planeA_, planeB_, width_, height_, RoundHalfUp(sigma_));
    // The threshold follows the dark share but stays within 80 to 100: a share of 60 gives 80, 85
    // gives 93, and 140 gives 100.
    const int threshold = std::min(std::max(darkShare_ + 8, 80), 100);
    for (int i = 0; i < pixelCount_; ++i) {
        const int b = planeB_[i];
        // planeA_ now holds the last horizontal pass of the blur, so the difference shows how much
        // the final vertical box changed the pixel. Dark pixels in smooth places drop to 0; the
        // others keep their blurred value.
        planeA_[i] = (b < threshold && std::abs(planeA_[i] - b) < 3) ? 0 : static_cast<uint8_t>(b);
    }
    // The wider second blur lifts small zeroed specks above the limit of 32, while larger dark
    // areas stay below it and form the mask.
    BoxGauss3(planeA_, planeB_, width_, height_, RoundHalfUp(2.0 * sigma_));
    for (int i = 0; i < pixelCount_; ++i) {
        planeA_[i] = planeB_[i] <= 32 ? 255 : 0;
    }
    MarkBoundary();

    const int m2 = RoundHalfUp(3.0 * sigma_);
    for (int y = m2 + 1; y < height_ - m2 - 1; ++y) {
        for (int x = m2 + 1; x < width_ - m2 - 1; ++x) {
            if (planeB_[static_cast<size_t>(y) * width_ + x] == 0) {
                continue;
            }
            if (Aborted(abort)) {
                return false;
            }
            bool closed = false;
            // The trace erases what it visits, so the scan does not start again on a contour
            // already followed, whether it was accepted or not.
            if (!TraceAndFit(x, y, abort, &closed)) {
                continue;
            }
            DetectedHole hole;
            if (FitCircle(closed, hole)) {
                out.push_back(hole);
            }
        }
    }
    return !Aborted(abort);
}

// Follows marked pixels from the start pixel, erasing each one it steps on. The start pixel itself
// stays marked at first, so that a closed contour can step back onto it and be recognised. Returns
// whether the number of recorded points lies within the accepted lengths.
bool HoleDetector::TraceAndFit(int x0, int y0, const std::atomic<bool>* abort, bool* closed) {
    // The four straight neighbours come before the diagonals; the k < 4 test below relies on this
    // order.
    static constexpr int kDx[8] = {1, 0, -1, 0, 1, 1, -1, -1};
    static constexpr int kDy[8] = {0, 1, 0, -1, 1, -1, 1, -1};
    const int limit = 4 * (width_ + height_);
    uint8_t* plane = planeB_.data();
    pointCount_ = 0;
    int x = x0, y = y0;
    int startX = x0, startY = y0;
    bool reversed = false;
    bool ok = true;
    *closed = false;
    while (true) {
        if (Aborted(abort)) {
            ok = false;
            break;
        }
        int k = 0;
        for (; k < 8; ++k) {
            const int nx = x + kDx[k], ny = y + kDy[k];
            if (nx < 0 || ny < 0 || nx >= width_ || ny >= height_) {
                continue;
            }
            if (plane[static_cast<size_t>(ny) * width_ + nx] != 0) {
                break;
            }
        }
        if (k < 8) {
            x += kDx[k];
            y += kDy[k];
            plane[static_cast<size_t>(y) * width_ + x] = 0;
            // Diagonal steps move on without recording a point, so pointCount_ counts straight
            // steps only.
            if (k < 4) {
                if (pointCount_ >= limit) {
                    ok = false;
                    break;
                }
                // The limit test above is what keeps these writes inside points_.
                points_[2 * pointCount_] = x;
                points_[2 * pointCount_ + 1] = y;
                ++pointCount_;
            }
            continue;
        }
        // Nothing marked is left around the current pixel. Standing on the start again means the
        // contour closed.
        if (x == startX && y == startY) {
            *closed = true;
            break;
        }
        if (!reversed && pointCount_ >= 2) {
            // Dead end: trace the other way from the first start pixel.
            reversed = true;
            for (int i = 0, j = pointCount_ - 1; i < j; ++i, --j) {
                std::swap(points_[2 * i], points_[2 * j]);
                std::swap(points_[2 * i + 1], points_[2 * j + 1]);
            }
            // After the reversal the list begins at the dead end and finishes near the first
            // start, so points of the second leg are appended in contour order. Only one reversal
            // is made.
            startX = points_[0];
            startY = points_[1];
            x = x0;
            y = y0;
            continue;
        }
        break;
    }
    // After an open trace the start pixel can still be marked, and a later trace could step onto
    // it.
    plane[static_cast<size_t>(y0) * width_ + x0] = 0;
    return ok && pointCount_ >= minContour_ && pointCount_ <= maxContour_;
}

// Resets only the cells that received votes, which costs far less than clearing a frame-sized
// array per contour. It relies on Vote listing each cell at its first vote.
void HoleDetector::ClearVotes() {
    for (const int32_t cell : touched_) {
        votes_[cell] = VoteCell{};
    }
    touched_.clear();
}

// Takes one point from each third of the samples, at least d samples apart, also across the wrap
// from last to first: points close together give an unreliable centre. With m = 150, t is 50 and d
// is 26, so i = 0 and j = 50 pair with l from 100 to 123.
void HoleDetector::Vote(const std::vector<int32_t>& samples, int64_t& tried) {
    const int m = static_cast<int>(samples.size());
    if (m < 3) {
        return;
    }
    const int t = m / 3;
    const int d = m / 6 + 1;
    for (int i = 0; i < t; ++i) {
        const int32_t* pi = &points_[2 * samples[i]];
        for (int j = std::max(t, i + d); j < 2 * t; ++j) {
            const int32_t* pj = &points_[2 * samples[j]];
            const int lEnd = std::min(i + m - d, m);
            for (int l = std::max(2 * t, j + d); l < lEnd; ++l) {
                // Counts rejected triples as well; FitCircle uses the total to make the strength
                // independent of the contour's length.
                ++tried;
                int32_t cx = 0, cy = 0;
                int64_t r2 = 0;
                if (!CircleCentre3(pi, pj, &points_[2 * samples[l]], width_, height_, &cx, &cy, &r2)) {
                    continue;
                }
                const int32_t cell = cy * width_ + cx;
                VoteCell& v = votes_[cell];
                if (v.count == 0) {
                    touched_.push_back(cell);
                }
                ++v.count;
                v.sumSquares += static_cast<double>(r2);
            }
        }
    }
}

// Votes for a centre, refines it to a fraction of a pixel, and fills hole only if all quality
// limits hold. It rescales points_ in place, so it may run only once per trace.
bool HoleDetector::FitCircle(bool closed, DetectedHole& hole) {
    const int n = pointCount_;
    ClearVotes();
    for (int i = 0; i < n; ++i) {
        // Rows are stretched to the column scale so that a hole is a circle. From here on centre
        // rows are in stretched units, not frame rows.
        points_[2 * i + 1] = static_cast<int32_t>(std::floor(points_[2 * i + 1] * scale_.aspect + 0.5));
    }
    // The step keeps the samples under 200, since the triples grow with the cube of their number:
    // 300 points give step 3 and 100 samples, 900 points give step 6 and 150.
    const int s = std::max(3, static_cast<int>(std::floor(static_cast<float>(n) / 150.0f)));
    const int m = n / s;
    const int t = m / 3;
    // Last index of the reverse pass for open contours, shifted by half a step so that it picks
    // other points than the first pass. With n = 301 and s = 3 it starts at 298 and ends at 1.
    int e = m * s + s / 2;
    if (e >= n) {
        e -= s;
    }
    int64_t tried = 0;
    std::vector<int32_t> samples(static_cast<size_t>(m));
    for (int k = 0; k < 3; ++k) {
        if (k == 0) {
            for (int i = 0; i < m; ++i) {
                samples[i] = i * s;
            }
        } else if (closed) {
            // Later passes on a closed contour start a third further round and between the earlier
            // samples: n = 300, s = 3 and t = 33 give offsets 100 and 200.
            const int o = k * s * t + (k * s) / 3;
            for (int i = 0; i < m; ++i) {
                samples[i] = (o + i * s) % n;
            }
        } else if (k == 1) {
            for (int i = 0; i < m; ++i) {
                samples[i] = ((e - i * s) % n + n) % n;
            }
        } else {
            break;
        }
        Vote(samples, tried);
    }
    // Past this test at least one triple was tried, so the division by tried below is valid.
    if (touched_.empty()) {
        return false;
    }
    int32_t best = touched_[0];
    for (const int32_t cell : touched_) {
        // Equal counts go to the lowest cell index, which makes the choice independent of the
        // order of the votes.
        if (votes_[cell].count > votes_[best].count ||
            (votes_[cell].count == votes_[best].count && cell < best)) {
            best = cell;
        }
    }
    const uint32_t peak = votes_[best].count;
    // Root mean square of the radii that voted for the peak cell.
    const double r = std::sqrt(votes_[best].sumSquares / static_cast<double>(static_cast<float>(peak)));
    const double pi = std::numbers::pi;
    // The contour must cover enough of the circle: at r = 100 at least 236 points are needed.
    if (r < 10 || peak < 10 || 0.75 * pi * r > n) {
        return false;
    }
    double closure = 0.75;
    if (closed) {
        const double c = n / (2 * pi * r);
        // A ring of straight steps takes about 8r steps against a circumference of 6.28r, a ratio
        // near 1.27, which lies in the band that gets full marks. Shorter or more ragged contours
        // are marked down.
        closure = c < 1.25 ? c / 1.25 : (c > 1.8 ? 1.8 / c : 1.0);
    }
    double minRadius = width_ / 240.0;
    if (scale_.dispenserSetup) {
        closure *= 3;
        minRadius *= 0.5;
    }
    const int bx = best % width_, by = best / width_;
    double f = 0;
    // Rounding to whole cells can split the votes of one centre, so the 2 x 2 block ending at the
    // peak is counted together.
    for (int yy = by - 1; yy <= by; ++yy) {
        for (int xx = bx - 1; xx <= bx; ++xx) {
            if (xx >= 0 && yy >= 0 && xx < width_ && yy < height_) {
                f += votes_[static_cast<size_t>(yy) * width_ + xx].count;
            }
        }
    }
    const int half = RoundHalfUp(std::sqrt(sigma_) * 10.0);
    double w = 0, sx = 0, sy = 0;
    int cells = 0;
    for (int yy = std::max(0, by - half); yy < std::min(height_, by + half); ++yy) {
        for (int xx = std::max(0, bx - half); xx < std::min(width_, bx + half); ++xx) {
            const uint32_t c = votes_[static_cast<size_t>(yy) * width_ + xx].count;
            // The vote-weighted mean over this window gives the centre to a fraction of a pixel.
            w += c;
            sx += static_cast<double>(c) * xx;
            sy += static_cast<double>(c) * yy;
            ++cells;
        }
    }
    if (w <= 1 || cells == 0) {
        return false;
    }
    const double cx = sx / w, cy = sy / w;
    double spread = 0;
    for (int i = 0; i < n; ++i) {
        const float dx = static_cast<float>(points_[2 * i] - cx),
                    dy = static_cast<float>(points_[2 * i + 1] - cy);
        const double dev = std::sqrt(dx * dx + dy * dy) - r;
        spread += dev * dev;
    }
    const double l = std::sqrt(spread / n);
    const double q = r / (2.5 * width_ / 240.0);
    const double rest = (w - peak) / cells;
    // Compares the peak block with the average background per cell. Without any background votes
    // the value is simply made very large.
    const double prominence = rest > 0 ? f * q * 20 * 0.5 * closure / rest : 1e9;
    // Falls with the contour's deviation from the circle: r = 50 with a deviation of 2 gives 96.
    const double roundness = 100 - 100 * l / r;
    const double strength = sigma_ * q * f * 10000 * 0.5 * closure / static_cast<double>(tried);
    // A roundness between 75 and 90 is still accepted, but only if the prominence is no more than
    // about twice the strength.
    if (prominence < 100 || roundness < 75 || r < minRadius || strength < 100 ||
        (roundness < 90 && prominence / (strength + 0.001) > 2) || r <= 8 || r >= height_ / 2) {
        return false;
    }
    // Frames are stored top row first with the picture's up along machine +Y: rows count against Y.
    const double frameMidY = height_ * 0.5 * scale_.aspect;
    // The offset from the picture's middle becomes motor steps, is added to the camera position,
    // and is divided by the steps per unit of length.
    hole.x = ((cx - width_ / 2) * scale_.stepsPerPixelX + cameraX_) / scale_.resolutionX;
    hole.boardY =
        (scale_.deskHeightSteps - cameraY_ + (cy - frameMidY) * scale_.stepsPerPixelY) / scale_.resolutionY;
    hole.machineY = ((frameMidY - cy) * scale_.stepsPerPixelY + scale_.cameraTrackY) / scale_.resolutionY;
    hole.radiusPixels = EdgeRadius(cx, cy, r);
    // The X scale serves for the whole radius because the rows were already stretched to match the
    // columns.
    hole.radius = hole.radiusPixels * scale_.stepsPerPixelX / scale_.resolutionX;
    hole.tick = static_cast<int32_t>(tick_);
    hole.pixelX = static_cast<int32_t>(cx);
    // This row is in stretched units; it equals the frame row only when the aspect is 1.
    hole.pixelY = static_cast<int32_t>(cy);
    hole.strength = static_cast<float>(strength);
    hole.prominence = static_cast<float>(prominence);
    hole.roundness = static_cast<float>(roundness);
    hole.votes = static_cast<int32_t>(peak);
    return true;
}

double HoleDetector::EdgeRadius(double cx, double cy, double r) const {
    // The fitted circle follows the blurred mask's boundary, which lies inside a dark hole and
    // outside a hole made dark by the inversion, by about two sigmas either way: too far for the
    // registration's diameter match. The hole's own edge is where the frame's grey crosses halfway
    // between the hole's level and the board's round it.
    const double fallback = r - 0.5 * sigma_;
    if (frame_ == nullptr) {
        return fallback;
    }
    const double aspect = scale_.aspect > 0 ? scale_.aspect : 1.0;
    const double outer = r + 4 * sigma_ + 4;
    constexpr int kRays = 48;
    constexpr double kStep = 0.25;
    std::vector<std::vector<double>> profiles;
    double inside = 0, outside = 0;
    for (int k = 0; k < kRays; ++k) {
        const double a = 2 * std::numbers::pi * k / kRays, c = std::cos(a), s = std::sin(a);
        std::vector<double> profile;
        for (double rho = 0.5 * r; rho <= outer; rho += kStep) {
            // Dividing by the aspect turns the stretched row back into a row of the original
            // frame.
            const double g = GreyAt(frame_, width_, height_, cx + rho * c, (cy + rho * s) / aspect);
            if (g < 0) {
                break;
            }
            profile.push_back(g);
        }
        // Rays that leave the frame early are dropped, since their last sample would not be the
        // board level at the outer radius. With r = 40 and sigma 1 a ray runs from 20 to 48 and
        // needs 112 samples.
        if (profile.size() < static_cast<size_t>((outer - 0.5 * r) / kStep)) {
            continue;
        }
        inside += profile.front();
        outside += profile.back();
        profiles.push_back(std::move(profile));
    }
    if (profiles.size() < kRays / 2) {
        return fallback;
    }
    inside /= profiles.size();
    outside /= profiles.size();
    if (std::abs(outside - inside) < 16) {
        return fallback;
    }
    const double half = (inside + outside) / 2;
    std::vector<double> edges;
    for (const std::vector<double>& profile : profiles) {
        for (size_t i = 1; i < profile.size(); ++i) {
            // The first crossing counts. Requiring two different samples keeps the interpolation
            // from dividing by zero: samples 90 and 110 with half = 100 give t = 0.5.
            if ((profile[i - 1] - half) * (profile[i] - half) <= 0 && profile[i] != profile[i - 1]) {
                const double t = (half - profile[i - 1]) / (profile[i] - profile[i - 1]);
                edges.push_back(0.5 * r + (static_cast<double>(i - 1) + t) * kStep);
                break;
            }
        }
    }
    // At least 24 profiles got this far, so passing this test leaves 12 or more edges and the
    // median exists.
    if (edges.size() < profiles.size() / 2) {
        return fallback;
    }
    // The median ignores a minority of rays that crossed at dirt or a reflection.
    std::nth_element(edges.begin(), edges.begin() + static_cast<std::ptrdiff_t>(edges.size() / 2),
                     edges.end());
    return edges[edges.size() / 2];
}

// Blends a frame's holes into list and returns whether an entry was added or moved noticeably.
// frameHoles must not view list itself, because push_back can move its storage.
bool MergeRegistrationHoles(std::vector<DetectedHole>& list, std::span<const DetectedHole> frameHoles,
                            int weightByte, bool paused) {
    // The weight of a new sighting is odd and at least 1 for a weightByte of 0 or more: 0 gives 1,
    // or 3 when paused; 2 gives 5, or 7 when paused.
    const int w = 2 * (weightByte + (paused ? 1 : 0)) + 1;
    bool changed = false;
    for (auto h = frameHoles.rbegin(); h != frameHoles.rend(); ++h) {
        auto match = list.rend();
        for (auto a = list.rbegin(); a != list.rend(); ++a) {
            const float dx = static_cast<float>(a->x - h->x), dy = static_cast<float>(a->boardY - h->boardY);
            // The same hole means nearly equal radii and overlapping circles. The search runs from
            // the newest entry back and takes the first match.
            if (std::abs(a->radius - h->radius) < 0.005 &&
                a->radius + h->radius > std::sqrt(dx * dx + dy * dy)) {
                match = a;
                break;
            }
        }
        if (match == list.rend()) {
            DetectedHole added = *h;
            // In the list, votes is the accumulated weight of the sightings, so the detector's
            // peak count is replaced.
            added.votes = 1;
            list.push_back(added);
            changed = true;
            continue;
        }
        DetectedHole& a = *match;
        const double total = a.votes + w;
        // Weighted mean: x = 1.000 with 3 votes and a sighting at 1.004 with weight 1 give 1.001.
        // The more votes an entry has, the less one sighting moves it.
        const auto mix = [&](double old, double seen) { return (old * a.votes + seen * w) / total; };
        const double oldX = a.x, oldY = a.boardY;
        a.x = mix(a.x, h->x);
        a.boardY = mix(a.boardY, h->boardY);
        a.machineY = mix(a.machineY, h->machineY);
        a.radius = mix(a.radius, h->radius);
        a.strength = static_cast<float>(mix(a.strength, h->strength));
        a.prominence = static_cast<float>(mix(a.prominence, h->prominence));
        a.roundness = static_cast<float>(mix(a.roundness, h->roundness));
        // Must follow all the mix calls, which read the old a.votes.
        a.votes += w;
        a.tick = h->tick;
        a.pixelX = h->pixelX;
        a.pixelY = h->pixelY;
        a.radiusPixels = h->radiusPixels;
        const double mx = a.x - oldX, my = a.boardY - oldY;
        // The limit is the square of 0.00015, in the units of x. Smaller shifts are kept in the
        // entry but not reported.
        if (mx * mx + my * my >= 2.25e-8) {
            changed = true;
        }
    }
    return changed;
}
