#pragma once
// "VkPNP Setup": the service editor of the machine's set-up block. The controls are made from the
// editor's control table; the logic (machine/ui/SetupEditor.h) loads them from the live block and
// stores them back on Save.
#include "machine/ui/SetupEditor.h"

#include <QDialog>

#include <array>
#include <map>
#include <string>
#include <vector>

class QComboBox;
class QToolButton;
struct CaptureFormatInfo;

class TFormSV7Setup : public QDialog {
    Q_OBJECT
public:
    explicit TFormSV7Setup(QWidget* owner);
    ~TFormSV7Setup() override;

    bool Saved() const { return model_.saved; }
    int ChangeCount() const { return model_.changeCount; }
    SetupEditorModel& Model() { return model_; }
    // A control by its name (null when there is none).
    QWidget* Control(const std::string& name) const;
    // The values as the controls show them now.
    SetupEditorValues ReadControls() const;

    // Import of a named file (the open dialog's choice).
    bool ImportFile(const std::string& path);

public slots:
    void TntSpeedButtonSaveClick();
    void TntSpeedButtonCancelClick();
    void TntSpeedButtonImportClick();
    void TntSpeedButtonTodayClick();
    void EditSerialNumberChange();
    void CameraChange(int camera);
    void FormatsChange(int camera);
    void ClearCalibrationClick(int camera);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void FillCameraLists();
    void FillFormatList(int device, int camera);
    void ShowValues();

    SetupEditorModel model_;
    std::map<std::string, QWidget*> controls_;
    std::array<std::vector<CaptureFormatInfo>, 2> cameraFormats_;
    std::array<QToolButton*, 2> clearButtons_{};
};
