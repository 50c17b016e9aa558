/*
 * Turns a set of board files into project layers that share one file zero, and gathers them in a
 * group. ClassifyBoardFiles sorts paths into roles by name, and ImportLayerSet loads them through
 * an Importer whose first layer becomes the reference for the later ones; Gerber files therefore
 * load before drill files and the placement list. Ordering, grouping, positioning and the CAM
 * window follow once the layers exist. The functions for files already in the project compare bare
 * file names, ignoring folder and letter case. Nearly everything here works on the shared
 * ProjectObjectList and LiveViewState, so the calls depend on what the project holds at that
 * moment.
 */
#include "project/LayerImport.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/Text.h"
#include "base/TextTime.h"
#include "base/WorkPaths.h"
#include "board/BoardGlobals.h"
#include "board/DrawLayer.h"
#include "board/ObjectGroup.h"
#include "board/PlotContext.h"
#include "board/ProjectObject.h"
#include "board/ViewTransform.h"
#include "formats/Excellon.h"
#include "formats/ExcellonImport.h"
#include "formats/Gerber.h"
#include "formats/GerberRaster.h"
#include "pnp/ComponentList.h"
#include "pnp/MountStates.h"
#include "project/MainSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>

namespace {

// File zero of a layer relative to its object position, in dots.
struct FileZero {
    double x = 0, y = 0;
};

// A layer without a plot counts as having its zero at its own corner, so callers need no test of
// their own.
FileZero ZeroOf(const ProjectObject* o) {
    if (o == nullptr || !o->document || !o->document->primaryPlot)
        return {};
    return {o->document->primaryPlot->shiftX, o->document->primaryPlot->shiftY};
}

// Puts the object so that its file zero lands on the reference's.
void AlignToReference(ProjectObject* o, const ProjectObject* reference) {
    if (reference == nullptr)
        return;
    const FileZero r = ZeroOf(reference), z = ZeroOf(o);
    // Position plus file zero must come out equal for both layers. A reference at 100 with zero 20
    // and a layer with zero 50 puts the layer at 70, and 70 + 50 = 100 + 20.
    o->SetPosition(reference->x + r.x - z.x, reference->y + r.y - z.y, false);
    o->Refresh(&LiveViewState);
}

// What the first few kilobytes of a file look like, for files whose name gives no role.
enum class BoardFileText { Unreadable, Other, Gerber, Excellon };

// Judges by the first 4096 bytes only, so a header that starts later is not found.
BoardFileText SniffBoardFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return BoardFileText::Unreadable;
    char head[4096];
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    const std::string_view text(head, n);
    // A zero byte marks a binary file, which is ruled out before any words are looked for.
    if (text.find('\0') != std::string_view::npos)
        return BoardFileText::Other;
    // A word counts only at the start of a line or right after the "*" that ends a Gerber block.
    // "G04 INCH" is thus no sign of a drill file, while "%FS" directly after a comment's "*" is
    // found.
    const auto atLineStart = [&](std::string_view word) {
        for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1))
            if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r' || text[at - 1] == '*')
                return true;
        return false;
    };
    if (atLineStart("%FS") || atLineStart("%MO") || atLineStart("%AD"))
        return BoardFileText::Gerber;
    if (atLineStart("M48") || atLineStart("METRIC") || atLineStart("INCH"))
        return BoardFileText::Excellon;
    return BoardFileText::Other;
}

// The board the project already holds: the first selected layer with a Gerber plot, else the
// first such layer. Null when the project has none.
ProjectObject* BoardOnTheDesk() {
    ProjectObject* first = nullptr;
    for (ProjectObject* o : ProjectObjectList) {
        if (!o->document || !o->document->primaryPlot || o->document->Drill() != nullptr ||
            o->document->PrimaryRaster() == nullptr)
            continue;
        // A selected layer wins at once, even when an unselected candidate came earlier in the
        // list.
        if (o->selected)
            return o;
        if (first == nullptr)
            first = o;
    }
    return first;
}

