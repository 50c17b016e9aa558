/*
 * Selects project objects by kind, side and stencil flag and turns their primary plots into print
 * pages or Gerber text. A page is recorded between BeginLayerMetafile and EndLayerMetafile, then
 * moved from the global LastLayerMetafile into its slot of PrintLayerOptions. The two text writers
 * build the whole file in memory behind a common header and write it in one go. ExportGerberFiles
 * sets the global export origin and scale, runs both writers for the visible layers and puts the
 * old values back.
 */
#include "viewer/PrintLayers.h"

#include "base/Files.h"
#include "base/KeyedArray.h"
#include "board/LayerDocument.h"
#include "board/PlotContext.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "formats/Excellon.h"
#include "formats/GerberWriter.h"
#include "formats/WriterText.h"
#include "viewer/PrintPages.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

// Page role, selector and side of the 14 rendered pages.
struct PageRole {
    int32_t selector;
    int32_t side;
};
// The index is also the slot number in PrintLayerOptions, so the order must match the page names
// there: entry 6, selector 14 on side 0, fills the page that starts out as "Top Silk".
constexpr PageRole kPageRoles[kPrintRoleCount] = {
    {kSelectGerber, 0},
    {kSelectGerber, 1},
    {kSelectStencil, 0},
    {kSelectStencil, 1},
    {kSelectMechanical, 0},
    {kSelectMechanical, 1},
    {14, 0},
    {15, 1},
    {16, 0},
    {17, 1},
    {10, 0},
    {11, 1},
    {12, 0},
    {13, 1},
};

// Null for a missing object or document, which the loops below skip. The plot stays owned by its
// document.
PlotContext* PrimaryPlot(const ProjectObject* o) {
    return o != nullptr && o->document ? o->document->primaryPlot.get() : nullptr;
}

// Whether the object belongs to the selector and side; gerberKinds are the kinds selector 2 takes.
bool Matches(const ProjectObject& o, int32_t selector, int32_t side,
             std::initializer_list<int32_t> gerberKinds) {
    if (o.side != side)
        return false;
    // The stencil flag outranks the kind: a flagged object of kind 2 matches the stencil selector
    // and no other.
    if (selector == kSelectStencil)
        return o.IsStencilLayer();
    if (o.IsStencilLayer())
        return false;
    if (selector == kSelectGerber)
        return std::find(gerberKinds.begin(), gerberKinds.end(), o.kind) != gerberKinds.end();
    return o.kind == selector;
}

// The title lines and the fixed format lines of both direct writers.
std::string GerberHeader(const char* title) {
    std::string text = FormatGerberTitleLines(title);
    // The lines go through "%s" because they contain percent signs that a format string would
    // interpret. They set inch coordinates with five decimals, so 1 inch is written as 100000.
    for (const char* fixed : {"%FSLAX25Y25*%", "%MOIN*%", "%IPPOS*%", "G70*", "G75*", "G90*", "G01*"})
        AppendCrLfLine(text, "%s", fixed);
    return text;
}

} // namespace

int32_t CountLayerPrintMetafiles() {
    int32_t n = 0;
    for (const PrintLayerSlot& s : PrintLayerOptions)
        n += s.metafile ? 1 : 0;
    return n;
}

// The print mark goes with the picture, so no slot stays marked without one; names and page
// options are kept.
void FreeLayerPrintMetafiles() {
    for (PrintLayerSlot& s : PrintLayerOptions) {
        s.metafile.reset();
        s.print = 0;
    }
}

