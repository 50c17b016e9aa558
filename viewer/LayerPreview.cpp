/*
 * Reads one production file into a PlotContext and draws that plot scaled onto a canvas. Each
 * loader drops the previous content with Release, parses the file, sets extent in preview dots and
 * builds the plot; the draw methods then shift the plot by the extent's corner and install a view
 * as LiveViewState while PlotContext draws. The plot only borrows the drill reader or placement
 * list, which this class owns, so they are detached before either goes away. The free functions
 * look at a file's raw bytes instead, to tell whether its end code is there or why no loader took
 * it.
 */
#include "viewer/LayerPreview.h"

#include "base/ColorMap.h"
#include "base/KeyedArray.h"
#include "base/MessagePumps.h"
#include "board/Canvas.h"
#include "board/PlotContext.h"
#include "formats/Excellon.h"
#include "formats/GerberRaster.h"
#include "pnp/ComponentList.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

namespace {

// Length at which the loaders cut the path kept in fileName; the file itself is opened by the full
// path.
constexpr size_t kMaxPath = 260;

// Installs a view as the live one for the scope of a draw and puts the saved one back.
class LiveViewSwap {
public:
    // saved_ is initialised before the body overwrites the global, so the old view is kept. v is
    // copied: later changes to it do not reach the live view, which DrawInView relies on.
    explicit LiveViewSwap(const ViewState& v) : saved_(LiveViewState) { LiveViewState = v; }
    ~LiveViewSwap() { LiveViewState = saved_; }
    LiveViewSwap(const LiveViewSwap&) = delete;
    LiveViewSwap& operator=(const LiveViewSwap&) = delete;

private:
    ViewState saved_;
};

// Shared by the loaders' problem text and UnreadableFileReason, so a cut file is reported in the
// same words by both.
constexpr char kCutText[] = "the file ends before its end code";

// Reads `size` bytes from `offset` (fewer at the end); empty when the file cannot be read.
std::string ReadPart(const std::string& path, std::streamoff offset, size_t size) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return {};
    // A negative offset counts back from the end: -4096 in a file of 10000 bytes reads from 5904.
    // In a file shorter than that the position is held at 0, so the whole file is read.
    if (offset < 0) {
        f.seekg(0, std::ios::end);
        offset = std::max<std::streamoff>(0, std::streamoff(f.tellg()) + offset);
    }
    f.seekg(offset);
    std::string bytes(size, '\0');
    f.read(bytes.data(), std::streamsize(size));
    // gcount is what really arrived. Without the resize a short file would come back padded with
    // NUL bytes, and KindOfHead would then take it for binary data.
    bytes.resize(size_t(f.gcount()));
    return bytes;
}

// A code such as "M02" not followed by another digit.
bool HasCode(std::string_view text, std::string_view code) {
    // The search goes on after a rejected match: in "M021 M02" the first hit is followed by a 1
    // and passed over, the second ends the text and counts.
    for (size_t at = text.find(code); at != std::string_view::npos; at = text.find(code, at + 1)) {
        const size_t next = at + code.size();
        if (next >= text.size() || text[next] < '0' || text[next] > '9')
            return true;
    }
    return false;
}

// Looking at the one character before the match covers CR, LF and CR LF line ends alike; a match
// at the very start of the text counts too.
bool LineStartsWith(std::string_view text, std::string_view start) {
    for (size_t at = text.find(start); at != std::string_view::npos; at = text.find(start, at + 1))
        if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r')
            return true;
    return false;
}

