/*
 * Places layer documents on the desk and keeps the table that owns the placed objects. An object
 * holds its own position, side, angle and view, while the document behind it may be shared with
 * copies, so Refresh writes this object's placement into the document before the document is used
 * on its behalf. Loading and attaching run the other way: the document does the work and
 * CopyFromDocument brings name and placement back. Rotations change position and angle together,
 * then hand the angle to the document. Additions, deletions and rotations raise the table's
 * changeCount.
 */
#include "board/ProjectObject.h"
#include "board/IntRange.h"

#include "board/BoardGlobals.h"
#include "board/DrawLayer.h"
#include "board/ObjectGroup.h"
#include "formats/Excellon.h"
#include "formats/GerberRaster.h"

#include <algorithm>
#include <cmath>

namespace {

// The list is never destroyed: objects still listed when the process ends would release their
// layers into caches (circle outlines, groups) that the end of the process may have destroyed
// already. Whatever it holds then stays reachable and the system frees it.
union ObjectTableStorage {
    ProjectObjectTable table;
    // A union constructs no member by itself, so the table has to be named here. The empty
    // destructor below is what keeps the table's own destructor from running.
    constexpr ObjectTableStorage() : table() {}
    ~ObjectTableStorage() {}
};
// With constinit the table is ready before any dynamic initialiser runs, so static objects
// elsewhere may already use the list.
constinit ObjectTableStorage objectTableStorage;

// Cuts at kNameLimit bytes; a shorter or empty text comes back unchanged.
std::string Bounded(const std::string& text) {
    return text.substr(0, std::min(text.size(), ProjectObject::kNameLimit));
}

} // namespace

ProjectObjectTable& ProjectObjectList = objectTableStorage.table;

// Both offsets are taken before px and py are written, because each result needs both. The signs
// fix the direction: a quarter turn (a = pi/2) about (0, 0) takes (1, 0) to (0, -1).
void RotatePointAbout(double a, double& px, double& py, double cx, double cy) {
    const double c = std::cos(a);
    const double s = std::sin(a);
    const double dx = px - cx;
    const double dy = py - cy;
    px = cx + c * dx + s * dy;
    py = cy + c * dy - s * dx;
}

// ---- construction -------------------------------------------------------------------------------

void ProjectObject::Init(const ProjectObject* source) {
    ReleaseDocument();
    id = NextObjectId();
    drawnInPass = 0;
    pnpOptions = 0;
    groupDepth = 0;
    moveFlag = 1;
    selected = 0;
    textOriginX = textOriginY = lastCentreX = lastCentreY = 0;
    kind = -1;
    imageScaleMode = 0;
    // A copy starts with the live view, not with the view of its source. Visibility, selection and
    // group depth are not inherited either.
    view = LiveViewState;
    fileName.clear();
    x = y = 0;
    plotX = plotY = widthDots = heightDots = 0;
    visible = 1;
    side = 0;
    resetAngle = resetCentreX = resetCentreY = 0;
    document = source != nullptr && source->document ? source->document : std::make_shared<LayerDocument>();
    angle = rotationCentreX = rotationCentreY = 0;
    windowX1 = windowX2 = windowY1 = windowY2 = 0;
    // The copy must follow the resets above, which would otherwise wipe the inherited position,
    // angle and window.
    if (source != nullptr) {
        CopyPlacementFrom(source);
        windowX1 = source->windowX1;
        windowX2 = source->windowX2;
        windowY1 = source->windowY1;
        windowY2 = source->windowY2;
    }
    // useCount counts the objects placed on the document, apart from the pointer's own count. It
    // is raised once here and lowered once in ReleaseDocument; HasOwnLayer relies on that balance.
    ++document->useCount;
}

void ProjectObject::ReleaseDocument() {
    if (!document)
        return;
    // The count has to drop first, since the reset may free the document that holds it.
    --document->useCount;
    document.reset(); // the last reference frees the document and everything it holds
}

// An object without a document counts as having its own layer. With one copy, useCount is 2 and
// both objects answer false.
bool ProjectObject::HasOwnLayer() const {
    return !document || document->useCount < 2;
}

void ProjectObject::CopyPlacementFrom(const ProjectObject* source) {
    if (source == nullptr)
        return;
    fileName = Bounded(source->fileName);
    x = source->x;
    y = source->y;
    side = source->side;
    kind = source->kind;
    angle = source->angle;
    rotationCentreX = source->rotationCentreX;
    rotationCentreY = source->rotationCentreY;
}

