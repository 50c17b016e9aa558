#pragma once
// One drawn object of a Gerber layer (a line, an arc or a flash) with the shape of the aperture
// that made it. The Gerber parser appends one record per draw to its primitive list
// (formats/PrimitiveList.h, in file order, held compact); the board model takes that list over into
// its plot context. Coordinates are in dots of the raster resolution with Y pointing down.
#include <cstdint>

enum PrimitiveDrawType : int32_t {
    kDrawArc = 0,
    kDrawLine = 1,
    kDrawFlash = 2,
};

inline constexpr int32_t kRegionNewPolygon = 0x80; // first edge of a region; later edges carry 1

struct PlotPrimitive {
    // line: start; arc: centre; flash: position
    double x;
    double y;
    // line: end; flash: = (x, y); arc: start and end angle in radians (end > start)
    double x1;
    double y1;
    // arc: radius; kinds 6 and 7: polygon diameter; kinds 5 and 8: outer diameter; else 0
    double radius;
    double sizeX;         // aperture width in dots, grow included
    double sizeY;         // aperture height in dots, grow included
    double offsetX;       // centre offset of a macro primitive within its aperture
    double offsetY;       // the same in Y, already with the layer's Y sign
    int32_t drawType;     // PrimitiveDrawType
    int32_t arcDirection; // arcs 1 clockwise, 2 counter-clockwise; lines 0; flashes the mode in force
    int32_t macroCode;    // macro primitive code, 0 for a standard aperture, -1 without aperture
    int32_t kind;         // aperture kind 1..10, 0 for an unknown macro primitive, -1 without aperture
    int32_t regionFlag;   // 0, kRegionNewPolygon, or 1 for later edges of a region
    int32_t darkLayer;    // 1 under dark layer polarity, 0 under clear
    uint8_t clear;        // 1: this primitive erases
    uint8_t marked;       // edit mark of the board model
    int32_t count;        // kind 5: 4; kinds 6 and 7: vertices (3..100); kind 8: maximum rings
    // kind 10: corner X; kind 5: [0] gap; kind 8: [0] cross-hair thickness
    double cornerX[4];
    // kind 10: corner Y; kind 8: [0] cross-hair length
    double cornerY[4];
    double angle; // kinds 6 and 7: radians; kinds 5 and 8: degrees as in the file
    // kinds 1 and 2: hole X and Y; kind 5: inner diameter and ring width; kind 8: ring thickness
    // and gap
    double holeX;
    double holeY;
    double* vertices; // kind 9: vertexCount + 1 (x, y) pairs, closed; owned by the Gerber object
    int32_t vertexCount;
    int32_t holeType; // kinds 1 and 2: number of hole parameters (1 round, 2 rectangular)
};
static_assert(sizeof(PlotPrimitive) == 208);