bool IsNumberField(std::string_view field) {
    if (field.empty())
        return false;
    // strtod needs a terminated string, which a view into the head is not, hence the copy. The
    // field counts when strtod stops exactly at its end: "12.70" passes, "10k" stops at the k and
    // fails.
    char* end = nullptr;
    const std::string text(field);
    std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

// Rows as a placement list without a header writes them (Eagle's "R1 12.70 5.08 90 10k 0603"): a
// name, then X, Y and rotation as numbers. Prose and notes have no such line.
bool HasHeaderlessPlacementRows(std::string_view head) {
    size_t begin = 0;
    // Looks at no more than 50 lines. A run of line ends is skipped in one step at the bottom, so
    // blank lines between rows use up none of the 50; npos from that search ends the loop, since
    // it is not below head.size().
    for (int line = 0; line < 50 && begin < head.size(); ++line) {
        size_t end = head.find_first_of("\r\n", begin);
        if (end == std::string_view::npos)
            end = head.size();
        std::vector<std::string_view> fields;
        const std::string_view text = head.substr(begin, end - begin);
        for (size_t at = 0; at < text.size();) {
            const size_t stop = std::min(text.find_first_of(" \t,;", at), text.size());
            // Adjacent separators yield no empty field, so columns aligned with several blanks
            // keep their index.
            if (stop > at)
                fields.push_back(text.substr(at, stop - at));
            at = stop + 1;
        }
        // In "R1 12.70 5.08 90 10k 0603" the R1 is no number while 12.70, 5.08 and 90 are, so the
        // line counts; the fields after the fourth are not tested.
        if (fields.size() >= 4 && !IsNumberField(fields[0]) && IsNumberField(fields[1]) &&
            IsNumberField(fields[2]) && IsNumberField(fields[3]))
            return true;
        begin = head.find_first_not_of("\r\n", end);
    }
    return false;
}

enum class ProductionKind { None, Gerber, Excellon };

// The kind a file's first bytes show: Gerber by its format, unit or aperture statements, Excellon
// by its header start or a tool line.
ProductionKind KindOfHead(std::string_view head) {
    // Binary data is ruled out first, because the short words below could turn up in it by chance.
    if (head.find('\0') != std::string_view::npos)
        return ProductionKind::None;
    // The Gerber words may stand anywhere in the head and are tried before Excellon. The Excellon
    // words have to open a line, so "INCH," in the middle of a remark does not count.
    for (std::string_view word : {"%FS", "%MO", "%AD", "G04 ", "G04*"})
        if (head.find(word) != std::string_view::npos)
            return ProductionKind::Gerber;
    if (LineStartsWith(head, "M48") || LineStartsWith(head, ";FILE_FORMAT") ||
        LineStartsWith(head, "METRIC,") || LineStartsWith(head, "INCH,"))
        return ProductionKind::Excellon;
    return ProductionKind::None;
}

// Y of the file grows upwards, preview dots grow downwards.
PreviewExtent ExtentFromInch(double minX, double maxX, double minY, double maxY, double dpi) {
    // Negating Y also swaps its ends: at 100 dots per inch, Y from 1 to 2 inches becomes -200 to
    // -100, so that minY stays the smaller value.
    return {minX * dpi, maxX * dpi, -maxY * dpi, -minY * dpi};
}

} // namespace

// With UnionExtent's inverted start value (1e300 to -1e300) the first call simply takes over e.
void PreviewExtent::Unite(const PreviewExtent& e) {
    minX = std::min(minX, e.minX);
    maxX = std::max(maxX, e.maxX);
    minY = std::min(minY, e.minY);
    maxY = std::max(maxY, e.maxY);
}

LayerPreview::LayerPreview() = default;

LayerPreview::~LayerPreview() {
    Release();
}

void LayerPreview::Release() {
    // The plot holds bare pointers to objects owned here. They are cleared before the plot is
    // destroyed, and the plot goes before the raster it was built with. parsedList_ points into
    // the plot and must not outlive it. The public fields, loaded among them, are left for the
    // caller to set.
    if (plot_) {
        plot_->drill = nullptr;
        plot_->pnpList = nullptr;
    }
    plot_.reset();
    parsedList_ = nullptr;
    raster_.reset();
    drill_.reset();
    placement_.reset();
}

void LayerPreview::Fail() {
    Release();
    loaded = false;
}

bool LayerPreview::LoadGerber(const std::string& path, int32_t mirror) {
    BeginWaitCursor();
    Release();
    bool ok = false;
    raster_ = std::make_unique<GerberRaster>();
    raster_->Init(path, false);
    view = LiveViewState;
    view.RasterDpi = previewDpi;
    view.RouteToolDots = view.CutToolDots = view.StencilToolDots = 0;
    view.RouteToolMil = 0;
    MonoRows rows;
    const uint32_t options = static_cast<uint32_t>(mirror & 3);
    if (raster_->LoadAndRender(previewDpi, 0.0, &rows, false, false, options) && rows.width > 0 &&
        rows.height > 0 && raster_->GetGerber() != nullptr) {
        extent = {raster_->minX, raster_->maxX, raster_->minY, raster_->maxY};
        plot_ = std::make_unique<PlotContext>(kPlotRaster, 0, 0, &rows, raster_->originShiftX,
                                              raster_->originShiftY, nullptr, path.c_str(), nullptr,
                                              raster_.get());
        // The plot takes the parsed list over rather than a copy: for the largest layers the
        // copy cost more time and memory than the whole drawing.
        plot_->primitives = std::make_unique<PrimitiveList>(std::move(raster_->GetGerber()->Primitives()));
        // Path and options are kept so that ParsedPrimitives can read the file again exactly as it
        // was read here.
        gerberPath_ = path;
        gerberOptions_ = options;
        parsedList_ = plot_->primitives.get();
        // Taken after the list has moved into the plot. Pointer and counter together let
        // ParsedPrimitives notice a replaced list as well as an edited one.
        parsedListChange_ = parsedList_->ChangeCounter();
        view.ScrollX = view.ScrollY = 0;
        view.Canvas = nullptr;
        view.WorldOffsetX = view.WorldOffsetY = 0;
        plot_->SetView(view, -1);
        fileName = path.substr(0, kMaxPath);
        ok = true;
        // The || binds tighter than the ?:, so either sign of an end clears the text. The file's
        // tail is read only when the parser itself saw no M02; that second look also accepts M00.
        problem = raster_->GetGerber()->EndedByM02() || FileHasEndCode(path, false) ? "" : kCutText;
    } else {
        raster_.reset();
    }
    EndWaitCursor();
    loaded = ok;
    return ok;
}

