/*
 * Puts a hole, pad or target on the board by writing a tiny drill or Gerber file, or taking a
 * ready target file, and passing it to the layer import as a small file set. These inserts check
 * for room first, then push the undo step, then write and import, so a full project gets no undo
 * entry. Their positions arrive in inch and leave in dots with the view's margin taken off. A
 * vector text skips the import and builds its object directly. The remaining functions turn dialog
 * texts into sizes and back, and only the saved UseOrigin flag is kept between calls.
 */
#include "project/InsertCommands.h"

#include "base/FormPlacement.h"
#include "base/Text.h"
#include "base/TextTime.h"
#include "base/Units.h"
#include "base/WorkPaths.h"
#include "board/BoardGlobals.h"
#include "board/ProjectObject.h"
#include "board/StrokeText.h"
#include "platform/Folders.h"
#include "project/MainSettings.h"
#include "project/ProjectFacade.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

bool WriteText(const std::string& path, const std::string& text) {
    if (path.empty())
        return false;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f)
        return false;
    f.write(text.data(), std::streamsize(text.size()));
    // Closed before the test, because buffered bytes may fail to reach the disk only at the close.
    f.close();
    return !f.fail();
}

bool Full() {
    return CountProjectObjects() >= kMaxInsertObjects;
}

bool Import(const InsertHost& host, LayerImportSet& set) {
    // Set before the host sees the set: the flag makes ImportLayerSet use set.position and keeps a
    // drill file from lining up with a board already on the desk.
    set.insert = true;
    if (host.import)
        return host.import(set);
    LayerImportResult result;
    return ImportLayerSet(set, result, {});
}

void Push(const InsertHost& host, int kind) {
    if (host.pushUndo)
        host.pushUndo(kind);
}

double Dpi() {
    return LiveViewState.RasterDpi;
}

// In dots, so it is subtracted only after a position in inch has been multiplied by Dpi().
double Margin() {
    return LiveViewState.RouteToolDots;
}

// True while savedUseOrigin holds a value that still has to be put back.
bool suspended = false;
bool savedUseOrigin = false;

} // namespace

std::string HoleFileContent(double d) {
    return FormatText("M48\nINCH\n%%\nT01C%.6f\nX+000000Y+000000\nM30\n", d);
}

std::string PadFileContent(double p) {
    return FormatText("G04 VkCNC RS274X GERBER FILE*\n%%FSLAX24Y24*%%\n%%MOIN*%%\n%%ADD10C,%.4f*%%\nG54D10*\n"
                      "X+0Y+0D03*\nM00*\n",
                      p);
}

std::string TargetMarkFileContent(double s, double a) {
    return FormatText(
        "G04 VkCNC RS274X GERBER FILE*\n%%FSLAX24Y24*%%\n%%MOIN*%%\n%%AMTARGET_VkCNC*0  Round-cornered "
        "rectangle *\r\n0 PARAMS: <diameter>,<angle>*\r\n1,1,$1/2,0.0000,0.0000*\r\n1,0,$1/2-$1/"
        "6,0.0000,0.0000*\r\n21,1,$1,$1/12,0.0000,0.0000,$2+0.0*\r\n21,1,$1,$1/12,0.0000,0.0000,$2+"
        "90.0*%%\r\n%%ADD10TARGET_VkCNC,%.5fX%.5f*%%G54D10*\nX+0Y+0D03*\nM00*\n",
        s, a);
}

std::string InsertFilePath(std::string_view caption) {
    return GetTempWorkPath(MakeUniqueName(std::string(caption) + " (", ")"));
}

bool InsertHoleAt(const InsertHost& host, double r, double x, double y) {
    if (Full())
        return false;
    Push(host, kUndoInsertHole);
    const double d = 2 * r;
    const std::string path = InsertFilePath(FormatText("Hole C-%.3f", d));
    if (!WriteText(path, HoleFileContent(d)))
        return false;
    LayerImportSet set;
    set.drills[0] = path;
    // The corner is the centre less the radius and the margin. With r = 0.015, x = 1, 1000 dots
    // per inch and a margin of 8 this gives 985 - 8 = 977.
    set.position.x = (x - r) * Dpi() - Margin();
    set.position.y = (y - r) * Dpi() - Margin();
    return Import(host, set);
}

