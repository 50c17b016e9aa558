/*
 * Builds the four windows and the free functions that open, feed and close them. One file-level
 * QPointer per window holds the current instance and turns null by itself when Qt destroys it, so
 * the functions can test it before use. The cabinet and the progress bar are shown and control
 * returns at once, while the depth and maintenance dialogs block in exec. The cabinet's button
 * only flips OpenRequest, which CabinetOpenRequest reports; the depth dialog keeps its values to
 * itself until OK, and ShowDepthControl then copies them out. The shared state has no lock and
 * belongs to the GUI thread.
 */
#include "forms/MachineSmallDialogs.h"

#include "base/MessagePumps.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "machine/ui/DepthControl.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QPointer<TFormCabinet> Cabinet;
// Kept outside the form so that it can be asked for with no panel open; it is 0 then, since
// closing and destroying the panel both clear it.
uint8_t OpenRequest = 0;
bool PanelAlive = false;
QPointer<TFormCalDataProgress> Progress;
QPointer<TFormDepthControlKX4938> Depth;
QPointer<TFormMachineMaintenance> Maintenance;

QFont BoldFont(const QWidget* w, int points) {
    QFont f = w->font();
    f.setBold(true);
    if (points > 0)
        f.setPointSize(points);
    return f;
}

} // namespace

// ---- cabinet -------------------------------------------------------------------------------------

TFormCabinet::TFormCabinet() : QWidget(nullptr, Qt::Dialog) {
    setObjectName(QStringLiteral("TFormCabinet"));
    setWindowTitle(QStringLiteral("Cabinet"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    // Closing also destroys the form, which empties Cabinet once the deletion has run.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(4, 4, 4, 4);
    SpeedButtonOpen = new QToolButton(this);
    SpeedButtonOpen->setObjectName(QStringLiteral("SpeedButtonOpen"));
    SpeedButtonOpen->setFont(BoldFont(this, 13));
    SpeedButtonOpen->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    h->addWidget(SpeedButtonOpen, 1);
    PaintBoxServiceLights = new QWidget(this);
    PaintBoxServiceLights->setObjectName(QStringLiteral("PaintBoxServiceLights"));
    PaintBoxServiceLights->setFixedSize(24, 39);
    // The lights are a plain QWidget without a paintEvent of its own; this filter catches its
    // paint event and eventFilter does the drawing.
    PaintBoxServiceLights->installEventFilter(this);
    PaintBoxServiceLights->hide();
    h->addWidget(PaintBoxServiceLights);
    PanelAlive = true;
    serviceLights = 0;
    UpdateCaption();
    connect(SpeedButtonOpen, &QToolButton::clicked, this, &TFormCabinet::SpeedButtonOpenClick);
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &TFormCabinet::Timer1Timer);
    Timer1->start();
    resize(120, 48);
}

// Repeats the reset of closeEvent, because a form that is deleted directly gets no close event.
TFormCabinet::~TFormCabinet() {
    OpenRequest = 0;
    PanelAlive = false;
}

void TFormCabinet::UpdateCaption() {
    SpeedButtonOpen->setText(OpenRequest == 1 ? QStringLiteral("Close") : QStringLiteral("Open"));
}

// Records the request and changes the caption, no more. Nothing is sent to the machine from here,
// so whoever reads CabinetOpenRequest has to act on it.
void TFormCabinet::SpeedButtonOpenClick() {
    OpenRequest = OpenRequest ? 0 : 1;
    UpdateCaption();
}

// Every 100 ms a disabled panel is enabled again and the lights, if they were shown, are hidden,
// so neither state lasts much longer than a tick.
void TFormCabinet::Timer1Timer() {
    if (!isEnabled())
        setEnabled(true);
    if (PaintBoxServiceLights->isVisible())
        PaintBoxServiceLights->hide();
}

bool TFormCabinet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PaintBoxServiceLights && event->type() == QEvent::Paint) {
        QPainter p(PaintBoxServiceLights);
        const QRect r = PaintBoxServiceLights->rect();
        // Both bits of 0x8010 must be set for the lamps to be drawn, otherwise the box is plain
        // gray. With 0x8014 the top third is red and the other two are black; 0x8004 gives gray.
        if ((serviceLights & 0x8010) == 0x8010) {
            const int third = r.height() / 3;
            p.fillRect(QRect(0, 0, r.width(), third),
                       (serviceLights & 4) ? QColor(Qt::red) : QColor(Qt::black));
            p.fillRect(QRect(0, third, r.width(), third),
                       (serviceLights & 2) ? QColor(0xF0, 0xF0, 0) : QColor(Qt::black));
            p.fillRect(QRect(0, 2 * third, r.width(), third),
                       (serviceLights & 1) ? QColor(0, 255, 0) : QColor(Qt::black));
        } else {
            p.fillRect(r, Qt::gray);
        }
        // True ends the event here, so the widget's own painting does not follow.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TFormCabinet::closeEvent(QCloseEvent* event) {
    // The deletion set off by closing is deferred, so the timer and the request are dealt with at
    // once instead of waiting for the destructor.
    Timer1->stop();
    OpenRequest = 0;
    QWidget::closeEvent(event);
}

