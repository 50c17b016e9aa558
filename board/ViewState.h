#pragma once
// The record of the main desk view: zoom, scroll, desk size, tool widths and the canvas that every
// drawing routine writes to. The main window owns the live instance; project objects, layer
// documents and plots keep copies of it taken when they are refreshed. It lives here, below the
// board model, so that the layer engine can read it; the transforms that go with it belong to the
// main window.
#include <cstdint>

class Canvas;

// Bits of ViewState::ViewMode that the layer engine reads.
enum ViewModeBits : uint32_t {
    kViewRasterOutlines = 0x01,
    kViewOutlineCornerSplit = 0x04,
    kViewDrillCentres = 0x10,
    kViewToolPaths = 0x40,
    kViewToolPathCornerSplit = 0x100,
    kViewSecondaryPlot = 0x200,
    kViewToolPathsDeskColour = 0x1000,
    kViewNoGreenTextArcs = 0x2000,
    kViewThinLines = 0x4000,
    kViewSecondThinPass = 0x8000,
    kViewFirstPrimitivePass = 0x10000,
    kViewDrillMarkersOnly = 0x20000,
    kViewPlainColours = 0x40000,
};

struct ViewState {
    uint32_t ViewMode = 0;     // view mode word (bits above)
    double PixelsPerDot = 0.0; // 1 / DotsPerPixel; also the pen-width scale of the layer engine
    double ScaleX = 0.0;       // pixels per dot along X
    double ScaleY = 0.0;       // pixels per dot along Y
    double WorldOffsetX = 0.0; // dots added before scaling; 0 in the main view, the layer origin
    double WorldOffsetY = 0.0; // in the snapshots of the board model
    int32_t ScrollX = 0;       // view pixels, in [-(desk pixels - page), 0]
    int32_t ScrollY = 0;
    double CentreX = 0.0; // desk point (dots) kept in the middle of the page when zooming
    double CentreY = 0.0;
    double OriginX = 0.0;    // left margin in pixels
    double OriginY = 0.0;    // minus the bottom margin in pixels
    double DeskWidth = 0.0;  // inch, margins included
    double DeskHeight = 0.0; // inch, margins included
    double DeskZ = 0.0;      // usable Z travel, inch
    double DeskWidthDots = 0.0;
    double DeskHeightDots = 0.0;
    int32_t DeskHeightSteps = 0;
    double ExtDeskHeight = 0.0; // DeskHeight + 2 x central offset, inch
    double ExtDeskHeightDots = 0.0;
    int32_t ExtDeskHeightSteps = 0;
    double ScreenDpi = 96.0;
    double RasterDpi = 1000.0;
    double DotsPerPixel = 0.0;
    ::Canvas* Canvas = nullptr;   // where every drawing primitive writes (DrawCanvas)
    void* WindowHandle = nullptr; // the board view's window, for the main window's use
    int32_t DeskWidthPixels = 0;
    int32_t DeskHeightPixels = 0;
    void* ProgressBar = nullptr; // the main window's progress bar, for long layer operations
    double RouteToolDots = 0.0;
    double RouteToolMil = 8.0;
    double CutToolDots = 0.0;
    double CutToolMil = 62.5;
    double StencilToolDots = 8.0;
    double StencilToolMil = 8.0;
    double StencilOffsetMil = 2.0;
    double InnerDeskHeight = 0.0;
    int32_t SideShown = 0; // 0 top, 1 bottom shown; the palette slot of Gerber layers
};

// The main view's live record.
extern ViewState LiveViewState;
// The canvas all desk drawing goes to: the live record's Canvas.
extern ::Canvas*& DrawCanvas;

// Globals of the main window that the layer engine reads.
extern int32_t MachineModeActive; // bottom-side layers are mirrored only while set
extern double DeskYReference;     // negated "CentralLineOffsetY[inch]", clamped to -3..3
extern double ArcPrecision;       // "arc_precision" (dots), 0.1..0.5, default 0.1

// For drill layers the main window may replace the mirror flag by its drill-mirror setting. Set by
// the main window at start-up; null leaves the flag alone.
extern void (*ApplyDrillMirrorSetting)(uint8_t* mirror);
