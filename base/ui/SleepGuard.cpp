/*
 * Holds a logind sleep inhibitor as an open file descriptor and passes suspend announcements on to
 * a callback. SetBlocked may be called over and over with the wanted state: fd_ and refused_ make
 * repeated requests cheap, and only a change reaches the bus. The signal subscription is separate
 * from the inhibitor and is made once, in the constructor.
 */
#include "base/ui/SleepGuard.h"

#include "base/Memory.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariant>

#include <unistd.h>

namespace {
constexpr int kDbusTimeoutMs = 2000;
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

bool WantSleepBlock(bool machineBusy, bool enableSystemSleep) {
    return machineBusy && !enableSystemSleep;
}

SleepGuard::SleepGuard(std::function<void()> onSuspend, QObject* parent)
    : QObject(parent), onSuspend_(std::move(onSuspend)) {
    QDBusConnection bus = QDBusConnection::systemBus();
    watching_ = bus.isConnected() && bus.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"),
                                                 this, SLOT(OnPrepareForSleep(bool)));
    if (!watching_)
        LogPrintf("Power: no login manager on the system bus, suspends are not seen\r\n");
}

SleepGuard::~SleepGuard() {
    // Closing the descriptor is what ends the block, so it must not outlive the guard.
    SetBlocked(false);
}

bool SleepGuard::SetBlocked(bool on) {
    if (!on) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        // Forgetting the refusal here lets the next busy period ask logind again.
        refused_ = false;
        return false;
    }
    // Asked again every timer tick: a refusal is not worth a blocking call each time.
    if (fd_ >= 0 || refused_)
        return fd_ >= 0;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("VkPNP") << QStringLiteral("The machine is busy")
         << QStringLiteral("block");
    // This waits on the calling thread for up to two seconds.
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, kDbusTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        const auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
        // The block lasts while we hold our own copy of the descriptor.
        if (fd.isValid())
            fd_ = ::dup(fd.fileDescriptor());
    } else {
        LogPrintf("Power: sleep not blocked: %s\r\n", qPrintable(reply.errorMessage()));
    }
    // A reply without a usable descriptor, or a failed dup, counts as a refusal too.
    refused_ = fd_ < 0;
    return fd_ >= 0;
}

void SleepGuard::OnPrepareForSleep(bool start) {
    LogPrintf("PrepareForSleep %i\r\n", start ? 1 : 0);
    // The signal also comes with false after the resume, which is logged but not passed on.
    if (start && onSuspend_)
        onSuspend_();
}
