#include "import/dxf/DxfDrawing.h"

#include "base/Text.h"
#include "base/TextTime.h"
#include "import/dxf/DxfPlacement.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int64_t kMaxInsertCopies = 1'000'000;

} // namespace

int32_t DXF_CClass::FindBlockId(const std::string& name) const {
    for (size_t i = 0; i < BlockNames.size(); ++i)
        if (StrEqualNoCase(BlockNames[i], name))
            return static_cast<int32_t>(i) + 1;
    return 0;
}

void DXF_CClass::addBlock(const DL_BlockData& data) {
    FlushPolylineClose();
    StoreCurrentShape();
    int32_t id = FindBlockId(data.name);
    if (id == 0) {
        BlockNames.push_back(data.name);
        id = static_cast<int32_t>(BlockNames.size());
    }
    Block& b = Blocks[id];
    b = Block{};
    b.base = {data.bpx, data.bpy, data.bpz};
    if (!DxfFinite({data.bpx, data.bpy, data.bpz}))
        b.base = {};
    b.defined = true;
    CurrentBlockId = id;
    CurrentList = &b.shapes;
    NewEntity = true;
}

void DXF_CClass::endBlock() {
    FlushPolylineClose();
    StoreCurrentShape();
    CurrentBlockId = 0;
    CurrentList = nullptr;
    NewEntity = true;
}

void DXF_CClass::addInsert(const DL_InsertData& data) {
    FlushPolylineClose();
    StoreCurrentShape();
    NewEntity = true;
    if (InPaperSpace())
        return;
    InsertSpec spec;
    spec.name = data.name;
    spec.layer = attributes.getLayer();
    spec.ipx = data.ipx;
    spec.ipy = data.ipy;
    spec.ipz = data.ipz;
    spec.sx = data.sx;
    spec.sy = data.sy;
    spec.angle = data.angle;
    spec.cols = data.cols;
    spec.rows = data.rows;
    spec.colSp = data.colSp;
    spec.rowSp = data.rowSp;
    // The insertion point and the block's axes are in the insert's own coordinate system.
    const DL_Extrusion* ex = getExtrusion();
    const double* n = ex != nullptr ? ex->getDirection() : nullptr;
    spec.ocs = n != nullptr && DxfOcsMatrix(n[0], n[1], n[2], spec.ocsRows);
    const int32_t id = FindBlockId(data.name);
    if (CurrentBlockId != 0 && id != CurrentBlockId && (id == 0 || !Blocks[id].defined)) {
        // Blocks come in any order: one defined later is placed when this block is inserted.
        Blocks[CurrentBlockId].pending.push_back(spec);
        return;
    }
    PlaceInsert(spec);
}

void DXF_CClass::ResolvePending(int32_t id) {
    Block& b = Blocks[id];
    if (b.pending.empty() || b.resolving)
        return;
    b.resolving = true;
    const std::vector<InsertSpec> pending = std::move(b.pending);
    b.pending.clear();
    const int32_t wasBlock = CurrentBlockId;
    std::vector<DxfShape>* const wasList = CurrentList;
    for (const InsertSpec& spec : pending) {
        CurrentBlockId = id;
        CurrentList = &Blocks[id].shapes;
        PlaceInsert(spec);
    }
    CurrentBlockId = wasBlock;
    CurrentList = wasList;
    Blocks[id].resolving = false;
}

