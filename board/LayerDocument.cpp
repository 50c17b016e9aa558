/*
 * Fills a document with one layer's content and keeps plots, thumbnail and attached objects
 * consistent while that content changes. Load takes a raster from a prepared result or reads it on
 * the spot, centres it on the desk and builds the primary plot around it, while LoadImage builds
 * the secondary plot from a bitmap. The attach calls make a primary plot without a raster that
 * points at an object owned by the document. Plots hold raw pointers into the document, so content
 * is replaced by clearing the pointer, swapping the owner, then setting it again.
 * ProjectGeneration ties both repeated loads and stream keys to the current pass.
 */
#include "board/LayerDocument.h"

#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "board/BoardGlobals.h"
#include "board/DeskGlobals.h"
#include "board/LayerLoadWorkers.h"
#include "formats/Excellon.h"
#include "formats/GerberRaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

std::string Bounded(const std::string& text, size_t limit) {
    return text.substr(0, std::min(text.size(), limit));
}

// Accepts both slash styles and a drive colon: "C:\jobs\top.gbr" gives "top.gbr". A path without
// separators is kept whole, and one ending in a separator gives an empty name.
std::string NamePart(const std::string& path) {
    const size_t cut = path.find_last_of("/\\:");
    return Bounded(path.substr(cut == std::string::npos ? 0 : cut + 1), 255);
}

// The wait cursor for the life of a load or attach.
class WaitCursor {
public:
    WaitCursor() { BeginWaitCursor(); }
    ~WaitCursor() { EndWaitCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Bytes per row of a 1-bit raster of the width, padded to 32 bits as the rasters here are.
int32_t MonoStride(int32_t width) {
    // A width of 32 gives 4 bytes and a width of 33 gives 8.
    return ((width + 31) / 32) * 4;
}

// The image file as 1-bit rows. Monochrome files keep their palette indices; other pictures set
// the bit of every light pixel, as index 1 (white) of a monochrome picture.
bool ReadImageFile(const std::string& fileName, MonoRows& rows) {
    QImage image;
    if (!image.load(QString::fromStdString(fileName)) || image.isNull())
        return false;
    const int32_t w = image.width();
    const int32_t h = image.height();
    const int32_t stride = MonoStride(w);
    // The product is formed in 64 bits so that a huge picture is rejected here instead of wrapping
    // around in 32 bits.
    if (w <= 0 || h <= 0 || static_cast<int64_t>(stride) * h > 0x7FFFFFFF)
        return false;
    rows.width = w;
    rows.height = h;
    rows.stride = stride;
    // Zero filling matters twice: the padding bytes stay defined, and the grey branch below only
    // ever sets bits.
    rows.bits.assign(static_cast<size_t>(stride) * static_cast<size_t>(h), 0);
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB) {
        // Converting also turns least-significant-bit-first files round, so the leftmost pixel is
        // the top bit in either case.
        const QImage mono = image.convertToFormat(QImage::Format_Mono);
        // Only the bytes that carry pixels are copied, since the two strides need not agree: for a
        // width of 10 that is 2 bytes of a 4-byte row.
        const size_t used = static_cast<size_t>((w + 7) / 8);
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(rows.bits.data() + static_cast<size_t>(y) * stride, mono.constScanLine(y), used);
        return true;
    }
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    for (int32_t y = 0; y < h; ++y) {
        const uchar* line = grey.constScanLine(y);
        uint8_t* out = rows.bits.data() + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < w; ++x) {
            // The top bit is the leftmost pixel: x = 10 lands in byte 1 with mask 0x20. Grey
            // values from 128 upwards count as light.
            if (line[x] >= 128)
                out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    }
    return true;
}

} // namespace

bool IsRasterLayerKind(int32_t kind) {
    return kind == kLayerGerber || kind == kLayerMechanical || IsGerberLayerKind(kind);
}

