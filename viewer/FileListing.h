#pragma once
// The file side of the Gerber browser without its window: one record per directory entry, the
// four sort orders, the parent-folder rule and the recent-folders file.
#include <cstdint>
#include <string>
#include <vector>

struct DirEntry {
    std::string name;
    bool isDir = false;
    uint64_t size = 0;
    int64_t mtime = 0; // seconds since the epoch; 0 unknown
    bool operator==(const DirEntry&) const = default;
};

enum SortColumn : int32_t { kSortName = 0, kSortDate = 1, kSortSize = 2, kSortExt = 3 };

// The folder's entries ("." left out, ".." kept); an unreadable folder gives a single "..".
// A root ("/") gives no "..".
std::vector<DirEntry> ListDirectory(const std::string& folder);
// Folders before files when ascending; every descending order is the exact reverse.
void SortEntries(std::vector<DirEntry>& entries, int32_t column, bool ascending);
// The folder above (without trailing '/'); "/" for a folder directly below the root; empty for
// the root itself.
std::string ParentFolder(const std::string& folder);
// A typed folder that cannot be opened falls back to its parent; empty when neither opens.
std::string EnterableFolder(const std::string& typed);

inline constexpr int32_t kRecentFolders = 22;
std::vector<std::string> LoadRecentFolders(const std::string& file);
// Puts the folder first (moving it when listed further down) and rewrites the file; nothing when
// empty, already first, or inside `dataFolder`. False when nothing was written.
bool AddRecentFolder(const std::string& file, std::vector<std::string>& list, const std::string& folder,
                     const std::string& dataFolder);

// The size column's text in whole KB, rounded up: a file of a few bytes is "1 KB", only an empty
// one "0 KB".
std::string FileSizeKbText(uint64_t bytes);

// "DD-MM-YYYY hh:mm:ss" of a time in local time or UTC.
std::string FormatFileTime(int64_t seconds, bool utc);

// The command that shows a text file: $VISUAL (as given, one program) or xdg-open, with the path as
// its own argument.
std::vector<std::string> TextEditorCommand(const std::string& path, const char* visual);

// The type-ahead search: the first entry after `selected` (then from the top up to it) whose name
// begins with `typed`, ASCII letter case ignored; -1 when none or nothing was typed.
int TypeAheadMatch(const std::vector<DirEntry>& entries, int selected, const std::string& typed);
