#pragma once
// The project file named on the command line: kept for the main window, or handed to the running
// instance when this one is a second start.
#include <string>
#include <string_view>

// The project file to open after start, and whether it existed when it was taken (UI thread).
extern std::string ProjectFileToOpen;
extern bool ProjectFileToOpenExists;

// A project handed over by a second start, opened on the next main timer tick (UI thread).
struct PendingOpenProject {
    std::string path;
    bool pending = false; // the file existed when the request was read
    uint32_t request = 0; // the request file's number, 0 for none
};
extern PendingOpenProject PendingOpen;

// Paths longer than this are cut.
inline constexpr size_t MaxProjectPathChars = 260;

// The value of key "open" in `open="<file>"` (key in any letter case, value up to the next double
// quote) within the first 291 characters; bytes 0x01 (a quoted apostrophe) become apostrophes and
// the value is cut to 260 characters. Empty when there is none.
std::string CommandLineOpenValue(std::string_view commandLine);

// Takes the project file from the command line. With forward set it also hands the file to the
// running main window: the name (with its terminating zero) goes into the request file
// "<work folder>/~<tick>.opn" and the window is sent UM_OPEN_PROJECT_REQUEST with lParam = tick.
void HandOverCommandLine(std::string_view commandLine, bool forward);

// The message for a project file that does not exist or cannot be opened for reading:
// "File '<path>'\nNot Found!"; empty when the file opens (or no file is named).
std::string ProjectFileOpenError(const std::string& path);

// Name of the request file of a tick count: "~%X.opn".
std::string OpenRequestFileName(uint32_t tick);
// "<work folder>/~%X.opn"; empty when the work folder is unknown.
std::string GetOpenRequestFilePath(uint32_t tick);
// Removes a request file, read-only or not.
void RemoveOpenRequestFile(uint32_t tick);
// Reads the file name out of a request file; empty when unreadable.
std::string ReadOpenRequestFile(const std::string& path);
