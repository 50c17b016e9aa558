/*
 * Fetches one file at a time over HTTP on a worker thread and reports through a single shared
 * record. StartUpdateTransfer resets the record and launches the worker, which connects, sends the
 * request, receives header and body through ReceiveHttpPart and stores the body in the work
 * folder. The caller polls the atomic fields and reads the texts and the body only once finished
 * is set. For a check, ParseUpdateDescription then unpacks the body and compares versions. Both a
 * new start and a cancel join the old worker before they clear the record.
 */
#include "machine/ui/UpdateTransfer.h"

#include "base/Deflate.h"
#include "base/Files.h"
#include "base/Memory.h"
#include "base/ProcessEnv.h"
#include "base/Settings.h"
#include "base/Startup.h"
#include "base/TcpSocket.h"
#include "base/Text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Claimed by StartUpdateTransfer and given back by its failure paths, by the ending worker and by
// CancelUpdateTransfer.
std::atomic<bool> g_busy{false};
std::atomic<int> g_idleTimeoutMs{25000};
// Zero or less means no override, and the port then comes from the settings.
std::atomic<int> g_portOverride{0};

// A header longer than this is not an update server's.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr int32_t kBodyPiece = 8190;

// The worker thread; joined before the next transfer starts and when a transfer is cancelled, and
// at the end of the program.
struct Worker {
    std::thread thread;
    // Destroying a std::thread that is still joinable ends the program, so a leftover worker is
    // cancelled and joined first.
    ~Worker() {
        if (thread.joinable())
            CancelUpdateTransfer();
    }
};
Worker& TheWorker() {
    static Worker worker;
    return worker;
}

std::string Cut(std::string_view text, std::size_t max) {
    return std::string(text.substr(0, std::min(text.size(), max)));
}

// Lines are split at the line feed and keep their carriage return, which is why one is removed at
// the back only.
std::string Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string(text);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    // Equal lengths plus a match at position 0 mean the whole texts agree. Two empty texts count
    // as equal without a search.
    return a.size() == b.size() && (a.empty() || FindTextNoCase(a, b) == 0);
}

// The non-empty value between "[key]" and "[/key]", cut to max characters.
bool TaggedValue(std::string_view text, std::string_view key, std::size_t max, std::string& out) {
    const std::string start = "[" + std::string(key) + "]";
    const std::string end = "[/" + std::string(key) + "]";
    std::size_t at = 0, length = 0;
    // On failure out keeps its old content, so callers start from an empty field.
    if (!FindBetweenMarkers(text, start, end, &at, &length))
        return false;
    out = Cut(text.substr(at, length), max);
    return true;
}

void Transfer(TcpSocket& socket, UpdateTransfer& r) {
    r.state = 1;
    if (!socket.Connect(r.host.c_str(), uint16_t(r.port))) {
        r.statusText = "No connection with '" + r.host + "'";
        return;
    }
    const std::string request = BuildUpdateRequest(r.path, r.host);
    LogPrintf("[CMD]\n%s\n[/CMD]\n", request.c_str());
    r.contentLength = 0;
    // A short send ends the transfer with an empty status text, which makes the dialog stay open
    // without a message.
    if (socket.Send(request.data(), int32_t(request.size())) != int32_t(request.size()))
        return;
    std::vector<char> head;
    if (!ReceiveHttpPart(socket, head, true, 0, r))
        return;
    r.header.assign(head.begin(), head.end());
    LogPrintf("[RESP]\n%s\n[/RESP]\n", r.header.c_str());
    const HttpResponseHead h = ParseHttpResponseHead(r.header);
    if (!h.valid)
        return;
    r.statusLine = h.statusLine;
    r.statusText = h.statusLine;
    // Only a plain 200 answer carries the file; any other code shows its status line.
    if (h.status != 200)
        return;
    // The body is stored byte for byte, with no decoding of chunks or compression, so such answers
    // are refused.
    if (!h.identityEncoding || h.chunked) {
        r.statusText = "Unsupported transfer encoding! (" + h.statusLine + ")";
        return;
    }
    // The connection is asked to stay open, so its end does not mark the end of the body; only a
    // positive length does.
    if (h.contentLength <= 0)
        return;
    // Checked before the body is received, because ReceiveHttpPart reserves the announced size up
    // front.
    if (h.contentLength > kMaxUpdateBody) {
        r.statusText = "The file is too large!";
        return;
    }
    r.contentLength = h.contentLength;
    if (!ReceiveHttpPart(socket, r.body, false, h.contentLength, r))
        return;
    if (!r.body.empty()) {
        // The check takes this path too, so its description is also written to the work folder
        // when its name is accepted.
        const std::string name = r.saveAsName.empty() ? UpdateSaveName(r.path) : r.saveAsName;
        std::string saved;
        if (name.empty()) {
            r.statusText = "Invalid file name!";
        } else if (GetWorkFolderPath(saved, name)) {
            r.savedFile = saved;
            r.fileWritten = WriteFileBytes(saved, r.body.data(), int64_t(r.body.size()));
            if (!r.fileWritten)
                r.statusText = "Cannot write '" + saved + "'!";
        }
    }
    // Set even when the file could not be stored: it says that the body arrived, and fileWritten
    // tells about the file.
    r.bodyReceived = 1;
}