bool RenderLayersToMetafile(int32_t selector, int32_t side, int32_t slot, bool nested) {
    const bool slotValid = slot >= 0 && slot < kPrintSlotCount;
    if (!nested) {
        // The page's negative and mirror flags are copied to the globals before recording starts.
        // A nested call skips this block, so its outlines are recorded under the outer page's
        // settings.
        if (slotValid) {
            PrintLayerOptions[size_t(slot)].metafile.reset();
            LayerMetafileNegative = PrintLayerOptions[size_t(slot)].negative != 0;
            LayerMetafileMirror = PrintLayerOptions[size_t(slot)].mirror != 0;
        }
        BeginLayerMetafile();
    }
    int32_t rendered = 0;
    for (ProjectObject* o : ProjectObjectList) {
        PlotContext* plot = PrimaryPlot(o);
        if (plot == nullptr)
            continue;
        // Refresh comes before the visibility test, so any change it makes to the flag takes
        // effect in this pass.
        o->Refresh(&LiveViewState);
        if (!o->visible)
            continue;
        if (!Matches(*o, selector, side, {2, 8}))
            continue;
        rendered += RenderPlotToMetafile(*plot, 0);
    }
    if (!nested && slotValid && selector != kSelectMechanical &&
        PrintLayerOptions[size_t(slot)].includeMechanical != 0) {
        // Outlines usually sit on one side only: the other side's, then the top's.
        if (!RenderLayersToMetafile(kSelectMechanical, side, slot, true) &&
            !RenderLayersToMetafile(kSelectMechanical, 1, slot, true))
            RenderLayersToMetafile(kSelectMechanical, 0, slot, true);
    }
    if (nested)
        return rendered > 0;
    EndLayerMetafile();
    // Taking ownership empties the global. If the page is rejected below, the picture is freed on
    // return and the slot keeps none.
    std::unique_ptr<LayerMetafile> page = std::move(LastLayerMetafile);
    if (rendered == 0 || !page || page->Empty() || !slotValid)
        return false;
    PrintLayerOptions[size_t(slot)].metafile = std::move(page);
    PrintLayerOptions[size_t(slot)].print = 1;
    // Must follow the move above, since UpdatePageBounds does nothing for a slot without a
    // picture.
    UpdatePageBounds(PrintLayerOptions[size_t(slot)]);
    return true;
}

int32_t BuildLayerPrintMetafiles() {
    // Clears all 32 slots, including those beyond the 14 roles, so no picture of an earlier run
    // survives. Names, mirror, negative and caption options stay as the user set them.
    for (PrintLayerSlot& s : PrintLayerOptions) {
        s.metafile.reset();
        s.print = 0;
        s.layerIndex = -1;
        std::fill(std::begin(s.spare), std::end(s.spare), uint8_t{0});
    }
    int32_t made = 0;
    for (int32_t i = 0; i < kPrintRoleCount; ++i)
        made += RenderLayersToMetafile(kPageRoles[i].selector, kPageRoles[i].side, i, false) ? 1 : 0;
    return made;
}

bool WriteLayersAsGerber(const std::string& path, int32_t selector, int32_t side, const char* title,
                         bool includeHidden) {
    const std::unique_ptr<KeyedArray> apertures = NewGerberApertureList();
    // Bodies are collected before any file text is built, because aperture definitions must stand
    // ahead of their use and the shared table is complete only after the last body.
    std::string bodies;
    int32_t contributed = 0;
    for (ProjectObject* o : ProjectObjectList) {
        PlotContext* plot = PrimaryPlot(o);
        if (plot == nullptr)
            continue;
        o->Refresh(&LiveViewState);
        if ((!o->visible && !includeHidden) || !Matches(*o, selector, side, {2, 6, 8}))
            continue;
        plot->gerberWriter.exportMode = 0;
        const int32_t n = plot->WriteGerberBody(apertures.get(), 0);
        if (n > 0 && !plot->gerberWriter.body.empty()) {
            bodies += plot->gerberWriter.body;
            ++contributed;
        }
        plot->ResetGerberWriter();
        // The aperture list is local to this function; a pointer left in the plot would dangle
        // after the return.
        plot->gerberWriter.apertures = nullptr;
    }
    if (contributed == 0 || bodies.empty())
        return false;
    std::string text = GerberHeader(title);
    // A round aperture has a single diameter, so the larger of the two axis scales is used for it.
    const double scale = std::max(GerberExportScale.x, GerberExportScale.y);
    const double dpi = LiveViewState.RasterDpi > 0 ? LiveViewState.RasterDpi : 1000.0;
    for (int32_t i = 0; i < apertures->Count(); ++i) {
        GerberApertureEntry e;
        // Diameters are divided by the raster resolution to get inches: 20 at 1000 dpi and scale 1
        // under code 10 becomes "%ADD10C,0.02000*%". Entries with another shape tag get no
        // definition here.
        if (apertures->GetAt(i, &e) && uint64_t(e.shapeTag) == kGerberRoundTag)
            AppendCrLfLine(text, "%%ADD%02iC,%.5f*%%", e.dCode, e.diameter / dpi * scale);
    }
    text += bodies;
    AppendCrLfLine(text, "%s", "M02*");
    return WriteFileBytes(path, text.data(), int64_t(text.size()));
}

