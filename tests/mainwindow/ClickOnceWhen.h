#pragma once
// A button clicked with the mouse at its place while the window is busy inside a run's waits.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QTest>

#include <functional>
#include <utility>

// Clicks a button with the mouse at its place before the first event the application delivers
// once pred holds, also events of the event loops nested in the run's waits.
class ClickOnceWhen : public QObject {
public:
    ClickOnceWhen(QAbstractButton* button, std::function<bool()> pred)
        : button_(button), pred_(std::move(pred)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~ClickOnceWhen() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool Clicked() const { return clicked_; }

protected:
    bool eventFilter(QObject*, QEvent*) override {
        if (!clicked_ && pred_()) {
            clicked_ = true;
            QTest::mouseClick(button_, Qt::LeftButton, {}, button_->rect().center());
        }
        return false;
    }

private:
    QAbstractButton* button_;
    std::function<bool()> pred_;
    bool clicked_ = false;
};
