#pragma once
// The ODB++ job reader: splits a job's text files into lines and tokens, reads the symbol table,
// user symbols and features, and converts one file per call (OdbConverter::ConvertLayer) into an
// RS-274X layer, a plated or non-plated Excellon file, a placement list, or the package list that
// footprint drawing uses (import/odb/OdbPackages.h).
//
// ODB++ attributes are optional: a record's values end at the first ';', and what follows it (or a
// further token) is the record's attribute text.
#include "geometry/polygon/PolygonTypes.h"
#include "import/odb/OdbPackages.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace odb {

enum class ConvertMode : int { Gerber = 1, DrillPlated = 2, DrillNonPlated = 3, Placement = 4, Packages = 5 };

// One line of a job file with the token cursor of the reader.
struct TokenLine {
    static constexpr size_t kMaxLength = 255;
    std::string_view text; // cut at kMaxLength
    size_t cursor = 0;

    // The next space-separated token; false (and empty) when it is missing or empty.
    bool Read(std::string_view& token);
    bool ReadDouble(double& value);
    bool ReadInt(int& value);
    // The record's attribute text: what follows ';' in the last token read, else the next token
    // (without a leading ';'); empty when there is none.
    std::string ReadAttributes(std::string_view lastToken);
};

// Value of a token up to its first ';'.
std::string_view TokenValue(std::string_view token);

// Splits text at CR/LF into lines cut at TokenLine::kMaxLength.
std::vector<std::string_view> SplitLines(std::string_view text);

enum SymbolKind : int {
    SymRect = 1,
    SymSquare = 2,
    SymRound = 3,
    SymOval = 4,
    SymDonut = 5,
    SymOctagon = 6,
    SymDiamond = 7
};

struct SymbolRecord {
    int dcode = 0;
    int kind = 0;
    int count = 0;
    double values[5] = {};
    char prefix[5] = {};
};

// Fills kind, count, values and prefixes from a standard symbol name ("rect20x10xr2", "r10");
// false for any other name. Values are in job units (thousandths of the unit in the name).
bool ParseStandardSymbol(std::string_view name, SymbolRecord& record);

// A user symbol name may only name a folder inside the symbols folder.
bool IsSafeSymbolName(std::string_view name);

struct FeatureIndexRecord {
    int kind = 0; // 1 line, 2 pad, 3 arc, 4 text, 5 barcode, 6 surface
    int first = 0, last = 0;
    bool done = false;
    int holes = 0, islands = 0;
    bool negative = false; // a surface that clears
};

// One record of a user symbol's surfaces, in the unit of the symbol's own file.
struct SymbolStreamRecord {
    int type = 0; // 1 surface start, 2 surface end, 3 polygon start, 4 arc, 5 segment, 6 polygon end
    double v[4] = {};
    bool flag = false; // polarity (1), island (3), counter-clockwise (4)
};

struct UserSymbol {
    std::vector<SymbolStreamRecord> records;
    double inchPerUnit = 1.0;
};

struct RotatedPadAperture {
    int symbol = 0;
    int orientation = 0;
    double angle = 0;
    int dcode = 0;
};

struct DrillRecord {
    double xs = 0, ys = 0, xe = 0, ye = 0;
    int symbol = 0;
    int orientation = 0;
    std::string attributes;
    bool slot = false;
    bool plated = false;
};

class OdbConverter {
public:
    OdbConverter();
    ~OdbConverter();
    OdbConverter(const OdbConverter&) = delete;
    OdbConverter& operator=(const OdbConverter&) = delete;

    // A converter holding the packages of a package file ("eda/data" or its ".eda" copy); null when
    // the file cannot be read or holds no record.
    static std::unique_ptr<OdbConverter> CreateFromPackageFile(const std::string& path);

    // Converts one file. outputPath empty: nothing is written (packages mode). True when the mode
    // produced something and, with an output path, the file was written.
    bool ConvertLayer(const std::string& inputPath, const std::string& outputPath,
                      const std::string& layerName, ConvertMode mode);
    // The same on text already in memory (fuzzing, tests); the result text in Output().
    bool ConvertText(std::string_view text, const std::string& layerName, ConvertMode mode);
    void Reset();