bool InsertThroughHolePadAt(const InsertHost& host, double r, double p, double x, double y) {
    if (Full())
        return false;
    Push(host, kUndoInsertPad);
    const double d = 2 * r;
    const std::string copper = InsertFilePath(FormatText("C-%.3f-%.3f", d, p));
    if (!WriteText(copper, PadFileContent(p)))
        return false;
    const std::string hole = InsertFilePath(FormatText("Hole C-%.3f", d));
    if (!WriteText(hole, HoleFileContent(d)))
        return false;
    LayerImportSet set;
    set.top = copper;
    // Both sides read the same copper file. The import applies the position to the top copper, the
    // first of the group, and moves the bottom copper and the hole by the same amount.
    set.bottom = copper;
    set.drills[0] = hole;
    // Half the pad and another 1.5 dots are taken off: p = 0.06 at x = 1, 1000 dots per inch and a
    // margin of 8 gives 1000 - 30 - 1.5 - 8 = 960.5.
    set.position.x = (x - p * 0.5 - 1.5 / Dpi()) * Dpi() - Margin();
    set.position.y = (y - p * 0.5 - 1.5 / Dpi()) * Dpi() - Margin();
    return Import(host, set);
}

bool InsertTargetFileAt(const InsertHost& host, const std::string& path, double x, double y) {
    if (Full())
        return false;
    Push(host, kUndoInsertPad);
    LayerImportSet set;
    set.top = path;
    set.bottom = path;
    // The target's size is not known here, so no half width is taken off; align = 1 is passed on
    // to SetPosition by the import instead.
    set.position.x = (x - 1 / Dpi()) * Dpi() - Margin();
    set.position.y = (y - 1 / Dpi()) * Dpi() - Margin();
    set.position.align = 1;
    return Import(host, set);
}

bool InsertTargetMarkAt(const InsertHost& host, double s, double a, double x, double y) {
    if (Full())
        return false;
    Push(host, kUndoInsertPad);
    const std::string path = InsertFilePath(FormatText("Target %.3f", s));
    if (!WriteText(path, TargetMarkFileContent(s, a)))
        return false;
    LayerImportSet set;
    set.top = path;
    set.bottom = path;
    set.position.x = (x - s * 0.5 - 1 / Dpi()) * Dpi() - Margin();
    set.position.y = (y - s * 0.5 - 1 / Dpi()) * Dpi() - Margin();
    return Import(host, set);
}

ProjectObject* InsertVectorTextObject(const std::string& file, double x, double y, int32_t side) {
    auto text = std::make_unique<StrokeText>(file);
    // Loading comes before the object is listed, so an unreadable text leaves nothing behind in
    // the project.
    if (!text->Load())
        return nullptr;
    text->AfterLoad();
    auto object = std::make_unique<ProjectObject>();
    object->SetSide(side);
    ProjectObject* listed = AddProjectObject(std::move(object));
    if (listed == nullptr)
        return nullptr;
    double x1, x2, y1, y2;
    text->GetBounds(x1, x2, y1, y2);
    const double dpi = Dpi();
    // The shift brings the text's lower bounds x1 and y1 to Margin() dots inside the object,
    // wherever the text lies in its own coordinates.
    listed->AttachVectorText(Margin() - x1 * dpi, Margin() - y1 * dpi, std::move(text), true);
    listed->SetSide(side);
    listed->SetKind(kLayerVectorText);
    listed->Refresh(&LiveViewState);
    double px, py;
    // Either coordinate being kNoInsertPosition is enough to centre the text. Centring needs the
    // object's width and height, hence the Refresh before it.
    if (x != kNoInsertPosition && y != kNoInsertPosition) {
        px = x * dpi;
        py = y * dpi;
    } else {
        CenterOnDesk(listed->GetWidthDots(), listed->GetHeightDots(), px, py);
    }
    listed->SetPosition(std::max(0.0, px), std::max(0.0, py), false);
    listed->Refresh(&LiveViewState);
    return listed;
}

void SuspendUseOrigin() {
    // A second call would otherwise save the false written by the first one and lose the user's
    // setting. There is no nesting count: the first RestoreUseOrigin ends the suspension.
    if (!suspended) {
        savedUseOrigin = CurrentSettings.UseOrigin;
        suspended = true;
    }
    CurrentSettings.UseOrigin = false;
}

void RestoreUseOrigin() {
    if (suspended) {
        CurrentSettings.UseOrigin = savedUseOrigin;
        suspended = false;
    }
}

// ---- lists and texts

std::vector<double> InsertDrillDiameters() {
    std::vector<double> out;
    for (const StandardSize& s : StandardSizeList())
        if (s.label != nullptr && s.inch >= 0.008 - 1e-9)
            out.push_back(s.inch);
    return out;
}

