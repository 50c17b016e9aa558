// A DXF file of any bytes loads or fails cleanly; a loaded drawing prepares, and the three
// writers compose their files from every layer and circle size, within a small memory budget.
#include "base/Memory.h"
#include "import/dxf/DxfWriters.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetMemoryBudgetMB(64);
    DxfLoadResult r = LoadDxfDrawingFromText(std::string(reinterpret_cast<const char*>(data), size));
    if (!r.drawing)
        return 0;
    DXF_CClass& d = *r.drawing;
    PrepareDxfShapes(d);
    ComputeDrawingExtents(d);
    DxfLayerSet layers{{-1, 0}};
    for (const DxfLayer& l : d.Layers)
        layers[l.id] = 0;
    DxfHoleSet holes;
    bool odd = false;
    for (const auto& [key, size] : d.HoleSizesByLayer) {
        if (odd)
            holes[key] = {0, 3};
        odd = !odd;
    }
    for (const bool regions : {false, true})
        ComposeDxfGerber(d, layers, holes, {}, regions, false, !regions, {});
    ComposeDxfDrill(d, holes, 0, {});
    ComposeDxfMillProgram(d, layers, holes, {}, true, {});
    return 0;
}
