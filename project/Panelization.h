#pragma once
// Panelization: the selected board objects repeated in a rectangular array of copies, optionally
// ringed with fiducial marks and holes, as one undoable step. The settings of the section
// "Panelization", the copy count and validity rules, the places of the fiducials and the apply
// steps; no widgets.
#include "project/InsertCommands.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

class DeskEditor;
class IniReader;
class IniWriter;
class ProjectObject;

struct PanelizationSettings {
    int32_t mode = 1; // 1 "PCB Panel", 0 "Number of copies"
    double panelSizeX = 10.8, panelSizeY = 7.8;
    double panelSpaceX = 0.25, panelSpaceY = 0.25;
    double objDistanceX = 0.15, objDistanceY = 0.15;
    double objOffsetX = 0.0, objOffsetY = 0.0;
    std::string ffn = "Target 3";
    double holeSize = 0.0394;
    double pfOffsetX = 0.1, pfOffsetY = 0.1;
    double pfhOffsetX = 0.1, pfhOffsetY = 0.1;
    int32_t nx = 2, ny = 2;
    int32_t pf = 3;
    bool cng = true;
    int32_t openings = 0; // dialog openings since the settings were read
};
PanelizationSettings& CurrentPanelizationSettings();
void ReadPanelizationSettings(const IniReader& ini);
// Writes only when the dialog was opened since the settings were read.
void WritePanelizationSettings(IniWriter& ini);

struct PanelizationRequest {
    double panelSizeX = 0, panelSizeY = 0;
    double borderX = 0, borderY = 0;
    double pitchX = 0, pitchY = 0;
    double distanceX = 0, distanceY = 0;
    int32_t copiesX = 0, copiesY = 0;
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0; // selection, world inch
    bool boundsValid = false;
    bool valid = false;
    int32_t mode = 1;
    double markOffsetX = 0, markOffsetY = 0, holeOffsetX = 0, holeOffsetY = 0;
    int32_t fiducialFlags = 0; // bit 0 marks, bit 1 holes
    std::string targetPath;
    double holeDiameter = 0.0394;
};

// Copies from the mode and sizes, and validity for that many copies of `selected` objects in a
// project of `objects`. The label text is "%i x %i = %i (%i)" or "Invalid settings!".
void ComputePanelCopies(PanelizationRequest& r, int32_t selected, int32_t objects);
std::string PanelCopiesLabel(const PanelizationRequest& r, int32_t selected);

struct PanelPoint {
    double x, y;
};
// The six places of the marks (or, with holes, of the holes) in insertion order; deskHeight and
// resY turn the selection's world Y into the insert frame.
std::vector<PanelPoint> PanelFiducialPlaces(const PanelizationRequest& r, bool holes, double deskHeight,
                                            double resY);

struct PanelizationHost {
    DeskEditor* editor = nullptr;
    InsertHost insert; // the fiducials' inserts (no undo of their own)
    double deskHeight = 0, resY = 1;
    std::function<void()> refresh; // view, tree and control states after a change
};
// One undo step of kind 3, then fiducials and copies; true when anything was created.
bool ApplyPanelizationSteps(const PanelizationRequest& r, PanelizationHost& host);

// Union of the selected objects' world extents in inch; the number measured in count.
bool PanelSelectionBounds(int32_t& count, double& xMin, double& xMax, double& yMin, double& yMax);
// Groups everything not in `unselected` (the sources and what the panelization made).
void GroupPanelizedObjects(DeskEditor& editor, const std::set<const ProjectObject*>& unselected);