void LayerDocument::Init() {
    // Everything owned is freed before the fields are reset, so Init also serves to reuse a
    // document that already has content.
    Release();
    rasterOptionB = 0;
    savedDouble = 0;
    rasterBorderFlag = 0;
    originX = 200.0;
    originY = 100.0;
    rasterWidth = rasterHeight = 0;
    fileName.clear();
    view = ViewState{};
    thumbnailWidth = thumbnailHeight = 0;
    side = 0;
    kind = 0;
    imageScaleMode = 0;
    useCount = 0;
    toolMargin = -1.0;
    bottomMirror = 0;
    screenX = screenY = screenYMirrored = 0;
    saveGeneration = -1;
    layerTag = -1;
    rasterOptionA = stencilLayer = 0;
    documentId = NextObjectId();
    userValue = 0;
    dispenserStamp = 0;
    dispenserData = nullptr;
    shortName.clear();
    // A key of 0 means none given yet and makes StreamKey hand out a new one.
    streamKey = streamKeyGeneration = 0;
}

void LayerDocument::Release() {
    ReleasePrimaryRaster();
    ReleaseSecondaryRaster();
    // The plots only point at the attached content; it is freed below, once.
    ReleasePrimaryPlot();
    ReleaseSecondaryPlot();
    ReleaseThumbnail();
    drill.reset();
    pnpList.reset();
    gcode.reset();
    vectorText.reset();
}

bool LayerDocument::ReleasePrimaryRaster() {
    const bool had = primaryRaster != nullptr;
    primaryRaster.reset();
    return had;
}

bool LayerDocument::ReleaseSecondaryRaster() {
    const bool had = secondaryRaster != nullptr;
    secondaryRaster.reset();
    return had;
}

void LayerDocument::ReleasePrimaryPlot() {
    primaryPlot.reset();
}

void LayerDocument::ReleaseSecondaryPlot() {
    secondaryPlot.reset();
}

namespace {

// The grey thumbnail of a plot's raster at thumbnail pixels per raster pixel.
QImage ThumbnailOf(const PlotContext& plot, double scaleX, double scaleY) {
    std::vector<uint8_t> unpacked;
    return MakeGreyThumbnail(plot.RasterForReading(unpacked), plot.rasterWidth, plot.rasterHeight,
                             plot.rasterStride, ThumbnailSide(plot.rasterWidth, scaleX),
                             ThumbnailSide(plot.rasterHeight, scaleY));
}

} // namespace

const QImage& LayerDocument::Thumbnail() const {
    // A thumbnail left over by Load is made here once. The pending scale is cleared afterwards
    // even if there was no plot or the picture came out null, so later calls return the stored
    // image without trying again.
    if (pendingThumbnailScale_ > 0 && primaryPlot) {
        thumbnail = ThumbnailOf(*primaryPlot, pendingThumbnailScale_, pendingThumbnailScale_);
        thumbnailWidth = thumbnail.isNull() ? 0 : thumbnail.width();
        thumbnailHeight = thumbnail.isNull() ? 0 : thumbnail.height();
    }
    pendingThumbnailScale_ = 0;
    return thumbnail;
}

bool LayerDocument::ReleaseThumbnail() {
    // The pending scale is dropped as well, otherwise the next Thumbnail call would bring back a
    // picture that was just released.
    pendingThumbnailScale_ = 0;
    const bool had = !thumbnail.isNull();
    thumbnail = QImage();
    thumbnailWidth = thumbnailHeight = 0;
    return had;
}

// Attached drill, G-code, text and component objects are left alone; only what a load produces is
// dropped.
void LayerDocument::ClearLoadedContent() {
    ReleasePrimaryRaster();
    ReleaseSecondaryRaster();
    rasterWidth = rasterHeight = 0;
    ReleasePrimaryPlot();
    ReleaseSecondaryPlot();
    ReleaseThumbnail();
}

void LayerDocument::MakeThumbnail(const PlotContext& plot, int32_t thumbnailSize, double scaleX,
                                  double scaleY) {
    ReleaseThumbnail();
    // Written as a negated comparison so that a NaN width is turned away along with zero and
    // negative ones, before it is used as divisor.
    if (!(view.DeskWidthDots > 0))
        return;
    // Thumbnail pixels per desk dot: a size of 200 on a desk 10000 dots wide gives 0.02. The
    // caller's factors then stretch a raster whose pixels are not one dot in size.
    const double t = thumbnailSize / view.DeskWidthDots;
    thumbnail = ThumbnailOf(plot, t * scaleX, t * scaleY);
    if (!thumbnail.isNull()) {
        thumbnailWidth = thumbnail.width();
        thumbnailHeight = thumbnail.height();
    }
}

