#pragma once
// "Import Gerber/Drill Data": the operator names the top, bottom, drill, drill-definition and
// mechanical files and the drill side; OK copies them into a fresh work folder for the caller.
#include <QDialog>

#include <array>
#include <string>

class QComboBox;
class QFileDialog;
class QLabel;
class QToolButton;

// The main window's settings the dialog reads and writes.
struct GerberDataHost {
    std::string* openPath = nullptr;  // the folder the file pickers start in
    int* defaultDrillLayer = nullptr; // 0 top, 1 bottom
    std::string configProfile = "Default.mpf";
};

class TFormGerberData : public QDialog {
    Q_OBJECT
public:
    enum Slot { kTop, kBottom, kDrill, kDrillInfo, kMechanical, kSlotCount };

    TFormGerberData(QWidget* owner, GerberDataHost host);
    bool Accepted() const { return accepted_; }
    const std::array<std::string, kSlotCount>& Paths() const { return paths_; }
    // Puts the chosen files into every box's list and the first into the slot's box; what the file
    // picker does after the operator chose.
    void TakeChosenFiles(Slot slot, const QStringList& files);
    void TntSpeedButtonOKClick();
    QComboBox* Box(Slot slot) const { return boxes_[size_t(slot)]; }
    QComboBox* TntComboBoxDrillLayer = nullptr;
    QComboBox* ComboBoxConfigProfiles = nullptr;
    QToolButton* TntSpeedButtonOK = nullptr;

private:
    void PickFile(Slot slot);
    GerberDataHost host_;
    bool accepted_ = false;
    std::array<std::string, kSlotCount> paths_;
    std::array<QComboBox*, kSlotCount> boxes_{};
};
