#include "board/QImageCanvas.h"

#include <QFontMetrics>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPen>
#include <QPoint>

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

QPainter::CompositionMode ToComposition(RasterOp op) {
    switch (op) {
    case RasterOp::Merge:
        return QPainter::RasterOp_SourceOrDestination;
    case RasterOp::Xor:
        return QPainter::RasterOp_SourceXorDestination;
    case RasterOp::NotXor:
        return QPainter::RasterOp_NotSourceXorDestination;
    case RasterOp::Copy:
        break;
    }
    return QPainter::CompositionMode_Source;
}

Qt::PenStyle ToQtStyle(PenStyle style) {
    switch (style) {
    case PenStyle::Dash:
        return Qt::DashLine;
    case PenStyle::Dot:
        return Qt::DotLine;
    case PenStyle::DashDot:
        return Qt::DashDotLine;
    case PenStyle::DashDotDot:
        return Qt::DashDotDotLine;
    case PenStyle::Clear:
        return Qt::NoPen;
    case PenStyle::Solid:
        break;
    }
    return Qt::SolidLine;
}

bool AllEqual(std::span<const ScreenPoint> points) {
    for (const ScreenPoint& p : points)
        if (!(p == points[0]))
            return false;
    return true;
}

} // namespace

QColor QImageCanvas::ToQColor(uint32_t colour) {
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

namespace {

// Threads that draw bands, the caller's included.
int32_t BandThreads() {
    static const auto threads = static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    return threads;
}

// Set while the thread draws in bands: a drawing there does not split again.
thread_local bool drawingBands = false;

// 1 when the pixel's four neighbours (beside it in its row, up and down in the rows over and under
// it) are of one colour that is not its own (alpha aside), else 0.
[[gnu::always_inline]] inline uint32_t Enclosed(uint32_t left, uint32_t right, uint32_t up, uint32_t down,
                                                uint32_t own) {
    const uint32_t l = left << 8, r = right << 8, u = up << 8, d = down << 8;
    return static_cast<uint32_t>(((l ^ r) | (l ^ u) | (l ^ d)) == 0) & static_cast<uint32_t>(l != own << 8);
}

// Marks hit[k] for the enclosed pixels p[k]; true when any is marked. p[-1] and p[n] are read. All
// rows of several layers go through it and FirstEnclosed on each repaint: built for wider vectors
// where the processor has them.
__attribute__((target_clones("avx2", "default"))) bool
MarkEnclosed(const uint32_t* up, const uint32_t* p, const uint32_t* down, size_t n, uint8_t* hit) {
    const uint32_t* left = p - 1;
    const uint32_t* right = p + 1;
    uint8_t any = 0;
    for (size_t k = 0; k < n; ++k) {
        const auto h = static_cast<uint8_t>(Enclosed(left[k], right[k], up[k], down[k], p[k]));
        hit[k] = h;
        any |= h;
    }
    return any != 0;
}

// Where MarkEnclosed would mark its first pixel, to a block of kEnclosedBlock pixels (n: none).
// Many rows have none, and the test alone costs less than the marks, so only the rest of a row
// from the block of its first hit is marked.
constexpr size_t kEnclosedBlock = 64;
__attribute__((target_clones("avx2", "default"))) size_t FirstEnclosed(const uint32_t* up, const uint32_t* p,
                                                                       const uint32_t* down, size_t n) {
    const uint32_t* left = p - 1;
    const uint32_t* right = p + 1;
    size_t from = 0;
    for (; from + kEnclosedBlock <= n; from += kEnclosedBlock) {
        uint32_t any = 0;
        for (size_t k = from; k < from + kEnclosedBlock; ++k)
            any |= Enclosed(left[k], right[k], up[k], down[k], p[k]);
        if (any != 0)
            return from;
    }
    for (size_t k = from; k < n; ++k)
        if (Enclosed(left[k], right[k], up[k], down[k], p[k]) != 0)
            return from;
    return n;
}

} // namespace

// Worker threads beside the caller that take the bands in turn: a thread whose bands draw fast
// (empty rows, a preempted neighbour on a loaded machine) takes more of them. One set for the
// process: each repaint's canvas starting threads of its own, with their buffers grown anew,
// cost more than many layers' drawing.
class QImageCanvas::BandWorkers {
public:
    static BandWorkers& Shared() {
        static BandWorkers workers(BandThreads() - 1);
        return workers;
    }
    // Held by the canvas whose bands the workers draw.
    std::mutex& Busy() { return busy_; }

    explicit BandWorkers(int32_t threads) {
        for (int32_t i = 0; i < threads; ++i)
            threads_.emplace_back([this] { Loop(); });
    }
    ~BandWorkers() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    // job(k) for every k below n, on the calling thread and the workers; returns when all are done.
    void Run(int32_t n, const std::function<void(int32_t)>& job) {
        std::unique_lock lock(mutex_);
        job_ = &job;
        jobs_ = n;
        next_ = 0;
        finished_ = 0;
        lock.unlock();
        wake_.notify_all();
        lock.lock();
        drawingBands = true;
        TakeJobs(lock);
        drawingBands = false;
        done_.wait(lock, [&] { return finished_ == jobs_; });
        job_ = nullptr;
        jobs_ = 0;
    }

private:
    // Runs jobs not yet taken; the lock is held on entry and on return.
    void TakeJobs(std::unique_lock<std::mutex>& lock) {
        while (job_ != nullptr && next_ < jobs_) {
            const int32_t k = next_++;
            const std::function<void(int32_t)>* job = job_;
            lock.unlock();
            (*job)(k);
            lock.lock();
            if (++finished_ == jobs_)
                done_.notify_one();
        }
    }

    void Loop() {
        pthread_setname_np(pthread_self(), "vk-band");
        drawingBands = true;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || (job_ != nullptr && next_ < jobs_); });
            if (stop_)
                return;
            TakeJobs(lock);
        }
    }

    std::mutex busy_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(int32_t)>* job_ = nullptr;
    int32_t jobs_ = 0;
    int32_t next_ = 0;     // the next job to take
    int32_t finished_ = 0; // jobs done
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// A canvas over the same rows as the picture (an image of its own that shares them), so each
// band has a painter of its own.
struct QImageCanvas::Band {
    QImage image;
    QImageCanvas canvas;
    Band(uchar* bits, int width, int height, qsizetype stride)
        : image(bits, width, height, stride, QImage::Format_RGB32), canvas(image) {}
};

