#pragma once
// "Panelization": the selected objects repeated in an array of copies ("PCB Panel" from a panel
// size, or "Number of copies"), ringed with fiducial marks and holes; Apply and Undo act at once,
// closing may group the sources with everything made.
#include "project/Panelization.h"
#include "viewer/LayerPreview.h"

#include <QDialog>

#include <memory>
#include <set>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QToolButton;
class LayerThumbnail;

class TFormCloning : public QDialog {
    Q_OBJECT
public:
    TFormCloning(QWidget* owner, PanelizationHost host, bool metric);
    ~TFormCloning() override;

    // Fills the request from the edits; validity, label and settings follow.
    void ValidatePanelization();
    void UpdateButtons();
    bool Result() const { return clicks_ > 0; }
    const PanelizationRequest& Request() const { return request_; }

    QTabWidget* TntPageControlMode = nullptr;
    QWidget *TabSheetPanelMode = nullptr, *TabSheetNumberMode = nullptr;
    QLineEdit *EditSizeX = nullptr, *EditSizeY = nullptr, *EditSpaceX = nullptr, *EditSpaceY = nullptr,
              *EditNx = nullptr, *EditNy = nullptr;
    QCheckBox *TntCheckBoxPanelFiducials = nullptr, *TntCheckBoxPanelFiducialHoles = nullptr,
              *TntCheckBoxGroup = nullptr;
    QLineEdit *EditlPanelFiducialOffsetX = nullptr, *EditlPanelFiducialOffsetY = nullptr,
              *EditlPanelFiducialHoleOffsetX = nullptr, *EditlPanelFiducialHoleOffsetY = nullptr,
              *EditHoleDiameter = nullptr;
    LayerThumbnail* PaintBoxTargetView = nullptr;
    QComboBox* ComboBoxTargets = nullptr;
    QLineEdit *EditDistanceX = nullptr, *EditDistanceY = nullptr, *EditOffsetX = nullptr,
              *EditOffsetY = nullptr;
    QLabel *TntLabelInfo1 = nullptr, *TntLabelInfoObjects = nullptr;
    QToolButton *TntSpeedButtonApply = nullptr, *TntSpeedButtonUndo = nullptr,
                *TntSpeedButtonCancel = nullptr;

public slots:
    void TntSpeedButtonApplyClick();
    void TntSpeedButtonUndoClick();
    void TntSpeedButtonCancelClick();
    void TntPageControlModeChange();
    void ComboBoxTargetsChange();
    void EditDistanceXChange();
    void EditDistanceYChange();

protected:
    void done(int result) override;

private:
    double Length(const QLineEdit* edit) const;
    QString LengthText(double inch) const;

    PanelizationHost host_;
    bool metric_;
    PanelizationRequest request_;
    double selW_ = 1, selH_ = 1;
    int32_t selected_ = 0;
    std::set<const ProjectObject*> unselected_;
    int applied_ = 0, clicks_ = 0;
    std::unique_ptr<LayerPreview> preview_;
    bool initialising_ = true;
};

// Opens the dialog modally; true when an Apply succeeded or Undo was clicked.
bool ShowPanelizationDialog(QWidget* owner, PanelizationHost host, bool metric);
