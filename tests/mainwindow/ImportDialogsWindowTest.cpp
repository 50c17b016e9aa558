// The window's two import dialogs driven offscreen: the Gerber browser on a corpus board (profile,
// erase and undo, Import) and the CAM350 import on a hand-written export (role changes, Import);
// the project then holds the handed-over layers.
#include "tests/mainwindow/ModalDriver.h"
#include "tests/mainwindow/ProjectWindowFixture.h"
#include "tests/mainwindow/PumpEvents.h"

#include "base/Settings.h"
#include "board/LayerDocument.h"
#include "board/PlotContext.h"
#include "board/ProjectObject.h"
#include "import/cam350/ui/FormCAM350u.h"
#include "import/dxf/ui/FormDXFImportu.h"
#include "mainwindow/VkCNCu.h"
#include "pnp/ComponentList.h"
#include "project/MainSettings.h"
#include "viewer/FormGerberBrowseru.h"
#include "viewer/FormPaintViewu.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace {

// The window's import calls are run with their modal dialogs operated by a callback: each test
// arms DriveModal first, then calls the form's import method, and the callback works the dialog
// while that call is still waiting. What must be checked afterwards is copied into locals of the
// test, and the outcome is read from ProjectObjectList. A failed ASSERT inside a callback leaves
// only the callback, so the tests also check the import's return value and those locals once the
// dialog has closed.
class ImportDialogsWindow : public ProjectWindowTest {
protected:
    // File names without their folder, since the layers come from temporary folders whose paths
    // change with each process. A multiset keeps duplicates, so a layer loaded twice shows as a
    // count of 2 instead of vanishing.
    static std::multiset<std::string> LoadedFiles() {
        std::multiset<std::string> names;
        for (ProjectObject* o : ProjectObjectList)
            names.insert(fs::path(o->fileName).filename().string());
        return names;
    }
};

} // namespace

TEST_F(ImportDialogsWindow, GerberBrowserAppliesProfileErasesAndImports) {
    const fs::path board = fs::path(VK_CORPUS_DIR) / "gerber/openpnp/demo-board-v2";
    if (!fs::is_directory(board))
        GTEST_SKIP() << "no corpus";
    TFormCNC form;
    // The process id keeps test processes that run side by side out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("vk-import-dialogs-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The profile file must be in the data folder before the dialog opens, because the callback
    // applies "Default" by name.
    fs::copy_file(VK_SOURCE_DIR "/data/Default.CGIC", GetDataPath("Default.CGIC"),
                  fs::copy_options::overwrite_existing);
    // The board is copied because the erased layer is written again under its own name; working in
    // the corpus folder would risk changing its files for other tests.
    for (const auto& e : fs::directory_iterator(board))
        fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
    // Set only after the last erase, so it tells a callback that ran through from one that an
    // ASSERT ended early.
    bool erased = false;
    const auto timer = DriveModal<TFormGerberBrowser>([&](TFormGerberBrowser& b) {
        b.ListFolder(dir.string());
        ASSERT_TRUE(b.ApplyProfile("Default"));
        const int top = b.Roles().top;
        ASSERT_GE(top, 0);
        b.SelectSlot(top);
        TFormPaintView* viewer = b.Viewer();
        viewer->SetEraseMode(true);
        // The large erase is there to be undone. The small one after Undo is the change still in
        // force when Import runs, so the import has an edited layer to hand over.
        ASSERT_TRUE(viewer->EraseRect(QRect(0, 0, 2000, 2000)));
        ASSERT_TRUE(viewer->Undo());
        ASSERT_TRUE(viewer->EraseRect(QRect(0, 0, 60, 60)));
        erased = true;
        b.Import();
    });
    EXPECT_TRUE(form.ImportFromGerberBrowser());
    EXPECT_TRUE(erased);
    const std::multiset<std::string> files = LoadedFiles();
    // A lower bound, as the profile may give roles to more files than the two copper layers named
    // below.
    EXPECT_GE(files.size(), 3u);
    EXPECT_EQ(files.count("Demo_Board_v2.GTL"), 1u); // the erased top layer, rewritten under its name
    EXPECT_EQ(files.count("Demo_Board_v2.GBL"), 1u);
    fs::remove_all(dir);
}

