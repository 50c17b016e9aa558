// makeproject: imports board files (Gerber layers and drill files, sorted into roles by their
// names) into a new project the way the program's import does, and writes it as a .PNJ with the
// program's own project writer.
//
//   makeproject <out.PNJ> <board files...>
//
// The stored names are the paths as given: run it in the files' folder with bare names, and the
// project names no folder of the machine that made it.
#include "board/DrawLayer.h"
#include "board/ObjectGroup.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "mainwindow/LayerImport.h"
#include "mainwindow/MainSettings.h"
#include "mainwindow/ProjectFile.h"
#include "mainwindow/ViewTransform.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "Usage: makeproject <out.PNJ> <board files...>\n");
        return 2;
    }
    // The window's desk at its defaults.
    ResetDeskBottomMargin();
    LiveViewState = ViewState{};
    ViewState& v = LiveViewState;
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
    // No profile of the machine that builds goes into the file.
    CurrentSettings.ConfigProfile.clear();
    ResetObjectGroups();
    InitProjectObjects();

    const std::vector<std::string> files(argv + 2, argv + argc);
    LayerImportResult result;
    bool failed = false;
    const bool imported = ImportLayerSet(ClassifyBoardFiles(files), result, [&](const std::string& path) {
        std::fprintf(stderr, "makeproject: cannot load %s\n", path.c_str());
        failed = true;
        return true;
    });
    if (!imported || failed) {
        std::fprintf(stderr, "makeproject: nothing imported\n");
        return 1;
    }
    if (!SaveProjectFile(argv[1], false)) {
        std::fprintf(stderr, "makeproject: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("makeproject: %s with %zu layers\n", argv[1], result.created.size());
    DeleteAllProjectObjects();
    return 0;
}
