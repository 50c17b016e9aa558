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
    const std::vector<DrawNode> draws(draws_.begin() + std::ptrdiff_t(sr.firstDraw), draws_.end());
    const std::vector<PlotPrimitive> records = RecordsFrom(sr.firstPrimitive);
    // An empty block copies nothing, however large its grid.
    if (draws.empty() && records.empty())
        return;
    // Counted in double: a hostile grid must not overflow the count it is refused by.
    const double copies = double(sr.countX) * double(sr.countY) - 1;
    if (!FitsCopies(copies, draws.size(), records.size(),
                    "step and repeat of " + std::to_string(sr.countX) + " by " + std::to_string(sr.countY)))
        return;
    const double stepX = FileLengthToDots(0, sr.stepX), stepY = FileLengthToDots(1, sr.stepY);
    for (int32_t row = 0; row < sr.countY && !stop_; ++row)
        for (int32_t col = 0; col < sr.countX && !stop_; ++col)
            if (row != 0 || col != 0)
                AppendMoved(draws, records, col * stepX, row * stepY);
}

std::vector<PlotPrimitive> Gerber::RecordsFrom(int32_t first) const {
    std::vector<PlotPrimitive> records;
    for (int32_t k = first; k < primitives_.Count(); ++k) {
        PlotPrimitive p{};
        primitives_.GetAt(k, &p);
        records.push_back(p);
    }
    return records;
}

bool Gerber::FitsCopies(double copies, size_t draws, size_t records, const std::string& what) {
    const double held = double(std::max(draws, records));
    const int64_t added = int64_t(std::min(copies * held * double(kPrimitiveBytes), 4e18));
    if (!FitsMemoryBudget(listBytes_ + added)) {
        Fail(MemoryBudgetRefusal("the primitive list", listBytes_ + added) + " (" + what + ")");
        return false;
    }
    listBytes_ += added;
    return true;
}

void Gerber::AppendMoved(const std::vector<DrawNode>& draws, const std::vector<PlotPrimitive>& records,
                         double dx, double dy) {
    for (DrawNode node : draws) {
        node.a += dx;
        node.b += dy;
        // An arc's c and d are its angles.
        if (node.type != kNodeArc) {
            node.c += dx;
            node.d += dy;
        }
        draws_.push_back(node);
    }
    for (PlotPrimitive p : records) {
        p.x += dx;
        p.y += dy;
        if (p.drawType != kNodeArc) {
            p.x1 += dx;
            p.y1 += dy;
        }
        // Outline points are relative to the flash: each copy owns the same points.
        if (p.vertices && p.vertexCount > 0) {
            const int64_t bytes = OutlineVertexBytes(p.vertexCount);
            auto v = std::make_unique<double[]>(size_t(bytes) / sizeof(double));
            std::memcpy(v.get(), p.vertices, size_t(bytes));
            p.vertices = v.get();
            vertexStore_.push_back(std::move(v));
            listBytes_ += bytes;
        }
        if (!StorePrimitive(p))
            return;
    }
}

void Gerber::BlockApertureStatement() {
    cursor_ = 3;
    if (PeekChar() == 'D') {
        ++cursor_;
        openBlocks_.push_back({ReadInt(), draws_.size(), primitives_.Count()});
        return;
    }
    if (openBlocks_.empty()) {
        Fail("%AB closes no block aperture (line " + std::to_string(lineCount_ + 1) + ")");
        return;
    }
    // The objects drawn since the block opened belong to the block, not to the image.
    const OpenBlock open = openBlocks_.back();
    openBlocks_.pop_back();
    BlockAperture& block = blocks_[open.code];
    block.draws.assign(draws_.begin() + std::ptrdiff_t(open.firstDraw), draws_.end());
    block.records = RecordsFrom(open.firstPrimitive);
    draws_.resize(open.firstDraw);
    if (primitives_.Count() > open.firstPrimitive)
        primitives_.DeleteRange(open.firstPrimitive, primitives_.Count() - open.firstPrimitive);
}

void Gerber::FlashBlock() {
    const BlockAperture& block = blocks_[currentBlock_];
    // The block's own polarities would have to turn over.
    if (clearPolarity_) {
        RefuseTransform("a block aperture flashed clear (%AB with %LPC)");
        return;
    }
    if (FitsCopies(1, block.draws.size(), block.records.size(),
                   "block aperture D" + std::to_string(currentBlock_)))
        AppendMoved(block.draws, block.records, x_, y_);
}

bool Gerber::OnlyZeros(size_t at) const {
    for (size_t k = at; k < block_.size(); ++k) {
        const char ch = block_[k];
        if (ch >= '1' && ch <= '9')
            return false;
        // Letters other than the axes name a justification or a knockout area.
        if (ch >= 'C' && ch <= 'Z')
            return false;
    }
    return true;
}

void Gerber::RefuseTransform(const std::string& what) {
    Fail("the file uses " + what + ", which is not supported (line " + std::to_string(lineCount_ + 1) + ")");
}
