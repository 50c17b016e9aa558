// The hole detector on a full-HD frame and one matching pass of a dense board: the detector must
// keep up with the camera (under 100 ms a frame), a pass must answer within a couple of seconds.
#include "bench/PeakMemory.h"
#include "vision/HoleDetector.h"
#include "vision/HoleRegistration.h"

#include <benchmark/benchmark.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <random>
#include <vector>

namespace {

// A bright board with dark holes of 20..60 pixels radius, as 24-bit B, G, R bytes.
std::vector<uint8_t> HoleFrame(int width, int height, int holes) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(QColor(190, 190, 190));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40));
    std::mt19937 rng(3);
    for (int i = 0; i < holes; ++i) {
        // Whole-number radii from 20 to 59 pixels; the constant seed gives the same sequence on
        // each run.
        const double r = 20 + rng() % 40;
        // Keeps the whole hole at least 10 pixels inside the frame: at r = 20 and width 1920 the
        // random offset is 0 to 1859, so the centre lies between 30 and 1889. Both sides of the
        // frame must exceed 138 pixels, or the modulus for r = 59 is no longer positive.
        p.drawEllipse(QPointF(r + 10 + rng() % (width - 2 * static_cast<int>(r) - 20),
                              r + 10 + rng() % (height - 2 * static_cast<int>(r) - 20)),
                      r, r);
    }
    p.end();
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        // QImage pads each row to a multiple of 4 bytes while the output is packed, so rows are
        // fetched one by one. Red and blue change places on the way.
        const uint8_t* row = image.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            bytes[(static_cast<size_t>(y) * width + x) * 3 + 0] = row[x * 3 + 2];
            bytes[(static_cast<size_t>(y) * width + x) * 3 + 1] = row[x * 3 + 1];
            bytes[(static_cast<size_t>(y) * width + x) * 3 + 2] = row[x * 3 + 0];
        }
    }
    return bytes;
}

void BM_HoleDetector1080p(benchmark::State& state) {
    const std::vector<uint8_t> frame = HoleFrame(1920, 1080, static_cast<int>(state.range(0)));
    HoleDetector detector(1920, 1080);
    std::vector<DetectedHole> holes;
    for (auto _ : state) {
        // Emptied for each frame, so the count reported after the loop is the last frame's and not
        // a sum.
        holes.clear();
        detector.Detect(frame.data(), 0, 0, HoleFrameScale{}, 1, nullptr, holes);
        benchmark::DoNotOptimize(holes.data());
    }
    state.counters["holes"] = static_cast<double>(holes.size());
    state.counters["peakMB"] = PeakResidentMegabytes();
}
BENCHMARK(BM_HoleDetector1080p)->Arg(0)->Arg(12)->Unit(benchmark::kMillisecond);

// 500 project holes of four sizes on a 4 x 3 inch board; 40 of them seen, turned and shifted.
void BM_MainPass500x40(benchmark::State& state) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> ux(0.2, 4.2), uy(0.2, 3.2), noise(-0.0005, 0.0005);
    const double sizes[] = {0.028, 0.035, 0.042, 0.052};
    std::vector<ProjectHole> project;
    // Draws places until 500 lie more than 0.06 inch apart, centre to centre. That exceeds the
    // largest diameter, 0.052, so no two holes touch. Room cannot run out: 500 discs of radius
    // 0.06 cover at most 5.7 of the 12 square inches.
    while (project.size() < 500) {
        const ProjectHole h{sizes[rng() % 4], ux(rng), uy(rng)};
        bool clear = true;
        for (const ProjectHole& o : project) {
            clear = clear && std::hypot(o.x - h.x, o.y - h.y) > 0.06;
        }
        if (clear) {
            project.push_back(h);
        }
    }
    double cx = 0, cy = 0;
    for (const ProjectHole& h : project) {
        cx += h.x / 500;
        cy += h.y / 500;
    }
    const double a = 0.02, c = std::cos(a), s = std::sin(a);
    std::vector<DetectedHole> seen;
    for (const ProjectHole& h : project) {
        // Only holes near one corner count as seen, in list order and at most 40.
        if (h.x < 1.2 && h.y < 1.4 && seen.size() < 40) {
            DetectedHole d;
            // Turns the hole by 0.02 rad about the mean of all holes, then shifts it: one that
            // lies 1 inch right of the mean lands near cx + 1.05, cy - 0.05.
            d.x = cx + c * (h.x - cx) + s * (h.y - cy) + 0.05 + noise(rng);
            d.machineY = cy - s * (h.x - cx) + c * (h.y - cy) - 0.03 + noise(rng);
            d.radius = h.diameter / 2;
            d.votes = 20;
            seen.push_back(d);
        }
    }
    int accepted = 0;
    for (auto _ : state) {
        // A new context for each pass keeps earlier results out of it, so Init and the collecting
        // of holes are timed as well.
        AfrContext context;
        context.Init(0, project);
        context.CollectDetectedHoles(seen);
        AfrOutcome outcome;
        accepted += context.MainPass(&outcome) ? 1 : 0;
    }
    state.counters["seen"] = static_cast<double>(seen.size());
    // Averaged over the iterations: 1 means that every pass was accepted.
    state.counters["accepted"] = benchmark::Counter(accepted, benchmark::Counter::kAvgIterations);
    state.counters["peakMB"] = PeakResidentMegabytes();
}
BENCHMARK(BM_MainPass500x40)->Unit(benchmark::kMillisecond);

} // namespace