// Overwrites the object's name, position, side and kind, but leaves angle and rotation centre
// alone. A drill reader's name wins over a vector text's name, and either wins over the document's
// own.
void ProjectObject::CopyFromDocument() {
    if (!document)
        return;
    fileName = Bounded(document->fileName);
    if (document->Drill() != nullptr)
        fileName = Bounded(document->Drill()->fileName);
    else if (document->VectorText() != nullptr)
        fileName = Bounded(document->VectorText()->FileName());
    x = document->originX;
    y = document->originY;
    side = document->side;
    kind = document->kind;
}

int32_t ProjectObject::GetWidthDots() const {
    return document ? document->GetWidthDots() : 0;
}

int32_t ProjectObject::GetHeightDots() const {
    return document ? document->GetHeightDots() : 0;
}

int32_t ProjectObject::GetWindowWidthDots() const {
    if (!document)
        return 0;
    // The window is in inch, so the resolution turns it into dots, rounded to nearest: 0.5 to 2.0
    // at 600 dpi gives floor(900.5) = 900. An empty or reversed window gives no positive width and
    // falls back to the document's width.
    const double w = std::floor((windowX2 - windowX1) * view.RasterDpi + 0.5);
    return w > 0 ? ClampToInt32(w) : document->GetWidthDots();
}

int32_t ProjectObject::GetWindowHeightDots() const {
    if (!document)
        return 0;
    const double h = std::floor((windowY2 - windowY1) * view.RasterDpi + 0.5);
    return h > 0 ? ClampToInt32(h) : document->GetHeightDots();
}

double ProjectObject::GetPlotX() const {
    return x + (document ? document->PlotShiftX() : 0.0);
}

double ProjectObject::GetPlotY() const {
    return y + (document ? document->PlotShiftY() : 0.0);
}

// Stores the values that GetPlotX, GetPlotY, GetWidthDots and GetHeightDots compute afresh. The
// stored ones go stale when the position or the document changes, until this runs again.
void ProjectObject::RefreshPlacementFields() {
    if (!document) {
        plotX = x;
        plotY = y;
        widthDots = heightDots = 0;
        return;
    }
    plotX = x + document->PlotShiftX();
    plotY = y + document->PlotShiftY();
    widthDots = document->GetWidthDots();
    heightDots = document->GetHeightDots();
}

// Makes the document reflect this object. Copies share one document, so whichever object was
// refreshed last determines its side, origin, rotation and view.
void ProjectObject::Refresh(const ViewState* snapshot) {
    if (snapshot != nullptr)
        view = *snapshot;
    RefreshPlacementFields();
    if (!document)
        return;
    document->side = side;
    // Has to come before UpdateView, because it writes the position into the view's world offset,
    // which the document then receives.
    SetPosition(x, y, false);
    document->SetRotation(angle, rotationCentreX, rotationCentreY);
    document->UpdateView(&view);
}

void ProjectObject::SetPosition(double px, double py, bool align) {
    x = px;
    y = py;
    view.WorldOffsetX = px;
    view.WorldOffsetY = py;
    RefreshPlacementFields();
    if (!document)
        return;
    // Aligning shifts the position by the raster's centre, added in X and subtracted in Y. A
    // raster spanning 100 to 300 in X and 0 to 100 in Y, placed at (1000, 500), ends at (1200,
    // 450). The view offset and the plot fields keep the given point; the next Refresh brings them
    // in line.
    if (align && document->PrimaryRaster() != nullptr) {
        const GerberRaster& r = *document->PrimaryRaster();
        x += (r.maxX + r.minX) * 0.5;
        y -= (r.maxY + r.minY) * 0.5;
    }
    document->SetOrigin(x, y);
}

void ProjectObject::SetSide(int32_t value) {
    side = value;
    if (document)
        document->side = value;
}

// Refresh passes the side on to the document but not the kind, so setting the field directly would
// leave the document with its old kind.
void ProjectObject::SetKind(int32_t value) {
    kind = value;
    if (document)
        document->kind = value;
}

void ProjectObject::SetImageScaleMode(int32_t mode) {
    imageScaleMode = mode;
    if (document)
        document->imageScaleMode = mode;
}

void ProjectObject::SetRasterBorderFlag(int32_t flag) {
    if (document)
        document->rasterBorderFlag = flag;
}

bool ProjectObject::IsStencilLayer() const {
    return document && document->stencilLayer != 0;
}

// The first non-zero value stays; later calls change it only with force.
void ProjectObject::SetPnpOptions(int32_t value, bool force) {
    if (pnpOptions == 0 || force)
        pnpOptions = value;
}

ComponentListSource* ProjectObject::GetPnpList() const {
    return document ? document->PnpList() : nullptr;
}

