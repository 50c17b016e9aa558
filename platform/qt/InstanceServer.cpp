#include "platform/qt/InstanceServer.h"

#include "platform/Messages.h"
#include "platform/SingleInstance.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::qt {

namespace {
// A request is one short line; a client that sends more without a line end is dropped.
constexpr size_t MaxRequestBytes = 256;
} // namespace

struct InstanceServer::Client {
    int fd = -1;
    std::string pending; // received bytes not yet ending a line
    std::unique_ptr<QSocketNotifier> notifier;
    ~Client() {
        notifier.reset();
        ::close(fd);
    }
};

InstanceServer::InstanceServer(std::vector<uint32_t> acceptedMessages, QObject* parent)
    : QObject(parent), accepted_(std::move(acceptedMessages)) {}

InstanceServer::~InstanceServer() {
    Close();
}

void InstanceServer::Close() {
    clients_.clear();
    delete listenNotifier_;
    listenNotifier_ = nullptr;
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(path_.c_str());
    }
}

bool InstanceServer::Listen(const std::string& name) {
    if (!HoldsInstanceLock())
        return false;
    Close();
    path_ = InstanceChannelPath(name);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket file left by a crashed instance; safe to remove, the lock says no instance serves it.
    ::unlink(path_.c_str());
    // Only this user may connect: the file is closed to others before anyone can connect.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path_.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        ::unlink(path_.c_str());
        return false;
    }
    listenFd_ = fd;
    listenNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(listenNotifier_, &QSocketNotifier::activated, this, &InstanceServer::Accept);
    return true;
}

bool InstanceServer::IsListening() const {
    return listenFd_ >= 0;
}

void InstanceServer::Accept() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // none left (or a failed connection, which is the client's)
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(client->notifier.get(), &QSocketNotifier::activated, this, [this, fd] { Read(fd); });
        clients_[fd] = std::move(client);
    }
}

void InstanceServer::Read(int fd) {
    const auto it = clients_.find(fd);
    if (it == clients_.end())
        return;
    Client& client = *it->second;
    char buffer[512];
    bool ended = false; // the client's end is closed or failed
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            client.pending.append(buffer, static_cast<size_t>(got));
            // The rest waits for the next turn, after the lines so far are answered.
            if (client.pending.size() > 16 * MaxRequestBytes)
                break;
            continue;
        }
        ended = !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
        break;
    }
    // Every complete line is answered, also one a client sent just before ending its side.
    bool open = true;
    size_t end;
    while (open && (end = client.pending.find('\n')) != std::string::npos) {
        const std::string_view line(client.pending.data(), end + 1);
        uint32_t message = 0;
        intptr_t wParam = 0;
        intptr_t lParam = 0;
        const bool ok = line.size() <= MaxRequestBytes &&
                        ParseInstanceRequest(line, message, wParam, lParam) &&
                        std::find(accepted_.begin(), accepted_.end(), message) != accepted_.end() &&
                        PostMainMessage(message, wParam, lParam);
        const std::string_view answer = ok ? "OK\n" : "NO\n";
        open = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
               static_cast<ssize_t>(answer.size());
        client.pending.erase(0, end + 1);
    }
    if (ended || !open || client.pending.size() > MaxRequestBytes) {
        // The notifier is the signal's sender: it goes once the signal has returned, silenced
        // before the socket closes.
        client.notifier->setEnabled(false);
        client.notifier.release()->deleteLater();
        clients_.erase(it);
    }
}

} // namespace platform::qt
