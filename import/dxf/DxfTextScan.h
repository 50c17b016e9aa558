#pragma once
// The first look at a DXF text, before dxflib reads it: what makes it no whole DXF file, and a
// floor of what the drawing will hold, so a drawing far beyond the memory budget is refused
// before it is parsed.
#include "import/dxf/DxfDrawing.h"

#include <algorithm>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

// What a drawing holds, for the memory it needs. Elements, numbers and chains are all that is
// stored while the drawing is read, block definitions included (`blockElements` and `blockChains`
// of them); the chains of the blocks go once it is read and their elements once it is joined. Of
// the drawing's own elements, `arcs` arcs and `circles` circles take more points in the nesting
// than a vertex. The join files the open chain ends in `endCells` cells and leaves `joinedChains`
// chains; below 0, every end in a cell of its own and no chain joined.
struct DxfNeedCounts {
    double elements = 0, numbers = 0, chains = 0, textBytes = 0;
    double arcs = 0, circles = 0;
    double endCells = -1, joinedChains = -1;
    double blockElements = 0, blockChains = 0;
    // The most the model with its text held at once while it was read, when known (a hatch's loops
    // its style leaves out were held meanwhile): the read stage takes at least that.
    double readBytes = 0;
};
// Memory the drawing needs: the most of the model with its text while it is read, with the join's
// records when it is prepared, and with the nesting of its outlines when it is written.
int64_t DxfModelBytes(const DxfNeedCounts& c);
// Of that, the model with its text as the counts give it.
double DxfReadBytes(const DxfNeedCounts& c);

// One pass over the text as dxflib will read it: group code and value lines, leading blanks and
// trailing line ends stripped. A number that does not read (a word, nan, inf) refuses the text
// with its line: dxflib would read it as 0. The whole text is looked at, so that a drawing beyond
// the memory budget is refused with what all of it needs.
struct DxfScan {
    std::string error;
    int64_t elements = 0, numbers = 0, shapes = 0, entities = 0;
    int64_t arcs = 0, circles = 0; // of the elements
    // Of the above, held by the block definitions (their own and their inserts' copies).
    int64_t blockElements = 0, blockShapes = 0, blockArcs = 0, blockCircles = 0;
    int64_t textBytes = 0; // held while the drawing is built
    // The most an entity holds beside the drawing while it is read (a hatch, DxfHatchHeldBytes).
    int64_t heldBytes = 0;
    // The drawing's own lines, and about how many cells of the join their ends fall in (ends that
    // meet share one): the join's hash of cells and the chains it leaves are told by them. Every
    // other chain is taken as open with ends of their own, and left unjoined.
    int64_t lines = 0;
    double lineEndCells = 0;
    bool longLines = false;
    // The cells the join files the open chain ends in, and the chains it leaves.
    double EndCells() const { return lineEndCells + 2 * static_cast<double>(shapes - blockShapes - lines); }
    double JoinedChains() const {
        // The lines' chains are at least as many as the groups of meeting lines: one a line less
        // than their cells, when no lines close a loop.
        const double n = static_cast<double>(lines);
        return static_cast<double>(shapes - blockShapes - lines) +
               (lines > 0 ? std::clamp(lineEndCells - n, 1.0, n) : 0.0);
    }
    int64_t NeedBytes() const {
        auto d = [](int64_t v) { return static_cast<double>(v); };
        return DxfModelBytes({.elements = d(elements),
                              .numbers = d(numbers),
                              .chains = d(shapes),
                              .textBytes = d(textBytes + heldBytes),
                              .arcs = d(arcs - blockArcs),
                              .circles = d(circles - blockCircles),
                              .endCells = EndCells(),
                              .joinedChains = JoinedChains(),
                              .blockElements = d(blockElements),
                              .blockChains = d(blockShapes)});
    }
};
DxfScan ScanDxfText(const std::string& text);
// The same from a stream of `size` bytes, read a piece at a time.
DxfScan ScanDxfStream(std::istream& in, int64_t size);

// Group codes whose value dxflib reads as a floating-point number.
bool DxfIsRealCode(int code);

// The text with lines longer than dxflib's line buffer cut to it.
std::string CutLongLines(const std::string& text);
// A line of the text without its line end and the blanks and tabs around it, as dxflib reads it.
std::string_view DxfStripLine(std::string_view line);
