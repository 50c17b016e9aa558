#pragma once
// Window tests wait for the machine and the window by running the event loop.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

// Runs the event loop until pred holds or the time is up; the last answer of pred.
inline bool PumpEventsUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (pred())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return pred();
}