// The board's extent in its file's coordinates (inch, Y down), for checking where a drill file's
// holes fall; false when the layer has no parsed Gerber.
bool BoardBoxOf(const ProjectObject* o, DrillBoardBox& box) {
    if (o == nullptr || !o->document || o->document->PrimaryRaster() == nullptr)
        return false;
    const Gerber* g = o->document->PrimaryRaster()->GetGerber();
    // An extent without area cannot tell whether holes lie on the board, and a resolution of zero
    // would break the division below.
    if (g == nullptr || !(g->maxX > g->minX && g->maxY > g->minY) || g->Dpi() <= 0)
        return false;
    const double dpi = g->Dpi();
    // The parser's Y already points down.
    box = {g->minX / dpi, g->maxX / dpi, g->minY / dpi, g->maxY / dpi};
    return true;
}

// Loads one file per call and lists it as a project layer. It keeps references to the set, the
// error handler and the result's vectors, so it must not outlive the ImportLayerSet call that made
// it. The order of calls matters: the first layer listed sets the reference, and what follows is
// placed by it.
class Importer {
public:
    Importer(const LayerImportSet& set, const GerberErrorHandler& onError,
             std::vector<ImportFailure>& failures, std::vector<DrillReadNote>& notes,
             std::vector<ImportFailure>& emptyLayers)
        : set_(set), onError_(onError), failures_(failures), notes_(notes), emptyLayers_(emptyLayers) {}

    ProjectObject* Gerber(const std::string& path, int32_t side, int32_t kind, bool stencil,
                          bool checkExists) {
        // With checkExists a missing file is passed over without a note; without it the path goes
        // on to LoadFile.
        if (path.empty() || (checkExists && !FileExists(path)))
            return nullptr;
        auto object = std::make_unique<ProjectObject>();
        object->SetSide(side);
        object->Refresh(&LiveViewState);
        if (object->LoadFile(path, ThumbnailSize, kind, false, 0, stencil ? 1 : 0, 0, 0) != 1) {
            // A file that was read but draws nothing goes into its own list and does not trigger
            // the error handler. On both failure paths the object is dropped before it reaches the
            // project list.
            if (object->document && object->document->loadDrewNothing) {
                emptyLayers_.push_back({path, "the layer is empty (nothing is drawn in it); left out"});
                return nullptr;
            }
            const std::string& why = object->document ? object->document->loadFailure : std::string();
            failures_.push_back({path, why.empty() ? "it is not a Gerber layer that can be read" : why});
            if (continue_ && onError_)
                continue_ = onError_(path);
            return nullptr;
        }
        object->SetSide(side);
        object->SetKind(kind);
        ProjectObject* listed = AddProjectObject(std::move(object));
        if (listed == nullptr)
            return nullptr;
        listed->Refresh(&LiveViewState);
        // The first layer keeps its place and becomes the reference; later ones are moved so that
        // their file zeros coincide with its zero.
        if (reference_ == nullptr)
            reference_ = listed;
        else
            AlignToReference(listed, reference_);
        return listed;
    }

