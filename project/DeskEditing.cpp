/*
 * Edits the objects on the desk by changing the shared ProjectObjectList, its selected flags and
 * the object groups. Where an object belongs to a group, selecting, deleting and cloning act on
 * its top group, so the group stays whole. Commands that change the selection first erase the
 * selection marks, because these are XOR frames that only vanish when the same frames are drawn
 * again, and those with an undo step of their own push it before the change. The undo manager
 * calls back into this class to save, load, select and delete, and DeskEditHooks carries repaints
 * and change notices outwards. The end of the object list is the top of the drawing, which is why
 * most walks run backwards.
 */
#include "project/DeskEditing.h"

#include "base/KeyedArray.h"
#include "base/TaggedRecordStream.h"
#include "board/BoardGlobals.h"
#include "board/DeskGlobals.h"
#include "board/DrawLayer.h"
#include "board/ObjectGroup.h"
#include "board/ObjectRecords.h"
#include "board/ScreenRotation.h"
#include "board/ViewTransform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace {

// Shared edges count as inside, so a box exactly as large as the band is accepted.
bool Inside(const ScreenRect& inner, const ScreenRect& outer) {
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

// The text payloads (file names) of the object, group and nested layer records, at any depth.
void CollectRecordNames(const uint8_t* data, size_t length, std::set<std::string>& names, int depth) {
    size_t at = 0;
    // Each record starts with a 4-byte tag and a 4-byte size, and the depth limit bounds the
    // recursion into nested records.
    while (depth < 8 && at + 8 <= length) {
        int32_t tag = 0;
        uint32_t size = 0;
        // Copied out bytewise, since a record may start at an address that is not aligned for a
        // 4-byte read.
        std::memcpy(&tag, data + at, 4);
        std::memcpy(&size, data + at + 4, 4);
        // The size counts its own 8-byte header, so a size of 20 means 12 payload bytes. A smaller
        // size than 8 could stop the walk from advancing, and one past the end would read outside
        // the buffer.
        if (size < 8 || at + size > length)
            return;
        const uint8_t* payload = data + at + 8;
        const size_t n = size - 8;
        // Tags whose top four bits are 2 carry text. The name ends at the first zero byte or at
        // the end of the payload, so a missing terminator does no harm, and the set drops repeated
        // names.
        if ((static_cast<uint32_t>(tag) >> 28) == 2 && n > 0)
            names.insert(std::string(reinterpret_cast<const char*>(payload),
                                     strnlen(reinterpret_cast<const char*>(payload), n)));
        else if (tag == ObjectRecordTag::Object || tag == ObjectRecordTag::Group ||
                 tag == ObjectRecordTag::DrillLayer || tag == ObjectRecordTag::ComponentList)
            CollectRecordNames(payload, n, names, depth + 1);
        at += size;
    }
}

// Halves go upwards on both sides of zero: 2.5 gives 3 and -2.5 gives -2, where std::round would
// give -3.
double RoundHalfUp(double v) {
    return std::floor(v + 0.5);
}

} // namespace

// Hands the undo manager the editor's own operations as callbacks. They capture this, so they stay
// bound to this very object: a copied editor's callbacks would still act on the original.
DeskEditor::DeskEditor() {
    undo.host.saveProject = [this](const std::string& path, bool selectedOnly) {
        return SaveObjects(path, selectedOnly);
    };
    undo.host.loadProject = [this](const std::string& path, bool keep) { return LoadObjects(path, keep); };
    undo.host.selectAllVisible = [this] { SelectAllObjects(true); };
    undo.host.deleteSelected = [this] { DeleteObjects(false, true, false); };
    undo.host.machineMode = [this] { return MachineMode(); };
    undo.host.eraseOverlays = [this] { MarksOff(); };
    undo.host.drawOverlays = [this] { MarksOn(); };
    undo.host.refreshViews = [this] {
        Changed();
        if (hooks.repaint)
            hooks.repaint();
    };
}

void DeskEditor::MarksOff() const {
    if (hooks.eraseMarks)
        hooks.eraseMarks();
}

void DeskEditor::MarksOn() const {
    if (hooks.drawMarks)
        hooks.drawMarks();
}

void DeskEditor::Changed() const {
    if (hooks.objectsChanged)
        hooks.objectsChanged();
}

