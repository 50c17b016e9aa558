#pragma once
// One Gerber layer (RS-274X, or RS-274-D without aperture definitions) read into its apertures, a
// draw list in dots (y down) that Gerber::Draw paints into a 1-bit raster, and the primitive list
// of PlotPrimitive records the board model copies. The whole file is parsed by the constructor.
//
// Parsing and drawing of one object run on one thread; objects share nothing but the circle
// outline cache (which has its own lock) and the live counter, so separate objects may be parsed
// on separate threads.
#include "base/KeyedArray.h"
#include "formats/Aperture.h"
#include "formats/PlotPrimitive.h"
#include "formats/PrimitiveList.h"
#include "geometry/ScanFill.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class BrushRaster;

enum DrawNodeType : int32_t { kNodeArc = 0, kNodeLine = 1, kNodeFlash = 2 };

// One line, arc or flash of the draw list.
struct DrawNode {
    double a; // start X / centre X
    double b; // start Y / centre Y
    double c; // end X / start angle
    double d; // end Y / end angle (> start angle)
    double e; // 0 / radius
    Aperture* aperture;
    uint8_t clear;
    int32_t region;    // 0, kRegionNewPolygon, 1
    int32_t direction; // lines 0; arcs 1 cw, 2 ccw; flashes the interpolation mode
    int32_t dark;
    int32_t type; // DrawNodeType
};

struct RegionEdge {
    int32_t x0, y0, x1, y1;
    int32_t paint;
};

// Option bits given at construction.
inline constexpr uint32_t kGerberMirrorX = 1;
inline constexpr uint32_t kGerberMirrorY = 2;

// The longest block kept; the rest of the file continues as the next block.
inline constexpr size_t kGerberMaxBlock = 65540;

class Gerber {
public:
    // Reads the rest of the open file; the caller closes it.
    Gerber(std::FILE* file, double dpi, double grow, bool invert, bool fixedSize, bool strokeInversion,
           uint32_t options);
    // Parses file content held in memory.
    Gerber(std::string_view content, double dpi, double grow, bool invert, bool fixedSize,
           bool strokeInversion, uint32_t options);
    ~Gerber();
    Gerber(const Gerber&) = delete;
    Gerber& operator=(const Gerber&) = delete;

    // Frees the draw list and the apertures; the primitive list and the bounds stay.
    void ReleaseDrawData();
    bool HasUndefinedApertures() const { return !undefinedDCodes_.empty(); }
    const std::set<int32_t>& UndefinedDCodes() const { return undefinedDCodes_; }

    // Paints the draw list into bits (1 = paint) of width x height pixels.
    void Draw(uint8_t* bits, int32_t stride, double offsetX, double offsetY, int32_t width, int32_t height,
              int64_t byteSize);
    void FillRegion(uint8_t* bits, int32_t stride);
    bool StrokeRegionOutline();

    PrimitiveList& Primitives() { return primitives_; }
    const PrimitiveList& Primitives() const { return primitives_; }
    const std::vector<DrawNode>& DrawList() const { return draws_; }
    // The records counted ahead of the parse (never more than it stores).
    int64_t PrimitiveFloor() const { return primitiveFloor_; }
    // Defined apertures in definition order (clear twins included).
    const std::vector<Aperture*>& Apertures() const { return apertureList_; }
    const std::vector<Aperture*>& MacroTemplates() const { return macroList_; }
    int32_t UnrecognisedCount() const { return unrecognised_; }
    int32_t LineCount() const { return lineCount_; }
    // True when the file's M02 was read (nothing after it is).
    bool EndedByM02() const { return endedByM02_; }

    // Tests: the primitive list refuses records beyond this count (0: only memory limits it).
    static void LimitPrimitivesForTests(int32_t count) { primitiveLimitForTests_ = count; }

    static int32_t LiveCount() { return liveCount_.load(); }
    // Dots per inch of the coordinates and bounds.
    double Dpi() const { return dpi_; }

    // Results.
    double maxX = -1e10, minX = 1e10, maxY = -1e10, minY = 1e10;
    uint8_t positiveImage = 1;
    uint8_t errorFlag = 0;
    std::string errorText; // set whenever errorFlag is
    // Refused only because it draws nothing although it read without a fault and states its
    // format: an empty layer (a board side without silk screen or paste), not a damaged file.
    bool drawsNothing = false;
    // Warnings of the load (values read as 0, a file that may be truncated), in file order.
    std::vector<std::string> loadMessages;

