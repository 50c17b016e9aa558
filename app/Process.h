#pragma once
// The program's start-up road and the process-wide initialisation and teardown around the message
// loop.
#include <string>
#include <vector>

// Process-wide initialisation; does nothing when already done.
void ProcessInit();
// Process-wide teardown; does nothing unless ProcessInit ran.
void ProcessShutdown();
bool ProcessInitialised();

struct CommandLineOptions {
    bool simulate = false;   // --simulate: drive the simulated machine
    std::string projectFile; // a path, or the value of open="<file>"
};
// Reads the program's arguments (without the program name).
CommandLineOptions ParseCommandLine(const std::vector<std::string>& args);
// The command-line text the hand-over reads: open="<file>", empty without a file.
std::string MakeOpenCommandLine(const CommandLineOptions& options);

// The whole run of the program. Always 0.
int RunProgram(int argc, char** argv);