const PrimitiveList* LayerPreview::ParsedPrimitives(std::unique_ptr<GerberRaster>& reread) const {
    if (!raster_ || raster_->GetGerber() == nullptr || !plot_ || !plot_->primitives)
        return nullptr;
    // While the list is untouched the plot's own one is returned and reread stays as it was.
    if (plot_->primitives.get() == parsedList_ && parsedList_->ChangeCounter() == parsedListChange_)
        return parsedList_;
    // An erase changed the plot's list: the file is read again as it was for the preview.
    reread = std::make_unique<GerberRaster>();
    reread->Init(gerberPath_, false);
    if (!reread->Load(previewDpi, 0.0, false, false, gerberOptions_) || reread->GetGerber() == nullptr)
        return nullptr;
    // The result points into reread, so the caller has to keep reread alive for as long as it uses
    // the list.
    return &reread->GetGerber()->Primitives();
}

// extent must be set before this call, because the plot's shift is taken from it: a left edge at
// 150 dots gives a shift of -150 and lands on 0. The caller attaches its reader or list to the
// plot afterwards.
bool LayerPreview::MakePlainPlot(const std::string& path) {
    view = LiveViewState;
    view.RouteToolDots = 0;
    view.RasterDpi = previewDpi;
    plot_ = std::make_unique<PlotContext>(kPlotPlain, 0, 0, nullptr, -extent.minX, -extent.minY, nullptr,
                                          path.c_str(), nullptr, nullptr);
    view.ScrollX = view.ScrollY = 0;
    view.Canvas = nullptr;
    view.WorldOffsetX = view.WorldOffsetY = 0;
    plot_->SetView(view, -1);
    fileName = path.substr(0, kMaxPath);
    return true;
}

bool LayerPreview::LoadDrill(const std::string& path, std::unique_ptr<ExcellonReader> reader,
                             int32_t mirror) {
    Release();
    toolTableMissing = true;
    loaded = false;
    if (reader) {
        // A reader passed in must already hold tools and hits; it is then loaded again with the
        // new mirroring. One obtained through TakeDrill survives the Release above, since drill_
        // no longer owns it.
        if (!reader->HasToolsAndHits() || !reader->LoadStrictMirrored(mirror))
            return false;
    } else {
        reader = std::make_unique<ExcellonReader>();
        reader->Init(path, mirror);
        if (!reader->Load() || !reader->HasToolsAndHits()) {
            // When Load fails or leaves no tools and hits, the reader is initialised anew before
            // LoadStrict gets its try.
            reader->Init(path, mirror);
            if (!reader->LoadStrict() || !reader->HasToolsAndHits())
                return false;
        }
    }
    const KeyedArray* tools = reader->tools();
    int32_t sized = 0;
    for (int32_t i = 0; i < tools->Count(); ++i)
        if (static_cast<const DrillTool*>(tools->PayloadAt(i))->diameter >= 0.001)
            ++sized;
    // One tool without a usable diameter is enough: of 5 tools with one at 0, sized is 4 and the
    // table counts as missing. Draw then writes its notice over the picture.
    toolTableMissing = sized != tools->Count();
    reader->excluded = 0;
    const double* e = reader->holeExtents;
    extent = ExtentFromInch(e[0], e[1], e[2], e[3], previewDpi);
    drill_ = std::move(reader);
    MakePlainPlot(path);
    plot_->drill = drill_.get();
    loaded = true;
    isDrill = true;
    problem = FileHasEndCode(path, true) ? "" : kCutText;
    return true;
}

