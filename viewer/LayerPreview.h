#pragma once
// One production file (Gerber layer, Excellon drill file or placement list) read at 100 dots per
// inch and drawn scaled into any canvas rectangle: the thumbnails of the import dialogs and each
// layer of the layer viewer. Every draw installs the preview's own view and restores the live one.
#include "board/ViewState.h"
#include "formats/Excellon.h"
#include "pnp/ComponentList.h"

#include <cstdint>
#include <memory>
#include <string>

class Canvas;
class GerberRaster;
class KeyedArray;
class PrimitiveList;
class PlotContext;

// Minimum X, maximum X, minimum Y, maximum Y in preview dots.
struct PreviewExtent {
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool Valid() const { return maxX > minX && maxY > minY; }
    void Unite(const PreviewExtent& e);
};

class LayerPreview {
public:
    static constexpr double kPreviewDpi = 100.0;

    LayerPreview();
    ~LayerPreview();
    LayerPreview(const LayerPreview&) = delete;
    LayerPreview& operator=(const LayerPreview&) = delete;

    // mirror: bit 0 negates X, bit 1 negates Y.
    bool LoadGerber(const std::string& path, int32_t mirror);
    // A given reader is taken over (freed on failure).
    bool LoadDrill(const std::string& path, std::unique_ptr<ExcellonReader> reader, int32_t mirror);
    bool LoadPlacement(const std::string& path, std::unique_ptr<ComponentListReader> list, int32_t mirror,
                       int32_t unitsMode);

    // Fits the content (or `extent`) into 0,0..width,height with a 2.5 % margin; false when nothing
    // can be drawn.
    bool Draw(Canvas* canvas, int32_t width, int32_t height, int32_t kind, const PreviewExtent* extent,
              int32_t showFlags);
    // Draws through the caller's view (scale and scroll are the caller's). clip: left, top, right,
    // bottom in dots, or null.
    bool DrawInView(Canvas* canvas, const ViewState& view, const int32_t* clip, int32_t kind,
                    const PreviewExtent* extent, int32_t showFlags);

    // One line: "copper: %.1f cm2" or "tools: %i, holes: %i"; false when nothing to report.
    bool GetStatistics(std::string& text) const;
    bool GetCopperArea(double& area, std::string* text) const;
    void Release();

    // Hands the drill reader or placement list back to the caller (for a reload) and detaches it.
    std::unique_ptr<ExcellonReader> TakeDrill();
    std::unique_ptr<ComponentListReader> TakePlacement();

    // The Gerber layer's primitive list as its file was parsed; reread holds the file read again
    // when an edit changed the plot's list. Null when there is none.
    const PrimitiveList* ParsedPrimitives(std::unique_ptr<GerberRaster>& reread) const;

    PlotContext* Plot() { return plot_.get(); }
    const PlotContext* Plot() const { return plot_.get(); }
    GerberRaster* Raster() { return raster_.get(); }
    const GerberRaster* Raster() const { return raster_.get(); }
    ExcellonReader* Drill() { return drill_.get(); }
    const ExcellonReader* Drill() const { return drill_.get(); }
    ComponentListReader* Placement() { return placement_.get(); }
    const ComponentListReader* Placement() const { return placement_.get(); }

    std::string fileName;
    ViewState view{};
    PreviewExtent extent;
    double previewDpi = kPreviewDpi;
    int32_t kind = 0;
    bool loaded = false;
    bool isDrill = false;
    bool toolTableMissing = false;
    bool isPlacement = false;
    // What the import browser says about the file beside its picture ("the file ends before its
    // end code", a placement list's warnings); after a failed load, why it failed. Empty when
    // nothing is wrong.
    std::string problem;

private:
    bool MakePlainPlot(const std::string& path);
    void Fail();

    std::string gerberPath_;
    uint32_t gerberOptions_ = 0;
    const PrimitiveList* parsedList_ = nullptr; // the plot's list as parsed, until an edit changes it
    int32_t parsedListChange_ = 0;
    std::unique_ptr<GerberRaster> raster_;
    std::unique_ptr<PlotContext> plot_;
    std::unique_ptr<ExcellonReader> drill_;
    std::unique_ptr<ComponentListReader> placement_;
};

// Why no loader took a file, in the operator's words: "not a Gerber or Excellon file", "the file
// ends before its end code", or the refusal of a file read as a placement list.
std::string UnreadableFileReason(const std::string& path, const std::string& placementRefusal);
// True when the file's last 4 KiB hold the end code of its kind (Gerber M02 or M00, Excellon M30
// or M00).
bool FileHasEndCode(const std::string& path, bool drill);

// The union of the loaded previews' extents (invalid when none).
template <typename Range> PreviewExtent UnionExtent(const Range& previews, bool withoutDrills = false) {
    PreviewExtent u{1e300, -1e300, 1e300, -1e300};
    for (const LayerPreview* p : previews)
        if (p != nullptr && p->loaded && !(withoutDrills && p->isDrill))
            u.Unite(p->extent);
    return u;
}
