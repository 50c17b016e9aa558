#pragma once
// The running instance's end of the hand-over channel (platform/SingleInstance.h): a local socket,
// reachable only by the same user, whose requests become private messages to the main window.
#include <QObject>
#include <cstdint>
#include <string>
#include <vector>

class QLocalServer;

namespace platform::qt {

class InstanceServer : public QObject {
    Q_OBJECT
public:
    // Only the listed message numbers are passed on; anything else is answered "NO".
    InstanceServer(std::vector<uint32_t> acceptedMessages, QObject* parent = nullptr);
    ~InstanceServer() override;

    // Listens on InstanceChannelPath(name). Refused unless this process holds the instance lock, so
    // that an instance never takes over another one's channel.
    bool Listen(const std::string& name);
    bool IsListening() const;

private:
    void OnNewConnection();
    QLocalServer* server_;
    std::vector<uint32_t> accepted_;
};

} // namespace platform::qt
