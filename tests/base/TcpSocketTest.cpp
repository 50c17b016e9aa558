/*
 * These tests run TcpSocket over real loopback connections, with a raw POSIX listener on the other
 * end so that a mistake in the class cannot hide on both sides. The fixture starts the socket
 * library and clears the closing flag before a test, then removes the send hook and clears the
 * flag again afterwards. That matters because some tests shut the library down, raise the flag or
 * replace the send function, and this state is process-wide. Calls that block, such as Accept or
 * Receive, run on a second thread while the test thread supplies the connection or the
 * cancellation that ends them.
 */
#include "base/TcpSocket.h"
#include "base/Startup.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A plain loopback listener on an ephemeral port, independent of the code under test.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero from the initialiser, so the kernel picks a free one; getsockname
        // below reads back which.
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Once the socket listens, the kernel completes incoming connections by itself. The
        // fixture relies on this to connect first and accept afterwards on a single thread.
        listen(fd_, 4);
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() {
        if (peer_ >= 0)
            close(peer_);
        close(fd_);
    }
    uint16_t Port() const { return port_; }
    int Peer() const { return peer_; }
    int AcceptPeer() {
        peer_ = accept(fd_, nullptr, nullptr);
        return peer_;
    }
    // Reads until the other end closes, so the client must be closed first or this blocks.
    std::string ReadAll() {
        std::string data;
        char chunk[4096];
        ssize_t n = 0;
        while ((n = read(peer_, chunk, sizeof chunk)) > 0)
            data.append(chunk, size_t(n));
        return data;
    }

private:
    int fd_ = -1;
    int peer_ = -1;
    uint16_t port_ = 0;
};

// A port nobody listens on: bound once, then released.
uint16_t ClosedPort() {
    Listener l;
    return l.Port();
}

std::mutex g_piecesLock;
// The sizes TcpSocket asked to send, not the sizes that went out. The number of entries doubles as
// the index of the next piece.
std::vector<size_t> g_pieces;
int g_shortAfter = -1; // the piece index that is sent short, -1 for none

// Stands in for the real send: it notes the requested size, then really sends the bytes, but only
// half of them for the chosen piece. With g_shortAfter at 1, the second request for 512 bytes puts
// 256 on the wire and reports that short count.
long RecordingSend(int fd, const void* bytes, std::size_t count, int* error) {
    std::lock_guard lock(g_piecesLock);
    // Taken before the push, so the size is still the index of the current piece.
    const bool cut = int(g_pieces.size()) == g_shortAfter;
    g_pieces.push_back(count);
    return SocketSend(fd, bytes, cut ? count / 2 : count, error);
}

class TcpSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartupWinsock();
        MainFormClosing = 0;
    }
    void TearDown() override {
        SetSocketSendForTest(nullptr);
        MainFormClosing = 0;
    }

    // A client connected to the listener, and the listener's end of it.
    void Connect(TcpSocket& client, Listener& server) {
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_EQ(client.Open(), 1);
        ASSERT_EQ(client.Connect("127.0.0.1", server.Port()), 1) << client.LastError();
        ASSERT_GE(server.AcceptPeer(), 0);
    }
};

} // namespace

TEST_F(TcpSocketTest, TextLeavesInPiecesOf512) {
    struct Case {
        int shortPiece;
        int32_t sent;
        std::vector<size_t> pieces;
    };
    // 1300 bytes split into 512 + 512 + 276. In the second case piece 1 sends only 256 bytes, and
    // the result is 512 rather than 768.
    const Case cases[] = {
        {-1, 1300, {512, 512, 276}},
        {1, 512, {512, 512}}, // the first short piece ends the loop; only whole pieces count
    };
    for (const Case& c : cases) {
        Listener server;
        TcpSocket client;
        Connect(client, server);
        // Entries left from the previous case would shift the piece index that g_shortAfter is
        // compared with.
        g_pieces.clear();
        g_shortAfter = c.shortPiece;
        SetSocketSendForTest(&RecordingSend);
        const std::string text(1300, 'x');
        EXPECT_EQ(client.SendText(text.c_str()), c.sent);
        SetSocketSendForTest(nullptr);
        EXPECT_EQ(g_pieces, c.pieces);
        if (c.shortPiece < 0) {
            // Closing ends the stream, which is what lets ReadAll return.
            client.Close();
            EXPECT_EQ(server.ReadAll(), text);
        }
    }
}