QImageCanvas::QImageCanvas(QImage& image) : image_(image) {}

QImageCanvas::~QImageCanvas() {
    Finish();
}

int32_t QImageCanvas::DefaultBands() {
    return BandThreads();
}

bool QImageCanvas::DrawInBands(const ScreenRect& area, const std::function<RowWork()>& work,
                               const std::function<void(Canvas&)>& draw) {
    // Every band passes by the drawing outside its rows: small areas (invalid regions, the strips
    // of a pan) are drawn faster in one.
    constexpr int32_t kFewestRows = 64;
    // A band of busy rows may be thinner.
    constexpr int32_t kThinnestBand = 16;
    constexpr int64_t kFewestPixels = 1 << 18;
    if (bands_ <= 1 || image_.format() != QImage::Format_RGB32)
        return false;
    const ScreenRect box = IntersectScreenRect(ClipBox(), area);
    if (box.right <= box.left || box.bottom <= box.top)
        return false;
    const int32_t rows = box.bottom - box.top;
    const int32_t most = std::min(bands_, rows / kFewestRows);
    if (most <= 1 || int64_t{box.right - box.left} * rows < kFewestPixels || drawingBands)
        return false;
    // Another canvas drawing in bands on another thread: this one draws in one piece.
    BandWorkers& workers = BandWorkers::Shared();
    const std::unique_lock busy(workers.Busy(), std::try_to_lock);
    if (!busy.owns_lock())
        return false;
    const std::vector<int32_t> borders =
        BandBorders(box.top, box.bottom, most, kThinnestBand, work ? work() : RowWork{});
    const auto n = static_cast<int32_t>(borders.size()) - 1;
    Begin(); // the rows are the ones the painter draws into from now on
    if (!bandCanvases_.empty() && bandCanvases_[0]->image.constBits() != bits_)
        bandCanvases_.clear();
    while (static_cast<int32_t>(bandCanvases_.size()) < n)
        bandCanvases_.push_back(std::make_unique<Band>(bits_, image_.width(), image_.height(), stride_));
    for (int32_t k = 0; k < n; ++k) {
        QImageCanvas& c = bandCanvases_[static_cast<size_t>(k)]->canvas;
        c.direct_ = direct_;
        c.leaveOutUnseen_ = leaveOutUnseen_;
        c.bands_ = 1;
        c.band_ = true;
        c.SetPenColor(PenColor());
        c.SetPenWidth(PenWidth());
        c.SetPenStyle(GetPenStyle());
        c.SetBrushColor(BrushColor());
        c.SetRasterOp(GetRasterOp());
        c.SetFont(Font());
        c.current_ = current_;
        c.SetClipRect(
            {box.left, borders[static_cast<size_t>(k)], box.right, borders[static_cast<size_t>(k) + 1]});
    }
    workers.Run(n, [&](int32_t k) { draw(bandCanvases_[static_cast<size_t>(k)]->canvas); });
    // The rows at the seams, now that the rows on both sides are drawn.
    for (int32_t k = 0; k < n; ++k) {
        QImageCanvas& c = bandCanvases_[static_cast<size_t>(k)]->canvas;
        if (c.seamColours_.empty())
            continue;
        const ScreenRect b = c.ClipBox();
        const ScreenRect& s = c.seamBox_;
        FillEnclosedRows({s.left, std::max(b.top, s.top), s.right, std::min({b.top + 1, b.bottom, s.bottom})},
                         c.seamColours_);
        if (b.bottom - 1 > b.top)
            FillEnclosedRows({s.left, std::max(b.bottom - 1, s.top), s.right, std::min(b.bottom, s.bottom)},
                             c.seamColours_);
        c.seamColours_.clear();
    }
    return true;
}

