#pragma once
// Gerber layers of a project rasterised on worker threads. The project reader announces the
// layers it is about to load; threads rasterise them while the reader goes on, and each layer
// document takes its finished raster instead of rasterising again. Each job has its own result
// slot, so what a document gets never depends on which thread ran first. The threads stop taking
// jobs once GlobalStopFlag is set.
#include "board/PackedRaster.h"
#include "formats/GerberRaster.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a rasterisation depends on; equal jobs give equal rasters (painted at once or later).
struct LayerRasterJob {
    std::string fileName;
    int32_t kind = 2;
    uint8_t optionA = 0;
    int32_t borderFlag = 0;
    uint8_t optionB = 0;
    double dpi = 1000.0;
    // Thumbnail pixels per raster pixel (thumbnail size / desk width in dots); 0 for none.
    double thumbnailScale = 0;
    // The layer is read and measured, its raster painted when it is first needed (DeferredRaster).
    bool deferRaster = false;
    bool operator==(const LayerRasterJob& o) const {
        return fileName == o.fileName && kind == o.kind && optionA == o.optionA &&
               borderFlag == o.borderFlag && optionB == o.optionB && dpi == o.dpi &&
               thumbnailScale == o.thumbnailScale;
    }
};

// What paints a layer's raster later: the job and the file's text as it was read, packed (the file
// may change or go, an embedded file's copy is removed after the load).
struct DeferredRaster {
    LayerRasterJob job;
    std::vector<uint8_t> packedText;
    int32_t textLength = 0;
    int32_t width = 0, height = 0, stride = 0;
};

struct LayerRasterResult {
    std::unique_ptr<GerberRaster> raster;
    MonoRows rows; // without bits when they were packed or not painted yet
    PackedRaster packed;
    QImage thumbnail; // made with the raster when the job asked for one
    // Set for a deferred job: rows has the raster's size, no bits.
    std::shared_ptr<const DeferredRaster> deferred;
    bool ok = false;
};

// Grey picture of a 1-bit raster (set pixels dark) of the given size: the raster is sampled
// down to a few times that size, then averaged. Null for sizes below 1 or above 16384.
QImage MakeGreyThumbnail(const uint8_t* bits, int32_t width, int32_t height, int32_t stride,
                         int32_t thumbWidth, int32_t thumbHeight);
// The thumbnail size of a raster side: trunc(pixels x scale).
int32_t ThumbnailSide(int32_t pixels, double scale);

// Rasterises on the calling thread (counted); with pack, the rows' bits are handed over packed
// (the thumbnail is made first).
LayerRasterResult RasteriseLayer(const LayerRasterJob& job, bool pack = false);
// For a job with deferRaster: reads and measures the layer on the calling thread (counted) without
// painting it; the result's deferred paints it. Any other job: RasteriseLayer with pack.
LayerRasterResult ReadLayer(const LayerRasterJob& job);
// The raster of a deferred layer, packed, as RasteriseLayer paints it; empty when it fails.
PackedRaster PaintDeferredRaster(const DeferredRaster& deferred);

// Queues the jobs (duplicates once), the largest files first, and starts up to `threads` workers
// (0: one per core, at most four); they hand their rows over packed.
void StartLayerRasterJobs(const std::vector<LayerRasterJob>& jobs, int32_t threads = 0);
// The finished result of an announced job, waiting for it when it is still running; nothing when
// the job was not announced or was taken already.
std::optional<LayerRasterResult> TakeLayerRasterResult(const LayerRasterJob& job);
// Joins the workers of the announced jobs.
void WaitForLayerWorkers();
// Joins the workers and frees every result nobody took.
void DiscardLayerRasterJobs();
