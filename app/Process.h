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
    bool simulate = false;     // --simulate: drive the simulated machine
    bool help = false;         // --help, -h: print the usage text and end
    bool version = false;      // --version: print the version and end
    std::string unknownOption; // the first "--" option the program does not know
    std::string projectFile;   // a path, or the value of open="<file>"
};
// Reads the program's arguments (without the program name). Options with one dash are Qt's and
// are left to it.
CommandLineOptions ParseCommandLine(const std::vector<std::string>& args);
// The usage text --help prints.
std::string CommandLineUsage();
// Answers --help, --version and unknown options before anything starts: true with the exit code
// when the program is to end at once (the text goes to `out`, an error's to `err`).
bool AnswerCommandLine(const CommandLineOptions& options, std::string& out, std::string& err, int& exitCode);
// The command-line text the hand-over reads: open="<file>", empty without a file.
std::string MakeOpenCommandLine(const CommandLineOptions& options);

// The whole run of the program: 0, or 2 for an unknown option.
int RunProgram(int argc, char** argv);