bool LayerPreview::LoadPlacement(const std::string& path, std::unique_ptr<ComponentListReader> list,
                                 int32_t mirror, int32_t unitsMode) {
    Release();
    toolTableMissing = true;
    loaded = false;
    if (list) {
        // Set before Reload, which is the call that reads the rows again.
        list->requestedUnits = unitsMode;
        if (!list->IsValid() || !list->Reload(mirror) || !list->IsValid())
            return false;
    } else {
        list = std::make_unique<ComponentListReader>(path, mirror, unitsMode);
        if (!list->Load() || !list->IsValid()) {
            // Copied out now, as the list is freed on return.
            problem = list->refusal;
            return false;
        }
    }
    // The first warnings; the import message lists more of them.
    const std::vector<std::string>& warnings = list->warnings;
    // Builds the text line by line. With an assumed-units line and 5 warnings it becomes that
    // line, "5 warnings:", the first three warnings and "..."; with one warning and known units it
    // is "1 warning:" and the warning.
    problem = list->AssumedUnitsText();
    if (!warnings.empty()) {
        problem += problem.empty() ? "" : "\n";
        problem +=
            warnings.size() == 1 ? std::string("1 warning:") : std::to_string(warnings.size()) + " warnings:";
        for (size_t i = 0; i < warnings.size() && i < 3; ++i)
            problem += "\n" + warnings[i];
        if (warnings.size() > 3)
            problem += "\n...";
        if (!list->incompleteRows.empty())
            problem += "\nIncomplete rows are set as disabled on import.";
    }
    extent =
        ExtentFromInch(list->boundsMinX, list->boundsMaxX, list->boundsMinY, list->boundsMaxY, previewDpi);
    placement_ = std::move(list);
    MakePlainPlot(path);
    plot_->pnpList = placement_.get();
    loaded = true;
    isPlacement = true;
    return true;
}

std::string UnreadableFileReason(const std::string& path, const std::string& placementRefusal) {
    const std::string head = ReadPart(path, 0, 65536);
    if (head.empty())
        return "the file is empty or cannot be read";
    // Content is judged before the placement refusal: a file that looks like Gerber or Excellon is
    // answered here, either as cut off or as complete but without anything to draw.
    const ProductionKind kind = KindOfHead(head);
    if (kind != ProductionKind::None)
        return FileHasEndCode(path, kind == ProductionKind::Excellon) ? "the file holds nothing to draw"
                                                                      : kCutText;
    // Rows of a name and numbers without a header line: a placement list the reader cannot take,
    // and the operator hears why (the header names the columns).
    if (placementRefusal.starts_with("no header line names") && HasHeaderlessPlacementRows(head))
        return "not a Gerber or Excellon file, nor read as a placement list: " + placementRefusal +
               " (a list without a header line, as Eagle's .mnt, is not read)";
    // A refusal that names what a header lacks shows the file was meant as a placement list.
    for (std::string_view generic : {"no header line names", "the file is not a text file",
                                     "the file is empty", "the file cannot be read"})
        if (placementRefusal.empty() || placementRefusal.starts_with(generic))
            return "not a Gerber or Excellon file";
    // Reached only by a refusal that is neither empty nor one of the generic ones, so its own
    // wording is worth showing.
    return "not a placement list the import reads: " + placementRefusal;
}

bool FileHasEndCode(const std::string& path, bool drill) {
    // A file under 4 KiB is searched whole, and one that cannot be read gives an empty tail and
    // thus false. The code need not open a line: "D02*M02*" is enough.
    const std::string tail = ReadPart(path, -4096, 4096);
    return HasCode(tail, drill ? "M30" : "M02") || HasCode(tail, "M00");
}

