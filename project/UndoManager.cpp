/*
 * Keeps an undo and a redo list of snapshots, each holding the object placements and, for some
 * kinds, a project file. The kind table decides what Record saves with a step and how Apply brings
 * it back. Undo records the present state on the redo list before it applies the newest undo step,
 * and Redo does the same the other way round. Init has to succeed first, because the files go into
 * the folder it makes, and Shutdown removes that folder. While a step is being applied, restoring_
 * makes further pushes and restores return false.
 */
#include "project/UndoManager.h"

#include "board/BoardGlobals.h"
#include "board/ObjectGroup.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

using S = UndoSaveMode;
using R = UndoRestoreMode;

// The kind number is the row index, so rows can't be reordered. The number in each row is the kind
// used when a step is recorded with merge set. Undoing an Import (2), for example, pushes a redo
// step of kind 4, which saves all objects, since placements alone could not bring the imported
// objects back.
constexpr std::array<UndoKindInfo, 24> kKinds = {{
    {"", 0, S::None, R::Fail},
    {"Move", 1, S::None, R::Placements},
    {"Import", 4, S::None, R::Placements},
    {"Clone", 4, S::None, R::Placements},
    {"Group", 4, S::AllObjects, R::ReplaceAll},
    {"UnGroup", 4, S::AllObjects, R::ReplaceAll},
    {"Sent to Bottom", 1, S::None, R::Placements},
    {"Rotate", 1, S::None, R::Placements},
    {"Delete", 4, S::SelectedObjects, R::MergeFile},
    {"Insert Hole", 4, S::None, R::Placements},
    {"Insert Pad", 4, S::None, R::Placements},
    {"Sent to Bottom", 1, S::None, R::Placements},
    {"Insert Text", 4, S::None, R::Placements},
    {"Insert Vector Text", 4, S::None, R::Placements},
    {"Move (Fiducial)", 1, S::None, R::Placements},
    {"Rotate (Fiducial)", 1, S::None, R::Placements},
    {"New Project", 4, S::SelectedObjects, R::MergeFile},
    {"Vector Text Changed", 17, S::AllObjects, R::MergeFile},
    {"Auto Fiducial (Move & Rotate)", 1, S::None, R::Placements},
    {"2D Fiducial Transformation", 4, S::PreparedFile, R::ClearAndLoad},
    {"Selection Region", 20, S::None, R::MachiningWindow},
    {"Holes' Diameter", 21, S::AllObjects, R::ClearAndLoad},
    {"Delete Holes", 22, S::AllObjects, R::ClearAndLoad},
    // A side change moves no placement: the whole project is kept.
    {"Change Side", 4, S::AllObjects, R::ReplaceAll},
}};

bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

} // namespace

// Makes the list hold exactly the objects in order, in that sequence. Ownership moves but the
// objects stay where they are in memory, so pointers to them remain valid. Pointers not found in
// the list are skipped.
void ArrangeProjectObjects(const std::vector<ProjectObject*>& order) {
    ProjectObjectTable& list = ProjectObjectList;
    std::vector<std::unique_ptr<ProjectObject>> owned;
    for (ProjectObject* o : order) {
        const int32_t at = list.IndexOf(o);
        if (at >= 0)
            owned.push_back(std::move(list.entries[static_cast<size_t>(at)]));
    }
    // The wanted objects have been moved out by now, so this destroys only those that order does
    // not name.
    for (auto& slot : list.entries)
        slot.reset();
    list.count = 0;
    for (auto& o : owned)
        list.entries[static_cast<size_t>(list.count++)] = std::move(o);
}

const UndoKindInfo& UndoKindTable(int kind) {
    // An unknown kind gets row 0: no label, nothing saved, and a restore that fails.
    return (kind >= 1 && kind <= kUndoChangeSide) ? kKinds[static_cast<size_t>(kind)] : kKinds[0];
}

bool UndoKindNeedsConfirm(int kind) {
    switch (kind) {
    case 2:
    case 3:
    case 8:
    case 9:
    case 10:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 18:
    case 19:
    case 21:
    case 22:
        return true;
    default:
        return false;
    }
}

UndoManager::~UndoManager() {
    Shutdown();
}

bool UndoManager::Init(const std::string& parentFolder) {
    if (initialised_)
        return true;
    undo_.clear();
    redo_.clear();
    std::error_code ec;
    const std::filesystem::path parent =
        parentFolder.empty() ? std::filesystem::temp_directory_path(ec) : std::filesystem::path(parentFolder);
    // A private folder with an unpredictable name: other users can neither guess nor plant files.
    std::string pattern = (parent / "VkPNP-Undo-XXXXXX").string();
    // mkdtemp makes the folder and writes its final name over the X's, hence the writable string.
    // On failure the manager stays uninitialised and Record refuses every step.
    if (mkdtemp(pattern.data()) == nullptr)
        return false;
    folder_ = pattern;
    initialised_ = true;
    return true;
}

