#pragma once
// IPv4 TCP sockets on POSIX. Failures are reported as the Windows Sockets error numbers the
// program's texts are keyed by (ECONNREFUSED is 10061, ETIMEDOUT 10060, EADDRINUSE 10048 ...); an
// errno without such a number is passed on as it is, and a resolver failure as a code of its own
// (see SocketResolverText). IPv4 addresses are 32-bit numbers in host byte order.
#include <cstddef>
#include <cstdint>
#include <string>

enum class SocketOption { ReuseAddress, ReceiveBuffer, SendBuffer, NoDelay, ReceiveTimeoutMs, SendTimeoutMs };

// Resolver codes: the four the Windows resolver shares with getaddrinfo, others 12000 + |EAI_x|.
inline constexpr int kSocketHostNotFound = 11001;
inline constexpr int kSocketTryAgain = 11002;
inline constexpr int kSocketNoRecovery = 11003;
inline constexpr int kSocketNoData = 11004;

// The code of an errno value.
int SocketErrorCode(int errnoValue);
// The errno value of a code (codes without a Windows number are errno values already).
int SocketErrnoOf(int code);
// gai_strerror of a resolver code; null for any other code.
const char* SocketResolverText(int code);

// A new blocking TCP socket, or -1 with *error set.
int SocketCreateTcp(int* error);
bool SocketSetOption(int fd, SocketOption option, int value);
// SO_LINGER; on = false is "don't linger".
bool SocketSetLinger(int fd, bool on, int seconds);

// A dotted IPv4 address is taken as it is; anything else goes to the resolver (IPv4 answers only).
bool SocketResolve(const char* host, uint32_t* address, int* error);
// How often SocketResolve asked the resolver (tests).
int SocketResolverCalls();

inline constexpr uint32_t kSocketAnyAddress = 0;

bool SocketConnect(int fd, uint32_t address, uint16_t port, int* error);
bool SocketBind(int fd, uint32_t address, uint16_t port, int* error);
bool SocketListen(int fd, int backlog);
// The accepted connection's socket, or -1.
int SocketAccept(int fd);

// One send or receive call; the result of send/recv, with *error set when it is negative. A
// receive that runs into its time-out reports 10060 (timed out). Sending never raises SIGPIPE.
long SocketSend(int fd, const void* bytes, std::size_t count, int* error);
long SocketReceive(int fd, void* buffer, std::size_t count, int* error);

// Ends both directions; a call blocked on the socket in another thread returns.
void SocketShutdown(int fd);
void SocketClose(int fd);

// True when SO_ERROR could be read; *pending tells whether it held an error.
bool SocketPendingError(int fd, bool* pending);
bool SocketBytesAvailable(int fd, uint32_t* count);
// False when the socket has none.
bool SocketPeerAddress(int fd, uint32_t* address);
bool SocketLocalAddress(int fd, uint32_t* address);
std::string SocketAddressText(uint32_t address);
