#pragma once
// Window tests show the window as an operator has it (active, at a laptop's size) and answer the
// modal windows a command opens (file dialogs, questions) as they come up.
#include "tests/mainwindow/PumpEvents.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// The window shown at 1366 x 768 and made the active one.
inline void ShowActive(QWidget& window) {
    window.resize(1366, 768);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(PumpEventsUntil([&] { return QApplication::activeWindow() == &window; }));
}

// Runs `drive` on the modal window of type T as soon as it is up; a window the drive left open (a
// failed assertion) is closed, so that the command that opened it returns.
template <class T> std::unique_ptr<QTimer> DriveModal(std::function<void(T&)> drive) {
    auto timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, [t = timer.get(), drive] {
        if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
            t->stop();
            drive(*window);
            if (window->isVisible())
                window->reject();
        }
    });
    timer->start(20);
    return timer;
}
