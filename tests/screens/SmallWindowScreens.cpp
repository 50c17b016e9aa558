/*
 * Puts the program's small windows into fixed, repeatable states and hands each to the caller's
 * shoot callback with a name for the picture. The sequence runs from the update check through its
 * message boxes, calculator, notepad with text search, and splash to the about window. Shared
 * state such as the port override and the box answerer is set just ahead of the windows that
 * depend on it and put back afterwards.
 */
#include "tests/screens/SmallWindowScreens.h"

#include "base/Settings.h"
#include "base/TcpSocket.h"
#include "machine/ui/MachineMessageBox.h"
#include "machine/ui/Splash.h"
#include "machine/ui/TextWindows.h"
#include "machine/ui/UpdateCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

// A server that takes the connection and never answers: the check stays at its second state.
bool ListenSilently(TcpSocket& listener, int& port) {
    StartupWinsock();
    // Tries ports 47311 to 47410 until one can be bound and listened on; port then holds that
    // number for the caller. A failed attempt closes the socket so that the next pass can open it
    // afresh.
    for (port = 47311; port < 47411; ++port) {
        if (listener.Open() && listener.Bind(uint16_t(port)) && listener.Listen())
            return true;
        listener.Close();
    }
    return false;
}

} // namespace

void ShootSmallWindows(const std::function<void(QWidget& form, const std::string& name)>& shoot) {
    TcpSocket listener;
    int port = 0;
    // Without a free port only the update-check picture is dropped; the later windows need no
    // listener.
    if (ListenSilently(listener, port)) {
        WriteSettingsString(kUpdateHostKey, "127.0.0.1");
        SetUpdatePortOverride(port);
        TFormCheck4Update dialog(nullptr);
        QElapsedTimer waited;
        waited.start();
        // qWait keeps the event loop running between polls. After 20 seconds the loop gives up and
        // the picture is taken in whatever state was reached.
        while (UpdateTransferRecord().state < 2 && waited.elapsed() < 20000)
            QTest::qWait(20);
        QTest::qWait(300);
        shoot(dialog, "update-check");
        dialog.close();
        SetUpdatePortOverride(0);
    }
    listener.Close();

    // The boxes of the check's outcomes, as the dialog words them.
    const std::pair<int, const char*> boxes[] = {
        {68, "A newer version VkPNP64 v1.0.1.0 is available!\n{Last Release: May 2026}\n\nDo you want to "
             "download the new version?"},
        {64, "You are already using the most recent version of VkCNC!\n\n(VkPNP64 v1.0.0.0)"},
        {64, "No new updates available {S/N:VK7-000123}!\n\nLast version: VkPNP64 v0.9.0.0\nCurrent version: "
             "VkCNC v1.0.0.0 (VkCNC9 firmware v1.2.2.103, VkSTdrive firmware v1.0.0.001)"},
        {16, "Download VkPNP64 v1.0.1.0 failed!\n\n404 Not Found"},
    };
    int n = 0;
    // The lambda holds n and shoot by reference, so the saved answerer must be back before this
    // function returns. As n grows only after a box has been shown, the names run from
    // update-box-0 to update-box-3.
    const MachineBoxAnswerer saved = SetMachineBoxAnswerer([&](TFormMsgBoxNC& box) {
        shoot(box, "update-box-" + std::to_string(n));
        box.Button(0)->click();
    });
    for (const auto& [type, text] : boxes) {
        ShowMachineMessageBox(nullptr, QString::fromUtf8(text),
                              QStringLiteral("VkPNP -> Check for VkCNC updates"), type, 0);
        ++n;
    }
    SetMachineBoxAnswerer(saved);

    ShowCalculator(nullptr);
    if (TFormCalc* calc = OpenCalculator()) {
        calc->Memo()->setPlainText(
            QStringLiteral("sin(90)\n = 1\n\n1/3\n = 0.333333333333333\n\n2*pi*12.5\n = "
                           "78.5398163397448\n\n"));
        calc->Memo()->moveCursor(QTextCursor::End);
        shoot(*calc, "calculator");
        calc->Memo()->clear();
    }
    CloseCalculator();

    QString text;
    for (int i = 1; i <= 40; ++i)
        text += QStringLiteral("%1  T%2C0.%3  (drill %4 holes)\n")
                    .arg(i, 3)
                    .arg(i % 12 + 1)
                    .arg(i * 7 % 100, 3, 10, QLatin1Char('0'))
                    .arg(i * 13);
    {
        TFormNotepad pad(nullptr, nullptr, true, &text, nullptr);
        // The pad lives on the stack, so Qt must not delete it on close.
        pad.setAttribute(Qt::WA_DeleteOnClose, false);
        shoot(pad, "notepad");
        ShowTextSearch(&pad, pad.Memo());
        if (TFormTextSearch* box = OpenTextSearch()) {
            box->Edit()->setText(QStringLiteral("T5C0"));
            shoot(*box, "text-search");
        }
        CloseTextSearch();
        // Deferred deletions normally wait for the event loop; flushing them here carries out
        // those already posted while pad still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    {
        TFormLogo splash;
        // Calling the timer handler directly advances the splash by 16 ticks without waiting in
        // real time.
        for (int i = 0; i < 16; ++i)
            splash.Timer1Timer();
        shoot(splash, "splash");
    }
    {
        TFormAbout about(nullptr);
        shoot(about, "about");
    }
}