int32_t LayerDocument::Load(const std::string& name, int32_t thumbnailSize, int32_t layerKind,
                            uint8_t optionA, uint8_t stencil, int32_t borderFlag, uint8_t optionB) {
    // Loaded (or tried) in this pass already: not read again; the outcome is what that load left.
    if (saveGeneration == ProjectGeneration)
        return primaryPlot ? 1 : 0;
    const WaitCursor busy;
    shortName = NamePart(name);
    rasterOptionA = optionA;
    stencilLayer = stencil;
    rasterBorderFlag = borderFlag;
    rasterOptionB = optionB;
    toolMargin = -1.0;
    ClearLoadedContent();
    // Stamped before the outcome is known, so a failed layer is not read again for every object
    // that shows it in this pass.
    saveGeneration = ProjectGeneration;

    const double thumbnailScale = view.DeskWidthDots > 0 ? thumbnailSize / view.DeskWidthDots : 0.0;
    // The raster is painted when a tool, a job or the camera's picture first reads it: a layer
    // only looked at never holds it (the board is drawn from its primitives).
    const LayerRasterJob job{name,    layerKind,      optionA,        borderFlag,
                             optionB, view.RasterDpi, thumbnailScale, true};
    // A result already prepared for this job is taken over; without one the file is read here, in
    // the calling thread.
    std::optional<LayerRasterResult> prepared = TakeLayerRasterResult(job);
    LayerRasterResult result = prepared ? std::move(*prepared) : ReadLayer(job);
    // Cleared only when a read really takes place, so a repeated call that returns early still
    // leaves the reason of the first failure to be asked for.
    loadFailure.clear();
    loadDrewNothing = false;
    // Success needs a raster in one of three forms: plain rows, packed data, or a deferred one to
    // be painted later. On failure the document gets its kind and short name, but fileName keeps
    // its previous value.
    if (!result.ok || (result.rows.bits.empty() && result.packed.Empty() && !result.deferred)) {
        if (result.raster) {
            loadFailure = result.raster->failure;
            loadDrewNothing = result.raster->drawsNothing;
        }
        kind = layerKind;
        return 0;
    }
    // The document takes ownership before the plot is built, because the plot is given a raw
    // pointer to this object.
    primaryRaster = std::move(result.raster);
    rasterWidth = result.rows.width;
    rasterHeight = result.rows.height;
    CenterOnDesk(rasterWidth, rasterHeight, originX, originY);
    bottomMirror = (MachineModeActive && side == 1) ? 1 : 0;
    UpdateView();

    primaryPlot = std::make_unique<PlotContext>();
    const bool packed = !result.packed.Empty();
    const bool deferred = result.deferred != nullptr;
    // Rows are handed to Init only when they are plain. For a packed or deferred raster Init gets
    // null, and the matching adopt call below supplies size and content.
    primaryPlot->Init(kPlotRaster, 0, 0, packed || deferred ? nullptr : &result.rows,
                      primaryRaster->originShiftX, primaryRaster->originShiftY, nullptr, name.c_str(),
                      dispenserData, primaryRaster.get());
    if (packed)
        primaryPlot->AdoptPackedRaster(result.rows.width, result.rows.height, result.rows.stride,
                                       std::move(result.packed));
    // The callback keeps its own copy of result.deferred, since result is gone once Load returns
    // and painting may happen much later.
    if (deferred)
        primaryPlot->AdoptDeferredRaster(result.rows.width, result.rows.height, result.rows.stride,
                                         [d = result.deferred] { return PaintDeferredRaster(*d); });
    // The plot takes the parsed list over rather than a copy: the list is the layer's largest
    // block, and the raster keeps only the parser's apertures and outline points it refers to.
    if (Gerber* gerber = primaryRaster->GetGerber())
        primaryPlot->primitives = std::make_unique<PrimitiveList>(std::move(gerber->Primitives()));
    primaryPlot->dispenseLayer = stencil;
    primaryPlot->SetView(view, -1);
    // The thumbnail has three sources: one delivered with the result, one postponed so that a
    // deferred raster need not be painted now, or one made at once from the plot.
    if (!result.thumbnail.isNull()) {
        ReleaseThumbnail();
        thumbnail = std::move(result.thumbnail);
        thumbnailWidth = thumbnail.width();
        thumbnailHeight = thumbnail.height();
    } else if (deferred) {
        // Made from the raster when first asked for, as the load would have made it.
        ReleaseThumbnail();
        pendingThumbnailScale_ = thumbnailScale;
    } else {
        MakeThumbnail(*primaryPlot, thumbnailSize, 1.0, 1.0);
    }
    fileName = Bounded(name, kNameLimit);
    kind = layerKind;
    return 1;
}

