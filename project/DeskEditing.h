#pragma once
// The editing of the project's objects on the desk: hit testing, selection, rubber band, dragging,
// delete, draw order, sides, groups, clones, rotation and moves, each recording its undo step
// first. No widgets: the view and the window listen through DeskEditHooks.
#include "board/Canvas.h"
#include "board/ProjectObject.h"
#include "project/UndoManager.h"

#include <functional>
#include <string>

class ObjectGroup;

struct DeskEditHooks {
    // The XOR frames of the selected objects and groups: off before a change, on after it.
    std::function<void()> eraseMarks;
    std::function<void()> drawMarks;
    // A client rectangle to repaint; the whole view.
    std::function<void(const ScreenRect&)> invalidate;
    std::function<void()> repaint;
    // Object tree, control states, component panel after the objects changed.
    std::function<void()> objectsChanged;
    std::function<bool()> machineMode;
};

class DeskEditor {
public:
    static constexpr int32_t kMaxClones = 2048;

    DeskEditor();

    // ---- hit testing and selection (view pixels)
    // Pixels around an object's box that its drawing and the hit test reach (the route tool).
    static int32_t HitTolerance();
    // Repaints the object's rotated screen box, grown by the tolerance.
    void Invalidate(ProjectObject* object) const;
    ProjectObject* HitTestTopObject(ScreenPoint viewPoint, int32_t kind, bool includeHidden) const;
    void SelectObjectOrGroup(ProjectObject* object);
    void ClearObjectSelection(bool redraw);
    void SelectAllObjects(bool withMarks);
    // Selects what lies wholly inside the band (view pixels), deselects the rest.
    void RubberBandSelect(const ScreenRect& band);
    bool AnySelected() const;

    // ---- commands
    bool DeleteObjects(bool onlyVisible, bool onlySelected, bool projectClear);
    bool MoveSelectedToBottom(bool testOnly);
    void SetObjectSide(ProjectObject* object, int32_t side);
    bool GroupSelected();
    bool UngroupOne();
    // Returns the number of clones made.
    int32_t CloneSelected();
    // Copies every selected object or group by (dx, dy) inch (records no undo step); the copies
    // become the selection. Returns the number of objects and groups copied.
    int32_t CloneSelectedAt(double dxInch, double dyInch);
    bool GetSelectionBounds(int32_t padX, int32_t padY, ScreenRect& screen, WorldRect& world) const;
    bool GetSelectionCentre(double& x, double& y) const;
    bool RotateSelectedAbout(double angle, double cx, double cy);
    bool RotateSelectedAboutCentre(double angle);
    bool MoveSelectedBy(double dxInch, double dyInch);
    // Centres a set on the usable desk: flags 2 all objects, 4 the selected and new objects,
    // 1 or 8 the given object and the given group's members. False when the set has no box.
    bool CenterObjectsOnDesk(int flags, bool recordUndo, ObjectGroup* group, ProjectObject* object);
    // Moves the selection by a client-pixel delta (last - current) kept on the desk. Bit 0: the X
    // delta was used, bit 1: the Y delta.
    int DragSelectedObjects(int32_t dx, int32_t dy);

    // ---- the objects as a project file (object and group records)
    bool SaveObjects(const std::string& path, bool selectedOnly) const;
    bool LoadObjects(const std::string& path, bool keep);

    // The undo step the gesture rotation and the object drag record.
    UndoManager undo;
    DeskEditHooks hooks;
    ProjectObject* objectUnderMouse = nullptr;
    bool selectTool = true;
    double extendedDeskY = 0.0; // "ExtendedDeskY[in]"

private:
    void SelectionPastDesk(bool& pastX, bool& pastY) const;
    int32_t CloneSelectionBy(double offXDots, double offYDots, int32_t* handled);
    void MarksOff() const;
    void MarksOn() const;
    void Invalidate(ObjectGroup* group) const;
    void Changed() const;
    bool MachineMode() const { return hooks.machineMode && hooks.machineMode(); }
};

// The project's object and group records as one stream (the undo files' content); the selected
// flags are written as clear so that equal projects give equal bytes.
std::vector<uint8_t> ProjectRecordBytes(bool selectedOnly);