bool WriteDrillAsGerberFlashes(const KeyedArray* tools, const KeyedArray* hits, const std::string& path,
                               const char* title) {
    if (tools == nullptr || hits == nullptr)
        return false;
    // Whatever extension the caller passes is replaced: "board.txt" is written as "board.GM9".
    const std::string target = std::filesystem::path(path).replace_extension(".GM9").string();
    const double scale = std::max(GerberExportScale.x, GerberExportScale.y);
    std::string text = GerberHeader(title);
    std::vector<DrillTool> toolList;
    for (int32_t i = 0; i < tools->Count(); ++i) {
        DrillTool t;
        if (!tools->GetAt(i, &t))
            break;
        toolList.push_back(t);
        // Aperture numbers start at 10 because lower D codes are reserved for operations. Stopping
        // at the first failed read keeps toolList index i matched to code i + 10.
        AppendCrLfLine(text, "%%ADD%02iC,%.5f*%%", i + 10, t.diameter * scale);
    }
    AppendCrLfLine(text, "%%LPD*%%");
    int32_t written = 0;
    for (size_t i = 0; i < toolList.size(); ++i) {
        AppendCrLfLine(text, "G54D%i*", int32_t(i) + 10);
        for (int32_t k = 0; k < hits->Count(); ++k) {
            DrillHit h;
            if (!hits->GetAt(k, &h))
                break;
            // Hits carry a diameter rather than a tool number, so they are matched by size, with a
            // small tolerance for floating-point noise. A hit that matches no tool is not written.
            if (std::fabs(h.diameter - toolList[i].diameter) > 1e-9)
                continue;
            if (h.slot) {
                // A slot is a move to its start (D02) and a stroke to its end (D01) with the
                // tool's aperture; a plain hole is a single flash (D03).
                AppendCrLfLine(text, "X%iY%iD02*", ToGerberUnitsX(h.startX), ToGerberUnitsY(h.startY));
                AppendCrLfLine(text, "X%iY%iD01*", ToGerberUnitsX(h.endX), ToGerberUnitsY(h.endY));
            } else {
                AppendCrLfLine(text, "X%iY%iD03*", ToGerberUnitsX(h.startX), ToGerberUnitsY(h.startY));
            }
            ++written;
        }
    }
    AppendCrLfLine(text, "%s", "M02*");
    if (written == 0)
        return false;
    return WriteFileBytes(target, text.data(), int64_t(text.size()));
}

int32_t ExportGerberFiles(const GerberExportRequest& request) {
    if (request.folder.empty() || request.projectName.empty())
        return 0;
    // Both writers read these globals, so they are saved here and restored at the end. There is no
    // return in between, and a new one would have to restore them too.
    const GerberExportPair savedOrigin = GerberExportOrigin, savedScale = GerberExportScale;
    GerberExportOrigin = {request.originX, request.originY};
    GerberExportScale = {request.scaleX, request.scaleY};
    const std::filesystem::path folder(request.folder);
    int32_t written = 0;
    for (int32_t i = 0; i < kPrintRoleCount; ++i) {
        const std::string name = request.projectName + "-" + PrintLayerOptions[size_t(i)].name + ".GBR";
        written += WriteLayersAsGerber((folder / name).string(), kPageRoles[i].selector, kPageRoles[i].side,
                                       name.c_str(), false)
                       ? 1
                       : 0;
    }
    int32_t drillNumber = 0;
    for (ProjectObject* o : ProjectObjectList) {
        PlotContext* plot = PrimaryPlot(o);
        if (plot == nullptr || plot->drill == nullptr || !o->visible)
            continue;
        o->Refresh(&LiveViewState);
        KeyedArray tools(sizeof(DrillTool), 1, 100);
        KeyedArray hits(sizeof(DrillHit), 1, 1000);
        plot->CollectDrillTools(&tools);
        plot->CollectDrillHits(o->side == 1, &hits);
        // Counted before writing, so a drill layer that yields no file still uses up its number.
        // The first name has no digit: "Demo-Drill.GM9", then "Demo-Drill2.GM9".
        ++drillNumber;
        const std::string name = request.projectName + "-Drill" +
                                 (drillNumber > 1 ? std::to_string(drillNumber) : std::string()) + ".GM9";
        written += WriteDrillAsGerberFlashes(&tools, &hits, (folder / name).string(), name.c_str()) ? 1 : 0;
    }
    GerberExportOrigin = savedOrigin;
    GerberExportScale = savedScale;
    return written;
}
