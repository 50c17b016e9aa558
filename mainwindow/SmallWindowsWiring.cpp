// The main window's side of the small windows: the update check and About commands, the
// calculator button, and taking the splash down once the splash time has passed.
#include "mainwindow/VkCNCu.h"

#include "machine/link/SetupBlock.h"
#include "machine/ui/Splash.h"
#include "machine/ui/TextWindows.h"
#include "machine/ui/UpdateCheck.h"
#include "mainwindow/GcodeCommands.h"
#include "mainwindow/MainWindowServices.h"

#include "ui_TFormCNC.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace {

// Milliseconds the splash stays after the main window was made; shorter once the machine's
// set-up block has been read.
constexpr qint64 kSplashMs = 7000;
constexpr qint64 kSplashMsAfterSetup = 3000;

} // namespace

void TFormCNC::WireSmallWindows() {
    connect(ui->CheckforUpdates1, &QAction::triggered, this, [this] {
        BeginModalDialog();
        ShowCheck4Update(this);
        EndModalDialog();
    });
    connect(ui->AboutVkCNC1, &QAction::triggered, this, [this] {
        BeginModalDialog();
        ShowAboutBox(this);
        EndModalDialog();
    });
    auto* calc = new QToolButton(this);
    calc->setObjectName(QStringLiteral("TntSpeedButtonCalc"));
    calc->setText(QStringLiteral("Calc"));
    calc->setToolTip(QStringLiteral("Calculator"));
    calc->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(calc, &QToolButton::clicked, this, [this] { ShowCalculator(this); });
    ui->PanelMainTop->addWidget(calc);

    // The chase buttons are part of the machine buttons.
    SetSplashFinishedHook([] { MachineButtonRefreshRequested = true; });
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    connect(Timer1, &QTimer::timeout, this, [since] {
        if (!since->isValid())
            return;
        const qint64 splashMs = IsSetupBlockLoaded() ? kSplashMsAfterSetup : kSplashMs;
        if (since->elapsed() >= splashMs) {
            since->invalidate();
            FinishSplash();
        }
    });
}
