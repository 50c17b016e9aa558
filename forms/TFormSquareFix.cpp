/*
 * Takes four measured points, two for each test, from typed text or from the machine's position
 * and turns them into a square angle correction. A change in a field runs Recompute, which parses
 * all eight fields into the shared point record, calculates the angle and decides whether Save is
 * enabled. The filling_ flag holds this back while the code itself writes several fields. The
 * window deletes itself on closing, but the points live outside it and fill the fields again next
 * time. Saving a new angle calls for homing the machine again.
 */
#include "forms/TFormSquareFix.h"

#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "base/ui/TtyConsole.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineSpeeds.h"
#include "platform/MessageBox.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Becomes null by itself when the window is deleted, whether by closing, by its owner or by
// CloseSquarenessCalibration, so a non-null value means that the window exists.
QPointer<TFormSquareFix> Instance;

// The order must match PointFields and the layout loop, which finds a field by group times 4 plus
// its place in the group.
const char* const EditNames[8] = {"EditXa1", "EditYa1", "EditXa2", "EditYa2",
                                  "EditXb1", "EditYb1", "EditXb2", "EditYb2"};

// Gives the coordinates as pointers in the order of EditNames, so that loops can both read and
// write them. They point into p and are valid as long as it is.
std::array<double*, 8> PointFields(SquarenessPoints& p) {
    return {&p.xa1, &p.ya1, &p.xa2, &p.ya2, &p.xb1, &p.yb1, &p.xb2, &p.yb2};
}

} // namespace

// One unit flag for the program, returned by reference so that callers can set it. Fields are
// written and parsed with its value at that moment, so it must not change while the window shows
// coordinates.
bool& TFormSquareFix::Metric() {
    static bool metric = false;
    return metric;
}

