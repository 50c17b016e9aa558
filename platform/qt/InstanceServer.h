#pragma once
// The running instance's end of the hand-over channel (platform/SingleInstance.h): a local socket,
// reachable only by the same user, whose requests become private messages to the main window.
// A plain socket watched by the event loop: the channel needs nothing of Qt's network module,
// which a start would otherwise load with its own nine shared libraries.
#include <QObject>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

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
    struct Client;
    void Close();
    void Accept();
    void Read(int fd);
    int listenFd_ = -1;
    std::string path_;
    QSocketNotifier* listenNotifier_ = nullptr;
    std::map<int, std::unique_ptr<Client>> clients_;
    std::vector<uint32_t> accepted_;
};

} // namespace platform::qt
