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

struct LayerImportSet {
    std::string top, bottom, mechanical, mechanical2, stencilTop, stencilBottom;
    std::array<std::string, 8> drills;
    // Additional layers j = 0..12 load as kind j + 9 (only 0..8 and 12 are used).
    std::array<std::string, 13> additional;
    int32_t mirrorFlags = 0;
    int32_t defaultDrillSide = 0;
    // Put the files' zero point on the desk's zero point (setting "UseOrigin").
    bool useOrigin = false;
};

// A named file that did not become an object, and why.
struct SkippedBoardFile {
    std::string path;
    std::string reason;
};

struct LayerImportResult {
    std::vector<ProjectObject*> created;  // in group order
    ObjectGroup* group = nullptr;         // when two or more objects were made
    std::vector<SkippedBoardFile> failed; // Gerber and drill files of the set that did not load
};

// Called with the path of a Gerber file that does not load, after the file and its reason were
// added to the result's failed list; false silences the rest.
using GerberErrorHandler = std::function<bool(const std::string& path)>;

// The window's desk at its defaults and an empty project, for callers without a window (tools,
// fuzzing, benchmarks). No configuration profile is carried into projects written afterwards.
void UseDefaultDeskWithoutWindow();

// True when at least one object was created.
bool ImportLayerSet(const LayerImportSet& set, LayerImportResult& result, const GerberErrorHandler& onError);

// The side of the additional layer j (0 top, 1 bottom).
int32_t AdditionalLayerSide(int32_t j);

// Sorts common board file names (KiCad, Altium/Protel extensions) into roles; files it cannot
// place are left out, and listed in leftOut (when given) with the reason.
LayerImportSet ClassifyBoardFiles(const std::vector<std::string>& paths,
                                  std::vector<SkippedBoardFile>* leftOut = nullptr);
