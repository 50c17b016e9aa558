/*
 * Holds the values and hooks that link the board model to the main window, hands out ids and
 * offers small drawing helpers. The hooks start out null and are called through wrappers that
 * check them first, so board code can run with no window attached. Ids come from one counter in
 * which 0 means not yet seeded; both functions that use it seed it first.
 */
#include "board/BoardGlobals.h"

#include "base/Memory.h"
#include "board/DrawLayer.h"
#include "board/ViewState.h"

#include <algorithm>
#include <span>

int32_t ProjectGeneration = 1;
uint8_t DrawingSuspended = 0;
uint8_t UndoRestoreActive = 0;
int32_t ThumbnailSize = 64;
int32_t ViewLayerIndex = -1;
double ProjectToolDiameter = 8.0;
double BorderInch = 0.0394;
double GerberBorderInch = 0.15;
double RotolMil = 1.8;
double CornerPrecision = 0.0;
KeyedArray* LoadedDocumentMap = nullptr;

void (*InvalidateProjectObjectHook)(ProjectObject* object) = nullptr;
bool (*MachiningWindowsContainsHook)(double x, double y) = nullptr;
void (*BoardMessageHook)(const char* text) = nullptr;

namespace {
int32_t g_nextObjectId = 0;
}

int32_t NextObjectId() {
    if (g_nextObjectId == 0)
        g_nextObjectId = static_cast<int32_t>(GetTicks2ms() & 0xFFFFFF) + 1;
    return g_nextObjectId++;
}

void ReserveObjectId(int32_t id) {
    // Seeds before comparing; otherwise reserving a small id such as 5 would leave the counter at
    // 6 and the tick-based start would never be applied.
    if (g_nextObjectId == 0)
        NextObjectId();
    // With the counter at 100, id 250 moves it to 251 and id 40 changes nothing. INT32_MAX is
    // passed over because id + 1 would overflow.
    if (id >= g_nextObjectId && id < INT32_MAX)
        g_nextObjectId = id + 1;
}

void InvalidateProjectObject(ProjectObject* object) {
    if (DrawingSuspended || InvalidateProjectObjectHook == nullptr || object == nullptr)
        return;
    InvalidateProjectObjectHook(object);
}

bool MachiningWindowsContains(double x, double y) {
    return MachiningWindowsContainsHook != nullptr && MachiningWindowsContainsHook(x, y);
}

void ReportBoardMessage(const char* text) {
    LogPrintf("%s\n", text);
    if (BoardMessageHook != nullptr)
        BoardMessageHook(text);
}

void CenterOnDesk(double widthDots, double heightDots, double& x, double& y) {
    const double dpi = LiveViewState.RasterDpi;
    // Half of the free width in dots; a layer wider than the desk gives a negative value and is
    // put at 0.
    x = std::max(0.0, (GetDeskUsableWidth() * dpi - widthDots) * 0.5);
    y = std::max(0.0,
                 (DeskMarginBottom + DeskMarginTop) * dpi + (GetDeskUsableHeight() * dpi - heightDots) * 0.5);
}

void XorDrawPolyline(uint32_t colour, const ScreenPoint* points, int32_t n, PenStyle style) {
    Canvas* canvas = DrawCanvas;
    if (canvas == nullptr || points == nullptr || n < 2)
        return;
    const uint32_t oldColour = canvas->PenColor();
    const int32_t oldWidth = canvas->PenWidth();
    const PenStyle oldStyle = canvas->GetPenStyle();
    const RasterOp oldOp = canvas->GetRasterOp();
    canvas->SetPenColor(colour);
    canvas->SetPenWidth(0);
    canvas->SetPenStyle(style);
    // With XOR, drawing the same line again in the same colour brings the old pixels back.
    canvas->SetRasterOp(RasterOp::Xor);
    DrawScreenPolyline(canvas, points, n);
    canvas->SetPenColor(oldColour);
    canvas->SetPenWidth(oldWidth);
    canvas->SetPenStyle(oldStyle);
    canvas->SetRasterOp(oldOp);
    // Comes after the four restoring calls, so that it meets the canvas in its restored state.
    PolylineBuffer::SyncCanvasState();
}