void QImageCanvas::FillEnclosedPixels(std::span<const uint32_t> colours, const ScreenRect& area) {
    if (colours.empty() || image_.format() != QImage::Format_RGB32)
        return;
    Begin();
    // As the pixels hold them.
    std::vector<uint32_t> rgb;
    for (const uint32_t c : colours)
        rgb.push_back(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
    const ScreenRect own = ClipBox();
    const ScreenRect box = IntersectScreenRect(own, area);
    if (box.left >= box.right || box.top >= box.bottom)
        return;
    if (!band_) {
        FillEnclosedRows(box, rgb);
        return;
    }
    FillEnclosedRows(
        {box.left, std::max(box.top, own.top + 1), box.right, std::min(box.bottom, own.bottom - 1)}, rgb);
    bool seamBoxSet = !seamColours_.empty();
    UniteScreenRect(seamBox_, box, seamBoxSet);
    for (const uint32_t c : rgb)
        if (std::find(seamColours_.begin(), seamColours_.end(), c) == seamColours_.end())
            seamColours_.push_back(c);
}

// colours as the pixels hold them.
void QImageCanvas::FillEnclosedRows(const ScreenRect& box, std::span<const uint32_t> colours) {
    const int32_t x0 = std::max(1, box.left);
    const int32_t x1 = std::min(image_.width() - 1, box.right);
    const int32_t top = std::max(box.top, 1);
    const int32_t bottom = std::min(box.bottom, image_.height() - 1);
    if (x0 >= x1)
        return;
    const auto n = static_cast<size_t>(x1 - x0);
    hits_.resize(n + 8);
    uint8_t* hit = hits_.data();
    for (int32_t y = top; y < bottom; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(bits_ + static_cast<qsizetype>(y) * stride_);
        const auto* above =
            reinterpret_cast<const uint32_t*>(bits_ + static_cast<qsizetype>(y - 1) * stride_);
        const auto* below =
            reinterpret_cast<const uint32_t*>(bits_ + static_cast<qsizetype>(y + 1) * stride_);
        // The test over the row first; many rows have no hit, the rest few.
        const size_t first = FirstEnclosed(above + x0, row + x0, below + x0, n);
        if (first == n ||
            !MarkEnclosed(above + x0 + first, row + x0 + first, below + x0 + first, n - first, hit + first))
            continue;
        for (size_t k = first; k < n; k += 8) {
            uint64_t word = 0;
            std::memcpy(&word, hit + k, sizeof word); // the tail reads the 8 spare bytes
            if (word == 0)
                continue;
            for (size_t j = k; j < std::min(n, k + 8); ++j) {
                if (hit[j] == 0)
                    continue;
                const size_t i = static_cast<size_t>(x0) + j;
                // The left neighbour may have been lit already: it is read as it is now.
                const uint32_t l = row[i - 1] & 0xFFFFFFu;
                for (const uint32_t c : colours)
                    if (c == l) {
                        row[i] = 0xFF000000u | l;
                        break;
                    }
            }
        }
    }
}

void QImageCanvas::Finish() {
    for (const std::unique_ptr<Band>& band : bandCanvases_)
        band->canvas.Finish();
    if (painter_.isActive())
        painter_.end();
    applied_.valid = false;
    bits_ = nullptr;
    dirty_ = true;
}

void QImageCanvas::SetPenColor(uint32_t colour) {
    Canvas::SetPenColor(colour);
    dirty_ = true;
}
void QImageCanvas::SetPenWidth(int32_t width) {
    Canvas::SetPenWidth(width);
    dirty_ = true;
}
void QImageCanvas::SetPenStyle(PenStyle style) {
    Canvas::SetPenStyle(style);
    dirty_ = true;
}
void QImageCanvas::SetBrushColor(uint32_t colour) {
    Canvas::SetBrushColor(colour);
}
void QImageCanvas::SetRasterOp(RasterOp op) {
    Canvas::SetRasterOp(op);
    dirty_ = true;
}

void QImageCanvas::SetClipRect(const ScreenRect& rect) {
    clipped_ = true;
    clip_ = rect;
    dirty_ = true;
}

void QImageCanvas::ClearClip() {
    clipped_ = false;
    dirty_ = true;
}

ScreenRect QImageCanvas::ClipBox() const {
    const ScreenRect all{0, 0, image_.width(), image_.height()};
    if (!clipped_)
        return all;
    ScreenRect r;
    r.left = std::max(all.left, std::min(clip_.left, clip_.right));
    r.right = std::min(all.right, std::max(clip_.left, clip_.right));
    r.top = std::max(all.top, std::min(clip_.top, clip_.bottom));
    r.bottom = std::min(all.bottom, std::max(clip_.top, clip_.bottom));
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

void QImageCanvas::Begin() {
    if (painter_.isActive())
        return;
    painter_.begin(&image_);
    painter_.setRenderHint(QPainter::Antialiasing, false);
    applied_.valid = false;
    dirty_ = true;
    // begin() has detached the image: these are the rows the painter writes.
    bits_ = image_.bits();
    stride_ = image_.bytesPerLine();
}

// Pen, brush, raster operation and clip go to the painter only when they differ from what it has.
void QImageCanvas::Prepare(bool withBrush) {
    Begin();
    if (dirty_ || !applied_.valid) {
        const int32_t width = PenWidth() <= 1 ? 0 : PenWidth();
        if (!applied_.valid || applied_.colour != PenColor() || applied_.width != width ||
            applied_.style != GetPenStyle()) {
            QPen pen(ToQColor(PenColor()));
            pen.setStyle(ToQtStyle(GetPenStyle()));
            pen.setWidth(width); // 0: cosmetic one-pixel pen
            if (width == 0) {
                pen.setCapStyle(Qt::FlatCap);
            } else {
                pen.setCapStyle(Qt::RoundCap);
                pen.setJoinStyle(Qt::RoundJoin);
            }
            painter_.setPen(pen);
            applied_.colour = PenColor();
            applied_.width = width;
            applied_.style = GetPenStyle();
        }
        if (!applied_.valid || applied_.op != GetRasterOp()) {
            painter_.setCompositionMode(ToComposition(GetRasterOp()));
            applied_.op = GetRasterOp();
        }
        if (!applied_.valid || applied_.clipped != clipped_ || (clipped_ && !(applied_.clip == clip_))) {
            if (clipped_)
                painter_.setClipRect(
                    QRect(clip_.left, clip_.top, clip_.right - clip_.left, clip_.bottom - clip_.top));
            else
                painter_.setClipping(false);
            applied_.clipped = clipped_;
            applied_.clip = clip_;
        }
        if (!applied_.valid) {
            painter_.setBrush(Qt::NoBrush);
            applied_.brush = false;
        }
        applied_.valid = true;
        dirty_ = false;
    }
    if (withBrush && (!applied_.brush || applied_.brushColour != BrushColor())) {
        painter_.setBrush(QBrush(ToQColor(BrushColor())));
        applied_.brush = true;
        applied_.brushColour = BrushColor();
    } else if (!withBrush && applied_.brush) {
        painter_.setBrush(Qt::NoBrush);
        applied_.brush = false;
    }
}

// The fast path writes 32-bit pixels itself, for the operations whose result it knows: copy, and
// OR and XOR of the colour bits (the alpha byte stays as it is, as the raster engine keeps it), with
// pens up to the widest dot mask it keeps.
bool QImageCanvas::CanWriteDirect() const {
    constexpr int32_t kLargestMask = 512;
    if (!direct_ || image_.format() != QImage::Format_RGB32 || GetPenStyle() != PenStyle::Solid ||
        PenWidth() > kLargestMask)
        return false;
    const RasterOp op = GetRasterOp();
    return op == RasterOp::Copy || op == RasterOp::Merge || op == RasterOp::Xor;
}

// True when every point lies more than grow pixels beyond one side of the clip box: nothing
// drawn through them can reach it.
bool QImageCanvas::OutsideClip(std::span<const ScreenPoint> points, int32_t grow) const {
    if (!direct_ || points.empty())
        return false;
    int64_t left = points[0].x, right = points[0].x, top = points[0].y, bottom = points[0].y;
    for (const ScreenPoint& p : points) {
        left = std::min<int64_t>(left, p.x);
        right = std::max<int64_t>(right, p.x);
        top = std::min<int64_t>(top, p.y);
        bottom = std::max<int64_t>(bottom, p.y);
    }
    const ScreenRect box = ClipBox();
    return right + grow < box.left || left - grow >= box.right || bottom + grow < box.top ||
           top - grow >= box.bottom;
}

// The pixels of a round dot of the width about (0, 0), as the raster engine fills the dot's
// path: drawn once by it into a scratch image and read back as runs. Drawn once for the process:
// each repaint has a canvas of its own and so has each band, and drawing the masks of every pen
// anew on each of them cost more than the dots drawn with them.
const std::vector<QImageCanvas::Span>& QImageCanvas::DotMask(int32_t width) {
    auto found = dotMasks_.find(width);
    if (found != dotMasks_.end())
        return *found->second;
    const auto draw = [width] {
        const int32_t c = width / 2 + 4;
        QImage scratch(2 * c + 1, 2 * c + 1, QImage::Format_RGB32);
        scratch.fill(Qt::black);
        {
            QPainter p(&scratch);
            p.setRenderHint(QPainter::Antialiasing, false);
            QPainterPath dot;
            const double r = width / 2.0;
            dot.addEllipse(QPointF(c, c), r, r);
            p.fillPath(dot, Qt::white);
        }
        std::vector<Span> mask;
        for (int32_t y = 0; y < scratch.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(scratch.constScanLine(y));
            int32_t x = 0;
            while (x < scratch.width()) {
                while (x < scratch.width() && (row[x] & 0xFFFFFF) == 0)
                    ++x;
                const int32_t x0 = x;
                while (x < scratch.width() && (row[x] & 0xFFFFFF) != 0)
                    ++x;
                if (x > x0)
                    mask.push_back({y - c, x0 - c, x - c});
            }
        }
        return mask;
    };
    // Pens up to the widest mask the fast path keeps: a bounded set.
    static std::mutex sharedLock;
    // Entries are never removed, so a canvas keeps its own pointer to each one it uses and reads it
    // without the lock.
    static std::map<int32_t, std::vector<Span>> shared;
    const std::vector<Span>* mask = nullptr;
    {
        const std::lock_guard lock(sharedLock);
        auto known = shared.find(width);
        if (known == shared.end())
            known = shared.emplace(width, draw()).first;
        mask = &known->second;
    }
    return *dotMasks_.emplace(width, mask).first->second;
}

void QImageCanvas::AddDotSpans(ScreenPoint p, const std::vector<Span>& mask, const ScreenRect& box) {
    for (const Span& s : mask) {
        const int64_t y = int64_t{p.y} + s.y;
        if (y < box.top || y >= box.bottom)
            continue;
        const int64_t x0 = std::max<int64_t>(int64_t{p.x} + s.x0, box.left);
        const int64_t x1 = std::min<int64_t>(int64_t{p.x} + s.x1, box.right);
        if (x0 < x1)
            spans_.push_back({static_cast<int32_t>(y), static_cast<int32_t>(x0), static_cast<int32_t>(x1)});
    }
}

// The band of a wide segment between its end caps: pixels whose centres lie within r of the line
// through a and b and between the perpendiculars at a and b.
void QImageCanvas::AddSegmentSpans(ScreenPoint a, ScreenPoint b, double r, const ScreenRect& box) {
    const double dx = static_cast<double>(b.x) - a.x;
    const double dy = static_cast<double>(b.y) - a.y;
    const double len = std::hypot(dx, dy);
    if (len == 0.0)
        return;
    const double ux = dx / len, uy = dy / len;
    const double nx = -uy, ny = ux;
    const double reach = r * std::fabs(ux) + 1.0; // the band's vertical reach beyond the ends
    const auto yFirst =
        std::max<int64_t>(box.top, static_cast<int64_t>(std::floor(std::min(a.y, b.y) - reach)));
    const auto yLast = std::min<int64_t>(int64_t{box.bottom} - 1,
                                         static_cast<int64_t>(std::ceil(std::max(a.y, b.y) + reach)));
    constexpr double kTiny = 1e-12;
    for (int64_t y = yFirst; y <= yLast; ++y) {
        const double ry = static_cast<double>(y) + 0.5 - a.y;
        double lo = -1e300, hi = 1e300; // of X - a.x, X the pixel centre
        // Along the segment: 0 <= (X - a.x) ux + ry uy <= len.
        const double along = ry * uy;
        if (std::fabs(ux) < kTiny) {
            if (along < 0.0 || along > len)
                continue;
        } else {
            double t0 = (0.0 - along) / ux, t1 = (len - along) / ux;
            if (t0 > t1)
                std::swap(t0, t1);
            lo = std::max(lo, t0);
            hi = std::min(hi, t1);
        }
        // Across: |(X - a.x) nx + ry ny| <= r; a level edge takes the row below it, not above.
        const double across = ry * ny;
        if (std::fabs(nx) < kTiny) {
            if (ry <= -r || ry > r)
                continue;
        } else {
            double s0 = (-r - across) / nx, s1 = (r - across) / nx;
            if (s0 > s1)
                std::swap(s0, s1);
            lo = std::max(lo, s0);
            hi = std::min(hi, s1);
        }
        if (lo > hi)
            continue;
        // Pixels x with a.x + lo < x + 0.5 <= a.x + hi: the raster engine's rule on edges
        // through pixel centres (right and lower edges take them).
        const double first = std::floor(a.x + lo - 0.5) + 1.0;
        const double end = std::floor(a.x + hi - 0.5) + 1.0;
        const double x0 = std::max(first, static_cast<double>(box.left));
        const double x1 = std::min(end, static_cast<double>(box.right));
        if (x0 < x1)
            spans_.push_back({static_cast<int32_t>(y), static_cast<int32_t>(x0), static_cast<int32_t>(x1)});
    }
}

// Writes the collected runs once each (overlaps merged first, so XOR does not cancel where the
// parts of one stroke overlap) in the pen colour with the raster operation.
void QImageCanvas::WriteSpans(uint32_t colour) {
    if (spans_.empty())
        return;
    const auto before = [](const Span& l, const Span& r) { return l.y != r.y ? l.y < r.y : l.x0 < r.x0; };
    // Dots come sorted and strokes nearly so: short lists are put in order by insertion.
    if (spans_.size() > 64) {
        std::sort(spans_.begin(), spans_.end(), before);
    } else {
        for (size_t i = 1; i < spans_.size(); ++i) {
            const Span s = spans_[i];
            size_t j = i;
            for (; j > 0 && before(s, spans_[j - 1]); --j)
                spans_[j] = spans_[j - 1];
            spans_[j] = s;
        }
    }
    const uint32_t c = colour;
    const uint32_t rgb = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    const RasterOp op = GetRasterOp();
    auto write = [&](const Span& s) {
        auto* row = reinterpret_cast<uint32_t*>(bits_ + static_cast<qsizetype>(s.y) * stride_);
        switch (op) {
        case RasterOp::Merge:
            for (int32_t x = s.x0; x < s.x1; ++x)
                row[x] |= rgb;
            break;
        case RasterOp::Xor:
            for (int32_t x = s.x0; x < s.x1; ++x)
                row[x] ^= rgb;
            break;
        default:
            std::fill(row + s.x0, row + s.x1, 0xFF000000u | rgb);
            break;
        }
    };
    Span run = spans_[0];
    for (size_t i = 1; i < spans_.size(); ++i) {
        const Span& s = spans_[i];
        if (s.y == run.y && s.x0 <= run.x1) {
            run.x1 = std::max(run.x1, s.x1);
            continue;
        }
        write(run);
        run = s;
    }
    write(run);
    spans_.clear();
}

// A zero-length line: one pixel for a thin pen, a round dot of the pen's width otherwise.
void QImageCanvas::DrawDot(const ScreenPoint& p) {
    if (GetPenStyle() == PenStyle::Clear)
        return;
    const int32_t width = PenWidth();
    if (CanWriteDirect()) {
        Begin();
        const ScreenRect box = ClipBox();
        spans_.clear();
        if (width <= 1) {
            if (p.x >= box.left && p.x < box.right && p.y >= box.top && p.y < box.bottom)
                spans_.push_back({p.y, p.x, p.x + 1});
        } else {
            AddDotSpans(p, DotMask(width), box);
        }
        WriteSpans(PenColor());
        return;
    }
    Prepare(false);
    if (width <= 1) {
        painter_.drawPoint(p.x, p.y);
        return;
    }
    QPainterPath dot;
    const double r = width / 2.0;
    dot.addEllipse(QPointF(p.x, p.y), r, r);
    painter_.fillPath(dot, ToQColor(PenColor()));
}

// Wide solid pens are drawn as the filled outline of the stroke: the raster engine's own wide
// lines are off by up to a pixel, while path fills take exactly the pixels whose centres lie
// inside. One fill per call, so XOR does not cancel where segments overlap. The fast path fills
// the same union of round dots at the points and bands between them itself.
void QImageCanvas::DrawWideStroke(std::span<const ScreenPoint> points) {
    if (CanWriteDirect()) {
        Begin();
        const ScreenRect box = ClipBox();
        const std::vector<Span>& mask = DotMask(PenWidth());
        const double r = PenWidth() / 2.0;
        spans_.clear();
        AddDotSpans(points[0], mask, box);
        for (size_t i = 1; i < points.size(); ++i) {
            if (points[i] == points[i - 1])
                continue;
            AddSegmentSpans(points[i - 1], points[i], r, box);
            AddDotSpans(points[i], mask, box);
        }
        WriteSpans(PenColor());
        return;
    }
    Prepare(false);
    QPainterPath line;
    line.moveTo(points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i)
        line.lineTo(points[i].x, points[i].y);
    QPainterPathStroker stroker;
    stroker.setWidth(PenWidth());
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    QPainterPath outline = stroker.createStroke(line);
    outline.setFillRule(Qt::WindingFill);
    painter_.fillPath(outline, ToQColor(PenColor()));
}

void QImageCanvas::Polyline(std::span<const ScreenPoint> points) {
    if (points.size() < 2)
        return;
    if (OutsideClip(points, PenWidth() / 2 + 2))
        return;
    if (AllEqual(points)) {
        DrawDot(points[0]);
        return;
    }
    if (PenWidth() > 1 && GetPenStyle() == PenStyle::Solid) {
        DrawWideStroke(points);
        return;
    }
    Prepare(false);
    qpoints_.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        qpoints_[i] = QPoint(points[i].x, points[i].y);
    painter_.drawPolyline(qpoints_.data(), static_cast<int>(qpoints_.size()));
}

// Even-odd fill of a polygon without outline, sampled at pixel centres as the raster engine
// samples, but exactly: the points are whole pixels, so no row centre passes through a corner; a
// pixel whose centre lies on an edge is filled when the edge is the run's right end. The raster
// engine finds crossings in fixed point, so pixels whose centres lie within its rounding of an
// edge can go either way.
void QImageCanvas::FillPolygonDirect(std::span<const ScreenPoint> points) {
    Begin();
    const ScreenRect box = ClipBox();
    spans_.clear();
    size_t n = points.size();
    if (n > 2 && points[n - 1] == points[0])
        --n; // the closing point repeats the first
    // An upright rectangle (pads, holes): its rows straight away.
    if (n == 4 && ((points[0].x == points[1].x && points[1].y == points[2].y && points[2].x == points[3].x &&
                    points[3].y == points[0].y) ||
                   (points[0].y == points[1].y && points[1].x == points[2].x && points[2].y == points[3].y &&
                    points[3].x == points[0].x))) {
        const int32_t x0 = std::max(std::min(points[0].x, points[2].x), box.left);
        const int32_t x1 = std::min(std::max(points[0].x, points[2].x), box.right);
        const int32_t y0 = std::max(std::min(points[0].y, points[2].y), box.top);
        const int32_t y1 = std::min(std::max(points[0].y, points[2].y), box.bottom);
        if (x0 < x1)
            for (int32_t y = y0; y < y1; ++y)
                spans_.push_back({y, x0, x1});
        WriteSpans(BrushColor());
        return;
    }
    edges_.clear();
    for (size_t i = 0; i < n; ++i) {
        ScreenPoint a = points[i];
        ScreenPoint b = points[i + 1 < n ? i + 1 : 0];
        if (a.y == b.y)
            continue;
        if (a.y > b.y)
            std::swap(a, b);
        if (b.y <= box.top || a.y >= box.bottom)
            continue;
        edges_.push_back({a.y, b.y, static_cast<double>(a.x), static_cast<double>(b.x) - a.x,
                          2.0 * (static_cast<double>(b.y) - a.y)});
    }
    if (edges_.size() < 2)
        return;
    std::sort(edges_.begin(), edges_.end(), [](const Edge& l, const Edge& r) { return l.top < r.top; });
    const int32_t first = std::max(edges_.front().top, box.top);
    int32_t last = box.top;
    for (const Edge& e : edges_)
        last = std::max(last, e.bottom);
    last = std::min(last, box.bottom);
    active_.clear();
    size_t next = 0;
    for (int32_t y = first; y < last; ++y) {
        while (next < edges_.size() && edges_[next].top <= y)
            active_.push_back(static_cast<uint32_t>(next++));
        crossings_.clear();
        size_t kept = 0;
        for (const uint32_t k : active_) {
            const Edge& e = edges_[k];
            if (e.bottom <= y)
                continue;
            active_[kept++] = k;
            crossings_.push_back(e.x + (2.0 * (y - e.top) + 1.0) * e.dx / e.dy2);
        }
        active_.resize(kept);
        std::sort(crossings_.begin(), crossings_.end());
        for (size_t j = 0; j + 1 < crossings_.size(); j += 2) {
            const double x0 = std::max(std::floor(crossings_[j] - 0.5) + 1.0, static_cast<double>(box.left));
            const double x1 =
                std::min(std::floor(crossings_[j + 1] - 0.5) + 1.0, static_cast<double>(box.right));
            if (x0 < x1)
                spans_.push_back({y, static_cast<int32_t>(x0), static_cast<int32_t>(x1)});
        }
    }
    WriteSpans(BrushColor());
}

void QImageCanvas::Polygon(std::span<const ScreenPoint> points) {
    if (points.size() < 2)
        return;
    if (OutsideClip(points, GetPenStyle() == PenStyle::Clear ? 1 : PenWidth() / 2 + 2))
        return;
    if (direct_ && GetPenStyle() == PenStyle::Clear && image_.format() == QImage::Format_RGB32 &&
        GetRasterOp() != RasterOp::NotXor) {
        FillPolygonDirect(points);
        return;
    }
    Prepare(true);
    qpoints_.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        qpoints_[i] = QPoint(points[i].x, points[i].y);
    painter_.drawPolygon(qpoints_.data(), static_cast<int>(qpoints_.size()), Qt::OddEvenFill);
}

void QImageCanvas::LineTo(int32_t x, int32_t y) {
    const ScreenPoint line[2] = {current_, {x, y}};
    Polyline(line);
    current_ = {x, y};
}

void QImageCanvas::DrawMonoRaster(const MonoRasterView& raster, const RasterPlacement& place,
                                  uint32_t colour) {
    if (raster.bits == nullptr || raster.width <= 0 || raster.height <= 0 || raster.stride <= 0)
        return;
    const double det = place.stepUX * place.stepVY - place.stepVX * place.stepUY;
    if (!(std::fabs(det) > 1e-12))
        return;
    // The screen box of the raster's corners, within the clip box.
    double left = place.originX, right = left, top = place.originY, bottom = top;
    for (const auto& [u, v] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
        const double x = place.originX + u * raster.width * place.stepUX + v * raster.height * place.stepVX;
        const double y = place.originY + u * raster.width * place.stepUY + v * raster.height * place.stepVY;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    const ScreenRect clip = ClipBox();
    const auto x0 = static_cast<int32_t>(std::max<double>(clip.left, std::floor(left)));
    const auto x1 = static_cast<int32_t>(std::min<double>(clip.right, std::ceil(right) + 1));
    const auto y0 = static_cast<int32_t>(std::max<double>(clip.top, std::floor(top)));
    const auto y1 = static_cast<int32_t>(std::min<double>(clip.bottom, std::ceil(bottom) + 1));
    if (x0 >= x1 || y0 >= y1)
        return;
    // Screen offsets to raster offsets.
    const double uPerX = place.stepVY / det, uPerY = -place.stepVX / det;
    const double vPerX = -place.stepUY / det, vPerY = place.stepUX / det;
    // Samples per axis: enough to meet each raster pixel under a pixel, at most 4.
    const int32_t n = std::clamp(static_cast<int32_t>(std::ceil(std::sqrt(1.0 / std::fabs(det)))), 1, 4);
    const auto ink = [&](double u, double v) {
        if (!(u >= 0 && v >= 0 && u < raster.width && v < raster.height))
            return false;
        const auto i = static_cast<int32_t>(u), j = static_cast<int32_t>(v);
        const bool set = (raster.bits[static_cast<size_t>(j) * static_cast<size_t>(raster.stride) +
                                      static_cast<size_t>(i >> 3)] &
                          (0x80 >> (i & 7))) != 0;
        return set == raster.inkIsSet;
    };
    spans_.clear();
    for (int32_t y = y0; y < y1; ++y) {
        int32_t runStart = -1;
        for (int32_t x = x0; x <= x1; ++x) {
            bool hit = false;
            for (int32_t a = 0; x < x1 && a < n && !hit; ++a) {
                const double sy = y - place.originY + (a + 0.5) / n - 0.5;
                for (int32_t b = 0; b < n && !hit; ++b) {
                    const double sx = x - place.originX + (b + 0.5) / n - 0.5;
                    hit = ink(sx * uPerX + sy * uPerY, sx * vPerX + sy * vPerY);
                }
            }
            if (hit && runStart < 0) {
                runStart = x;
            } else if (!hit && runStart >= 0) {
                spans_.push_back({y, runStart, x});
                runStart = -1;
            }
        }
    }
    if (spans_.empty())
        return;
    if (direct_ && image_.format() == QImage::Format_RGB32) {
        Begin();
        WriteSpans(colour);
        return;
    }
    Prepare(false);
    const QColor c = ToQColor(colour);
    for (const Span& span : spans_)
        painter_.fillRect(QRect(span.x0, span.y, span.x1 - span.x0, 1), c);
}

void QImageCanvas::FillRect(const ScreenRect& rect, uint32_t colour) {
    Prepare(false);
    painter_.setCompositionMode(QPainter::CompositionMode_Source);
    painter_.fillRect(QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top),
                      ToQColor(colour));
    painter_.setCompositionMode(ToComposition(applied_.op));
}

QFont QImageCanvas::ToQFont(const CanvasFont& font) {
    QFont f(QString::fromStdString(font.face));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(std::max(font.height, 1));
    return f;
}

void QImageCanvas::TextOut(int32_t x, int32_t y, std::string_view text, uint32_t colour) {
    Prepare(false);
    const QFont f = ToQFont(Font());
    painter_.save();
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter_.setFont(f);
    painter_.setPen(ToQColor(colour));
    painter_.translate(x, y);
    painter_.rotate(-Font().angle); // counter-clockwise on a Y-down screen
    painter_.drawText(QPointF(0, QFontMetrics(f).ascent()),
                      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    painter_.restore();
    dirty_ = true;
}

ScreenPoint QImageCanvas::TextExtent(std::string_view text) const {
    const QFontMetrics m(ToQFont(Font()));
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return {m.horizontalAdvance(s), m.height()};
}
