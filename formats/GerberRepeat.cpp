// Step-and-repeat blocks and the layer transformations that are refused.
#include "base/Memory.h"
#include "formats/Gerber.h"

#include <algorithm>
#include <cstring>

double Gerber::FileLengthToDots(int32_t axis, double value) const {
    double v = (inch ? value : value / 25.4) * dpi_;
    // File Y points up, dots point down; the mirrors flip as they do for coordinates.
    if (axis == 0 ? (mirrorXOption_ != 0) != (mirrorA != 0) : (mirrorYOption_ != 0) == (mirrorB != 0))
        v = -v;
    return v;
}

void Gerber::StepRepeatStatement() {
    // A new statement ends the block before it; "%SR*%" (or a 1 by 1 grid) only ends it.
    CloseStepRepeat();
    StepRepeat sr;
    cursor_ = 3;
    while (cursor_ < block_.size()) {
        const char ch = NextChar();
        if (ch == 'X')
            sr.countX = ReadInt();
        else if (ch == 'Y')
            sr.countY = ReadInt();
        else if (ch == 'I')
            sr.stepX = ReadNumber();
        else if (ch == 'J')
            sr.stepY = ReadNumber();
    }
    if (sr.countX < 1 || sr.countY < 1) {
        Fail("step and repeat with " + std::to_string(sr.countX) + " by " + std::to_string(sr.countY) +
             " copies (line " + std::to_string(lineCount_ + 1) + ")");
        return;
    }
    if (sr.countX == 1 && sr.countY == 1)
        return;
    sr.open = true;
    sr.firstDraw = draws_.size();
    sr.firstPrimitive = primitives_.Count();
    stepRepeat_ = sr;
}

void Gerber::CloseStepRepeat() {
    const StepRepeat sr = stepRepeat_;
    stepRepeat_ = StepRepeat{};
    if (!sr.open || stop_)
        return;
    const size_t lastDraw = draws_.size();
    const int32_t lastPrimitive = primitives_.Count();
    // An empty block copies nothing, however large its grid.
    if (lastDraw == sr.firstDraw && lastPrimitive == sr.firstPrimitive)
        return;
    // Counted in double: a hostile grid must not overflow the count it is refused by.
    const double copies = double(sr.countX) * double(sr.countY) - 1;
    const double held = double(std::max(lastDraw - sr.firstDraw, size_t(lastPrimitive - sr.firstPrimitive)));
    const double bytes = copies * held * double(sizeof(DrawNode) + sizeof(PlotPrimitive));
    const int64_t added = int64_t(std::min(bytes, 4e18));
    if (!FitsMemoryBudget(listBytes_ + added)) {
        Fail(MemoryBudgetRefusal("the primitive list", listBytes_ + added) + " (step and repeat of " +
             std::to_string(sr.countX) + " by " + std::to_string(sr.countY) + ")");
        return;
    }
    listBytes_ += added;
    const double stepX = FileLengthToDots(0, sr.stepX), stepY = FileLengthToDots(1, sr.stepY);
    for (int32_t row = 0; row < sr.countY && !stop_; ++row)
        for (int32_t col = 0; col < sr.countX && !stop_; ++col) {
            if (row == 0 && col == 0)
                continue;
            const double dx = col * stepX, dy = row * stepY;
            for (size_t k = sr.firstDraw; k < lastDraw; ++k) {
                DrawNode node = draws_[k];
                node.a += dx;
                node.b += dy;
                // An arc's c and d are its angles.
                if (node.type != kNodeArc) {
                    node.c += dx;
                    node.d += dy;
                }
                draws_.push_back(node);
            }
            for (int32_t k = sr.firstPrimitive; k < lastPrimitive; ++k) {
                PlotPrimitive p{};
                primitives_.GetAt(k, &p);
                p.x += dx;
                p.y += dy;
                if (p.drawType != kNodeArc) {
                    p.x1 += dx;
                    p.y1 += dy;
                }
                // Outline points are relative to the flash: each copy owns the same points.
                if (p.vertices && p.vertexCount > 0) {
                    const size_t n = size_t(p.vertexCount + 1) * 2;
                    auto v = std::make_unique<double[]>(n);
                    std::memcpy(v.get(), p.vertices, n * sizeof(double));
                    p.vertices = v.get();
                    vertexStore_.push_back(std::move(v));
                    listBytes_ += int64_t(n * sizeof(double));
                }
                if (primitives_.Append(uint64_t(primitives_.Count()) + 1, &p) == KeyedArray::kFailed)
                    Fail("the primitive list cannot take more objects (" +
                         std::to_string(primitives_.Count()) + " stored, step and repeat)");
            }
        }
}

void Gerber::RefuseTransform(const std::string& what) {
    Fail("the file uses " + what + ", which is not supported (line " + std::to_string(lineCount_ + 1) + ")");
}