    ProjectObject* Drill(const std::string& path, int32_t side) {
        if (path.empty())
            return nullptr;
        // Unlike a missing copper file, a missing drill file is reported.
        if (!FileExists(path)) {
            failures_.push_back({path, "the file cannot be found"});
            return nullptr;
        }
        auto reader = std::make_unique<ExcellonReader>();
        reader->Init(path, set_.mirrorFlags);
        std::string longNumbers; // the note of a file whose digits only the board could tell
        if (!reader->Load()) {
            // Taken before the fit, which may change how the reader interprets the numbers; the
            // note below needs the format as it was first read.
            const std::string why = reader->errorText, first = DrillFormatName(*reader);
            DrillBoardBox box;
            // In an insert only a layer of the same set may serve as the board, because the small
            // object has nothing to do with the board on the desk.
            const ProjectObject* board = reference_ ? reference_ : set_.insert ? nullptr : BoardOnTheDesk();
            // The board's box is in unmirrored file coordinates, so mirrored holes cannot be
            // compared with it. The fit comes last in the condition and runs only when there is a
            // box to fit to.
            if (set_.mirrorFlags == 0 && BoardBoxOf(board, box) && FitLongNumbersToBoard(*reader, box)) {
                longNumbers = "; read as " + first + ", its numbers had more digits than that holds";
            } else {
                failures_.push_back(
                    {path, !why.empty() ? why : "not a drill file the Excellon reader can read"});
                return nullptr;
            }
        }
        // Reading without an error is not enough: a layer needs both tools and holes, and the
        // reason tells the operator which of them is absent.
        if (!reader->HasToolsAndHits()) {
            failures_.push_back({path, reader->HasHits()    ? "holes but no drill tool in it"
                                       : reader->HasTools() ? "drill tools but no holes in it"
                                                            : "no drill tools or holes in it"});
            return nullptr;
        }
        // A drill file added to a board already on the desk lines up with that board, as it
        // would have when imported together with its Gerber files.
        if (reference_ == nullptr && !set_.insert)
            reference_ = BoardOnTheDesk();
        // The format the file does not state is checked against the board the holes go on.
        DrillReadNote note{path, DescribeDrillFormat(*reader) + longNumbers,
                           DrillFormatAssumed(*reader) || !longNumbers.empty()};
        DrillBoardBox box;
        // No box, for example because there is no reference, leaves the format as it was read, and
        // the note then makes no statement about the board.
        if (set_.mirrorFlags == 0 && BoardBoxOf(reference_, box)) {
            const std::string first = DrillFormatName(*reader);
            switch (FitDrillFormatToBoard(*reader, box)) {
            case DrillBoardFit::OnBoard:
                break;
            case DrillBoardFit::Fitted:
                // The description is made anew, since the one above was written before the fit
                // changed the format.
                note.text = DescribeDrillFormat(*reader) + "; read as " + first +
                            ", its holes fell outside the board";
                note.assumed = true;
                break;
            case DrillBoardFit::Missed:
                // No format put the holes on the board, so the layer is still imported but its
                // note is marked as assumed.
                note.text += "; its holes fall outside the board";
                note.assumed = true;
                break;
            }
        }
        // Allegro states its tool sizes only in comments: the operator hears where they came from.
        if (reader->toolsSizedByComments > 0)
            note.text += "; tool sizes from its Holesize comments";
        // Codes read one way of several (a zero set) or that draw nothing are named.
        if (const std::string codes = reader->ReadNotesText(); !codes.empty()) {
            note.text += "; " + codes;
            note.assumed = true;
        }
        const double dpi = LiveViewState.RasterDpi;
        // Without a plot to follow, the zero comes from the holes' own extents. A first extent of
        // 0.5 inch at 1000 dots per inch gives -500, which brings that edge to dot 0.
        FileZero zero{-reader->holeExtents[0] * dpi, reader->holeExtents[3] * dpi};
        if (reference_ != nullptr && reference_->document && reference_->document->primaryPlot)
            zero = ZeroOf(reference_);
        auto object = std::make_unique<ProjectObject>();
        object->SetSide(side);
        object->Refresh(&LiveViewState);
        // The reader moves into the layer here, so whatever the notes take from it has to be
        // collected before this line.
        if (!object->AttachDrill(zero.x, zero.y, std::move(reader), false)) {
            failures_.push_back({path, "no layer could be made of it"});
            return nullptr;
        }
        // The layer was attached, not loaded from a path, so both names are set by hand. The
        // search for layers by file name relies on object->fileName.
        object->document->fileName = path;
        object->fileName = path;
        object->SetSide(side);
        object->SetKind(kLayerDrill);
        ProjectObject* listed = AddProjectObject(std::move(object));
        if (listed == nullptr)
            return nullptr;
        listed->Refresh(&LiveViewState);
        if (reference_ != nullptr) {
            // The reference's position can be copied as it stands, because the drill layer was
            // attached with the reference's own file zero.
            listed->SetPosition(reference_->x, reference_->y, false);
        } else {
            double x = 0, y = 0;
            CenterOnDesk(listed->GetWidthDots(), listed->GetHeightDots(), x, y);
            listed->SetPosition(x, y, false);
            // A drill file on its own is centred and then serves as the reference, so further
            // drill files of the set join it.
            reference_ = listed;
        }
        listed->Refresh(&LiveViewState);
        // Added only once the layer is listed; a file that failed appears among the failures
        // instead.
        notes_.push_back(std::move(note));
        return listed;
    }