    const std::string& Output() const { return out_; }
    // Why the last conversion was refused although the file was read (a coordinate the output
    // format cannot hold); empty otherwise.
    const std::string& LastError() const { return error_; }
    void SetUserSymbolFolder(std::string folder) { symbolFolder_ = std::move(folder); }
    const std::string& PackageDataPath() const { return packageDataPath_; }
    void SetPackageDataPath(std::string path) { packageDataPath_ = std::move(path); }

    // Packages (packages mode).
    const std::vector<OdbPackage>& Packages() const { return packages_; }
    // Index of the first package whose name equals name ignoring ASCII case; -1 when none.
    int FindPackage(std::string_view name) const;

    // The unit (true inch) that converting text in mode leaves on a converter that starts in the
    // given unit: what the next file of a job is read in when it has no unit line.
    static bool UnitAfter(std::string_view text, ConvertMode mode, bool inch);

    bool inch() const { return inchPerUnit_ == 1.0; }
    double InchPerUnit() const { return inchPerUnit_; }
    void SetUnits(bool inch);

private:
    // Reader (OdbConverter.cpp)
    bool TryUnitLine(std::string_view line, bool featuresFile);
    void ReadSymbolTableLine(TokenLine& line);
    bool LoadUserSymbol(std::string_view name, UserSymbol& out);
    void BuildFeatureIndex(const std::vector<std::string_view>& lines);

    // Gerber layer writer (OdbGerberWriter.cpp)
    bool WriteGerberLayer(const std::vector<std::string_view>& lines, const std::string& title);
    void WriteGerberHeader(const std::string& title);
    void WriteApertureDefinition(SymbolRecord record, int orientation, double angle);
    void SelectAperture(int dcode);
    void SetPolarity(int polarity);
    // "G01", the coordinates that differ from the last position, and the operation; nothing when
    // neither differs.
    void AppendLinear(double x, double y, std::string_view operation);
    void GerberMoveTo(double x, double y);
    void GerberDrawTo(double x, double y);
    void FlashAt(double x, double y, int polarity);
    void WriteLineRecord(TokenLine& line);
    void WriteArcRecord(TokenLine& line);
    void WritePadRecord(TokenLine& line, int pass);
    void DrawUserSymbol(double x, double y, const RotatedPadAperture& pad, const UserSymbol& symbol,
                        bool positive);
    void StartSurface(TokenLine& line);
    void CollectSurfaceLine(TokenLine& line, std::string_view record);
    void AddContourPoint(double x, double y);
    void AddArcPoints(double xs, double ys, double xe, double ye, double xc, double yc, bool ccw);
    void CloseContour();
    // Writes the collected surface contours as regions by nesting level; inverted: clear where
    // they cover (a negative surface), dark in their holes.
    void WriteSurfaces(bool inverted = false);
    void WriteRegion(const VkVCalcBIB::IntPath& path, int polarity);
    // A coordinate in job units as millionths of an inch; 0 and the layer refused when the written
    // format (two integer digits of inch) cannot hold it.
    int64_t Coord(double v);
    // False, and the layer refused with the reason, for a coordinate the format cannot hold. A
    // value well inside the range needs no rounding to tell (every contour point is tested).
    bool FitsFormat(double v) {
        return std::fabs(v * inchPerUnit_ * 1000000.0) < kMostMillionths - 1 || FitsFormatRounded(v);
    }
    bool FitsFormatRounded(double v);
    // Two integer and six decimal digits of inch (%FSLAX26Y26, Excellon 2:5 within it).
    static constexpr double kMostMillionths = 99999999.0;

    // Drill and placement writers (OdbDrillPlacement.cpp)
    bool WriteDrillFile(const std::vector<std::string_view>& lines, bool plated);
    bool WritePlacementList(const std::vector<std::string_view>& lines, const std::string& layerName);
    bool IsPlatedAttribute(std::string_view attributes) const;

