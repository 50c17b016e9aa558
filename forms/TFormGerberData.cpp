/*
 * Builds a dialog with one button and one editable box for each input file, laid out from a table
 * indexed by Slot. A row's button leads through PickFile to TakeChosenFiles, which offers the
 * chosen files in all boxes and fills in the row's own. OK takes the box texts into paths_, starts
 * a new temp folder stamp and has the non-empty paths copied before the dialog closes. The open
 * folder and the drill side are written through the host's pointers as soon as they change, so
 * closing without OK does not undo them.
 */
#include "forms/TFormGerberData.h"

#include "base/Files.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "base/ui/WindowHelpers.h"
#include "machine/ui/ConfigProfiles.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QToolButton>

namespace {

struct PickerRow {
    const char* button;
    const char* caption;
    const char* box;
    const char* title;
    const char* extension;
};
// The order must be that of the Slot enum, since one index picks the row, the box and the path:
// kDrill is 2 and finds the "DRL" row. A new slot without a row here would leave null texts.
constexpr PickerRow kRows[TFormGerberData::kSlotCount] = {
    {"TntSpeedButtonTopLayer", "Top Layer", "ComboBoxTop", "Top Layer", "SPL"},
    {"TntSpeedButtonBottomLayer", "Bottom Layer", "ComboBoxBottom", "Bottom Layer", "SPL"},
    {"TntSpeedButtonDrill", "Drill/Excellon", "ComboBoxDrill", "Drill/Excellon", "DRL"},
    {"TntSpeedButtonDrillInfo", "Drill/Excellon Definitions", "ComboBoxDrillInfo", "Drill/Excellon Apertures",
     "TXT"},
    {"TntSpeedButtonMechanicalLayer", "Mechanical Layer", "ComboBoxMechanical", "Mechanical Layer", "SPL"},
};

} // namespace

TFormGerberData::TFormGerberData(QWidget* owner, GerberDataHost host)
    : QDialog(owner), host_(std::move(host)) {
    setObjectName("TFormGerberData");
    setWindowTitle("Import Gerber/Drill Data");
    auto* g = new QGridLayout(this);
    for (int i = 0; i < kSlotCount; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(kRows[i].button);
        b->setText(kRows[i].caption);
        b->setMinimumWidth(190);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        auto* c = new QComboBox(this);
        c->setObjectName(kRows[i].box);
        c->setEditable(true);
        c->setMaxVisibleItems(24);
        c->setMinimumWidth(380);
        boxes_[size_t(i)] = c;
        g->addWidget(b, i, 0);
        g->addWidget(c, i, 1, 1, 3);
        // i is captured by value, so each button keeps the slot of its own row after the loop has
        // moved on.
        connect(b, &QToolButton::clicked, this, [this, i] { PickFile(Slot(i)); });
    }
    auto* drillLabel = new QLabel("Drill on layer:", this);
    drillLabel->setObjectName("TntLabelDrillOnLayer");
    TntComboBoxDrillLayer = new QComboBox(this);
    TntComboBoxDrillLayer->setObjectName("TntComboBoxDrillLayer");
    TntComboBoxDrillLayer->addItems({"Top", "Bottom"});
    auto* configLabel = new QLabel("Profile:", this);
    configLabel->setObjectName("TntLabelConfig");
    ComboBoxConfigProfiles = new QComboBox(this);
    ComboBoxConfigProfiles->setObjectName("ComboBoxConfigProfiles");
    ComboBoxConfigProfiles->setMinimumWidth(140);
    TntSpeedButtonOK = new QToolButton(this);
    TntSpeedButtonOK->setObjectName("TntSpeedButtonOK");
    TntSpeedButtonOK->setText("OK");
    TntSpeedButtonOK->setMinimumSize(90, 28);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(drillLabel);
    bottom->addWidget(TntComboBoxDrillLayer);
    bottom->addSpacing(20);
    bottom->addWidget(configLabel);
    bottom->addWidget(ComboBoxConfigProfiles);
    bottom->addStretch();
    bottom->addWidget(TntSpeedButtonOK);
    g->addLayout(bottom, kSlotCount, 0, 1, 4);

    TranslateForm(this);
    ApplyFormAppearance(this);
    const int side = host_.defaultDrillLayer != nullptr ? *host_.defaultDrillLayer : 0;
    // Set before the change handler is connected, so opening the dialog does not write the
    // setting. Any value but 0 shows as "Bottom".
    TntComboBoxDrillLayer->setCurrentIndex(side != 0 ? 1 : 0);
    FillParameterFileCombo(ComboBoxConfigProfiles, host_.configProfile);
    connect(TntComboBoxDrillLayer, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Takes effect at once, accepted or not.
        if (host_.defaultDrillLayer != nullptr)
            *host_.defaultDrillLayer = index == 1 ? 1 : 0;
    });
    connect(TntSpeedButtonOK, &QToolButton::clicked, this, [this] { TntSpeedButtonOKClick(); });
}

void TFormGerberData::PickFile(Slot slot) {
    QFileDialog dialog(this, kRows[slot].title);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // Several files can be picked at once; all go into the lists, and the first one into this
    // slot.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter("*.*");
    dialog.setDefaultSuffix(kRows[slot].extension);
    if (host_.openPath != nullptr)
        SetOpenDialogFolder(&dialog, *host_.openPath);
    ShowFileColumnsWhole(dialog);
    // Cancelling leaves the boxes and the remembered folder untouched.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    TakeChosenFiles(slot, dialog.selectedFiles());
}

void TFormGerberData::TakeChosenFiles(Slot slot, const QStringList& files) {
    if (files.isEmpty())
        return;
    // The folder of the first file becomes the start folder of the next picker, cut to 260 bytes.
    if (host_.openPath != nullptr)
        *host_.openPath = ExtractFolderFromPath(files.front().toStdString()).substr(0, 260);
    for (QComboBox* c : boxes_) {
        // Refilling the list replaces the edit text too, so the text is kept and put back. A path
        // already set for the bottom layer thus survives a pick for the top layer.
        const QString text = c->currentText();
        c->clear();
        c->addItems(files);
        c->setCurrentText(text);
    }
    // Must come after the loop, which would otherwise put the slot's old text back.
    boxes_[size_t(slot)]->setCurrentText(files.front());
}

void TFormGerberData::TntSpeedButtonOKClick() {
    accepted_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The boxes are read only here, so typed paths count as much as picked ones. An empty box
    // gives an empty path, which is not copied.
    for (int i = 0; i < kSlotCount; ++i)
        paths_[size_t(i)] = boxes_[size_t(i)]->currentText().toStdString().substr(0, 260);
    // Called once before the copies, so that the files of one import share a stamp.
    NewTempFolderStamp();
    // A failed copy (an empty or missing path) keeps the path and is only logged.
    for (std::string& path : paths_)
        if (!path.empty())
            CopyToUniqueWorkFolder(path);
    QApplication::restoreOverrideCursor();
    accept();
}
