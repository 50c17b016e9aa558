#pragma once
// Writes what one layer shows back as RS-274X: inch, absolute, format 2.5, round apertures only.
// Strokes and round flashes become draws of a round aperture, obround flashes short strokes, and
// everything with corners a filled region (G36/G37); clear parts are %LPC layers of the same file.
//
// The writer reads a layer through GerberLayerView, so the board model (which owns the primitive
// copies, the contours, the rotation and the desk placement) fills the view and keeps the writer
// state; nothing here needs the board model itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class KeyedArray;
struct PlotPrimitive;
class PrimitiveList;

// The export transform: the inch position that becomes the file's zero point and the factors
// applied to X and Y. Set by the Gerber browser around an export; the writers only read it.
struct GerberExportPair {
    double x;
    double y;
};
extern GerberExportPair GerberExportOrigin; // 0, 0
extern GerberExportPair GerberExportScale;  // 1, 1

// File integers (1e-5 inch) of an inch value: floor((v - origin) x scale x 100000 + 0.5), kept
// inside the int32 range.
int32_t ToGerberUnitsX(double inch);
int32_t ToGerberUnitsY(double inch);

// One round aperture of the list (KeyedArray payload, 32 bytes). The key is kGerberRoundTag with
// floor(diameter x 100 + 0.5) in the low 32 bits, so the list runs in ascending diameter while the
// D-codes count up in order of first use.
inline constexpr uint64_t kGerberRoundTag = 0x100000000ull;
struct GerberApertureEntry {
    int64_t shapeTag;
    double diameter; // dots
    double diameter2;
    int32_t dCode;
    int32_t spare;
};
static_assert(sizeof(GerberApertureEntry) == 32);
std::unique_ptr<KeyedArray> NewGerberApertureList();

// A vector contour of an image layer: path items of 42 bytes (tag 0x0028, x1, y1, x2, y2 in dots,
// eight more bytes) or 90 bytes (tag 0x0058, stepped over).
struct GerberContourView {
    const uint8_t* path = nullptr;
    int32_t itemCount = 0;
    bool closed = false;
    bool shown = true;
    int32_t tool = 0; // 9 the cut tool, else the route tool
};

// What the writer reads of a layer. Coordinates of the primitives are dots, Y down.
struct GerberLayerView {
    const PrimitiveList* primitives = nullptr;                // null for image layers
    const std::vector<GerberContourView>* contours = nullptr; // image layers
    double resolution = 1000.0;                               // dots per inch
    // Desk placement (used outside export mode).
    double originX = 0, originY = 0; // layer origin, dots
    double shiftX = 0, shiftY = 0;   // plot shift, dots
    double deskHeight = 0;           // inch
    double cutToolDots = 0, routeToolDots = 0;
    double arcPrecision = 0.1; // chord tolerance in dots
    // A negative layer (%IPNEG) keeps its image polarity, or the file would show it inverted.
    bool positiveImage = true;
    // Layer rotation: the angle (radians), a point turned about the rotation centre, the same
    // about the integer centre (contours), and a primitive copy turned into the rotated frame
    // (rectangles become quads). Without a transform rectangles still become quads, unrotated.
    bool rotated = false;
    double rotAngle = 0;
    std::function<void(double&, double&)> rotate;
    std::function<void(double&, double&)> rotateAboutIntCentre;
    std::function<void(PlotPrimitive&)> transform;
};

// Mirror flags of the export: negate X; keep Y as stored (otherwise negated).
inline constexpr int32_t kGerberNegateX = 1;
inline constexpr int32_t kGerberKeepStoredY = 2;

struct GerberWriterState {
    int32_t polarity = -1;       // 1 dark, 0 clear, -1 unknown
    int32_t regionPolarity = -1; // the same for the last region
    int32_t flash = -1;          // nonzero: the next move flashes
    double apertureSize = 0;     // dots
    std::string body;
    KeyedArray* apertures = nullptr; // owned by the caller
    double lastX = -1e20, lastY = -1e20;
    uint8_t exportMode = 0; // 1: the layer's own coordinates; 0: desk coordinates
    int32_t mirrorFlags = 0;

    // Export mode and mirror flags are left alone.
    void Reset();
};

// Writes the layer's body into state.body, adding apertures to the list. Returns the number of
// primitive records handled (erased ones not counted) or of contour line items written.
int32_t WriteGerberBody(GerberWriterState& state, const GerberLayerView& layer, KeyedArray* apertures,
                        int32_t mirrorFlags);

// The comment lines naming the program, the title and the export origin and scale; empty without a
// title.
std::string FormatGerberTitleLines(const char* title);

// The whole file of one layer in its own coordinates; empty when nothing was written. Aperture
// sizes are divided by mainViewDpi (the main view's resolution at the time of writing).
std::string ComposeGerberFile(GerberWriterState& state, const GerberLayerView& layer, const char* title,
                              int32_t mirrorFlags, double mainViewDpi);
bool WriteGerberFile(GerberWriterState& state, const GerberLayerView& layer, std::string_view path,
                     const char* title, int32_t mirrorFlags, double mainViewDpi);

// A rectangle flash or stroke (kind 4) as a quad (kind 10) centred between its ends, unrotated.
void RectangleToQuad(PlotPrimitive& p);

// "%ADD<n>P,<diameter>X8X<rotation>*%" of an octagon whose width is across flats (inch or mm, as
// the data); at angle 0 the flats face the axes.
std::string FormatOctagonApertureLine(int32_t dCode, double width, double angleDegrees);