    // The placement list on the top side, its zero on the reference's file zero (or, alone, at the
    // list's own extents).
    ProjectObject* Components(const std::string& path, std::string& refusal,
                              std::vector<std::string>& warnings, std::string& unitsNote) {
        if (path.empty() || !FileExists(path))
            return nullptr;
        auto list = std::make_unique<ComponentListReader>(path, set_.mirrorFlags, set_.componentListUnits);
        const bool loaded = list->Load();
        // Copied before the result is tested, so that a refused list still delivers its warnings
        // and its note on units.
        warnings = list->warnings;
        unitsNote = list->AssumedUnitsText();
        if (!loaded) {
            refusal = list->refusal;
            LogPrintf("Component list '%s' not loaded: %s\n", path.c_str(), refusal.c_str());
            return nullptr;
        }
        const double dpi = LiveViewState.RasterDpi;
        // Alone, the list's left and upper bounds come to dot 0. As Y points up in the list and
        // down in the picture, a highest part at 2 inch and 1000 dots per inch gives 2000 - 2000 =
        // 0.
        FileZero zero{-list->boundsMinX * dpi, list->boundsMaxY * dpi};
        if (reference_ != nullptr && reference_->document && reference_->document->primaryPlot)
            zero = ZeroOf(reference_);
        auto object = std::make_unique<ProjectObject>();
        object->SetSide(0);
        object->Refresh(&LiveViewState);
        if (!object->AttachPnpList(zero.x, zero.y, std::move(list), false))
            return nullptr;
        object->document->fileName = path;
        object->fileName = path;
        object->SetSide(0);
        object->SetKind(kLayerComponents);
        ProjectObject* listed = AddProjectObject(std::move(object));
        if (listed == nullptr)
            return nullptr;
        listed->Refresh(&LiveViewState);
        if (reference_ != nullptr)
            listed->SetPosition(reference_->x, reference_->y, false);
        listed->Refresh(&LiveViewState);
        return listed;
    }

private:
    const LayerImportSet& set_;
    const GerberErrorHandler& onError_;
    std::vector<ImportFailure>& failures_;
    std::vector<DrillReadNote>& notes_;
    std::vector<ImportFailure>& emptyLayers_;
    // Not owned: the layer belongs to ProjectObjectList. It stays null until a layer is listed or
    // a drill file finds a board on the desk.
    ProjectObject* reference_ = nullptr;
    bool continue_ = true;
};

} // namespace

// Passes the paths by reference so that a visitor can replace them, as UseNumberedCopies does.
// Empty roles are visited too, so the visitor has to skip them.
void ForEachSetFile(LayerImportSet& set, const std::function<void(std::string&)>& visit) {
    for (std::string* s : {&set.top, &set.bottom, &set.mechanical, &set.mechanical2, &set.stencilTop,
                           &set.stencilBottom, &set.componentList})
        visit(*s);
    for (std::string& s : set.drills)
        visit(s);
    for (std::string& s : set.additional)
        visit(s);
}

namespace {

std::string NameOf(const std::string& path) {
    return ExtractNameFromPath(path);
}

// Compares names without folders: "a/Board.GTL" and "b/board.gtl" count as the same layer.
bool LayerNamed(const std::string& name) {
    for (const ProjectObject* o : ProjectObjectList)
        if (StrEqualNoCase(NameOf(o->fileName), name))
            return true;
    return false;
}

} // namespace

std::vector<std::string> FilesAlreadyInProject(const LayerImportSet& set) {
    std::vector<std::string> found;
    // A copy, because the visitor takes changeable strings while the caller's set is const.
    LayerImportSet files = set;
    ForEachSetFile(files, [&found](std::string& path) {
        if (!path.empty() && LayerNamed(NameOf(path)))
            found.push_back(path);
    });
    return found;
}

std::vector<ProjectObject*> LayersNamedAs(const std::vector<std::string>& paths) {
    std::vector<ProjectObject*> found;
    for (ProjectObject* o : ProjectObjectList)
        if (std::any_of(paths.begin(), paths.end(),
                        [o](const std::string& p) { return StrEqualNoCase(NameOf(o->fileName), NameOf(p)); }))
            found.push_back(o);
    return found;
}

