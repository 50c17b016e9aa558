#pragma once
// Draws a DXF drawing scaled to fit a canvas, y up, centred, each element in the colour of its
// role: visible layers, mill and info layers over them, holes in their hole colour.
#include "import/dxf/DxfWriters.h"

class QPainter;

// Fills the drawing's extents, then draws onto the painter (when given). False when the drawing
// has no extent, and nothing is drawn. Only layers in layerColours are drawn.
bool PaintDxfDrawing(DXF_CClass& d, QPainter* painter, int width, int height, const DxfLayerSet& layerColours,
                     const DxfHoleSet& drillHoles, const DxfHoleSet& countersinkHoles,
                     const DxfLayerSet& millColours, bool engravingMode, const DxfLayerSet* infoColours);