const QImage* ProjectObject::GetThumbnail() const {
    return document && !document->Thumbnail().isNull() ? &document->Thumbnail() : nullptr;
}

int32_t ProjectObject::GetSaveGeneration() const {
    return document ? document->saveGeneration : -2;
}

void ProjectObject::SetSaveGeneration(int32_t value) {
    if (document)
        document->saveGeneration = value;
}

int32_t ProjectObject::GetLayerTag() const {
    return document ? document->layerTag : -1;
}

void ProjectObject::SetLayerTag(int32_t value) {
    if (document)
        document->layerTag = value;
}

int32_t ProjectObject::GetUserValue() const {
    return document ? document->userValue : 0;
}

void ProjectObject::SetUserValue(int32_t value) {
    if (document)
        document->userValue = value;
}

// ---- loading and attaching ----------------------------------------------------------------------

int32_t ProjectObject::LoadFile(const std::string& name, int32_t thumbnailSize, int32_t layerKind,
                                bool keepName, uint8_t optionA, uint8_t stencil, int32_t borderFlag,
                                uint8_t optionB) {
    if (!document)
        return 0;
    // A document already marked with the current project generation is not loaded again. The
    // answer then tells only whether it has a primary plot, and the object's fields stay as they
    // are.
    if (document->saveGeneration == ProjectGeneration)
        return document->primaryPlot ? 1 : 0;
    const int32_t result =
        document->Load(name, thumbnailSize, layerKind, optionA, stencil, borderFlag, optionB);
    // keepName protects more than the name: position, side and kind are also left alone. A failed
    // load never copies back.
    if (result == 1 && !keepName)
        CopyFromDocument();
    return result;
}

namespace {

// A document call followed, when asked, by the copy-back of the document's name and placement.
template <class F> bool OnDocument(ProjectObject& o, bool copyBack, F call) {
    if (!o.document)
        return false;
    const bool result = call(*o.document);
    if (copyBack)
        o.CopyFromDocument();
    return result;
}

} // namespace

bool ProjectObject::AttachPnpList(double px, double py, std::unique_ptr<ComponentListSource> list,
                                  bool keepName) {
    // keepName has the opposite sense of copyBack in the G-code and text variants, hence the
    // negation.
    return OnDocument(*this, !keepName,
                      [&](LayerDocument& d) { return d.AttachPnpList(px, py, std::move(list)); });
}

bool ProjectObject::AttachDrill(double px, double py, std::unique_ptr<ExcellonReader> reader, bool keepName) {
    return OnDocument(*this, !keepName,
                      [&](LayerDocument& d) { return d.AttachDrill(px, py, std::move(reader)); });
}

bool ProjectObject::AttachGCode(double px, double py, std::unique_ptr<LayerGcodeProgram> program,
                                bool copyBack) {
    return OnDocument(*this, copyBack,
                      [&](LayerDocument& d) { return d.AttachGCode(px, py, std::move(program)); });
}

bool ProjectObject::AttachVectorText(double px, double py, std::unique_ptr<LayerVectorText> text,
                                     bool copyBack) {
    if (!document)
        return false;
    const bool result = document->AttachVectorText(px, py, std::move(text));
    if (result && document->VectorText() != nullptr) {
        // The text's bounds become the object's window, from which GetWindowWidthDots and
        // GetWindowHeightDots take their size. The arguments run X1, X2, Y1, Y2.
        document->VectorText()->GetBounds(windowX1, windowX2, windowY1, windowY2);
        textOriginX = px;
        textOriginY = py;
    }
    if (copyBack)
        CopyFromDocument();
    return result;
}

void ProjectObject::ReplaceVectorText(std::unique_ptr<LayerVectorText> text) {
    if (document)
        document->ReplaceVectorText(std::move(text));
}

bool ProjectObject::LoadImageFile(const std::string& name, int32_t thumbnailSize, int32_t layerKind,
                                  const RawImage* raw) {
    if (!document)
        return false;
    const int32_t result = document->LoadImage(name, thumbnailSize, layerKind, raw);
    // Unlike LoadFile, this takes over the document's name and placement whatever the result.
    CopyFromDocument();
    return result == 1;
}

void ProjectObject::SetImageResolution(double dotsPerInch) {
    if (document)
        document->SetImageResolution(dotsPerInch);
}

bool ProjectObject::PrepareToolPathPlot() {
    return document && document->BuildToolPathPlot(document->toolMargin);
}

void ProjectObject::DrawLayerFrame(bool highlight) {
    if (!document)
        return;
    ScreenRect rect;
    document->GetScreenRect(rect, 0, 0);
    SetPenWidth(0);
    SetPenColor(highlight ? 0x0000FFu : 0xC0C0C0u);
    PolylineBuffer::DrawRect(rect);
}