int32_t DeleteLayers(const std::vector<ProjectObject*>& layers) {
    int32_t deleted = 0;
    // The pointer is looked up in the list before it is used, so one that has already gone is
    // passed over and not counted.
    for (ProjectObject* o : layers)
        if (ProjectObjectList.IndexOf(o) >= 0 && DeleteObjectEverywhere(o))
            ++deleted;
    // A group whose layers all went goes too, out of the group that holds it.
    for (bool again = deleted > 0; again;) {
        // The scan starts over after each change, because releasing a group or taking it out of
        // its parent may change the list being walked. It ends with a pass that finds no empty
        // group.
        again = false;
        for (ObjectGroup* g : RegisteredObjectGroups()) {
            if (g->CountObjects() != 0)
                continue;
            const auto& all = RegisteredObjectGroups();
            const auto parent = std::find_if(
                all.begin(), all.end(), [g](const ObjectGroup* p) { return p != g && p->FindMember(g); });
            if (parent == all.end())
                ReleaseObjectGroup(g);
            else
                (*parent)->RemoveMember(GroupItem::kSubgroup, g);
            again = true;
            break;
        }
    }
    return deleted;
}

// Numbers from 2 until the name is free: "board.GTL" becomes "board (2).GTL", or "board (3).GTL"
// if that is taken. The extension stays at the end, where ClassifyBoardFiles looks for it.
std::string CopyNameFor(const std::string& path, const std::string& folder) {
    const std::string name = NameOf(path);
    const size_t dot = name.rfind('.');
    // A dot at the very start does not begin an extension, so ".board" becomes ".board (2)".
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    for (int n = 2;; ++n) {
        const std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        // The folder is checked as well as the project. Two files named "a.drl" from different
        // folders would otherwise both be copied to "a (2).drl"; the second one gets "a (3).drl".
        if (!LayerNamed(candidate) && (folder.empty() || !FileExists(JoinPath(folder, candidate))))
            return candidate;
    }
}

// Copies the listed files under free names and points the set at the copies. Paths are matched
// exactly, not by name. On a failure the remaining files are left alone, but paths already
// replaced keep pointing at their copies.
bool UseNumberedCopies(LayerImportSet& set, const std::vector<std::string>& paths, std::string& failed) {
    std::string folder;
    // Nothing to copy is a success and creates no work folder.
    if (paths.empty())
        return true;
    if (!MakeUniqueWorkFolder(folder)) {
        failed = paths.front();
        return false;
    }
    bool ok = true;
    ForEachSetFile(set, [&](std::string& path) {
        if (!ok || path.empty() || std::find(paths.begin(), paths.end(), path) == paths.end())
            return;
        const std::string copy = JoinPath(folder, CopyNameFor(path, folder));
        if (!CopyFileLogged(path, copy, true)) {
            failed = path;
            ok = false;
            return;
        }
        // Replaced only after the copy succeeded, so the set does not point at a file that could
        // not be written.
        path = copy;
    });
    return ok;
}

// Gives re-imported layers the place, turn and side of their namesakes from before. The earlier
// layers are read here, so they must still exist. A layer imported as a numbered copy has a new
// name, matches no place and stays where the import put it.
std::vector<ProjectObject*> PlaceLikeLayersBefore(const std::vector<ProjectObject*>& created,
                                                  const std::vector<LayerPlace>& places, bool visibility) {
    std::vector<ProjectObject*> placed;
    for (ProjectObject* o : created) {
        const auto place = std::find_if(places.begin(), places.end(), [o](const LayerPlace& p) {
            return p.layer != nullptr && StrEqualNoCase(NameOf(o->fileName), NameOf(p.path));
        });
        // Layers without a namesake are left out of the result as well, so the caller can tell
        // which ones were placed.
        if (place == places.end())
            continue;
        const ProjectObject& before = *place->layer;
        o->x = before.x;
        o->y = before.y;
        o->angle = before.angle;
        o->rotationCentreX = before.rotationCentreX;
        o->rotationCentreY = before.rotationCentreY;
        o->lastCentreX = before.lastCentreX;
        o->lastCentreY = before.lastCentreY;
        o->SetSide(before.side);
        if (visibility)
            o->visible = before.visible;
        o->Refresh(&LiveViewState);
        placed.push_back(o);
    }
    return placed;
}

void UseDefaultDeskWithoutWindow() {
    // Comes first because the desk frame below is filled from the margins.
    ResetDeskBottomMargin();
    ViewState& v = LiveViewState;
    // Clears whatever an earlier view left, so the resolutions and tool widths have to be set
    // again before SetDeskSize receives the state.
    v = ViewState{};
    v.ViewMode = 0x10000;
    v.ScreenDpi = 96.0;
    v.RasterDpi = 1000.0;
    v.RouteToolMil = 8.0;
    v.CutToolMil = 62.5;
    DeskFrame frame;
    frame.leftMargin = DeskMarginLeft;
    frame.rightMargin = DeskMarginRight;
    frame.bottomMargin = DeskMarginBottom;
    frame.topMargin = DeskMarginTop;
    SetDeskSize(v, frame, CurrentSettings.DeskWidthIn, CurrentSettings.DeskHeightIn, CurrentSettings.DeskZIn);
    CurrentSettings.ConfigProfile.clear();
    ResetObjectGroups();
    InitProjectObjects();
}