    // Packages (OdbPackages.cpp)
    bool ReadPackages(const std::vector<std::string_view>& lines);

    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    ConvertMode mode_ = ConvertMode::Gerber;
    std::string out_;
    std::string error_;
    size_t lineNumber_ = 0; // 0-based line of the record being converted
    double lastX_ = -1e20, lastY_ = -1e20;
    double inchPerUnit_ = 1.0;
    double milPerUnit_ = 1000.0;
    int lastDcode_ = -1;
    int polarity_ = -1;
    double contourStartX_ = 0, contourStartY_ = 0;
    std::vector<FeatureIndexRecord> features_;
    std::map<int, bool> definedApertures_;
    std::vector<DrillRecord> drillRecords_;
    std::map<int, int> drillTools_; // tool number -> symbol number
    std::string platedPattern_ = "1=0";
    int symbolSurfacePolarity_ = 1;
    std::map<int, PackageHeader> packageNames_; // package index + 1
    std::map<int64_t, RotatedPadAperture> rotatedPads_;
    std::map<int, SymbolRecord> standardSymbols_;
    int nextDcode_ = 10;
    std::string symbolFolder_;
    std::map<int, UserSymbol> userSymbols_;
    int symbolDepth_ = 0; // user symbols loading user symbols
    double placeX_ = 0, placeY_ = 0, placeCos_ = 1, placeSin_ = 0, placeMirror_ = 1;
    std::vector<OdbPackage> packages_;
    std::string packageDataPath_;
    VkVCalcBIB::IntPath contour_;
    VkVCalcBIB::IntPaths contours_;
    double lastContourX_ = 0, lastContourY_ = 0;
};

// Extension of a layer name (".GTL" for "top_layer", ".GM3" for "mechanical_3"); empty when the name
// is not in the table.
std::string OdbLayerExtension(std::string_view layerName);

// What a converted file is for on the board.
enum class OdbFileRole {
    None,
    TopCopper,
    BottomCopper,
    TopMask,
    BottomMask,
    TopSilk,
    BottomSilk,
    TopPaste,
    BottomPaste,
    Outline,
    Drill,
    Placement,      // the top side's components
    BottomPlacement // the bottom side's
};

// The role of a layer named as in the layer-name table ("top_layer", "mechanical_1"); None else.
OdbFileRole OdbLayerNameRole(std::string_view layerName);

struct OdbWrittenFile {
    std::string path;
    OdbFileRole role = OdbFileRole::None;
};

struct OdbConversion {
    std::string step;                  // the step converted (its folder's name); empty without steps
    std::vector<OdbWrittenFile> files; // in the order written
    std::vector<std::string> problems; // layers refused, each with the reason
};

// The steps of the job below jobFolder: those of its matrix in column order that have a folder,
// else the folders of its "steps" folder by name. Empty when the job has no "steps" folder.
std::vector<std::string> OdbJobSteps(const std::string& jobFolder);

// What one step holds, for the operator who picks a step: a job's steps are stages of the same
// board (as read in, edited, panelized) and only some carry the drill and placement data.
struct OdbStepSummary {
    std::string name;    // the step folder's name, as OdbJobSteps gives it
    int layers = 0;      // layer folders with a features file (those a conversion reads)
    int emptyLayers = 0; // of them, those without a feature (placement layers not counted)
    int drillHoles = 0;  // pads of its drill layers
    int parts = 0;       // components of its placement layers
};
// The steps of OdbJobSteps, each with what it holds.
std::vector<OdbStepSummary> OdbJobStepSummaries(const std::string& jobFolder);
// One line for the step question: "edit: 11 layers (1 empty), 25 drill holes, no placement data".
std::string OdbStepSummaryText(const OdbStepSummary& step);

// Converts one step of the job below jobFolder into targetFolder (which must exist): one Gerber
// file per layer, plated and non-plated Excellon files per drill layer, a placement list with a
// ".eda" package copy per component layer. step names a step folder (any case); empty takes the
// job's first step (OdbJobSteps). A job without steps converts the first "layers" folder found.
// Each file gets the role its layer's type and side in the job's matrix give it (or, for a layer
// the matrix does not list as a board layer, its name). True when at least one file was written.
bool ODB2Gerber(const std::string& jobFolder, const std::string& targetFolder, const std::string& step,
                OdbConversion& conversion);
// The job's first step; filesWritten counts the files.
bool ODB2Gerber(const std::string& jobFolder, const std::string& targetFolder, int* filesWritten = nullptr);

} // namespace odb