// ---- rotation -----------------------------------------------------------------------------------

bool ProjectObject::RotateAbout(double a, double cx, double cy) {
    // ResetRotation later turns back about this centre. RotateBy does not record one, so its turns
    // leave the remembered centre as it was.
    lastCentreX = cx;
    lastCentreY = cy;
    RotatePointAbout(a, x, y, cx, cy);
    // The position has absorbed the turn about (cx, cy), so no separate centre may remain, or the
    // offset would count twice.
    rotationCentreX = rotationCentreY = 0;
    plotX = x;
    plotY = y;
    angle += a;
    ++ProjectObjectList.changeCount;
    return document && document->SetRotation(angle, 0, 0);
}

bool ProjectObject::RotateBy(double a, double cx, double cy) {
    RotatePointAbout(a, x, y, cx, cy);
    rotationCentreX = rotationCentreY = 0;
    angle += a;
    ++ProjectObjectList.changeCount;
    return document && document->SetRotation(angle, 0, 0);
}

// Saves the whole angle with the last recorded centre as a single turn, takes it back, and leaves
// the pair for ReapplyRotation.
bool ProjectObject::ResetRotation() {
    resetAngle = angle;
    resetCentreX = lastCentreX;
    resetCentreY = lastCentreY;
    Refresh();
    RotateAbout(-resetAngle, resetCentreX, resetCentreY);
    angle = 0;
    Refresh();
    return true;
}

// Expects ResetRotation to have run before: the saved angle is added to the current one, so a
// second call in a row would turn the object twice.
bool ProjectObject::ReapplyRotation() {
    // The tool difference is in mil; the rotation centre is in dots of the view's raster.
    const double differenceMil = view.RouteToolMil - ProjectToolDiameter;
    view.RouteToolMil = ProjectToolDiameter;
    Refresh();
    // Going from a 40 mil to a 20 mil tool at 600 dpi gives 20 * 600 / 1000 = 12, so the centre
    // moves by 12 dots in both axes.
    const double d = differenceMil * view.RasterDpi / 1000.0;
    return RotateAbout(resetAngle, resetCentreX + d, resetCentreY + d);
}

namespace {

// Replaces the rectangle by the upright box round its turned corners. A 100 by 20 rectangle from
// (0, 0), turned by pi/2 about (50, 10) with rounding, becomes left 40, top -40, right 60, bottom
// 60.
void BoxOfTurnedCorners(ScreenRect& rect, double a, double cx, double cy, bool round) {
    const double corners[4][2] = {{double(rect.left), double(rect.top)},
                                  {double(rect.right), double(rect.top)},
                                  {double(rect.right), double(rect.bottom)},
                                  {double(rect.left), double(rect.bottom)}};
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        double px = corners[i][0], py = corners[i][1];
        RotatePointAbout(a, px, py, cx, cy);
        // Rounding takes -3.7 to -4, truncation takes it to -3. The two callers differ in this, so
        // their boxes can differ by a pixel.
        px = round ? std::floor(px + 0.5) : std::trunc(px);
        py = round ? std::floor(py + 0.5) : std::trunc(py);
        // The first corner seeds all four limits; starting from the zeros would pull the box
        // towards the origin.
        minX = i == 0 ? px : std::min(minX, px);
        minY = i == 0 ? py : std::min(minY, py);
        maxX = i == 0 ? px : std::max(maxX, px);
        maxY = i == 0 ? py : std::max(maxY, py);
    }
    rect = {ClampToInt32(minX), ClampToInt32(minY), ClampToInt32(maxX), ClampToInt32(maxY)};
}

} // namespace

void ProjectObject::RotateRectAboutItsCentre(ScreenRect& rect) const {
    if (angle == 0)
        return;
    // The sum is formed in 64 bits because two large 32-bit edges could overflow. Halving drops
    // the fraction, so edges 0 and 5 give centre 2.
    const int64_t cx = (static_cast<int64_t>(rect.left) + rect.right) / 2;
    const int64_t cy = (static_cast<int64_t>(rect.top) + rect.bottom) / 2;
    BoxOfTurnedCorners(rect, angle, double(cx), double(cy), false);
}

void ProjectObject::RotateRectAboutCentre(ScreenRect& rect) const {
    if (angle == 0)
        return;
    BoxOfTurnedCorners(rect, angle, rotationCentreX, rotationCentreY, true);
}

