// makeproject: imports board files (Gerber layers and drill files, sorted into roles by their
// names) into a new project the way the program's import does, and writes it as a .PNJ with the
// program's own project writer.
//
//   makeproject <out.PNJ> <board files...>
//
// The stored names are the paths as given: run it in the files' folder with bare names, and the
// project names no folder of the machine that made it.
#include "board/ObjectGroup.h"
#include "board/ProjectObject.h"
#include "mainwindow/LayerImport.h"
#include "mainwindow/ProjectFile.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "Usage: makeproject <out.PNJ> <board files...>\n");
        return 2;
    }
    UseDefaultDeskWithoutWindow();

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
