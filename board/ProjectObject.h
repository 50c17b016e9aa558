#pragma once
// The board objects of the open project: each places a layer document on the machine desk with a
// position, side, visibility, selection, group depth and rotation. Copies of a board share one
// document. All objects live in one table of at most 4096 slots, which the main window walks to
// draw, select, move, rotate, save and delete them.
//
// Units: positions and sizes in dots of the view's raster; angles in radians; records in inch.
//
// The main window's use in short:
//   auto o = std::make_unique<ProjectObject>();            // or ProjectObject(source): a copy
//   o->LoadFile(path, ThumbnailSize, kLayerGerber, false); // or LoadImageFile / Attach...
//   ProjectObject* listed = AddProjectObject(std::move(o)); // null when 4096 objects are listed
//   for (ProjectObject* p : ProjectObjectList) ...          // list order, empty slots skipped
//   DrawProjectObjects(&clip);                              // every visible object
//   WriteProjectObjectRecords(stream, false) / ReadProjectObjectRecords(stream, files)
//                                                           // board/ObjectRecords.h
#include "board/Canvas.h"
#include "board/LayerDocument.h"
#include "board/ViewState.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

class ExcellonReader;
class KeyedArray;
class TaggedRecordStream;

// A desk box in dots; x1 <= x2 and y1 <= y2 after every operation.
struct WorldRect {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Grows `total` to cover `r`; the first box taken (any == false) becomes the total.
inline void UniteWorldRect(WorldRect& total, const WorldRect& r, bool& any) {
    if (!any) {
        total = r;
        any = true;
        return;
    }
    total.x1 = std::min(total.x1, r.x1);
    total.y1 = std::min(total.y1, r.y1);
    total.x2 = std::max(total.x2, r.x2);
    total.y2 = std::max(total.y2, r.y2);
}

// An extent: note the order, both X values first.
struct LayerExtent {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    uint8_t valid = 0;
};

// A placement as the main window's undo snapshots keep it.
struct ObjectPlacement {
    uint8_t valid = 0;
    double x = 0, y = 0;
    double angle = 0;
    double rotationCentreX = 0, rotationCentreY = 0;
    int32_t objectId = 0;
    int32_t documentId = 0;
    uint8_t visible = 0;
};

class ProjectObject {
public:
    static constexpr size_t kNameLimit = 512;

    // A new object on a new document, or sharing the document of source.
    explicit ProjectObject(const ProjectObject* source = nullptr) { Init(source); }
    ~ProjectObject() { ReleaseDocument(); }
    ProjectObject(const ProjectObject&) = delete;
    ProjectObject& operator=(const ProjectObject&) = delete;

    void Init(const ProjectObject* source);
    void ReleaseDocument();
    bool HasOwnLayer() const;
    void CopyPlacementFrom(const ProjectObject* source);
    void CopyFromDocument();
    int32_t GetWidthDots() const;
    int32_t GetHeightDots() const;
    int32_t GetWindowWidthDots() const;
    int32_t GetWindowHeightDots() const;
    double GetPlotX() const;
    double GetPlotY() const;
    void Refresh(const ViewState* snapshot = nullptr);
    void SetPosition(double x, double y, bool align);
    bool Draw(const ScreenRect* clip);
    void SetSide(int32_t value);
    void SetKind(int32_t value);
    void SetImageScaleMode(int32_t mode);
    void SetRasterBorderFlag(int32_t flag);
    bool IsStencilLayer() const;
    bool IsOutlineLayer() const { return kind == kLayerMechanical; }
    void SetPnpOptions(int32_t value, bool force);
    ComponentListSource* GetPnpList() const;
    const QImage* GetThumbnail() const;
    int32_t GetSaveGeneration() const;
    void SetSaveGeneration(int32_t value);
    int32_t GetLayerTag() const;
    void SetLayerTag(int32_t value);
    int32_t GetUserValue() const;
    void SetUserValue(int32_t value);

    // ---- loading and attaching
    int32_t LoadFile(const std::string& fileName, int32_t thumbnailSize, int32_t layerKind, bool keepName,
                     uint8_t optionA = 0, uint8_t stencil = 0, int32_t borderFlag = 0, uint8_t optionB = 0);
    bool AttachPnpList(double x, double y, std::unique_ptr<ComponentListSource> list, bool keepName);
    bool AttachDrill(double x, double y, std::unique_ptr<ExcellonReader> reader, bool keepName);
    bool AttachGCode(double x, double y, std::unique_ptr<LayerGcodeProgram> program, bool copyBack);
    bool AttachVectorText(double x, double y, std::unique_ptr<LayerVectorText> text, bool copyBack);
    void ReplaceVectorText(std::unique_ptr<LayerVectorText> text);
    bool LoadImageFile(const std::string& fileName, int32_t thumbnailSize, int32_t layerKind,
                       const RawImage* raw);
    void SetImageResolution(double dotsPerInch);
    bool PrepareToolPathPlot();
    void DrawLayerFrame(bool highlight);

