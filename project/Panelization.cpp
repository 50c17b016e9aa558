/*
 * Repeats the selected desk objects in a grid, with optional fiducial marks and holes around it,
 * and stores the dialog values in the INI file. The selection's bounds and the pitch determine how
 * many copies fit and whether the request is valid; the apply step then places marks and clones,
 * and a last step can group the result. Applying and grouping both replace the editor's
 * batchRunning callback for a while and put it back, so the whole panel stays one undo step.
 * Applying takes the copy counts as they stand and does not look at valid, so they must be
 * computed first.
 */
#include "project/Panelization.h"

#include "base/IniFile.h"
#include "base/Text.h"
#include "board/BoardGlobals.h"
#include "board/ObjectGroup.h"
#include "board/ProjectObject.h"
#include "project/DeskEditing.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr const char* kSection = "Panelization";
} // namespace

// One shared instance, created on first use, which the read and write functions below both work
// on.
PanelizationSettings& CurrentPanelizationSettings() {
    static PanelizationSettings settings;
    return settings;
}

void ReadPanelizationSettings(const IniReader& ini) {
    PanelizationSettings& s = CurrentPanelizationSettings();
    // Writing is skipped while this is 0, so values that were merely read are not written back.
    s.openings = 0;
    // Any nonzero stored mode becomes 1. Here and below the current value is the default, so a
    // missing key leaves its field alone.
    s.mode = ini.Int(kSection, "Mode", s.mode) != 0 ? 1 : 0;
    s.panelSizeX = ini.Double(kSection, "PanelSizeX[in]", s.panelSizeX);
    s.panelSizeY = ini.Double(kSection, "PanelSizeY[in]", s.panelSizeY);
    s.panelSpaceX = ini.Double(kSection, "PanelSpaceX[in]", s.panelSpaceX);
    s.panelSpaceY = ini.Double(kSection, "PanelSpaceY[in]", s.panelSpaceY);
    s.objDistanceX = ini.Double(kSection, "ObjDistanceX[in]", s.objDistanceX);
    s.objDistanceY = ini.Double(kSection, "ObjDistanceY[in]", s.objDistanceY);
    s.objOffsetX = ini.Double(kSection, "ObjOffsetX[in]", s.objOffsetX);
    s.objOffsetY = ini.Double(kSection, "ObjOffsetY[in]", s.objOffsetY);
    s.ffn = ini.String(kSection, "FFN", s.ffn).substr(0, 260);
    s.holeSize = ini.Double(kSection, "HS[in]", s.holeSize);
    s.pfOffsetX = ini.Double(kSection, "PFOffsetX", s.pfOffsetX);
    s.pfOffsetY = ini.Double(kSection, "PFOffsetY", s.pfOffsetY);
    s.pfhOffsetX = ini.Double(kSection, "PFHOffsetX", s.pfhOffsetX);
    s.pfhOffsetY = ini.Double(kSection, "PFHOffsetY", s.pfhOffsetY);
    s.nx = ini.Int(kSection, "Nx", s.nx);
    s.ny = ini.Int(kSection, "Ny", s.ny);
    s.pf = ini.Int(kSection, "PF", s.pf);
    s.cng = ini.Int(kSection, "CNG", s.cng ? 1 : 0) != 0;
}

void WritePanelizationSettings(IniWriter& ini) {
    const PanelizationSettings& s = CurrentPanelizationSettings();
    if (s.openings <= 0)
        return;
    ini.Int(kSection, "Mode", s.mode);
    ini.Double(kSection, "PanelSizeX[in]", s.panelSizeX);
    ini.Double(kSection, "PanelSizeY[in]", s.panelSizeY);
    ini.Double(kSection, "PanelSpaceX[in]", s.panelSpaceX);
    ini.Double(kSection, "PanelSpaceY[in]", s.panelSpaceY);
    ini.Double(kSection, "ObjDistanceX[in]", s.objDistanceX);
    ini.Double(kSection, "ObjDistanceY[in]", s.objDistanceY);
    ini.Double(kSection, "ObjOffsetX[in]", s.objOffsetX);
    ini.Double(kSection, "ObjOffsetY[in]", s.objOffsetY);
    ini.String(kSection, "FFN", s.ffn);
    ini.Double(kSection, "HS[in]", s.holeSize);
    ini.Double(kSection, "PFOffsetX", s.pfOffsetX);
    ini.Double(kSection, "PFOffsetY", s.pfOffsetY);
    ini.Double(kSection, "PFHOffsetX", s.pfhOffsetX);
    ini.Double(kSection, "PFHOffsetY", s.pfhOffsetY);
    ini.Int(kSection, "Nx", s.nx);
    ini.Int(kSection, "Ny", s.ny);
    ini.Int(kSection, "PF", s.pf);
    ini.Int(kSection, "CNG", s.cng ? 1 : 0);
}