void ShowCabinet(bool show) {
    if (show) {
        if (!Cabinet)
            Cabinet = new TFormCabinet;
        Cabinet->show();
    } else if (Cabinet) {
        Cabinet->close();
    }
}

TFormCabinet* CabinetPanel() {
    return Cabinet.data();
}
uint8_t CabinetOpenRequest() {
    return OpenRequest;
}
bool CabinetPanelAlive() {
    return PanelAlive;
}

// ---- calibration-data progress -------------------------------------------------------------------

TFormCalDataProgress::TFormCalDataProgress(QWidget* owner, const QString& caption)
    : QWidget(owner, Qt::Tool) {
    setObjectName(QStringLiteral("TFormCalDataProgress"));
    setWindowTitle(caption);
    // Replaces the flags given to the base class and asks for no close button, so the window is
    // normally ended through CloseCalDataProgress.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 6, 0);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    h->addWidget(ProgressBar1);
    resize(312, 30);
}

TFormCalDataProgress* ShowCalDataProgress(QWidget* owner, const QString& caption) {
    // While a window is up, owner and caption are ignored and its progress is kept.
    if (Progress)
        return Progress.data();
    Progress = new TFormCalDataProgress(owner, caption);
    Progress->show();
    // Draws the window right away, since a caller busy with the work may not return to the event
    // loop soon.
    Progress->repaint();
    return Progress.data();
}

void SetCalDataProgress(int percent) {
    if (Progress)
        Progress->Bar()->setValue(CalDataProgressValue(percent));
}

void CloseCalDataProgress() {
    // Deleting a null pointer is harmless, so this may be called with no window or after the owner
    // has destroyed it; the QPointer clears itself.
    delete Progress.data();
}

// ---- depth control -------------------------------------------------------------------------------

