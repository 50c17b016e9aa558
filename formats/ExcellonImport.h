#pragma once
// The logic of the drill import dialog: the number-format search over 216 candidates, the tool
// rows the user edits, and the final read with the chosen format. The dialog only mirrors this
// state in its controls.
#include "formats/Excellon.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One candidate of the format search: in, the format to try (absolute always 1); out, what the
// strict read made of the file with it.
struct DrillFormatTrial {
    uint8_t absolute = 1;
    uint8_t inch = 1; // the units of the first numbers (a body may switch after them)
    ZeroSuppression zeroMode = 0;
    int32_t integerDigits = 2;
    int32_t decimalDigits = 4;
    // Minimum and maximum centre X, then -(maximum centre Y) and -(minimum centre Y): Y down.
    double centreExtents[4] = {};
    int32_t hits = 0;
    int32_t longestDigitRun = -1;
    uint8_t success = 0;
};

// The board outline the holes should fit, inch, Y down (the board model's direction).
struct DrillBoardBox {
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// Candidates run millimetre then inch; zero mode none, 'L', 'T'; integer digits 0..5; decimal
// digits 1..6; the unit outermost.
inline constexpr int32_t kDrillFormatTrials = 216;
DrillFormatTrial DrillTrialAt(int32_t index);

// Reads the file (and the report, when named) with the trial's format; false when the file does
// not open or the parse fails.
bool EvaluateDrillFormat(std::string_view file, std::string_view report, DrillFormatTrial& trial,
                         DrillZeroSetReading zeroSet = DrillZeroSetReading::FromSetZero);
// True when a read's survey stands for a read of the file with any format: the read got through
// the file, began in absolute coordinates and kept its hits within the limit.
bool DrillSurveyStandsForReads(const DrillCoordinateSurvey& survey);
// The trial from one read's survey, as EvaluateDrillFormat would read it (the holes placed by
// increments or repeats to rounding); false when the survey cannot stand for a read.
bool SurveyDrillFormat(const DrillCoordinateSurvey& survey, DrillFormatTrial& trial);
// The same as if the numbers read in the stated units fromUnits (and zero rule fromZeros) had been
// read in toUnits (toZeros), the survey's codes of them (kOpen: as read).
bool SurveyDrillFormatRestated(const DrillCoordinateSurvey& survey, uint8_t fromUnits, uint8_t toUnits,
                               uint8_t fromZeros, uint8_t toZeros, DrillFormatTrial& trial);
// Every trial from the survey at once: a file with increments or repeats is gone through once per
// distinct way the trials scale its numbers, not once per trial.
bool SurveyDrillFormats(const DrillCoordinateSurvey& survey, std::span<DrillFormatTrial> trials);
// |H - F| + 10 D + 10 d (see the dialog's help); negative when the trial does not qualify.
double ScoreDrillFormat(const DrillFormatTrial& trial, const DrillBoardBox& box);
// The best-scoring trial (later wins a tie), or -1 when none qualifies.
int32_t ChooseDrillFormat(std::span<const DrillFormatTrial> trials, const DrillBoardBox& box);
// The format search on what a read of the file saw; trials the survey cannot stand for read the
// file themselves. -1 when nothing qualifies.
int32_t SearchDrillFormat(const DrillCoordinateSurvey& survey, std::string_view file, std::string_view report,
                          const DrillBoardBox& box, DrillFormatTrial* best,
                          DrillZeroSetReading zeroSet = DrillZeroSetReading::FromSetZero);
// The 216 trials on one read of the file (a read per trial only for files the survey cannot stand
// for), the choice and its log lines; -1 when nothing qualifies.
int32_t AutoDetectDrillFormat(std::string_view file, std::string_view report, const DrillBoardBox& box,
                              DrillFormatTrial* best);

// True when the reader's hole centres lie on the box (with a margin of a twentieth of its
// diagonal, at least 0.1 inch), or when there is nothing to compare.
bool DrillHitsOnBoard(const ExcellonReader& reader, const DrillBoardBox& box);
enum class DrillBoardFit { OnBoard, Fitted, Missed };
// The import's check of a drill read against the board: when the holes miss the board and the
// file sets a zero (G93) that another reading of it (the zero taken off, or left out) puts them on
// the board, the reader reads it that way and says so in its notes (OnBoard). Else, when the file
// left part of its format unstated, the format search fits the unstated part to the board and the
// reader's holes take that format (Fitted). Missed: the holes miss the board and no format puts
// them on it, or the file states its whole format (kept as stated), or the read is mirrored.
DrillBoardFit FitDrillFormatToBoard(ExcellonReader& reader, const DrillBoardBox& box);
// A file refused because its numbers have more digits than it was read with, where it states no
// digits (Allegro): the format search fits them to the board. True when a format puts the holes on
// it and the reader was read again with that format.
bool FitLongNumbersToBoard(ExcellonReader& reader, const DrillBoardBox& box);

struct DrillDiameterEntry {
    std::string text;
    double inch;
};
// The diameters offered: 59 inch entries, or 86 millimetre entries under metric display.
const std::vector<DrillDiameterEntry>& DrillDiameterList(bool metric);

struct DrillTypeEntry {
    const char* text;
    int32_t kind;
};
inline constexpr int32_t kDrillBitKind = 0x20000;
inline constexpr int32_t kRouterKind = 0x100000;
std::span<const DrillTypeEntry> DrillTypeTable();

// The format the dialog's controls show.
struct DrillImportFormat {
    bool inch = true;
    ZeroSuppression zeroMode = 0;
    bool absolute = true;
    int32_t integerDigits = 2; // 0..5
    int32_t decimalDigits = 4; // 0..6
    bool mirrorX = false;
    bool mirrorY = false;
};

class ExcellonImportModel {
public:
    // boardBox may be null (no format search then); initial is a reader the caller already holds
    // for this file, only read.
    ExcellonImportModel(std::string fileName, std::string reportName, const ExcellonReader* initial,
                        const DrillBoardBox* boardBox, bool automatic);

