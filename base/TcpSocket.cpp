/*
 * Wraps blocking IPv4 TCP sockets that move data in small pieces, and keeps a process-wide
 * registry of open descriptors so that one thread can end another's blocking calls. Open needs a
 * start-up count of at least 1. A descriptor is registered once it is created or accepted, and
 * Close takes it out of the registry before the number is released. The count, the registry and
 * the send hook are shared by the whole program; the descriptor, last error and closed flag belong
 * to one object. When the count drops to 0, registered sockets are shut down but stay owned by
 * their objects.
 */
#include "base/TcpSocket.h"

#include "base/Startup.h"
#include "platform/Socket.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

namespace {

std::atomic<int> g_startupCount{0};
std::atomic<SocketSendCall> g_send{&SocketSend};

// Every open socket of the program, so that another thread can end their blocking calls.
std::mutex g_openLock;
// The set is built on first use, so it does not depend on the initialisation order of globals.
// Callers hold g_openLock for as long as they use the reference.
std::set<int>& OpenSockets() {
    static std::set<int> sockets;
    return sockets;
}

void Register(int fd) {
    const std::lock_guard lock(g_openLock);
    OpenSockets().insert(fd);
}

// Shuts down and forgets the socket under the lock, so a cancelling thread never touches a
// descriptor number that has been reused.
void ShutdownAndForget(int fd) {
    const std::lock_guard lock(g_openLock);
    OpenSockets().erase(fd);
    SocketShutdown(fd);
}

// Shuts down without closing or erasing, because the owning TcpSocket still holds the descriptor
// and releases it in Close. The lock is kept for the whole loop, so Close has to wait in
// ShutdownAndForget and cannot release a number that is still being visited here.
void CancelAll() {
    const std::lock_guard lock(g_openLock);
    for (const int fd : OpenSockets())
        SocketShutdown(fd);
}

struct ErrorText {
    int code;
    const char* text;
};
constexpr ErrorText kErrorTexts[] = {
    {10093, "WSAStartup must occur."},
    {10050, "the network subsystem has failed."},
    {10048, "the specified address is already in use."},
    {10004, "the (blocking) call was canceled."},
    {10036, "a blocking Windows Sockets call is in progress."},
    {10049, "the specified address is not available from the local computer."},
    {10047, "addresses in the specified family cannot be used with this socket."},
    {10061, "the attempt to connect was forcefully rejected."},
    {10014, "the namelen argument is incorrect."},
    {10022, "the socket is not already bound to an address."},
    {10056, "the socket is already connected."},
    {10024, "no more file descriptors are available."},
    {10051, "the network can't be reached from this host at this time."},
    {10055, "no buffer space is available. The socket cannot be connected."},
    {10038, "the descriptor is not a socket."},
    {10060, "attempt to connect timed out without establishing a connection."},
    {10035, "the socket is marked as nonblocking."},
    {10065, "the host is unreached."},
};

// The socket library is "not started" (10093) for sockets opened before a start-up.
constexpr int kNotStarted = 10093;

// Without a buffer the result is 0 even for a known address. Otherwise the text is cut to the size
// and ends with a NUL.
int AddressText(bool known, uint32_t address, char* buffer, std::size_t size) {
    if (!buffer || size == 0)
        return 0;
    std::snprintf(buffer, size, "%s", known ? SocketAddressText(address).c_str() : "<unavailable>");
    return known ? 1 : 0;
}

} // namespace

// ---- library count -----------------------------------------------------------------------------

int StartupWinsock() {
    int expected = g_startupCount.load();
    // A failed exchange reloads expected, so the loop ends either by setting the count to 1 or by
    // seeing that another thread did. Repeated starts do not add up: one ReleaseWinsock undoes
    // them.
    while (expected < 1)
        if (g_startupCount.compare_exchange_weak(expected, 1))
            return 1;
    return 1;
}

int ShutdownWinsock() {
    // The exchange reads and clears the count in one step, so of two threads shutting down
    // together just one goes on to cancel the sockets.
    if (g_startupCount.exchange(0) <= 0)
        return 0;
    CancelAll();
    return 1;
}

int ReleaseWinsock() {
    int count = g_startupCount.load();
    while (count > 0) {
        // The decrement succeeds only if the count is still the one read; otherwise count is
        // reloaded and tested again, which keeps it from going below 0.
        if (g_startupCount.compare_exchange_weak(count, count - 1)) {
            if (count - 1 == 0)
                CancelAll();
            return 1;
        }
    }
    return 0;
}

