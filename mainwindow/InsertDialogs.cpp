/*
 * Builds the modal forms of the insert commands, with their controls laid out in code. Each form
 * fills its lists and start values before it connects the change signals, then runs the change
 * handler itself so that the confirm button matches the first state. Later changes enable or
 * disable that button, and confirming records the outcome and closes the form. The fiducial and
 * breakout helpers run their form and pass the result to the caller; the hole form leaves its
 * result in accessors to be read after exec.
 */
#include "mainwindow/InsertDialogs.h"

#include "base/ui/DialogButton.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "project/InsertCommands.h"
#include "viewer/LayerThumbnail.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>

namespace {

QComboBox* Combo(QWidget* parent, const char* name, bool editable) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    c->setEditable(editable);
    c->setMaxVisibleItems(20);
    c->setMinimumWidth(150);
    return c;
}

void Finish(QDialog* d) {
    TranslateForm(d);
    ApplyFormAppearance(d);
}

} // namespace

// ---- fiducial target

TFormInsertFiducial::TFormInsertFiducial(QWidget* owner, const std::string& folder,
                                         const std::string& lastTarget)
    : QDialog(owner), folder_(folder) {
    setObjectName(QStringLiteral("TFormInsertFiducial"));
    setWindowTitle(QStringLiteral("Insert Fiducial"));
    auto* grid = new QGridLayout(this);
    // The callback reads preview_ at the time of the call, so the view gets the current preview
    // after each change. The pointer is borrowed: the form keeps ownership, and it is null while
    // no target is loaded.
    PaintBoxTargetView = new LayerThumbnail(this, [this](int32_t& kind) {
        kind = 0;
        return preview_.get();
    });
    PaintBoxTargetView->setObjectName(QStringLiteral("PaintBoxTargetView"));
    PaintBoxTargetView->setFixedSize(46, 46);
    auto* label = new QLabel(QStringLiteral("Fiducial apetrute:"), this);
    label->setObjectName(QStringLiteral("TntLabelTargetName"));
    ComboBoxTargets = Combo(this, "ComboBoxTargets", false);
    TntSpeedButtonInsert = MakeDialogButton(this, "TntSpeedButtonInsert", "Insert");
    grid->addWidget(PaintBoxTargetView, 0, 0, 2, 1);
    grid->addWidget(label, 0, 1);
    grid->addWidget(ComboBoxTargets, 1, 1);
    grid->addWidget(TntSpeedButtonInsert, 1, 2);
    Finish(this);
    // Filled before the signal is connected: adding the first item to an empty combo box already
    // selects it and would start a load. The explicit call further down loads just the final
    // choice.
    const std::vector<std::string> names = ListTargetFiles(folder_);
    for (const std::string& n : names)
        ComboBoxTargets->addItem(QString::fromStdString(n));
    if (!names.empty())
        ComboBoxTargets->setCurrentIndex(SelectTargetEntry(names, lastTarget));
    connect(ComboBoxTargets, &QComboBox::currentIndexChanged, this,
            &TFormInsertFiducial::ComboBoxTargetsChange);
    connect(TntSpeedButtonInsert, &QToolButton::clicked, this,
            &TFormInsertFiducial::TntSpeedButtonInsertClick);
    ComboBoxTargetsChange();
    setFixedSize(sizeHint());
}

TFormInsertFiducial::~TFormInsertFiducial() = default;

// Clears both members first and sets them together only after a successful load, so a failed file
// or an empty list leaves no old target to insert. Folder /fid and entry cross give
// /fid/cross.VKF.
void TFormInsertFiducial::ComboBoxTargetsChange() {
    preview_.reset();
    path_.clear();
    if (ComboBoxTargets->currentIndex() >= 0) {
        const std::string path = folder_ + "/" + ComboBoxTargets->currentText().toStdString() + ".VKF";
        auto preview = std::make_unique<LayerPreview>();
        if (preview->LoadGerber(path, 0)) {
            preview_ = std::move(preview);
            path_ = path;
        }
    }
    TntSpeedButtonInsert->setEnabled(preview_ != nullptr);
    PaintBoxTargetView->update();
}

// Enter reaches this slot even while the button is disabled, so the state is checked again, and
// the file must still exist since its preview was loaded. Otherwise the dialog stays open and
// done_ stays false.
void TFormInsertFiducial::TntSpeedButtonInsertClick() {
    if (preview_ == nullptr || path_.empty() || !QFileInfo::exists(QString::fromStdString(path_)))
        return;
    done_ = true;
    accept();
}