// Unlike Load, this neither checks nor stamps the project generation, so each call reads again.
// The picture ends up in the secondary plot, and the primary one stays empty.
int32_t LayerDocument::LoadImage(const std::string& name, int32_t thumbnailSize, int32_t layerKind,
                                 const RawImage* raw) {
    const WaitCursor busy;
    shortName = NamePart(name);
    toolMargin = 0;
    ClearLoadedContent();

    MonoRows fromFile;
    double deskW, deskH;
    // The stride must hold a full row, at least 2 bytes for a width of 10, and the total must fit
    // 31 bits. Both resolutions are divisors further down and so must be positive.
    const bool rawFits = raw != nullptr && raw->width > 0 && raw->height > 0 &&
                         raw->stride >= (static_cast<int64_t>(raw->width) + 7) / 8 &&
                         static_cast<int64_t>(raw->height) * raw->stride <= 0x7FFFFFFF &&
                         raw->resolutionX > 0 && raw->resolutionY > 0;
    // An unusable description fails outright; the file name is not tried as a substitute.
    if (raw != nullptr && !rawFits) {
        kind = layerKind;
        return 0;
    }
    if (raw != nullptr) {
        rasterWidth = raw->width;
        rasterHeight = raw->height;
        // Size in desk dots: 2000 pixels at 1000 dots per inch cover 1000 dots when RasterDpi is
        // 500. A picture read from a file counts one pixel as one dot.
        deskW = rasterWidth * (view.RasterDpi / raw->resolutionX);
        deskH = rasterHeight * (view.RasterDpi / raw->resolutionY);
    } else {
        if (!ReadImageFile(name, fromFile)) {
            kind = layerKind;
            return 0;
        }
        rasterWidth = fromFile.width;
        rasterHeight = fromFile.height;
        deskW = rasterWidth;
        deskH = rasterHeight;
    }
    CenterOnDesk(deskW, deskH, originX, originY);
    bottomMirror = (MachineModeActive && side == 1) ? 1 : 0;
    UpdateView();

    // Built in a local pointer and moved into the document only when its raster exists, so a
    // failure leaves secondaryPlot null.
    auto plot = std::make_unique<PlotContext>();
    bool made;
    if (raw != nullptr) {
        plot->Init(kPlotPlain, 0, 0, nullptr, 0, 0, nullptr, name.c_str(), dispenserData, nullptr);
        plot->imageDpiX = raw->resolutionX;
        plot->imageDpiY = raw->resolutionY;
        plot->imageScaleX = view.RasterDpi / raw->resolutionX;
        plot->imageScaleY = view.RasterDpi / raw->resolutionY;
        const int64_t bytes = static_cast<int64_t>(raw->height) * raw->stride;
        // The plot gets a copy of its own, so the caller keeps ownership of raw->bits. Without
        // source bits AllocateRaster is called with null.
        auto* bits = bytes > 0 && bytes <= 0x7FFFFFFF && raw->bits != nullptr
                         ? static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(bytes)))
                         : nullptr;
        if (bits != nullptr)
            std::memcpy(bits, raw->bits, static_cast<size_t>(bytes));
        made = plot->AllocateRaster(raw->width, raw->height, raw->stride, bits);
        // After a failure the copy is freed here only if the plot has not taken it over; otherwise
        // it would be freed twice.
        if (!made && bits != nullptr && plot->rasterBits != bits)
            MemFreeAndNull(&bits);
    } else {
        made = plot->Init(kPlotPlain, 0, 0, &fromFile, 0, 0, nullptr, name.c_str(), dispenserData, nullptr) !=
               nullptr;
    }
    fileName = Bounded(name, kNameLimit);
    kind = layerKind;
    if (!made)
        return 0; // no raster: the document stays without an image plot
    plot->mode = kPlotPlain;
    plot->imageScaleMode = 1;
    plot->SetView(view, -1);
    secondaryPlot = std::move(plot);
    MakeThumbnail(*secondaryPlot, thumbnailSize, secondaryPlot->imageScaleX, secondaryPlot->imageScaleY);
    return 1;
}