void UpdateTransferThread(UpdateTransfer& r) {
    // StartUpdateTransfer waits for this flag before it returns.
    r.started = true;
    r.bodyReceived = 0;
    r.fileWritten = false;
    StartupWinsock();
    {
        TcpSocket socket;
        if (socket.Open() && !r.cancel) {
            {
                // The pointer is published under the lock and cancel is tested again afterwards.
                // CancelUpdateTransfer sets cancel before it looks at the pointer, so either it
                // finds the socket to shut down or the worker sees the flag here.
                const std::lock_guard lock(r.socketLock);
                r.socket = &socket;
            }
            if (!r.cancel)
                Transfer(socket, r);
            // Withdrawn under the same lock before the socket is closed and destroyed, so a cancel
            // cannot reach a dead object.
            const std::lock_guard lock(r.socketLock);
            r.socket = nullptr;
        }
        socket.Close();
    }
    // Busy is dropped before finished is set, so a caller that sees finished can start the next
    // transfer at once.
    g_busy = false;
    r.finished = true;
}

} // namespace

// ---- header and description readers ------------------------------------------------------------

bool HttpHeaderEnd::Feed(char c) {
    // Carriage returns neither count nor reset, so both CR LF CR LF and two bare line feeds end
    // the header. The count is not reset after a hit, so each header needs a fresh object.
    if (c == '\n')
        return ++lineFeeds_ >= 2;
    if (c != '\r')
        lineFeeds_ = 0;
    return false;
}

HttpResponseHead ParseHttpResponseHead(std::string_view header) {
    HttpResponseHead h;
    const int http = FindTextNoCase(header, "HTTP/");
    if (http < 0)
        return h;
    // For "HTTP/1.1 200 OK" the first blank is at 8, so the status line starts at 9 with "200 OK".
    // Without a blank on that line it starts right after the slash.
    std::size_t start = std::size_t(http) + 5;
    const std::size_t space = header.find(' ', start);
    const std::size_t lineEnd0 = header.find('\n', start);
    if (space != std::string_view::npos && (lineEnd0 == std::string_view::npos || space < lineEnd0))
        start = space + 1;
    const std::size_t lineEnd = header.find('\n', start);
    if (lineEnd == std::string_view::npos)
        return h;
    h.valid = true;
    h.statusLine = Cut(header.substr(start, lineEnd - start), 126);
    // The code must be exactly three digits, followed by the end, a blank or a carriage return;
    // "2000" is not taken for 200. valid only says that a status line was found.
    if (h.statusLine.size() >= 3 &&
        std::all_of(h.statusLine.begin(), h.statusLine.begin() + 3,
                    [](char c) { return c >= '0' && c <= '9'; }) &&
        (h.statusLine.size() == 3 || h.statusLine[3] == ' ' || h.statusLine[3] == '\r'))
        h.status = std::stoi(h.statusLine.substr(0, 3));
    // The header fields, one per line after the status line.
    std::size_t pos = lineEnd + 1;
    while (pos < header.size()) {
        std::size_t end = header.find('\n', pos);
        // The header is stored without its final line feed, so the last line may lack one.
        if (end == std::string_view::npos)
            end = header.size();
        const std::string_view line = header.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string name = Trim(line.substr(0, colon));
        const std::string value = Trim(line.substr(colon + 1));
        if (EqualNoCase(name, "Content-Length")) {
            int64_t n = value.empty() ? -1 : 0;
            for (const char c : value) {
                // An empty value, a character other than a digit or a number close to the 64-bit
                // limit gives -1, which Transfer refuses. The limit is tested before the
                // multiplication, so n cannot overflow.
                if (c < '0' || c > '9' || n > std::numeric_limits<int64_t>::max() / 10 - 10) {
                    n = -1;
                    break;
                }
                n = n * 10 + (c - '0');
            }
            h.contentLength = n;
        } else if (EqualNoCase(name, "Content-Encoding")) {
            h.identityEncoding = value.empty() || EqualNoCase(value, "identity");
        } else if (EqualNoCase(name, "Transfer-Encoding")) {
            h.chunked = FindTextNoCase(value, "chunked") >= 0;
        }
    }
    return h;
}

