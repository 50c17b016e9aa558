#pragma once
// Turns a set of board files (Gerber layers by role and drill files) into project objects:
// each file becomes an object of its layer kind and side, all are lined up on the first one's
// file zero, placed on the desk and grouped. Runs without a window.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ObjectGroup;
class ProjectObject;

// A file of an import that made no layer, and why.
struct ImportFailure {
    std::string path;
    std::string reason;
};

struct LayerImportSet {
    std::string top, bottom, mechanical, mechanical2, stencilTop, stencilBottom;
    std::array<std::string, 8> drills;
    // Additional layers j = 0..12 load as kind j + 9 (only 0..8 and 12 are used).
    std::array<std::string, 13> additional;
    // A component placement list (its layer goes on the top side) and the units its lengths are
    // read in when it names none (0 inch, 1 mil, 2 mm; -1 mm).
    std::string componentList;
    int32_t componentListUnits = -1;
    int32_t mirrorFlags = 0;
    int32_t defaultDrillSide = 0;
    // Put the files' zero point on the desk's zero point (setting "UseOrigin").
    bool useOrigin = false;
    // Files the sorting could give no role.
    std::vector<ImportFailure> unplaced;
    // A small insert (hole, pad, target mark): not lined up with a board already on the desk but
    // placed with its first object at `position` (dots; align 1 places by the primary raster's
    // bounds), the other objects keeping their places relative to it.
    bool insert = false;
    struct {
        double x = 0, y = 0;
        int32_t align = 0;
    } position;
};

// How a drill file was read: its units and number format and where they came from. Assumed: part
// of the format was not stated in the file, or the holes fall outside the board.
struct DrillReadNote {
    std::string path;
    std::string text;
    bool assumed = false;
};

struct LayerImportResult {
    std::vector<ProjectObject*> created; // in group order
    ObjectGroup* group = nullptr;        // when two or more objects were made
    // The set's unplaced files and the drill files that made no layer (a Gerber file that does
    // not load goes to the error handler instead).
    std::vector<ImportFailure> failures;
    // Gerber files that read without a fault but draw nothing (a side without silk screen or
    // paste): left out with the reason, not failed, so the rest of the board comes in.
    std::vector<ImportFailure> emptyLayers;
    // Why the placement list was not loaded (empty when it was, or when there was none).
    std::string componentListRefusal;
    // The placement list's warnings ("line N: ..."): lines left out and rows read without a
    // designator, X, Y or rotation, whose parts the import set as disabled.
    std::vector<std::string> componentListWarnings;
    // Which units the placement list was read in when it named none (empty when it named them).
    std::string componentListUnitsNote;
    int32_t componentsDisabled = 0;
    // One per drill file made into a layer, in import order.
    std::vector<DrillReadNote> drillNotes;
};

// Called with the path of a Gerber file that does not load, after the file and its reason were
// added to the result's failed list; false silences the rest.
using GerberErrorHandler = std::function<bool(const std::string& path)>;

// The window's desk at its defaults and an empty project, for callers without a window (tools,
// fuzzing, benchmarks). No configuration profile is carried into projects written afterwards.
void UseDefaultDeskWithoutWindow();

// The message an import shows for the placement list's warnings (at most `shown` of them); empty
// when there are none.
std::string PlacementWarningText(const std::string& path, const LayerImportResult& result, size_t shown = 12);

// Every file path of the set (empty ones too), to read or to change in place.
void ForEachSetFile(LayerImportSet& set, const std::function<void(std::string&)>& visit);

// The files of the set whose name (letter case aside) a layer of the project already carries:
// imported again, each would lie as a second layer of that name over the first.
std::vector<std::string> FilesAlreadyInProject(const LayerImportSet& set);
// The project's layers that carry the names of these files.
std::vector<ProjectObject*> LayersNamedAs(const std::vector<std::string>& paths);
// Deletes those of the layers still in the project, each out of its group (a group left empty goes
// too); the number deleted.
int32_t DeleteLayers(const std::vector<ProjectObject*>& layers);
// "Demo (2).GTO": the first numbered name that no layer of the project and no file of the folder
// (when one is given) carries.
std::string CopyNameFor(const std::string& path, const std::string& folder);
// Copies each of these files of the set into a fresh work folder under its CopyNameFor name and
// puts the copy in the set in its place; false with the file that could not be copied.
bool UseNumberedCopies(LayerImportSet& set, const std::vector<std::string>& paths, std::string& failed);

// A file of an import and the layer already in the project whose place its new layer takes.
struct LayerPlace {
    std::string path;
    const ProjectObject* layer = nullptr;
};
// Puts each new layer of a file in `places` where that file's layer lies: its place, rotation and
// side, and with `visibility` whether it is shown; the layers so placed.
std::vector<ProjectObject*> PlaceLikeLayersBefore(const std::vector<ProjectObject*>& created,
                                                  const std::vector<LayerPlace>& places, bool visibility);

// True when at least one object was created.
bool ImportLayerSet(const LayerImportSet& set, LayerImportResult& result, const GerberErrorHandler& onError);

// The import dialog's filters. Protel writes its Excellon drill files as .TXT.
inline constexpr const char* kBoardFileFilter =
    "Gerber and drill files (*.g* *.G* *.drl *.DRL *.xln *.XLN *.drd *.DRD *.txt *.TXT);;All files (*)";

// The lines "path: read as ..." of the drill notes (all of them, or the assumed ones only).
std::string DrillReadText(const std::vector<DrillReadNote>& notes, bool assumedOnly);

// The operator's message for the files an import left out: one line each, path and reason.
std::string ImportFailureText(const std::vector<ImportFailure>& failures);

// The side of the additional layer j (0 top, 1 bottom).
int32_t AdditionalLayerSide(int32_t j);

// Sorts common board file names (KiCad, Altium/Protel extensions, placement lists) into roles. A
// file the name does not place is a drill file when its text is Excellon (Protel writes them as
// .TXT); any other, and a second file for a taken role, is listed in `unplaced` with the reason.
LayerImportSet ClassifyBoardFiles(const std::vector<std::string>& paths);
