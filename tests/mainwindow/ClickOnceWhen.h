#pragma once
// A button clicked with the mouse at its place while the window is busy inside a run's waits.
#include "tests/mainwindow/RunWatch.h"

#include <QAbstractButton>
#include <QTest>

#include <functional>
#include <utility>

// Clicks a button with the mouse at its place before the first event the application delivers
// once pred holds, also events of the event loops nested in the run's waits.
class ClickOnceWhen : public ActOnceWhen {
public:
    ClickOnceWhen(QAbstractButton* button, std::function<bool()> pred)
        : ActOnceWhen(std::move(pred),
                      [button] { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }) {}
    bool Clicked() const { return Done(); }
};
