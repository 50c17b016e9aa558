#pragma once
// The settings dialog's logic: the display panels it offers for the screen resolution, the screen
// resolution rule, the colour profile's file, the system report and the page list's line break.
#include <array>
#include <string>
#include <string_view>

struct MonitorRow {
    double diagonalInch;
    int width, height;
    bool wide;
    const char* name;
};
extern const std::array<MonitorRow, 44> MonitorTable;

// Dots per inch of a row, rounded to one decimal.
double MonitorRowDpi(const MonitorRow& row);
// "%3.1fin %ix%i %s %s".
std::string MonitorRowText(const MonitorRow& row);
// The row to select for the screen and the current resolution: the last matching all three, else
// the first with the resolution, else the first with the screen's size; -1 when none.
int SelectMonitorRow(int screenWidth, int screenHeight, double dpi);
// The resolution text at close: a number of 12..960 that differs from `current` is taken.
double TakeScreenDpi(std::string_view text, double current);

// The colour profile's file for a typed name: file-safe characters, ".cpf"; empty for an empty
// name or one that names no single file.
std::string ColorProfileFileName(std::string_view typed);
// Saves the active colour map as the typed profile; true with `current` = the file-safe name as
// typed (at most 63 characters) when the file was written.
bool SaveColorProfile(std::string_view typed, std::string& current);

// The system report's lines after the controller's: OS, CPU, CPU id, rights, computer, memory and
// the data folder. The roots let tests read a fake /proc and /etc.
std::string BuildSystemInfoText(const std::string& controllerReport, const std::string& procRoot = "/proc",
                                const std::string& etcRoot = "/etc");

// A page list text too wide for its list: split at the first comma from a third of its length on
// (second line after the comma and the character behind it); no comma: all on the second line.
std::array<std::string, 2> SplitListText(std::string_view text);