// May be called repeatedly, as the destructor calls it again: an empty folder_ skips the removal.
// Init can make a new folder afterwards.
bool UndoManager::Shutdown() {
    undo_.clear();
    redo_.clear();
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        folder_.clear();
    }
    initialised_ = false;
    return true;
}

std::unique_ptr<UndoSnapshot> UndoManager::Take(int effectiveKind, int pushedKind, bool isRedo) const {
    auto s = std::make_unique<UndoSnapshot>();
    s->effectiveKind = effectiveKind;
    s->pushedKind = pushedKind;
    s->isRedo = isRedo;
    s->objectCount = ProjectObjectList.count;
    // Entry i belongs to list position i; ApplyPlacements relies on this to recover the order.
    s->placements.resize(static_cast<size_t>(ProjectObjectList.count));
    for (int32_t i = 0; i < ProjectObjectList.count; ++i)
        if (const ProjectObject* o = ProjectObjectList.At(i))
            o->GetPlacement(s->placements[static_cast<size_t>(i)]);
    s->view = LiveViewState;
    return s;
}

bool UndoManager::Save(UndoSnapshot& s, bool redo) {
    const UndoSaveMode mode = UndoKindTable(s.effectiveKind).save;
    if (mode == S::None)
        return true;
    if (mode == S::PreparedFile) {
        // The prepared path is handed over once, so it has to be set anew before each such step.
        // Kind 19 merges into 4, so the opposite step saves its own file instead.
        s.filePath = preparedFile_;
        preparedFile_.clear();
        return FileExists(s.filePath);
    }
    // Undo and redo files count separately and differ in prefix, so their names can't collide.
    const int number = redo ? ++redoFileNumber_ : ++undoFileNumber_;
    s.filePath = folder_ + (redo ? "/~Redo#" : "/~Undo#") + std::to_string(number) + ".PNJ";
    return host.saveProject && host.saveProject(s.filePath, mode == S::SelectedObjects);
}

bool UndoManager::Record(int kind, bool merge, bool redo) {
    if (restoring_ || !initialised_ || (!redo && Call(host.batchRunning)))
        return false;
    const int effective = merge ? UndoKindTable(kind).mergeKind : kind;
    // A new action drops the steps that could be redone. Redo pushes with merge set, which must
    // not clear the list: it still holds a pointer to the step it is about to apply.
    if (!merge && !redo)
        redo_.clear();
    auto s = Take(effective, kind, redo);
    if (!Save(*s, redo))
        return false;
    auto& list = redo ? redo_ : undo_;
    // At the limit the oldest step makes room for the new one.
    if (static_cast<int>(list.size()) >= kMaxSteps)
        list.pop_front();
    list.push_back(std::move(s));
    return true;
}

bool UndoManager::Push(int kind, bool merge) {
    return Record(kind, merge, false);
}

bool UndoManager::PushRedo(int kind, bool merge) {
    return Record(kind, merge, true);
}

bool UndoManager::Undo() {
    if (restoring_ || Call(host.programRunning) || undo_.empty() || !initialised_)
        return false;
    const UndoSnapshot* step = undo_.back().get();
    // This has to come before Apply, which changes the state being captured and makes Record
    // refuse pushes. The push touches only the redo list, so step stays valid.
    PushRedo(step->pushedKind, true);
    if (Apply(*step)) {
        undo_.pop_back();
        return true;
    }
    if (!keepLists_) {
        undo_.clear();
        redo_.clear();
    }
    return false;
}

bool UndoManager::Redo() {
    if (restoring_ || Call(host.programRunning) || redo_.empty() || !initialised_)
        return false;
    // Push may drop the oldest undo step but never touches the redo list.
    const UndoSnapshot* step = redo_.back().get();
    Push(step->pushedKind, true);
    if (Apply(*step)) {
        redo_.pop_back();
        return true;
    }
    redo_.clear();
    return false;
}

// While keepLists_ is set this reports success and leaves both lists as they are.
bool UndoManager::Clear() {
    if (keepLists_)
        return true;
    undo_.clear();
    redo_.clear();
    return true;
}

