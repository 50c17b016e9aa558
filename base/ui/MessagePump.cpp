#include "base/ui/MessagePump.h"

#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "platform/Wakeups.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace {

// Counts the events dispatched while it is installed on the application object.
class DispatchCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* /*event*/) override {
        ++count;
        return false;
    }
};

bool IsUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Qt cannot take a single message off the queue; one non-blocking pass of the event loop is the
// smallest step it offers. Messages for other windows are dispatched too.
bool DispatchPending(const void* /*window*/) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    DispatchCounter counter;
    app->installEventFilter(&counter);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    app->removeEventFilter(&counter);
    return counter.count > 0;
}

// Blocks in the event loop until a window event, a timer, a wake of the machine waits or the time
// limit comes, and dispatches what came.
void WaitForEvents(uint32_t ms) {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return;
    QTimer limit;
    limit.setTimerType(Qt::PreciseTimer);
    limit.setSingleShot(true);
    limit.start(int(ms));
    std::optional<QSocketNotifier> wake;
    if (const int fd = platform::WakeDescriptor(); fd >= 0) {
        wake.emplace(fd, QSocketNotifier::Read);
        QObject::connect(&*wake, &QSocketNotifier::activated, [] { platform::ClearWakeDescriptor(); });
    }
    dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
}

void ProcessAll() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool g_overrideSet = false;

// The cursor belongs to the UI thread; a worker's request only changes the count.
void ShowCursor(bool hourglass) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !IsUiThread())
        return;
    if (hourglass) {
        if (g_overrideSet) {
            QGuiApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
        } else {
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            g_overrideSet = true;
        }
    } else if (g_overrideSet) {
        QGuiApplication::restoreOverrideCursor();
        g_overrideSet = false;
    }
}

// Any thread may beep (the allocator does on failures); the beep itself happens on the UI thread.
void Beep() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QApplication*>(app))
        return;
    if (IsUiThread())
        QApplication::beep();
    else
        QMetaObject::invokeMethod(
            app, [] { QApplication::beep(); }, Qt::QueuedConnection);
}

} // namespace

void InstallMessagePumpHooks() {
    MessagePumpHooks hooks;
    hooks.dispatchPending = &DispatchPending;
    hooks.processAll = &ProcessAll;
    hooks.isUiThread = &IsUiThread;
    hooks.showCursor = &ShowCursor;
    hooks.waitForEvents = &WaitForEvents;
    SetMessagePumpHooks(hooks);
    SetBeepHook(&Beep);
}

bool FocusWindowIfEnabled(QWidget* window) {
    if (!window || !window->isEnabled() || window->hasFocus())
        return false;
    QWidget* previous = QApplication::focusWidget();
    window->setFocus(Qt::OtherFocusReason);
    return previous != nullptr && previous != window;
}