TEST_F(TcpSocketTest, ConnectFailures) {
    TcpSocket s;
    ASSERT_EQ(s.Open(), 1);
    // The counter runs on across tests, so the checks below compare against this starting value.
    const int resolved = SocketResolverCalls();
    EXPECT_EQ(s.Connect("127.0.0.1", ClosedPort()), 0);
    // Errors are reported as Winsock numbers, here connection refused, and not as the system's
    // errno.
    EXPECT_EQ(s.LastError(), 10061);
    EXPECT_EQ(SocketResolverCalls(), resolved) << "a dotted address skips the resolver";
    char text[256];
    EXPECT_EQ(GetWinsockErrorText(s.LastError(), text, sizeof text), 1);
    EXPECT_STREQ(text, "the attempt to connect was forcefully rejected.");

    TcpSocket named;
    ASSERT_EQ(named.Open(), 1);
    // The .invalid top-level domain is reserved and does not resolve, so this takes the resolver's
    // failure path with exactly one lookup.
    EXPECT_EQ(named.Connect("no-such-host.invalid", 80), 0);
    EXPECT_EQ(SocketResolverCalls(), resolved + 1);
    ASSERT_NE(SocketResolverText(named.LastError()), nullptr) << named.LastError();
    EXPECT_EQ(GetWinsockErrorText(named.LastError(), text, sizeof text), 1);
    EXPECT_STREQ(text, SocketResolverText(named.LastError()));

    TcpSocket none;
    EXPECT_EQ(none.Connect("127.0.0.1", 80), 0) << "no socket";
    EXPECT_EQ(none.LastError(), 0) << "an object starts without an error";
}

TEST_F(TcpSocketTest, ErrorTexts) {
    struct Case {
        int code;
        int result;
        std::string text;
    };
    // The texts come from three sources: the Winsock table, the system's description, and a
    // fallback that prints the code in hexadecimal (99999 is 0x1869F). The fallback returns 0 yet
    // still fills the buffer.
    const Case cases[] = {
        {10048, 1, "the specified address is already in use."},
        {10060, 1, "attempt to connect timed out without establishing a connection."},
        {10065, 1, "the host is unreached."},
        {10054, 1, strerrordesc_np(ECONNRESET)}, // outside the table: the system's text
        {EPIPE, 1, strerrordesc_np(EPIPE)},
        {99999, 0, "Unknown error 1869F"},
    };
    for (const Case& c : cases) {
        char text[256] = "";
        EXPECT_EQ(GetWinsockErrorText(c.code, text, sizeof text), c.result) << c.code;
        EXPECT_EQ(std::string(text), c.text) << c.code;
    }
    // Eight bytes hold seven characters and the terminator, so a long text is cut but stays
    // terminated.
    char small[8];
    GetWinsockErrorText(10061, small, sizeof small);
    EXPECT_STREQ(small, "the att");
}

TEST_F(TcpSocketTest, BindRefusesAPortInUse) {
    Listener busy;
    // Something answers on the port: the probe connects, the port is not taken.
    std::thread answer([&] { busy.AcceptPeer(); });
    TcpSocket s;
    ASSERT_EQ(s.Open(), 1);
    EXPECT_EQ(s.Bind(busy.Port()), 0);
    // The accept ends when a connection arrives, so this join depends on Bind really connecting to
    // the port.
    answer.join();

    const uint16_t free = ClosedPort();
    // The same socket is used again: a refused Bind leaves it open and able to take another port.
    EXPECT_EQ(s.Bind(free), 1);
    EXPECT_EQ(s.Listen(), 1);
    TcpSocket none;
    EXPECT_EQ(none.Bind(free), 0);
    EXPECT_EQ(none.Listen(), 0);
    EXPECT_EQ(none.Accept(), nullptr);
}

TEST_F(TcpSocketTest, AcceptedConnectionCarriesData) {
    TcpSocket server;
    ASSERT_EQ(server.Open(), 1);
    const uint16_t port = ClosedPort();
    ASSERT_EQ(server.Bind(port), 1);
    ASSERT_EQ(server.Listen(), 1);
    // Accept blocks until a client arrives, so it waits on its own thread while this one connects.
    auto accepted = std::async(std::launch::async, [&] { return server.Accept(); });
    TcpSocket client;
    ASSERT_EQ(client.Open(), 1);
    ASSERT_EQ(client.Connect("localhost", port), 1);
    std::unique_ptr<TcpSocket> peer = accepted.get();
    ASSERT_NE(peer, nullptr);

    char address[128];
    EXPECT_EQ(peer->GetPeerAddressText(address), 1);
    EXPECT_STREQ(address, "127.0.0.1");
    // The numeric address is in host order, with 127 in the highest byte.
    EXPECT_EQ(peer->GetPeerAddress(), 0x7F000001u);
    EXPECT_EQ(client.GetLocalAddressText(address), 1);
    EXPECT_STREQ(address, "127.0.0.1");
    EXPECT_EQ(client.HasError(), 0);

    // A repeating alphabet makes lost or swapped pieces show up in the comparison, which a
    // constant fill would not.
    std::string data(3000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char('a' + i % 26);
    ASSERT_EQ(client.SendAll(data.data(), int32_t(data.size())), 1);
    std::string got(3000, '\0');
    EXPECT_EQ(peer->ReceiveAll(got.data(), int32_t(got.size())), 1) << "three receive pieces";
    EXPECT_EQ(got, data);

    // The peer closes: what arrived before is not reported.
    client.SendText("ab");
    client.Close();
    char more[8];
    // Eight bytes were asked for and only two came before the close, so the result is 0, not 2.
    EXPECT_EQ(peer->Receive(more, 8), 0);
    // For a zero length the two calls differ: Receive returns its count, 0, while ReceiveAll
    // reports success because nothing was left to fetch.
    EXPECT_EQ(peer->Receive(more, 0), 0);
    EXPECT_EQ(peer->ReceiveAll(more, 0), 1);
}

TEST_F(TcpSocketTest, ClosingProgramStopsReceiving) {
    Listener server;
    TcpSocket client;
    Connect(client, server);
    ASSERT_EQ(write(server.Peer(), "abcd", 4), 4);
    // Waits until the four bytes have arrived, so that the zeros below come from the flag and not
    // from an empty socket.
    uint32_t available = 0;
    while (client.BytesAvailable(&available) && available < 4)
        std::this_thread::yield();
    MainFormClosing = 1;
    char buffer[4];
    EXPECT_EQ(client.Receive(buffer, 4), 0);
    EXPECT_EQ(client.ReceiveAll(buffer, 4), 0);
    EXPECT_EQ(client.BytesAvailable(&available), 1);
    EXPECT_EQ(available, 4u) << "nothing was read";
}

namespace {

// True once the thread sleeps in the kernel (state S in its stat line).
bool ThreadIsSleeping(pid_t tid) {
    std::FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), "r");
    if (!f)
        return true; // no /proc: go on without the check
    char line[512] = "";
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // The thread name sits in parentheses and may itself contain spaces or a closing parenthesis,
    // so the state is looked up after the last one.
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return close && close[1] == ' ' && close[2] == 'S';
}

} // namespace

