/*
 * Turns the dots stored in one board side's stencil plots into G-code in the shared output text.
 * BuildDispenserProgram walks the work-list slots, and BuildDispenserToolSection gathers each
 * slot's dots as machine points, sets DispenseParams and has the points written one near the
 * other. The parameters must be set before a dot is written, because WriteDispenserDot takes its
 * heights and feed from that global. GcodeCache and GcodeLineNumber carry the modal state and the
 * numbering from dot to dot.
 */
#include "pnp/DispenserProgram.h"

#include "base/KeyedArray.h"
#include "base/Memory.h"
#include "base/OutputText.h"
#include "base/Text.h"
#include "board/DeskGlobals.h"
#include "board/LayerMapping.h"
#include "board/ProjectObject.h"
#include "formats/GcodeProgramWriter.h"
#include "gcode/run/GcodeRunHost.h"
#include "machine/link/WireProtocol.h"
#include "pnp/DispenserTools.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

DispenseParameters DispenseParams;
DispenserProgramHooks DispenserProgramHost;

namespace {

void Append(const std::string& text) {
    AppendOutputText(text.data(), static_cast<int32_t>(text.size()));
}

std::tm LocalTimeNow() {
    if (DispenserProgramHost.localTime)
        return DispenserProgramHost.localTime();
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

// Machine points ordered by distance from the origin (micro-inch in the high word, sequence low).
std::unique_ptr<KeyedArray> MakePointArray() {
    return std::make_unique<KeyedArray>(uint32_t(sizeof(DispenserProgramPoint)), 1, 10000);
}

// Both values are reduced to top or not top, so any nonzero side counts as bottom.
bool OnSide(const ProjectObject& o, int32_t side) {
    // Objects keep 0 for the top side and 1 for the bottom.
    return (o.side == 0) == (side == kDispenserSideTop);
}

// The stencil plots of the visible objects of a side, each object refreshed first.
template <class Visit> void ForEachStencilPlot(int32_t side, Visit visit) {
    for (ProjectObject* o : ProjectObjectList) {
        if (o == nullptr || !o->visible || !OnSide(*o, side))
            continue;
        // The document and its plot are looked up only after the refresh, so the visitor gets the
        // pointers as the refresh left them.
        o->Refresh();
        if (o->document && o->document->primaryPlot && o->document->primaryPlot->dispenseLayer)
            visit(*o, *o->document->primaryPlot);
    }
}

} // namespace

// A rise of 0.03937 inch (1 mm) in 1 s gives 2.362 inch per minute. When a speed limit applies,
// the duration is kept and the distance gives way: 0.001 inch in 1 s is too slow, so length comes
// back as 0.00197. Without a positive duration the fastest speed is used and length stays as it
// is.
double ComputeDispenseFeed(double& length, double seconds) {
    const GcodeMotionParameters m = CurrentGcodeRunHost().MotionParameters();
    const double resolution = (m.MachineResolutionX + m.MachineResolutionY) * 0.5;
    // Without a known resolution the limit is set so high that it has no practical effect.
    const double fastest = resolution > 0 ? wire::MaxRate / resolution : 1e9; // inch per second
    const double slowest = 0.05 / 25.4;
    double speed = seconds > 0 ? length / seconds : fastest;
    if (speed < slowest || speed > fastest) {
        speed = std::clamp(speed, slowest, fastest);
        length = speed * seconds;
    }
    const double feed = speed * 60.0;
    LogPrintf("Distance=%f, Duration=%f, FeedRate=%f\n", length, seconds, feed);
    return feed;
}

void PrepareNeedleDispense(int32_t slot) {
    const DispenserTool& t = DispenserWorkList[size_t(std::clamp(slot, 0, kDispenserToolCount - 1))];
    // The 10 ms floor keeps the division in ComputeDispenseFeed away from zero.
    const double seconds = std::max(0.01, t.duration);
    // A rise near zero, of either sign, becomes 0.001 inch so that the G1 line still has a path to
    // travel while the material flows.
    double rise = std::fabs(t.distancePlus) < 0.001 ? 0.001 : t.distancePlus;
    DispenseParams.approachZ = DispenserSetup.surfaceZ + t.distance;
    // This call may change rise, so liftZ has to be computed after it; otherwise height and feed
    // would no longer give the wanted duration.
    DispenseParams.feed = ComputeDispenseFeed(rise, seconds);
    DispenseParams.liftZ = DispenseParams.approachZ + rise;
    DispenseParams.slot = slot;
    DispenseParams.retractZ = DispenserSetup.surfaceZ + 0.5;
}

void WriteDispenserDot(double x, double y) {
    const double X = x + NeedleToSpindleX.load();
    const double Y = y + NeedleToSpindleY.load();
    // Only the printed numbers are scaled. With x = 1.0 and an offset of -0.324, X is 0.676,
    // printed as 17.17040 in millimetres, while the cache keeps 0.676.
    const double u = GcodeWriter.unitsMM ? 25.4 : 1.0;
    std::string text;
    const auto line = [&text](const std::string& words) {
        if (GcodeOutput.includeN) {
            GcodeLineNumber += GcodeOutput.stepN;
            text += FormatText("N%i ", GcodeLineNumber);
        }
        text += words;
        text += "\r\n";
    };
    const DispenseParameters& p = DispenseParams;
    line(FormatText("G0 X%.5f Y%.5f ", X * u, Y * u));
    line(FormatText("G0 Z%.5f ", p.approachZ * u));
    line("U1");
    std::string rise = FormatText("G1 Z%.5f ", p.liftZ * u);
    // F is left out only in modal mode with the feed unchanged. The exact comparison works because
    // all dots of a section share one DispenseParams.feed.
    if (!GcodeOutput.modalF || GcodeCache.f != p.feed) {
        rise += FormatText("F%4.4f", p.feed * u);
        GcodeCache.f = p.feed;
    }
    line(rise);
    line("U0");
    line(FormatText("G0 Z%.5f ", p.retractZ * u));
    Append(text);
    // The cache must match where the lines above leave the machine: over the dot, retracted, with
    // G0 as the last motion.
    GcodeCache.x = X;
    GcodeCache.y = Y;
    GcodeCache.z = p.retractZ;
    GcodeCache.motion = 0;
}

bool EmitDispenserDot(const DispenserProgramPoint& point) {
    // The point is tested before the needle offset is added. Without a hook every point is
    // written.
    if (DispenserProgramHost.pointAllowed && !DispenserProgramHost.pointAllowed(point.x, point.y))
        return false;
    WriteDispenserDot(point.x, point.y);
    return true;
}

void WriteDispenserSectionHeader(int32_t slot) {
    const std::tm t = LocalTimeNow();
    const DispenserTool& tool = DispenserWorkList[size_t(std::clamp(slot, 0, kDispenserToolCount - 1))];
    // tm_mon counts from 0 and tm_year from 1900, so a tm_year of 131 prints as 31.
    Append(FormatText("( Created %02d:%02d:%02d %02d-%02d-%02d from stencil files )\r\n", t.tm_hour, t.tm_min,
                      t.tm_sec, t.tm_mday, t.tm_mon + 1, t.tm_year % 100));
    Append(FormatText("( Needle #%i, Tool %i: %.4f Dispenser, Margin: %.0f%%, Duration: %.1fms )\r\n",
                      tool.needle + 1, slot, tool.diameter, tool.margin, tool.duration * 1000.0));
    GcodeCache = GcodeModalCache{};
}

// Calls for several plots add to the same target, so the result is the running total and not this
// plot's share.
int32_t CollectDispenserPoints(const PlotContext& plot, bool bottom, KeyedArray& target, int32_t slot) {
    if (slot < 0 || slot >= kDispenserToolCount || !DispenserWorkList[size_t(slot)].enabled)
        return 0;
    const KeyedArray* dots = plot.dispenserDots[size_t(slot)].get();
    if (!layer::Holds<DispenserDot>(dots))
        return 0;
    const double d = plot.view.RasterDpi;
    DispenserDot dot;
    for (int32_t i = dots->Count() - 1; i >= 0; --i) {
        if (!dots->GetAt(i, &dot))
            continue;
        // The same mapping as the layer's drill hits, so dots and holes share the desk.
        double X = dot.x, Y = dot.y;
        if (plot.rotated) {
            // The turn is about the rotation centre and comes before the scaling; with unequal X
            // and Y scales the other order would give other points. With rotCos 0 and rotSin 1, an
            // offset of (10, 0) becomes (0, -10).
            const double dx = X - plot.rotCentreIntX, dy = Y - plot.rotCentreIntY;
            X = plot.rotCentreIntX + plot.rotCos * dx + plot.rotSin * dy;
            Y = plot.rotCentreIntY + plot.rotCos * dy - plot.rotSin * dx;
        }
        if (plot.imageScaleMode == 1) {
            X *= plot.imageScaleX;
            Y *= plot.imageScaleY;
        }
        DispenserProgramPoint p;
        p.x = (X + plot.extentX + plot.view.WorldOffsetX) / d;
        const double y0 = (Y + plot.extentY + plot.view.WorldOffsetY) / d;
        // The top side is flipped against the desk height: y0 = 2 on a desk of 12 gives 10. The
        // bottom side is only shifted by its base.
        p.y = bottom ? y0 + plot.deskYBase : plot.view.DeskHeight - y0;
        p.distance = std::sqrt(p.x * p.x + p.y * p.y);
        const double micro = std::floor(p.distance * 1e6);
        // The distance must fit the key's upper 32 bits: 2.5 inch gives 2500000. The count in the
        // low word tells apart points at equal distance.
        const uint64_t high = micro > 0 && micro < 4e9 ? uint64_t(micro) : 0;
        target.Insert((high << 32) + uint64_t(target.Count()) + 1, &p);
    }
    return target.Count();
}

int32_t WriteNearestNeighbourDots(KeyedArray& points) {
    int32_t written = 0;
    double cx = 0, cy = 0, cd = 0;
    DispenserProgramPoint p;
    while (points.Count() > 0) {
        int32_t best = -1;
        // bound follows from the triangle inequality: with the needle 3 inch from the origin and
        // the best point 0.5 away, a point more than 3.5 from the origin must be farther than 0.5
        // from the needle.
        double best2 = 1e32, bound = cd + 1e32;
        for (int32_t i = 0; i < points.Count(); ++i) {
            if (!points.GetAt(i, &p))
                continue;
            // Sorted by origin distance: farther points cannot be nearer to c than the best.
            if (best >= 0 && p.distance > bound)
                break;
            const double dx2 = (p.x - cx) * (p.x - cx);
            if (dx2 >= best2)
                continue;
            const double dy2 = (p.y - cy) * (p.y - cy);
            if (dy2 >= best2 || dx2 + dy2 >= best2)
                continue;
            best = i;
            best2 = dx2 + dy2;
            bound = cd + std::sqrt(best2);
        }
        // p holds the last point looked at, so the best one is read again. Leaving when none is
        // found keeps the loop from running forever.
        if (best < 0 || !points.GetAt(best, &p))
            break;
        if (EmitDispenserDot(p))
            ++written;
        // A refused point is removed too, or it would be chosen again without end. The search then
        // goes on from it, although the needle did not move there.
        points.DeleteAt(best);
        cx = p.x;
        cy = p.y;
        cd = p.distance;
    }
    return written;
}

bool BuildDispenserToolSection(int32_t side, int32_t slot) {
    if (!DispenserPresent.load() || !DispenserSetup.surfaceKnown)
        return false;
    std::unique_ptr<KeyedArray> points = MakePointArray();
    ForEachStencilPlot(side, [&](const ProjectObject& o, PlotContext& plot) {
        if (plot.dispenserDots[size_t(slot)])
            CollectDispenserPoints(plot, o.side != 0, *points, slot);
    });
    // Leaving before the header keeps slots without dots out of the program.
    if (points->Count() == 0)
        return false;
    WriteDispenserSectionHeader(slot);
    GcodeCache.x = GcodeCache.y = GcodeUnknown;
    PrepareNeedleDispense(slot);
    // False when the hook refused every point, even though the section header is already in the
    // text.
    return WriteNearestNeighbourDots(*points) > 0;
}

bool BuildDispenserProgram(int32_t side) {
    ClearOutputText();
    int32_t count = 0;
    // An unset hook counts as not being in machine mode.
    const bool machineMode = DispenserProgramHost.machineMode && DispenserProgramHost.machineMode();
    if (machineMode && DispenserSetup.surfaceKnown) {
        WriteGcodeProgramHeader();
        for (int32_t k = 0; k < kDispenserToolCount; ++k) {
            const DispenserTool& t = DispenserWorkList[size_t(k)];
            // BuildDispenserWorkList marks the slots of earlier needles as processed, so their
            // dots are not written again.
            if (t.enabled && !t.processed && BuildDispenserToolSection(side, k))
                ++count;
        }
        Append(FormatText("( END %s )\r\n", side == kDispenserSideTop ? "Top" : "Bottom"));
    } else {
        Append("( Dispenser Setup )\r\n");
        // No dots are written here; the count only tells whether the side has a stencil plot at
        // all.
        ForEachStencilPlot(side, [&](const ProjectObject&, PlotContext&) { ++count; });
    }
    // Clearing also removes the program header and the END line, so a caller never gets a program
    // without dots.
    if (count == 0) {
        ClearOutputText();
        return false;
    }
    return true;
}