// Does nothing while drawing is suspended or when the object has no box on the screen. Moves and
// deletions call it while the old box can still be computed.
void DeskEditor::Invalidate(ProjectObject* object) const {
    ScreenRect r;
    if (!hooks.invalidate || DrawingSuspended || object == nullptr ||
        !object->GetRotatedScreenRect(r, 0, 0, false))
        return;
    // One pixel beyond the hit tolerance on each side: with a tolerance of 4, a box from 10 to 20
    // is repainted from 5 to 25.
    const int32_t g = HitTolerance() + 1;
    hooks.invalidate({r.left - g, r.top - g, r.right + g, r.bottom + g});
}

void DeskEditor::Invalidate(ObjectGroup* group) const {
    if (!hooks.invalidate || DrawingSuspended || group == nullptr)
        return;
    // Each member is repainted through its own box, so the empty space between distant members is
    // left alone.
    std::vector<ProjectObject*> objects;
    group->CollectObjects(objects);
    for (ProjectObject* o : objects)
        Invalidate(o);
}

// ---- hit testing and selection ------------------------------------------------------------------

int32_t DeskEditor::HitTolerance() {
    // Twice the route tool's dots turned into pixels, plus 2, rounded to the nearest pixel. With
    // 10 tool dots at 4 dots per pixel this is 20 / 4 + 2 = 7. A scale that is not positive counts
    // as 1, which avoids a division by zero.
    const ViewState& v = LiveViewState;
    const double dpp = v.DotsPerPixel > 0 ? v.DotsPerPixel : 1.0;
    return static_cast<int32_t>(std::floor(2.0 * v.RouteToolDots / dpp + 2.0 + 0.5));
}

ProjectObject* DeskEditor::HitTestTopObject(ScreenPoint p, int32_t kind, bool includeHidden) const {
    const int32_t tol = HitTolerance();
    // Walking from the end finds the topmost object first where several overlap.
    for (int32_t i = ProjectObjectList.count - 1; i >= 0; --i) {
        ProjectObject* o = ProjectObjectList.At(i);
        if (o == nullptr || (!includeHidden && !o->visible))
            continue;
        // A negative kind accepts every object, and a request for the mechanical layer accepts
        // image layers as well.
        if (kind >= 0 && o->kind != kind && !(kind == kLayerMechanical && o->kind == kLayerImage))
            continue;
        if (o->DrawsNear(p, tol))
            return o;
    }
    return nullptr;
}

// Adds to the selection and leaves what is already selected as it is. The marks are only touched
// when a flag really changes, and currentObject is set only for an object outside any group.
void DeskEditor::SelectObjectOrGroup(ProjectObject* object) {
    if (object == nullptr)
        return;
    ObjectGroup* group = FindTopGroupOfObject(object);
    if (group != nullptr) {
        if (group->selected)
            return;
        MarksOff();
        group->SetSelected(1);
        MarksOn();
    } else if (!object->selected) {
        MarksOff();
        ProjectObjectList.currentObject = object;
        object->selected = 1;
        MarksOn();
    }
}

bool DeskEditor::AnySelected() const {
    return std::any_of(ProjectObjectList.begin(), ProjectObjectList.end(),
                       [](const ProjectObject* o) { return o->selected != 0; });
}

void DeskEditor::ClearObjectSelection(bool redraw) {
    // Group flags are kept apart from object flags, so both have to be checked before deciding
    // that there is nothing to clear.
    const bool groups = std::any_of(RegisteredObjectGroups().begin(), RegisteredObjectGroups().end(),
                                    [](const ObjectGroup* g) { return g->selected != 0; });
    if (!AnySelected() && !groups)
        return;
    if (redraw)
        MarksOff();
    for (ProjectObject* o : ProjectObjectList)
        o->selected = 0;
    ClearGroupSelection();
    if (redraw)
        MarksOn();
}

// Hidden objects keep the flag they had. One visible member is enough to select its whole top
// group.
void DeskEditor::SelectAllObjects(bool withMarks) {
    if (withMarks)
        MarksOff();
    for (int32_t i = ProjectObjectList.count - 1; i >= 0; --i) {
        ProjectObject* o = ProjectObjectList.At(i);
        if (o == nullptr || !o->visible)
            continue;
        if (ObjectGroup* g = FindTopGroupOfObject(o))
            g->SetSelected(1);
        else
            o->selected = 1;
    }
    if (withMarks)
        MarksOn();
}

