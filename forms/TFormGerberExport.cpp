/*
 * Edits the settings of a Gerber export, checks them and runs the export through the caller's
 * function. The constructor repairs the stored settings in place and shows them as texts in the
 * display unit. UpdateExportButton passes the texts to IsGerberExportEntryValid and enables Export
 * by its answer. The export click turns the texts back into factors and inches and stores them
 * before calling exportFiles, and the dialog closes by itself only if that succeeds. The settings
 * belong to the caller and must outlive the dialog.
 */
#include "forms/TFormGerberExport.h"

#include "base/Files.h"
#include "base/Language.h"
#include "base/MessagePumps.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "base/ui/FolderPicker.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "base/ui/ShellLaunch.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

// The limits lie slightly outside 0.1, 10 and 100, so that a value typed exactly at a limit is not
// refused for a rounding error in the percent or millimetre conversion.
constexpr double kScaleMin = 0.0999999, kScaleMax = 10.00001, kOriginMax = 100.0001;

// A text that is not a number reads as 0.
double Number(const std::string& text) {
    // strtod stops at the first character that does not fit, so "12abc" reads as 12.
    return std::strtod(text.c_str(), nullptr);
}

bool ScaleOk(double factor) {
    // Both ends are included; a NaN fails the comparisons and is refused.
    return factor >= kScaleMin && factor <= kScaleMax;
}

} // namespace

void RepairGerberExportSettings(GerberExportSettings& s) {
    if (!ScaleOk(s.scaleX))
        s.scaleX = 1.0;
    if (!ScaleOk(s.scaleY))
        s.scaleY = 1.0;
    // Written as a negated "within range" so that a NaN is reset to 0 as well; a plain "greater
    // than" test would let it through.
    if (!(std::fabs(s.originX) <= kOriginMax))
        s.originX = 0;
    if (!(std::fabs(s.originY) <= kOriginMax))
        s.originY = 0;
}

// Each refusal empties the text, and an empty text leads to the fallback, so the checks must come
// before it. If the work subfolder cannot be made either, the folder stays empty and the result is
// false.
bool ResolveExportFolder(std::string& folder) {
    if (!folder.empty() && IsFolderNotWritable(folder))
        folder.clear();
    // Data lives per user: folders of the installation are not written to.
    if (!folder.empty() && IsPathUnderProgramFiles(folder))
        folder.clear();
    if (folder.empty()) {
        std::string work;
        // The path arrives in a separate string and is taken over only on success, so a failed
        // call leaves folder empty.
        if (MakeWorkSubfolder(work, "Export"))
            folder = work;
    }
    return !folder.empty();
}

bool IsGerberExportEntryValid(const std::string& originX, const std::string& originY,
                              const std::string& scaleX, const std::string& scaleY, const std::string& name,
                              const std::string& folder, double unitFactor) {
    // The limit applies in inches. With millimetres 2540 becomes 100 and passes, while 2541
    // becomes about 100.04 and is refused. A text that is no number counts as origin 0 and passes.
    if (!(std::fabs(Number(originX) * unitFactor) < kOriginMax) ||
        !(std::fabs(Number(originY) * unitFactor) < kOriginMax))
        return false;
    // The texts are percentages: "1000" gives factor 10 and passes, "5" gives 0.05 and is refused.
    // A text that is no number reads as 0, so here it is refused.
    if (!ScaleOk(Number(scaleX) / 100.0) || !ScaleOk(Number(scaleY) / 100.0))
        return false;
    if (!IsFileNameSafe(name.substr(0, 128)))
        return false;
    const std::string f = folder.substr(0, 260);
    // The folder must already exist and be writable; it is not created here.
    return !f.empty() && FolderExists(f) && !IsFolderNotWritable(f);
}