std::vector<double> InsertPadDiameters() {
    std::vector<double> out;
    // Steps of 0.005 run up to 0.05, of 0.01 up to 0.1 and of 0.025 up to 0.5, giving 7 + 5 + 16
    // sizes. The limits sit slightly off the round values because v gathers rounding errors from
    // the additions.
    double v = 0.020, step = 0.005;
    while (v <= 0.500001) {
        out.push_back(v);
        if (v >= 0.099999)
            step = 0.025;
        else if (v >= 0.049999)
            step = 0.01;
        v += step;
    }
    return out;
}

std::string FormatInsertLength(double inch, bool metric) {
    if (metric)
        return FormatText("%.4f mm", std::floor(inch * 25.4 * 10000 + 0.5) / 10000);
    return FormatText("%.2f mil", std::floor(inch * 1000 * 100 + 0.5) / 100);
}

double ParseInsertLengthMil(std::string_view text, bool metric) {
    // Text without a leading number gives 0, which lies below the minimum sizes, so the Resolve
    // functions then fall back to the initial size. With metric display "0.8" becomes about 31.5
    // mil.
    const double v = std::strtod(std::string(text).c_str(), nullptr);
    return metric ? v / 25.4 * 1000 : v;
}

ThroughHoleChoice ResolveThroughHole(std::string_view holeText, std::string_view padText, double hole0,
                                     double pad0, bool metric) {
    const double h = ParseInsertLengthMil(holeText, metric), p = ParseInsertLengthMil(padText, metric);
    ThroughHoleChoice c;
    c.hole = (h >= kHoleMinMil && h <= kHoleMaxMil) ? h / 1000 : hole0;
    c.pad = (p >= kPadMinMil && p <= kPadMaxMil) ? p / 1000 : pad0;
    // Applied after the fallbacks, so it also covers an initial pad: a 40 mil hole with a 30 mil
    // pad gives 0.040 for both.
    if (c.pad < c.hole)
        c.pad = c.hole;
    return c;
}

double ResolveHole(std::string_view holeText, double hole0, bool metric) {
    const double h = ParseInsertLengthMil(holeText, metric);
    return (h >= kHoleMinMil && h <= kHoleMaxMil) ? h / 1000 : hole0;
}

std::vector<double> BreakoutTabSizesMil() {
    return {3.9,  5.0,  6.0,  7.0,  8.0,  9.0,  9.8,  10.0, 12.0,
            15.0, 19.7, 20.0, 25.0, 30.0, 39.4, 40.0, 50.0, 59.1};
}

std::string FormatBreakoutTab(double mil, bool metric) {
    // Rounded to the digits printed: 19.7 mil is 0.50038 mm and shows as "0.500 mm".
    if (metric)
        return FormatText("%.3f mm", std::floor(mil * 0.0254 * 1000 + 0.5) / 1000);
    return FormatText("%.1f mil", std::floor(mil * 10 + 0.5) / 10);
}

bool ParseBreakoutTab(std::string_view text, bool metric, double& inch) {
    const double v = std::strtod(std::string(text).c_str(), nullptr);
    // Written even when the result is false, so the caller must test the result before using it.
    inch = metric ? v / 25.4 : v / 1000;
    return inch >= 0.001 && inch <= 0.5;
}

std::vector<std::string> ListTargetFiles(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        std::error_code fe;
        if (!e.is_regular_file(fe))
            continue;
        const std::string name = e.path().filename().string();
        if (name.size() < 4 || !StrEqualNoCase(name.substr(name.size() - 4), ".VKF"))
            continue;
        const auto size = e.file_size(fe);
        if (fe || size < 10 || size > 8000 || name.size() == 4)
            continue;
        out.push_back(name.substr(0, name.size() - 4));
    }
    return out;
}

std::string FiducialFolder() {
    const std::string data = platform::ShippedDataFolder();
    // An unknown data folder stays empty rather than turning into "/Fiducial" at the root.
    return data.empty() ? std::string() : data + "/Fiducial";
}

int SelectTargetEntry(const std::vector<std::string>& names, const std::string& lastTarget) {
    std::string base = std::filesystem::path(lastTarget).filename().string();
    if (base.size() > 4 && StrEqualNoCase(base.substr(base.size() - 4), ".VKF"))
        base.resize(base.size() - 4);
    for (size_t i = 0; i < names.size(); ++i)
        if (StrEqualNoCase(names[i], base))
            return int(i);
    // Also returned for an empty list, where 0 is not a valid index.
    return 0;
}
