#pragma once
// A thin blocking IPv4 TCP socket for the update download, with the process-wide start-up count
// that lets one thread cancel another thread's socket work, and readable texts of the error codes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// Starts the socket library once: 1 when it runs (already or now), 0 when it cannot start.
int StartupWinsock();
// When started: ends every blocking call on the program's sockets (they fail from now on, and so
// does opening new ones), the count becomes 0, result 1; else 0.
int ShutdownWinsock();
// Count - 1; when it reaches 0 the library is cleaned up as ShutdownWinsock does. 1 when it did
// something, else 0.
int ReleaseWinsock();
// The start-up count (0 or 1).
int WinsockStartupCount();

// The table text of a code (1), else the system's text of it (FormatSystemError's result).
int GetWinsockErrorText(int code, char* buffer, std::size_t size);

// Replaces the one-call send under every TcpSocket (tests watch the pieces); null restores it.
using SocketSendCall = long (*)(int fd, const void* bytes, std::size_t count, int* error);
void SetSocketSendForTest(SocketSendCall call);

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    static constexpr int kPieceSize = 512;     // bytes per send call
    static constexpr int kReceivePiece = 1024; // bytes per recv call
    static constexpr int kTimeoutMs = 10000;

    void Init();
    // A new socket with the fixed options; closes any socket held first.
    int Open();
    int Close();
    int CloseOnce();
    int Connect(const char* host, uint16_t port);
    // 0 when something on this computer already accepts connections on the port.
    int Bind(uint16_t port);
    int Listen();
    std::unique_ptr<TcpSocket> Accept();
    // Ends both directions; may be called from another thread to end a blocked call.
    int Shutdown();
    int SetTimeouts(int receiveMs, int sendMs);
    int SetLinger(int on, int seconds);
    int SetDontLinger();
    int HasError() const;
    int BytesAvailable(uint32_t* count) const;

    // Pieces of at most 512 bytes; the first short piece ends the loop. Bytes of whole pieces sent.
    int32_t SendText(const char* text);
    int32_t Send(const void* bytes, int32_t count);
    int SendAll(const void* bytes, int32_t count);
    // count when count bytes arrived; 0 for count <= 0, a closed peer or a closing program;
    // negative (last error set) on a socket error.
    int32_t Receive(void* buffer, int32_t count);
    int ReceiveAll(void* buffer, int32_t count);

    // Host byte order; 0 without a peer.
    uint32_t GetPeerAddress() const;
    // The dotted address or "<unavailable>": at most 127 (local: 255) characters; 1 when known.
    int GetPeerAddressText(char* buffer, std::size_t size = 128) const;
    int GetLocalAddressText(char* buffer, std::size_t size = 256) const;

    int LastError() const { return lastError_; }
    int Handle() const { return socket_.load(); }
    bool IsClosed() const { return closed_ != 0; }

private:
    explicit TcpSocket(int fd);

    int lastError_ = 0;
    std::atomic<int> socket_{-1};
    int closed_ = 0;
};