std::string BuildUpdateRequest(std::string_view path, std::string_view host) {
    std::string r;
    r.reserve(path.size() + host.size() + 160);
    // The slash is added here, so the path comes without one. Nothing is escaped: a blank or line
    // break in the path would break the request line, and StartUpdateTransfer refuses download
    // paths that contain one.
    r.append("GET /").append(path).append(" HTTP/1.1\r\n");
    r.append("Host: ").append(host).append("\r\n");
    r.append("User-Agent: Mozilla/4.0 (compatible; MSIE5.01; Windows NT)\r\n");
    r.append("Accept-Language: en-us\r\n");
    // The body is used as it arrives, so only an unencoded one is asked for.
    r.append("Accept-Encoding: identity\r\n");
    r.append("Connection: Keep-Alive\r\n\r\n");
    return r;
}

std::array<uint32_t, 4> VersionParts(std::string_view text) {
    std::size_t p = 0;
    while (p < text.size() && (text[p] < '0' || text[p] > '9'))
        ++p;
    std::array<uint32_t, 4> parts{};
    int found = 0;
    while (found < 4 && p < text.size() && text[p] >= '0' && text[p] <= '9') {
        uint64_t v = 0;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
            // Oversized numbers stick at the 32-bit maximum instead of wrapping round to a small
            // version.
            v = std::min<uint64_t>(v * 10 + uint64_t(text[p] - '0'), std::numeric_limits<uint32_t>::max());
            ++p;
        }
        parts[std::size_t(found++)] = uint32_t(v);
        if (p + 1 >= text.size() || text[p] != '.' || text[p + 1] < '0' || text[p + 1] > '9')
            break;
        ++p;
    }
    return found == 4 ? parts : std::array<uint32_t, 4>{};
}