// The position is passed where Load passes the raster's origin shift. There are no rows, no file
// name and no rasteriser.
std::unique_ptr<PlotContext> LayerDocument::MakeCarrierPlot(double x, double y) {
    auto plot = std::make_unique<PlotContext>();
    plot->Init(kPlotRaster, 0, 0, nullptr, x, y, nullptr, nullptr, dispenserData, nullptr);
    return plot;
}

namespace {

// How the plot and the document name refer to each attachable kind.
void PlotPoints(PlotContext& p, ComponentListSource* list) {
    p.pnpList = list;
}
void PlotPoints(PlotContext& p, ExcellonReader* reader) {
    p.drill = reader;
}
void PlotPoints(PlotContext& p, LayerGcodeProgram* program) {
    // Converted to the base class first, so the address stored is that of the GcodeSource part;
    // null stays null.
    p.gcode.object = static_cast<GcodeSource*>(program); // owned by the document, not by the plot
}
void PlotPoints(PlotContext& p, LayerVectorText* text) {
    p.vectorText.object = static_cast<VectorTextSource*>(text);
}
std::string NameOf(const ComponentListSource& list) {
    return ComponentListFileName(list);
}
std::string NameOf(const ExcellonReader& reader) {
    return reader.fileName;
}
std::string NameOf(const LayerGcodeProgram& program) {
    return program.FileName();
}
std::string NameOf(const LayerVectorText& text) {
    return text.FileName();
}

// The old object of the kind is freed once, the new one stored in the document and its plot.
template <class T>
void ReplaceContent(LayerDocument& doc, std::unique_ptr<T>& slot, std::unique_ptr<T> object) {
    // The plot lets go of the old object before the assignment below destroys it. The cast gives
    // the null pointer a type, which picks the right PlotPoints overload.
    if (doc.primaryPlot)
        PlotPoints(*doc.primaryPlot, static_cast<T*>(nullptr));
    slot = std::move(object);
    if (doc.primaryPlot)
        PlotPoints(*doc.primaryPlot, slot.get());
    // Clearing the slot with null leaves fileName as it was.
    if (slot)
        doc.fileName = Bounded(NameOf(*slot), LayerDocument::kNameLimit);
}

} // namespace

template <class T>
bool LayerDocument::AttachContent(double x, double y, std::unique_ptr<T>& slot, std::unique_ptr<T> object,
                                  int32_t contentKind) {
    const WaitCursor busy;
    ReleasePrimaryPlot();
    primaryPlot = MakeCarrierPlot(x, y);
    const bool attached = object != nullptr;
    if (attached)
        ReplaceContent(*this, slot, std::move(object));
    kind = contentKind;
    return attached;
}

bool LayerDocument::AttachPnpList(double x, double y, std::unique_ptr<ComponentListSource> list) {
    return AttachContent(x, y, pnpList, std::move(list), kLayerComponents);
}

bool LayerDocument::AttachDrill(double x, double y, std::unique_ptr<ExcellonReader> reader) {
    return AttachContent(x, y, drill, std::move(reader), kLayerDrill);
}