int UndoManager::RemoveKind(int kind) {
    int removed = 0;
    for (auto* list : {&undo_, &redo_})
        for (auto it = list->begin(); it != list->end();) {
            // Compares the effective kind, so a step pushed as Import but merged counts as 4, not
            // 2.
            if ((*it)->effectiveKind == kind) {
                it = list->erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    return removed;
}

// In machine mode a step pushed as kind 19 is not offered. The pushed kind is tested, so this also
// covers merged steps, whose effective kind is 4.
bool UndoManager::CanUndo() const {
    return initialised_ && !undo_.empty() && !(Call(host.machineMode) && undo_.back()->pushedKind == 19);
}

bool UndoManager::CanRedo() const {
    return initialised_ && !redo_.empty() && !(Call(host.machineMode) && redo_.back()->pushedKind == 19);
}

bool UndoManager::IsUndoAllowed() const {
    return !restoring_ && !Call(host.programRunning) && !undo_.empty() && initialised_;
}

bool UndoManager::IsRedoAllowed() const {
    return !restoring_ && !Call(host.programRunning) && !redo_.empty() && initialised_;
}

// Goes by the effective kind: an Import asks for confirmation when first pushed (2), but not after
// a redo has pushed it as 4.
bool UndoManager::NewestUndoNeedsConfirm() const {
    return !undo_.empty() && UndoKindNeedsConfirm(undo_.back()->effectiveKind);
}

// The label comes from the pushed kind, so a merged step keeps the name of its action, as in "Undo
// [3] -> Import".
std::string UndoManager::UndoAction() const {
    const char* label = undo_.empty() ? "" : UndoKindTable(undo_.back()->pushedKind).label;
    return *label ? "Undo [" + std::to_string(undo_.size()) + "] -> " + label : "Undo [0]";
}

std::string UndoManager::UndoCaption() const {
    return UndoAction() + " (Ctrl+Z)";
}

std::string UndoManager::RedoCaption() const {
    const char* label = redo_.empty() ? "" : UndoKindTable(redo_.back()->pushedKind).label;
    std::string text =
        *label ? "Redo [" + std::to_string(redo_.size()) + "] -> Undo " + label + " " : "Redo [0] ";
    return text + "(Shift+Ctrl+Z)";
}

bool UndoManager::Apply(const UndoSnapshot& s) {
    if (restoring_)
        return false;
    // Set for the whole restore, so that a push made from within a host callback is refused and
    // does not alter the lists.
    restoring_ = true;
    const uint8_t savedRestore = UndoRestoreActive;
    UndoRestoreActive = 1;
    // Loads are refused in machine mode.
    const auto load = [&](bool keep) {
        return FileExists(s.filePath) && !Call(host.machineMode) && host.loadProject &&
               host.loadProject(s.filePath, keep);
    };
    bool ok = false;
    switch (UndoKindTable(s.effectiveKind).restore) {
    case R::Placements:
        ok = ApplyPlacements(s);
        break;
    case R::MergeFile:
        ok = load(true);
        break;
    case R::ReplaceAll:
        // The old objects are selected before the load so that deleteSelected can remove them
        // afterwards. A failed load skips the deletion and they stay.
        if (host.selectAllVisible)
            host.selectAllVisible();
        ok = load(true);
        if (ok && host.deleteSelected)
            host.deleteSelected();
        break;
    case R::ClearAndLoad:
        ok = load(false);
        break;
    case R::MachiningWindow:
        // Passes true for a step from the undo list and false for one from the redo list.
        if (host.machiningWindowStep)
            host.machiningWindowStep(!s.isRedo);
        ok = true;
        break;
    case R::Fail:
        break;
    }
    // ApplyPlacements does its own refresh, and only when something changed.
    if (ok && UndoKindTable(s.effectiveKind).restore != R::Placements && host.refreshViews)
        host.refreshViews();
    UndoRestoreActive = savedRestore;
    restoring_ = false;
    return ok;
}

// Matches objects by id, since their list positions may have changed since the snapshot. It can
// move, reorder and remove objects but not recreate them: a placement whose object is gone is
// passed over.
bool UndoManager::ApplyPlacements(const UndoSnapshot& s) {
    if (host.eraseOverlays)
        host.eraseOverlays();
    ProjectObjectTable& list = ProjectObjectList;
    bool changed = false, moved = false;
    std::vector<ProjectObject*> matched;
    for (size_t k = 0; k < s.placements.size(); ++k) {
        const ObjectPlacement& p = s.placements[k];
        if (!p.valid)
            continue;
        for (int32_t i = list.count - 1; i >= 0; --i) {
            ProjectObject* o = list.At(i);
            if (o == nullptr || o->id != p.objectId)
                continue;
            // An object is taken once; a second placement with the same id is ignored.
            if (std::find(matched.begin(), matched.end(), o) != matched.end())
                break;
            matched.push_back(o);
            // Has to compare before SetPlacement overwrites the old values.
            moved |= o->x != p.x || o->y != p.y || o->angle != p.angle || o->visible != p.visible;
            o->SetPlacement(p, true);
            // A different position counts as a change too: with A, B in the snapshot and B, A in
            // the list, A has k = 0 but i = 1.
            changed |= i != static_cast<int32_t>(k);
            break;
        }
    }
    // Objects made since the snapshot go.
    for (int32_t i = list.count - 1; i >= 0; --i) {
        ProjectObject* o = list.At(i);
        if (o != nullptr && std::find(matched.begin(), matched.end(), o) == matched.end()) {
            DeleteObjectEverywhere(o);
            changed = true;
        }
    }
    // Groups left without members (those of clones) go with them.
    for (ObjectGroup* g : std::vector<ObjectGroup*>(RegisteredObjectGroups()))
        if (g->CountObjects() == 0)
            ReleaseObjectGroup(g);
    // The matched objects in snapshot order.
    ArrangeProjectObjects(matched);
    // An object's own rectangle does not hold all a move changed on the desk (the board outline's
    // pen, the origin marker): the whole view is drawn again.
    if ((changed || moved) && host.refreshViews)
        host.refreshViews();
    if (host.drawOverlays)
        host.drawOverlays();
    return true;
}
