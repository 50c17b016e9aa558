#pragma once
// An RGB32 picture kept as runs of equal pixels, row by row, for a large picture of few colours
// that is read a small part at a time: the simulated camera's board picture is the desk's, the
// board's and the layers' colours, a tenth of its pixels' bytes or less as runs. A picture whose
// runs would take over half its pixels' bytes (a photograph) keeps its pixels.
#include <QImage>
#include <QRect>

#include <cstdint>
#include <functional>
#include <vector>

class RunPicture {
public:
    RunPicture() = default;
    // The pixels of an RGB32 image (any other format is taken as converted to RGB32).
    explicit RunPicture(const QImage& image);
    // A width x height picture painted a band of at most bandRows rows at a time: `paint` fills the
    // band (RGB32, its rows `top` on) and its runs are taken before the next band is painted, so
    // the pixels of the whole picture are never held at once.
    RunPicture(int32_t width, int32_t height, int32_t bandRows,
               const std::function<void(QImage& band, int32_t top)>& paint);

    bool IsNull() const { return width_ <= 0 || height_ <= 0; }
    bool HoldsRuns() const { return pixels_.isNull() && !IsNull(); }
    QRect Rect() const { return {0, 0, width_, height_}; }
    // The pixels of `part` (cut to the picture) as an RGB32 image; null when nothing is left.
    QImage Copy(const QRect& part) const;
    // Bytes held (the runs and the row index).
    size_t Bytes() const {
        return runs_.size() * sizeof(Run) + rowStart_.size() * sizeof(uint32_t) +
               static_cast<size_t>(pixels_.sizeInBytes());
    }

private:
    // Appends a row's runs (rowStart_ first).
    void AppendRow(const uint32_t* row);
    // The rows [0, rows) of the runs as pixels.
    QImage RunRows(int32_t rows) const;

    struct Run {
        uint32_t colour;
        int32_t end; // one past the run's last column
    };
    int32_t width_ = 0, height_ = 0;
    std::vector<Run> runs_;
    std::vector<uint32_t> rowStart_; // each row's first run, and one past the last row's runs
    QImage pixels_;                  // instead of the runs, when they would take more
};
