/*
 * Reads a directory into plain records, puts them in order and answers a file browser's questions
 * about parent folders, sizes, times and typed letters, with no widget involved. A caller lists a
 * folder, sorts the records in place and then works with them by index, so a type-ahead result
 * holds just for the order it was computed on. Nothing is remembered between calls: the
 * recent-folders list belongs to the caller, and its file is rewritten whole when the list
 * changes. Directory errors are taken as error codes, so an unreadable folder still gives a usable
 * list.
 */
#include "viewer/FileListing.h"

#include "base/TextTime.h"

#include <QCollator>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The dot stays in the result: "top.gbr" gives ".GBR". A name without a dot gives an empty string,
// which sorts before the others, and ".profile" counts as extension from its first character.
std::string UpperExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    // toupper is undefined for negative values, and a plain char may be negative for UTF-8 bytes,
    // hence the cast to unsigned char first.
    for (char& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// stat follows symbolic links, so a link to a folder passes. Read permission is needed to list the
// names and search permission to reach the files behind them, so both are asked for.
bool IsOpenableFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(path.c_str(), R_OK | X_OK) == 0;
}

} // namespace

std::vector<DirEntry> ListDirectory(const std::string& folder) {
    std::vector<DirEntry> out;
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? "/" : folder, ec);
    const bool root = folder.empty() || folder == "/";
    if (ec) {
        if (!root)
            out.push_back({"..", true, 0, 0});
        return out;
    }
    // The iterator itself skips "." and "..", so the way up is added by hand, before the entries
    // found.
    if (!root)
        out.push_back({"..", true, 0, 0});
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        DirEntry e;
        e.name = it->path().filename().string();
        struct stat st {};
        // As stat follows links, a link to a folder is listed as a folder. A dangling link fails
        // here and keeps size and time 0.
        if (::stat(it->path().c_str(), &st) == 0) {
            e.isDir = S_ISDIR(st.st_mode);
            e.size = e.isDir ? 0 : static_cast<uint64_t>(st.st_size);
            e.mtime = st.st_mtime;
        } else {
            // The overload with an error code gives false on failure instead of throwing, so one
            // bad entry does not end the listing.
            std::error_code dirEc;
            e.isDir = it->is_directory(dirEc);
        }
        out.push_back(std::move(e));
    }
    return out;
}

void SortEntries(std::vector<DirEntry>& entries, int32_t column, bool ascending) {
    if (column < kSortName || column > kSortExt)
        column = kSortName;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Digit runs compare by value: "L2" comes before "L10".
    collator.setNumericMode(true);
    collator.setIgnorePunctuation(true);
    // Names compared by the word sort; ties on the raw bytes keep the order total.
    auto names = [&](const DirEntry& a, const DirEntry& b) {
        const int c = collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name));
        return c != 0 ? c : a.name.compare(b.name);
    };
    auto ascendingLess = [&](const DirEntry& a, const DirEntry& b) {
        if (a.isDir != b.isDir)
            return a.isDir;
        // For the name column c stays 0, so the order comes from the name comparison below, which
        // is also the tie-break for the other columns.
        int c = 0;
        switch (column) {
        case kSortDate:
            c = a.mtime < b.mtime ? -1 : (a.mtime > b.mtime ? 1 : 0);
            break;
        case kSortSize:
            c = a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
            break;
        case kSortExt:
            c = UpperExtension(a.name).compare(UpperExtension(b.name));
            break;
        default:
            break;
        }
        if (c == 0)
            c = names(a, b);
        return c < 0;
    };
    // Descending swaps the arguments instead of negating the result: negated, two equal entries
    // would each come before the other, which std::stable_sort does not allow.
    if (ascending)
        std::stable_sort(entries.begin(), entries.end(), ascendingLess);
    else
        std::stable_sort(entries.begin(), entries.end(),
                         [&](const DirEntry& a, const DirEntry& b) { return ascendingLess(b, a); });
}

std::string ParentFolder(const std::string& folder) {
    if (folder.empty() || folder == "/")
        return {};
    std::string f = folder;
    // Trailing slashes go first; otherwise "/a/b/" would give "/a/b", the folder itself, instead
    // of "/a".
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    const size_t slash = f.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : f.substr(0, slash);
}

// A typed file path works too: "/data/top.gbr" is no folder, so its parent "/data" is returned.
std::string EnterableFolder(const std::string& typed) {
    if (IsOpenableFolder(typed))
        return typed;
    const std::string parent = ParentFolder(typed);
    return IsOpenableFolder(parent) ? parent : std::string();
}

std::vector<std::string> LoadRecentFolders(const std::string& file) {
    std::vector<std::string> list;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (list.size() < static_cast<size_t>(kRecentFolders) && std::getline(in, line)) {
        // AddRecentFolder ends its lines with CR LF and the stream is binary, so the CR arrives
        // here and must go before the path is usable.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            list.push_back(line);
    }
    return list;
}

bool AddRecentFolder(const std::string& file, std::vector<std::string>& list, const std::string& folder,
                     const std::string& dataFolder) {
    if (folder.empty())
        return false;
    // The added slash keeps the test to whole folder names: with "/data" as data folder, "/data/x"
    // is refused but "/database" is accepted.
    if (!dataFolder.empty() && (folder == dataFolder || folder.rfind(dataFolder + "/", 0) == 0))
        return false;
    if (!list.empty() && EqualNoCase(list.front(), folder))
        return false;
    // Spellings that differ just in letter case count as the same folder, so the older one is
    // dropped before the new one goes in front.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::string& s) { return EqualNoCase(s, folder); }),
               list.end());
    list.insert(list.begin(), folder);
    if (list.size() > static_cast<size_t>(kRecentFolders))
        list.resize(kRecentFolders);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const std::string& s : list)
        out << s << "\r\n";
    return static_cast<bool>(out);
}

std::string FileSizeKbText(uint64_t bytes) {
    // The remainder decides the extra KB: 1024 bytes give 1, 1025 give 2. Adding 1023 before
    // dividing could overflow near the top of the range.
    return std::to_string(bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0)) + " KB";
}

std::string FormatFileTime(int64_t seconds, bool utc) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (utc)
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
    char buf[40];
    // tm_mon counts from 0 and tm_year from 1900, hence the two additions.
    std::snprintf(buf, sizeof buf, "%02i-%02i-%04i %02i:%02i:%02i", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::vector<std::string> TextEditorCommand(const std::string& path, const char* visual) {
    if (path.empty())
        return {};
    // The program and the path are separate elements, so a path with spaces stays one argument. A
    // $VISUAL that is set but empty counts as unset.
    return {visual != nullptr && *visual != '\0' ? std::string(visual) : std::string("xdg-open"), path};
}

int TypeAheadMatch(const std::vector<DirEntry>& entries, int selected, const std::string& typed) {
    const int n = static_cast<int>(entries.size());
    if (typed.empty() || n == 0)
        return -1;
    const auto begins = [&](const std::string& name) {
        return name.size() >= typed.size() &&
               MemEqualNoCase(name.data(), typed.data(), int64_t(typed.size()));
    };
    const bool hasSelection = selected >= 0 && selected < n;
    // With 5 entries and row 3 selected the search visits 4, 0, 1, 2; with no valid selection it
    // visits all 5 from row 0.
    const int first = hasSelection ? selected + 1 : 0;
    // The selected entry itself is not a match.
    for (int k = 0; k < (hasSelection ? n - 1 : n); ++k) {
        const int i = (first + k) % n;
        if (begins(entries[size_t(i)].name))
            return i;
    }
    return -1;
}
