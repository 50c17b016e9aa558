#pragma once
// Window tests start the one application of the test program and wait for the machine and the
// window by running the event loop.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

// The offscreen platform warns at every raise, grab and size hint; thousands of those lines bury a
// failure's own lines in a test log, so they are dropped and every other message passes on.
inline QtMessageHandler PlatformNoticeNext = nullptr;
inline void DropOffscreenPlatformNotices(QtMsgType type, const QMessageLogContext& context,
                                         const QString& text) {
    if (type == QtWarningMsg && text.startsWith(QLatin1String("This plugin does not support")))
        return;
    if (PlatformNoticeNext != nullptr)
        PlatformNoticeNext(type, context, text);
}

// The application the windows need, made by the first test that asks; it lives for the program.
inline void EnsureTestApplication() {
    static int argc = 1;
    static char name[] = "mainwindow_tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
        PlatformNoticeNext = qInstallMessageHandler(DropOffscreenPlatformNotices);
        new QApplication(argc, argv);
    }
}

// The ceiling of a wait for a condition: reached only when the condition never comes, so it is
// generous for a loaded machine and sanitized code.
inline constexpr int kWaitCeilingMs = 60000;

// Runs the event loop until pred holds or the time is up; the last answer of pred.
inline bool PumpEventsUntil(const std::function<bool()>& pred, int timeoutMs = kWaitCeilingMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (pred())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return pred();
}

// Runs the event loop for the whole time.
inline void PumpEventsFor(int ms) {
    PumpEventsUntil([] { return false; }, ms);
}