    // Coordinate format and state (readable for tests).
    char zeroOmission = 'L';
    int32_t xDecimals = 3, yDecimals = 3, xIntegers = 2, yIntegers = 2;
    uint8_t absolute = 1;
    uint8_t inch = 1;
    uint8_t mirrorA = 0, mirrorB = 0;
    double scaleA = 1.0, scaleB = 1.0;
    double offsetA = 0, offsetB = 0;

private:
    void Setup(double dpi, double grow, bool invert, bool fixedSize, bool strokeInversion, uint32_t options);
    void ParseGerber();
    bool ReadBlock();
    bool DequeueBlock();
    void QueueBlock(std::string text);
    bool CheckRegionSplit();
    bool SplitParameterBlock();
    void Dispatch();
    void FormatStatement();
    void ApertureDefinition();
    void StandardAperture(int32_t n, char letter);
    void MacroAperture(int32_t n);
    void MacroDefinition();
    void BodyBlock();
    void DCode(int32_t n);
    void GCode(int32_t n);
    void EndOfBody();
    void StoreArc();
    void Select(int32_t n);
    void ComputeBounds();
    void Fail(const std::string& text);
    // Refuses the file when the draws counted ahead would pass the memory budget.
    void CheckPrimitiveFloor();
    void Warn(const std::string& text);

    char NextChar() { return cursor_ < block_.size() ? block_[cursor_++] : '\0'; }
    char PeekChar(size_t offset = 0) const {
        return cursor_ + offset < block_.size() ? block_[cursor_ + offset] : '\0';
    }
    double ReadNumber();
    int32_t ReadInt();
    std::string ReadName();
    // axis 0 X, 1 Y; withOffset false for I and J. negative: the sign as written.
    double ReadCoordinate(int32_t axis, bool absoluteMode, bool withOffset, bool* negative = nullptr);

    Aperture* CreateMacroPrimitive(int32_t code);
    Aperture* NewAperture(std::unique_ptr<Aperture> ap);
    void AppendAperture(Aperture* ap);
    Aperture* GetRegionAperture();
    void AddPrimitive(double a, double b, double c, double d, double e, Aperture* ap, uint8_t clear,
                      int32_t type, int32_t region, int32_t direction, int32_t dark);
    int32_t RegionValue();
    double ReadNumberAt(size_t at);
    // The block holds no value but zeros from at on ("A0B0", "A0.0B-0", or nothing).
    bool OnlyZeros(size_t at) const;
    void StepRepeatStatement();
    void CloseStepRepeat();
    void BlockApertureStatement();
    void FlashBlock();
    std::vector<PlotPrimitive> RecordsFrom(int32_t first) const;
    // Takes room for copies of a group of draws and records; false (failed) beyond the budget.
    bool FitsCopies(double copies, size_t draws, size_t records, const std::string& what);
    // Appends the draws and records moved by (dx, dy) dots.
    void AppendMoved(const std::vector<DrawNode>& draws, const std::vector<PlotPrimitive>& records, double dx,
                     double dy);
    // A length of the file along X (axis 0) or Y in dots, with the signs the coordinates get.
    double FileLengthToDots(int32_t axis, double value) const;
    // A layer transformation the reader cannot honour: refused rather than drawn wrong.
    void RefuseTransform(const std::string& what);
    // Stores one record; false (failed, with the reason) when the list takes no more.
    bool StorePrimitive(const PlotPrimitive& p);
    // What one stored draw takes: its draw-list node and its primitive record.
    static constexpr int64_t kPrimitiveBytes = int64_t(sizeof(DrawNode) + sizeof(PlotPrimitive));
    // The points an outline of k points stores with each flash (the first one again at the end).
    static constexpr int64_t OutlineVertexBytes(int64_t k) { return (k + 1) * 2 * int64_t(sizeof(double)); }

    // Drawing.
    void DrawPass(int32_t pass, uint8_t* bits, int32_t stride, double offX, double offY);
    void StampLine(Aperture* ap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t paint);
    // arc: the pixels of an arc edge in stamp order (empty for lines).
    void RegionBookkeeping(const DrawNode& node, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                           std::span<const IntPoint32> arc, int32_t paint, uint8_t* bits, int32_t stride);
    void StrokeOutlines(double offX, double offY);
    // Sets the error flag (the first text stays): the picture is incomplete.
    void DrawFailed(const char* text);

