#pragma once
// The board editor's undo and redo: 32 steps each. A step keeps where every project object lay and
// the order of the object list; steps whose effect placements cannot undo also write the affected
// objects into a project file in a private temporary folder and reload it. No widgets: what the
// manager needs of the window comes through UndoHost.
#include "board/ProjectObject.h"
#include "board/ViewState.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the manager asks of the window.
struct UndoHost {
    std::function<bool()> machineMode;
    std::function<bool()> programRunning;
    std::function<bool()> batchRunning; // panelization: further pushes are blocked
    std::function<void()> eraseOverlays;
    std::function<void()> drawOverlays;
    // After a restore changed the objects: tree, counters, panels, view.
    std::function<void()> refreshViews;
    // Selects every visible object and group (with marks).
    std::function<void()> selectAllVisible;
    // Deletes the selected objects without recording a step.
    std::function<void()> deleteSelected;
    // Writes the objects (only the selected ones with selectedOnly) as a project file.
    std::function<bool(const std::string& path, bool selectedOnly)> saveProject;
    // Loads a project file; keep = add to the current objects, else the project is cleared first.
    std::function<bool(const std::string& path, bool keep)> loadProject;
    // Removes (undo) or re-adds (redo) the newest machining window.
    std::function<void(bool undo)> machiningWindowStep;
};

enum class UndoSaveMode { None, AllObjects, SelectedObjects, PreparedFile };
enum class UndoRestoreMode { Placements, MergeFile, ReplaceAll, ClearAndLoad, MachiningWindow, Fail };

// Puts the object list in the given order; `order` names every listed object once.
void ArrangeProjectObjects(const std::vector<ProjectObject*>& order);

// The step of a change of an object's board side.
inline constexpr int kUndoChangeSide = 23;

// Label, merge kind and modes of an undo kind 1..23; kind 0 (or out of range) is empty.
struct UndoKindInfo {
    const char* label;
    int mergeKind;
    UndoSaveMode save;
    UndoRestoreMode restore;
};
const UndoKindInfo& UndoKindTable(int kind);
bool UndoKindNeedsConfirm(int kind);

struct UndoSnapshot {
    int effectiveKind = 0;
    int pushedKind = 0;
    std::vector<ObjectPlacement> placements; // slot i: the object at list index i
    int32_t objectCount = 0;
    ViewState view;
    std::string filePath;
    bool isRedo = false;
};

class UndoManager {
public:
    static constexpr int kMaxSteps = 32;

    UndoManager() = default;
    ~UndoManager();
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // Creates the private temporary folder (mode 0700, unpredictable name) under parentFolder,
    // or under the user's temporary folder when empty.
    bool Init(const std::string& parentFolder = {});
    // Frees every step and removes the temporary folder with its files.
    bool Shutdown();
    bool Push(int kind, bool merge = false);
    bool PushRedo(int kind, bool merge = false);
    bool Undo();
    bool Redo();
    bool Clear();
    int RemoveKind(int kind);
    bool CanUndo() const;
    bool CanRedo() const;
    bool IsUndoAllowed() const;
    bool IsRedoAllowed() const;
    bool NewestUndoNeedsConfirm() const;
    // "Undo [n] -> <step>", what the confirmation asks about; the menu caption adds the shortcut.
    std::string UndoAction() const;
    std::string UndoCaption() const;
    std::string RedoCaption() const;

    // A file another component wrote for the next kind-19 step (consumed by the push).
    void SetPreparedFile(const std::string& path) { preparedFile_ = path; }
    void SetKeepLists(bool keep) { keepLists_ = keep; }
    bool Restoring() const { return restoring_; }
    bool Initialised() const { return initialised_; }
    const std::string& Folder() const { return folder_; }
    int UndoCount() const { return static_cast<int>(undo_.size()); }
    int RedoCount() const { return static_cast<int>(redo_.size()); }
    const UndoSnapshot* NewestUndo() const { return undo_.empty() ? nullptr : undo_.back().get(); }
    const UndoSnapshot* NewestRedo() const { return redo_.empty() ? nullptr : redo_.back().get(); }
    const UndoSnapshot* OldestUndo() const { return undo_.empty() ? nullptr : undo_.front().get(); }

    UndoHost host;

private:
    std::unique_ptr<UndoSnapshot> Take(int effectiveKind, int pushedKind, bool isRedo) const;
    bool Save(UndoSnapshot& s, bool redo);
    bool Record(int kind, bool merge, bool redo);
    bool Apply(const UndoSnapshot& s);
    bool ApplyPlacements(const UndoSnapshot& s);
    bool Call(const std::function<bool()>& f) const { return f && f(); }

    std::deque<std::unique_ptr<UndoSnapshot>> undo_;
    std::deque<std::unique_ptr<UndoSnapshot>> redo_;
    bool initialised_ = false;
    bool restoring_ = false;
    bool keepLists_ = false;
    std::string folder_;
    std::string preparedFile_;
    int undoFileNumber_ = 0;
    int redoFileNumber_ = 0;
};
