/*
 * Bridges a plain function pointer for posting messages to the Qt event loop. The constructor
 * registers PostToTarget; a post wraps its three values in a private event, and event() unwraps
 * them for the handler. The target pointer is shared by the posting threads and the queue's
 * constructor and destructor, so g_targetLock guards it.
 */
#include "platform/qt/MessageQueue.h"

#include "platform/Messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <mutex>

namespace platform::qt {

namespace {

const QEvent::Type PrivateMessageType = static_cast<QEvent::Type>(QEvent::registerEventType());

class PrivateMessageEvent : public QEvent {
public:
    PrivateMessageEvent(uint32_t message, intptr_t wParam, intptr_t lParam)
        : QEvent(PrivateMessageType), message(message), wParam(wParam), lParam(lParam) {}
    const uint32_t message;
    const intptr_t wParam;
    const intptr_t lParam;
};

std::mutex g_targetLock;
MessageQueue* g_target = nullptr;

bool PostToTarget(uint32_t message, intptr_t wParam, intptr_t lParam) {
    // Held until the event is posted: the destructor takes the same lock, so the target cannot go
    // away between the null check and postEvent.
    std::lock_guard guard(g_targetLock);
    if (g_target == nullptr)
        return false;
    // postEvent is safe from any thread and takes ownership of the event.
    QCoreApplication::postEvent(g_target, new PrivateMessageEvent(message, wParam, lParam));
    return true;
}

} // namespace

MessageQueue::MessageQueue(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {
    std::lock_guard guard(g_targetLock);
    g_target = this;
    SetMainMessagePoster(&PostToTarget);
}

MessageQueue::~MessageQueue() {
    std::lock_guard guard(g_targetLock);
    // An older queue destroyed after a newer one took over must leave the newer registration
    // standing.
    if (g_target == this) {
        g_target = nullptr;
        SetMainMessagePoster(nullptr);
    }
}

bool MessageQueue::event(QEvent* event) {
    if (event->type() != PrivateMessageType)
        return QObject::event(event);
    // The type check above is what makes this cast valid.
    const auto* message = static_cast<PrivateMessageEvent*>(event);
    if (handler_)
        handler_(message->message, message->wParam, message->lParam);
    return true;
}

} // namespace platform::qt