void DeskEditor::RubberBandSelect(const ScreenRect& band) {
    MarksOff();
    for (int32_t i = ProjectObjectList.count - 1; i >= 0; --i) {
        ProjectObject* o = ProjectObjectList.At(i);
        if (o == nullptr || !o->visible)
            continue;
        ObjectGroup* g = FindTopGroupOfObject(o);
        ScreenRect r;
        int32_t count = 0;
        // A grouped object is judged by the box of its whole group, so a band round a single
        // member does not select it. Without a screen box the result is deselection.
        const bool have = g != nullptr ? g->GetScreenRect(r, 0, 0, count) : o->GetScreenRect(r, 0, 0, false);
        const bool inside = have && Inside(r, band);
        if (g != nullptr) {
            // The same group comes up once for each visible member, and comparing first saves
            // setting it again each time.
            if (inside != (g->selected != 0))
                g->SetSelected(inside ? 1 : 0);
        } else {
            o->selected = inside ? 1 : 0;
        }
    }
    MarksOn();
}

// ---- commands -----------------------------------------------------------------------------------

bool DeskEditor::DeleteObjects(bool onlyVisible, bool onlySelected, bool projectClear) {
    // While an undo step is being restored the manager itself calls this through deleteSelected,
    // and pushing then would record the restoring as a new step.
    if (!undo.Restoring())
        undo.Push(projectClear ? 16 : 8);
    MarksOff();
    const int32_t before = ProjectObjectList.count;
    if (before == 0)
        return false;
    for (int32_t i = ProjectObjectList.count - 1; i >= 0;) {
        ProjectObject* o = ProjectObjectList.At(i);
        // The filters look at the object met here. If it passes and is grouped, its whole top
        // group goes, members that fail the filters included.
        if (o == nullptr || (onlyVisible && !o->visible) || (onlySelected && !o->selected)) {
            --i;
            continue;
        }
        // Repainted before the deletion, because the box can no longer be asked for afterwards.
        Invalidate(o);
        if (ObjectGroup* g = FindTopGroupOfObject(o)) {
            Invalidate(g);
            g->DeleteMembers();
            ReleaseObjectGroup(g);
            // Deleting a group can take out entries anywhere in the list, so the old index means
            // nothing and the walk starts again from the end.
            i = ProjectObjectList.count - 1;
        } else {
            // Pointers to the object are dropped before it is deleted, so that nothing is left
            // pointing at freed memory.
            if (ProjectObjectList.currentObject == o)
                ProjectObjectList.currentObject = nullptr;
            if (objectUnderMouse == o)
                objectUnderMouse = nullptr;
            DeleteProjectObject(o, false);
            // The next lower index, held within the shortened list.
            i = std::min(i - 1, ProjectObjectList.count - 1);
        }
    }
    if (ProjectObjectList.count == before)
        return false;
    // Cleared once more for all cases, since a deleted group may have held either object and the
    // group branch does not check.
    objectUnderMouse = nullptr;
    ProjectObjectList.currentObject = nullptr;
    if (ProjectObjectList.count > 0)
        ++ProjectObjectList.changeCount;
    else
        ProjectObjectList.changeCount = 0;
    Changed();
    return true;
}

// Puts the selected objects at the front of the list, keeping the order within both halves: with B
// and D selected, A B C D becomes B D A C. testOnly tells whether that would change anything,
// without an undo step or any change.
bool DeskEditor::MoveSelectedToBottom(bool testOnly) {
    ProjectObjectTable& list = ProjectObjectList;
    if (list.count < 2)
        return false;
    std::vector<ProjectObject*> current(list.begin(), list.end());
    std::vector<ProjectObject*> order;
    std::copy_if(current.begin(), current.end(), std::back_inserter(order),
                 [](const ProjectObject* o) { return o->selected != 0; });
    std::copy_if(current.begin(), current.end(), std::back_inserter(order),
                 [](const ProjectObject* o) { return o->selected == 0; });
    // A selection already at the bottom yields the same order, so no undo step is spent on it.
    if (order == current)
        return false;
    if (testOnly)
        return true;
    undo.Push(11);
    MarksOff();
    ArrangeProjectObjects(order);
    for (ProjectObject* o : list)
        o->selected = 0;
    ClearGroupSelection();
    Changed();
    MarksOn();
    if (hooks.repaint)
        hooks.repaint();
    return true;
}