TFormGerberExport::TFormGerberExport(QWidget* owner, GerberExportHost host)
    : QDialog(owner), host_(std::move(host)) {
    setObjectName("TFormGerberExport");
    setWindowTitle("Gerbers Export");
    auto* root = new QVBoxLayout(this);
    // The doubled ampersand shows as a single one, since Qt takes a lone one as a shortcut mark.
    auto* group = new QGroupBox(" Output scale factor && origin", this);
    group->setObjectName("TntGroupBox1");
    auto* g = new QGridLayout(group);
    // Makes one of the four number boxes, with its starting text also as the only list entry. The
    // stored values replace the shown text further down.
    auto combo = [&](const char* name, const char* text, bool editable) {
        auto* c = new QComboBox(group);
        c->setObjectName(name);
        c->setEditable(editable);
        c->addItem(text);
        c->setCurrentText(text);
        c->setMinimumWidth(110);
        return c;
    };
    TntLabelOriginX = new QLabel("Origin X", group);
    TntLabelOriginX->setObjectName("TntLabelOriginX");
    TntLabelOriginY = new QLabel("Origin Y", group);
    TntLabelOriginY->setObjectName("TntLabelOriginY");
    ComboBoxOriginX = combo("ComboBoxOriginX", "0.00000", true);
    ComboBoxOriginY = combo("ComboBoxOriginY", "0.00000", true);
    ComboBoxXscale = combo("ComboBoxXscale", "100.0000", true);
    ComboBoxYscale = combo("ComboBoxYscale", "100.0000", true);
    auto* l1 = new QLabel("scale X [%]:", group);
    l1->setObjectName("TntLabel1");
    auto* l2 = new QLabel("scale Y [%]:", group);
    l2->setObjectName("TntLabel2");
    g->addWidget(TntLabelOriginX, 0, 0);
    g->addWidget(ComboBoxOriginX, 0, 1);
    g->addWidget(l1, 0, 2);
    g->addWidget(ComboBoxXscale, 0, 3);
    g->addWidget(TntLabelOriginY, 1, 0);
    g->addWidget(ComboBoxOriginY, 1, 1);
    g->addWidget(l2, 1, 2);
    g->addWidget(ComboBoxYscale, 1, 3);
    auto* l3 = new QLabel("Project name:", group);
    l3->setObjectName("TntLabel3");
    ComboBoxName = new QComboBox(group);
    ComboBoxName->setObjectName("ComboBoxName");
    ComboBoxName->setEditable(true);
    g->addWidget(l3, 2, 0);
    g->addWidget(ComboBoxName, 2, 1, 1, 3);
    auto* l4 = new QLabel("Output folder:", group);
    l4->setObjectName("TntLabel4");
    EditPath = new QLineEdit(group);
    EditPath->setObjectName("EditPath");
    EditPath->setMaxLength(128);
    TntSpeedButtonSelectFolder = new QToolButton(group);
    TntSpeedButtonSelectFolder->setObjectName("TntSpeedButtonSelectFolder");
    TntSpeedButtonSelectFolder->setText("...");
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(EditPath, 1);
    pathRow->addWidget(TntSpeedButtonSelectFolder);
    g->addWidget(l4, 3, 0);
    g->addLayout(pathRow, 3, 1, 1, 3);
    root->addWidget(group);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    TntSpeedButtonExport = new QToolButton(this);
    TntSpeedButtonExport->setObjectName("TntSpeedButtonExport");
    TntSpeedButtonExport->setText("Export");
    TntSpeedButtonCancel = new QToolButton(this);
    TntSpeedButtonCancel->setObjectName("TntSpeedButtonCancel");
    TntSpeedButtonCancel->setText("Cancel");
    for (QToolButton* b : {TntSpeedButtonExport, TntSpeedButtonCancel}) {
        b->setMinimumSize(90, 28);
        buttons->addWidget(b);
    }
    root->addLayout(buttons);

    TranslateForm(this);
    ApplyFormAppearance(this);
    // A reference to the caller's settings, so the repair, the project name and the resolved
    // folder below stay changed even if the dialog is cancelled.
    GerberExportSettings& s = *host_.settings;
    RepairGerberExportSettings(s);
    // Stored as a factor, shown in percent: 1.0 appears as "100.0000".
    ComboBoxXscale->setCurrentText(QString::asprintf("%.4f", s.scaleX * 100));
    ComboBoxYscale->setCurrentText(QString::asprintf("%.4f", s.scaleY * 100));
    if (host_.millimetres) {
        // Origins are stored in inches. 2 inches show as "50.8000", and this factor turns a typed
        // 50.8 back into 2 for the check and for storing.
        unitFactor_ = 1.0 / 25.4;
        ComboBoxOriginX->setCurrentText(QString::asprintf("%.4f", s.originX * 25.4));
        ComboBoxOriginY->setCurrentText(QString::asprintf("%.4f", s.originY * 25.4));
        TntLabelOriginX->setText(QString::fromStdString(TranslateText("[S315]", "Origin X [mm]:")));
        TntLabelOriginY->setText(QString::fromStdString(TranslateText("[S316]", "Origin Y [mm]:")));
    } else {
        ComboBoxOriginX->setCurrentText(QString::asprintf("%.5f", s.originX));
        ComboBoxOriginY->setCurrentText(QString::asprintf("%.5f", s.originY));
        TntLabelOriginX->setText(QString::fromStdString(TranslateText("[S313]", "Origin X [in]:")));
        TntLabelOriginY->setText(QString::fromStdString(TranslateText("[S314]", "Origin Y [in]:")));
    }
    // An open project's file name without folder and last extension replaces the stored name:
    // "board.v2.prj" gives "board.v2". If it is not usable as a file name, the stored name stays.
    if (!host_.projectPath.empty()) {
        const std::string base = std::filesystem::path(host_.projectPath).stem().string();
        if (IsFileNameSafe(base))
            s.projectName = base.substr(0, 127);
    }
    ComboBoxName->clear();
    if (!s.projectName.empty())
        ComboBoxName->addItem(QString::fromStdString(s.projectName));
    ComboBoxName->setCurrentText(QString::fromStdString(s.projectName));
    // The result is not needed here: if no folder could be found the field is empty, and the check
    // keeps Export disabled.
    ResolveExportFolder(s.folder);
    EditPath->setText(QString::fromStdString(s.folder));

    // Connected after the fields are filled, so filling them does not run the check each time; the
    // call at the end of the constructor covers the starting state.
    connect(EditPath, &QLineEdit::textChanged, this, [this] { UpdateExportButton(); });
    connect(ComboBoxOriginX, &QComboBox::currentTextChanged, this, [this] { UpdateExportButton(); });
    connect(ComboBoxOriginY, &QComboBox::currentTextChanged, this, [this] { UpdateExportButton(); });
    connect(TntSpeedButtonSelectFolder, &QToolButton::clicked, this, [this] {
        // A zero-filled buffer for the picker to write into; the path is read up to the first zero
        // byte.
        std::string chosen(4096, '\0');
        const std::string start = EditPath->text().toStdString();
        if (BrowseForFolder(this, "Select Folder ... ", start.c_str(), chosen.data(), int32_t(chosen.size())))
            EditPath->setText(QString::fromUtf8(chosen.c_str()));
        // textChanged stays silent when the same path is chosen again, so the folder is checked
        // here in any case.
        UpdateExportButton();
    });
    connect(TntSpeedButtonExport, &QToolButton::clicked, this, [this] { TntSpeedButtonExportClick(); });
    connect(TntSpeedButtonCancel, &QToolButton::clicked, this, [this] {
        exported_ = false;
        reject();
    });
    UpdateExportButton();
}

