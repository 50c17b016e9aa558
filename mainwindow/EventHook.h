#pragma once
// Calls a function when a widget gets an event of one type (after the widget has handled it).
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <functional>
#include <utility>

class EventHook : public QObject {
public:
    EventHook(QObject* watched, QEvent::Type type, std::function<void()> call)
        : QObject(watched), type_(type), call_(std::move(call)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == type_)
            QTimer::singleShot(0, this, [this] { call_(); });
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type type_;
    std::function<void()> call_;
};
