/*
 * Rasterises layers on worker threads and hands each finished result to the caller that asks for
 * it. StartLayerRasterJobs fills one shared pool with slots and starts the workers, which claim
 * slots, run ReadLayer outside the lock and store the result; TakeLayerRasterResult waits for a
 * slot and moves its result out. A deferred job is parsed and measured and its text kept packed,
 * so that PaintDeferredRaster can paint it later without the file. One mutex guards the slots,
 * their order and the thread list. A new announcement drops the slots of the previous one, so
 * results still wanted must be taken first.
 */
#include "board/LayerLoadWorkers.h"

#include "base/Deflate.h"
#include "base/Memory.h"
#include "base/StopFlag.h"
#include "board/LayerDocument.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <thread>

namespace {

std::atomic<int64_t> g_rasterisations{0};

// One announced job. The worker sets done once the result is stored; taken marks a result that was
// moved out, so a second request for the same job finds nothing.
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

// The pool lives until the program exits. Its threads must be joined before that, by
// WaitForLayerWorkers or DiscardLayerRasterJobs, because destroying a joinable std::thread ends
// the process.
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
            // Advancing next under the lock gives each slot to one worker. The job is copied out
            // so that the long work below runs without the lock.
            index = pool.order[pool.next++];
            job = pool.jobs[index].job;
        }
        LayerRasterResult result;
        // After a stop the remaining slots are still claimed and marked done, with an empty result
        // (ok false, no raster). Skipping them instead would leave TakeLayerRasterResult waiting
        // for ever.
        if (!GlobalStopFlag.load())
            result = ReadLayer(job);
        {
            std::lock_guard guard(pool.lock);
            pool.jobs[index].result = std::move(result);
            pool.jobs[index].done = true;
        }
        // Callers may be waiting for different slots, so all are woken and each checks its own
        // done flag.
        pool.finished.notify_all();
    }
}

