/*
 * Wraps blocking IPv4 TCP sockets in plain functions that read errno right after a failing call
 * and turn it into the program's own codes. A client creates a socket, sets options, connects,
 * then sends and receives; a server creates, binds, listens and accepts. Addresses and ports stay
 * in host byte order until they enter or leave a sockaddr. The descriptors belong to the caller,
 * who must close them, and the resolver counter is the one piece of shared mutable state.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct ErrnoCode {
    int errnoValue;
    int code;
};
// Searched from either side, so a value may appear just once in each column if the two lookups are
// to stay inverses. On Linux EAGAIN equals EWOULDBLOCK and needs no entry of its own.
constexpr ErrnoCode kErrnoCodes[] = {
    {EINTR, 10004},        {EBADF, 10009},        {EACCES, 10013},          {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},       {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},
    {EALREADY, 10037},     {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045},
    {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},    {ECONNABORTED, 10053},    {ECONNRESET, 10054},
    {ENOBUFS, 10055},      {EISCONN, 10056},      {ENOTCONN, 10057},        {ESHUTDOWN, 10058},
    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},
};

// Subtracting a negative EAI_x lands above this base: with glibc EAI_FAMILY is -6, which becomes
// 12006 and turns back into -6 in ResolverValue.
constexpr int kResolverBase = 12000;

// Atomic because host names may be resolved on several threads at once.
std::atomic<int> g_resolverCalls{0};

int ResolverCode(int eai) {
    switch (eai) {
    case EAI_NONAME:
        return kSocketHostNotFound;
    case EAI_AGAIN:
        return kSocketTryAgain;
    case EAI_FAIL:
        return kSocketNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return kSocketNoData;
#endif
    // The real reason is in errno here, so nothing that could change errno may run between
    // getaddrinfo and this call.
    case EAI_SYSTEM:
        return SocketErrorCode(errno);
    default:
        return kResolverBase - eai; // EAI_x are negative
    }
}

// The EAI_x value of a resolver code, or 0 when the code is not one.
int ResolverValue(int code) {
    switch (code) {
    case kSocketHostNotFound:
        return EAI_NONAME;
    case kSocketTryAgain:
        return EAI_AGAIN;
    case kSocketNoRecovery:
        return EAI_FAIL;
#ifdef EAI_NODATA
    case kSocketNoData:
        return EAI_NODATA;
#endif
    default:
        // Accepts 12001 to 12999. The base itself would give 0, which already means "not a
        // resolver code".
        return code > kResolverBase && code < kResolverBase + 1000 ? kResolverBase - code : 0;
    }
}

sockaddr_in Ipv4(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

bool SetInt(int fd, int level, int name, int value) {
    return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// The microseconds must stay below one million, hence the split: 1500 ms becomes 1 s and 500000
// us. 0 ms switches the time-out off, so calls block without limit.
bool SetTimeout(int fd, int name, int ms) {
    timeval t{};
    t.tv_sec = ms / 1000;
    t.tv_usec = (ms % 1000) * 1000;
    return setsockopt(fd, SOL_SOCKET, name, &t, sizeof t) == 0;
}

} // namespace

int SocketErrorCode(int errnoValue) {
    for (const ErrnoCode& e : kErrnoCodes)
        if (e.errnoValue == errnoValue)
            return e.code;
    // Unlisted values pass through unchanged, and SocketErrnoOf does the same on the way back.
    return errnoValue;
}

const char* SocketResolverText(int code) {
    const int eai = ResolverValue(code);
    return eai != 0 ? gai_strerror(eai) : nullptr;
}

int SocketErrnoOf(int code) {
    for (const ErrnoCode& e : kErrnoCodes)
        if (e.code == code)
            return e.errnoValue;
    return code;
}

int SocketCreateTcp(int* error) {
    // Close-on-exec keeps the connection from leaking into programs this process starts.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0 && error)
        *error = SocketErrorCode(errno);
    return fd;
}

bool SocketSetOption(int fd, SocketOption option, int value) {
    switch (option) {
    case SocketOption::ReuseAddress:
        return SetInt(fd, SOL_SOCKET, SO_REUSEADDR, value);
    case SocketOption::ReceiveBuffer:
        return SetInt(fd, SOL_SOCKET, SO_RCVBUF, value);
    case SocketOption::SendBuffer:
        return SetInt(fd, SOL_SOCKET, SO_SNDBUF, value);
    case SocketOption::NoDelay:
        return SetInt(fd, IPPROTO_TCP, TCP_NODELAY, value);
    case SocketOption::ReceiveTimeoutMs:
        return SetTimeout(fd, SO_RCVTIMEO, value);
    case SocketOption::SendTimeoutMs:
        return SetTimeout(fd, SO_SNDTIMEO, value);
    }
    // Reached only by a value outside the enumeration.
    return false;
}

// The seconds count only when on is true. On with 0 seconds makes closing drop unsent data and
// reset the connection.
bool SocketSetLinger(int fd, bool on, int seconds) {
    linger l{};
    l.l_onoff = on ? 1 : 0;
    l.l_linger = seconds;
    return setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0;
}

bool SocketResolve(const char* host, uint32_t* address, int* error) {
    // A missing argument fails without touching *error.
    if (!host || !address)
        return false;
    in_addr dotted{};
    if (inet_pton(AF_INET, host, &dotted) == 1) {
        *address = ntohl(dotted.s_addr);
        return true;
    }
    ++g_resolverCalls;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &found);
    // Only the first address of the list is used; the others are not tried when connecting to it
    // fails.
    if (rc != 0 || !found) {
        if (error)
            *error = rc != 0 ? ResolverCode(rc) : kSocketHostNotFound;
        return false;
    }
    *address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return true;
}

int SocketResolverCalls() {
    return g_resolverCalls.load();
}

// On Linux a send time-out set beforehand also limits the connect, which then fails with
// EINPROGRESS, reported as 10036.
bool SocketConnect(int fd, uint32_t address, uint16_t port, int* error) {
    const sockaddr_in a = Ipv4(address, port);
    int rc = 0;
    do
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    while (rc != 0 && errno == EINTR);
    if (rc != 0 && error)
        *error = SocketErrorCode(errno);
    return rc == 0;
}

// Port 0 lets the system choose a free port.
bool SocketBind(int fd, uint32_t address, uint16_t port, int* error) {
    const sockaddr_in a = Ipv4(address, port);
    const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    if (!ok && error)
        *error = SocketErrorCode(errno);
    return ok;
}

bool SocketListen(int fd, int backlog) {
    return listen(fd, backlog) == 0;
}

// Repeats the call when a signal interrupts it. Close-on-exec is not inherited from the listening
// socket, so it is asked for again. The reason for a failure stays in errno.
int SocketAccept(int fd) {
    int accepted = -1;
    do
        accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    while (accepted < 0 && errno == EINTR);
    return accepted;
}

// May take fewer bytes than count; the caller has to send the rest. A send that runs into its
// time-out keeps the would-block code, 10035.
long SocketSend(int fd, const void* bytes, std::size_t count, int* error) {
    const long n = long(send(fd, bytes, count, MSG_NOSIGNAL));
    if (n < 0 && error)
        *error = SocketErrorCode(errno);
    return n;
}

// 0 for a non-zero count means the peer has ended its side; that is no error and leaves *error
// alone.
long SocketReceive(int fd, void* buffer, std::size_t count, int* error) {
    const long n = long(recv(fd, buffer, count, 0));
    // A blocking socket reports an expired receive time-out as EAGAIN, so it is renamed before the
    // table would make it 10035.
    if (n < 0 && error)
        *error =
            errno == EAGAIN || errno == EWOULDBLOCK ? SocketErrorCode(ETIMEDOUT) : SocketErrorCode(errno);
    return n;
}

// The descriptor stays valid afterwards and still needs SocketClose. Closing alone would not
// reliably wake a thread blocked in a receive.
void SocketShutdown(int fd) {
    shutdown(fd, SHUT_RDWR);
}

void SocketClose(int fd) {
    close(fd);
}

// Reading SO_ERROR also clears it, so a pending error is seen by one call only.
bool SocketPendingError(int fd, bool* pending) {
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &length) != 0)
        return false;
    if (pending)
        *pending = value != 0;
    return true;
}

// A count of 0 does not tell an idle connection from one the peer has ended.
bool SocketBytesAvailable(int fd, uint32_t* count) {
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0)
        return false;
    if (count)
        *count = uint32_t(n);
    return true;
}

namespace {

// getpeername and getsockname share one signature, so the caller passes in the one to ask. On
// failure *address keeps its value; it must not be null.
bool NameOf(int (*query)(int, sockaddr*, socklen_t*), int fd, uint32_t* address) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (query(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET)
        return false;
    *address = ntohl(a.sin_addr.s_addr);
    return true;
}

} // namespace

bool SocketPeerAddress(int fd, uint32_t* address) {
    return NameOf(&getpeername, fd, address);
}

bool SocketLocalAddress(int fd, uint32_t* address) {
    return NameOf(&getsockname, fd, address);
}

std::string SocketAddressText(uint32_t address) {
    in_addr a{};
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}