int WinsockStartupCount() {
    return std::max(0, g_startupCount.load());
}

int GetWinsockErrorText(int code, char* buffer, std::size_t size) {
    for (const ErrorText& e : kErrorTexts) {
        if (e.code == code) {
            if (buffer && size > 0)
                std::snprintf(buffer, size, "%s", e.text);
            return 1;
        }
    }
    // Codes outside the table are tried as name-resolver errors first, and then translated to the
    // platform's errno numbering for the system text.
    if (const char* resolver = SocketResolverText(code)) {
        if (buffer && size > 0)
            std::snprintf(buffer, size, "%s", resolver);
        return 1;
    }
    return FormatSystemError(SocketErrnoOf(code), buffer, size) ? 1 : 0;
}

void SetSocketSendForTest(SocketSendCall call) {
    g_send = call ? call : &SocketSend;
}

// ---- socket --------------------------------------------------------------------------------------

TcpSocket::TcpSocket(int fd) : socket_(fd) {
    Register(fd);
}

TcpSocket::~TcpSocket() {
    Close();
}

void TcpSocket::Init() {
    Close(); // a socket still held is closed, not leaked
    // Lets CloseOnce take effect again on an object that is reused.
    closed_ = 0;
}

int TcpSocket::Open() {
    Close();
    if (WinsockStartupCount() < 1) {
        lastError_ = kNotStarted;
        return 0;
    }
    const int fd = SocketCreateTcp(&lastError_);
    if (fd < 0)
        return 0;
    // The descriptor is stored and registered before the options are set. If one of the required
    // options fails, the result is 0 but the object still owns the socket, and the next Open,
    // Close or the destructor releases it.
    socket_ = fd;
    Register(fd);
    if (!SocketSetOption(fd, SocketOption::ReuseAddress, 1) ||
        !SocketSetOption(fd, SocketOption::ReceiveBuffer, 65535) ||
        !SocketSetOption(fd, SocketOption::SendBuffer, 65535))
        return 0;
    // Small writes stay coalesced.
    SocketSetOption(fd, SocketOption::NoDelay, 0);
    SetTimeouts(kTimeoutMs, kTimeoutMs);
    SetDontLinger();
    return 1;
}

int TcpSocket::Close() {
    // Taking the descriptor out atomically means that concurrent closers cannot release the same
    // number twice; the later one sees -1 and returns 1 at once.
    const int fd = socket_.exchange(-1);
    if (fd < 0)
        return 1;
    ShutdownAndForget(fd);
    // The peer gets a moment to take the last bytes before the descriptor goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SocketClose(fd);
    return 1;
}

int TcpSocket::CloseOnce() {
    // The flag is set here and not in Close, so after a plain Close IsClosed stays false and a
    // later CloseOnce still returns 1.
    if (closed_ == 1)
        return 0;
    closed_ = 1;
    Close();
    return 1;
}

int TcpSocket::Connect(const char* host, uint16_t port) {
    const int fd = socket_.load();
    if (fd < 0)
        return 0;
    uint32_t address = 0;
    if (!SocketResolve(host, &address, &lastError_))
        return 0;
    return SocketConnect(fd, address, port, &lastError_) ? 1 : 0;
}

int TcpSocket::Bind(uint16_t port) {
    const int fd = socket_.load();
    if (fd < 0)
        return 0;
    if (port != 0) {
        // A successful connection to the port shows that a listener is already there. Port 0 skips
        // the probe, since the system then picks a free port. The probe is closed before the real
        // bind, which costs the pause in Close if it was opened.
        TcpSocket probe;
        const bool taken = probe.Open() && probe.Connect("localhost", port);
        probe.Close();
        if (taken)
            return 0;
    }
    return SocketBind(fd, kSocketAnyAddress, port, nullptr) ? 1 : 0;
}

int TcpSocket::Listen() {
    const int fd = socket_.load();
    return fd >= 0 && SocketListen(fd, 5) ? 1 : 0;
}

std::unique_ptr<TcpSocket> TcpSocket::Accept() {
    const int fd = socket_.load();
    if (fd < 0)
        return nullptr;
    const int accepted = SocketAccept(fd);
    if (accepted < 0)
        return nullptr;
    // The constructor is private, so std::make_unique cannot be used. It registers the accepted
    // descriptor, which makes the new socket cancellable as well.
    return std::unique_ptr<TcpSocket>(new TcpSocket(accepted));
}

