/*
 * Asks for the depth and board side of a new mill program and lets through only a pair that no
 * existing program holds. Every edit of the depth text or the side goes through ComboBoxZChange,
 * which reads both with Entry() and enables Add accordingly. Add reads them once more and keeps
 * them before it accepts. ShowAddMillProgramDialog runs the form and hands the pair to its caller
 * only when it was confirmed, so a cancelled dialog leaves the caller's depth and side as they
 * were.
 */
#include "import/dxf/ui/FormAddDXFMillProgramu.h"

#include "base/ui/FormAppearance.h"

#include "ui_TFormAddDXFMillProgram.h"

#include <QLineEdit>

TFormAddDXFMillProgram::TFormAddDXFMillProgram(QWidget* owner, double depth, int side,
                                               const DxfMillPrograms* programs, bool millimetres)
    : QDialog(owner), ui_(std::make_unique<Ui::TFormAddDXFMillProgram>()), programs_(programs),
      millimetres_(millimetres), depth_(depth), side_(side) {
    ui_->setupUi(this);
    ApplyFormAppearance(this);
    // An editable combo box completes typed text from its list by default, which could turn a
    // typed depth into a listed one.
    ui_->ComboBoxZ->setCompleter(nullptr);
    ui_->ComboBoxZ->clear();
    for (const std::string& s : DepthChoices(millimetres))
        ui_->ComboBoxZ->addItem(QString::fromStdString(s));
    ui_->ComboBoxZ->setEditText(QString::fromStdString(FormatDepthEntry(depth, millimetres)));
    ui_->TntLabelZ->setText(ui_->TntLabelZ->text() + (millimetres ? " [mm]:" : " [in]:"));
    ui_->ComboBoxMillLayer->setCurrentIndex(side == 1 ? 0 : 1);
    connect(ui_->ComboBoxZ, &QComboBox::editTextChanged, this, [this] { ComboBoxZChange(); });
    connect(ui_->ComboBoxMillLayer, &QComboBox::currentIndexChanged, this, [this] { ComboBoxZChange(); });
    connect(ui_->TntSpeedButtonAdd, &QPushButton::clicked, this, [this] { TntSpeedButtonAddClick(); });
    connect(ui_->TntSpeedButtonCancel, &QPushButton::clicked, this, [this] {
        confirmed_ = false;
        reject();
    });
    // Sets the first state of Add, since the text and side were filled in before the signals were
    // connected.
    ComboBoxZChange();
}

TFormAddDXFMillProgram::~TFormAddDXFMillProgram() = default;

DxfDepthEntry TFormAddDXFMillProgram::Entry() const {
    return ReadDepthEntry(ui_->ComboBoxZ->currentText().toStdString(),
                          ui_->ComboBoxMillLayer->currentIndex() == 0, millimetres_);
}

void TFormAddDXFMillProgram::ComboBoxZChange() {
    const DxfDepthEntry e = Entry();
    // Without a program list no pair counts as taken, and any valid entry can be added.
    const bool taken = e.valid && programs_ != nullptr && programs_->Has(MillProgramKey(e.depth, e.side));
    ui_->TntSpeedButtonAdd->setEnabled(e.valid && !taken);
}

void TFormAddDXFMillProgram::TntSpeedButtonAddClick() {
    const DxfDepthEntry e = Entry();
    confirmed_ = e.valid;
    if (!e.valid)
        return;
    depth_ = e.depth;
    side_ = e.side;
    accept();
}

bool ShowAddMillProgramDialog(QWidget* owner, double& depth, int& side, const DxfMillPrograms* programs,
                              bool millimetres) {
    TFormAddDXFMillProgram dialog(owner, depth, side, programs, millimetres);
    dialog.exec();
    if (!dialog.Confirmed())
        return false;
    depth = dialog.Depth();
    side = dialog.Side();
    return true;
}
