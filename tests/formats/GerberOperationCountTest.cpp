// The count of draws and flashes taken before a Gerber file is parsed: what it counts, and that it
// never counts more than the parser stores (or a good file would be refused at the budget).
#include "formats/GerberOperationCount.h"
#include "formats/Gerber.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kHead = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\n";

int64_t Floor(const std::string& text) {
    const Gerber g(text, 1000, 0, false, false, false, 0);
    EXPECT_LE(g.PrimitiveFloor(), g.Primitives().Count()) << text;
    return g.PrimitiveFloor();
}

} // namespace

TEST(GerberOperationCount, CountsTheDrawsAndFlashesTheParserStores) {
    const struct {
        const char* name;
        std::string text;
        int64_t draws, flashes; // of D10
    } cases[] = {
        {"flashes", kHead + "D10*X0Y0D03*X100Y0D03*D03*M02*", 0, 3},
        {"a flash with an undefined code", kHead + "D11*X0Y0D03*M02*", 0, 0},
        {"a flash before its aperture", "%FSLAX24Y24*%\nD10*X0Y0D03*%ADD10C,0.01*%\nX1Y1D03*M02*", 0, 0},
        {"comments", kHead + "G04 D10 X0Y0D03 X1Y1D01*G4X0Y0D03*M02*", 0, 0},
        {"lines, a modal one too", kHead + "D10*X0Y0D02*X100Y0D01*G01X0Y100D01*X5Y5*D02*X7Y7*M02*", 3, 0},
        {"arcs with an offset, modal ones too",
         kHead + "D10*X0Y0D02*G75*G03X100Y0I50J0D01*X0Y0J-20*X5Y5*G01X0Y0D01*M02*", 3, 0},
        {"an offset of zeros or of more digits than the format's",
         kHead + "D10*X0Y0D02*G75*G03X100Y0I0J00D01*X0Y0I1234567D01*X1Y1I1D01*M02*", 1, 0},
        {"the format's digits", "%FSLAX23Y23*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*G75*G03X0Y0I123456D01*M02*", 0,
         0},
        {"arcs after a scale factor", kHead + "%SFA1B1*%\nD10*G75*G03X0Y0I50D01*M02*", 0, 0},
        {"inert interpolation", kHead + "D10*X0Y0D02*G11X100Y0D01*X0Y0I5D01*M02*", 0, 0},
        {"a region's edges, not its flashes",
         kHead + "D10*G36*X0Y0D02*X100Y0D01*X100Y100D01*X0Y0D03*G37*M02*", 2, 0},
        {"a region's modal edges are left out", kHead + "D10*G36*X0Y0D02*X100Y0D01*X100Y100*G37*M02*", 1, 0},
        {"nothing after M02", kHead + "D10*X0Y0D03*M02*X1Y1D03*X2Y2D01*", 0, 1},
        {"nothing after too many unknown characters",
         kHead + "D10*X0Y0D03*" + std::string(60, 'Q') + "*X1Y1D03*M02*", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GerberOperationCount n = CountGerberOperations(c.text, kGerberMaxBlock, 50);
        EXPECT_EQ(n.draws, c.draws);
        const auto it = n.flashes.find(10);
        EXPECT_EQ(it == n.flashes.end() ? 0 : it->second, c.flashes);
        EXPECT_EQ(Floor(c.text), c.draws + c.flashes);
    }
    // A macro flash stores one record per macro primitive; a code defined twice counts no flashes.
    std::string macro = "%AMTHREE*1,1,0.01,0,0*1,1,0.01,1,0*1,1,0.01,2,0*%\n";
    EXPECT_EQ(Floor("%FSLAX24Y24*%\n%MOIN*%\n" + macro + "%ADD12THREE*%\nD12*X0Y0D03*X1Y1D03*M02*"), 6);
    EXPECT_EQ(Floor(kHead + "%ADD10C,0.02*%\nD10*X0Y0D03*M02*"), 0);
}

// Every layer of the corpus: the count ahead never passes what the parser stores.
TEST(GerberOperationCount, NeverMoreThanTheCorpusLayersStore) {
    const fs::path corpus = fs::path(VK_CORPUS_DIR) / "gerber";
    if (!fs::exists(corpus))
        GTEST_SKIP() << "no corpus";
    int64_t files = 0, counted = 0, stored = 0;
    for (const auto& e : fs::recursive_directory_iterator(corpus)) {
        if (!e.is_regular_file() || e.file_size() > (8u << 20))
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const Gerber g(text, 1000, 0, false, false, false, 0);
        // A refused layer stops part way: its count ahead is of the whole file.
        if (g.errorFlag || g.Primitives().Count() == 0)
            continue;
        ++files;
        counted += g.PrimitiveFloor();
        stored += g.Primitives().Count();
        EXPECT_LE(g.PrimitiveFloor(), g.Primitives().Count()) << e.path();
    }
    EXPECT_GT(files, 100);
    // The count is of use: most of what real layers store is seen ahead.
    EXPECT_GT(counted, stored / 2) << counted << " of " << stored;
}
