#pragma once
// The print command's side: renders the project's layers into the 14 print pages (one per layer
// role and side), and the two direct RS-274X writers and the Gerber export built on the layers.
#include <cstdint>
#include <string>

class KeyedArray;

// Layer selectors: a layer kind, or one of these.
inline constexpr int32_t kSelectGerber = 2;     // kinds 2 and 8 (the writer also takes 6)
inline constexpr int32_t kSelectMechanical = 5; // kind 5
inline constexpr int32_t kSelectStencil = 7;    // any kind with the stencil flag

// Resets the 32 pages and renders the 14 page roles; the number of pages that received a picture.
int32_t BuildLayerPrintMetafiles();
// Renders the matching visible layers into the page; nested calls add to the open page and return
// whether anything was drawn.
bool RenderLayersToMetafile(int32_t selector, int32_t side, int32_t slot, bool nested);
void FreeLayerPrintMetafiles();
// Pages that hold a picture.
int32_t CountLayerPrintMetafiles();

// The layers of the selector and side composed into one RS-274X file with a shared aperture table;
// false when no layer contributed or the file cannot be written.
bool WriteLayersAsGerber(const std::string& path, int32_t selector, int32_t side, const char* title,
                         bool includeHidden);
// Tools (Excellon tool records) and hits (drill hits, desk inch) as flashes and slot strokes into
// the path with the extension ".GM9"; false when no hit was written.
bool WriteDrillAsGerberFlashes(const KeyedArray* tools, const KeyedArray* hits, const std::string& path,
                               const char* title);

// What the Gerber export writes: the folder, the name the files start with, and the transform.
struct GerberExportRequest {
    std::string folder;
    std::string projectName;
    double scaleX = 1.0, scaleY = 1.0;   // factors
    double originX = 0.0, originY = 0.0; // inch
};
// Writes "<project name>-<page name>.GBR" for every page role with layers and
// "<project name>-Drill.GM9" (then Drill2, ...) for every drill layer; the number of files written.
int32_t ExportGerberFiles(const GerberExportRequest& request);
