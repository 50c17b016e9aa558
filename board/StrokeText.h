#pragma once
// Vector text: the stroke font, the layout of a typed text into strokes (preview and file in one
// pass), the vector text file (pen-up/vertex lines in inch, then the text and its layout
// parameters) and StrokeText, the layer content read back from such a file.
#include "board/LayerAttachments.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// ---- stroke font
// Code units 0 .. kGlyphTableSize - 1 have a glyph (their own or the blank "JZ").
inline constexpr uint32_t kGlyphTableSize = 64260;
// The glyph string of a code unit, or null beyond the table.
const char* HersheyGlyph(uint32_t codeUnit);
// True when the code unit has a glyph of its own.
bool HersheyGlyphCovered(uint32_t codeUnit);
int HersheyCoveredCount();

// ---- layout parameters
struct VectorTextParams {
    int32_t italic = 0;      // -80..80, even
    int32_t width = 100;     // percent, 40..200, even
    int32_t spacing = 3;     // -30..60
    int32_t lineSpacing = 8; // -30..50, even
    double fontSize = 5.0;   // 1..1000
};
// The process-wide values each dialog starts from.
VectorTextParams& CurrentVectorTextParams();
// The value limits of the dialog's buttons.
struct VectorTextLimits {
    static constexpr int32_t italicMin = -80, italicMax = 80, widthMin = 40, widthMax = 200;
    static constexpr int32_t spacingMin = -30, spacingMax = 60, lineSpacingMin = -30, lineSpacingMax = 50;
};
// Italic, width and line spacing made even by truncation towards zero.
void MakeVectorTextParamsEven(VectorTextParams& p);
// The font size from the combo text: empty reads 0; at most 1.0 gives 1.0, at least 1000.0 gives
// 1000.0.
double ParseVectorTextFontSize(std::string_view text);

// ---- layout
// Inch per font unit is scale / 10000.
double VectorTextScale(double fontSize);

struct VectorTextLayout {
    bool valid = false;                            // a vertex was laid out
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0; // font units (y down)
    double widthInch = 0, heightInch = 0;
};

// Receives the laid-out strokes in font units (y down): a stroke starts with move, then lineTo
// follows for every vertex, the first included (as the preview draws).
struct StrokeSink {
    std::function<void(double x, double y)> moveTo;
    std::function<void(double x, double y)> lineTo;
};

// Lays the text out from pen origin (32, 32): line feeds are skipped, a carriage return starts a
// new line. `file`, when given, receives the file's stroke lines ("U", "X%.4fY%.4f").
VectorTextLayout LayoutVectorText(std::u16string_view text, const VectorTextParams& p, const StrokeSink* sink,
                                  std::string* file);
// The whole vector text file of a text: "MI", "TI", the strokes, "#Text=", the "#VFIS" lines and
// an empty line, every line ending in CR LF.
std::string VectorTextFileContent(std::u16string_view text, const VectorTextParams& p,
                                  VectorTextLayout* layout);
// Writes it; false when the text is empty or the file cannot be written.
bool WriteVectorTextFile(const std::string& fileName, std::u16string_view text, const VectorTextParams& p);

// ---- the layer content
// One line segment item: int16 kind 40, then x1, y1, x2, y2 and the length (42 bytes).
inline constexpr int32_t kStrokeSegmentBytes = 42;
inline constexpr uint16_t kStrokeSegmentKind = 40;

struct StrokePath {
    int32_t mode = 1;
    int32_t itemCount = 0;
    std::vector<uint8_t> items;
    bool boundsSet = false;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

class StrokeText : public LayerVectorText {
public:
    explicit StrokeText(std::string fileName);
    ~StrokeText() override = default;

    // False without a file name or when the file does not parse; joins the paths otherwise.
    bool Load() override;
    void AfterLoad() {}
    // Reads the file's paths and parameters (the path list is kept); false on a malformed number
    // or letter pair, or when no path was read.
    bool ParseFile();
    // Reads text of the file grammar (ParseFile's work on bytes already in memory).
    bool ParseText(std::string_view text);
    // Chains paths of the same mode that meet end to end.
    bool JoinPaths();

    const std::string& FileName() const override { return fileName_; }
    void GetBounds(double& x1, double& x2, double& y1, double& y2) const override;
    bool NoMargin() const override { return false; }
    void LockPaths() const override { lock_.lock(); }
    void UnlockPaths() const override { lock_.unlock(); }
    int32_t PathCount() const override { return static_cast<int32_t>(paths_.size()); }
    bool PathAt(int32_t index, VectorTextPath& out) const override;
    double MinY() const override { return yMin_; }
    double MaxY() const override { return yMax_; }
    bool HasCodeList() const override { return false; }

    const std::vector<StrokePath>& Paths() const { return paths_; }
    const std::u16string& Text() const { return text_; }
    const VectorTextParams& Params() const { return params_; }
    bool OutOfMemory() const { return outOfMemory_; }
    bool BoundsSet() const { return xSet_ && ySet_; }

private:
    struct Segment {
        double x1, y1, x2, y2, length;
    };
    struct Building {
        std::vector<Segment> segments;
        bool boundsSet[4] = {};
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    };
    void AddSegment(double x1, double y1, double x2, double y2);
    void FlushPath();
    void ParseParameterLine(std::string_view line);

    std::string fileName_;
    VectorTextParams params_;
    std::u16string text_;
    std::vector<StrokePath> paths_;
    Building building_;
    int32_t mode_ = 1;
    bool xSet_ = false, ySet_ = false;
    double xMin_ = 0, xMax_ = 0, yMin_ = 0, yMax_ = 0;
    bool outOfMemory_ = false;
    mutable std::recursive_mutex lock_;
};

// Installs StrokeText as the board model's vector text content.
void InstallStrokeTextFactory();
