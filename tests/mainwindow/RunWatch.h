#pragma once
// Watching the window while a run goes on: runs pump their own event loops inside their steps, so a
// test looks (or clicks) from an event filter, at the first event once the run is where it wants.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

// Acts before the first event the application delivers once pred holds, also events of the event
// loops nested in the run's waits.
class ActOnceWhen : public QObject {
public:
    ActOnceWhen(std::function<bool()> pred, std::function<void()> act)
        : pred_(std::move(pred)), act_(std::move(act)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~ActOnceWhen() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool Done() const { return done_; }

protected:
    bool eventFilter(QObject* receiver, QEvent*) override {
        if (!done_ && pred_()) {
            done_ = true;
            // The act may destroy the object the event is for (a click that closes its window, a
            // timer's owner): Qt would then deliver the event to freed memory, so it ends here.
            const QPointer<QObject> alive(receiver);
            act_();
            return alive.isNull();
        }
        return false;
    }

private:
    std::function<bool()> pred_;
    std::function<void()> act_;
    bool done_ = false;
};

// The window's shown buttons that are grey without saying why.
inline std::vector<std::string> SilentGreyButtons(const QWidget& form) {
    std::vector<std::string> silent;
    for (const QAbstractButton* b : form.findChildren<QAbstractButton*>())
        if (b->isVisible() && !b->isEnabled() && !b->toolTip().contains(QStringLiteral("Greyed: ")))
            silent.push_back(b->objectName().toStdString());
    return silent;
}