bool LayerPreview::Draw(Canvas* canvas, int32_t width, int32_t height, int32_t drawKind,
                        const PreviewExtent* given, int32_t showFlags) {
    if (!plot_)
        return false;
    view.Canvas = canvas;
    view.ViewMode = static_cast<uint32_t>(showFlags);
    view.SideShown = 0;
    kind = drawKind;
    const PreviewExtent& e = given ? *given : extent;
    const double w = (e.maxX - e.minX) * 1.05;
    const double h = (e.maxY - e.minY) * 1.05;
    // Written as !(w > 0) so that a NaN extent is refused along with an empty one.
    if (!(w > 0) || !(h > 0) || width <= 0 || height <= 0) {
        loaded = false;
        return false;
    }
    view.ScrollX = view.ScrollY = 0;
    view.OriginX = view.OriginY = 0;
    view.DeskWidthPixels = width;
    view.DeskHeightPixels = height;
    view.DeskWidthDots = previewDpi * width;
    view.DeskHeightDots = previewDpi * height;
    // The smaller ratio makes both directions fit. An extent of 400 x 200 dots on 210 x 210 pixels
    // gives w = 420 and h = 210, so s = min(0.5, 1) = 0.5, and the content starts 0.025 * 420 =
    // 10.5 dots from the left.
    const double s = std::min(width / w, height / h);
    view.ScaleX = view.ScaleY = view.PixelsPerDot = s;
    view.DotsPerPixel = 1.0 / s;
    view.WorldOffsetX = 0.025 * w;
    view.WorldOffsetY = 0.025 * h;
    // Brings the extent's top left corner to 0,0, whichever extent was chosen; with one given by
    // the caller, several layers keep their positions relative to each other.
    plot_->shiftX = -e.minX;
    plot_->shiftY = -e.minY;
    {
        // The view has to be complete by now, as the swap copies it. The inner scope puts the live
        // view back before the method returns.
        const LiveViewSwap swap(view);
        plot_->SetView(view, -1);
        plot_->Draw(showFlags, nullptr, false, 0);
        if (isDrill && toolTableMissing && canvas != nullptr) {
            static constexpr char kText[] = "no drill tool table!";
            const ScreenPoint size = canvas->TextExtent(kText);
            canvas->SetBrushColor(ColorMapColour("Desktop"));
            canvas->TextOut((width - size.x) / 2, (height - size.y) / 2, kText, ColorMapColour("Drill"));
        }
    }
    return true;
}

bool LayerPreview::DrawInView(Canvas* canvas, const ViewState& v, const int32_t* clip, int32_t drawKind,
                              const PreviewExtent* given, int32_t showFlags) {
    if (!plot_)
        return false;
    // Works on a copy, so neither the caller's view nor the member view is altered.
    ViewState snapshot = v;
    snapshot.Canvas = canvas;
    snapshot.ViewMode = static_cast<uint32_t>(showFlags);
    snapshot.SideShown = 0;
    kind = drawKind;
    const PreviewExtent& e = given ? *given : extent;
    plot_->shiftX = -e.minX;
    plot_->shiftY = -e.minY;
    const LiveViewSwap swap(snapshot);
    // The installed live view keeps the caller's world offset; the plot's own is cleared.
    snapshot.WorldOffsetX = snapshot.WorldOffsetY = 0;
    plot_->SetView(snapshot, drawKind);
    plot_->Draw(showFlags, clip, false, 0);
    return true;
}

bool LayerPreview::GetStatistics(std::string& text) const {
    text.clear();
    if (!loaded)
        return false;
    char buf[96];
    // A preview holds one kind of content, tested in turn. The drill reader is reached through the
    // plot, so after TakeDrill this ends in false.
    if (raster_) {
        std::snprintf(buf, sizeof buf, "copper: %.1f cm2", raster_->totalArea);
        text = buf;
        return true;
    }
    if (placement_) {
        std::snprintf(buf, sizeof buf, "parts: %i", placement_->ComponentCount());
        text = buf;
        return true;
    }
    if (!plot_ || plot_->drill == nullptr)
        return false;
    const ExcellonReader* d = plot_->drill;
    if (d->tools() != nullptr) {
        std::snprintf(buf, sizeof buf, "tools: %i", d->tools()->Count());
        text = buf;
    }
    if (d->hits() != nullptr) {
        // The comma is written only behind a tool count: "tools: 4, holes: 120", or "holes: 120"
        // alone.
        if (!text.empty())
            text += ", ";
        std::snprintf(buf, sizeof buf, "holes: %i", d->hits()->Count());
        text += buf;
    }
    return true;
}

bool LayerPreview::GetCopperArea(double& area, std::string* text) const {
    // Both outputs are reset before the checks, so a false return leaves 0 and an empty text
    // rather than old values.
    if (text)
        text->clear();
    area = 0;
    if (!loaded || !raster_)
        return false;
    if (text) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "copper: %.2f cm2", raster_->totalArea);
        *text = buf;
    }
    area = raster_->totalArea;
    return true;
}

std::unique_ptr<ExcellonReader> LayerPreview::TakeDrill() {
    // Detached first, because the caller may free the reader while this plot still exists; later
    // draws then find no drill data in it.
    if (plot_)
        plot_->drill = nullptr;
    return std::move(drill_);
}

std::unique_ptr<ComponentListReader> LayerPreview::TakePlacement() {
    // Same order as in TakeDrill: the plot lets go of the list before the ownership leaves.
    if (plot_)
        plot_->pnpList = nullptr;
    return std::move(placement_);
}
