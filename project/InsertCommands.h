#pragma once
// Small standard objects put on the board at a desk point: a drill hole, a round through-hole pad,
// a fiducial target (a file of the "Fiducial" folder or a drawn mark) and a vector text. Each
// insert writes a tiny Excellon or Gerber file into the temporary work folder and hands it to the
// layer import. No widgets: the window supplies its undo step and import through InsertHost.
#include "project/LayerImport.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class ProjectObject;

// Inserts refuse when the project holds this many objects.
inline constexpr int32_t kMaxInsertObjects = 4080;
// "No position" for InsertVectorTextObject.
inline constexpr double kNoInsertPosition = -1.2345e23;
// Undo kinds of the inserts.
inline constexpr int kUndoInsertHole = 9, kUndoInsertPad = 10, kUndoInsertVectorText = 13;

// ---- the generated files
std::string HoleFileContent(double diameterInch);
std::string PadFileContent(double padInch);
std::string TargetMarkFileContent(double sizeInch, double angleDeg);
// A new file path in the temporary work folder: the caption (e.g. "Hole C-0.031") followed by a
// unique number, so that inserts of sizes that print alike keep their own files.
std::string InsertFilePath(std::string_view caption);

struct InsertHost {
    // Records the undo step of the kind; may be unset.
    std::function<void(int kind)> pushUndo;
    // Runs the layer import; unset: ImportLayerSet without a window.
    std::function<bool(LayerImportSet& set)> import;
};

// Desk coordinates in inch, Y counted from the top of the desk picture.
bool InsertHoleAt(const InsertHost& host, double radius, double x, double y);
bool InsertThroughHolePadAt(const InsertHost& host, double holeRadius, double padDiameter, double x,
                            double y);
bool InsertTargetFileAt(const InsertHost& host, const std::string& path, double x, double y);
bool InsertTargetMarkAt(const InsertHost& host, double size, double angle, double x, double y);
// A vector text file as a new object at (x, y) inch (both kNoInsertPosition: centred on the
// usable desk); side 0 top, 1 bottom. Null when the text does not load or the list is full.
ProjectObject* InsertVectorTextObject(const std::string& file, double x, double y, int32_t side);

// Clears "UseOrigin" for an insert; nested suspensions keep the first saved value.
void SuspendUseOrigin();
void RestoreUseOrigin();

// ---- the dialogs' lists and values
// The standard drill diameters from 0.008 inch up (53).
std::vector<double> InsertDrillDiameters();
// The pad diameters of the through-hole dialog (28).
std::vector<double> InsertPadDiameters();
// "%.4f mm" (metric) or "%.2f mil" of a length in inch.
std::string FormatInsertLength(double inch, bool metric);
// The leading number of a typed length in mil (millimetres converted with metric display).
double ParseInsertLengthMil(std::string_view text, bool metric);
inline constexpr double kHoleMinMil = 2.999, kHoleMaxMil = 250.000001;
inline constexpr double kPadMinMil = 2.999, kPadMaxMil = 2500.00001;

// The through-hole dialog's result from the typed texts and the initial sizes (inch).
struct ThroughHoleChoice {
    double hole = 0, pad = 0;
};
ThroughHoleChoice ResolveThroughHole(std::string_view holeText, std::string_view padText, double hole0,
                                     double pad0, bool metric);
// The hole dialog's result: the typed hole (inch) or the initial one outside the limits.
double ResolveHole(std::string_view holeText, double hole0, bool metric);

// The breakout tab sizes (mil) and their texts ("%.1f mil" or "%.3f mm").
std::vector<double> BreakoutTabSizesMil();
std::string FormatBreakoutTab(double mil, bool metric);
// The typed tab size in inch; false when outside 0.001 .. 0.5 inch.
bool ParseBreakoutTab(std::string_view text, bool metric, double& inch);

// Base names of the fiducial target files: "*.VKF" files (not folders) of 10 to 8000 bytes with a
// non-empty base name, in the listing's order.
std::vector<std::string> ListTargetFiles(const std::string& folder);
// The program's "Fiducial" folder.
std::string FiducialFolder();
// The entry to select for the last target (base name, letter case ignored); 0 when none matches.
int SelectTargetEntry(const std::vector<std::string>& names, const std::string& lastTarget);