void JoinAll(Pool& pool) {
    std::vector<std::thread> threads;
    {
        // The threads are moved out under the lock but joined without it: a worker needs the lock
        // to store its result and to see that the queue is empty, so joining while holding it
        // would deadlock.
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

// The range is tested before the cast, so a huge or NaN product gives 0 instead of an undefined
// conversion. 9999 pixels at 0.01 give 99; 50 pixels give 0.5, hence 0, which MakeGreyThumbnail
// answers with a null image.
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
        // QImage aligns its own rows to 4 bytes, so rows of another stride are copied one at a
        // time. Only the bytes that hold pixels are taken: 9 pixels use (9 + 7) / 8 = 2 bytes.
        mono = QImage(width, height, QImage::Format_Mono);
        const size_t used = static_cast<size_t>((width + 7) / 8);
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(mono.scanLine(y), bits + static_cast<size_t>(y) * stride, used);
    }
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    // Four samples per thumbnail pixel and side are enough for the averaging: a raster 10000 wide
    // with a thumbnail of 200 is first sampled to 800. A raster smaller than that is not enlarged
    // here.
    const int32_t sampleW = std::min(width, thumbWidth * 4);
    const int32_t sampleH = std::min(height, thumbHeight * 4);
    const QImage sampled = mono.scaled(sampleW, sampleH, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                               .convertToFormat(QImage::Format_Grayscale8);
    return sampled.scaled(thumbWidth, thumbHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

namespace {

// A layer rasteriser set up as the job asks.
std::unique_ptr<GerberRaster> RasteriserFor(const LayerRasterJob& job) {
    auto raster = std::make_unique<GerberRaster>();
    // A mechanical layer has no margin, and its outline keeps its whole stroke as drawn (a centre
    // line of one dot lost half the stroke on every side).
    const bool mechanical = job.kind == kLayerMechanical;
    raster->Init(job.fileName, job.borderFlag != 0 || mechanical, job.kind == 9 || job.kind == 21);
    return raster;
}

// The file's text; false when it cannot be read or does not fit the memory budget (held twice
// while it is parsed: here and by the parser).
bool ReadWholeFile(const std::string& name, std::string& text) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(name, ec);
    // The size limit keeps the length within the int32_t that DeferredRaster stores. It is tested
    // again after reading, as the file may have grown in between.
    if (ec || size >= 0x7FFFFFF0u || !FitsMemoryBudget(2 * static_cast<int64_t>(size)))
        return false;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr)
        return false;
    text.clear();
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok && text.size() < 0x7FFFFFF0u;
}

} // namespace

LayerRasterResult RasteriseLayer(const LayerRasterJob& job, bool pack) {
    LayerRasterResult r;
    r.raster = RasteriserFor(job);
    g_rasterisations.fetch_add(1);
    // Options: the first load option, the second as bits.
    r.ok = r.raster->LoadAndRender(job.dpi, 0, &r.rows, false, job.optionA != 0, job.optionB);
    if (r.ok && job.thumbnailScale > 0)
        r.thumbnail = MakeGreyThumbnail(r.rows.bits.data(), r.rows.width, r.rows.height, r.rows.stride,
                                        ThumbnailSide(r.rows.width, job.thumbnailScale),
                                        ThumbnailSide(r.rows.height, job.thumbnailScale));
    // The thumbnail above needs the plain bits, so packing comes after it. The bits are freed only
    // when Pack succeeds; otherwise the result stays ok and carries them unpacked.
    const int64_t bytes = static_cast<int64_t>(r.rows.stride) * r.rows.height;
    if (r.ok && pack && bytes > 0 && bytes <= static_cast<int64_t>(r.rows.bits.size()) &&
        r.packed.Pack(r.rows.bits.data(), static_cast<uint32_t>(bytes), static_cast<uint32_t>(r.rows.stride)))
        FreeList(r.rows.bits);
    return r;
}

LayerRasterResult ReadLayer(const LayerRasterJob& job) {
    std::string text;
    if (!job.deferRaster || !ReadWholeFile(job.fileName, text))
        return RasteriseLayer(job, true); // it says why the file cannot be read or is refused
    LayerRasterResult r;
    r.raster = RasteriserFor(job);
    // A deferred layer is counted here, when it is read; PaintDeferredRaster does not count it
    // again.
    g_rasterisations.fetch_add(1);
    const bool strokeInversion = job.optionA != 0;
    r.ok = r.raster->LoadFromMemory(text, job.dpi, 0, false, strokeInversion, job.optionB) &&
           r.raster->Measure(false, strokeInversion);
    if (!r.ok)
        return r;
    // What the painting would have freed: the layer keeps its primitives.
    if (Gerber* gerber = r.raster->GetGerber())
        gerber->ReleaseDrawData();
    auto deferred = std::make_shared<DeferredRaster>();
    deferred->job = job;
    deferred->textLength = static_cast<int32_t>(text.size());
    deferred->width = r.raster->width;
    deferred->height = r.raster->height;
    deferred->stride = r.raster->stride;
    void* packed = nullptr;
    int32_t packedLength = 0;
    if (!text.empty() && PackMemory(text.data(), deferred->textLength, &packed, &packedLength) == 1) {
        const auto* bytes = static_cast<const uint8_t*>(packed);
        deferred->packedText.assign(bytes, bytes + packedLength);
    }
    MemFreeAndNull(&packed);
    // The size is filled in although there are no bits yet, so the layer can be laid out before it
    // is painted.
    r.rows.width = r.raster->width;
    r.rows.height = r.raster->height;
    r.rows.stride = r.raster->stride;
    r.deferred = std::move(deferred);
    return r;
}

PackedRaster PaintDeferredRaster(const DeferredRaster& deferred) {
    PackedRaster packed;
    void* text = nullptr;
    int32_t length = 0;
    if (deferred.textLength > 0 &&
        UnpackMemoryExact(deferred.packedText.data(), static_cast<int32_t>(deferred.packedText.size()),
                          deferred.textLength, &text, &length) != 1)
        return packed;
    const std::string_view content(static_cast<const char*>(text), static_cast<size_t>(length));
    const std::unique_ptr<GerberRaster> raster = RasteriserFor(deferred.job);
    MonoRows rows;
    const bool strokeInversion = deferred.job.optionA != 0;
    const bool ok =
        raster->LoadFromMemory(content, deferred.job.dpi, 0, false, strokeInversion, deferred.job.optionB) &&
        raster->Render(false, strokeInversion, &rows);
    // content is a view into this buffer, so it may be freed only after loading and rendering are
    // over.
    MemFreeAndNull(&text);
    const int64_t bytes = static_cast<int64_t>(rows.stride) * rows.height;
    // The layer was laid out with the measured size, so a painting of any other size is dropped
    // and the result stays empty.
    if (ok && rows.width == deferred.width && rows.height == deferred.height &&
        rows.stride == deferred.stride && bytes > 0 && bytes <= static_cast<int64_t>(rows.bits.size()))
        packed.Pack(rows.bits.data(), static_cast<uint32_t>(bytes), static_cast<uint32_t>(rows.stride));
    return packed;
}

void StartLayerRasterJobs(const std::vector<LayerRasterJob>& jobs, int32_t threads) {
    Pool& pool = ThePool();
    // Workers of an earlier announcement index into pool.jobs, so they must have ended before it
    // is cleared. The call therefore blocks until their remaining jobs are done.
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
                // Pushed together with the slot, so sizes and pool.jobs share their indices. A
                // file whose size cannot be read counts as 0 and goes last: sizes 10, 500 and 0
                // give the order 1, 0, 2.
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
    // The cap applies only when no thread count is given, and there are never more workers than
    // jobs: 16 cores and 2 jobs start 2 threads.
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
    // The wait releases the lock, without which the worker could not store the result.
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