TEST_F(TcpSocketTest, AnotherThreadEndsABlockedReceive) {
    for (const bool wholeLibrary : {false, true}) {
        // The second pass ends with the library shut down, and the first needs it as well, so it
        // is started on each pass.
        StartupWinsock();
        Listener server;
        TcpSocket client;
        Connect(client, server);
        std::atomic<pid_t> tid{0};
        auto receive = std::async(std::launch::async, [&] {
            char buffer[16];
            tid = gettid();
            const int32_t n = client.Receive(buffer, 16);
            return std::make_pair(n, Clock::now());
        });
        // Zero means the thread has not stored its id yet. Cancelling only once it sleeps makes
        // sure that a blocked Receive is interrupted, not one that has yet to begin.
        while (tid == 0 || !ThreadIsSleeping(tid))
            std::this_thread::yield();
        const Clock::time_point cancelled = Clock::now();
        if (wholeLibrary)
            EXPECT_EQ(ShutdownWinsock(), 1);
        else
            client.Shutdown();
        const auto [n, ended] = receive.get();
        EXPECT_EQ(n, 0);
        // The receiving thread takes the end time itself, so a delay in collecting the result does
        // not count.
        EXPECT_LT(ended - cancelled, std::chrono::milliseconds(1000)) << (wholeLibrary ? "library" : "socket");
    }
}

TEST_F(TcpSocketTest, LibraryCountAndClosing) {
    // Undoes the fixture's startup. With the count at zero, both ways of giving the library up
    // return 0.
    ShutdownWinsock();
    EXPECT_EQ(WinsockStartupCount(), 0);
    EXPECT_EQ(ShutdownWinsock(), 0);
    EXPECT_EQ(ReleaseWinsock(), 0);
    TcpSocket s;
    EXPECT_EQ(s.Open(), 0) << "sockets fail once the library is cleaned up";
    EXPECT_EQ(s.LastError(), 10093);
    EXPECT_EQ(StartupWinsock(), 1);
    // A second startup succeeds but does not raise the count, so a single shutdown brings it back
    // to zero.
    EXPECT_EQ(StartupWinsock(), 1);
    EXPECT_EQ(WinsockStartupCount(), 1);
    EXPECT_EQ(ShutdownWinsock(), 1);
    EXPECT_EQ(WinsockStartupCount(), 0);
    EXPECT_EQ(StartupWinsock(), 1);
    EXPECT_EQ(ReleaseWinsock(), 1);
    EXPECT_EQ(WinsockStartupCount(), 0);
    StartupWinsock();

    // The object whose Open failed above can be opened now. It is not connected, so the peer
    // queries yield their placeholder and zero.
    ASSERT_EQ(s.Open(), 1);
    char text[128];
    EXPECT_EQ(s.GetPeerAddressText(text), 0);
    EXPECT_STREQ(text, "<unavailable>");
    EXPECT_EQ(s.GetPeerAddress(), 0u);
    // A non-zero start shows that the call really writes the zero.
    uint32_t available = 99;
    EXPECT_EQ(s.BytesAvailable(&available), 1);
    EXPECT_EQ(available, 0u);
    EXPECT_EQ(s.SetTimeouts(100, 100), 1);
    EXPECT_EQ(s.SetLinger(1, 2), 1);
    EXPECT_EQ(s.CloseOnce(), 1);
    // The first call gave up the handle, so the second finds nothing to close and says so.
    EXPECT_EQ(s.CloseOnce(), 0);
    EXPECT_EQ(s.Handle(), -1);
    EXPECT_EQ(s.HasError(), 1) << "no socket";
    EXPECT_EQ(s.BytesAvailable(&available), 0);
    EXPECT_EQ(s.SendText("x"), 0);
}