void ComputePanelCopies(PanelizationRequest& r, int32_t selected, int32_t objects) {
    if (r.mode == 1) {
        // The last copy needs no gap after it, hence the added distance. Size 10, border 0.5,
        // distance 0.1 and pitch 2.1 give floor(9.1 / 2.1) = 4 copies, which use 8.3 of the 9
        // available.
        const auto copies = [](double size, double border, double distance, double pitch) {
            // A missing size or pitch yields 0 copies, which makes the request invalid and avoids
            // a division by zero.
            if (size < 0.0001 || pitch <= 0)
                return 0;
            return int32_t(std::floor((size - 2 * border + distance) / pitch));
        };
        r.copiesX = copies(r.panelSizeX, r.borderX, r.distanceX, r.pitchX);
        r.copiesY = copies(r.panelSizeY, r.borderY, r.distanceY, r.pitchY);
    }
    // Multiplied in 64 bits, since the entered counts of the other mode are not limited before
    // this point.
    const int64_t n = int64_t(r.copiesX) * r.copiesY;
    // In mode 0 a single copy is enough when marks or holes are requested, as they alone change
    // the desk; otherwise at least two are needed.
    const int64_t least = (r.mode == 0 && (r.fiducialFlags & 3) != 0) ? 1 : 2;
    // The limit is strict: with 36 objects and 2 selected, n * 2 must stay below 2000, so 999
    // copies pass and 1000 do not.
    r.valid = r.copiesX >= 1 && r.copiesY >= 1 && n >= least && n * selected < 2036 - objects;
}

std::string PanelCopiesLabel(const PanelizationRequest& r, int32_t selected) {
    if (!r.valid)
        return "Invalid settings!";
    // Two selected objects in a 3 x 2 grid read "3 x 2 = 6 (12)".
    const int32_t n = r.copiesX * r.copiesY;
    return FormatText("%i x %i = %i (%i)", r.copiesX, r.copiesY, n, n * selected);
}

std::vector<PanelPoint> PanelFiducialPlaces(const PanelizationRequest& r, bool holes, double deskHeight,
                                            double resY) {
    // Flips y against the desk height after rounding it to a whole step: height 10, resY 1000 and
    // y 2.0004 give (10000 - 2000) / 1000 = 8. The flip is why yMax supplies the bottom edge.
    const auto ym = [&](double y) { return (deskHeight * resY - std::floor(y * resY + 0.5)) / resY; };
    const double b = ym(r.yMax);
    // Extent of the grid without the gap after the last copy: 3 copies at pitch 2.1 with distance
    // 0.1 take 6.2.
    const double usedX = r.copiesX * r.pitchX - r.distanceX, usedY = r.copiesY * r.pitchY - r.distanceY;
    double left, bottom, right, top;
    if (r.mode == 1) {
        // Centres the panel on the grid, then moves in by the border. Panel 10, used 8.3 and
        // border 0.5 put left at xMin + 0.5 - 0.85, and right 9 further on.
        left = r.xMin + r.borderX - (r.panelSizeX - usedX) * 0.5;
        bottom = b + r.borderY - (r.panelSizeY - usedY) * 0.5;
        right = left + r.panelSizeX - 2 * r.borderX;
        top = bottom + r.panelSizeY - 2 * r.borderY;
    } else {
        left = r.xMin;
        bottom = b;
        right = r.xMin + usedX;
        top = b + usedY;
    }
    const double ox = holes ? r.holeOffsetX : r.markOffsetX, oy = holes ? r.holeOffsetY : r.markOffsetY;
    // Positive offsets push the points outwards on all four sides; the two middle points are
    // shifted in x only.
    const double l = left - ox, rt = right + ox, mid = (top + bottom) / 2, low = bottom - oy, high = top + oy;
    return {{l, mid}, {rt, mid}, {l, low}, {l, high}, {rt, low}, {rt, high}};
}

