#pragma once
// A CAM350 text export converted into one RS-274X file per export layer and an Excellon
// "Drill.drl": the export is cut into its sections, pads and graphics become one Gerber body per
// layer, apertures and pad shapes become aperture definitions and macros, and the files go into a
// fresh work folder. Headless: the import dialog shows the layer names kept here.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- token readers (a "blank" is any character below 33) ----------------------------------------

// Digits, '+' and '-' (at most 62) at pos, as an integer clamped to the int range; pos moves behind
// the token and the blanks after it. False when no character was taken.
bool ReadIntToken(std::string_view text, size_t& pos, int64_t& value);
// A number at pos as strtod reads it (exponent, "nan" and "inf" included); pos moves behind it and
// the blanks after it. False when no number starts there.
bool ReadNumberToken(std::string_view text, size_t& pos, double& value);
// The same, but false (pos unchanged) for a value that is not finite.
bool ReadFloatToken(std::string_view text, size_t& pos, double& value);
// A shape name of `ApertureShapeNames` at pos (any letter case; shapeIndex its index, word the
// table's spelling), else the run up to the next space, at most maxLength (shapeIndex -1). False
// when the position holds a space or maxLength is below 1.
bool ReadShapeOrWord(std::string_view text, size_t& pos, int& shapeIndex, std::string& word, int maxLength);
// The key (any letter case) and the token right behind it; false when absent or the token empty.
bool FindKeyFloat(std::string_view text, std::string_view key, double& value);
bool FindKeyInt(std::string_view text, std::string_view key, int64_t& value);
// The characters behind the key up to the next space, at most maximum; false when absent or empty.
bool FindKeyWord(std::string_view text, std::string_view key, std::string& word, size_t maximum);

inline constexpr int kApertureShapeCount = 21;
extern const std::array<std::string_view, kApertureShapeCount> ApertureShapeNames;
inline constexpr int kGraphicKeywordCount = 10;
extern const std::array<std::string_view, kGraphicKeywordCount> GraphicKeywords;
// Index of the keyword at the start of the text (any letter case) or -1; length receives the
// keyword's length plus the blanks after it.
int MatchGraphicKeyword(std::string_view text, size_t* length);
// The D-code of an aperture index; negative indexes are returned unchanged.
int DCodeOfApertureIndex(int index);

// An export number (its own unit) in inch, and in Gerber units of 0.0001 inch rounded half up.
double CamInch(double value);
double CamGerberUnits(double value);

// The largest aperture or drill size taken, in inch: no board needs more, and a larger one (or a
// size below 0) comes from a damaged export.
inline constexpr double kCamMaxSizeInch = 10.0;
// Why a size of that key cannot be used, empty when it can.
std::string CamSizeProblem(std::string_view key, double inch);

// The definition text of one aperture line (number, shape and keys); empty when the line adds
// nothing. A shape that cannot be drawn (an ellipse of zero width, a size below 0, beyond
// kCamMaxSizeInch or not a number) adds nothing; a corner radius or chamfer beyond half the smaller side is cut to
// it. `problem` receives why, empty when nothing was left out or changed.
std::string TranslateApertureLine(std::string_view line, int* number, std::string* problem = nullptr);

// A layer name as a file name in the output folder: file-safe characters, at most 255 bytes,
// "." / ".." / empty refused (fallback "Layer-%i.gbr"), and a name already taken gets "-2", "-3".
std::string MakeSafeFileName(std::string_view name, int layerIndex, const std::vector<std::string>& taken);

class Cam350Conversion {
public:
    // Result slots: 0 Top, 1 Bottom, 2 Mech, 3 unused, 4 drill file, 5 stencil top, 6 stencil bottom.
    static constexpr int kDrillSlot = 4;
    static constexpr int kResultSlots = 7;

    // The whole conversion of the export file: reads it, writes the files into a fresh work
    // folder. False when the file cannot be read, a required section is missing or a pad shape is
    // malformed; the state is then freed.
    bool ParseCamFile(const std::string& path);
    // The same over an export held in memory; outputFolder empty makes a fresh work folder.
    bool ParseCamText(std::string text, const std::string& outputFolder = {});
    // The layer file of layer i as written (header, macros, apertures, body); empty for a layer
    // that gets no file.
    std::string ComposeLayerFile(int layer) const;
    void FreeConversion();

    const std::vector<std::string>& LayerNames() const { return layerNames_; }
    // The file names the layers are written under (see MakeSafeFileName).
    const std::vector<std::string>& LayerFileNames() const { return fileNames_; }
    // Whether layer i got a file.
    bool LayerWritten(int layer) const;
    std::string LayerPath(int layer) const;
    const std::string& OutputFolder() const { return outputFolder_; }
    const std::string& DrillPath() const { return resultPaths_[kDrillSlot]; }
    bool DrillWritten() const { return drillWritten_; }
    const std::string& DrillFileName() const { return drillFileName_; }
    const std::string& DrillText() const { return writtenDrillText_; }
    const std::string& MacroText() const { return macroText_; }
    const std::vector<std::string>& ApertureDefinitions() const { return apertureDefinitions_; }
    const std::vector<std::string>& ApertureNumbers() const { return apertureNumbers_; }
    int LayerFlashCount(int layer) const;
    bool Active() const { return active_; }
    // Apertures, drill tools and pad-shape lines and circles left out or changed, with why.
    const std::vector<std::string>& Problems() const { return problems_; }

    // Body writer, as the reading drives it.
    void SelectApertureIndex(int index);
    void SelectApertureByNumber(int index);
    void SetFillPolarity(int64_t value);
    void SelectLayer(int64_t index);

private:
    bool ResetConversion(const std::string& outputFolder);
    bool ReadLayers();
    void ReadPads();
    bool ReadPadShapeLibrary();
    void ReadApertureList();
    void ReadNcToolTables();
    void ReadNcPaths();
    void ReadGraphicBlocks();
    void ReadGraphicBlock(const std::vector<std::string>& lines);
    void WriteGraphicElement(int kind, int64_t lastCount);
    // Whether the selected D-code's aperture was left out (its flashes and strokes are too).
    bool ApertureLeftOut() const;
    void WriteApertureSelection();
    void WriteGerberLayer();
    void StoreCurrentBody();

    std::vector<std::string> layerNames_;
    std::vector<std::string> fileNames_;
    std::string outputFolder_;
    std::string exportText_;
    bool active_ = false;
    std::vector<std::string> apertureDefinitions_;
    std::vector<std::string> apertureNumbers_;
    std::vector<std::string> missingApertures_;
    std::vector<std::string> padLines_;
    std::string currentBody_;
    std::string macroText_;
    int currentLayer_ = -1;
    int currentDCode_ = -1;
    int currentAperture_ = -1;
    std::vector<double> pointStore_;
    std::vector<std::optional<std::string>> layerBodies_;
    std::vector<int> layerFlashCounts_;
    std::vector<bool> layerWritten_;
    std::string drillText_;
    std::string writtenDrillText_;
    int fillFlag_ = 0;
    std::array<std::string, kResultSlots> resultPaths_;
    bool drillWritten_ = false;
    std::string drillFileName_;
    bool clearPolarity_ = false;
    std::vector<std::string> problems_;
    std::vector<int64_t> refusedTools_;
    std::vector<int> leftOutDCodes_;
};
