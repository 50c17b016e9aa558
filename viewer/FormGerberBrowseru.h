#pragma once
// "Gerber & Drill Import": walks folders, shows each Gerber, drill or placement file as a
// thumbnail and the chosen layers together in the layer viewer, gives files roles by hand or from
// an import profile and hands the prepared files to the main window.
#include "viewer/FileListing.h"
#include "viewer/GerberRoles.h"
#include "viewer/ImportProfile.h"
#include "viewer/LayerPreview.h"

#include <QDialog>

#include <array>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QStatusBar;
class QToolButton;
class QTreeWidget;
class QVBoxLayout;
class QPushButton;
class QSplitter;
class QTimer;
class TFormPaintView;
class LayerThumbnail;

// What the window needs of the main window's settings.
struct GerberBrowserContext {
    std::string startFolder;
    std::string dataFolder; // profiles and the recent-folders file
    std::string profileName = "Default";
    bool millimetres = true;
    double borderInch = 0.15;
    double deskWidthInch = 20, deskHeightInch = 16;
    int drillSide = 0;
    int placementUnits = 2;
    // Files of the start folder with the role each gets on opening, as profile slot codes
    // (kProfileDrillSlot for a drill, kRolePlacement for a placement list): the ODB++ converter
    // knows what each of its files is.
    std::vector<std::pair<std::string, int32_t>> presetRoles;
};

// The prepared files of an Import.
struct GerberHandOverResult {
    bool imported = false;
    int drillSide = 0;
    int mirrorFlags = 0;
    int placementUnits = 2; // of a placement list that names none: 0 inch, 1 mil, 2 mm
    std::string top, bottom, mechanical, stencilTop, stencilBottom, placement;
    std::vector<std::string> drills;
    std::array<std::string, kLayerRoles> layers;
    std::string folder;      // the folder imported from (the remembered Gerber folder)
    std::string profileName; // the profile applied last
};

class TFormGerberBrowser : public QDialog {
    Q_OBJECT
public:
    static constexpr int kSlots = 48;

    TFormGerberBrowser(QWidget* owner, GerberBrowserContext context);
    ~TFormGerberBrowser() override;

    // Lists the folder; the layer selection starts afresh, or with keepRoles (Refresh) the files
    // still there keep the roles the operator gave them.
    int ListFolder(const std::string& folder, bool keepRoles = false);
    const std::string& CurrentFolder() const { return folder_; }
    const std::vector<DirEntry>& Entries() const { return entries_; }
    void SortFileList(int column, bool ascending);
    // Opens entry i of the list: a file is loaded and listed as a layer; a folder is entered when
    // allowed. True when something was done.
    bool OpenEntry(int index, bool foldersAllowed);
    // Slot of the file, loading it when needed (as the kind given, else as the first loader takes
    // it); -1 when no loader takes it.
    int LoadPreview(const std::string& path, PreviewKind kind = PreviewKind::None);
    // Opens the files and gives each its role (codes as in GerberBrowserContext::presetRoles); the
    // number of files given a role.
    int AssignRoles(const std::vector<std::pair<std::string, int32_t>>& roles);
    void ApplyRole(int slot, int code);
    bool ApplyProfile(const std::string& name);
    void Import();
    const GerberHandOverResult& Result() const { return result_; }
    GerberRoleModel& Roles() { return roles_; }
    LayerPreview* Preview(int slot) { return slot >= 0 && slot < kSlots ? previews_[slot].get() : nullptr; }
    TFormPaintView* Viewer() { return viewer_; }
    QStatusBar* StatusBar() { return statusBar_; }
    int SelectedSlot() const { return selectedSlot_; }
    void SelectSlot(int slot);
    // The units a placement list that names none is read in (0 inch, 1 mil, 2 mm), by preview
    // and import alike; setting them reads the lists again.
    int PlacementUnits() const { return context_.placementUnits; }
    void SetPlacementUnits(int units);
    // Converts a Gerber drill layer beside it and lists the new files; false when nothing was made.
    bool ConvertToDrill(int slot);
    void RebuildViewerLayers();
    void UpdateBoardSize();
    void ResetLayerSelection();
    // The files given a role that are still there keep it; the others leave the layer list.
    void KeepRolesOfPresentFiles();
    // A key typed into the file list: Enter opens the selection, a character joins the type-ahead
    // text, which is searched for once no key came for 150 ms.
    void FileListKey(int key, const QString& text);
    // Runs a pending type-ahead search now; the entry found, or -1.
    int RunTypeAhead();
    const std::string& TypeAheadText() const { return typeAhead_; }

private:
    void FillFileList();
    void FillLayerList();
    void FillProfileCombo(const std::string& select);
    void ShowLayerInfo(int slot);
    void ShowUnreadable(const std::string& path, const std::string& reason);
    void ShowProblem(const std::string& text);
    void ShowPathNote(int slot);
    // Grows the panel above the viewer until the labels beside and under the picture fit.
    void FitTopPanel();
    int FindSlot(const std::string& path) const;
    int FreeSlot(const std::string& path);
    void PruneLayerList();
    // Loads the file into a slot and puts the slot into the layer list; the slot or -1.
    int OpenIntoLayerList(const std::string& path, PreviewKind kind);
    // Shows the layer list, the viewer and the board size after roles changed.
    void ShowRoleChanges();
    void ShowFileMenu(const QPoint& at);
    void EnterTypedFolder();
    void ReloadPreviews();
    void RestoreOutsideState();
    std::string PrepareLayerFile(int slot);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void RestoreSizes();
    void SaveSizes();

    GerberBrowserContext context_;
    GerberHandOverResult result_;
    std::string folder_;
    std::vector<DirEntry> entries_;
    int sortColumn_ = kSortName;
    bool sortAscending_ = true;
    std::array<std::unique_ptr<LayerPreview>, kSlots> previews_;
    std::vector<int> layerList_; // slots in layer-list order
    GerberRoleModel roles_;
    int selectedSlot_ = -1;
    int mirrorFlags_ = 0;
    bool listing_ = false;
    std::vector<std::string> recent_;
    std::string appliedProfile_;
    int savedRotation_ = 0;
    bool fitOnShow_ = false; // layers given at opening are fitted once the window has its size
    std::string typeAhead_;
    std::string failure_; // why the last file no loader took was refused
    QTimer* typeAheadTimer_ = nullptr;
    QSplitter* filesSplit_ = nullptr;
    QSplitter* viewSplit_ = nullptr;

    QComboBox* comboPath_ = nullptr;
    QToolButton* backButton_ = nullptr;
    QTreeWidget* files_ = nullptr;
    QListWidget* names_ = nullptr;
    LayerThumbnail* thumbnail_ = nullptr;
    QLabel* fileNameLabel_ = nullptr;
    QLabel* info_ = nullptr;
    QLabel* info2_ = nullptr;
    QLabel* boardSize_ = nullptr;
    QLabel* problem_ = nullptr;
    QPushButton* importButton_ = nullptr;
    QComboBox* profiles_ = nullptr;
    QToolButton* applyButton_ = nullptr;
    QCheckBox* mirrorX_ = nullptr;
    QCheckBox* mirrorY_ = nullptr;
    QVBoxLayout* side_ = nullptr;
    QLabel* unitsLabel_ = nullptr;
    QComboBox* placementUnits_ = nullptr;
    TFormPaintView* viewer_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
};
