// The update download over loopback: a 20 MB release from a server thread in this process through
// the transfer's worker (10 ms polling, pieces of at most 8,190 bytes). Reports bytes per second
// and the peak resident set against the body's size.
#include "base/Settings.h"
#include "bench/PeakMemory.h"
#include "machine/ui/UpdateTransfer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// Times complete downloads against a small HTTP server that runs on its own thread and hands out
// one fixed body. The server picks a free port, which the benchmark passes to the transfer before
// starting it. Each iteration starts a transfer, polls its record until it has finished, checks
// that the file was written and then cancels to release it. Failures break out of the loop instead
// of returning, so the port override and the scratch folder are still cleared.
constexpr std::size_t kBody = 20u << 20;

// Answers every connection with the same release until stopped.
class LoopbackServer {
public:
    LoopbackServer() : body_(kBody, '\0') {
        // The shift comes after the product, so the bytes begin 0, 16, 32, 49.
        for (std::size_t i = 0; i < body_.size(); ++i)
            body_[i] = char(i * 131 >> 3);
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The port was left at 0, so the system chose one at bind; getsockname reads it back.
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        listen(fd_, 4);
        thread_ = std::thread([this] { Serve(); });
    }
    // The order matters: shutdown wakes a blocked accept4, and the descriptor is closed only after
    // the join, so the thread cannot use a number already given to something else.
    ~LoopbackServer() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    int Port() const { return port_; }

private:
    void Serve() {
        while (!stop_) {
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            std::string request;
            char b[512];
            // The blank line ending the request may arrive split over two reads, so the whole text
            // so far is searched.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(c, b, sizeof b, 0);
                if (n <= 0)
                    break;
                request.append(b, std::size_t(n));
            }
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n";
            send(c, head.data(), head.size(), MSG_NOSIGNAL);
            // send may take only part of the body; MSG_NOSIGNAL turns a client's hang-up into an
            // error return instead of a signal that ends the process.
            for (std::size_t sent = 0; sent < body_.size();) {
                const ssize_t n = send(c, body_.data() + sent, body_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += std::size_t(n);
            }
            close(c);
        }
    }

    std::string body_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_UpdateDownload20MB(benchmark::State& state) {
    // The stored release goes to a scratch data folder.
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "vkpnp-update-bench";
    std::filesystem::create_directories(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    ResetSettingsPathsForTest();
    LoopbackServer server;
    SetUpdatePortOverride(server.Port());
    // Taken once the server holds its body, so that copy is not counted as growth.
    const double before = PeakResidentMegabytes();
    for (auto _ : state) {
        if (!StartUpdateTransfer(false, "files/release.bin", "127.0.0.1", nullptr)) {
            state.SkipWithError("transfer did not start");
            break;
        }
        while (!UpdateTransferRecord().finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!UpdateTransferRecord().fileWritten) {
            state.SkipWithError(UpdateTransferRecord().statusText.c_str());
            break;
        }
        CancelUpdateTransfer(); // frees the body
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBody));
    state.counters["peak_MB"] = PeakResidentMegabytes();
    state.counters["peak_growth_MB"] = PeakResidentMegabytes() - before;
    state.counters["body_MB"] = double(kBody) / (1 << 20);
    SetUpdatePortOverride(0);
    std::filesystem::remove_all(home);
}
// Wall time is used because this thread mostly sleeps while others do the work.
BENCHMARK(BM_UpdateDownload20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