void TFormInsertFiducial::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        TntSpeedButtonInsertClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

// target goes in as the entry to preselect and is changed only when a file was confirmed.
bool ShowInsertFiducialDialog(QWidget* owner, int left, int top, int right, int bottom, std::string& target) {
    TFormInsertFiducial form(owner, FiducialFolder(), target);
    // The constructor fixed the size, so width and height are valid before the form is shown. At
    // left 900 with right 1000 and a width of 250, the form moves to 750.
    if (left + form.width() > right)
        left = right - form.width();
    if (top + form.height() > bottom)
        top = bottom - form.height();
    form.move(left, top);
    form.exec();
    if (!form.Done())
        return false;
    target = form.ChosenPath().substr(0, 260);
    return true;
}

// ---- hole and pad sizes

TFormInsertThroughHole::TFormInsertThroughHole(QWidget* owner, double hole0, double pad0, bool withPad,
                                               bool metric)
    : QDialog(owner), hole0_(hole0), pad0_(pad0), withPad_(withPad), metric_(metric) {
    setObjectName(withPad ? QStringLiteral("TFormInsertThroughHole") : QStringLiteral("TFormInsertHole"));
    setWindowTitle(withPad ? QStringLiteral("Insert Through-Hole Pad") : QStringLiteral("Insert Hole"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Hole diameter:"), this), 0, 0);
    ComboBoxDiameter = Combo(this, "ComboBoxDiameter", true);
    grid->addWidget(ComboBoxDiameter, 0, 1);
    for (const double d : InsertDrillDiameters())
        ComboBoxDiameter->addItem(QString::fromStdString(FormatInsertLength(d, metric_)));
    // Only the pad variant creates this box; in the hole variant ComboBoxPadDiameter stays null,
    // and code that uses it must check first.
    if (withPad_) {
        grid->addWidget(new QLabel(QStringLiteral("Pad diameter:"), this), 1, 0);
        ComboBoxPadDiameter = Combo(this, "ComboBoxPadDiameter", true);
        grid->addWidget(ComboBoxPadDiameter, 1, 1);
        for (const double d : InsertPadDiameters())
            ComboBoxPadDiameter->addItem(QString::fromStdString(FormatInsertLength(d, metric_)));
    }
    auto* buttons = new QHBoxLayout;
    TntSpeedButtonSelectTool = MakeDialogButton(this, "TntSpeedButtonSelectTool", "Select Tool");
    TntSpeedButtonOK = MakeDialogButton(this, "TntSpeedButtonOK", "OK");
    buttons->addWidget(TntSpeedButtonSelectTool);
    buttons->addStretch(1);
    buttons->addWidget(TntSpeedButtonOK);
    grid->addLayout(buttons, 2, 0, 1, 2);
    Finish(this);
    // The start size need not be in the list, so it is set as free text. This happens before the
    // connect, hence the handler's explicit call below.
    const QString holeText = QString::fromStdString(FormatInsertLength(hole0, metric_));
    if (ComboBoxDiameter->currentText() != holeText)
        ComboBoxDiameter->setEditText(holeText);
    connect(ComboBoxDiameter, &QComboBox::editTextChanged, this,
            &TFormInsertThroughHole::ComboBoxDiameterChange);
    connect(TntSpeedButtonOK, &QToolButton::clicked, this, &TFormInsertThroughHole::TntSpeedButtonOKClick);
    connect(TntSpeedButtonSelectTool, &QToolButton::clicked, this,
            &TFormInsertThroughHole::TntSpeedButtonSelectToolClick);
    ComboBoxDiameterChange();
    if (ComboBoxPadDiameter != nullptr) {
        const QString padText = QString::fromStdString(FormatInsertLength(pad0, metric_));
        if (ComboBoxPadDiameter->currentText() != padText)
            ComboBoxPadDiameter->setEditText(padText);
        connect(ComboBoxPadDiameter, &QComboBox::editTextChanged, this,
                &TFormInsertThroughHole::ComboBoxPadDiameterChange);
        ComboBoxPadDiameterChange();
    }
}

// The text is read in the form's unit but compared in mils; the two limits themselves are
// accepted.
void TFormInsertThroughHole::ComboBoxDiameterChange() {
    const double h = ParseInsertLengthMil(ComboBoxDiameter->currentText().toStdString(), metric_);
    TntSpeedButtonOK->setEnabled(h >= kHoleMinMil && h <= kHoleMaxMil);
}

// Needs the pad box, so it is connected and called only when the form has one.
void TFormInsertThroughHole::ComboBoxPadDiameterChange() {
    const double p = ParseInsertLengthMil(ComboBoxPadDiameter->currentText().toStdString(), metric_);
    TntSpeedButtonOK->setEnabled(p >= kPadMinMil && p <= kPadMaxMil);
}

// Passes the raw texts along with the sizes the form opened with; the resolve functions settle
// what Hole() and Pad() return. Without a pad, pad_ keeps its 0.
void TFormInsertThroughHole::TntSpeedButtonOKClick() {
    const std::string hole = ComboBoxDiameter->currentText().toStdString();
    if (withPad_) {
        const ThroughHoleChoice c = ResolveThroughHole(hole, ComboBoxPadDiameter->currentText().toStdString(),
                                                       hole0_, pad0_, metric_);
        hole_ = c.hole;
        pad_ = c.pad;
    } else {
        hole_ = ResolveHole(hole, hole0_, metric_);
    }
    done_ = true;
    accept();
}

void TFormInsertThroughHole::TntSpeedButtonSelectToolClick() {
    // Reads the field and changes nothing.
    (void)ParseInsertLengthMil(ComboBoxDiameter->currentText().toStdString(), metric_);
}

TFormInsertHole::TFormInsertHole(QWidget* owner, double hole0, bool metric)
    : TFormInsertThroughHole(owner, hole0, 0, false, metric) {}

// ---- breakout tab

TFormBreakoutTabSetup::TFormBreakoutTabSetup(QWidget* owner, double& tab, bool metric)
    : QDialog(owner), tab_(tab), metric_(metric) {
    setObjectName(QStringLiteral("TFormBreakoutTabSetup"));
    setWindowTitle(QStringLiteral("Breakout Tab Setup"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Tab size [mil]:"), this), 0, 0);
    ComboBoxTabSize = Combo(this, "ComboBoxTabSize", true);
    for (const double mil : BreakoutTabSizesMil())
        ComboBoxTabSize->addItem(QString::fromStdString(FormatBreakoutTab(mil, metric_)));
    grid->addWidget(ComboBoxTabSize, 0, 1);
    TntSpeedButtonOK = MakeDialogButton(this, "TntSpeedButtonOK", "Apply");
    grid->addWidget(TntSpeedButtonOK, 1, 1, Qt::AlignRight);
    Finish(this);
    // tab_ refers to the caller's value in inches, while the formatter takes mils: 0.1 inch is
    // passed as 100. The caller's variable must outlive the form.
    ComboBoxTabSize->setEditText(QString::fromStdString(FormatBreakoutTab(tab_ * 1000, metric_)));
    connect(ComboBoxTabSize, &QComboBox::editTextChanged, this,
            &TFormBreakoutTabSetup::ComboBoxTabSizeChange);
    connect(TntSpeedButtonOK, &QToolButton::clicked, this, &TFormBreakoutTabSetup::TntSpeedButtonOKClick);
    ComboBoxTabSizeChange();
}

void TFormBreakoutTabSetup::ComboBoxTabSizeChange() {
    double inch = 0;
    TntSpeedButtonOK->setEnabled(
        ParseBreakoutTab(ComboBoxTabSize->currentText().toStdString(), metric_, inch));
}

// Writes through to the caller's value only when it differs, so Changed() stays false for an Apply
// without effect; the form is accepted either way.
void TFormBreakoutTabSetup::TntSpeedButtonOKClick() {
    double inch = 0;
    if (ParseBreakoutTab(ComboBoxTabSize->currentText().toStdString(), metric_, inch) && inch != tab_) {
        tab_ = inch;
        changed_ = true;
    }
    accept();
}

void TFormBreakoutTabSetup::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter is swallowed while the text does not parse, so the form stays open for a
        // correction.
        if (TntSpeedButtonOK->isEnabled())
            TntSpeedButtonOKClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Apply copies the project's value to the setting even if that value did not change. With the
// project at 0.1 and the setting at 0.2, an Apply that keeps 0.1 moves the setting to 0.1 and
// still returns false.
bool ShowBreakoutTabSetup(QWidget* owner, double& projectTab, double& settingTab, bool metric) {
    TFormBreakoutTabSetup form(owner, projectTab, metric);
    form.exec();
    if (form.result() == QDialog::Accepted)
        settingTab = projectTab;
    return form.Changed();
}
