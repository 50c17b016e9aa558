/*
 * Routes message boxes to a replaceable handler kept in one process-wide slot, and answers from
 * the console fallback while that slot is empty. A mutex guards the slot both when a box is shown
 * and when the handler is swapped.
 */
#include "platform/MessageBox.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {

std::mutex& HandlerLock() {
    static std::mutex lock;
    return lock;
}

MessageBoxHandler& Handler() {
    static MessageBoxHandler handler;
    return handler;
}

int FirstAnswer(MsgButtons buttons) {
    switch (buttons) {
    case MsgButtons::YesNo:
    case MsgButtons::YesNoCancel:
        return MsgYes;
    case MsgButtons::RetryCancel:
        return MsgRetry;
    default:
        return MsgOk;
    }
}

} // namespace

int ShowMessageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon icon) {
    MessageBoxHandler handler;
    {
        // The handler is copied and the lock released before the call, so a handler may itself
        // show a box or swap the handler without a deadlock.
        std::lock_guard guard(HandlerLock());
        handler = Handler();
    }
    if (handler)
        return handler(text, caption, buttons, icon);
    return ConsoleMessageBox(text, caption, buttons, icon);
}

int ConsoleMessageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return FirstAnswer(buttons);
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard guard(HandlerLock());
    MessageBoxHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

} // namespace platform
