/*
 * Supplies the process environment with desktop services: D-Bus inhibits for sleep and screen
 * saver, copies of Qt resources and a printer dialog. InstallPowerHooks hands four functions to
 * SetPowerHooks; each inhibit stores a descriptor or cookie in a global, and its matching release
 * gives it back and resets it. One mutex covers those globals. The resource and printer functions
 * share no state with them.
 */
#include "base/ui/SystemServices.h"

#include "base/Memory.h"
#include "base/ProcessEnv.h"

#include <QFile>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>

#include <cstring>

#ifdef QT_DBUS_LIB
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariant>
#include <mutex>
#include <unistd.h>
#endif

namespace {

#ifdef QT_DBUS_LIB
constexpr int kDbusTimeoutMs = 2000;
const char* const kWho = "VkPNP";
const char* const kWhy = "A machine job is running";

// Held across the D-Bus calls too, so a release waits until an inhibit under way has stored its
// result. It is not recursive: the two cookie helpers do not lock and rely on their callers for
// it.
std::mutex g_dbusMutex;
int g_sleepInhibitFd = -1;
uint32_t g_displayCookie = 0;
// Kept apart from g_displayCookie, so ending the screen-saver inhibit leaves one taken for a
// running job in force, and the other way round.
uint32_t g_saverCookie = 0;

// Holds off the screen saver and display blanking; the cookie, 0 when there is no service.
uint32_t InhibitScreenSaverCookie() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
    call << QString::fromLatin1(kWho) << QString::fromLatin1(kWhy);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kDbusTimeoutMs);
    // An empty reply is treated as a failure as well, because constFirst needs an element to read.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        LogPrintf("ScreenSaver.Inhibit: %s\n", qPrintable(reply.errorMessage()));
        return 0;
    }
    return reply.arguments().constFirst().toUInt();
}

void UnInhibitScreenSaver(uint32_t cookie) {
    // 0 stands for "nothing held", which lets the release functions run without a prior successful
    // inhibit.
    if (cookie == 0)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
    call << cookie;
    QDBusConnection::sessionBus().call(call, QDBus::Block, kDbusTimeoutMs);
}

bool InhibitSleep(bool keepDisplayOn) {
    const std::lock_guard lock(g_dbusMutex);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // "sleep:idle" asks for one inhibitor covering both suspend and logind's idle action; "block"
    // holds them off instead of just delaying them.
    call << QStringLiteral("sleep:idle") << QString::fromLatin1(kWho) << QString::fromLatin1(kWhy)
         << QStringLiteral("block");
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, kDbusTimeoutMs);
    bool granted = false;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        const auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
        // The inhibit lasts while we hold our own copy of the descriptor.
        if (fd.isValid())
            g_sleepInhibitFd = ::dup(fd.fileDescriptor());
        granted = g_sleepInhibitFd >= 0;
    } else {
        LogPrintf("login1.Inhibit: %s\n", qPrintable(reply.errorMessage()));
    }
    // Asked for even when logind refused, since the two services are independent. The result is
    // therefore true when either of them granted its part.
    if (keepDisplayOn)
        g_displayCookie = InhibitScreenSaverCookie();
    return granted || g_displayCookie != 0;
}

void ReleaseSleep() {
    const std::lock_guard lock(g_dbusMutex);
    // Closing our copy ends the logind inhibit; the -1 afterwards keeps a second release from
    // closing a number that may by then belong to another file.
    if (g_sleepInhibitFd >= 0)
        ::close(g_sleepInhibitFd);
    g_sleepInhibitFd = -1;
    UnInhibitScreenSaver(g_displayCookie);
    g_displayCookie = 0;
}

bool InhibitScreenSaver() {
    const std::lock_guard lock(g_dbusMutex);
    g_saverCookie = InhibitScreenSaverCookie();
    return g_saverCookie != 0;
}

void ReleaseScreenSaver() {
    const std::lock_guard lock(g_dbusMutex);
    UnInhibitScreenSaver(g_saverCookie);
    g_saverCookie = 0;
}
#endif

} // namespace

void InstallPowerHooks() {
#ifdef QT_DBUS_LIB
    PowerHooks hooks;
    hooks.inhibitSleep = &InhibitSleep;
    hooks.releaseSleep = &ReleaseSleep;
    hooks.inhibitScreenSaver = &InhibitScreenSaver;
    hooks.releaseScreenSaver = &ReleaseScreenSaver;
    SetPowerHooks(hooks);
#else
    LogPrintf("Power options: built without D-Bus, sleep and screen saver are left alone\n");
#endif
}

bool LoadResourceCopy(const char* name, const char* type, char** data, uint32_t* size) {
    // Cleared before the arguments are checked, so every failure below leaves null and 0 in
    // whichever outputs were given.
    if (data)
        *data = nullptr;
    if (size)
        *size = 0;
    if (!name || !*name || !data || !size)
        return false;
    // Type "text" and name "help" give ":/text/help"; without a type the path is ":/help".
    const QString path = (type && *type)
                             ? QStringLiteral(":/%1/%2").arg(QString::fromUtf8(type), QString::fromUtf8(name))
                             : QStringLiteral(":/%1").arg(QString::fromUtf8(name));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // Keeps the size within 32 bits and n + 3 from wrapping round to a tiny allocation.
    if (bytes.size() > static_cast<qsizetype>(UINT32_MAX - 64))
        return false;
    const auto n = static_cast<uint32_t>(bytes.size());
    char* block = static_cast<char*>(MemAlloc(n + 3));
    if (!block)
        return false;
    std::memcpy(block, bytes.constData(), n);
    // The three NULs end a text for readers that look for a terminator, and size leaves them out:
    // a 5-byte resource takes 8 bytes and reports 5.
    std::memset(block + n, 0, 3);
    *data = block;
    *size = n;
    return true;
}

bool ShowPrinterDocumentProperties(QWidget* owner, const std::string& printerName) {
    if (printerName.empty())
        return false;
    const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(printerName));
    // An unknown name yields a null info; stopping here avoids a dialog for some other printer.
    if (info.isNull())
        return false;
    QPrinter printer(info);
    QPageSetupDialog dialog(&printer, owner);
    return dialog.exec() == QDialog::Accepted;
}