// A placement list that names no units is read in the units chosen in the browser, by the preview
// and by the import alike, and the choice is kept as the default; a list that names its units
// leaves the choice closed.
TEST_F(ImportDialogsWindow, GerberBrowserReadsAListInTheUnitsChosen) {
    TFormCNC form;
    const fs::path dir = fs::temp_directory_path() / ("vk-import-units-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The header gives PosX and PosY without a unit, so these numbers depend on the units chosen;
    // the second list carries "(mm)" in its headings.
    std::ofstream(dir / "board-pos.csv") << "Ref,Val,Package,PosX,PosY,Rot,Side\n"
                                            "\"C1\",\"100n\",\"C_0603\",1.5,-0.5,90,top\n"
                                            "\"C2\",\"100n\",\"C_0603\",2.25,-1.75,0,top\n";
    std::ofstream(dir / "jlc.csv") << "Designator,Mid X(mm),Mid Y(mm),Layer,Rotation\nR1,25.4,50.8,top,90\n";
    // Value 2 is the one the combo box shows as "mm"; index 0, chosen later, is inch. Starting
    // from mm makes the later change visible in the coordinates as well as in the setting.
    CurrentSettings.PnpDefUnits = 2;
    // Coordinates are copied out in the callback, so the comparison after the import does not lean
    // on the dialog's preview.
    std::vector<std::pair<double, double>> previewed;
    const auto timer = DriveModal<TFormGerberBrowser>([&](TFormGerberBrowser& b) {
        b.ListFolder(dir.string());
        auto* units = b.findChild<QComboBox*>("ComboBoxPNP_DefUnits");
        auto* problem = b.findChild<QLabel*>("LabelFileProblem");
        ASSERT_TRUE(units != nullptr && problem != nullptr);
        EXPECT_EQ(units->currentText(), "mm");
        // Opens the entry with this name and returns the preview of the slot selected afterwards.
        // A name that is not listed opens nothing, and the preview of the slot selected before
        // comes back.
        const auto open = [&](const std::string& name) {
            for (size_t i = 0; i < b.Entries().size(); ++i)
                if (b.Entries()[i].name == name)
                    b.OpenEntry(int(i), false);
            return b.Preview(b.SelectedSlot());
        };
        const LayerPreview* jlc = open("jlc.csv");
        ASSERT_TRUE(jlc != nullptr && jlc->Placement() != nullptr);
        EXPECT_FALSE(units->isEnabled());
        // Records are held in inch: 25.4 mm in the file becomes 1.0.
        EXPECT_NEAR(jlc->Placement()->records[0].midX, 1.0, 1e-9);

        open("board-pos.csv");
        const int slot = b.SelectedSlot();
        ASSERT_TRUE(b.Preview(slot) != nullptr && b.Preview(slot)->Placement() != nullptr);
        EXPECT_TRUE(units->isEnabled());
        // Read as mm, the file's 1.5 becomes 1.5 / 25.4, about 0.059 in.
        EXPECT_NEAR(b.Preview(slot)->Placement()->records[0].midX, 1.5 / 25.4, 1e-9);
        EXPECT_TRUE(problem->text().contains("read in mm")) << problem->text().toStdString();
        // Changing the units reads the open list again, so the preview is fetched anew after this
        // line and not kept from before it.
        units->setCurrentIndex(0);
        const ComponentListReader* list = b.Preview(slot)->Placement();
        ASSERT_TRUE(list != nullptr);
        EXPECT_TRUE(problem->text().contains("read in inch")) << problem->text().toStdString();
        for (const ComponentRecord& r : list->records)
            previewed.emplace_back(r.midX, r.midY);
        b.ApplyRole(slot, kRolePlacement);
        b.Import();
    });
    EXPECT_TRUE(form.ImportFromGerberBrowser());
    EXPECT_EQ(CurrentSettings.PnpDefUnits, 0);
    ASSERT_EQ(previewed.size(), 2u);
    // With inch chosen the file's 2.25 is kept as it stands; read as mm it would be about 0.089.
    EXPECT_DOUBLE_EQ(previewed[1].first, 2.25);
    const ComponentListReader* imported = nullptr;
    // The cast gives null for a placement source of another kind, which the ASSERT after the loop
    // then reports.
    for (ProjectObject* o : ProjectObjectList)
        if (o->document && o->document->primaryPlot && o->document->primaryPlot->pnpList)
            imported = dynamic_cast<const ComponentListReader*>(o->document->primaryPlot->pnpList);
    ASSERT_TRUE(imported != nullptr);
    ASSERT_EQ(imported->records.size(), previewed.size());
    for (size_t i = 0; i < previewed.size(); ++i) {
        // Exact equality is meant: preview and import read the same text in the same units, so
        // even a rounding difference would show that they took different paths.
        EXPECT_DOUBLE_EQ(imported->records[i].midX, previewed[i].first) << i;
        EXPECT_DOUBLE_EQ(imported->records[i].midY, previewed[i].second) << i;
    }
    // CurrentSettings is shared by the whole process, and the import has left inch in it.
    CurrentSettings.PnpDefUnits = 2;
    fs::remove_all(dir);
}

TEST_F(ImportDialogsWindow, Cam350ImportHandsTheChosenLayersToTheWindow) {
    TFormCNC form;
    const std::string exportPath = std::string(VK_TEST_DATA_DIR) + "/cam350/shapes.cam";
    Cam350HandOver handed;
    const auto timer = DriveModal<TFormCAM350>([&](TFormCAM350& d) {
        ASSERT_TRUE(d.Activate());
        // A reference to the dialog's own model, so the checks below see the effect of each toggle
        // without fetching it again.
        Cam350RoleModel& r = d.Roles();
        // Two layers: SHAPES is Top, TRACKS Bottom; the drill-less export has no drill item, and the
        // Mech request for a third item was ignored.
        ASSERT_EQ(r.items.size(), 2u);
        EXPECT_EQ(r.roleSlots[0], "SHAPES");
        EXPECT_EQ(r.roleSlots[1], "TRACKS");
        EXPECT_TRUE(r.roleSlots[2].empty());
        // Top on the Bottom layer: it becomes Top, SHAPES loses its role, Bottom is empty.
        d.ToggleLayerRole(1, 0);
        EXPECT_EQ(r.roleSlots[0], "TRACKS");
        EXPECT_TRUE(r.roleSlots[1].empty());
        EXPECT_FALSE(r.IsChosen("SHAPES"));
        // Only TRACKS still has a role, so the viewer shows one layer.
        EXPECT_EQ(d.Viewer()->LayerCount(), 1);
        // SHAPES takes the empty Bottom slot, which completes the swap of the two layers that the
        // handed paths must show.
        d.ToggleLayerRole(0, 1);
        d.SetMirror(true, false);
        ASSERT_TRUE(d.ImportClicked());
        handed = d.Result();
    });
    EXPECT_TRUE(form.ImportFromCAM350(exportPath));
    EXPECT_TRUE(handed.accepted);
    // Mirroring by the first argument alone arrives as flag value 2.
    EXPECT_EQ(handed.mirrorFlags, 2);
    // The paths are indexed like the role slots: 0 is Top, 1 is Bottom.
    EXPECT_EQ(fs::path(handed.paths[0]).filename(), "TRACKS");
    EXPECT_EQ(fs::path(handed.paths[1]).filename(), "SHAPES");
    const std::multiset<std::string> files = LoadedFiles();
    EXPECT_EQ(files, (std::multiset<std::string>{"SHAPES", "TRACKS"}));
}

TEST_F(ImportDialogsWindow, Cam350DrillRolesAndAnExportThatCannotBeRead) {
    TFormCNC form;
    // The drill file alone: accepted, no layer slot set.
    const std::string exportPath = std::string(VK_TEST_DATA_DIR) + "/cam350/basic.cam";
    Cam350HandOver handed;
    const auto timer = DriveModal<TFormCAM350>([&](TFormCAM350& d) {
        ASSERT_TRUE(d.Activate());
        Cam350RoleModel& r = d.Roles();
        ASSERT_GE(r.drillItem, 0);
        EXPECT_TRUE(r.IsChosen("Drill.drl"));
        EXPECT_EQ(r.drillSide, 0);
        d.ToggleLayerRole(r.drillItem, 1); // chosen on top: moves to the bottom side
        EXPECT_EQ(r.drillSide, 1);
        EXPECT_TRUE(r.IsChosen("Drill.drl"));
        d.ToggleLayerRole(r.drillItem, 1); // again: no longer chosen
        EXPECT_FALSE(r.IsChosen("Drill.drl"));
        // The third toggle chooses the drill again, on side 1, so that it is the one thing left to
        // import.
        d.ToggleLayerRole(r.drillItem, 1);
        // Takes the role from each item listed before the drill item, leaving no layer slot
        // filled.
        for (int item = 0; item < r.drillItem; ++item)
            d.ToggleLayerRole(item, Cam350RoleModel::kNoRole);
        EXPECT_FALSE(r.AnyLayerRole());
        EXPECT_EQ(d.BoardSizeText().isEmpty(), false);
        ASSERT_TRUE(d.ImportClicked());
        handed = d.Result();
    });
    EXPECT_TRUE(form.ImportFromCAM350(exportPath));
    EXPECT_EQ(handed.drillSide, 1);
    // Index 4 is the drill file's place; the other six paths must stay empty.
    EXPECT_EQ(fs::path(handed.paths[4]).filename(), "Drill.drl");
    for (size_t s : {0u, 1u, 2u, 3u, 5u, 6u})
        EXPECT_TRUE(handed.paths[s].empty()) << s;
    EXPECT_EQ(LoadedFiles(), (std::multiset<std::string>{"Drill.drl"}));

    // An export that cannot be read: the dialog says so and Import stays off.
    const fs::path bad = fs::temp_directory_path() / ("vk-bad-" + std::to_string(::getpid()) + ".cam");
    std::ofstream(bad) << "*SETTINGS\n*END_SETTINGS\n\x01\x02";
    bool said = false;
    const auto closer = DriveModal<TFormCAM350>([&](TFormCAM350& d) {
        EXPECT_FALSE(d.Activate());
        EXPECT_TRUE(d.ConversionFailed());
        EXPECT_FALSE(d.ImportClicked());
        said = d.findChild<QLabel*>("LabelInfo")->text().contains("could not be read");
        // The refused import leaves the dialog open, so it has to be rejected here for the
        // window's import call to return, with false.
        d.reject();
    });
    EXPECT_FALSE(form.ImportFromCAM350(bad.string()));
    EXPECT_TRUE(said);
    fs::remove(bad);
}

TEST_F(ImportDialogsWindow, DxfImportLoadsTheCutInfoAndDrillFiles) {
    TFormCNC form;
    const fs::path dir = fs::temp_directory_path() / ("vk-dxf-window-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path drawing = dir / "panel.dxf";
    // DXF text is pairs of lines, a group code and then its value. In inch units ($INSUNITS 1) it
    // holds a closed 2 by 2 square on CUT, two circles of radius 0.05 on HOLES and one line on
    // INFO.
    std::ofstream(drawing)
        << "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n1\n0\nENDSEC\n"
           "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n70\n3\n"
           "0\nLAYER\n2\nCUT\n70\n0\n0\nLAYER\n2\nHOLES\n70\n0\n0\nLAYER\n2\nINFO\n70\n0\n"
           "0\nENDTAB\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n"
           "0\nLWPOLYLINE\n8\nCUT\n90\n4\n70\n1\n10\n0\n20\n0\n10\n2\n20\n0\n10\n2\n20\n2\n10\n0\n20\n2\n"
           "0\nCIRCLE\n8\nHOLES\n10\n0.5\n20\n0.5\n30\n0\n40\n0.05\n"
           "0\nCIRCLE\n8\nHOLES\n10\n1.5\n20\n0.5\n30\n0\n40\n0.05\n"
           "0\nLINE\n8\nINFO\n10\n0.2\n20\n1\n30\n0\n11\n1.8\n21\n1\n31\n0\n0\nENDSEC\n0\nEOF\n";
    const auto timer = DriveModal<TFormDXFImport>([](TFormDXFImport& d) {
        ASSERT_NE(d.Drawing(), nullptr) << d.LoadError();
        for (const auto& [list, name] :
             {std::pair{"CheckListBoxLayersCut", "CUT"}, {"CheckListBoxLayersInfo", "INFO"}}) {
            const auto found = d.findChild<QListWidget*>(list)->findItems(name, Qt::MatchExactly);
            ASSERT_FALSE(found.isEmpty());
            found.front()->setCheckState(Qt::Checked);
        }
        // HOLES is ticked in neither layer list; its circles reach the drill file through the hole
        // selection.
        ASSERT_TRUE(d.Holes().Toggle(0, 0, 0));
        ASSERT_TRUE(d.TntSpeedButtonExportClick());
    });
    EXPECT_TRUE(form.ImportFromDxf(drawing.string()));
    // Each output is named after the drawing, "panel", plus its kind, and nothing else may be
    // loaded.
    EXPECT_EQ(LoadedFiles(),
              (std::multiset<std::string>{"panel Cut.GBR", "panel Info.GBR", "panel Drill.DRL"}));
    fs::remove_all(dir);
}
