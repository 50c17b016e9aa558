#pragma once
// The content of one loaded layer file and everything derived from it: the 1-bit raster of a
// Gerber file with its rasteriser, the layer's plots, a grey thumbnail, or the attached drill
// reader, G-code program, vector text or component list. Several project objects may show one
// document (copies of a board share it), so a file is read and rasterised once; a document
// remembers the project generation in which it was last loaded or saved.
//
// Units: dots of the view's raster (1/DPI inch, Y down); screen values in pixels.
#include "board/Canvas.h"
#include "board/LayerAttachments.h"
#include "board/PlotContext.h"
#include "board/ViewState.h"
#include "formats/Excellon.h"
#include "formats/GerberRaster.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class TaggedRecordStream;

// LayerKind: the kind of content of a document and of the objects that show it.
enum LayerKind : int32_t {
    kLayerNone = -1,
    kLayerGerber = 2,
    kLayerDrill = 3,
    kLayerGcode = 4,
    kLayerMechanical = 5, // Gerber without border margin, drawn with the cut tool
    kLayerImage = 6,
    kLayerVectorText = 8,
    kLayerComponents = 20,
};
// Kinds rasterised from a Gerber file: 2, 5 and 9 to 22.
bool IsRasterLayerKind(int32_t kind);

// A 1-bit image handed in instead of a file: rows of stride bytes, MSB = leftmost pixel.
struct RawImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    const uint8_t* bits = nullptr;
    double resolutionX = 1000.0; // dots per inch
    double resolutionY = 1000.0;
};

// The dispensing jobs' dot layout of a stencil layer's primary plot, installed by them at start-up
// (unset: layers carry no dots). toolsChanged says whether the plot's dots are stale; updatePaths
// rebuilds them and returns the number of dots.
struct DispenserLayoutHooks {
    bool (*toolsChanged)(const PlotContext& plot) = nullptr;
    int32_t (*updatePaths)(PlotContext& plot) = nullptr;
};
extern DispenserLayoutHooks DispenserLayout;

class LayerDocument {
public:
    static constexpr int32_t kWorkSlots = 93;
    static constexpr size_t kNameLimit = 512;

    LayerDocument() { Init(); }
    ~LayerDocument() { Release(); }
    LayerDocument(const LayerDocument&) = delete;
    LayerDocument& operator=(const LayerDocument&) = delete;

    void Init();
    // Frees rasters, plots, thumbnail and attached content; the fields keep their values.
    void Release();

    // ---- loading and attaching (1 / true on success)
    int32_t Load(const std::string& fileName, int32_t thumbnailSize, int32_t kind, uint8_t optionA,
                 uint8_t stencil, int32_t borderFlag, uint8_t optionB);
    // From the file (through QImage) or, with raw, from the description. 0 when the bitmap cannot
    // be read or the plot cannot be made.
    int32_t LoadImage(const std::string& fileName, int32_t thumbnailSize, int32_t kind, const RawImage* raw);
    bool AttachPnpList(double x, double y, std::unique_ptr<ComponentListSource> list);
    bool AttachDrill(double x, double y, std::unique_ptr<ExcellonReader> reader);
    bool AttachGCode(double x, double y, std::unique_ptr<LayerGcodeProgram> program);
    bool AttachVectorText(double x, double y, std::unique_ptr<LayerVectorText> text);
    void ReplacePnpList(std::unique_ptr<ComponentListSource> list);
    void ReplaceDrill(std::unique_ptr<ExcellonReader> reader);
    void ReplaceGCode(std::unique_ptr<LayerGcodeProgram> program);
    void ReplaceVectorText(std::unique_ptr<LayerVectorText> text);
    bool ReleasePnpList();
    bool ReleaseDrill();
    bool ReleaseGCode();
    bool ReleaseVectorText();
    bool ReleasePrimaryRaster();
    bool ReleaseSecondaryRaster();
    void ReleasePrimaryPlot();
    void ReleaseSecondaryPlot();
    bool ReleaseThumbnail();
    void ClearRasterWidth() { rasterWidth = 0; }
    void SetImageResolution(double dotsPerInch);
    void SetDispenserData(void* data);
    int32_t GetPrimitiveCount() const;
    bool NeedsDispenserUpdate() const;
    // Waits for the layer loading threads of the current project load.
    static void WaitForWorkers();