TFormDepthControlKX4938::TFormDepthControlKX4938(QWidget* owner, double depthMil, double maxErrorMil,
                                                 double slowDown, void* caller, const std::string& comment,
                                                 bool metric)
    : QDialog(owner), depth_(depthMil), maxError_(maxErrorMil), slowDown_(slowDown), caller_(caller),
      metric_(metric) {
    setObjectName(QStringLiteral("TFormDepthControlKX4938"));
    setWindowTitle(QStringLiteral("Tool Penetration Depth"));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    auto* grid = new QGridLayout(this);
    auto* text = new QLabel(this);
    text->setObjectName(QStringLiteral("TntLabelComment"));
    text->setFont(BoldFont(this, 0));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setAutoFillBackground(true);
    QString message = QStringLiteral("Please, set the tool penetration depth !");
    // At most the first 256 bytes of the comment are shown; an empty one adds no blank lines.
    const std::string cut = comment.substr(0, 256);
    if (!cut.empty())
        message += QStringLiteral("\n\n") + QString::fromStdString(cut);
    text->setText(message);
    grid->addWidget(text, 0, 0, 1, 3);
    auto* label = new QLabel(metric ? QStringLiteral("Tool Penetration Depth [mm]:")
                                    : QStringLiteral("Tool Penetration Depth [mil]:"),
                             this);
    label->setObjectName(QStringLiteral("TntLabelPenetrationDepth"));
    label->setFont(BoldFont(this, 0));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(label, 1, 0);
    ComboBoxDepth = new QComboBox(this);
    ComboBoxDepth->setObjectName(QStringLiteral("ComboBoxDepth"));
    ComboBoxDepth->setEditable(true);
    ComboBoxDepth->setFont(BoldFont(this, 13));
    ComboBoxDepth->setStyleSheet(QStringLiteral("color: maroon;"));
    // depth_ is in mil; DepthText gets the metric flag to write it, and ReadDepth must be given
    // the same flag when the text is read back.
    const QString depthText = QString::fromStdString(DepthText(depth_, metric_));
    ComboBoxDepth->addItem(depthText);
    ComboBoxDepth->setEditText(depthText);
    grid->addWidget(ComboBoxDepth, 1, 1);
    TntSpeedButtonOK = new QToolButton(this);
    TntSpeedButtonOK->setObjectName(QStringLiteral("TntSpeedButtonOK"));
    TntSpeedButtonOK->setText(QStringLiteral("OK"));
    TntSpeedButtonOK->setFont(BoldFont(this, 13));
    TntSpeedButtonOK->setFixedSize(100, 42);
    grid->addWidget(TntSpeedButtonOK, 1, 2);
    auto* stop = new QToolButton(this);
    stop->setObjectName(QStringLiteral("TntSpeedButtonEmStop"));
    stop->setText(QStringLiteral("Emergency\nStop"));
    stop->setFont(BoldFont(this, 13));
    stop->setStyleSheet(QStringLiteral("color: red;"));
    stop->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
    stop->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    stop->setFixedSize(130, 97);
    grid->addWidget(stop, 0, 3, 3, 1);
    auto* warning = new QHBoxLayout;
    ImageWarning = new QLabel(this);
    ImageWarning->setObjectName(QStringLiteral("ImageWarning"));
    ImageWarning->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(25, 25));
    TntLabelWrongSettings =
        new QLabel(QStringLiteral("Wrong tool depth settings !   Please, Increase the tool depth!"), this);
    TntLabelWrongSettings->setObjectName(QStringLiteral("TntLabelWrongSettings"));
    TntLabelWrongSettings->setWordWrap(true);
    TntLabelWrongSettings->setFont(BoldFont(this, 13));
    TntLabelWrongSettings->setStyleSheet(QStringLiteral("color: red;"));
    warning->addWidget(ImageWarning);
    warning->addWidget(TntLabelWrongSettings, 1);
    grid->addLayout(warning, 2, 0, 1, 3);
    auto* system = new QGroupBox(this);
    system->setObjectName(QStringLiteral("PanelSystem"));
    auto* sv = new QGridLayout(system);
    sv->addWidget(new QLabel(QStringLiteral("Max depth error [mil]:"), system), 0, 0);
    sv->addWidget(new QLabel(QStringLiteral("Slow down [mil]:"), system), 1, 0);
    ComboBoxNoChange = new QComboBox(system);
    ComboBoxNoChange->setObjectName(QStringLiteral("ComboBoxNoChange"));
    ComboBoxNoChange->setEditable(true);
    ComboBoxNoChange->addItems({QStringLiteral("0.00 (0.0 um)"), QStringLiteral("0.02 (0.5 um)"),
                                QStringLiteral("0.04 (1.0 um)"), QStringLiteral("0.06 (1.5 um)"),
                                QStringLiteral("0.08 (2.0 um)")});
    ComboBoxNoChange->setEditText(QString::fromStdString(DepthErrorText(maxError_)));
    ComboBoxPredict = new QComboBox(system);
    ComboBoxPredict->setObjectName(QStringLiteral("ComboBoxPredict"));
    ComboBoxPredict->setEditable(true);
    // The box holds one decimal, so 2.34 goes in as 2.3, and OK takes the value back from this
    // text.
    ComboBoxPredict->setEditText(QString::fromStdString(FormatText("%.1f", slowDown_)));
    sv->addWidget(ComboBoxNoChange, 0, 1);
    sv->addWidget(ComboBoxPredict, 1, 1);
    grid->addWidget(system, 3, 0, 1, 4);
    // The group is hidden, yet OK still reads both of its boxes, so they have to exist and be
    // filled.
    system->hide();
    TranslateForm(this);
    ApplyFormAppearance(this);
    connect(ComboBoxDepth, &QComboBox::editTextChanged, this, &TFormDepthControlKX4938::ComboBoxDepthChange);
    connect(TntSpeedButtonOK, &QToolButton::clicked, this, &TFormDepthControlKX4938::TntSpeedButtonOKClick);
    connect(stop, &QToolButton::clicked, this, &TFormDepthControlKX4938::TntSpeedButtonEmStopClick);
    Timer1 = new QTimer(this);
    Timer1->setInterval(333);
    connect(Timer1, &QTimer::timeout, this, &TFormDepthControlKX4938::Timer1Timer);
    Timer1->start();
    // The boxes were filled before the signals were connected, so the state of OK for the starting
    // text is set by hand.
    ComboBoxDepthChange();
    TntLabelWrongSettings->setVisible(blink_);
    ImageWarning->setVisible(blink_);
    resize(568, 163);
}