void DeskEditor::SetObjectSide(ProjectObject* object, int32_t side) {
    if (object == nullptr || object->side == side)
        return;
    undo.Push(kUndoChangeSide);
    // Repainted before and after the switch, as the box on the screen can differ between the
    // sides.
    Invalidate(object);
    object->SetSide(side);
    object->Refresh();
    Invalidate(object);
    Changed();
}

bool DeskEditor::GroupSelected() {
    undo.Push(4);
    MarksOff();
    ObjectGroup* group = NewObjectGroup(0);
    int32_t found = 0;
    // Runs over a copy of the list, so nothing done to the list while grouping can upset the loop.
    for (ProjectObject* o : std::vector<ProjectObject*>(ProjectObjectList.begin(), ProjectObjectList.end())) {
        if (!o->selected)
            continue;
        ++found;
        if (ObjectGroup* top = FindTopGroupOfObject(o)) {
            // Once an old group has been added, its other members may report the new group as
            // their top one. Both tests together keep the group from being added to itself and the
            // old group from being added twice.
            if (top != group && !group->FindMember(top))
                group->AddGroup(top);
        } else {
            group->AddObject(o);
        }
    }
    // Objects are counted, not groups, so one selected group with three selected members counts as
    // 3. With fewer than two objects the new group is dissolved again.
    if (found > 1) {
        group->SetSelected(1);
        MarksOn();
        return true;
    }
    DissolveGroup(group);
    return false;
}

bool DeskEditor::UngroupOne() {
    undo.Push(5);
    MarksOff();
    // Dissolves just one group per call, the one of the topmost selected object that has a group.
    // Selected objects without a group are passed over.
    for (int32_t i = ProjectObjectList.count - 1; i >= 0; --i) {
        ProjectObject* o = ProjectObjectList.At(i);
        if (o == nullptr || !o->selected)
            continue;
        if (ObjectGroup* g = FindTopGroupOfObject(o)) {
            DissolveGroup(g);
            MarksOn();
            return true;
        }
    }
    return false;
}

void DeskEditor::SelectionPastDesk(bool& pastX, bool& pastY) const {
    const ViewState& v = LiveViewState;
    // Horizontally the margins are taken off the desk width: 12000 dots with margins of 0.5 inch
    // each at 1000 dpi leave a limit of 11000. Vertically the full height is the limit.
    const double limitX = v.DeskWidthDots - (DeskMarginLeft + DeskMarginRight) * v.RasterDpi;
    pastX = pastY = false;
    for (ProjectObject* o : ProjectObjectList) {
        if (!o->selected)
            continue;
        WorldRect w;
        if (ObjectGroup* g = FindTopGroupOfObject(o))
            g->GetWorldBounds(w);
        else
            o->GetWorldBounds(w, false);
        pastY |= w.y2 > v.DeskHeightDots;
        pastX |= w.x2 > limitX;
    }
}

// Copies the selection by an offset in dots and moves the selected state from the originals to the
// copies. The result counts objects, while handled counts units: a group of three adds 3 to the
// first and 1 to the second.
int32_t DeskEditor::CloneSelectionBy(double offX, double offY, int32_t* handled) {
    int32_t made = 0, count = 0;
    bool met = false;
    // The index starts at the old end and only goes down, so copies appended behind it are not met
    // and cloned again.
    for (int32_t i = ProjectObjectList.count - 1; i >= 0; --i) {
        ProjectObject* o = ProjectObjectList.At(i);
        if (o == nullptr || !o->selected)
            continue;
        met = true;
        if (ObjectGroup* g = FindTopGroupOfObject(o)) {
            const int32_t before = ProjectObjectList.count;
            // Deselected before cloning, so that the selection passes to the copy alone.
            g->SetSelected(0);
            ObjectGroup* copy = g->Clone();
            if (copy == nullptr)
                continue;
            copy->SetSelected(1);
            copy->MoveBy(offX, offY);
            made += ProjectObjectList.count - before;
            ++count;
            Invalidate(copy);
        } else {
            auto copy = std::make_unique<ProjectObject>(o);
            copy->windowX1 = o->windowX1;
            copy->windowX2 = o->windowX2;
            copy->windowY1 = o->windowY1;
            copy->windowY2 = o->windowY2;
            o->selected = 0;
            // A null result means the copy was not listed; the loop then ends and the copies made
            // so far stay.
            ProjectObject* listed = RegisterProjectObject(copy);
            if (listed == nullptr)
                break;
            listed->selected = 1;
            listed->visible = o->visible;
            listed->Refresh();
            listed->SetPosition(o->x + offX, o->y + offY, false);
            ++made;
            ++count;
            Invalidate(listed);
        }
    }
    if (met)
        Changed();
    if (handled != nullptr)
        *handled = count;
    return made;
}