std::string PlacementWarningText(const std::string& path, const LayerImportResult& result, size_t shown) {
    const std::vector<std::string>& warnings = result.componentListWarnings;
    // Without warnings there is no text at all, even if a note on units exists.
    if (warnings.empty())
        return {};
    std::string text = path + ":";
    if (!result.componentListUnitsNote.empty())
        text += "\n" + result.componentListUnitsNote;
    if (result.componentsDisabled > 0)
        text += FormatText("\n%i part(s) without a position or rotation are set as disabled.",
                           result.componentsDisabled);
    for (size_t i = 0; i < warnings.size() && i < shown; ++i)
        text += "\n" + warnings[i];
    // The limit counts only the warnings, not the lines above them: 12 warnings with shown = 5
    // give five lines and "... and 7 more".
    if (warnings.size() > shown)
        text += FormatText("\n... and %zu more", warnings.size() - shown);
    return text;
}

std::string ImportFailureText(const std::vector<ImportFailure>& failures) {
    std::string text =
        failures.size() == 1 ? "This file was not imported:" : "These files were not imported:";
    for (const ImportFailure& f : failures)
        text += "\n" + f.path + ": " + f.reason;
    return text;
}

// With assumedOnly, files whose format was stated and needed no adjustment are left out, so the
// text can be empty although there are notes.
std::string DrillReadText(const std::vector<DrillReadNote>& notes, bool assumedOnly) {
    std::string text;
    for (const DrillReadNote& n : notes)
        if (n.assumed || !assumedOnly)
            text += (text.empty() ? "" : "\n") + n.path + ": read as " + n.text;
    return text;
}

// j is the index into set.additional. ClassifyBoardFiles puts top silk, bottom silk, top mask and
// bottom mask at 1 to 4, so 2 and 4 give side 1, the bottom.
int32_t AdditionalLayerSide(int32_t j) {
    return (j == 2 || j == 4 || j == 6 || j == 8 || j == 12) ? 1 : 0;
}

