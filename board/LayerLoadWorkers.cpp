#include "board/LayerLoadWorkers.h"

#include "base/Memory.h"
#include "base/StopFlag.h"
#include "board/LayerDocument.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <thread>

namespace {

std::atomic<int64_t> g_rasterisations{0};

struct Slot {
    LayerRasterJob job;
    LayerRasterResult result;
    bool done = false;
    bool taken = false;
};

struct Pool {
    std::mutex lock;
    std::condition_variable finished;
    std::vector<Slot> jobs;
    std::vector<size_t> order; // of the jobs, the largest file first
    size_t next = 0;
    std::vector<std::thread> threads;
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

void WorkerLoop(Pool& pool) {
    for (;;) {
        size_t index;
        LayerRasterJob job;
        {
            std::lock_guard guard(pool.lock);
            if (pool.next >= pool.order.size())
                return;
            index = pool.order[pool.next++];
            job = pool.jobs[index].job;
        }
        LayerRasterResult result;
        if (!GlobalStopFlag.load())
            result = RasteriseLayer(job, true);
        {
            std::lock_guard guard(pool.lock);
            pool.jobs[index].result = std::move(result);
            pool.jobs[index].done = true;
        }
        pool.finished.notify_all();
    }
}

void JoinAll(Pool& pool) {
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(pool.lock);
        threads.swap(pool.threads);
    }
    for (auto& t : threads)
        t.join();
}

} // namespace

int64_t LayerRasterisationCount() {
    return g_rasterisations.load();
}

int32_t ThumbnailSide(int32_t pixels, double scale) {
    const double side = std::trunc(pixels * scale);
    return side >= 1 && side <= 16384 ? static_cast<int32_t>(side) : 0;
}

QImage MakeGreyThumbnail(const uint8_t* bits, int32_t width, int32_t height, int32_t stride,
                         int32_t thumbWidth, int32_t thumbHeight) {
    if (bits == nullptr || width <= 0 || height <= 0 || thumbWidth < 1 || thumbHeight < 1 ||
        thumbWidth > 16384 || thumbHeight > 16384)
        return {};
    QImage mono;
    if (stride % 4 == 0) {
        mono = QImage(bits, width, height, stride, QImage::Format_Mono);
    } else {
        mono = QImage(width, height, QImage::Format_Mono);
        const size_t used = static_cast<size_t>((width + 7) / 8);
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(mono.scanLine(y), bits + static_cast<size_t>(y) * stride, used);
    }
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    const int32_t sampleW = std::min(width, thumbWidth * 4);
    const int32_t sampleH = std::min(height, thumbHeight * 4);
    const QImage sampled = mono.scaled(sampleW, sampleH, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                               .convertToFormat(QImage::Format_Grayscale8);
    return sampled.scaled(thumbWidth, thumbHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

LayerRasterResult RasteriseLayer(const LayerRasterJob& job, bool pack) {
    LayerRasterResult r;
    r.raster = std::make_unique<GerberRaster>();
    // A mechanical layer has no margin, and its outline keeps its whole stroke as drawn (a centre
    // line of one dot lost half the stroke on every side).
    const bool mechanical = job.kind == kLayerMechanical;
    r.raster->Init(job.fileName, job.borderFlag != 0 || mechanical, job.kind == 9 || job.kind == 21);
    g_rasterisations.fetch_add(1);
    // Options: the first load option, the second as bits.
    r.ok = r.raster->LoadAndRender(job.dpi, 0, &r.rows, false, job.optionA != 0, job.optionB);
    if (r.ok && job.thumbnailScale > 0)
        r.thumbnail = MakeGreyThumbnail(r.rows.bits.data(), r.rows.width, r.rows.height, r.rows.stride,
                                        ThumbnailSide(r.rows.width, job.thumbnailScale),
                                        ThumbnailSide(r.rows.height, job.thumbnailScale));
    const int64_t bytes = static_cast<int64_t>(r.rows.stride) * r.rows.height;
    if (r.ok && pack && bytes > 0 && bytes <= static_cast<int64_t>(r.rows.bits.size()) &&
        r.packed.Pack(r.rows.bits.data(), static_cast<uint32_t>(bytes), static_cast<uint32_t>(r.rows.stride)))
        FreeList(r.rows.bits);
    return r;
}

void StartLayerRasterJobs(const std::vector<LayerRasterJob>& jobs, int32_t threads) {
    Pool& pool = ThePool();
    JoinAll(pool);
    {
        std::lock_guard guard(pool.lock);
        pool.jobs.clear();
        pool.next = 0;
        std::vector<uintmax_t> sizes;
        for (const auto& job : jobs) {
            const bool known =
                std::any_of(pool.jobs.begin(), pool.jobs.end(), [&](const Slot& s) { return s.job == job; });
            if (!known) {
                pool.jobs.push_back(Slot{job, {}, false, false});
                std::error_code ec;
                const uintmax_t size = std::filesystem::file_size(job.fileName, ec);
                sizes.push_back(ec ? 0 : size);
            }
        }
        // A layer takes about as long as its file is large: the longest ones start first, so a
        // few workers finish as soon as many would and fewer layers are drawn at the same time.
        pool.order.resize(pool.jobs.size());
        std::iota(pool.order.begin(), pool.order.end(), size_t{0});
        std::stable_sort(pool.order.begin(), pool.order.end(),
                         [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    }
    // Each layer being drawn holds its file, draw list and unpacked raster: more workers than this
    // raise the load's peak by tens of MB and gain nothing, the largest layer setting the pace.
    constexpr int32_t kMostWorkers = 4;
    const int32_t cores = std::max(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
    const int32_t wanted = std::min<int32_t>(threads > 0 ? threads : std::min(cores, kMostWorkers),
                                             static_cast<int32_t>(pool.jobs.size()));
    std::lock_guard guard(pool.lock);
    for (int32_t i = 0; i < wanted; ++i)
        pool.threads.emplace_back(WorkerLoop, std::ref(pool));
}

std::optional<LayerRasterResult> TakeLayerRasterResult(const LayerRasterJob& job) {
    Pool& pool = ThePool();
    std::unique_lock guard(pool.lock);
    const auto it = std::find_if(pool.jobs.begin(), pool.jobs.end(),
                                 [&](const Slot& s) { return !s.taken && s.job == job; });
    if (it == pool.jobs.end())
        return std::nullopt;
    const size_t index = static_cast<size_t>(it - pool.jobs.begin());
    pool.finished.wait(guard, [&] { return pool.jobs[index].done; });
    pool.jobs[index].taken = true;
    return std::move(pool.jobs[index].result);
}

void WaitForLayerWorkers() {
    JoinAll(ThePool());
}

void DiscardLayerRasterJobs() {
    Pool& pool = ThePool();
    JoinAll(pool);
    std::lock_guard guard(pool.lock);
    pool.jobs.clear();
    pool.order.clear();
    pool.next = 0;
}