int CompareVersionParts(const std::array<uint32_t, 4>& a, const std::array<uint32_t, 4>& b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

int32_t ReadUpdateDescriptionText(std::string_view text, std::string_view localVersion, UpdateInfo& info) {
    info = UpdateInfo{};
    LogPrintf("[%s]\n", kUpdateSection);
    std::string section;
    if (!TaggedValue(text, kUpdateSection, text.size(), section))
        return kUpdateNoInformation;
    int32_t outcome = kUpdateNoInformation;
    if (TaggedValue(section, "VER", 127, info.ver)) {
        const int v = FindTextNoCase(info.ver, " v");
        if (v < 0) {
            outcome = kUpdateNotNewer;
        } else {
            const std::string number = info.ver.substr(std::size_t(v) + 2);
            info.version = ParseVersionNumber(number.c_str());
            const int c = CompareVersionParts(VersionParts(number), VersionParts(localVersion));
            outcome = c < 0 ? kUpdateNotNewer : c > 0 ? kUpdateNewer : kUpdateSame;
        }
    }
    // A missing URL or DATE leaves its field empty and does not change the outcome;
    // StartUpdateTransfer refuses an empty URL.
    TaggedValue(section, "URL", 255, info.url);
    TaggedValue(section, "DATE", 31, info.date);
    return outcome;
}

int32_t ReadPackedUpdateDescription(const void* bytes, std::size_t length, std::string_view localVersion,
                                    UpdateInfo& info) {
    info = UpdateInfo{};
    // UnpackMemory takes a 32-bit length, so a larger one is refused before the cast. The unpacked
    // text may have at most 4 << 20, that is 4194304, bytes.
    if (!bytes || length == 0 || length > std::size_t(std::numeric_limits<int32_t>::max()))
        return kUpdateNoInformation;
    void* unpacked = nullptr;
    int32_t unpackedLength = 0;
    // A description is a few lines; a bomb is refused.
    if (!UnpackMemory(bytes, int32_t(length), &unpacked, &unpackedLength, 4 << 20))
        return kUpdateNoInformation;
    const std::string text(static_cast<const char*>(unpacked), std::size_t(std::max(0, unpackedLength)));
    MemFreeAndNull(&unpacked);
    return ReadUpdateDescriptionText(text, localVersion, info);
}

std::string UpdateSaveName(std::string_view path) {
    // Keeps what follows the last separator: "a/b/setup.exe" gives "setup.exe". An empty result
    // means refused, as for "a/b/", for a name that starts with a dot or for one over 259
    // characters.
    const std::size_t slash = path.find_last_of("/:\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name.front() == '.' || name.size() > 259 || !IsFileNameSafe(name))
        return {};
    return std::string(name);
}

bool IsUpdatePathAcceptable(std::string_view path) {
    if (path.empty() || path.size() > 1023 || path.find("..") != std::string_view::npos)
        return false;
    // Only visible ASCII passes. Bytes above 127 fail whether char is signed or not: they are then
    // either negative or too large.
    return std::all_of(path.begin(), path.end(), [](char c) { return c > ' ' && c < 127; });
}

// ---- the transfer ------------------------------------------------------------------------------

void UpdateTransfer::Clear() {
    // Most of these fields are not atomic, so no worker may be running here; both callers join it
    // first. bodyReceived goes from -1 (not begun) to 0 (running) and 1 (body complete).
    initialised = false;
    body = {};
    header = {};
    contentLength = 0;
    statusLine.clear();
    started = false;
    finished = false;
    bodyReceived = -1;
    state = 0;
    received = 0;
    expected = 0;
    speed = 0;
    cancel = false;
    host.clear();
    port = kDefaultUpdatePort;
    path.clear();
    savedFile.clear();
    fileWritten = false;
    statusText.clear();
    saveAsName.clear();
    info = UpdateInfo{};
}

UpdateTransfer& UpdateTransferRecord() {
    static UpdateTransfer record;
    return record;
}

bool IsUpdateTransferBusy() {
    return g_busy;
}

bool StartUpdateTransfer(bool checkMode, const char* path, const char* host, const char* saveAs) {
    // The exchange tests and claims in one step, so of two simultaneous callers only one goes on.
    // A refused caller leaves the record untouched.
    if (g_busy.exchange(true))
        return false;
    // The record first: it must outlive the worker's holder at the end of the program.
    UpdateTransfer& r = UpdateTransferRecord();
    Worker& worker = TheWorker();
    // The old worker's last store, to finished, comes after it gave up g_busy. Clearing the record
    // without the join could let that store mark the new transfer as finished.
    if (worker.thread.joinable())
        worker.thread.join();
    r.Clear();
    r.initialised = true;
    r.bodyReceived = -1;
    std::string h = host ? host : "";
    if (h.empty())
        ReadSettingsString(kUpdateHostKey, h, kDefaultUpdateHost);
    r.host = Cut(h, 79);
    // The override goes before the settings, and a result outside 1 to 65535, such as 70000, falls
    // back to the default.
    int port = g_portOverride;
    if (port <= 0)
        port = ReadSettingsInt(kUpdatePortKey, kDefaultUpdatePort);
    r.port = port > 0 && port < 65536 ? port : kDefaultUpdatePort;
    r.saveAsName = saveAs ? Cut(saveAs, 259) : std::string();
    if (checkMode) {
        r.path = kUpdateDescriptionPath;
    } else {
        if (!path || !*path) {
            g_busy = false;
            return false;
        }
        LogPrintf("URL: {%s}\n", path);
        // The path comes from the server's description: it goes into the request line and names
        // the stored file, so anything else than a plain path to a plain name is refused.
        if (!IsUpdatePathAcceptable(path) ||
            (r.saveAsName.empty() ? UpdateSaveName(path).empty() : UpdateSaveName(r.saveAsName).empty())) {
            r.statusText = std::string("Invalid download path '") + Cut(path, 255) + "'!";
            g_busy = false;
            return false;
        }
        r.path = Cut(path, 1023);
    }
    try {
        worker.thread = std::thread(UpdateTransferThread, std::ref(r));
    } catch (const std::system_error&) {
        g_busy = false;
        return false;
    }
    // On return started is set, so the caller can tell a running transfer from one that never
    // began.
    while (!r.started)
        std::this_thread::sleep_for(milliseconds(1));
    return true;
}

// Blocks until the worker has ended and then wipes the record, so results must be copied out
// beforehand. It must not be called on the worker thread, which would join itself. With no worker
// it just resets the record.
void CancelUpdateTransfer() {
    UpdateTransfer& r = UpdateTransferRecord();
    Worker& worker = TheWorker();
    if (worker.thread.joinable()) {
        r.cancel = true;
        {
            const std::lock_guard lock(r.socketLock);
            if (r.socket)
                r.socket->Shutdown();
        }
        worker.thread.join();
    }
    g_busy = false;
    r.Clear();
    r.initialised = true;
}

int32_t ParseUpdateDescription(UpdateTransfer& record, UpdateInfo& info) {
    info = UpdateInfo{};
    // Reads the body directly, so the transfer must have finished. The record keeps a copy of
    // info, but only until it is next cleared.
    if (record.body.empty())
        return kUpdateNoInformation;
    const int32_t outcome =
        ReadPackedUpdateDescription(record.body.data(), record.body.size(), GetProgramVersionText(), info);
    record.info = info;
    return outcome;
}

bool ReceiveHttpPart(TcpSocket& socket, std::vector<char>& out, bool headerMode, int64_t expected,
                     UpdateTransfer& r) {
    out.clear();
    r.received = 0;
    r.expected = expected;
    r.state = headerMode ? 2 : 3;
    if (!headerMode)
        out.reserve(std::size_t(std::max<int64_t>(0, expected)));
    const milliseconds idle(g_idleTimeoutMs.load());
    // The deadline is pushed back whenever data arrives, so it limits silence, not the total time
    // of a long download.
    Clock::time_point deadline = Clock::now() + idle;
    Clock::time_point windowStart = Clock::now();
    Clock::time_point windowEnd = windowStart + milliseconds(500);
    int64_t windowBytes = 0;
    int64_t remaining = expected;
    HttpHeaderEnd headerEnd;
    std::vector<char> piece(kBodyPiece);
    for (;;) {
        if (r.cancel)
            return false;
        std::this_thread::sleep_for(milliseconds(10));
        uint32_t waiting = 0;
        socket.BytesAvailable(&waiting);
        if (waiting == 0) {
            std::this_thread::sleep_for(milliseconds(5));
            if (Clock::now() > deadline) {
                r.statusText = "communication error (time-out)!";
                return false;
            }
        } else {
            bool done = false;
            // Drains what is waiting. No more is asked for once the speed window is over or cancel
            // is set, so the outer loop gets to update the speed or to stop.
            while (waiting > 0 && !done) {
                // The header is read byte by byte so that nothing of the body behind it is
                // consumed. For the body, 20000 waiting with 5000 remaining asks for 5000, so
                // bytes past the announced length stay unread.
                const int32_t want =
                    headerMode ? 1 : int32_t(std::min<int64_t>({int64_t(waiting), kBodyPiece, remaining}));
                const int32_t n = socket.Receive(piece.data(), want);
                if (n == 0)
                    break;
                if (n < 0) {
                    r.statusText = "communication error!";
                    return false;
                }
                waiting -= uint32_t(std::min<int64_t>(n, waiting));
                r.received += n;
                windowBytes += n;
                if (headerMode) {
                    // The line feed that completes the blank line is not stored.
                    if (headerEnd.Feed(piece[0]))
                        done = true;
                    else
                        out.push_back(piece[0]);
                    if (out.size() > kMaxHeaderBytes) {
                        r.statusText = "communication error!";
                        return false;
                    }
                } else {
                    out.insert(out.end(), piece.begin(), piece.begin() + n);
                    remaining -= n;
                    done = remaining <= 0;
                }
                // Bytes that arrived meanwhile are taken before the next pause, so the pause
                // does not bound the rate.
                if (waiting == 0 && !done && !r.cancel && Clock::now() <= windowEnd)
                    socket.BytesAvailable(&waiting);
            }
            if (done)
                return !out.empty();
            deadline = Clock::now() + idle;
        }
        if (socket.HasError())
            return false;
        const Clock::time_point now = Clock::now();
        if (now > windowEnd) {
            // At least 1 ms is assumed, to avoid a division by zero. 50000 bytes in 500 ms give
            // 100000 bytes per second. The first window lasts 500 ms, later ones 1000 ms, so a
            // first figure appears early.
            const int64_t ms =
                std::max<int64_t>(1, std::chrono::duration_cast<milliseconds>(now - windowStart).count());
            r.speed =
                int32_t(std::min<int64_t>(windowBytes * 1000 / ms, std::numeric_limits<int32_t>::max()));
            windowBytes = 0;
            windowStart = now;
            windowEnd = now + milliseconds(1000);
        }
    }
}

// Read once at the start of each part, so a change applies from the next header or body. Zero or
// less restores 25000.
void SetUpdateIdleTimeoutMs(int ms) {
    g_idleTimeoutMs = ms > 0 ? ms : 25000;
}

void SetUpdatePortOverride(int port) {
    g_portOverride = port;
}
