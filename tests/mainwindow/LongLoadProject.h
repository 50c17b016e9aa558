#pragma once
// A project whose load runs far past the progress window's delay, for the tests that act while a
// load runs: copper layers of a generated board, each a dense grid of pads joined by tracks in its
// own file. Loading is then a matter of seconds in the test build, where the demo's ends within
// the delay and shows no progress at all.
#include "board/BoardGlobals.h"
#include "board/ObjectGroup.h"
#include "board/ProjectObject.h"
#include "forms/TFormProcess.h"
#include "project/ProjectFacade.h"
#include "project/ProjectFile.h"

#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

inline constexpr int kLongLoadLayers = 4;

// The project written below folder, its layers each a record of their own or all in one group (as
// a board's layers are kept); empty when it could not be written. The project list is left empty.
inline std::string WriteLongLoadingProject(const std::filesystem::path& folder, bool grouped = false) {
    constexpr int kLayers = kLongLoadLayers;
    constexpr int kGrid = 200; // pads a side, 0.0125 in apart
    std::filesystem::create_directories(folder);
    ObjectGroup* group = grouped ? NewObjectGroup(0) : nullptr;
    bool ok = true;
    for (int layer = 0; layer < kLayers && ok; ++layer) {
        const std::filesystem::path file = folder / ("Dense" + std::to_string(layer) + ".GTL");
        {
            std::ofstream out(file);
            out << "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0060*%\n%ADD11C,0.0030*%\n";
            for (int row = 0; row < kGrid; ++row) {
                const int y = row * 125;
                out << "D11*\nX0Y" << y << "D02*\nX" << (kGrid - 1) * 125 << "Y" << y << "D01*\nD10*\n";
                for (int col = 0; col < kGrid; ++col)
                    out << "X" << col * 125 << "Y" << y << "D03*\n";
            }
            out << "M02*\n";
        }
        auto o = std::make_unique<ProjectObject>();
        ProjectObject* listed = o->LoadFile(file.string(), 64, kLayerGerber, false) == 1
                                    ? AddProjectObject(std::move(o))
                                    : nullptr;
        ok = listed != nullptr && (group == nullptr || group->AddObject(listed));
    }
    const std::string project = (folder / "Dense.PNJ").string();
    ok = ok && SaveProjectFile(project, false);
    ClearProjectObjects();
    return ok ? project : std::string();
}

// act runs at the next dispatch, which a load gives first in the progress step after its window
// came; shown tells whether the progress window was visible then.
inline void DuringLoadProgress(QObject* context, bool& shown, std::function<void()> act) {
    shown = false;
    QTimer::singleShot(0, context, [&shown, act = std::move(act)] {
        shown = ProcessWindow() != nullptr && ProcessWindow()->isVisible();
        act();
    });
}