TFormSquareFix::TFormSquareFix(QWidget* owner) : QWidget(owner, Qt::Dialog) {
    setObjectName(QStringLiteral("TFormSquareFix"));
    setWindowTitle(QStringLiteral("Squareness Calibration"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowOpacity(230.0 / 255.0);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    auto* groups = new QHBoxLayout;
    for (int g = 0; g < 2; ++g) {
        auto* box = new QGroupBox(g == 0 ? QStringLiteral("Test [a]") : QStringLiteral("Test [b]"), this);
        auto* grid = new QGridLayout(box);
        grid->setContentsMargins(6, 4, 6, 4);
        // k runs through X1, Y1, X2, Y2. For group 1 and k = 2 the index is 6, the label "Xb2:",
        // the name EditXb2 and the grid row 2.
        for (int k = 0; k < 4; ++k) {
            const int index = g * 4 + k;
            const char point = g == 0 ? 'a' : 'b';
            const int n = k / 2 + 1;
            auto* label = new QLabel(QStringLiteral("%1%2%3:").arg(k % 2 ? 'Y' : 'X').arg(point).arg(n), box);
            auto* edit = new QLineEdit(box);
            edit->setObjectName(QLatin1String(EditNames[index]));
            edits_[index] = edit;
            grid->addWidget(label, k / 2 * 2 + k % 2, 0);
            grid->addWidget(edit, k / 2 * 2 + k % 2, 1);
            connect(edit, &QLineEdit::textChanged, this, [this] {
                if (!filling_)
                    Recompute();
            });
        }
        for (int n = 0; n < 2; ++n) {
            auto* set = new QToolButton(box);
            const QString name = QStringLiteral("Set %1%2").arg(g == 0 ? 'a' : 'b').arg(n + 1);
            set->setText(name);
            set->setObjectName(QStringLiteral("TntButtonSet%1%2").arg(g == 0 ? 'a' : 'b').arg(n + 1));
            // Each Set button spans the two rows of its point, X and Y. Its point number is group
            // times 2 plus n, so "Set b1" passes 2.
            grid->addWidget(set, n * 2, 2, 2, 1);
            connect(set, &QToolButton::clicked, this, [this, g, n] { SetPoint(g * 2 + n); });
        }
        groups->addWidget(box);
    }
    outer->addLayout(groups);
    auto* angleRow = new QHBoxLayout;
    angleRow->addWidget(new QLabel(QStringLiteral("calculated square angle correction [\u00B0]:"), this));
    EditAngle = new QLineEdit(this);
    EditAngle->setObjectName(QStringLiteral("EditAngle"));
    EditAngle->setReadOnly(true);
    angleRow->addWidget(EditAngle, 1);
    outer->addLayout(angleRow);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    TntButtonSave = new QToolButton(this);
    TntButtonSave->setObjectName(QStringLiteral("TntButtonSave"));
    TntButtonSave->setText(QStringLiteral("Save to Flash"));
    // Stays disabled until Recompute finds a valid result. Filling in the stored points below does
    // not run Recompute, so a field must change or a Set button be pressed first.
    TntButtonSave->setEnabled(false);
    TntButtonSave->setMinimumSize(100, 28);
    auto* cancel = new QToolButton(this);
    cancel->setObjectName(QStringLiteral("TntButtonCancel"));
    cancel->setText(QStringLiteral("Cancel"));
    cancel->setMinimumSize(100, 28);
    buttons->addWidget(TntButtonSave);
    buttons->addWidget(cancel);
    outer->addLayout(buttons);
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("PanelTTY"));
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(2, 2, 2, 2);
    console_ = new TtyConsole(panel, 32000);
    panelLayout->addWidget(console_);
    outer->addWidget(panel, 1);
    connect(TntButtonSave, &QToolButton::clicked, this, &TFormSquareFix::TntButtonSaveClick);
    connect(cancel, &QToolButton::clicked, this, &QWidget::close);
    TranslateForm(this);
    ApplyFormAppearance(this);

    // Without this flag the first setText would run Recompute, which would read the seven fields
    // still empty and overwrite the stored points before they are shown.
    filling_ = true;
    SquarenessPoints& p = MeasuredSquarenessPoints();
    const auto fields = PointFields(p);
    for (int i = 0; i < 8; ++i)
        edits_[i]->setText(QString::fromStdString(SquarenessCoordinateText(*fields[i], Metric())));
    filling_ = false;
    resize(419, 388);
    // Has to follow resize: rect().center() is half the window's own size, (209, 193) for 419 by
    // 388, and centres it on the owner.
    if (owner)
        move(owner->geometry().center() - rect().center());
}

TFormSquareFix::~TFormSquareFix() = default;

// Reads the fields again in full on each call, so the shared points match what the window shows.
// The result also sets the state of the Save button.
bool TFormSquareFix::Recompute() {
    SquarenessPoints& p = MeasuredSquarenessPoints();
    const auto fields = PointFields(p);
    for (int i = 0; i < 8; ++i)
        *fields[i] = SquarenessCoordinateValue(edits_[i]->text().toStdString(), Metric());
    const SquarenessResult r = ComputeSquareness(p, CurrentSquarenessCorrection());
    console_->PostText(r.log);
    EditAngle->setText(QString::fromStdString(r.angleText));
    TntButtonSave->setEnabled(r.valid);
    return r.valid;
}

// point must be 0 to 3; its fields are at point * 2 and the one after, so point 2 fills Xb1 and
// Yb1. Recompute then parses the text back, so the stored value has the precision of the displayed
// one.
void TFormSquareFix::SetPoint(int point) {
    const struct MachinePosition at = GetMachinePosition();
    const MotionSettings m = GetMotionSettings();
    // Holds Recompute back until both coordinates are in; otherwise it would run once with the new
    // X and the old Y.
    filling_ = true;
    // Dividing by the axis resolution turns the position into a length: 5000 at a resolution of
    // 200 gives 25.
    edits_[point * 2]->setText(
        QString::fromStdString(SquarenessCoordinateText(at.x / m.resolution[0], Metric())));
    edits_[point * 2 + 1]->setText(
        QString::fromStdString(SquarenessCoordinateText(at.y / m.resolution[1], Metric())));
    filling_ = false;
    Recompute();
}

void TFormSquareFix::TntButtonSaveClick() {
    // Brings the shared points up to date with the fields, since the save works on those points
    // and not on the text.
    Recompute();
    switch (SaveSquarenessAngle(MeasuredSquarenessPoints(), CurrentSquarenessCorrection())) {
    case SquarenessSave::Invalid:
        // An invalid result and a flash error leave the window open with its values, so the user
        // can correct them or try again.
        return;
    case SquarenessSave::Unchanged:
        saved_ = false;
        close();
        return;
    case SquarenessSave::FlashError:
        platform::ShowMessageBox("Write to flash error!", "VkPNP -> Fatal Error", platform::MsgButtons::Ok,
                                 platform::MsgIcon::Error);
        return;
    case SquarenessSave::Written:
        // Set before the message and the closing. The window is deleted after it closes, so
        // SavedToFlash must be asked before that.
        saved_ = true;
        platform::ShowMessageBox("You need to re-home the machine!", "VkPNP -> Warning!",
                                 platform::MsgButtons::Ok, platform::MsgIcon::Information);
        close();
        return;
    }
}

void TFormSquareFix::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
}

bool ShowSquarenessCalibration(QWidget* owner) {
    // An open window is left as it is: it is neither raised nor given the new owner.
    if (Instance)
        return false;
    Instance = new TFormSquareFix(owner);
    Instance->show();
    return true;
}

bool CloseSquarenessCalibration() {
    if (!Instance)
        return false;
    // Deletes the window directly, without a close event; the pointer clears itself.
    delete Instance.data();
    return true;
}

TFormSquareFix* SquarenessCalibrationWindow() {
    return Instance.data();
}
