#pragma once
// The chain of transforms of the desk view: desk inches -> view pixels (zoom, margins, scroll) ->
// client pixels (screen rotation in quarter turns), and back; the zoom table and its limits,
// scrolling, fitting and the desk limits in machine steps. Functions on a ViewState, no widgets.
#include "base/NumericHelpers.h"
#include "board/ViewState.h"

#include <array>
#include <cstdint>
#include <vector>

struct ViewPoint {
    double x = 0.0;
    double y = 0.0;
};

// The rotation of the client area: mode 0..3 (each a quarter turn counter-clockwise) and the
// origins the mapping needs (client width in modes 2 and 3, client height in modes 1 and 2).
struct RotationFrame {
    int mode = 0;
    int32_t rotOriginX = 0;
    int32_t rotOriginY = 0;
};
RotationFrame MakeRotationFrame(int mode, int32_t clientWidth, int32_t clientHeight);

// Desk margins and machine resolutions the transforms read besides the record.
struct DeskFrame {
    double leftMargin = 8.0, rightMargin = 8.0, bottomMargin = 8.0, topMargin = 8.0;
    double machineResX = 10000.0, machineResY = 10000.0;
};

ViewPoint DeskToView(const ViewState& v, double xInch, double yInch);
ViewPoint ViewToClient(const RotationFrame& r, ViewPoint p);
ViewPoint ClientToView(const RotationFrame& r, ViewPoint p);

struct DeskPoint {
    double x = 0.0;     // inch
    double y = 0.0;     // inch, quantised to machine steps
    double yRaw = 0.0;  // inch from the top of the desk picture
    int32_t xSteps = 0; // machine targets
    int32_t ySteps = 0;
};
DeskPoint ViewToDesk(const ViewState& v, const DeskFrame& d, ViewPoint p);
ViewPoint DeskToClient(const ViewState& v, const RotationFrame& r, double xInch, double yInch);
DeskPoint ClientToDesk(const ViewState& v, const DeskFrame& d, const RotationFrame& r, ViewPoint p);

// ---- zoom ----------------------------------------------------------------------------------------
inline constexpr int kZoomTableSize = 30;
inline constexpr std::array<double, kZoomTableSize> kZoomSteps = {
    25,  30,  40,  50,  60,  70,   80,   90,   100,  125,  150,  175,  200,  300,  400,
    500, 600, 700, 800, 900, 1000, 1250, 1500, 1750, 2000, 2500, 3000, 3500, 4000, 4000};
// "MaxZoom" limited to [last step / 5, last step].
double ClampMaxZoom(double maxZoom);
// Entries of the zoom list: every table step from the first while it is at most maxZoom (29 at most).
std::vector<double> ZoomListEntries(double maxZoom);
// A typed zoom limited to [30 %, maxZoom].
double ClampComboZoom(double percent, double maxZoom);
// The next list entry above / below the current zoom (clamped first); the current value at the ends.
double NextZoomIn(const std::vector<double>& list, double current, double maxZoom);
double NextZoomOut(const std::vector<double>& list, double current, double maxZoom);

// Zoom: DotsPerPixel, scales, desk pixel sizes and origin from the percentage.
void SetZoom(ViewState& v, const DeskFrame& d, double percent);
double ZoomPercent(const ViewState& v);
// The zoom that shows the whole desk in a client of w x h pixels; 0 when either is not positive.
double ZoomToFitPercent(const ViewState& v, int mode, int32_t clientWidth, int32_t clientHeight);
// The zoom that shows a box of the given size in dots, with a margin of a twentieth on every side,
// in a client of w x h pixels: never below the whole-desk fit, never above maxZoom; 0 when the
// client or the box is empty.
double ZoomToShowPercent(const ViewState& v, int mode, int32_t clientWidth, int32_t clientHeight,
                         double boxWidthDots, double boxHeightDots, double maxZoom);

// ---- scrolling -----------------------------------------------------------------------------------
// A client-pixel delta as a view-pixel delta, and back.
ViewPoint ClientDeltaToView(int mode, double dx, double dy);
ViewPoint ViewDeltaToClient(int mode, double dx, double dy);

struct ScrollLayout {
    int32_t visibleWidth = 0; // client size of the desk picture shown
    int32_t visibleHeight = 0;
    int32_t left = 0; // where the view sits inside its panel (centred when smaller)
    int32_t top = 0;
};
// Recomputes the scroll offsets from the centre point for a panel of the given client size and
// returns where the view goes.
ScrollLayout UpdateScrollLayout(ViewState& v, int mode, int32_t panelWidth, int32_t panelHeight);
// Sets a scroll offset and the centre point that goes with it.
void SetScrollX(ViewState& v, int mode, int32_t clientWidth, int32_t clientHeight, int32_t x);
void SetScrollY(ViewState& v, int mode, int32_t clientWidth, int32_t clientHeight, int32_t y);
// Moves the visible part by a client delta, clamped to the desk; returns the client delta applied.
ViewPoint ScrollByPixels(ViewState& v, int mode, int32_t clientWidth, int32_t clientHeight, int32_t dx,
                         int32_t dy);

// ---- jog buttons --------------------------------------------------------------------------------
// Where the X-, X+, Y-, Y+ jog buttons sit on a turned screen: for each button (in that order) the
// index of the button whose home place it takes, so that each arrow points the way the desk moves.
std::array<int, 4> JogButtonPlaces(int mode);

// ---- desk limits ---------------------------------------------------------------------------------
// The machine's soft-limit rectangle; IsInsideSoftLimits asks it.
using DeskLimits = SoftLimits;
// centralOffset: negated "CentralLineOffsetY[inch]" (limited to -3..3).
DeskLimits UpdateDeskLimits(ViewState& v, const DeskFrame& d, double centralOffset);
// x into [0, usable width], y into [0, usable height].
void ClampToDesk(const ViewState& v, const DeskFrame& d, double& x, double& y);
// Desk size in the record from the usable size and the margins.
void SetDeskSize(ViewState& v, const DeskFrame& d, double usableWidth, double usableHeight, double deskZ);