    static std::atomic<int32_t> liveCount_;
    static inline std::atomic<int32_t> primitiveLimitForTests_{0};

    // Construction options.
    double dpi_ = 1000;
    double grow_ = 0;
    double growCorrection_ = 0;
    uint8_t invert_ = 0;
    uint8_t fixedSize_ = 0;
    uint8_t strokeInversion_ = 0;
    uint8_t mirrorXOption_ = 0, mirrorYOption_ = 0;
    ApertureContext context_;

    // Input.
    std::string content_;
    size_t inputPos_ = 0;
    std::string block_;
    size_t cursor_ = 0;
    std::deque<std::string> queued_;
    int32_t lineCount_ = 0;
    int32_t unrecognised_ = 0;
    bool stop_ = false;
    bool endedByM02_ = false;
    bool formatStated_ = false;

    // Parser state.
    double xAcc_ = 0, yAcc_ = 0;
    uint8_t clearPolarity_ = 0;
    Aperture* current_ = nullptr;
    Aperture* saved_ = nullptr;
    int32_t interp_ = 0; // 0 linear, 1 cw, 2 ccw, 3..5 inert
    bool drawMode_ = false;
    bool multiQuadrant_ = false;
    bool regionOn_ = false;
    bool regionFresh_ = false;
    bool regionDMark_ = false;
    bool lastItemWasD_ = false;
    double x_ = 0, y_ = 0, i_ = 0, j_ = 0;
    bool iNegative_ = false, jNegative_ = false;
    double curX_ = 0, curY_ = 0;
    bool xGiven_ = false, yGiven_ = false;
    uint8_t lastExposure_ = 0;
    // The open step-and-repeat block: its grid, steps (file units) and the first draw and
    // record it holds.
    struct StepRepeat {
        bool open = false;
        int32_t countX = 1, countY = 1;
        double stepX = 0, stepY = 0;
        size_t firstDraw = 0;
        int32_t firstPrimitive = 0;
    };
    StepRepeat stepRepeat_;
    // Block apertures by D-code, the blocks being defined (nested), and the block selected.
    struct BlockAperture {
        std::vector<DrawNode> draws;
        std::vector<PlotPrimitive> records;
    };
    struct OpenBlock {
        int32_t code;
        size_t firstDraw;
        int32_t firstPrimitive;
    };
    std::map<int32_t, BlockAperture> blocks_;
    std::vector<OpenBlock> openBlocks_;
    int32_t currentBlock_ = 0;

    // Apertures.
    std::vector<std::unique_ptr<Aperture>> owned_;
    std::vector<Aperture*> apertureList_;
    std::vector<Aperture*> macroList_;
    std::map<int32_t, Aperture*> byDCode_;
    Aperture* regionAperture_ = nullptr;
    std::set<int32_t> undefinedDCodes_;

    // Results.
    std::vector<DrawNode> draws_;
    PrimitiveList primitives_;
    std::vector<std::unique_ptr<double[]>> vertexStore_;
    int64_t listBytes_ = 0; // draw list, primitive list and vertices, against the memory budget
    // Counted ahead of the parse: the least number of records the file will store.
    int64_t primitiveFloor_ = 0;
    int64_t vertexFloorBytes_ = 0; // the outline points of the flashes counted ahead
    std::unordered_map<int32_t, int64_t> flashesByDCode_;
    std::unordered_map<int32_t, int32_t> definitionsByDCode_;

    // Drawing.
    std::vector<RegionEdge> regionEdges_;
    std::vector<IntPoint32> arcPoints_;
    StampPathRows pathRows_;
    int32_t rasterWidth_ = 0, rasterHeight_ = 0;
    int64_t rasterBytes_ = 0;
    std::unique_ptr<BrushRaster> brush_;
    int32_t outlineShiftX_ = 0, outlineShiftY_ = 0;
};

// Extents of an arc about its centre; false (and an empty box) for a negative sweep.
bool ArcExtentsAscending(double start, double end, double r, double& minX, double& maxX, double& minY,
                         double& maxY);
bool ArcExtentsDescending(double start, double end, double r, double& minX, double& maxX, double& minY,
                          double& maxY);
