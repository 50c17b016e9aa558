/*
 * Keeps a picture in memory as horizontal runs of one colour, or as plain pixels when the runs
 * would take more than half the pixels' bytes. One constructor takes a finished image, the other
 * has the picture painted band by band and may switch from runs to pixels midway. A non-null
 * pixels_ marks the pixel form, and Copy reads from whichever form is held.
 */
#include "mainwindow/RunPicture.h"

#include <QPainter>

#include <algorithm>

namespace {
// The runs of equal pixels in a row of w pixels.
size_t RunsInRow(const uint32_t* row, int32_t w) {
    // One run more than there are colour changes, the same count AppendRow produces: A A B B B
    // gives 2.
    size_t runs = w > 0 ? 1 : 0;
    for (int32_t x = 1; x < w; ++x)
        runs += row[x] != row[x - 1] ? 1 : 0;
    return runs;
}
} // namespace

RunPicture::RunPicture(const QImage& image) {
    // The row casts below need 32-bit pixels, which this format guarantees.
    const QImage rgb =
        image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull())
        return;
    const int32_t w = rgb.width(), h = rgb.height();
    width_ = w;
    height_ = h;
    // Runs over half the pixels' bytes: the pixels are kept. The runs are counted first, so their
    // room is taken once at its size (grown in steps, it took twice that beside the picture).
    const auto most = static_cast<size_t>(rgb.sizeInBytes()) / 2 / sizeof(Run);
    size_t total = 0;
    // Counting stops at the first row that passes the limit, since the pixels are kept from then
    // on.
    for (int32_t y = 0; y < h && total <= most; ++y)
        total += RunsInRow(reinterpret_cast<const uint32_t*>(rgb.constScanLine(y)), w);
    if (total > most) {
        pixels_ = rgb;
        return;
    }
    runs_.reserve(total);
    rowStart_.reserve(static_cast<size_t>(h) + 1);
    for (int32_t y = 0; y < h; ++y)
        AppendRow(reinterpret_cast<const uint32_t*>(rgb.constScanLine(y)));
    // The closing entry lets row y end at rowStart_[y + 1], for the last row too.
    rowStart_.push_back(static_cast<uint32_t>(runs_.size()));
}

// Bands are painted from top to bottom. The band is not cleared beforehand and may still hold the
// previous one's pixels, so paint has to fill all of it.
RunPicture::RunPicture(int32_t width, int32_t height, int32_t bandRows,
                       const std::function<void(QImage& band, int32_t top)>& paint) {
    if (width <= 0 || height <= 0 || bandRows <= 0)
        return;
    QImage band(width, std::min(bandRows, height), QImage::Format_RGB32);
    if (band.isNull())
        return;
    width_ = width;
    height_ = height;
    const size_t most = static_cast<size_t>(width) * static_cast<size_t>(height) * 4 / 2 / sizeof(Run);
    rowStart_.reserve(static_cast<size_t>(height) + 1);
    for (int32_t top = 0; top < height; top += bandRows) {
        const int32_t rows = std::min(bandRows, height - top);
        // Only the last band can be shorter: height 250 in bands of 100 gives 100, 100 and 50.
        if (band.height() != rows)
            band = QImage(width, rows, QImage::Format_RGB32);
        paint(band, top);
        if (pixels_.isNull()) {
            for (int32_t y = 0; y < rows; ++y)
                AppendRow(reinterpret_cast<const uint32_t*>(band.constScanLine(y)));
            if (runs_.size() <= most)
                continue;
            // Runs over half the pixels' bytes: the pixels are kept, those of the rows so far too.
            rowStart_.push_back(static_cast<uint32_t>(runs_.size()));
            // RunRows reads the closing entry just added, and must run before the runs are
            // dropped.
            const QImage done = RunRows(top + rows);
            runs_ = {};
            rowStart_ = {};
            pixels_ = QImage(width, height, QImage::Format_RGB32);
            // A failed allocation leaves an empty picture rather than a half-filled one.
            if (pixels_.isNull() || done.isNull()) {
                *this = RunPicture();
                return;
            }
            QPainter(&pixels_).drawImage(0, 0, done);
            continue;
        }
        QPainter(&pixels_).drawImage(0, top, band);
    }
    if (pixels_.isNull()) {
        rowStart_.push_back(static_cast<uint32_t>(runs_.size()));
        runs_.shrink_to_fit();
    }
}

// Needs width_ set first. Run ends are exclusive and runs never cross rows: A A B B B is stored as
// (A, 2), (B, 5).
void RunPicture::AppendRow(const uint32_t* row) {
    rowStart_.push_back(static_cast<uint32_t>(runs_.size()));
    int32_t x = 0;
    while (x < width_) {
        const uint32_t colour = row[x];
        int32_t end = x + 1;
        while (end < width_ && row[end] == colour)
            ++end;
        runs_.push_back({colour, end});
        x = end;
    }
}

QImage RunPicture::RunRows(int32_t rows) const {
    QImage out(width_, rows, QImage::Format_RGB32);
    if (out.isNull())
        return {};
    for (int32_t y = 0; y < rows; ++y) {
        auto* to = reinterpret_cast<uint32_t*>(out.scanLine(y));
        int32_t x = 0;
        for (uint32_t i = rowStart_[static_cast<size_t>(y)]; i < rowStart_[static_cast<size_t>(y) + 1]; ++i) {
            std::fill(to + x, to + runs_[i].end, runs_[i].colour);
            x = runs_[i].end;
        }
    }
    return out;
}

// The part is clipped to the picture, so the result can be smaller than asked for, and is null
// when nothing overlaps.
QImage RunPicture::Copy(const QRect& part) const {
    const QRect r = part.intersected(Rect());
    if (r.isEmpty())
        return {};
    if (!pixels_.isNull())
        return pixels_.copy(r);
    QImage out(r.size(), QImage::Format_RGB32);
    if (out.isNull())
        return {};
    for (int32_t y = r.top(); y <= r.bottom(); ++y) {
        auto* to = reinterpret_cast<uint32_t*>(out.scanLine(y - r.top()));
        // With runs ending at 2, 5 and 9, column 5 belongs to the run ending at 9, hence the
        // search for the first end beyond the column.
        const Run* first = runs_.data() + rowStart_[static_cast<size_t>(y)];
        const Run* last = runs_.data() + rowStart_[static_cast<size_t>(y) + 1];
        // The run holding the part's first column.
        const Run* run =
            std::upper_bound(first, last, r.left(), [](int32_t x, const Run& v) { return x < v.end; });
        for (int32_t x = r.left(); x <= r.right() && run != last; ++run) {
            // QRect::right() is the last column inside, so one is added to match the exclusive run
            // ends.
            const int32_t end = std::min(run->end, r.right() + 1);
            std::fill(to + (x - r.left()), to + (end - r.left()), run->colour);
            x = end;
        }
    }
    return out;
}