// Runs on every edit, so OK can be pressed only while the text reads as a valid depth.
void TFormDepthControlKX4938::ComboBoxDepthChange() {
    TntSpeedButtonOK->setEnabled(ReadDepth(ComboBoxDepth->currentText().toStdString(), metric_).valid);
}

void TFormDepthControlKX4938::Timer1Timer() {
    const DepthReading r = ReadDepth(ComboBoxDepth->currentText().toStdString(), metric_);
    // The condition covers both tests: a valid reading flagged aboveSurface turns the warning off,
    // and otherwise it flips at each tick, about 333 ms on and 333 ms off. From true, three such
    // ticks give false, true, false.
    blink_ = r.valid && r.aboveSurface ? false : !blink_;
    TntLabelWrongSettings->setVisible(blink_);
    ImageWarning->setVisible(blink_);
}

void TFormDepthControlKX4938::TntSpeedButtonOKClick() {
    // Reads the text afresh rather than relying on the button state; an invalid text leaves the
    // dialog open and the members unchanged.
    const DepthReading r = ReadDepth(ComboBoxDepth->currentText().toStdString(), metric_);
    if (!r.valid)
        return;
    depth_ = r.mil;
    maxError_ = ParseIniDouble(ComboBoxNoChange->currentText().toStdString());
    slowDown_ = ParseIniDouble(ComboBoxPredict->currentText().toStdString());
    // Set before accept, which ends exec and lets ShowDepthControl read the result.
    result_ = 1;
    accept();
}

// No command goes to the machine from here. The caller learns of the stop through result 2, which
// closing the window gives as well, so it cannot tell the two apart.
void TFormDepthControlKX4938::TntSpeedButtonEmStopClick() {
    result_ = 2;
    reject();
}