int32_t DeskEditor::CloneSelected() {
    // The limit is tested against the list before copying, so it bounds the starting count and not
    // the number of copies.
    if (ProjectObjectList.count >= kMaxClones)
        return 0;
    undo.Push(3);
    MarksOff();
    bool pastX = false, pastY = false;
    SelectionPastDesk(pastX, pastY);
    const double r = LiveViewState.RasterDpi;
    // Copies land half an inch away on both axes, or a quarter inch back on an axis where the
    // selection is past the desk. At 1000 dpi that is 500 or -250 dots.
    const int32_t made = CloneSelectionBy((pastX ? -0.25 : 0.5) * r, (pastY ? -0.25 : 0.5) * r, nullptr);
    MarksOn();
    return made;
}

int32_t DeskEditor::CloneSelectedAt(double dx, double dy) {
    if (ProjectObjectList.count >= kMaxClones)
        return 0;
    bool pastX = false, pastY = false;
    SelectionPastDesk(pastX, pastY);
    // A selection already past the desk edge steps the other way, a whole pitch at a time, so
    // that the copies do not overlap.
    if (pastY)
        dy = -dy;
    if (pastX)
        dx = -dx;
    // Inches become dots after the direction is settled: a dx of 2 at 1000 dpi with the selection
    // past the right limit gives -2000.
    const double r = LiveViewState.RasterDpi;
    int32_t handled = 0;
    CloneSelectionBy(dx * r, dy * r, &handled);
    return handled;
}

// Both boxes cover the same objects, so one that the view hides is missing from the world box too.
// The padding enters the screen box only. When this returns false, world has not been filled, so
// test the result before using it.
bool DeskEditor::GetSelectionBounds(int32_t padX, int32_t padY, ScreenRect& screen, WorldRect& world) const {
    bool any = false, anyWorld = false;
    screen = {};
    for (ProjectObject* o : ProjectObjectList) {
        if (!o->selected)
            continue;
        ScreenRect r;
        if (!o->GetScreenRect(r, padX, padY, false))
            continue; // the view hides its side
        UniteScreenRect(screen, r, any);
        WorldRect placed;
        o->GetWorldBounds(placed, false);
        UniteWorldRect(world, placed, anyWorld);
    }
    return any;
}

bool DeskEditor::GetSelectionCentre(double& x, double& y) const {
    ScreenRect s;
    WorldRect w;
    if (!GetSelectionBounds(0, 0, s, w))
        return false;
    // The middle of the common box, not the mean of the objects' centres: a box from 100 to 500
    // has its centre at 300 however the objects lie in it.
    x = (w.x1 + w.x2) * 0.5;
    y = (w.y1 + w.y2) * 0.5;
    return true;
}

// Turns each selected object about the same point, which keeps their arrangement. It pushes no
// undo step itself.
bool DeskEditor::RotateSelectedAbout(double angle, double cx, double cy) {
    bool turned = false;
    for (ProjectObject* o : ProjectObjectList) {
        if (!o->selected)
            continue;
        Invalidate(o);
        o->Refresh();
        // The compound assignment calls RotateAbout for every selected object; a short-circuiting
        // || would stop turning after the first success.
        turned |= o->RotateAbout(angle, cx, cy);
    }
    if (turned) {
        for (ProjectObject* o : ProjectObjectList)
            o->Refresh();
        if (hooks.repaint)
            hooks.repaint();
    }
    return turned;
}

bool DeskEditor::RotateSelectedAboutCentre(double angle) {
    double cx = 0, cy = 0;
    return GetSelectionCentre(cx, cy) && RotateSelectedAbout(angle, cx, cy);
}