bool LayerDocument::AttachGCode(double x, double y, std::unique_ptr<LayerGcodeProgram> program) {
    return AttachContent(x, y, gcode, std::move(program), kLayerGcode);
}

bool LayerDocument::AttachVectorText(double x, double y, std::unique_ptr<LayerVectorText> text) {
    return AttachContent(x, y, vectorText, std::move(text), kLayerVectorText);
}

void LayerDocument::ReplacePnpList(std::unique_ptr<ComponentListSource> list) {
    ReplaceContent(*this, pnpList, std::move(list));
}

void LayerDocument::ReplaceDrill(std::unique_ptr<ExcellonReader> reader) {
    ReplaceContent(*this, drill, std::move(reader));
}

void LayerDocument::ReplaceGCode(std::unique_ptr<LayerGcodeProgram> program) {
    ReplaceContent(*this, gcode, std::move(program));
}

void LayerDocument::ReplaceVectorText(std::unique_ptr<LayerVectorText> text) {
    ReplaceContent(*this, vectorText, std::move(text));
}

bool LayerDocument::ReleasePnpList() {
    // Replacing by null frees the list and clears the plot's pointer to it in the right order; the
    // result is true even if there was no list.
    ReplacePnpList(nullptr);
    return true;
}
bool LayerDocument::ReleaseDrill() {
    ReplaceDrill(nullptr);
    return true;
}
bool LayerDocument::ReleaseGCode() {
    ReplaceGCode(nullptr);
    return true;
}
bool LayerDocument::ReleaseVectorText() {
    ReplaceVectorText(nullptr);
    return true;
}

void LayerDocument::SetImageResolution(double dotsPerInch) {
    if (saveGeneration == ProjectGeneration || !secondaryPlot || !(dotsPerInch > 0))
        return;
    // The previous scale is a factor of the new one: with RasterDpi 1000 and a scale of 1, a
    // resolution of 500 gives 2. Repeated calls therefore multiply up.
    secondaryPlot->imageScaleX = view.RasterDpi * secondaryPlot->imageScaleX / dotsPerInch;
    secondaryPlot->imageScaleY = view.RasterDpi * secondaryPlot->imageScaleY / dotsPerInch;
}

// The pointer is passed on to plots that already exist; plots made later receive it through Init.
// The document does not free it.
void LayerDocument::SetDispenserData(void* data) {
    dispenserData = data;
    if (primaryPlot)
        primaryPlot->dispenserData = data;
    if (secondaryPlot)
        secondaryPlot->dispenserData = data;
}

// A primary plot whose list is empty does not end the search; the secondary plot's count is used
// next.
int32_t LayerDocument::GetPrimitiveCount() const {
    if (primaryPlot && primaryPlot->primitives && primaryPlot->primitives->Count() != 0)
        return primaryPlot->primitives->Count();
    if (secondaryPlot && secondaryPlot->primitives)
        return secondaryPlot->primitives->Count();
    return 0;
}

DispenserLayoutHooks DispenserLayout;

// The hook is tested before it is called, so without an installed dispensing layout the answer is
// false.
bool LayerDocument::NeedsDispenserUpdate() const {
    return DispensingModeActive && primaryPlot && DispenserLayout.toolsChanged != nullptr &&
           DispenserLayout.toolsChanged(*primaryPlot);
}

void LayerDocument::WaitForWorkers() {
    WaitForLayerWorkers();
}

int32_t LayerDocument::StreamKey() {
    // These two are shared by all documents: the first call in a new generation restarts the
    // numbering. Three documents met in turn get 1, 2 and 3, and asking the first again still
    // gives 1.
    static int32_t passGeneration = 0;
    static int32_t lastKey = 0;
    if (passGeneration != ProjectGeneration) {
        passGeneration = ProjectGeneration;
        lastKey = 0;
    }
    // The test for 0 is needed besides the generation, because a fresh document starts with
    // generation 0 and would otherwise seem to have a key while ProjectGeneration is 0.
    if (streamKeyGeneration != ProjectGeneration || streamKey == 0) {
        streamKey = ++lastKey;
        streamKeyGeneration = ProjectGeneration;
    }
    return streamKey;
}
