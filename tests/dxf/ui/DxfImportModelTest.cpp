// The dialog's role model without widgets: programs and their keys, the depth entry, hole trees
// and their exclusivity, the size check.
#include "import/dxf/DxfImportModel.h"
#include "tests/dxf/DxfFixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>

TEST(DxfMillPrograms, PredefinedOrderKeysAndAddedPrograms) {
    DxfMillPrograms p;
    p.AddPredefined();
    ASSERT_EQ(p.All().size(), 16u);
    std::vector<std::string> names;
    for (const auto& [key, prog] : p.All())
        names.push_back(prog.name);
    EXPECT_EQ(names.front(), "Insulation #1 (Top)");
    EXPECT_EQ(names[7], "Insulation #4 (Bottom)");
    EXPECT_EQ(names[8], "Engraving #1 (Top)");
    EXPECT_EQ(names.back(), "Engraving #4 (Bottom)");

    // 0.05 inch on the bottom: key 5002, between the insulation and the engraving programs, with
    // a name of its own so that no two programs share a file.
    p.currentDepth = 0.05;
    p.currentSide = 2;
    ASSERT_TRUE(p.StoreCurrentProgram(true, {{1, 0}}));
    ASSERT_TRUE(p.Has(5002));
    EXPECT_EQ(std::distance(p.All().begin(), p.All().find(5002)), 8);
    EXPECT_EQ(p.All().at(5002).name, "Mill 0.0500 (Bottom)");
    EXPECT_FALSE(p.All().at(5002).layers.has_value());
    p.currentDepth = 32;
    p.currentSide = 1;
    ASSERT_TRUE(p.StoreCurrentProgram(true, {}));
    EXPECT_EQ(p.All().at(MillProgramKey(32, 1)).name, "Engraving 32.0000 (Top)");
    // Without creation a missing program stays missing; a depth of 0 is no program.
    p.currentDepth = 0.07;
    EXPECT_FALSE(p.StoreCurrentProgram(false, {}));
    p.currentDepth = 0;
    EXPECT_FALSE(p.StoreCurrentProgram(true, {}));
    EXPECT_TRUE(p.DeleteProgramByKey(5002));
    EXPECT_FALSE(p.DeleteProgramByKey(5002));
}

TEST(DxfMillPrograms, DepthEntry) {
    struct Case {
        const char* text;
        bool top, mm, valid;
        double depth;
    };
    const Case cases[] = {
        {"1.2700 mm", true, true, true, 0.05}, {"Engraving", false, true, true, 32},
        {"Engraving", true, false, true, 32},  {"32", true, false, true, 32},
        {"0", true, false, false, 0},          {"-0.1", true, false, false, -0.1},
        {"1.5", true, false, false, 1.5},      {"abc", true, false, false, 0},
        {"0.01\"", true, false, true, 0.01},
    };
    for (const Case& c : cases) {
        const DxfDepthEntry e = ReadDepthEntry(c.text, c.top, c.mm);
        EXPECT_EQ(e.valid, c.valid) << c.text;
        EXPECT_NEAR(e.depth, c.depth, 1e-12) << c.text;
        EXPECT_EQ(e.side, c.top ? 1 : 2);
    }
    EXPECT_EQ(MillProgramKey(0.05, 1), 5001u);
    EXPECT_EQ(MillProgramKey(32, 2), 3200002u);
    EXPECT_EQ(FormatDepthEntry(32, true), "Engraving");
    EXPECT_EQ(FormatDepthEntry(0.05, true), "1.2700 mm");
    const auto mm = DepthChoices(true);
    ASSERT_EQ(mm.size(), 11u);
    EXPECT_EQ(mm[1], "0.2540 mm");
    EXPECT_EQ(mm[10], "2.5400 mm");
    EXPECT_EQ(DepthChoices(false)[10], "0.1000\"");
}

TEST(DxfHoleRoles, ADiameterIsDrilledOrCountersunkNeverBoth) {
    DxfText t;
    t.Layer("H").Layer("E");
    for (int i = 0; i < 12; ++i)
        t.Entity("CIRCLE", "H", {{10, double(i)}, {20, 0}, {30, 0}, {40, 0.5}});
    t.Entity("CIRCLE", "H", {{10, 0}, {20, 5}, {30, 0}, {40, 1}});
    t.Entity("LINE", "E", {{10, 0}, {20, 0}, {30, 0}, {11, 1}, {21, 1}, {31, 0}});
    DxfLoadResult r = LoadDxfDrawingFromText(t.Text());
    ASSERT_TRUE(r.drawing);
    DxfRoleColours = {};
    DxfHoleRoles roles;
    roles.Fill(*r.drawing, {"H", "E"});
    ASSERT_EQ(roles.drill.size(), 1u); // a layer without circles has no node
    ASSERT_EQ(roles.drill[0].children.size(), 2u);
    EXPECT_EQ(roles.drill[0].children[0].text, "1.000 (12 items)");
    EXPECT_EQ(roles.drill[0].children[1].text, "2.000 (1 items)");

    // Top and bottom: mask 3, colours XORed (blue ^ lime).
    EXPECT_TRUE(roles.Toggle(1, 0, 0));
    EXPECT_TRUE(roles.Toggle(2, 0, 0));
    const uint64_t key = HoleKey(1, RadiusKey(0.5));
    ASSERT_EQ(roles.countersinkSet.count(key), 1u);
    EXPECT_EQ(roles.countersinkSet.at(key).sides, 3);
    EXPECT_EQ(roles.countersinkSet.at(key).colour, 0xFFFF00);
    EXPECT_EQ(roles.top[0].image, 1);
    // Drilling it takes it out of both countersink trees.
    EXPECT_TRUE(roles.Toggle(0, 0, 0));
    EXPECT_EQ(roles.countersinkSet.count(key), 0u);
    EXPECT_EQ(roles.top[0].children[0].image, 0);
    EXPECT_EQ(roles.bottom[0].children[0].image, 0);
    EXPECT_EQ(roles.top[0].image, 0);
    // Countersinking it from the top takes it out of the drill tree; the bottom tree stays as is.
    EXPECT_TRUE(roles.Toggle(1, 0, 0));
    EXPECT_EQ(roles.drillSet.count(key), 0u);
    EXPECT_EQ(roles.drill[0].children[0].image, 0);
    EXPECT_EQ(roles.countersinkSet.at(key).sides, 1);
    // The layer node selects all its diameters.
    EXPECT_TRUE(roles.Toggle(0, 0, -1));
    EXPECT_EQ(roles.drillSet.size(), 2u);
    EXPECT_TRUE(roles.countersinkSet.empty());
    EXPECT_EQ(roles.top[0].children[0].image, 0);
}