void TFormGerberExport::UpdateExportButton() {
    // unitFactor_ must match the unit the origins are shown in, or the limit of 100 inches would
    // be applied to the wrong numbers.
    TntSpeedButtonExport->setEnabled(IsGerberExportEntryValid(
        ComboBoxOriginX->currentText().toStdString(), ComboBoxOriginY->currentText().toStdString(),
        ComboBoxXscale->currentText().toStdString(), ComboBoxYscale->currentText().toStdString(),
        ComboBoxName->currentText().toStdString(), EditPath->text().toStdString(), unitFactor_));
}

void TFormGerberExport::TntSpeedButtonExportClick() {
    const std::string folder = EditPath->text().toStdString().substr(0, 260);
    const std::string name = ComboBoxName->currentText().toStdString().substr(0, 128);
    GerberExportSettings& s = *host_.settings;
    // Percent back to factor, the reverse of what the constructor shows: "50" is stored as 0.5.
    s.scaleX = Number(ComboBoxXscale->currentText().toStdString()) / 100.0;
    s.scaleY = Number(ComboBoxYscale->currentText().toStdString()) / 100.0;
    s.originX = Number(ComboBoxOriginX->currentText().toStdString()) * unitFactor_;
    s.originY = Number(ComboBoxOriginY->currentText().toStdString()) * unitFactor_;
    // The export reads the name and folder from the settings, the dialog's texts being the ones typed.
    const std::string oldName = s.projectName, oldFolder = s.folder;
    s.projectName = name.substr(0, 127);
    s.folder = folder.substr(0, 259);
    // The settings must be stored by now, since exportFiles gets no arguments. With no function
    // supplied this counts as a failed export.
    exported_ = host_.exportFiles && host_.exportFiles();
    // After a failure the earlier name and folder return to the settings, while the dialog stays
    // open with the typed texts for another try.
    if (!exported_) {
        s.projectName = oldName;
        s.folder = oldFolder;
        PlayBeep(0);
        return;
    }
    // The caller's function takes precedence; without one the folder is opened through the shell.
    if (host_.openFolder)
        host_.openFolder(s.folder);
    else
        OpenWithShell(this, s.folder.c_str());
    accept();
}

bool ShowGerberExportDialog(QWidget* owner, GerberExportHost host) {
    // Checked before the dialog is built, because its constructor dereferences the settings.
    if (host.settings == nullptr)
        return false;
    TFormGerberExport dialog(owner, std::move(host));
    dialog.exec();
    // The answer comes from the export itself and not from the result of exec(), so cancelling
    // gives false.
    return dialog.Exported();
}
