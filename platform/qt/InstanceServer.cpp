#include "platform/qt/InstanceServer.h"

#include "platform/Messages.h"
#include "platform/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <algorithm>

namespace platform::qt {

namespace {
constexpr qint64 MaxRequestBytes = 256;
}

InstanceServer::InstanceServer(std::vector<uint32_t> acceptedMessages, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), accepted_(std::move(acceptedMessages)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &InstanceServer::OnNewConnection);
}

InstanceServer::~InstanceServer() {
    server_->close();
}

bool InstanceServer::Listen(const std::string& name) {
    if (!HoldsInstanceLock())
        return false;
    const QString path = QString::fromStdString(InstanceChannelPath(name));
    // A socket file left by a crashed instance; safe to remove, the lock says no instance serves it.
    QLocalServer::removeServer(path);
    return server_->listen(path);
}

bool InstanceServer::IsListening() const {
    return server_->isListening();
}

void InstanceServer::OnNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine(MaxRequestBytes);
                uint32_t message = 0;
                intptr_t wParam = 0;
                intptr_t lParam = 0;
                const bool ok =
                    ParseInstanceRequest(std::string_view(line.constData(), static_cast<size_t>(line.size())),
                                         message, wParam, lParam) &&
                    std::find(accepted_.begin(), accepted_.end(), message) != accepted_.end() &&
                    PostMainMessage(message, wParam, lParam);
                socket->write(ok ? "OK\n" : "NO\n");
            }
            if (!socket->canReadLine() && socket->bytesAvailable() > MaxRequestBytes)
                socket->abort();
        });
    }
}

} // namespace platform::qt
