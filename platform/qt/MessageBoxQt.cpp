/*
 * Shows the program's message boxes as Qt dialogs, whichever thread asks for them. The installed
 * handler picks the route: console without a QApplication, a direct call on the application's
 * thread, or a blocking hand-over from another thread. The buttons and icon are translated to Qt's
 * values on the way in and the answer on the way out.
 */
#include "platform/qt/MessageBoxQt.h"

#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

namespace platform::qt {

namespace {

QMessageBox::Icon ToQtIcon(MsgIcon icon) {
    switch (icon) {
    case MsgIcon::Information:
        return QMessageBox::Information;
    case MsgIcon::Warning:
        return QMessageBox::Warning;
    case MsgIcon::Error:
        return QMessageBox::Critical;
    case MsgIcon::Question:
        return QMessageBox::Question;
    default:
        return QMessageBox::NoIcon;
    }
}

// Anything not listed gets a lone OK button.
QMessageBox::StandardButtons ToQtButtons(MsgButtons buttons) {
    switch (buttons) {
    case MsgButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MsgButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case MsgButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MsgButtons::RetryCancel:
        return QMessageBox::Retry | QMessageBox::Cancel;
    default:
        return QMessageBox::Ok;
    }
}

// OK and any unlisted answer both come back as MsgOk.
int FromQtAnswer(int answer) {
    switch (answer) {
    case QMessageBox::Cancel:
        return MsgCancel;
    case QMessageBox::Yes:
        return MsgYes;
    case QMessageBox::No:
        return MsgNo;
    case QMessageBox::Retry:
        return MsgRetry;
    default:
        return MsgOk;
    }
}

// exec runs an event loop of its own, so timers and queued calls are still handled while the box
// is open and may re-enter the caller's code.
int ShowOnUiThread(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon icon) {
    QMessageBox box(ToQtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                    ToQtButtons(buttons));
    return FromQtAnswer(box.exec());
}

int ShowQtMessageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon icon) {
    // The cast also gives null for an application object without widget support.
    QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        // No widgets possible yet (or ever).
        return ConsoleMessageBox(text, caption, buttons, icon);
    }
    // A blocking queued call to the thread's own event loop would deadlock.
    if (QThread::currentThread() == app->thread())
        return ShowOnUiThread(text, caption, buttons, icon);
    // The lambda may write this local by reference because the caller waits until it has run. The
    // application's thread must be processing events, not waiting for this thread.
    int answer = MsgCancel;
    QMetaObject::invokeMethod(
        app, [&] { answer = ShowOnUiThread(text, caption, buttons, icon); }, Qt::BlockingQueuedConnection);
    return answer;
}

} // namespace

// May run before the QApplication exists, since the handler looks for it on each call.
void InstallQtMessageBoxes() {
    SetMessageBoxHandler(&ShowQtMessageBox);
}

} // namespace platform::qt
