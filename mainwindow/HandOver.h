#pragma once
// The project file named on the command line: kept for the main window, or handed to the running
// instance when this one is a second start.
#include <string>
#include <string_view>

// The project file to open after start, and whether it existed when it was taken (UI thread).
extern std::string ProjectFileToOpen;
extern bool ProjectFileToOpenExists;

// The value of key "open" in `open="<file>"` (key in any letter case, value up to the next double
// quote); empty when there is none.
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
// Reads the file name out of a request file; empty when unreadable.
std::string ReadOpenRequestFile(const std::string& path);