// Returns false only when no layer at all came out. A true result can still carry failures, so the
// caller has to look at both.
bool ImportLayerSet(const LayerImportSet& set, LayerImportResult& result, const GerberErrorHandler& onError) {
    result = {};
    result.failures = set.unplaced;
    // Binds to the vectors inside result, which is why result is cleared and given the unplaced
    // files before this.
    Importer in(set, onError, result.failures, result.drillNotes, result.emptyLayers);
    ProjectObject* top = in.Gerber(set.top, 0, kLayerGerber, false, true);
    ProjectObject* bottom = in.Gerber(set.bottom, 1, kLayerGerber, false, true);
    // Outline layers go to the bottom side as soon as a bottom copper layer has loaded, even if
    // there is a top one too.
    const int32_t mechanicalSide = bottom != nullptr ? 1 : 0;
    ProjectObject* mechanical = in.Gerber(set.mechanical, mechanicalSide, kLayerMechanical, false, false);
    ProjectObject* mechanical2 = in.Gerber(set.mechanical2, mechanicalSide, kLayerMechanical, false, false);
    ProjectObject* stencilTop = in.Gerber(set.stencilTop, 0, kLayerGerber, true, true);
    ProjectObject* stencilBottom = in.Gerber(set.stencilBottom, 1, kLayerGerber, true, true);

    // Decided by what loaded, not by what was named: no bottom gives 0, a bottom alone gives 1,
    // and only with both does the set's default count.
    const int32_t drillSide = bottom == nullptr ? 0 : (top == nullptr ? 1 : set.defaultDrillSide);
    std::vector<ProjectObject*> drills;
    for (const std::string& path : set.drills)
        if (ProjectObject* d = in.Drill(path, drillSide))
            drills.push_back(d);

    std::array<ProjectObject*, 13> extra{};
    for (int32_t j = 0; j < 13; ++j)
        if (j <= 8 || j == 12)
            extra[size_t(j)] =
                in.Gerber(set.additional[size_t(j)], AdditionalLayerSide(j), j + 9, false, true);

    ProjectObject* components = in.Components(set.componentList, result.componentListRefusal,
                                              result.componentListWarnings, result.componentListUnitsNote);

    // Group order: outline layers, copper, drills, paste, the additional layers in pairs, the
    // placement list.
    std::vector<ProjectObject*> order;
    // Skips the roles that gave no layer, so order holds no null pointers and front() can be used
    // once it is known not to be empty.
    const auto add = [&](ProjectObject* o) {
        if (o != nullptr)
            order.push_back(o);
    };
    add(mechanical);
    add(mechanical2);
    add(top);
    add(bottom);
    for (ProjectObject* d : drills)
        add(d);
    add(stencilTop);
    add(stencilBottom);
    add(extra[0]);
    for (int32_t j = 1; j <= 12; ++j)
        add(extra[size_t(j)]);
    add(components);
    result.created = order;
    if (order.empty())
        return false;
    if (components != nullptr) {
        NumberPnpLists();
        // Rows without a position or rotation are kept out of the runs until the operator
        // sets them otherwise; the numbering above gave them their keys.
        result.componentsDisabled = DisableIncompleteRows(*components);
    }

    // The list follows the group order, so the project is drawn and saved in that order.
    std::vector<int32_t> places;
    for (ProjectObject* o : order)
        places.push_back(ProjectObjectList.IndexOf(o));
    // The new layers share out the list slots they already hold, and other layers stay put. If
    // outline, top and bottom sit in slots 2, 0 and 1, the sorted slots 0, 1 and 2 receive them in
    // that order.
    std::vector<int32_t> sorted = places;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::unique_ptr<ProjectObject>> held;
    // All of them are moved out before any is put back; filling a slot that still held its layer
    // would destroy that layer.
    for (int32_t s : places)
        held.push_back(std::move(ProjectObjectList.entries[size_t(s)]));
    for (size_t i = 0; i < sorted.size(); ++i)
        ProjectObjectList.entries[size_t(sorted[i])] = std::move(held[i]);

    // A single layer stays without a group, and result.group then remains unset.
    if (order.size() >= 2) {
        ObjectGroup* group = NewObjectGroup(0);
        if (group != nullptr) {
            for (ProjectObject* o : order)
                group->AddObject(o);
            result.group = group;
        }
    }

    if (set.insert) {
        ProjectObject* first = order.front();
        // Kept from before the move, since the distance the first layer travels is what the others
        // must follow.
        const double oldX = first->x, oldY = first->y;
        first->SetPosition(set.position.x, set.position.y, set.position.align != 0);
        first->Refresh(&LiveViewState);
        for (size_t i = 1; i < order.size(); ++i) {
            // The shift is taken from where the first layer really ended up, whatever SetPosition
            // did with the alignment. If it went from 100 to 340, a layer at 130 goes to 370 and
            // keeps its distance of 30.
            order[i]->SetPosition(order[i]->x + first->x - oldX, order[i]->y + first->y - oldY, false);
            order[i]->Refresh(&LiveViewState);
        }
    } else if (set.useOrigin) {
        // The inset keeps the first isolation cut on the desk.
        const double dpi = LiveViewState.RasterDpi;
        const double inset = LiveViewState.RouteToolDots;
        // Y counts downwards in the picture, so the origin's height is the full desk height with
        // both margins, in dots.
        const double deskTop = (DeskMarginBottom + DeskMarginTop + GetDeskUsableHeight()) * dpi;
        for (ProjectObject* o : order) {
            if (!o->document || !o->document->primaryPlot)
                continue;
            const FileZero z = ZeroOf(o);
            // Solved for each layer on its own, yet they stay on top of each other: position plus
            // file zero comes to -inset across and deskTop - inset down for each of them.
            o->SetPosition(-z.x - inset, deskTop - z.y - inset, false);
            o->Refresh(&LiveViewState);
        }
    }

    // One CAM window for all: the union of the layers' extents.
    LayerExtent extent;
    for (ProjectObject* o : order)
        o->AccumulateBounds(extent);
    // Without any valid extent the windows keep the values they had.
    if (extent.valid) {
        const double dpi = LiveViewState.RasterDpi;
        for (ProjectObject* o : order) {
            const LayerDocument* doc = o->document.get();
            // Drill and placement layers get a window that starts at zero, the others one at the
            // real extent. From 500 to 3500 dots at 1000 dots per inch that is 0 to 3 inch for a
            // drill layer and 0.5 to 3.5 for a Gerber layer.
            if (doc != nullptr && (doc->Drill() != nullptr || doc->PnpList() != nullptr)) {
                o->windowX1 = 0;
                o->windowY1 = 0;
                o->windowX2 = (extent.x2 - extent.x1) / dpi;
                o->windowY2 = (extent.y2 - extent.y1) / dpi;
            } else {
                o->windowX1 = extent.x1 / dpi;
                o->windowX2 = extent.x2 / dpi;
                o->windowY1 = extent.y1 / dpi;
                o->windowY2 = extent.y2 / dpi;
            }
        }
    }
    return true;
}

