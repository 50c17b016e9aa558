// makeproject: imports board files (Gerber layers, drill files and a placement list, sorted into
// roles by their names) into a new project the way the program's import does, and writes it as a .PNJ with
// the program's own project writer.
//
//   makeproject <out.PNJ> <board files...>
//
// Every named file must go into the project: one that cannot (a name that gives no layer, a
// binary drill file, a layer that does not read) is named on stderr with the reason, and nothing
// is written (exit 1). An empty Gerber layer (nothing drawn in it) is named and left out.
// The stored names are the paths as given: run it in the files' folder with bare names, and the
// project names no folder of the machine that made it. G-code programs (.nc, .ngc, .gnc) written in
// the board's own coordinates become G-code layers with their zero on the board files' zero, so
// the tool path lies over the copper.
#include "board/BoardGlobals.h"
#include "board/LayerAttachments.h"
#include "board/LayerDocument.h"
#include "board/ObjectGroup.h"
#include "board/PlotContext.h"
#include "board/ProjectObject.h"
#include "pnp/ComponentListLink.h"
#include "project/LayerImport.h"
#include "project/ProjectFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool IsGcodeProgram(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return char(std::tolower(uint8_t(c))); });
    return ext == "nc" || ext == "ngc" || ext == "gnc";
}

// A G-code layer whose program zero is drawn on the file zero of the reference layer. The program is
// mirrored about the desk height and shifted by its extents as the project reader does, which puts
// program point (x, y) at layer dots ((x - minX) dpi, (maxY - y) dpi), Y down as the Gerber layers.
ProjectObject* AddGcodeLayer(const std::string& path, const ProjectObject& reference) {
    if (!reference.document || !reference.document->primaryPlot)
        return nullptr;
    auto program = CreateLayerGcodeProgram(path);
    if (!program->InterpretFile() || program->RecordCount() == 0)
        return nullptr;
    const double dpi = LiveViewState.RasterDpi;
    const double deskHeight = LiveViewState.DeskHeight;
    program->FlipY(deskHeight);
    const GcodeExtents e = program->Extents();
    const double shiftX = -e.minX * dpi, shiftY = -e.minY * dpi;
    auto object = std::make_unique<ProjectObject>();
    object->SetSide(reference.side);
    object->Refresh(&LiveViewState);
    if (!object->AttachGCode(shiftX, shiftY, std::move(program), true))
        return nullptr;
    object->document->fileName = path;
    object->fileName = path;
    object->SetKind(kLayerGcode);
    ProjectObject* listed = AddProjectObject(std::move(object));
    if (listed == nullptr)
        return nullptr;
    // Board layers are drawn a route tool width further on than their position; the program is not.
    const PlotContext& r = *reference.document->primaryPlot;
    const double tool = LiveViewState.RouteToolDots;
    listed->SetPosition(reference.x + r.shiftX + tool - shiftX,
                        reference.y + r.shiftY + tool - (shiftY + deskHeight * dpi), false);
    listed->Refresh(&LiveViewState);
    return listed;
}

constexpr const char* kUsage =
    "Usage: makeproject <out.PNJ> <board files...>\n"
    "Imports Gerber layers, Excellon drill files (roles from their names: .GTL .GBL .GKO/.GM1 .GTP .GBP\n"
    ".GTO .GBO .GTS .GBS, .DRL/.XLN/.DRD) and G-code programs (.nc .ngc .gnc, in the board's\n"
    "coordinates) into a new project and writes it. A file that cannot be imported is named with the\n"
    "reason and nothing is written (exit status 1); an empty Gerber layer is named and left out.\n";

// Names the files and ends without writing; objects already loaded are freed first.
int Refuse(const std::vector<ImportFailure>& skipped) {
    DeleteAllProjectObjects();
    for (const ImportFailure& s : skipped)
        std::fprintf(stderr, "makeproject: skipped %s: %s\n", s.path.c_str(), s.reason.c_str());
    std::fprintf(stderr, "makeproject: %zu of the named files cannot be imported; nothing written\n",
                 skipped.size());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (argc < 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    UseDefaultDeskWithoutWindow();
    // The placement list's record and ids go through the link the window installs at start-up.
    InstallComponentListLink();

    std::vector<std::string> files, programs;
    for (int i = 2; i < argc; ++i)
        (IsGcodeProgram(argv[i]) ? programs : files).push_back(argv[i]);
    LayerImportResult result;
    // The board's zero on the desk's zero ("UseOrigin"): a program in the board's coordinates, run
    // as it stands, cuts where the copper is drawn.
    LayerImportSet set = ClassifyBoardFiles(files);
    set.useOrigin = true;
    const bool imported = ImportLayerSet(set, result, [](const std::string&) { return true; });
    std::vector<ImportFailure> skipped = result.failures; // the unplaced files among them
    if (!result.componentListRefusal.empty())
        skipped.push_back(
            {set.componentList, "the placement list was not loaded: " + result.componentListRefusal});
    if (!skipped.empty())
        return Refuse(skipped);
    for (const ImportFailure& e : result.emptyLayers)
        std::fprintf(stderr, "makeproject: %s: %s\n", e.path.c_str(), e.reason.c_str());
    // A list without units is read in the units asked for: said whether or not a row was warned.
    if (const std::string text = PlacementWarningText(set.componentList, result, 1000); !text.empty())
        std::fprintf(stderr, "makeproject: %s\n", text.c_str());
    else if (!result.componentListUnitsNote.empty())
        std::fprintf(stderr, "makeproject: %s: %s\n", set.componentList.c_str(),
                     result.componentListUnitsNote.c_str());
    // How each drill file was read, so that a format taken for it can be checked before cutting.
    for (const DrillReadNote& n : result.drillNotes)
        std::fprintf(n.assumed ? stderr : stdout, "makeproject: %s: read as %s\n", n.path.c_str(),
                     n.text.c_str());
    if (!imported) {
        std::fprintf(stderr, "makeproject: no board layer among the named files; nothing written\n");
        return 1;
    }
    // The programs go with the top copper (any other board layer when there is none).
    const auto onBoard = [](const ProjectObject* o) {
        return o->document && o->document->primaryPlot && o->document->Drill() == nullptr;
    };
    auto reference = std::find_if(result.created.begin(), result.created.end(), [&](const ProjectObject* o) {
        return onBoard(o) && o->kind == kLayerGerber && o->side == 0;
    });
    if (reference == result.created.end())
        reference = std::find_if(result.created.begin(), result.created.end(), onBoard);
    for (const std::string& path : programs) {
        ProjectObject* layer = reference == result.created.end() ? nullptr : AddGcodeLayer(path, **reference);
        if (layer == nullptr)
            return Refuse({{path, "the program does not read, or no board layer to put it on"}});
        if (result.group != nullptr)
            result.group->AddObject(layer);
        result.created.push_back(layer);
    }
    if (!SaveProjectFile(argv[1], false)) {
        std::fprintf(stderr, "makeproject: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("makeproject: %s with %zu layers\n", argv[1], result.created.size());
    DeleteAllProjectObjects();
    return 0;
}
