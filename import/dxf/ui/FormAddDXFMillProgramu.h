#pragma once
// "Add mill program": a depth (or "Engraving") and a board side that no program has yet.
#include "import/dxf/DxfImportModel.h"

#include <QDialog>

#include <memory>

namespace Ui {
class TFormAddDXFMillProgram;
}

class TFormAddDXFMillProgram : public QDialog {
    Q_OBJECT
public:
    TFormAddDXFMillProgram(QWidget* owner, double depth, int side, const DxfMillPrograms* programs,
                           bool millimetres);
    ~TFormAddDXFMillProgram() override;

    void ComboBoxZChange();
    void TntSpeedButtonAddClick();
    bool Confirmed() const { return confirmed_; }
    double Depth() const { return depth_; }
    int Side() const { return side_; }

private:
    DxfDepthEntry Entry() const;

    std::unique_ptr<Ui::TFormAddDXFMillProgram> ui_;
    const DxfMillPrograms* programs_;
    bool millimetres_;
    double depth_;
    int side_;
    bool confirmed_ = false;
};

// Shows the dialog modally; when confirmed, the depth and side are the chosen ones.
bool ShowAddMillProgramDialog(QWidget* owner, double& depth, int& side, const DxfMillPrograms* programs,
                              bool millimetres);