void DXF_CClass::PlaceInsert(const InsertSpec& data) {
    const int32_t id = FindBlockId(data.name);
    if (id == CurrentBlockId && id != 0)
        return;
    const auto found = Blocks.find(id);
    if (id == 0 || found == Blocks.end() || !found->second.defined) {
        Skip("INSERT of a block the drawing does not define");
        return;
    }
    if (found->second.resolving)
        return;
    ResolvePending(id);
    const Block& block = found->second;
    const int64_t cols = std::max(1, data.cols), rows = std::max(1, data.rows);
    if (!DxfFinite({data.ipx, data.ipy, data.ipz, data.sx, data.sy, data.angle, data.colSp, data.rowSp}) ||
        data.sx == 0 || data.sy == 0) {
        Skip("INSERT with a zero scale or a non-finite number");
        return;
    }
    const int64_t copies = cols * rows;
    const int64_t perCopy = DxfElementTotal(block.shapes);
    int64_t numbers = 0;
    for (const DxfShape& s : block.shapes)
        for (size_t i = s.first; i < s.first + s.count; ++i)
            numbers += DxfNumberCount(ElementList[i]);
    if (!block.shapes.empty()) {
        // Charged before a copy is made: an array insert of millions of copies is refused at once.
        const double total = static_cast<double>(perCopy) * static_cast<double>(copies);
        const double totalNumbers = static_cast<double>(numbers) * static_cast<double>(copies);
        const double shapes = static_cast<double>(block.shapes.size()) * static_cast<double>(copies);
        Charge(static_cast<int64_t>(std::min(total, 1e18)),
               static_cast<int64_t>(std::min(totalNumbers, 1e18)),
               static_cast<int64_t>(std::min(shapes, 1e18)),
               FormatText("The INSERT of block \"%s\" (%lld x %lld copies)", data.name.substr(0, 64).c_str(),
                          static_cast<long long>(cols), static_cast<long long>(rows)));
    }
    // Within the budget but past any real panel (and tallies that would overflow): left out.
    if (copies > kMaxInsertCopies) {
        Skip("INSERT of more than a million copies");
        return;
    }
    CurrentCounts().AddTimes(block.counts, copies);
    if (block.shapes.empty())
        return;
    const double ang = data.angle * kPi / 180.0, ca = std::cos(ang), sa = std::sin(ang);
    // Room for the copies (charged above) at once, growing as a list grows for many inserts.
    auto room = [](auto& list, size_t more) {
        if (list.size() + more > list.capacity())
            list.reserve(std::max(list.size() + more, 2 * list.capacity()));
    };
    room(ElementList, static_cast<size_t>(perCopy * copies));
    room(Numbers, static_cast<size_t>(numbers * copies));
    room(CurrentList != nullptr ? *CurrentList : Shapes, block.shapes.size() * static_cast<size_t>(copies));
    // What the block draws on layer 0 is drawn on the insert's layer.
    int32_t zero = 0;
    for (auto it = Layers.rbegin(); it != Layers.rend() && zero == 0; ++it)
        if (it->name == "0")
            zero = it->id;
    const int32_t byInsert = zero > 0 ? LayerId(data.layer) : 0;
    // The block's chains are read for each copy from the lists the copies are added to (they stay
    // where they are, by index, as the lists grow): a block of millions of chains is not held twice.
    const size_t blockChains = block.shapes.size();
    std::vector<DxfElement> chain;
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            // The grid runs along the insert's turned axes; the block point q lands at
            // IP + R(grid) + R S (q - base).
            const double gx = static_cast<double>(c) * data.colSp, gy = static_cast<double>(r) * data.rowSp;
            Affine m;
            m.a = ca * data.sx;
            m.b = -sa * data.sy;
            m.c = sa * data.sx;
            m.d = ca * data.sy;
            m.tx = data.ipx + ca * gx - sa * gy - (m.a * block.base.x + m.b * block.base.y);
            m.ty = data.ipy + sa * gx + ca * gy - (m.c * block.base.x + m.d * block.base.y);
            m.tz = data.ipz - block.base.z;
            if (data.ocs)
                m = Affine::FromRows(data.ocsRows).After(m);
            for (size_t k = 0; k < blockChains; ++k) {
                const DxfElementRange range = Elements(block.shapes[k]);
                chain.assign(range.begin(), range.end());
                std::vector<DxfElement> placed = TransformShape(chain, m);
                if (byInsert > 0 && byInsert != zero)
                    for (DxfElement& e : placed)
                        if (e.layer == zero) {
                            e.layer = byInsert;
                            ++Layers[byInsert - 1].count;
                        }
                StoreChain(placed, id);
            }
        }
    LastPoint = {1e20, 1e20, 1e20};
}
