#pragma once
// Opening documents and web addresses with the desktop's chosen program, and the registration of
// the project file type with the desktop.
//
// Nothing is ever run through a shell or as a command line made from text: documents and
// addresses go to xdg-open as one argument, whatever their name holds.
#include <string>
#include <vector>

// Starts the program argv[0] (looked up on PATH) with the given argument vector, without waiting
// for it; the child is reaped in the background. False when it could not be started.
bool StartProgramDetached(const std::vector<std::string>& argv);

// Opens a file or web address with the program the desktop associates with it (xdg-open).
// True when the opener was started; false (with the default beep) when it could not be.
bool LaunchByAssociation(const char* target);

// The argument vector LaunchByAssociation starts for a target; empty for an empty target.
std::vector<std::string> OpenerCommandFor(const std::string& target);

// Registers the project file type (*.PNJ) for the current user: a shared-mime-info package under
// $XDG_DATA_HOME/mime/packages and a desktop entry under $XDG_DATA_HOME/applications whose command
// passes the file as open=<path>. refreshDatabases runs update-mime-database and
// update-desktop-database when they exist. True when both files were written.
bool RegisterProjectFileType(bool refreshDatabases = true);

// Names of the registration files, for callers that remove them again.
inline constexpr const char* ProjectMimeType = "application/x-vkpnp-project";
inline constexpr const char* ProjectMimePackageFile = "vkpnp-project.xml";
inline constexpr const char* ProjectDesktopFile = "vkpnp.desktop";

// The Exec= text of the desktop entry for a program path.
std::string DesktopExecLineFor(const std::string& programPath);