    // A fresh strict read of the file; rows, format and texts follow it.
    void LoadFile();
    // The format search; true when a trial was applied.
    bool AutoDetect();
    // Shows the trial's format and re-reads the rows with it (the model's reader stays).
    void ApplyFormat(const DrillFormatTrial& trial);
    // OK: the final lenient read with the shown format and the rows; the result.
    bool Confirm();
    // Automatic mode: detect and confirm when the first read reached an end code. True when the
    // dialog should close.
    bool RunAutoImport();
    // "Drill defs": reads a report into the model's reader.
    bool ReadReport(const std::string& path);

    // Rows: 0 is the grid's header row.
    int32_t RowCount() const { return int32_t(rows_.size()); }
    const DrillTool& Row(int32_t row) const { return rows_[size_t(row)]; }
    int32_t ColumnCount() const { return columns_; }
    void SetRowDiameter(int32_t row, const std::string& text);
    void SetRowType(int32_t row, const std::string& text);
    void SetRowComment(int32_t row, const std::string& text);
    void SetRowZ(int32_t row, const std::string& text);
    std::string CellText(int32_t row, int32_t column) const;
    // The first and second header line of a column.
    std::string HeaderText(int32_t column, int32_t line) const;
    std::string DiameterText(int32_t row) const;

    DrillImportFormat format;
    bool reportPageVisible = false;
    std::string drillText, reportText;
    bool autoDetectEnabled() const { return boxGiven_; }
    bool drillDefsEnabled() const { return initialGiven_; }
    bool automatic() const { return automatic_; }
    const std::string& fileName() const { return fileName_; }
    const std::string& reportName() const { return reportName_; }
    const std::string& folder() const { return folder_; }
    ExcellonReader* reader() { return reader_.get(); }
    // The caller keeps the reader after OK; the model forgets it.
    std::unique_ptr<ExcellonReader> TakeReader() { return std::move(reader_); }
    uint8_t result = 0;

private:
    void RowsFromTools(const KeyedArray* tools);
    void UpdateColumns();
    void FormatFromReader(const ExcellonReader& r);
    void InsertRows(ExcellonReader& r) const;

    std::string fileName_, reportName_, folder_;
    std::unique_ptr<ExcellonReader> reader_;
    std::vector<DrillTool> rows_;
    int32_t columns_ = 4;
    bool boxGiven_ = false;
    DrillBoardBox box_;
    bool automatic_ = false;
    bool initialGiven_ = false;
};