int ShowDepthControl(QWidget* owner, double& depthMil, double& maxErrorMil, double& slowDown, void*& caller,
                     const std::string& comment, bool metric) {
    TFormDepthControlKX4938 form(owner, depthMil, maxErrorMil, slowDown, caller, comment, metric);
    // exec runs its own event loop, and code called from it finds the dialog through
    // DepthControlWindow until the pointer is cleared below.
    Depth = &form;
    form.exec();
    Depth = nullptr;
    // On 2 the caller's numbers stay as they were, even if the boxes were edited.
    if (form.Result() == 1) {
        depthMil = form.Depth();
        maxErrorMil = form.MaxError();
        slowDown = form.SlowDown();
    }
    return form.Result();
}

TFormDepthControlKX4938* DepthControlWindow() {
    return Depth.data();
}

// ---- maintenance ---------------------------------------------------------------------------------

TFormMachineMaintenance::TFormMachineMaintenance(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("TFormMachineMaintenance"));
    setWindowTitle(QStringLiteral("Machine Maintenance"));
    setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    setWindowOpacity(220.0 / 255.0);
    auto* v = new QVBoxLayout(this);
    auto* path = new QGroupBox(QStringLiteral("Max path"), this);
    path->setObjectName(QStringLiteral("TntGroupBoxPath"));
    auto* grid = new QGridLayout(path);
    const char* const axes[3] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) {
        auto* l = new QLabel(QStringLiteral("Axis %1:").arg(QLatin1String(axes[i])), path);
        l->setObjectName(QStringLiteral("TntLabelMaxPath%1").arg(QLatin1String(axes[i])));
        auto* c = new QComboBox(path);
        c->setObjectName(QStringLiteral("ComboBoxMaxPath%1").arg(QLatin1String(axes[i])));
        c->setEditable(true);
        c->addItem(QStringLiteral("10000.0\""));
        grid->addWidget(l, i, 0);
        grid->addWidget(c, i, 1);
    }
    auto* buttons = new QVBoxLayout;
    auto* ok = new QToolButton(this);
    ok->setObjectName(QStringLiteral("TntSpeedButtonOK"));
    ok->setText(QStringLiteral("OK"));
    auto* reset = new QToolButton(this);
    reset->setObjectName(QStringLiteral("TntSpeedButtonReset"));
    reset->setText(QStringLiteral("Reset"));
    for (QToolButton* b : {ok, reset}) {
        b->setFont(BoldFont(this, 0));
        b->setMinimumSize(80, 30);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addWidget(path, 1);
    row->addLayout(buttons);
    v->addLayout(row);
    auto* info = new QLabel(this);
    info->setObjectName(QStringLiteral("TntLabelInfo"));
    info->setWordWrap(true);
    v->addWidget(info);
    TranslateForm(this);
    ApplyFormAppearance(this);
    // reject ends exec without touching result, so a result still at 0 makes ShowMaintenance
    // return false.
    connect(reset, &QToolButton::clicked, this, &QDialog::reject);
    resize(294, 162);
}

bool ShowMaintenance(QWidget* owner) {
    if (!Maintenance)
        Maintenance = new TFormMachineMaintenance(owner);
    // A local copy, because CloseMaintenance can run inside exec and empty the global pointer.
    const QPointer<TFormMachineMaintenance> form = Maintenance;
    form->exec();
    // The dialog may have been destroyed during exec; form is then null, the result counts as 0
    // and the delete does nothing.
    const uint8_t result = form ? form->result : 0;
    delete form.data();
    return result != 0;
}

void CloseMaintenance() {
    if (!Maintenance)
        return;
    Maintenance->freeOnClose = 1;
    // Set before close, since close looks at this attribute to decide whether the dialog is
    // deleted too.
    Maintenance->setAttribute(Qt::WA_DeleteOnClose);
    Maintenance->close();
    // The deletion is deferred, so the pointer is emptied by hand and MaintenanceWindow returns
    // null from now on.
    Maintenance = nullptr;
}

TFormMachineMaintenance* MaintenanceWindow() {
    return Maintenance.data();
}
