#pragma once
// "DXF Import": shows a DXF drawing, lets the operator give its layers roles (visible, cut, info,
// mill programs) and its circles hole roles, and writes the production files into a new work
// folder (Import) or the Gerber images for the Gerber browser (Export Gerbers). The role logic
// lives in DxfImportModel; this window mirrors it into its lists and trees.
#include "import/dxf/DxfImportModel.h"

#include <QDialog>
#include <QPixmap>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace Ui {
class TFormDXFImport;
}
class QComboBox;
class QListWidget;
class QTreeWidget;

struct DxfImportContext {
    std::string dxfPath;
    bool millimetres = false; // the unit setting "Units[mm]"
    bool useOrigin = false;   // "UseOrigin"
    DxfDeskSize desk;
    std::string configProfile; // current configuration profile ("<name>.mpf")
    int32_t desktopColour = 0x000000;
};

class TFormDXFImport : public QDialog {
    Q_OBJECT
public:
    TFormDXFImport(QWidget* owner, DxfImportContext context);
    ~TFormDXFImport() override;

    void LoadDrawing(const std::string& path);
    DXF_CClass* Drawing() { return drawing_.get(); }
    const std::string& LoadError() const { return loadError_; }
    // What the drawing left out ("Left out: 2 x SPLINE given by fit points only ..."), shown under
    // the preview; empty when nothing.
    const std::string& LoadNotes() const { return loadNotes_; }

    // Handlers (the widgets' signals call them; tests call them too).
    bool TntSpeedButtonExportClick();
    bool TntSpeedButtonExport2GerberClick();
    void ComboBoxDxfUnitsChange();
    void ListBoxInsulationProgramsClick();
    void CheckListBoxInsulationClickCheck();
    void TntSpeedButtonAddClick();
    void TntSpeedButtonDelClick();
    // A click on a hole tree (0 drill, 1 top, 2 bottom) at a viewport point.
    bool HoleTreeClick(int tree, const QPoint& pos);
    // Sets a role colour box (0x00BBGGRR) as the operator's choice would.
    void SetColourBox(QComboBox* box, int32_t colour);

    // The role model.
    const DxfLayerSet& VisibleColours() const { return visible_; }
    const DxfLayerSet& CutSet() const { return cut_; }
    const DxfLayerSet& InfoSet() const { return info_; }
    const DxfLayerSet& MillColours() const { return millColours_; }
    DxfHoleRoles& Holes() { return holes_; }
    DxfMillPrograms& Programs() { return programs_; }
    bool EngravingMode() const { return engraving_; }
    int32_t FindLayerId(const std::string& name) const;
    // The colour swatches of a list item (visible mode for the visible list).
    std::vector<int32_t> ItemSwatches(const QListWidget* list, int row) const;

    // Results, readable after the dialog closed.
    const DxfImportResult& Result() const { return result_; }
    bool Imported() const { return imported_; }
    bool Exported() const { return exported_; }
    bool UseOrigin() const;
    // The profile chosen in the dialog, or the current one when none is chosen.
    const std::string& ConfigProfile() const { return context_.configProfile; }
    QString SizeText() const;
    QString MaxSizeText() const;
    bool SizeAcceptable() const { return acceptable_; }

    // The files of Import and Export Gerbers are written on a thread of their own; a run that takes
    // longer than this (a second unless set) shows its progress with a Cancel button.
    void SetProgressDelay(int milliseconds) { progressDelayMs_ = milliseconds; }
    // Called on the writing thread with each share done (0 to 100), before the run goes on.
    void SetWriteStepHook(std::function<void(int percent)> hook) { stepHook_ = std::move(hook); }
    // Whether Cancel was given in the run under way.
    bool CancelGiven() const { return cancelGiven_.load(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

private:
    friend class DxfLayerItemDelegate;
    void FillVisibleLayers();
    void MirrorVisibleLayers();
    void CollectRoleSets();
    void CollectListRole(const QListWidget* list, int32_t colour, DxfLayerSet* set);
    void CollectMillLayers();
    void StoreRoleColours();
    void FillProgramList(uint64_t key);
    void UpdateProgramButtons();
    bool DeleteProgramByName(const std::string& name);
    void UpdateSizeLabels();
    void UpdateExportButtons();
    int GetSelectedUnitCode() const;
    void RefreshTrees();
    void RepaintAll();
    void PaintPreview();
    bool MakeOutputFolder(std::string& folder);
    bool WriteAndClose(const std::string& folder, bool exportGerbers);
    DxfImportSets Sets() const;
    std::vector<std::string> CheckedNames(const QListWidget* list) const;
    QTreeWidget* Tree(int index) const;

    std::unique_ptr<Ui::TFormDXFImport> ui_;
    DxfImportContext context_;
    std::unique_ptr<DXF_CClass> drawing_;
    std::string loadError_;
    std::string loadNotes_;
    DxfLayerSet visible_, cut_, info_, selection_, millColours_;
    DxfHoleRoles holes_;
    DxfMillPrograms programs_;
    bool engraving_ = false;
    double width_ = -1, height_ = -1; // inch
    bool acceptable_ = false;
    DxfImportResult result_;
    bool imported_ = false;
    bool exported_ = false;
    bool filling_ = false; // lists are being rebuilt: their signals are not the operator's
    // While the files are written the preview shows the picture it had: painting the drawing moves
    // its scale, which the writers read.
    bool writing_ = false;
    QPixmap frozen_;
    int progressDelayMs_ = 1000;
    std::function<void(int)> stepHook_;
    std::atomic<bool> cancelGiven_{false};
};