// Sorts paths into the roles of an import set. The name decides first, and the content is read
// only when the name says nothing. Files without a place go to unplaced with a reason, which
// ImportLayerSet then puts at the head of its failures.
LayerImportSet ClassifyBoardFiles(const std::vector<std::string>& paths) {
    LayerImportSet set;
    size_t drill = 0;
    // A role's second file would replace the first without a word: it is left out instead.
    const auto take = [&](std::string& role, const std::string& path) {
        if (role.empty())
            role = path;
        else
            set.unplaced.push_back({path, "its layer is taken by " + role});
    };
    const auto addDrill = [&](const std::string& path) {
        if (drill < set.drills.size())
            set.drills[drill++] = path;
        else
            set.unplaced.push_back({path, "more drill files than the import takes"});
    };
    for (const std::string& path : paths) {
        std::string name = ExtractNameFromPath(path);
        // The tests below are written in capitals, so the name is raised once instead of comparing
        // without case each time. Only this copy changes; the set keeps the path as given.
        StrToUpper(name);
        const size_t dot = name.find_last_of('.');
        const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
        const auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
        // The first match wins, by extension or by a part of the name. "board-F_Cu.gbr" has no
        // telling extension but contains F_CU and so becomes the top copper. A second outline file
        // goes to mechanical2, and a third is left unplaced.
        if (ext == "GTL" || has("F_CU") || has("F.CU"))
            take(set.top, path);
        else if (ext == "GBL" || has("B_CU") || has("B.CU"))
            take(set.bottom, path);
        else if (ext == "GKO" || ext == "GM1" || has("EDGE_CUTS") || has("EDGE.CUTS"))
            take(set.mechanical.empty() ? set.mechanical : set.mechanical2, path);
        else if (ext == "GTP" || has("F_PASTE") || has("F.PASTE"))
            take(set.stencilTop, path);
        else if (ext == "GBP" || has("B_PASTE") || has("B.PASTE"))
            take(set.stencilBottom, path);
        else if (ext == "GTO" || has("F_SILK") || has("F.SILK"))
            take(set.additional[1], path);
        else if (ext == "GBO" || has("B_SILK") || has("B.SILK"))
            take(set.additional[2], path);
        else if (ext == "GTS" || has("F_MASK") || has("F.MASK"))
            take(set.additional[3], path);
        else if (ext == "GBS" || has("B_MASK") || has("B.MASK"))
            take(set.additional[4], path);
        else if (ext == "DRL" || ext == "XLN" || ext == "DRD")
            addDrill(path);
        else if (ext == "CSV" || ext == "POS" || ext == "XY" || has("PNP") || has("PICK"))
            take(set.componentList, path);
        else
            switch (SniffBoardFile(path)) {
            case BoardFileText::Excellon:
                addDrill(path);
                break;
            // The content shows the format but not the side or the purpose, so the file is
            // reported instead of being put on a guessed layer. A drill file needs no such role
            // and can be taken.
            case BoardFileText::Gerber:
                set.unplaced.push_back({path, "a Gerber file whose layer is not known from its name"});
                break;
            case BoardFileText::Unreadable:
                set.unplaced.push_back({path, "the file cannot be read"});
                break;
            case BoardFileText::Other:
                set.unplaced.push_back({path, "neither a Gerber nor a drill file"});
                break;
            }
    }
    return set;
}