// Takes inches and converts them to dots. Unlike dragging, it does not hold the selection on the
// desk, and it pushes no undo step.
bool DeskEditor::MoveSelectedBy(double dxInch, double dyInch) {
    if (!AnySelected())
        return false;
    ++ProjectObjectList.changeCount;
    const double r = LiveViewState.RasterDpi;
    for (ProjectObject* o : ProjectObjectList)
        if (o->selected)
            o->SetPosition(o->x + dxInch * r, o->y + dyInch * r, false);
    for (ProjectObject* o : ProjectObjectList)
        o->Refresh();
    Changed();
    if (hooks.repaint)
        hooks.repaint();
    return true;
}

bool DeskEditor::CenterObjectsOnDesk(int flags, bool recordUndo, ObjectGroup* group, ProjectObject* object) {
    std::vector<ProjectObject*> set;
    // The first matching flag decides: 2 wins over 4, and 4 over 1 and 8.
    if (flags & 2) {
        set.assign(ProjectObjectList.begin(), ProjectObjectList.end());
    } else if (flags & 4) {
        for (ProjectObject* o : ProjectObjectList)
            if (o->selected || o->moveFlag)
                set.push_back(o);
    } else if (flags & (1 | 8)) {
        if (object != nullptr)
            set.push_back(object);
        if (group != nullptr)
            group->CollectObjects(set);
    }
    bool any = false;
    WorldRect box;
    for (ProjectObject* o : set) {
        WorldRect w;
        // An object without a world box does not affect the centre but still moves along with the
        // set.
        if (o->GetWorldBounds(w, false))
            UniteWorldRect(box, w, any);
    }
    if (!any)
        return false;
    if (recordUndo)
        undo.Push(1);
    const double r = LiveViewState.RasterDpi;
    // One shift is used for the whole set, so its layout is kept. With a usable width of 10 inch
    // at 1000 dpi the target is 5000; a box from 1000 to 3000 has its middle at 2000 and moves by
    // 3000. The vertical target also includes both margins.
    const double dx = GetDeskUsableWidth() * r * 0.5 - (box.x1 + box.x2) * 0.5;
    const double dy =
        (DeskMarginBottom + DeskMarginTop) * r + GetDeskUsableHeight() * r * 0.5 - (box.y1 + box.y2) * 0.5;
    if (dx != 0 || dy != 0) {
        for (ProjectObject* o : set)
            o->SetPosition(o->x + dx, o->y + dy, false);
        ++ProjectObjectList.changeCount;
        if (hooks.repaint)
            hooks.repaint();
    }
    return true;
}

int DeskEditor::DragSelectedObjects(int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0)
        return 0;
    const ViewState& v = LiveViewState;
    // The delta arrives as last minus current, so it is negated to follow the pointer, then turned
    // from client to view axes.
    const ViewPoint m = ClientDeltaToView(ScreenRotationMode, -dx, -dy);
    // Pixels divided by the view scale give dots: 30 pixels at a scale of 0.1 move 300 dots.
    const double mx = v.ScaleX > 0 ? m.x / v.ScaleX : 0.0;
    const double my = v.ScaleY > 0 ? m.y / v.ScaleY : 0.0;
    if (mx == 0 && my == 0)
        return 0;
    ScreenRect before;
    WorldRect w;
    const int32_t tol = HitTolerance();
    if (!GetSelectionBounds(tol, tol, before, w))
        return 0;
    // Keep the selection on the desk; an axis that would reach a limit stays.
    const double dpi = v.RasterDpi;
    const double b = BorderInch - GerberBorderInch;
    const double e = extendedDeskY;
    // The limits apply to the box's low corner, so its size comes off the upper ones. With equal
    // border values, a left margin of 0.5 inch, 1000 dpi, a desk of 12000 dots and a box 2000
    // wide, x1 must stay strictly between 0 and 9500.
    const double width = w.x2 - w.x1, height = w.y2 - w.y1;
    const double xLo = RoundHalfUp(-(DeskMarginLeft + b - 0.5) * dpi);
    const double xHi = RoundHalfUp(v.DeskWidthDots - (0.25 * b + DeskMarginLeft) * dpi - width);
    const double yLo = RoundHalfUp((DeskMarginBottom - e + b) * dpi);
    const double yHi = RoundHalfUp((DeskMarginTop - b) * dpi + v.DeskHeightDots + e * dpi - height);
    const double nx = w.x1 + mx, ny = w.y1 + my;
    // A move that would reach a limit is dropped for that axis, not shortened, while the other
    // axis can still move.
    const double useX = (mx != 0 && nx > xLo && nx < xHi) ? mx : 0.0;
    const double useY = (my != 0 && ny > yLo && ny < yHi) ? my : 0.0;
    if (useX == 0 && useY == 0)
        return 0; // held at the desk's edge: nothing moved, nothing changed
    ++ProjectObjectList.changeCount;
    for (ProjectObject* o : ProjectObjectList)
        if (o->selected)
            o->SetPosition(o->x + useX, o->y + useY, false);
    ScreenRect after;
    GetSelectionBounds(tol, tol, after, w);
    if (hooks.invalidate) {
        // Old and new places are repainted as one rectangle. The flag starts as true because u
        // already holds a box that the union must extend.
        ScreenRect u = before;
        bool any = true;
        UniteScreenRect(u, after, any);
        const int32_t g = 32 + HitTolerance();
        u = {u.left - g, u.top - g, u.right + g, u.bottom + g};
        // The boxes are in view pixels but the hook expects a client rectangle, so the mapping
        // comes last.
        MapRectThroughScreenRotation(u);
        hooks.invalidate(u);
    }
    // Which client deltas were consumed: map the used view move back.
    const ViewPoint used = ViewDeltaToClient(ScreenRotationMode, useX, useY);
    // The bits name client axes, so where the screen rotation swaps the axes, a move along view X
    // alone sets bit 1.
    return (used.x != 0 ? 1 : 0) | (used.y != 0 ? 2 : 0);
}

