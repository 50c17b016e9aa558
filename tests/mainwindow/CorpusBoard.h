#pragma once
// The largest corpus board (eight Gerber layers and two drill files) placed on the desk as project
// objects, each layer of the kind its file holds; shared by the desk view's tests and benchmark.
#include "board/BoardGlobals.h"
#include "board/ProjectObject.h"
#include "formats/Excellon.h"

#include <filesystem>
#include <memory>
#include <string>

// Centred on the usable desk. False (and nothing listed) when the corpus is absent or a layer cannot be
// loaded.
inline bool LoadCorpusBoardObjects(const std::string& corpusDir) {
    const std::string board = corpusDir + "/gerber/gerbonara/altium-composite-drill/LimeSDR-QPCIe_1v2.";
    const std::string drill = corpusDir + "/drill/gerbonara/altium-composite-drill/LimeSDR-QPCIe_1v2-";
    if (!std::filesystem::exists(board + "GTL"))
        return false;
    struct Layer {
        const char* ext;
        int32_t kind;
        int32_t side;
    };
    // Copper of both sides, an inner layer, the outline, masks and silkscreens.
    const Layer layers[] = {{"GBL", kLayerGerber, 1},
                            {"GTL", kLayerGerber, 0},
                            {"G1", 12, 0},
                            {"GBS", 11, 1},
                            {"GTS", 9, 0},
                            {"GBO", 13, 1},
                            {"GTO", 10, 0},
                            {"GM1", kLayerMechanical, 0}};
    double xDots = 0, yDots = 0;
    bool placed = false;
    for (const Layer& l : layers) {
        auto o = std::make_unique<ProjectObject>();
        if (o->LoadFile(board + l.ext, 64, l.kind, false) != 1)
            return false;
        o->SetSide(l.side);
        ProjectObject* listed = AddProjectObject(std::move(o));
        if (listed == nullptr)
            return false;
        if (!placed) {
            CenterOnDesk(listed->GetWidthDots(), listed->GetHeightDots(), xDots, yDots);
            placed = true;
        }
        listed->SetPosition(xDots, yDots, false);
    }
    for (const char* name : {"RoundHoles.TXT", "SlotHoles.TXT"}) {
        auto reader = std::make_unique<ExcellonReader>();
        reader->Init(drill + name, 0);
        if (!reader->Load())
            continue;
        auto o = std::make_unique<ProjectObject>();
        if (!o->AttachDrill(0, 0, std::move(reader), false))
            continue;
        if (ProjectObject* listed = AddProjectObject(std::move(o)))
            listed->SetPosition(xDots, yDots, false);
    }
    for (ProjectObject* o : ProjectObjectList)
        o->Refresh();
    return true;
}