namespace {
// The fields an object and its saved placement share, from one to the other.
template <typename From, typename To> void CopyPlacedFields(const From& from, To& to) {
    to.x = from.x;
    to.y = from.y;
    to.angle = from.angle;
    to.rotationCentreX = from.rotationCentreX;
    to.rotationCentreY = from.rotationCentreY;
    to.visible = from.visible;
}
} // namespace

// The two ids tell the caller what the snapshot belongs to. SetPlacement does not compare them, so
// matching a snapshot to its object is the caller's task.
void ProjectObject::GetPlacement(ObjectPlacement& out) const {
    out.valid = 1;
    CopyPlacedFields(*this, out);
    out.objectId = id;
    out.documentId = document ? document->documentId : 0;
}

int32_t ProjectObject::SetPlacement(const ObjectPlacement& in, bool redraw) {
    if (!in.valid)
        return 0;
    // Invalidates once at the old place and once at the new one, so both areas get repainted. The
    // Refresh before each is needed because a copy may have left its own placement in the shared
    // document.
    if (redraw) {
        Refresh();
        InvalidateProjectObject(this);
    }
    // Without redraw only the object's fields change; the document learns of them at the next
    // Refresh.
    CopyPlacedFields(in, *this);
    if (redraw) {
        Refresh();
        InvalidateProjectObject(this);
    }
    return 1;
}

// ---- the object list ----------------------------------------------------------------------------

int32_t ProjectObjectTable::IndexOf(const ProjectObject* object) const {
    for (int32_t i = 0; i < count; ++i) {
        if (entries[static_cast<size_t>(i)].get() == object)
            return i;
    }
    return -1;
}

void InitProjectObjects() {
    EnsureObjectGroupList();
    // Clears every slot, not just those below count. changeCount is not set back.
    for (auto& slot : ProjectObjectList.entries)
        slot.reset();
    ProjectObjectList.count = 0;
    ProjectObjectList.currentObject = nullptr;
}

// Takes a reference so that a refused object stays with the caller. The returned pointer stays
// valid until the object is deleted, even as deletions move it to another slot; its index does
// not.
ProjectObject* RegisterProjectObject(std::unique_ptr<ProjectObject>& object) {
    ProjectObjectTable& list = ProjectObjectList;
    if (!object || list.count > ProjectObjectTable::kMaxObjects - 1)
        return nullptr;
    ProjectObject* raw = object.get();
    list.entries[static_cast<size_t>(list.count++)] = std::move(object);
    ++list.changeCount;
    return raw;
}

// Owns its parameter, so an object the list refuses is destroyed on return.
ProjectObject* AddProjectObject(std::unique_ptr<ProjectObject> object) {
    return RegisterProjectObject(object);
}

// Returns whether an object was freed. An empty slot inside the count is still removed from the
// list, but gives false.
bool DeleteProjectObjectAt(int32_t index, bool redraw) {
    ProjectObjectTable& list = ProjectObjectList;
    if (list.count < 1)
        return false;
    ++list.changeCount;
    // A negative index is out of range like one beyond the count.
    if (index < 0 || index >= list.count)
        return false;
    bool freed = false;
    auto& slot = list.entries[static_cast<size_t>(index)];
    if (slot) {
        // The repaint request and the comparison with currentObject need the object alive, so both
        // precede the reset.
        if (redraw)
            InvalidateProjectObject(slot.get());
        if (list.currentObject == slot.get())
            list.currentObject = nullptr;
        slot.reset();
        freed = true;
    }
    // Closes the gap and keeps the list order. With five entries and index 1, slots 2, 3 and 4
    // move to 1, 2 and 3; moving a unique_ptr empties its source, so slot 4 is left null.
    std::move(list.entries.begin() + index + 1, list.entries.begin() + list.count,
              list.entries.begin() + index);
    --list.count;
    return freed;
}

// Frees the object only if it is listed, and returns false otherwise. The change count rises even
// then, and twice when the object is found, so it shows that something may have changed, not how
// often.
bool DeleteProjectObject(ProjectObject* object, bool redraw) {
    if (object == nullptr)
        return false;
    ProjectObjectTable& list = ProjectObjectList;
    ++list.changeCount;
    if (list.currentObject == object)
        list.currentObject = nullptr;
    const int32_t index = list.IndexOf(object);
    return index >= 0 && DeleteProjectObjectAt(index, redraw);
}

void DeleteAllProjectObjects() {
    // The groups are freed while all objects are still listed.
    FreeAllObjectGroups();
    // Ends even if slots are empty, because a call with index 0 lowers a positive count by one
    // whether or not it frees an object.
    while (ProjectObjectList.count > 0)
        DeleteProjectObjectAt(0, false);
    ProjectObjectList.count = 0;
}
