#pragma once
// The update check's transfer: one HTTP/1.1 GET over the program's blocking socket on a worker
// thread, followed by the dialog's timer through the shared record. Also the readers of the
// response header and of the packed update description, kept free of sockets so they can be fed
// any bytes.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TcpSocket;

// The release named by an update description.
struct UpdateInfo {
    std::string ver;      // at most 127 characters
    uint32_t version = 0; // the logged 32-bit form; comparisons use the four numbers
    std::string url;      // at most 255
    std::string date;     // at most 31
};

// Outcomes of ParseUpdateDescription.
enum UpdateOutcome : int32_t {
    kUpdateNoInformation = 0,
    kUpdateNewer = 1,
    kUpdateSame = 2,
    kUpdateNotNewer = 3,
};

// The section of the description that belongs to this program.
inline constexpr char kUpdateSection[] = "VkCNC64_Pro_BX9";
inline constexpr char kUpdateDescriptionPath[] = "update/update.cfg";
// Settings ("Settings" section) naming the update server.
inline constexpr char kUpdateHostKey[] = "UpdateHost";
inline constexpr char kUpdatePortKey[] = "UpdatePort";
inline constexpr char kDefaultUpdateHost[] = "update.vkpnp.example.org";
inline constexpr int kDefaultUpdatePort = 80;
// Largest body the transfer accepts; the whole body is held in memory.
inline constexpr int64_t kMaxUpdateBody = 512LL << 20;

// What the response header says, as far as the transfer uses it.
struct HttpResponseHead {
    bool valid = false;           // "HTTP/" and a line end after the status code were found
    int status = 0;               // the three-digit status code, 0 when unreadable
    std::string statusLine;       // status code and reason, at most 126 characters (CR kept)
    int64_t contentLength = -1;   // -1 when absent or unreadable
    bool identityEncoding = true; // no Content-Encoding, or "identity"
    bool chunked = false;         // Transfer-Encoding names chunked
};
HttpResponseHead ParseHttpResponseHead(std::string_view header);

// Finds the end of a response header byte by byte: two line feeds in a row, carriage returns
// between them ignored.
class HttpHeaderEnd {
public:
    // True for the byte that ends the header (it is not part of the stored header).
    bool Feed(char c);

private:
    int lineFeeds_ = 0;
};

// The request for a path (without the leading "/") on a host; lines end with CR LF.
std::string BuildUpdateRequest(std::string_view path, std::string_view host);

// The four numbers after the first digit, separated by dots; all zero unless exactly four.
std::array<uint32_t, 4> VersionParts(std::string_view text);
// -1, 0 or 1 as a is below, equal to or above b, number by number.
int CompareVersionParts(const std::array<uint32_t, 4>& a, const std::array<uint32_t, 4>& b);

// Reads an unpacked description for the local version text.
int32_t ReadUpdateDescriptionText(std::string_view text, std::string_view localVersion, UpdateInfo& info);
// Unpacks a packed description and reads it; 0 when it cannot be unpacked.
int32_t ReadPackedUpdateDescription(const void* bytes, std::size_t length, std::string_view localVersion,
                                    UpdateInfo& info);

// The bare file name a path is stored under: the part after its last "/", ":" or "\". Empty when
// that part is empty, "." or "..", starts with a dot or is not a safe file name.
std::string UpdateSaveName(std::string_view path);
// True for a path that may go into the request line: printable, no blanks, no "..".
bool IsUpdatePathAcceptable(std::string_view path);

// The record shared by the dialog and its worker. The worker writes it; the dialog reads the
// counters while it runs and everything else once finished is set.
struct UpdateTransfer {
    bool initialised = false;
    std::vector<char> body;
    std::string header;
    int64_t contentLength = 0;
    std::string statusLine;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<int32_t> bodyReceived{-1};
    std::atomic<int32_t> state{0};
    std::atomic<int64_t> received{0};
    std::atomic<int64_t> expected{0};
    std::atomic<int32_t> speed{0};
    std::atomic<bool> cancel{false};
    std::string host;
    int port = kDefaultUpdatePort;
    std::string path;
    std::string savedFile;
    bool fileWritten = false;
    std::string statusText;
    std::string saveAsName;
    UpdateInfo info;

    // The running transfer's socket, for cancelling from the dialog.
    std::mutex socketLock;
    TcpSocket* socket = nullptr;

    // Frees the buffers and clears every field.
    void Clear();
};

UpdateTransfer& UpdateTransferRecord();
// True while a transfer is under way.
bool IsUpdateTransferBusy();

// Starts the worker. Check mode fetches the description; otherwise path names the file. A null or
// empty host takes the setting. False when a transfer is already under way, the path is missing
// or refused (statusText then says why), or the thread cannot be started.
bool StartUpdateTransfer(bool checkMode, const char* path, const char* host, const char* saveAs);
// Ends a running transfer (its socket calls fail) and waits for the worker; then frees the
// buffers. Safe to call when nothing runs.
void CancelUpdateTransfer();
// Outcome of the record's body, into info (and the record's own info).
int32_t ParseUpdateDescription(UpdateTransfer& record, UpdateInfo& info);

// Reads the header (header mode) or the body of the response; see the transfer's rules.
bool ReceiveHttpPart(TcpSocket& socket, std::vector<char>& out, bool headerMode, int64_t expected,
                     UpdateTransfer& record);

// Tests: the silence after which a transfer gives up (default 25 s), and the port used when a
// host is given explicitly (0: the setting).
void SetUpdateIdleTimeoutMs(int ms);
void SetUpdatePortOverride(int port);
