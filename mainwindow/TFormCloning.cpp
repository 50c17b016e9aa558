/*
 * Lets the user repeat the selected objects as a panel, by panel size or by number of copies, with
 * optional fiducial marks and holes. The edits are filled from the shared panelization settings;
 * each change then rebuilds one request from all of them, and that request decides whether Apply
 * is enabled and what it carries out. Lengths are held in inches and converted only where an edit
 * is read or written. An applied panel must be undone before another can be applied, and closing
 * the dialog can group the objects that were added.
 */
#include "mainwindow/TFormCloning.h"

#include "base/Language.h"
#include "base/Text.h"
#include "base/ui/DialogButton.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "board/ProjectObject.h"
#include "project/DeskEditing.h"
#include "project/ProjectFacade.h"
#include "viewer/LayerThumbnail.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>

namespace {

QLineEdit* Edit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setMaximumWidth(90);
    return e;
}

// Set while the dialog's own event loop runs, since the command that opens it could be given again
// from there.
bool dialogOpen = false;

} // namespace

// The order counts: the widgets are built, then filled from the settings, and only then connected,
// so filling them doesn't write half-read values back. initialising_ holds off validation until
// the end.
TFormCloning::TFormCloning(QWidget* owner, PanelizationHost host, bool metric)
    : QDialog(owner), host_(std::move(host)), metric_(metric) {
    setObjectName(QStringLiteral("TFormCloning"));
    setWindowTitle(QStringLiteral("Panelization"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    PanelizationSettings& s = CurrentPanelizationSettings();
    // Remembers what was not selected at opening; done() hands this set to the grouping step.
    for (ProjectObject* o : ProjectObjectList)
        if (!o->selected)
            unselected_.insert(o);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    // The selection's size in inches is taken once here and serves the size label and the offsets
    // worked out from the distances.
    if (PanelSelectionBounds(selected_, x1, x2, y1, y2)) {
        selW_ = x2 - x1;
        selH_ = y2 - y1;
    }
    const QString unit = metric_ ? QStringLiteral(" [mm]:") : QStringLiteral(" [in]:");
    const auto label = [&](QWidget* parent, const char* text) {
        return new QLabel(QLatin1String(text) + unit, parent);
    };
    // A length edit beside its label, at (row, column) of the grid.
    const auto lengthEdit = [&](QGridLayout* g, QWidget* parent, const char* name, const char* text, int row,
                                int column) {
        QLineEdit* e = Edit(parent, name);
        g->addWidget(label(parent, text), row, column);
        g->addWidget(e, row, column + 1);
        return e;
    };

    auto* grid = new QGridLayout(this);
    TntPageControlMode = new QTabWidget(this);
    TntPageControlMode->setObjectName(QStringLiteral("TntPageControlMode"));
    TabSheetPanelMode = new QWidget;
    TabSheetPanelMode->setObjectName(QStringLiteral("TabSheetPanelMode"));
    auto* pg = new QGridLayout(TabSheetPanelMode);
    EditSizeX = lengthEdit(pg, TabSheetPanelMode, "EditSizeX", "Size X", 0, 0);
    EditSizeY = lengthEdit(pg, TabSheetPanelMode, "EditSizeY", "Size Y", 1, 0);
    EditSpaceX = lengthEdit(pg, TabSheetPanelMode, "EditSpaceX", "Border space X", 0, 2);
    EditSpaceY = lengthEdit(pg, TabSheetPanelMode, "EditSpaceY", "Border space Y", 1, 2);
    TabSheetNumberMode = new QWidget;
    TabSheetNumberMode->setObjectName(QStringLiteral("TabSheetNumberMode"));
    auto* ng = new QGridLayout(TabSheetNumberMode);
    EditNx = Edit(TabSheetNumberMode, "EditNx");
    EditNy = Edit(TabSheetNumberMode, "EditNy");
    ng->addWidget(new QLabel(QStringLiteral("Nx:"), TabSheetNumberMode), 0, 0);
    ng->addWidget(EditNx, 0, 1);
    ng->addWidget(new QLabel(QStringLiteral("Ny:"), TabSheetNumberMode), 1, 0);
    ng->addWidget(EditNy, 1, 1);
    ng->setColumnStretch(2, 1);
    TntPageControlMode->addTab(TabSheetPanelMode,
                               QString::fromStdString(TranslateText("[S401]", "PCB Panel")));
    TntPageControlMode->addTab(TabSheetNumberMode,
                               QString::fromStdString(TranslateText("[S402]", "Number of copies")));
    grid->addWidget(TntPageControlMode, 0, 0, 1, 2);

    auto* fid = new QGroupBox(QStringLiteral(" Fiducial marks "), this);
    auto* fg = new QGridLayout(fid);
    TntCheckBoxPanelFiducials = new QCheckBox(QStringLiteral("Include fiducial marks"), fid);
    TntCheckBoxPanelFiducials->setObjectName(QStringLiteral("TntCheckBoxPanelFiducials"));
    TntCheckBoxPanelFiducialHoles = new QCheckBox(QStringLiteral("Include fiducial holes"), fid);
    TntCheckBoxPanelFiducialHoles->setObjectName(QStringLiteral("TntCheckBoxPanelFiducialHoles"));
    EditlPanelFiducialOffsetX = lengthEdit(fg, fid, "EditlPanelFiducialOffsetX", "Offset X", 1, 0);
    EditlPanelFiducialOffsetY = lengthEdit(fg, fid, "EditlPanelFiducialOffsetY", "Offset Y", 2, 0);
    EditlPanelFiducialHoleOffsetX = lengthEdit(fg, fid, "EditlPanelFiducialHoleOffsetX", "Offset X", 1, 3);
    EditlPanelFiducialHoleOffsetY = lengthEdit(fg, fid, "EditlPanelFiducialHoleOffsetY", "Offset Y", 2, 3);
    EditHoleDiameter = lengthEdit(fg, fid, "EditHoleDiameter", "Hole diameter", 3, 3);
    // The thumbnail asks for the preview through this callback instead of keeping a pointer, so
    // ComboBoxTargetsChange can replace preview_ freely. It gets null when no preview could be
    // loaded.
    PaintBoxTargetView = new LayerThumbnail(fid, [this](int32_t& kind) {
        kind = 0;
        return preview_.get();
    });
    PaintBoxTargetView->setObjectName(QStringLiteral("PaintBoxTargetView"));
    PaintBoxTargetView->setFixedSize(64, 64);
    ComboBoxTargets = new QComboBox(fid);
    ComboBoxTargets->setObjectName(QStringLiteral("ComboBoxTargets"));
    fg->addWidget(TntCheckBoxPanelFiducials, 0, 0, 1, 2);
    fg->addWidget(new QLabel(QStringLiteral("Fiducial aperture:"), fid), 3, 0);
    fg->addWidget(ComboBoxTargets, 3, 1);
    fg->addWidget(PaintBoxTargetView, 1, 2, 3, 1);
    fg->addWidget(TntCheckBoxPanelFiducialHoles, 0, 3, 1, 2);
    grid->addWidget(fid, 1, 0, 1, 2);

    auto* obj = new QGroupBox(QStringLiteral(" PCB Object "), this);
    auto* og = new QGridLayout(obj);
    EditDistanceX = lengthEdit(og, obj, "EditDistanceX", "Distance X", 0, 0);
    EditDistanceY = lengthEdit(og, obj, "EditDistanceY", "Distance Y", 1, 0);
    EditOffsetX = lengthEdit(og, obj, "EditOffsetX", "Offset X", 0, 2);
    EditOffsetY = lengthEdit(og, obj, "EditOffsetY", "Offset Y", 1, 2);
    grid->addWidget(obj, 2, 0, 1, 2);

    auto* info = new QGridLayout;
    info->addWidget(new QLabel(QStringLiteral("Total objects:"), this), 0, 0);
    TntLabelInfo1 = new QLabel(this);
    TntLabelInfo1->setObjectName(QStringLiteral("TntLabelInfo1"));
    TntLabelInfoObjects = new QLabel(this);
    TntLabelInfoObjects->setObjectName(QStringLiteral("TntLabelInfoObjects"));
    info->addWidget(TntLabelInfo1, 0, 1);
    info->addWidget(TntLabelInfoObjects, 1, 0, 1, 2);
    info->setColumnStretch(1, 1);
    grid->addLayout(info, 3, 0);
    TntCheckBoxGroup = new QCheckBox(QStringLiteral("Create new group"), this);
    TntCheckBoxGroup->setObjectName(QStringLiteral("TntCheckBoxGroup"));
    grid->addWidget(TntCheckBoxGroup, 3, 1, Qt::AlignRight);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    TntSpeedButtonApply = MakeDialogButton(this, "TntSpeedButtonApply", "Apply");
    TntSpeedButtonUndo = MakeDialogButton(this, "TntSpeedButtonUndo", "Undo");
    TntSpeedButtonCancel = MakeDialogButton(this, "TntSpeedButtonCancel", "Close");
    for (QToolButton* b : {TntSpeedButtonApply, TntSpeedButtonUndo, TntSpeedButtonCancel})
        buttons->addWidget(b);
    grid->addLayout(buttons, 4, 0, 1, 2);
    // Run after the last widget is made, so that the whole form is there to be translated and
    // styled.
    TranslateForm(this);
    ApplyFormAppearance(this);

    // The settings into the edits.
    TntPageControlMode->setCurrentWidget(s.mode == 1 ? TabSheetPanelMode : TabSheetNumberMode);
    EditSizeX->setText(LengthText(s.panelSizeX));
    EditSizeY->setText(LengthText(s.panelSizeY));
    EditSpaceX->setText(LengthText(s.panelSpaceX));
    EditSpaceY->setText(LengthText(s.panelSpaceY));
    EditDistanceX->setText(LengthText(s.objDistanceX));
    EditDistanceY->setText(LengthText(s.objDistanceY));
    EditlPanelFiducialOffsetX->setText(LengthText(s.pfOffsetX));
    EditlPanelFiducialOffsetY->setText(LengthText(s.pfOffsetY));
    EditlPanelFiducialHoleOffsetX->setText(LengthText(s.pfhOffsetX));
    EditlPanelFiducialHoleOffsetY->setText(LengthText(s.pfhOffsetY));
    EditHoleDiameter->setText(LengthText(s.holeSize));
    EditNx->setText(QString::number(s.nx));
    EditNy->setText(QString::number(s.ny));
    TntCheckBoxGroup->setChecked(s.cng);
    // Bit 1 stands for the marks and bit 2 for the holes, so 3 means both; ValidatePanelization
    // packs them the same way.
    TntCheckBoxPanelFiducials->setChecked(s.pf & 1);
    TntCheckBoxPanelFiducialHoles->setChecked(s.pf & 2);
    const std::string what = TranslateText("[S403]", "Selected object(s)");
    // A selection 2 by 1.5 inches reads "50.80 mm x 38.10 mm" in metric and "2.000 in x 1.500 in"
    // otherwise.
    TntLabelInfoObjects->setText(QString::fromStdString(
        metric_ ? FormatText("%s: %.2f mm x %.2f mm", what.c_str(), selW_ * 25.4, selH_ * 25.4)
                : FormatText("%s: %.3f in x %.3f in", what.c_str(), selW_, selH_)));
    const std::vector<std::string> names = ListTargetFiles(FiducialFolder());
    for (const std::string& n : names)
        ComboBoxTargets->addItem(QString::fromStdString(n));
    if (!names.empty())
        ComboBoxTargets->setCurrentIndex(SelectTargetEntry(names, s.ffn));
    // Called by hand because the combo box isn't connected yet; with initialising_ still set it
    // only loads the preview.
    ComboBoxTargetsChange();
    // The offset is the step from one copy to the next, the selection's size plus the gap: 2
    // inches wide with a distance of 0.1 gives 2.1. It is worked out afresh here, not taken from
    // the stored offset.
    EditOffsetX->setText(LengthText(selW_ + s.objDistanceX));
    EditOffsetY->setText(LengthText(selH_ + s.objDistanceY));

    // The two distance edits are left out on purpose: their handlers rewrite the offset edits, and
    // that change brings the validation.
    for (QLineEdit* e : {EditSizeX, EditSizeY, EditOffsetX, EditOffsetY, EditSpaceX, EditSpaceY, EditNx,
                         EditNy, EditlPanelFiducialOffsetX, EditlPanelFiducialOffsetY,
                         EditlPanelFiducialHoleOffsetX, EditlPanelFiducialHoleOffsetY, EditHoleDiameter})
        connect(e, &QLineEdit::textChanged, this, [this] {
            ValidatePanelization();
            UpdateButtons();
        });
    for (QCheckBox* c : {TntCheckBoxPanelFiducials, TntCheckBoxPanelFiducialHoles})
        connect(c, &QCheckBox::toggled, this, [this] {
            ValidatePanelization();
            UpdateButtons();
        });
    connect(EditDistanceX, &QLineEdit::textChanged, this, &TFormCloning::EditDistanceXChange);
    connect(EditDistanceY, &QLineEdit::textChanged, this, &TFormCloning::EditDistanceYChange);
    connect(TntPageControlMode, &QTabWidget::currentChanged, this, &TFormCloning::TntPageControlModeChange);
    connect(ComboBoxTargets, &QComboBox::currentIndexChanged, this, &TFormCloning::ComboBoxTargetsChange);
    connect(TntSpeedButtonApply, &QToolButton::clicked, this, &TFormCloning::TntSpeedButtonApplyClick);
    connect(TntSpeedButtonUndo, &QToolButton::clicked, this, &TFormCloning::TntSpeedButtonUndoClick);
    connect(TntSpeedButtonCancel, &QToolButton::clicked, this, &TFormCloning::TntSpeedButtonCancelClick);
    // Must come before the first validation, which returns at once while the flag is set.
    initialising_ = false;
    ValidatePanelization();
    UpdateButtons();
    ++s.openings;
    // Fixed only now, when the translated texts and the size label have their final widths.
    setFixedSize(sizeHint());
    QApplication::restoreOverrideCursor();
}

TFormCloning::~TFormCloning() = default;

// Gives inches whatever the unit shown: "25.4" in metric is 1.0. strtod reads as far as it can, so
// an empty or unreadable text counts as 0 and "12abc" as 12.
double TFormCloning::Length(const QLineEdit* edit) const {
    const double v = std::strtod(edit->text().toStdString().c_str(), nullptr);
    return metric_ ? v / 25.4 : v;
}

// Rounds to 0.001 mm or 0.0001 inch, so a value that passes through an edit can come back slightly
// changed: a third of an inch shows as 8.467 mm and reads back as about 0.33335.
QString TFormCloning::LengthText(double inch) const {
    return metric_ ? QString::asprintf("%.3f", inch * 25.4) : QString::asprintf("%.4f", inch);
}

// Rebuilds request_ from nothing, so no value of an earlier state survives in it. Most lengths go
// into the settings as they are typed, valid or not; the panel size and the copy counts wait for a
// valid request.
void TFormCloning::ValidatePanelization() {
    if (initialising_)
        return;
    PanelizationSettings& s = CurrentPanelizationSettings();
    PanelizationRequest& r = request_;
    r = {};
    // A local count, so that selected_ keeps the number taken when the dialog opened.
    int32_t count = 0;
    r.boundsValid = PanelSelectionBounds(count, r.xMin, r.xMax, r.yMin, r.yMax);
    r.panelSizeX = Length(EditSizeX);
    r.panelSizeY = Length(EditSizeY);
    r.pitchX = s.objOffsetX = Length(EditOffsetX);
    r.pitchY = s.objOffsetY = Length(EditOffsetY);
    r.borderX = s.panelSpaceX = Length(EditSpaceX);
    r.borderY = s.panelSpaceY = Length(EditSpaceY);
    r.distanceX = s.objDistanceX = Length(EditDistanceX);
    r.distanceY = s.objDistanceY = Length(EditDistanceY);
    r.markOffsetX = s.pfOffsetX = Length(EditlPanelFiducialOffsetX);
    r.markOffsetY = s.pfOffsetY = Length(EditlPanelFiducialOffsetY);
    r.holeOffsetX = s.pfhOffsetX = Length(EditlPanelFiducialHoleOffsetX);
    r.holeOffsetY = s.pfhOffsetY = Length(EditlPanelFiducialHoleOffsetY);
    // Held to 0.004 to 0.5 inch (0.1016 to 12.7 mm). The edit isn't rewritten, so an empty one
    // shows nothing while 0.004 is used.
    r.holeDiameter = std::clamp(Length(EditHoleDiameter), 0.004, 0.5);
    s.holeSize = r.holeDiameter;
    s.ffn = (FiducialFolder() + "/" + ComboBoxTargets->currentText().toStdString() + ".VKF").substr(0, 260);
    r.targetPath = s.ffn;
    r.fiducialFlags = (TntCheckBoxPanelFiducials->isChecked() ? 1 : 0) |
                      (TntCheckBoxPanelFiducialHoles->isChecked() ? 2 : 0);
    s.pf = r.fiducialFlags;
    r.mode = TntPageControlMode->currentWidget() == TabSheetPanelMode ? 1 : 0;
    // Only this mode reads the copy counts; text that isn't a whole number gives 0. In panel mode
    // they start from the request's defaults.
    if (r.mode == 0) {
        r.copiesX = EditNx->text().toInt();
        r.copiesY = EditNy->text().toInt();
    }
    // Comes after all inputs are in the request; its `valid` flag is read only from here on.
    ComputePanelCopies(r, selected_, CountProjectObjects());
    TntLabelInfo1->setText(QString::fromStdString(PanelCopiesLabel(r, selected_)));
    // Storing these only when valid keeps the last usable panel size and counts while a number is
    // half typed.
    if (r.valid) {
        s.panelSizeX = r.panelSizeX;
        s.panelSizeY = r.panelSizeY;
        if (r.mode == 0) {
            s.nx = r.copiesX;
            s.ny = r.copiesY;
        }
    }
}

// Apply is open only while nothing is applied, so the same panel can't be laid down twice in a
// row. Undo needs an applied panel, an editor and a step the editor can take back.
void TFormCloning::UpdateButtons() {
    TntSpeedButtonApply->setEnabled(request_.valid && applied_ == 0);
    TntSpeedButtonUndo->setEnabled(applied_ > 0 && host_.editor != nullptr && host_.editor->undo.CanUndo());
}

// Writing the offset edit raises its textChanged, which validates and updates the buttons. It
// works one way only: an offset typed by hand leaves the distance alone.
void TFormCloning::EditDistanceXChange() {
    if (initialising_)
        return;
    CurrentPanelizationSettings().objDistanceX = Length(EditDistanceX);
    EditOffsetX->setText(LengthText(selW_ + Length(EditDistanceX)));
}

void TFormCloning::EditDistanceYChange() {
    if (initialising_)
        return;
    CurrentPanelizationSettings().objDistanceY = Length(EditDistanceY);
    // If the rounded text comes out the same, as when 0.1 becomes 0.10, no textChanged follows and
    // nothing is validated again.
    EditOffsetY->setText(LengthText(selH_ + Length(EditDistanceY)));
}

void TFormCloning::TntPageControlModeChange() {
    CurrentPanelizationSettings().mode = TntPageControlMode->currentWidget() == TabSheetPanelMode ? 1 : 0;
    ValidatePanelization();
    UpdateButtons();
}

void TFormCloning::ComboBoxTargetsChange() {
    // Dropped first, so a target that fails to load leaves the thumbnail without a preview instead
    // of with the former one.
    preview_.reset();
    if (ComboBoxTargets->currentIndex() >= 0) {
        auto p = std::make_unique<LayerPreview>();
        if (p->LoadGerber(FiducialFolder() + "/" + ComboBoxTargets->currentText().toStdString() + ".VKF", 0))
            preview_ = std::move(p);
    }
    PaintBoxTargetView->update();
    if (!initialising_) {
        ValidatePanelization();
        UpdateButtons();
    }
}

// Validates once more, so that the request is built from the project and the edits as they are at
// the click.
void TFormCloning::TntSpeedButtonApplyClick() {
    ValidatePanelization();
    if (!request_.valid)
        return;
    // The form is disabled for the length of the work, so a second click can't start another run;
    // it is enabled again whether or not the steps succeeded.
    setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (ApplyPanelizationSteps(request_, host_)) {
        // Counted on success only, so after a failure Apply stays open for another try.
        ++applied_;
        ++clicks_;
    }
    QApplication::restoreOverrideCursor();
    UpdateButtons();
    setEnabled(true);
    raise();
}

// Takes back one editor step for one applied panel. Bringing applied_ from 1 to 0 closes Undo and
// opens Apply again if the request is valid.
void TFormCloning::TntSpeedButtonUndoClick() {
    if (host_.editor != nullptr)
        host_.editor->undo.Undo();
    if (host_.refresh)
        host_.refresh();
    --applied_;
    // Undo counts upwards here too: clicks_ adds up successful applies and undos, while applied_
    // tells what still stands.
    ++clicks_;
    UpdateButtons();
}

void TFormCloning::TntSpeedButtonCancelClick() {
    reject();
}

// QDialog's reject() ends here too, so the Close button and the Escape key both save the group
// choice and do the grouping.
void TFormCloning::done(int result) {
    CurrentPanelizationSettings().cng = TntCheckBoxGroup->isChecked();
    // Nothing is grouped if the panel was undone before closing, since applied_ is then back at 0.
    if (applied_ > 0 && TntCheckBoxGroup->isChecked() && host_.editor != nullptr) {
        GroupPanelizedObjects(*host_.editor, unselected_);
        if (host_.refresh)
            host_.refresh();
    }
    preview_.reset();
    QDialog::done(result);
}

// Runs the dialog to its end and returns its result; a call while one is already open returns
// false and shows nothing. The form lives on the stack, so the result is read before it is
// destroyed.
bool ShowPanelizationDialog(QWidget* owner, PanelizationHost host, bool metric) {
    if (dialogOpen)
        return false;
    dialogOpen = true;
    TFormCloning form(owner, std::move(host), metric);
    form.exec();
    dialogOpen = false;
    return form.Result();
}