TEST(DxfSize, FitsTheDeskEitherWayAndFormats) {
    const DxfDeskSize desk{10, 8, 0, 0};
    EXPECT_TRUE(DxfDrawingFits(9, 7, desk));
    EXPECT_TRUE(DxfDrawingFits(7, 9, desk)); // turned by 90 degrees
    EXPECT_FALSE(DxfDrawingFits(11, 7, desk));
    EXPECT_FALSE(DxfDrawingFits(0, 0, desk));
    EXPECT_TRUE(DxfDrawingFits(0, 1, desk));
    EXPECT_EQ(FormatDxfSize(1, 2, true), "25.400 x 50.800 mm");
    EXPECT_EQ(FormatDxfSize(1, 2, false), "1.000\" x 2.000\"");
    EXPECT_EQ(DxfUnitRow(4), 1);
    EXPECT_EQ(DxfUnitRow(3), -1);
    EXPECT_EQ(DxfUnitRow(0), -1);
}

TEST(DxfImportRun, ARunStoppedAtAnyStepLeavesNoFileBehind) {
    // 2,000 outlines (more than a writer goes between the steps it tells) with a hole in each:
    // the cut, drill, countersink and info files and an engraving program. Stopped at each step a
    // whole run tells, the folder is left as it was: no file half written, none of the run kept.
    DxfText t;
    t.Header("$INSUNITS", 70, "1").Layer("A");
    for (int i = 0; i < 2000; ++i) {
        const double x = (i % 50) * 0.2, y = (i / 50) * 0.2;
        t.Entity("LWPOLYLINE", "A",
                 {{90, 4},
                  {70, 1},
                  {10, x},
                  {20, y},
                  {10, x + 0.1},
                  {20, y},
                  {10, x + 0.1},
                  {20, y + 0.1},
                  {10, x},
                  {20, y + 0.1}});
        t.Entity("CIRCLE", "A", {{10, x + 0.05}, {20, y + 0.05}, {30, 0}, {40, 0.01}});
    }
    const auto d = Prepared(t);
    ASSERT_TRUE(d);
    ComputeDrawingExtents(*d);
    DxfMillPrograms programs;
    programs.AddPredefined();
    programs.currentDepth = kEngravingDepth + 0.1; // "Engraving #1 (Top)"
    programs.currentSide = 1;
    const DxfLayerSet all{{1, 0}};
    ASSERT_TRUE(programs.StoreCurrentProgram(false, all));
    DxfImportSets sets;
    sets.cut = sets.info = all;
    sets.drill[HoleKey(1, RadiusKey(0.01))] = {0x00FFFF, 1};
    sets.programs = &programs.All();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto filesIn = [](const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        return names;
    };
    // A whole run, its steps counted.
    const std::string whole = dir.filePath("whole").toStdString();
    std::filesystem::create_directory(whole);
    int steps = 0;
    const DxfImportResult done = RunDxfImport(*d, "panel.dxf", whole, sets, false, [&](int) {
        ++steps;
        return true;
    });
    EXPECT_FALSE(done.cancelled);
    EXPECT_EQ(done.written, 6);
    EXPECT_EQ(filesIn(whole).size(), 6u);
    ASSERT_GT(steps, 12); // within the files too, not only between them
    for (int stop = 1; stop <= steps; ++stop) {
        SCOPED_TRACE(stop);
        const std::string folder = dir.filePath(QString::number(stop)).toStdString();
        std::filesystem::create_directory(folder);
        int step = 0;
        const DxfImportResult r =
            RunDxfImport(*d, "panel.dxf", folder, sets, false, [&](int) { return ++step < stop; });
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(r.written, 0);
        EXPECT_TRUE(r.cutPath.empty() && r.drillPath.empty() && r.infoPath.empty() && r.millFiles.empty());
        EXPECT_EQ(filesIn(folder), std::vector<std::string>{});
    }
}
