#pragma once
// State of the main window that the board model reads, and the few calls it makes upwards. The
// main window owns the values and sets them (and the hooks) at start-up; they live here, below
// the board model, so that the layers need not reach up. Unset hooks do nothing.
#include "board/Canvas.h"
#include "board/DeskGlobals.h"

#include <cstdint>

class KeyedArray;
class ProjectObject;

// Raised once by the project writer and once by the project reader before the object records,
// and by a change of the raster resolution. A shared document loads and saves once per value.
extern int32_t ProjectGeneration;
// While set, project objects are not drawn.
extern uint8_t DrawingSuspended;
// Set while an undo or redo snapshot is applied: object records then match existing documents.
extern uint8_t UndoRestoreActive;
// Pixel size basis of layer thumbnails.
extern int32_t ThumbnailSize;
// Item of the main window's view combo box while machine mode is off; -1 in machine mode.
extern int32_t ViewLayerIndex;
// Tool diameter (mil) read from the header of the last opened project.
extern double ProjectToolDiameter;
// "Border[in]": margin round an object's bounds.
extern double BorderInch;
// "GerberBorder[in]": margin the rasteriser grows a Gerber layer's bounds by.
extern double GerberBorderInch;
// "ROTOL[mil]" and "crnr_precision".
extern double RotolMil;
extern double CornerPrecision;

// The project reader's map of saved document keys to the first object made for each, alive for
// one load (null otherwise). Payload: one ProjectObject pointer.
extern KeyedArray* LoadedDocumentMap;

// Next number of the counter shared by object ids and document ids: seeded on first use with
// (tick count & 0xFFFFFF) + 1, then counting up.
int32_t NextObjectId();
// Later ids are above this one (ids kept from a project file stay unique).
void ReserveObjectId(int32_t id);

// Invalidates the object's screen rectangle grown by the pen width; nothing while drawing is
// suspended or when the main window has not set the hook.
extern void (*InvalidateProjectObjectHook)(ProjectObject* object);
void InvalidateProjectObject(ProjectObject* object);

// True when the desk point (inch) lies inside a machining window of the main window; without a
// hook no point does.
extern bool (*MachiningWindowsContainsHook)(double x, double y);
bool MachiningWindowsContains(double x, double y);

// A message for the user (refused objects and the like); always logged, shown through the hook.
extern void (*BoardMessageHook)(const char* text);
void ReportBoardMessage(const char* text);

// The origin (dots) that centres a layer of the size on the usable desk; never negative.
void CenterOnDesk(double widthDots, double heightDots, double& x, double& y);

// A polyline of screen points in XOR mode on DrawCanvas; the canvas state is restored after.
void XorDrawPolyline(uint32_t colour, const ScreenPoint* points, int32_t n, PenStyle style);