    // ---- rotation
    bool RotateAbout(double a, double cx, double cy);
    bool RotateBy(double a, double cx, double cy);
    bool ResetRotation();
    bool ReapplyRotation();
    void RotateRectAboutItsCentre(ScreenRect& rect) const;
    void RotateRectAboutCentre(ScreenRect& rect) const;
    void GetPlacement(ObjectPlacement& out) const;
    int32_t SetPlacement(const ObjectPlacement& in, bool redraw);

    // ---- bounds and screen rectangles
    // The object's box on the desk (dots). With drawnOnly, what the layer draws, without the margins
    // kept round a raster for tracing or round a layer for moving and panelizing.
    bool GetWorldBounds(WorldRect& out, bool includeOrigin, bool drawnOnly = false);
    bool GetBounds(WorldRect& out) { return GetWorldBounds(out, false); }
    // The screen rectangle of what the object draws: its frame and where a click may hit it.
    bool ComputeScreenRect(ScreenRect& out, int32_t growX, int32_t growY, bool includeOrigin);
    // Whether the object draws something within tolerance pixels of the view point (unrotated
    // view pixels, as ComputeScreenRect gives them).
    bool DrawsNear(ScreenPoint p, int32_t tolerance);
    bool ViewMirror(bool& mirror) const;
    bool GetScreenRect(ScreenRect& out, int32_t growX, int32_t growY, bool includeOrigin) {
        return ComputeScreenRect(out, growX, growY, includeOrigin);
    }
    bool GetRotatedScreenRect(ScreenRect& out, int32_t growX, int32_t growY, bool includeOrigin);
    bool MapBoundsThroughLayer(const LayerExtent& in, LayerExtent& out);
    bool AccumulateBounds(LayerExtent& extent);
    bool CheckPlotFlags() const;

    // ---- records
    bool SaveToRecord(TaggedRecordStream& destination);
    bool LoadFromRecord(TaggedRecordStream& record, KeyedArray* embeddedFiles, int32_t& progress);

    // ---- fields
    int32_t id = 0;
    std::shared_ptr<LayerDocument> document;
    double x = 0, y = 0;
    std::string fileName;
    ViewState view;
    uint8_t visible = 1;
    int32_t side = 0;
    int32_t kind = -1;
    int32_t imageScaleMode = 0;
    uint8_t selected = 0;
    int32_t groupDepth = 0;
    double angle = 0;
    double rotationCentreX = 0, rotationCentreY = 0;
    double plotX = 0, plotY = 0;
    double widthDots = 0, heightDots = 0;
    int32_t drawnInPass = 0;
    double windowX1 = 0, windowX2 = 0, windowY1 = 0, windowY2 = 0;
    double textOriginX = 0, textOriginY = 0;
    double resetAngle = 0;
    double lastCentreX = 0, lastCentreY = 0;
    double resetCentreX = 0, resetCentreY = 0;
    uint8_t moveFlag = 1;
    int32_t pnpOptions = 0;

private:
    void RefreshPlacementFields();
};

// The rotation of all objects: (px, py) turned by a about (cx, cy).
void RotatePointAbout(double a, double& px, double& py, double cx, double cy);

// ---- the object list ----------------------------------------------------------------------------

class ProjectObjectTable {
public:
    static constexpr int32_t kMaxObjects = 4096;

    // Iterates the objects in list order (drawing and saving order), skipping empty slots.
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ProjectObject*;
        using difference_type = std::ptrdiff_t;
        using pointer = ProjectObject**;
        using reference = ProjectObject*;
        Iterator(const ProjectObjectTable* table, int32_t index) : table_(table), index_(index) { Skip(); }
        ProjectObject* operator*() const { return table_->entries[static_cast<size_t>(index_)].get(); }
        Iterator& operator++() {
            ++index_;
            Skip();
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

    private:
        void Skip() {
            while (index_ < table_->count && !table_->entries[static_cast<size_t>(index_)])
                ++index_;
        }
        const ProjectObjectTable* table_;
        int32_t index_;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, count); }

    ProjectObject* At(int32_t index) const {
        return index >= 0 && index < count ? entries[static_cast<size_t>(index)].get() : nullptr;
    }
    int32_t IndexOf(const ProjectObject* object) const;
    bool Full() const { return count >= kMaxObjects; }

    std::array<std::unique_ptr<ProjectObject>, kMaxObjects + 1> entries; // the slots
    int32_t count = 0;
    ProjectObject* currentObject = nullptr;
    int32_t changeCount = 0;
};

extern ProjectObjectTable& ProjectObjectList;

// Creates the group list and empties the object list.
void InitProjectObjects();
// Appends the object and takes it over; refused (null, the object stays with the caller) when
// the list holds 4096 objects.
ProjectObject* RegisterProjectObject(std::unique_ptr<ProjectObject>& object);
// Convenience for callers that give up an object the list refuses.
ProjectObject* AddProjectObject(std::unique_ptr<ProjectObject> object);
bool DeleteProjectObjectAt(int32_t index, bool redraw);
bool DeleteProjectObject(ProjectObject* object, bool redraw);
void DeleteAllProjectObjects();
// Draws every visible object into the clip rectangle (null: all), in list order.
void DrawProjectObjects(const ScreenRect* clip);
