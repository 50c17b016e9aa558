#pragma once
// Delivery of the private messages of platform/Messages.h: while a MessageQueue exists, messages
// posted from any thread are queued as events to it and handed to its handler on its own thread.
#include <QObject>
#include <cstdint>
#include <functional>

namespace platform::qt {

class MessageQueue : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(uint32_t message, intptr_t wParam, intptr_t lParam)>;

    // The newest queue takes the messages; destroying it stops delivery (pending ones are dropped).
    explicit MessageQueue(Handler handler, QObject* parent = nullptr);
    ~MessageQueue() override;

protected:
    bool event(QEvent* event) override;

private:
    Handler handler_;
};

} // namespace platform::qt
