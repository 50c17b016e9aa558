#pragma once
// The files a DXF drawing becomes: RS-274X Gerber of chosen layers (outlines, or filled regions
// for insulation milling), an Excellon drill file of the circles chosen as holes and a mill-path
// program for engraving. All in inches, lines ending in CR LF. The drawing must have its extents
// (ComputeDrawingExtents or painting) before it is written.
// A file is written as it is made, under its name with ".part" added until it is whole. None is made of a
// drawing whose coordinates a Gerber file cannot hold (DxfGerberRangeProblem), nor when the nesting of its
// outlines, or a text composed in memory, would pass the memory budget with the drawing: `problem` then tells
// why.
#include "base/NumericHelpers.h"
#include "import/dxf/DxfDrawing.h"
#include "import/dxf/DxfNest.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// A hole mark: colour (0x00BBGGRR) and sides, 1 top (or drill), 2 bottom, 3 both.
struct DxfHoleMark {
    int32_t colour = 0;
    uint8_t sides = 1;
};
using DxfLayerSet = std::map<int32_t, int32_t>;     // layer id -> colour
using DxfHoleSet = std::map<uint64_t, DxfHoleMark>; // HoleKey -> mark

// What the writers of one drawing share, found by the first that needs it: the chains stacked on an
// earlier copy and the nesting of the outlines of every chain but those (arcs in the pieces the Gerber
// files draw, every circle round), of which each writer takes the depths among the chains it writes.
// Made for one drawing as it stands; its writers may not change it.
struct DxfWriterShare {
    bool copiesFound = false;
    std::vector<bool> copies;
    bool nestingTried = false;
    DxfPolygonNesting nesting;
    // Why the nesting was not made (the memory budget), empty when it was.
    std::string refusal;
    // What the nesting held at its most, the drawing included.
    int64_t held = 0;
    // Two closed outlines found crossing, named, empty when none.
    std::string crossing;
};

struct DxfWriteOptions {
    // Coordinates as drawn ("UseOrigin"), else from the drawing's lower-left corner.
    bool useOrigin = false;
    // Told how far the writer has come (0 to 1) as it goes; false stops it, and its file is not
    // made (a file is written under a name of its own beside it and takes its name once whole).
    std::function<bool(double done)> progress;
    // When given, what the writers of the drawing share (filled by the first of them).
    DxfWriterShare* share = nullptr;
};

// Empty when nothing was drawn.
std::string ComposeDxfGerber(DXF_CClass& d, const DxfLayerSet& layers, const DxfHoleSet& drillHoles,
                             const DxfHoleSet& countersinkHoles, bool regions, bool positive, bool openChains,
                             const DxfWriteOptions& options, std::string* problem = nullptr);
bool WriteDxfGerber(DXF_CClass& d, const std::string& path, const DxfLayerSet& layers,
                    const DxfHoleSet& drillHoles, const DxfHoleSet& countersinkHoles, bool regions,
                    bool positive, bool openChains, const DxfWriteOptions& options,
                    std::string* problem = nullptr);

// side 0 every selected hole, 1 those with the top side, 2 those with the bottom side.
std::string ComposeDxfDrill(const DXF_CClass& d, const DxfHoleSet& holes, int side,
                            const DxfWriteOptions& options, std::string* problem = nullptr);
bool WriteDxfDrill(const DXF_CClass& d, const std::string& path, const DxfHoleSet& holes, int side,
                   const DxfWriteOptions& options, std::string* problem = nullptr);

// Empty when nothing was written.
std::string ComposeDxfMillProgram(const DXF_CClass& d, const DxfLayerSet& layers,
                                  const DxfHoleSet& drillHoles, const DxfHoleSet& countersinkHoles,
                                  bool allChains, const DxfWriteOptions& options,
                                  std::string* problem = nullptr);
// What a mill program of the drawing holds and how far its tool cuts (travel between chains is no
// cut), counted as the writer writes it (a chain stacked on an earlier copy once). The count stops
// as soon as the program passes the memory budget or a day of cutting at the machine's top speed:
// `complete` is then false and the figures are what was counted so far.
struct DxfMillEstimate {
    int64_t points = 0, bytes = 0;
    double cutInches = 0;
    bool complete = true;
};
DxfMillEstimate EstimateDxfMillProgram(const DXF_CClass& d, const DxfLayerSet& layers,
                                       const DxfHoleSet& drillHoles, const DxfHoleSet& countersinkHoles,
                                       bool allChains, const DxfWriteOptions& options);
bool WriteDxfMillProgram(const DXF_CClass& d, const std::string& path, const DxfLayerSet& layers,
                         const DxfHoleSet& drillHoles, const DxfHoleSet& countersinkHoles, bool allChains,
                         const DxfWriteOptions& options, std::string* problem = nullptr);

// Decimal digits of the Gerber format for the coordinates the file holds (the extents, or their
// distance from the lower-left corner without `useOrigin`): 6 (the most the format allows) down to
// 3; 0 when even 3 cannot hold them.
int DxfGerberDigits(const DXF_CClass& d, const DxfWriteOptions& options = {});
// Why no Gerber file can be written of the drawing (a coordinate beyond the format), empty when
// one can. The Gerber writer then writes nothing.
std::string DxfGerberRangeProblem(const DXF_CClass& d, const DxfWriteOptions& options);