    // ---- placement, view and drawing
    void SetOrigin(double x, double y);
    void UpdateView(const ViewState* snapshot = nullptr);
    bool SetRotation(double angle, double cx, double cy);
    int32_t GetWidthDots() const;
    int32_t GetHeightDots() const;
    // Plot shift: the secondary plot's far point minus its origin, (0, 0) without one.
    double PlotShiftX() const;
    double PlotShiftY() const;
    bool GetScreenRect(ScreenRect& rect, int32_t growX, int32_t growY) const;
    void GetLayerBox(ScreenRect& box) const;
    int32_t GetRoundedPlotX() const;
    int32_t GetRoundedPlotY() const;
    // Draws both plots into the board view, limited to the clip rectangle (screen pixels) when
    // one is given.
    bool Draw(const ScreenRect* clip, int32_t pnpOptions);
    int32_t Redraw() {
        UpdateView();
        return 0;
    }
    bool DrawMarkerAt(const LayerWindow& window);
    bool CheckPlotFlags() const;
    bool BuildToolPathPlot(double margin);
    bool PrepareToolPathPlot() { return BuildToolPathPlot(toolMargin); }
    PlotContext* GetSecondaryPlot(bool flag) const { return flag ? nullptr : secondaryPlot.get(); }

    // ---- records
    // The image block (written only once per save pass of a shared document); false without a
    // secondary plot.
    bool SaveImageRecord(TaggedRecordStream& stream, int32_t objectKind, int32_t documentKey);
    // Rebuilds an image layer from the image block of an object record; the sizes are checked
    // against the unpacked raster.
    bool LoadImageRecord(TaggedRecordStream& objectRecord);
    // The key written for this document into the current save pass: 1, 2, 3 ... in the order
    // the documents are met, so that equal projects write equal streams.
    int32_t StreamKey();

    // Made from the raster on first call when the load left it to then.
    const QImage& Thumbnail() const;
    ComponentListSource* PnpList() const { return pnpList.get(); }
    ExcellonReader* Drill() const { return drill.get(); }
    LayerGcodeProgram* Gcode() const { return gcode.get(); }
    LayerVectorText* VectorText() const { return vectorText.get(); }
    GerberRaster* PrimaryRaster() const { return primaryRaster.get(); }

    // ---- fields
    uint8_t rasterOptionB = 0;
    double savedDouble = 0;
    int32_t rasterBorderFlag = 0;
    double originX = 200.0, originY = 100.0;
    int32_t rasterWidth = 0, rasterHeight = 0;
    std::unique_ptr<PlotContext> primaryPlot;
    std::unique_ptr<PlotContext> secondaryPlot;
    std::unique_ptr<GerberRaster> primaryRaster;
    std::unique_ptr<GerberRaster> secondaryRaster;
    std::string fileName;
    // Why the last Load failed, in words for the user (empty after a success or without a reason).
    std::string loadFailure;
    // The last Load failed only because the layer is empty (GerberRaster::drawsNothing).
    bool loadDrewNothing = false;
    ViewState view;
    mutable int32_t thumbnailWidth = 0, thumbnailHeight = 0;
    mutable QImage thumbnail;
    int32_t side = 0;
    std::unique_ptr<ExcellonReader> drill;
    std::unique_ptr<ComponentListSource> pnpList;
    std::unique_ptr<LayerGcodeProgram> gcode;
    int32_t kind = 0;
    int32_t imageScaleMode = 0;
    int32_t useCount = 0;
    double toolMargin = -1.0;
    uint8_t bottomMirror = 0;
    double screenX = 0, screenY = 0, screenYMirrored = 0;
    int32_t saveGeneration = -1;
    int32_t layerTag = -1;
    uint8_t rasterOptionA = 0;
    uint8_t stencilLayer = 0;
    std::unique_ptr<LayerVectorText> vectorText;
    int32_t documentId = 0;
    int32_t userValue = 0;
    int32_t dispenserStamp = 0;
    void* dispenserData = nullptr;
    std::string shortName;
    // Key of the last save pass and the generation it belongs to.
    int32_t streamKey = 0;
    int32_t streamKeyGeneration = 0;

private:
    // Thumbnail pixels per raster pixel of the thumbnail still to make; 0 for none.
    mutable double pendingThumbnailScale_ = 0;
    void ClearLoadedContent();
    std::unique_ptr<PlotContext> MakeCarrierPlot(double x, double y);
    template <class T>
    bool AttachContent(double x, double y, std::unique_ptr<T>& slot, std::unique_ptr<T> object,
                       int32_t contentKind);
    void MakeThumbnail(const PlotContext& plot, int32_t thumbnailSize, double scaleX, double scaleY);
};

// Number of Gerber layers read (and rasterised, or measured for a raster painted later) for layer
// documents since start (all threads).
int64_t LayerRasterisationCount();
