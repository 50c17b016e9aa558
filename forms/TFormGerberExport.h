#pragma once
// "Gerbers Export": the output scale, origin, project name and folder of the Gerber export, checked
// as they are typed; Export stores them and runs the export the caller supplies.
#include "viewer/PrintLayers.h"

#include <QDialog>

#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

// The export settings the main window keeps: the export's request as the dialog edits it (scales
// as factors, origins in inch, the name at most 127 characters, the folder at most 259).
struct GerberExportSettings : GerberExportRequest {
    GerberExportSettings() { projectName = "Output"; }
};

// Stored values the dialog cannot use: a scale outside 0.1..10 becomes 1, an origin beyond 100 inch 0.
void RepairGerberExportSettings(GerberExportSettings& s);
// Makes the folder text a usable output folder (the work folder's "Export" as the fallback); true
// when it is not empty afterwards. A folder below a system location is refused.
bool ResolveExportFolder(std::string& folder);
// Whether Export may run with these texts (origins in the display unit: unitFactor converts to inch).
bool IsGerberExportEntryValid(const std::string& originX, const std::string& originY,
                              const std::string& scaleX, const std::string& scaleY, const std::string& name,
                              const std::string& folder, double unitFactor);

struct GerberExportHost {
    GerberExportSettings* settings = nullptr;
    bool millimetres = false;
    std::string projectPath;
    // Writes the files with the stored settings; true when something was written.
    std::function<bool()> exportFiles;
    // Shows the written folder (the desktop's file manager unless replaced).
    std::function<void(const std::string&)> openFolder;
};

class TFormGerberExport : public QDialog {
    Q_OBJECT
public:
    TFormGerberExport(QWidget* owner, GerberExportHost host);
    bool Exported() const { return exported_; }
    void UpdateExportButton();
    void TntSpeedButtonExportClick();

    QComboBox* ComboBoxOriginX = nullptr;
    QComboBox* ComboBoxOriginY = nullptr;
    QComboBox* ComboBoxXscale = nullptr;
    QComboBox* ComboBoxYscale = nullptr;
    QComboBox* ComboBoxName = nullptr;
    QLineEdit* EditPath = nullptr;
    QLabel* TntLabelOriginX = nullptr;
    QLabel* TntLabelOriginY = nullptr;
    QToolButton* TntSpeedButtonSelectFolder = nullptr;
    QToolButton* TntSpeedButtonExport = nullptr;
    QToolButton* TntSpeedButtonCancel = nullptr;

private:
    GerberExportHost host_;
    bool exported_ = false;
    double unitFactor_ = 1.0;
};

// Runs the dialog modally; true when an export was done.
bool ShowGerberExportDialog(QWidget* owner, GerberExportHost host);
