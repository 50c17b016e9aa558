/*
 * Takes the value of an open="..." argument from the command line, keeps it in a global for this
 * instance and, when asked to forward, passes it to an instance already running. The name travels
 * in a small file in the work folder, while the message carries only the tick that names the file.
 * From that tick the receiver can rebuild the path, read the name and remove the file. Writer and
 * reader share one format, the name followed by a zero byte.
 */
#include "mainwindow/HandOver.h"

#include "base/Memory.h"
#include "base/Settings.h"
#include "base/SingleInstance.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/SingleInstance.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

std::string ProjectFileToOpen;
bool ProjectFileToOpenExists = false;
PendingOpenProject PendingOpen;

namespace {

// A request names one file; anything longer is not a request of ours.
constexpr std::streamsize MaxRequestBytes = 64 * 1024;
// The part of the command line searched for the key.
constexpr size_t MaxCommandLineChars = 291;

// Cuts a UTF-8 text to a number of bytes without splitting a character.
std::string CutPath(std::string path) {
    if (path.size() <= MaxProjectPathChars)
        return path;
    // Steps back while the byte at the cut is a UTF-8 continuation byte, so the cut falls before a
    // whole character. With a two-byte character at bytes 259 and 260, end goes from 260 to 259
    // and both bytes are dropped.
    size_t end = MaxProjectPathChars;
    while (end > 0 && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80)
        --end;
    path.resize(end);
    return path;
}

bool WriteRequestFile(const std::string& path, const std::string& fileName) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The extra byte is the terminating zero; ReadOpenRequestFile takes a file without one as
    // empty.
    out.write(fileName.c_str(), static_cast<std::streamsize>(fileName.size() + 1));
    return static_cast<bool>(out);
}

} // namespace

std::string CommandLineOpenValue(std::string_view commandLine) {
    commandLine = commandLine.substr(0, MaxCommandLineChars);
    constexpr std::string_view key = "open";
    // The bound leaves at least one byte after the key, so commandLine[p] below exists. In
    // OPEN="a.prj" the key matches at 0, p moves from 4 to 6 and the closing quote at 11 gives
    // five characters.
    for (size_t i = 0; i + key.size() < commandLine.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < key.size() && match; ++k)
            match = std::tolower(static_cast<unsigned char>(commandLine[i + k])) == key[k];
        if (!match)
            continue;
        size_t p = i + key.size();
        if (commandLine[p] != '=' || p + 1 >= commandLine.size() || commandLine[p + 1] != '"')
            continue;
        p += 2;
        // Without a closing quote, perhaps lost in the cut to 291 characters, the rest of the text
        // is the value.
        const size_t end = commandLine.find('"', p);
        std::string value(
            commandLine.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p));
        std::replace(value.begin(), value.end(), '\x01', '\'');
        return CutPath(std::move(value));
    }
    return {};
}

std::string ProjectFileOpenError(const std::string& path) {
    if (path.empty())
        return {};
    std::error_code ec;
    // A folder opens as a stream on Linux but is no project file.
    if (std::filesystem::is_regular_file(path, ec) && std::ifstream(path, std::ios::binary).is_open())
        return {};
    return "File '" + path + "'\nNot Found!";
}

std::string OpenRequestFileName(uint32_t tick) {
    char name[32];
    std::snprintf(name, sizeof name, "~%X.opn", tick);
    return name;
}

std::string GetOpenRequestFilePath(uint32_t tick) {
    std::string path;
    if (!GetWorkFolderPath(path, OpenRequestFileName(tick)))
        return {};
    return path;
}

void RemoveOpenRequestFile(uint32_t tick) {
    const std::string path = GetOpenRequestFilePath(tick);
    if (path.empty())
        return;
    std::error_code ec;
    // A read-only file goes too: its folder is ours.
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove(path, ec);
}

std::string ReadOpenRequestFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string bytes(static_cast<size_t>(MaxRequestBytes), '\0');
    in.read(bytes.data(), MaxRequestBytes);
    // A file shorter than the buffer ends the read in a failed state, so gcount tells how much
    // arrived.
    bytes.resize(static_cast<size_t>(in.gcount()));
    const size_t zero = bytes.find('\0');
    if (zero == std::string::npos)
        return {};
    bytes.resize(zero);
    return bytes;
}

void HandOverCommandLine(std::string_view commandLine, bool forward) {
    ProjectFileToOpen = CommandLineOpenValue(commandLine);
    std::error_code ec;
    ProjectFileToOpenExists = !ProjectFileToOpen.empty() && std::filesystem::exists(ProjectFileToOpen, ec);
    if (!forward)
        return;
    const std::string channel = FindRunningMainWindow();
    if (channel.empty())
        return;
    const uint32_t tick = platform::SystemTickMs();
    const std::string requestPath = GetOpenRequestFilePath(tick);
    // An empty name is sent too, as a file with just the zero byte. The file is written and closed
    // before the message names it.
    if (requestPath.empty() || !WriteRequestFile(requestPath, ProjectFileToOpen)) {
        LogPrintf("HandOver: cannot write the request file\r\n");
        return;
    }
    platform::SendInstanceRequest(channel, platform::UM_OPEN_PROJECT_REQUEST, 0, static_cast<intptr_t>(tick));
}