bool ApplyPanelizationSteps(const PanelizationRequest& r, PanelizationHost& host) {
    if (ProjectObjectList.count >= DeskEditor::kMaxClones || host.editor == nullptr)
        return false;
    DeskEditor& e = *host.editor;
    // Recorded before anything changes, so that undo returns to the state without the panel.
    e.undo.Push(3);
    if (e.hooks.eraseMarks)
        e.hooks.eraseMarks();
    // One step for the whole panel: the clones and inserts record none of their own.
    const std::function<bool()> batch = e.undo.host.batchRunning;
    e.undo.host.batchRunning = [] { return true; };
    int32_t created = 0;
    if ((r.fiducialFlags & 3) != 0) {
        if (r.fiducialFlags & 1)
            for (const PanelPoint& p : PanelFiducialPlaces(r, false, host.deskHeight, host.resY))
                InsertTargetFileAt(host.insert, r.targetPath, p.x, p.y);
        if (r.fiducialFlags & 2)
            for (const PanelPoint& p : PanelFiducialPlaces(r, true, host.deskHeight, host.resY))
                InsertHoleAt(host.insert, r.holeDiameter * 0.5, p.x, p.y);
        // Counts once for all marks and holes, so a request with no clones still refreshes the
        // view and returns true.
        ++created;
    }
    for (int32_t i = 0; i < r.copiesX; ++i)
        for (int32_t j = 0; j < r.copiesY; ++j) {
            // Cell 0,0 is where the originals already stand.
            if (i == 0 && j == 0)
                continue;
            // Remembers who was selected before this clone, so that each cell copies the same
            // originals whatever cloning does to the selection.
            std::vector<std::pair<ProjectObject*, uint8_t>> flags;
            for (ProjectObject* o : ProjectObjectList)
                flags.emplace_back(o, o->selected);
            // Offsets are measured from the originals: a 2 x 2 grid with pitches 2.1 and 1.6
            // clones at (0, 1.6), (2.1, 0) and (2.1, 1.6).
            created += e.CloneSelectedAt(i * r.pitchX, j * r.pitchY);
            for (auto& [o, s] : flags)
                o->selected = s;
            // Objects absent from the snapshot are the new clones. Left selected, they would be
            // cloned again in the next cell.
            for (ProjectObject* o : ProjectObjectList)
                if (std::none_of(flags.begin(), flags.end(), [o](const auto& f) { return f.first == o; }))
                    o->selected = 0;
        }
    e.undo.host.batchRunning = batch;
    if (created > 0 && host.refresh)
        host.refresh();
    if (e.hooks.drawMarks)
        e.hooks.drawMarks();
    return created > 0;
}

bool PanelSelectionBounds(int32_t& count, double& xMin, double& xMax, double& yMin, double& yMax) {
    count = 0;
    WorldRect total;
    bool any = false;
    const double dpi = LiveViewState.RasterDpi;
    for (ProjectObject* o : ProjectObjectList) {
        if (!o->selected || !o->document)
            continue;
        // Counted before the bounds are asked for, so an object without bounds still adds to
        // count.
        ++count;
        o->Refresh();
        WorldRect w;
        if (!o->GetWorldBounds(w, false))
            continue;
        // Gerber layers carry the import border on every side; the panel measures the board.
        const int32_t k = o->kind;
        const double border = BorderInch * dpi;
        // The border comes off only if the rectangle is larger than both sides of it, otherwise
        // the edges would cross. A BorderInch of 0.02 at 1000 dpi trims 20 units per side.
        if ((k == 2 || (k >= 9 && k <= 22)) && !o->document->rasterBorderFlag && w.x2 - w.x1 > 2 * border &&
            w.y2 - w.y1 > 2 * border) {
            w.x1 += border;
            w.y1 += border;
            w.x2 -= border;
            w.y2 -= border;
        }
        UniteWorldRect(total, w, any);
    }
    // World units divided by the raster dpi give inches. When the result is false no object
    // supplied bounds, and these four values describe no selection.
    xMin = total.x1 / dpi;
    xMax = total.x2 / dpi;
    yMin = total.y1 / dpi;
    yMax = total.y2 / dpi;
    return any;
}

void GroupPanelizedObjects(DeskEditor& editor, const std::set<const ProjectObject*>& unselected) {
    editor.ClearObjectSelection(false);
    ProjectObject* last = nullptr;
    // Everything outside the given set joins the group: originals, clones, marks and holes alike.
    // The set therefore has to hold the objects that are to stay out.
    for (ProjectObject* o : ProjectObjectList)
        if (unselected.count(o) == 0) {
            o->selected = 1;
            last = o;
        }
    if (last == nullptr)
        return;
    // Grouping records no step of its own: the panel's step covers it.
    const std::function<bool()> batch = editor.undo.host.batchRunning;
    editor.undo.host.batchRunning = [] { return true; };
    editor.GroupSelected();
    editor.undo.host.batchRunning = batch;
    editor.ClearObjectSelection(true);
    // Set after the selection is cleared; it is the last grouped object in list order.
    ProjectObjectList.currentObject = last;
}
