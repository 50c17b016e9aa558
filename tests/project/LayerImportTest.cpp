// Board file sets imported as the window and makeproject import them.
#include "tests/base/TempFolder.h"
#include "tests/board/BoardModelFixture.h"

#include "project/LayerImport.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

using LayerImportTest = BoardModelTest;

// KiCad writes a layer with nothing on it (a bottom side without silk screen) as a header and M02:
// it is left out and named, and the rest of the board comes in. A text with no format statement
// draws nothing either, but is no Gerber layer: it still fails.
TEST_F(LayerImportTest, EmptyLayerIsLeftOutAndNamedWhileTheBoardComesIn) {
    const fs::path kicad = fs::path(VK_CORPUS_DIR) / "gerber/gerbonara/kicad-x2-tests";
    if (!fs::exists(kicad))
        GTEST_SKIP() << "corpus board absent";
    const TempFolder t;
    std::vector<std::string> paths;
    for (const char* name : {"Flashpads-F_Cu.gbr", "Flashpads-B_Cu.gbr", "Flashpads-Edge_Cuts.gbr",
                             "Flashpads-F_Silkscreen.gbr", "Flashpads-B_Silkscreen.gbr"}) {
        fs::copy_file(kicad / name, t / name);
        paths.push_back(t / name);
    }
    WriteText(t / "Notes.GTP", "G04 notes only*\nM02*\n");
    paths.push_back(t / "Notes.GTP");
    const LayerImportSet set = ClassifyBoardFiles(paths);
    ASSERT_TRUE(set.unplaced.empty());
    LayerImportResult result;
    std::vector<std::string> asked;
    ASSERT_TRUE(ImportLayerSet(set, result, [&asked](const std::string& path) {
        asked.push_back(path);
        return true;
    }));
    EXPECT_EQ(result.created.size(), 4u);
    ASSERT_EQ(result.emptyLayers.size(), 1u);
    EXPECT_EQ(result.emptyLayers[0].path, t / "Flashpads-B_Silkscreen.gbr");
    EXPECT_EQ(result.emptyLayers[0].reason, "the layer is empty (nothing is drawn in it); left out");
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].path, t / "Notes.GTP");
    EXPECT_EQ(asked, std::vector<std::string>{t / "Notes.GTP"});
}

} // namespace
