#pragma once
// The dispenser's tool table (8 needles x 8 tools), its persistence in section "Dispenser" of the
// main settings file, the work list that one dispensing pass uses, and the texts of the tool
// list's editors. The table and the work list themselves live in board/DeskGlobals.h, where the
// layer drawing reads them. UI thread, except the set-up block values marked atomic.
#include "board/DeskGlobals.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int32_t kDispenserNeedles = 8;
inline constexpr int32_t kDispenserToolsPerNeedle = 8;
inline constexpr int32_t kDispenserAlgorithmBasic = 16;
inline constexpr int32_t kDispenserAlgorithmAdvanced = 31;
inline constexpr double kDispenserMaxDiameter = 0.16;  // inch
inline constexpr double kDispenserMinDiameter = 0.003; // inch
inline constexpr double kDispenserNearDuplicate = 0.001;
inline constexpr int32_t kDispenserRepeat = 1; // test dots per tool in a row
inline constexpr int32_t kDispenserPasses = 3; // rows of the test pattern

// Where the needle sits relative to the spindle (inch) and whether a dispenser is fitted; the
// controller link writes them from its own thread when it has read the set-up block.
extern std::atomic<double> NeedleToSpindleX;
extern std::atomic<double> NeedleToSpindleY;
extern std::atomic<bool> DispenserPresent;
// Raised by the set-up wizard and its reset commands; settings are written only when not 0.
extern int32_t DispenserSettingsChangeCounter;

// The set-up state that the program writer and the wizard share (zeroed by CloseDispenserSetup).
struct DispenserSetupState {
    bool surfaceKnown = false;
    double surfaceZ = 0; // machine Z of the surface, inch
    int32_t wizardNeedle = 0;
    int32_t step = 0;
    bool stepDone = false;
    // The camera point N1.1 was left at (desk inch, taken on a homed machine): the corner of the
    // test area every calibration of the needle lays its dots from, wherever the head stands then.
    bool testAreaKnown = false;
    double testAreaX = 0, testAreaY = 0;
};
extern DispenserSetupState DispenserSetup;

// The built-in parameters of tool t (0..7): enabled, not processed, no diameter.
DispenserTool DefaultDispenserTool(int32_t tool);
// Table entries and work-list slots first..63 take the defaults (slots disabled).
void ResetDispenserToolsFrom(int32_t first);
// Every entry and slot to the defaults; the surface is no longer known.
void ResetDispenserTools();

// Margin, duration, distance and distance+ of all 64 entries from section "Dispenser".
void LoadDispenserToolSettings();
// Writes them (and the needle offset, "Repeat", "Passes") when the change counter is not 0.
void SyncDispenserSettings();

// The largest dot needle n may make: 0.001 in below the smallest calibrated enabled dot of the
// needles before it, starting from 0.162 in.
double NeedleMaxDiameter(int32_t needle);
// A tool of the needle that can dispense: enabled, not processed, diameter within limits.
bool NeedleHasUsableTool(int32_t needle, double maxDiameter);

// Rebuilds the work list for the needle; returns the end slot. Over all needles the entries of
// the earlier needles are marked processed and the list is sorted by diameter, largest first
// (a stable sort: of two near-duplicates the one earlier in the table survives). Entries that do
// not fit below slot 64 are dropped and logged. Each slot's `index` is the table entry it came from.
int32_t BuildDispenserWorkList(int32_t needle, bool singleNeedle, int32_t algorithmCode);

// The five editors of a tool row.
enum class DispenserField { Diameter, Margin, Duration, Distance, DistancePlus };
// The leading decimal number of an editor's text (at most 255 characters), '.' as the decimal
// point whatever the locale; 0 when there is none.
double EditorNumber(std::string_view text);
// The stored value of an editor's text (inch, percent, seconds), limited as the field requires.
double ParseDispenserField(DispenserField field, std::string_view text, bool millimetres);
// The text that shows a stored value.
std::string FormatDispenserField(DispenserField field, double value, bool millimetres);
// A length as the list shows it: "%.3f mm" or "%.1f mil".
std::string FormatDispenserLength(double inch, bool millimetres);
// Reads the value from text into the entry's field.
void SetDispenserField(DispenserTool& tool, DispenserField field, double value);
double GetDispenserField(const DispenserTool& tool, DispenserField field);
