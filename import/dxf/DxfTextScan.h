#pragma once
// The first look at a DXF text, before dxflib reads it: what makes it no whole DXF file, and a
// floor of what the drawing will hold, so a drawing far beyond the memory budget is refused
// before it is parsed.
#include "import/dxf/DxfDrawing.h"

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

// Memory a drawing of `elements` elements with `numbers` numbers in `chains` chains needs: the most
// of the model with its text while it is read, with the join's records when it is prepared, and
// with the nesting of its outlines when it is written (of its elements, `arcs` arcs and `circles`
// circles take more points there than a vertex). The join files the open chain ends in `endCells`
// cells and leaves `joinedChains` chains; below 0, every end in a cell of its own and no chain
// joined.
int64_t DxfModelBytes(double elements, double numbers, double chains, double textBytes, double arcs = 0,
                      double circles = 0, double endCells = -1, double joinedChains = -1);

// One pass over the text as dxflib will read it: group code and value lines, leading blanks and
// trailing line ends stripped. A number that does not read (a word, nan, inf) refuses the text
// with its line: dxflib would read it as 0. The whole text is looked at, so that a drawing beyond
// the memory budget is refused with what all of it needs.
struct DxfScan {
    std::string error;
    int64_t elements = 0, numbers = 0, shapes = 0, entities = 0;
    int64_t arcs = 0, circles = 0; // of the elements
    int64_t textBytes = 0;         // held while the drawing is built
    bool longLines = false;
    int64_t NeedBytes() const {
        return DxfModelBytes(static_cast<double>(elements), static_cast<double>(numbers),
                             static_cast<double>(shapes), static_cast<double>(textBytes),
                             static_cast<double>(arcs), static_cast<double>(circles));
    }
};
DxfScan ScanDxfText(const std::string& text);
// The same from a stream of `size` bytes, read a piece at a time.
DxfScan ScanDxfStream(std::istream& in, int64_t size);

// The text with lines longer than dxflib's line buffer cut to it.
std::string CutLongLines(const std::string& text);
// A line of the text without its line end and the blanks and tabs around it, as dxflib reads it.
std::string_view DxfStripLine(std::string_view line);
