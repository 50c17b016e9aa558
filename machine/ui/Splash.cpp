#include "machine/ui/Splash.h"

#include "base/Startup.h"

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSplashScreen>
#include <QTimer>
#include <atomic>

namespace {

std::atomic<bool> g_shown{false};
QPointer<QSplashScreen> g_splash;
constexpr int SplashMs = 2000;

QPixmap DrawSplash() {
    QPixmap pixmap(420, 220);
    pixmap.fill(QColor(32, 48, 72));
    QPainter painter(&pixmap);
    painter.setPen(Qt::white);
    QFont title = painter.font();
    title.setPointSize(28);
    title.setBold(true);
    painter.setFont(title);
    painter.drawText(QRect(0, 40, 420, 60), Qt::AlignCenter, QStringLiteral("VkPNP"));
    QFont small = painter.font();
    small.setPointSize(10);
    small.setBold(false);
    painter.setFont(small);
    painter.drawText(QRect(0, 110, 420, 30), Qt::AlignCenter,
                     QStringLiteral("Pick and place, milling and drilling"));
    painter.drawText(QRect(0, 150, 420, 30), Qt::AlignCenter,
                     QStringLiteral("v%1").arg(QString::fromLatin1(GetProgramVersionText())));
    return pixmap;
}

} // namespace

void ShowSplash() {
    if (g_shown.exchange(true) || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return;
    auto* splash = new QSplashScreen(DrawSplash());
    splash->setAttribute(Qt::WA_DeleteOnClose);
    g_splash = splash;
    splash->show();
    QCoreApplication::processEvents();
    QTimer::singleShot(SplashMs, splash, &QWidget::close);
}

bool SplashWasShown() {
    return g_shown;
}

void ResetSplashForTest() {
    if (g_splash)
        g_splash->close();
    g_shown = false;
}
