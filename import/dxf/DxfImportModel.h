#pragma once
// The role model of the DXF import dialog, without widgets: the units table, role colours, the
// hole selection trees, the mill program list, the add-program entry check and the Import and
// Export Gerbers runs that write the files.
#include "import/dxf/DxfWriters.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// ---- units -------------------------------------------------------------------------------------
struct DxfUnitName {
    const char* name;
    int32_t code;
};
extern const std::array<DxfUnitName, 12> DxfUnitNames;
// Row of a unit code, -1 when none.
int DxfUnitRow(int32_t code);

// ---- role colours (0x00BBGGRR), process-wide ------------------------------------------------------
struct DxfRoleColourSet {
    int32_t layers = 0xC0C0C0;
    int32_t cut = 0x0000FF;
    int32_t info = 0x800080;
    int32_t drill = 0x00FFFF;
    int32_t countersink = 0xFF0000;
    int32_t countersinkBottom = 0x00FF00;
    int32_t mill = 0x008000;
};
extern DxfRoleColourSet DxfRoleColours;
// Section "DXFColorMap" of the main settings file (the info colour is not kept).
void LoadDxfColorMap();
void SaveDxfColorMap();

// ---- hole trees ----------------------------------------------------------------------------------
// A tree of one hole role: a root per checked visible layer with circles, a child per diameter.
struct DxfHoleNode {
    std::string text;
    uint64_t data = 0; // root: layer id; child: RadiusKey
    int image = 0;     // 1 selected
    std::vector<DxfHoleNode> children;
};
using DxfHoleTree = std::vector<DxfHoleNode>;

// Roots for the checked visible layers (in list order) that have circles, nothing selected.
DxfHoleTree FillHoleTree(const DXF_CClass& d, const std::vector<std::string>& checkedVisibleLayers);
void UpdateHoleTreeParents(DxfHoleTree& tree);
// A child toggles itself; a root with children toggles all of them. True when a selection changed.
bool ToggleHoleNode(DxfHoleTree& tree, int root, int child);
// The set from one tree (side 1) and, when given, a second tree (side 2): a diameter in both
// carries mask 3 and the colours XORed.
DxfHoleSet CollectHoleRole(DxfHoleTree& tree, int32_t colour, DxfHoleTree* second = nullptr,
                           int32_t colour2 = 0);
// Children selected whose key the set holds with one of the sides.
void SyncHoleTreeFromSet(DxfHoleTree& tree, const DxfHoleSet& set, uint8_t sides = 0xFF);

// The three trees and the two sets, a hole either drilled or countersunk.
struct DxfHoleRoles {
    DxfHoleTree drill, top, bottom;
    DxfHoleSet drillSet, countersinkSet;
    void Fill(const DXF_CClass& d, const std::vector<std::string>& checkedVisibleLayers);
    void Collect();
    // A click that toggled a node of a tree: 0 drill, 1 top, 2 bottom.
    bool Toggle(int tree, int root, int child);
};

// ---- mill programs -------------------------------------------------------------------------------
struct DxfMillProgram {
    std::optional<DxfLayerSet> layers;
    double depth = 0; // inch; 32 and more: engraving
    std::string name;
    uint8_t side = 1; // 1 top, 2 bottom
    bool Engraving() const { return depth >= 32; }
};
uint64_t MillProgramKey(double depth, int side);
inline constexpr double kEngravingDepth = 32.0;

class DxfMillPrograms {
public:
    // The sixteen predefined programs.
    void AddPredefined();
    void Clear() { programs_.clear(); }
    // Stores a named program; its layers are the selection when it exists, else none.
    bool AddNamedProgram(const std::string& name, int side, double depth, const DxfLayerSet& selection);
    // Stores the selection as the current program's layers; with create a missing program is made
    // with a name of its own ("Mill 0.0500 (Top)", "Engraving 32.0000 (Bottom)").
    bool StoreCurrentProgram(bool create, const DxfLayerSet& selection);
    bool DeleteProgramByKey(uint64_t key);
    const DxfMillProgram* FindByName(const std::string& name) const;
    uint64_t KeyOfName(const std::string& name) const;
    bool Has(uint64_t key) const { return programs_.count(key) != 0; }
    const std::map<uint64_t, DxfMillProgram>& All() const { return programs_; }
    double currentDepth = 0.01;
    int currentSide = 1;
    uint64_t CurrentKey() const { return MillProgramKey(currentDepth, currentSide); }

private:
    std::map<uint64_t, DxfMillProgram> programs_;
};
std::string MakeMillProgramName(double depth, int side);

// The add-program dialog's entry: "Engraving" or a number (mm when millimetres).
struct DxfDepthEntry {
    double depth = 0;
    int side = 1;
    bool valid = false;
};
DxfDepthEntry ReadDepthEntry(const std::string& text, bool topSide, bool millimetres);
// Depth shown as "%.4f mm" or "%.4f\"", "Engraving" for the marker.
std::string FormatDepthEntry(double depth, bool millimetres);
// The ten depth choices 0.01 .. 0.10 inch after "Engraving".
std::vector<std::string> DepthChoices(bool millimetres);

// ---- size ---------------------------------------------------------------------------------------
struct DxfDeskSize {
    double usableWidth = 11.3, usableHeight = 9.9; // inch
    double extendedDesk = 4.0, extendedDeskY = 2.0;
};
// True when width x height (inch) fits the desk in either orientation and is not 0 x 0.
bool DxfDrawingFits(double width, double height, const DxfDeskSize& desk);
std::string FormatDxfSize(double width, double height, bool millimetres);

// ---- Import and Export Gerbers -------------------------------------------------------------------
struct DxfImportSets {
    DxfLayerSet cut, info;
    DxfHoleSet drill, countersink;
    const std::map<uint64_t, DxfMillProgram>* programs = nullptr;
    DxfWriteOptions options;
};
struct DxfMillFile {
    std::string path;
    double depth = 0;
    int side = 1;
};
struct DxfImportResult {
    std::string folder;
    std::string cutPath, drillPath, countersinkTopPath, countersinkBottomPath, infoPath;
    std::vector<DxfMillFile> millFiles;
    int written = 0;
    // Why files were not written, with their names.
    std::vector<std::string> problems;
    // What the files hold otherwise than drawn: closed outlines found crossing.
    std::vector<std::string> notes;
    // Stopped by its progress: no file of it is left, the result holds only the folder.
    bool cancelled = false;
};
// Writes the files of Import (export false) or Export Gerbers (export true) into the folder, named
// after the DXF file's base name; a file that is not written leaves its path empty. `progress`, when
// given, is told the share done (0 to 100) as the files are written, from the thread that writes
// them; false stops the run.
DxfImportResult RunDxfImport(DXF_CClass& d, const std::string& dxfPath, const std::string& folder,
                             const DxfImportSets& sets, bool exportGerbers,
                             const std::function<bool(int percent)>& progress = {});