// ---- records ------------------------------------------------------------------------------------

std::vector<uint8_t> ProjectRecordBytes(bool selectedOnly) {
    std::vector<ProjectObject*> selected;
    for (ProjectObject* o : ProjectObjectList)
        if (o->selected)
            selected.push_back(o);
    TaggedRecordStream s(0);
    if (selectedOnly) {
        WriteProjectObjectRecords(s, true);
    } else {
        // Selected flags are cleared while the records are written and put back afterwards, so
        // nothing may read the selection in between.
        for (ProjectObject* o : selected)
            o->selected = 0;
        WriteProjectObjectRecords(s, false);
        for (ProjectObject* o : selected)
            o->selected = 1;
    }
    return s.Length() > 0 ? std::vector<uint8_t>(s.Data(), s.Data() + s.Length()) : std::vector<uint8_t>{};
}

bool DeskEditor::SaveObjects(const std::string& path, bool selectedOnly) const {
    TaggedRecordStream s(0);
    // Checked before the file is opened, because opening truncates it: with nothing to write, an
    // existing file keeps its content.
    if (WriteProjectObjectRecords(s, selectedOnly) <= 0 || s.Length() <= 0)
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(s.Data()), s.Length());
    // Flushing here brings a failed open or write into the result, instead of losing it when the
    // stream closes.
    return static_cast<bool>(out.flush());
}

bool DeskEditor::LoadObjects(const std::string& path, bool keep) {
    if (MachineMode())
        return false;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened leaves the stream failed without end of file, so this returns
    // before the present objects are deleted.
    if (!in.good() && !in.eof())
        return false;
    if (!keep) {
        MarksOff();
        DeleteAllProjectObjects();
        ResetObjectGroups();
        InitProjectObjects();
    }
    TaggedRecordStream stream(0);
    stream.Attach(bytes.data(), static_cast<int32_t>(bytes.size()));
    // The layer files are read where the records name them.
    KeyedArray files(static_cast<uint32_t>(sizeof(EmbeddedFileEntry)), 1, 30);
    std::set<std::string> names;
    CollectRecordNames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), names, 0);
    uint64_t key = 0;
    // Enters each name as both source and written path under keys counting from 1. The entry
    // starts zeroed and one byte is held back, so a longer name is cut but still terminated.
    const auto add = [&](const std::string& name) {
        EmbeddedFileEntry e{};
        std::strncpy(e.sourcePath, name.c_str(), sizeof e.sourcePath - 1);
        std::strncpy(e.writtenPath, name.c_str(), sizeof e.writtenPath - 1);
        files.Insert(++key, &e);
    };
    for (const std::string& n : names)
        add(n);
    const int32_t read = ReadProjectObjectRecords(stream, &files);
    if (read <= 0)
        return false;
    ++ProjectObjectList.changeCount;
    Changed();
    return true;
}