int TcpSocket::Shutdown() {
    const int fd = socket_.load();
    if (fd >= 0)
        SocketShutdown(fd);
    return 1;
}

int TcpSocket::SetTimeouts(int receiveMs, int sendMs) {
    const int fd = socket_.load();
    return fd >= 0 && SocketSetOption(fd, SocketOption::ReceiveTimeoutMs, receiveMs) &&
                   SocketSetOption(fd, SocketOption::SendTimeoutMs, sendMs)
               ? 1
               : 0;
}

int TcpSocket::SetLinger(int on, int seconds) {
    const int fd = socket_.load();
    return fd >= 0 && SocketSetLinger(fd, on != 0, seconds) ? 1 : 0;
}

int TcpSocket::SetDontLinger() {
    return SetLinger(0, 0);
}

int TcpSocket::HasError() const {
    const int fd = socket_.load();
    // Starts as true so that a missing descriptor or a failed query is reported as an error.
    bool pending = true;
    if (fd < 0 || !SocketPendingError(fd, &pending))
        return 1;
    return pending ? 1 : 0;
}

int TcpSocket::BytesAvailable(uint32_t* count) const {
    if (count)
        *count = 0;
    const int fd = socket_.load();
    return fd >= 0 && SocketBytesAvailable(fd, count) ? 1 : 0;
}

int32_t TcpSocket::SendText(const char* text) {
    if (!text)
        return 0;
    return Send(text, int32_t(std::char_traits<char>::length(text)));
}

int32_t TcpSocket::Send(const void* bytes, int32_t count) {
    const int fd = socket_.load();
    if (fd < 0 || !bytes || count <= 0)
        return 0;
    const auto* p = static_cast<const char*>(bytes);
    int32_t sent = 0;
    while (sent < count) {
        const int32_t piece = std::min(kPieceSize, count - sent);
        // A piece counts only when it went out whole. For 1300 bytes the pieces are 512, 512 and
        // 276; if the last one fails or is short, the result is 1024, even though part of it may
        // have been sent.
        if (g_send.load()(fd, p + sent, size_t(piece), nullptr) != piece)
            break;
        sent += piece;
    }
    return sent;
}

int TcpSocket::SendAll(const void* bytes, int32_t count) {
    // A count of 0 gives 1 even without a socket, because Send returns 0 for it; a negative count
    // gives 0.
    return Send(bytes, count) == count ? 1 : 0;
}

int32_t TcpSocket::Receive(void* buffer, int32_t count) {
    if (count <= 0 || !buffer)
        return 0;
    const int fd = socket_.load();
    auto* p = static_cast<char*>(buffer);
    int32_t received = 0;
    // The closing flag is looked at before each piece, so a long transfer stops between pieces
    // when the program ends. Bytes already received stay in the buffer, but the result does not
    // tell how many there were.
    while (MainFormClosing.load() == 0) {
        const long n =
            SocketReceive(fd, p + received, size_t(std::min(kReceivePiece, count - received)), &lastError_);
        if (n == 0)
            return 0;
        if (n < 0)
            return int32_t(n);
        received += int32_t(n);
        if (received == count)
            return count;
    }
    return 0;
}

int TcpSocket::ReceiveAll(void* buffer, int32_t count) {
    if (count <= 0)
        return 1;
    // Zero bytes count as success here, whereas Receive returns 0 for them; the test above keeps
    // the two cases apart.
    return Receive(buffer, count) == count ? 1 : 0;
}

uint32_t TcpSocket::GetPeerAddress() const {
    uint32_t address = 0;
    const int fd = socket_.load();
    if (fd < 0 || !SocketPeerAddress(fd, &address))
        return 0;
    return address;
}

int TcpSocket::GetPeerAddressText(char* buffer, std::size_t size) const {
    uint32_t address = 0;
    const int fd = socket_.load();
    const bool known = fd >= 0 && SocketPeerAddress(fd, &address);
    return AddressText(known, address, buffer, std::min<std::size_t>(size, 128));
}

int TcpSocket::GetLocalAddressText(char* buffer, std::size_t size) const {
    uint32_t address = 0;
    const int fd = socket_.load();
    const bool known = fd >= 0 && SocketLocalAddress(fd, &address);
    return AddressText(known, address, buffer, std::min<std::size_t>(size, 256));
}
