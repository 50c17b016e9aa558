// The "DXF Import" dialog offscreen: layer roles, hole trees, mill programs, Import and Export
// Gerbers on a small panel drawing and on a real one.
#include "base/Settings.h"
#include "import/dxf/ui/FormAddDXFMillProgramu.h"
#include "import/dxf/ui/FormDXFImportu.h"
#include "platform/MessageBox.h"
#include "tests/dxf/DxfFixtures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its pattern caches until the process ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its name, so it has C linkage and sits outside the
    // namespace. The rule drops a leak whose stack passes through libfontconfig.so; leaks
    // elsewhere are still reported.
    return "leak:libfontconfig.so\n";
}
#endif

namespace {

// Makes the one QApplication that widgets need, on the first call only. It is never deleted, so it
// serves every later test in the process. The arguments are static because Qt keeps referring to
// argc and argv for as long as the application lives.
void EnsureWidgets() {
    static int argc = 1;
    static char name[] = "dxf_dialog_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
        new QApplication(argc, argv);
}

// Gives each test a temporary folder and default role colours, plus helpers that work the dialog
// through its child widgets. The widgets are found by object name, so renaming one in the dialog
// breaks the lookups here.
class DxfDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureWidgets();
        // The process id keeps test programs running at the same time apart. Tests in one process
        // share the name, and rely on TearDown to start from an empty folder.
        dir_ = fs::temp_directory_path() / ("vk-dxf-dialog-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // The variable is set before the reset, so that paths worked out afterwards can see the
        // test's folder. The 1 replaces a value already in the environment.
        setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
        ResetSettingsPathsForTest();
        // The colours are a global, so they are put back to their defaults in case an earlier test
        // in this process left others.
        DxfRoleColours = {};
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes a 2 x 2 inch panel and returns its path. Each pair is a DXF group code and its value.
    // Every layer but EMPTY gets something drawn on it, which is what the lists are later checked
    // for.
    std::string WritePanel() {
        DxfText t;
        t.Header("$INSUNITS", 70, "1");
        for (const char* l : {"CUT", "HOLES", "INFO", "MILL1", "ENGR", "defpoints", "EMPTY"})
            t.Layer(l);
        // Code 90 is the number of vertices and 70 with 1 closes the outline, so four points make
        // the whole square.
        t.Entity("LWPOLYLINE", "CUT",
                 {{90, 4}, {70, 1}, {10, 0}, {20, 0}, {10, 2}, {20, 0}, {10, 2}, {20, 2}, {10, 0}, {20, 2}});
        // Code 40 is the radius. The four circles have radii 0.05, 0.05, 0.1 and 0.15, so the hole
        // trees show three diameters, 0.1, 0.2 and 0.3, as children 0, 1 and 2.
        t.Entity("CIRCLE", "HOLES", {{10, 0.2}, {20, 0.2}, {30, 0}, {40, 0.05}});
        t.Entity("CIRCLE", "HOLES", {{10, 1.8}, {20, 0.2}, {30, 0}, {40, 0.05}});
        t.Entity("CIRCLE", "HOLES", {{10, 1.8}, {20, 1.8}, {30, 0}, {40, 0.1}});
        t.Entity("CIRCLE", "HOLES", {{10, 0.2}, {20, 1.8}, {30, 0}, {40, 0.15}});
        t.Entity("LINE", "INFO", {{10, 0.1}, {20, 1}, {30, 0}, {11, 0.4}, {21, 1}, {31, 0}});
        t.Entity("LWPOLYLINE", "MILL1",
                 {{90, 4},
                  {70, 1},
                  {10, 0.5},
                  {20, 0.5},
                  {10, 1.5},
                  {20, 0.5},
                  {10, 1.5},
                  {20, 1.5},
                  {10, 0.5},
                  {20, 1.5}});
        t.Entity("LINE", "ENGR", {{10, 0.6}, {20, 1}, {30, 0}, {11, 1.4}, {21, 1}, {31, 0}});
        t.Entity("LINE", "defpoints", {{10, 0}, {20, 0}, {30, 0}, {11, 0.1}, {21, 0}, {31, 0}});
        const fs::path path = dir_ / "panel.dxf";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a dialog reads the file.
        std::ofstream(path) << t.Text();
        return path.string();
    }

    static QListWidget* List(TFormDXFImport& d, const char* name) { return d.findChild<QListWidget*>(name); }
    static QStringList Names(const QListWidget* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
    // Ticks or clears a layer as a user would, by its exact name. A failed ASSERT leaves only this
    // helper, not the test that called it. On "CheckListBoxInsulation" the change goes to the
    // program selected at that moment, so call SelectProgram first.
    static void Check(QListWidget* list, const QString& name, bool on) {
        const auto found = list->findItems(name, Qt::MatchExactly);
        ASSERT_FALSE(found.isEmpty()) << name.toStdString();
        found.front()->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    static void SelectProgram(TFormDXFImport& d, const QString& name) {
        QListWidget* programs = List(d, "ListBoxInsulationPrograms");
        const auto found = programs->findItems(name, Qt::MatchExactly);
        ASSERT_FALSE(found.isEmpty()) << name.toStdString();
        programs->setCurrentItem(found.front());
    }
    // A click on the image (or the text) of a tree node.
    static bool ClickNode(TFormDXFImport& d, int tree, QTreeWidgetItem* item, bool onImage) {
        // The tree number is the one HoleTreeClick takes: 0 for drilling, 1 for countersinking
        // from the top, and 2 for the bottom.
        QTreeWidget* view = d.findChild<QTreeWidget*>(tree == 0   ? "TreeViewDrill"
                                                      : tree == 1 ? "TreeViewFrezenk"
                                                                  : "TreeViewFrezenk2");
        const QRect r = view->visualItemRect(item);
        // Only the x position decides between image and text: 8 pixels from the left of the node
        // lands on the image, 60 lands on the text. The result is the dialog's own answer, true
        // when the click changed a role.
        return d.HoleTreeClick(tree, QPoint(r.left() + (onImage ? 8 : 60), r.center().y()));
    }
    // The root is the row of a layer among those that have holes, and the child is the row of a
    // diameter. On the panel only HOLES has circles, so its root is 0.
    static QTreeWidgetItem* Child(TFormDXFImport& d, const char* tree, int root, int child) {
        QTreeWidget* view = d.findChild<QTreeWidget*>(tree);
        return view->topLevelItem(root)->child(child);
    }
    // Returns bare file names as a set, so the order in which the folder is read does not matter.
    // A folder that does not exist throws.
    static std::set<std::string> FilesIn(const std::string& folder) {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder))
            out.insert(e.path().filename().string());
        return out;
    }

    fs::path dir_;
};

} // namespace

TEST_F(DxfDialogTest, PanelRolesProgramsAndImport) {
    DxfImportContext context;
    context.dxfPath = WritePanel();
    TFormDXFImport d(nullptr, context);
    ASSERT_NE(d.Drawing(), nullptr) << d.LoadError();
    QListWidget* visible = List(d, "CheckListBoxLayers");
    // EMPTY is missing because nothing is drawn on it. The order is that of the layers in the
    // drawing, which puts defpoints at row 5.
    EXPECT_EQ(Names(visible), QStringList({"CUT", "HOLES", "INFO", "MILL1", "ENGR", "defpoints"}));
    EXPECT_EQ(visible->item(5)->checkState(), Qt::Unchecked);
    // The role lists offer only layers checked as visible: six listed, less defpoints, leaves
    // five.
    EXPECT_EQ(Names(List(d, "CheckListBoxLayersCut")).size(), 5);
    EXPECT_EQ(d.findChild<QComboBox*>("ComboBoxDxfUnits")->currentText(), "Inches");
    // The header names the units, so Import is ready without the user choosing any.
    EXPECT_TRUE(d.findChild<QPushButton*>("TntSpeedButtonExport")->isEnabled());

    Check(List(d, "CheckListBoxLayersCut"), "CUT", true);
    Check(List(d, "CheckListBoxLayersInfo"), "INFO", true);
    Check(List(d, "CheckListBoxLayersInfo"), "CUT", true);
    // A cut layer that is also an info layer shows the info colour.
    EXPECT_EQ(d.VisibleColours().at(d.FindLayerId("CUT")), DxfRoleColours.info);
    // Takes CUT out of the info role again, so that only INFO is left for the info file. Its cut
    // role is not touched.
    Check(List(d, "CheckListBoxLayersInfo"), "CUT", false);

    // Holes: diameter 0.1 drilled, 0.2 countersunk on both sides, 0.3 from the bottom.
    EXPECT_FALSE(ClickNode(d, 0, Child(d, "TreeViewDrill", 0, 0), false)); // the text does nothing
    EXPECT_TRUE(ClickNode(d, 0, Child(d, "TreeViewDrill", 0, 0), true));
    // Child 1 is the diameter 0.2. It is clicked here in the top tree and next in the bottom one,
    // which makes a single entry with both sides.
    EXPECT_TRUE(ClickNode(d, 1, Child(d, "TreeViewFrezenk", 0, 1), true));
    EXPECT_TRUE(ClickNode(d, 2, Child(d, "TreeViewFrezenk2", 0, 1), true));
    EXPECT_TRUE(ClickNode(d, 2, Child(d, "TreeViewFrezenk2", 0, 2), true));
    const int32_t holes = d.FindLayerId("HOLES");
    // The key is built from the layer and the radius, so diameter 0.2 is looked up as 0.1. The
    // colours of the two sides are XORed: 0xFF0000 ^ 0x00FF00 gives 0xFFFF00.
    EXPECT_EQ(d.Holes().countersinkSet.at(HoleKey(holes, RadiusKey(0.1))).colour, 0xFFFF00);
    // The set holds diameters, not holes: the two circles of radius 0.05 count as one entry.
    EXPECT_EQ(d.Holes().drillSet.size(), 1u);

    // Programs: a layer checked while a program is selected belongs to it.
    SelectProgram(d, "Insulation #2 (Bottom)");
    Check(List(d, "CheckListBoxInsulation"), "MILL1", true);
    EXPECT_FALSE(d.EngravingMode());
    SelectProgram(d, "Engraving #1 (Top)");
    EXPECT_TRUE(d.EngravingMode());
    // All programs share one layer list, which is filled again when another is selected. MILL1
    // belongs to Insulation #2, so it shows unchecked here.
    EXPECT_EQ(List(d, "CheckListBoxInsulation")->findItems("MILL1", Qt::MatchExactly).front()->checkState(),
              Qt::Unchecked);
    Check(List(d, "CheckListBoxInsulation"), "ENGR", true);
    SelectProgram(d, "Insulation #2 (Bottom)");
    EXPECT_EQ(List(d, "CheckListBoxInsulation")->findItems("MILL1", Qt::MatchExactly).front()->checkState(),
              Qt::Checked);
    // The visible list shows the program's colour after the layer's own.
    const int mill1 = Names(visible).indexOf("MILL1");
    EXPECT_EQ(d.ItemSwatches(visible, mill1),
              (std::vector<int32_t>{DxfRoleColours.layers, DxfRoleColours.mill}));

    ASSERT_TRUE(d.TntSpeedButtonExportClick());
    EXPECT_TRUE(d.Imported());
    const DxfImportResult& r = d.Result();
    EXPECT_EQ(fs::path(r.folder).filename().string().substr(0, 1), "~");
    // Of the sixteen programs only the two that were given layers write a file. The engraving
    // program writes a .PNC file, the insulation program a Gerber.
    EXPECT_EQ(FilesIn(r.folder),
              (std::set<std::string>{"panel Cut.GBR", "panel Drill.DRL", "panel Countersink (Top).DRL",
                                     "panel Countersink (Bottom).DRL", "panel Info.GBR",
                                     "panel Insulation #2 (Bottom).GBR", "panel Engraving #1 (Top).PNC"}));
    ASSERT_EQ(r.millFiles.size(), 2u);
    // The key is the depth times 100000 plus the side, so 0.05 on the top is 5001 while 32 on the
    // bottom is 3200002. Engraving depths are that much larger, so insulation programs come first.
    EXPECT_NE(r.millFiles[0].path.find("Insulation #2 (Bottom)"), std::string::npos); // key order
    // Side 1 is the top and 2 is the bottom.
    EXPECT_EQ(r.millFiles[0].side, 2);

    // Export Gerbers of the same roles: negative and positive images, no engraving program.
    TFormDXFImport e(nullptr, context);
    // This is a new dialog, so the cut layer and the program layers have to be given again.
    Check(List(e, "CheckListBoxLayersCut"), "CUT", true);
    SelectProgram(e, "Insulation #2 (Bottom)");
    Check(List(e, "CheckListBoxInsulation"), "MILL1", true);
    SelectProgram(e, "Engraving #1 (Top)");
    Check(List(e, "CheckListBoxInsulation"), "ENGR", true);
    ASSERT_TRUE(e.TntSpeedButtonExport2GerberClick());
    EXPECT_TRUE(e.Exported());
    EXPECT_FALSE(e.Imported());
    EXPECT_EQ(FilesIn(e.Result().folder),
              (std::set<std::string>{"panel Cut.GBR", "panel Drill.DRL", "panel Countersink (Top).DRL",
                                     "panel Countersink (Bottom).DRL", "panel Insulation #2 (Bottom) Neg.GBR",
                                     "panel Insulation #2 (Bottom) Pos.GBR"}));
}

TEST_F(DxfDialogTest, AnImportUnderWayShowsItsProgressAndCancelKeepsNoFile) {
    // The run waits at its first step until Cancel is given, so that the click meets it under way
    // however fast the machine is; the progress shows at once (a second by default).
    DxfImportContext context;
    context.dxfPath = WritePanel();
    TFormDXFImport d(nullptr, context);
    ASSERT_NE(d.Drawing(), nullptr) << d.LoadError();
    Check(List(d, "CheckListBoxLayersCut"), "CUT", true);
    d.SetProgressDelay(0);
    // The hook waits by sleeping and serves no events, so the run has to call it away from the GUI
    // thread; otherwise the timer below could never press Cancel. The limit of 60 seconds lets the
    // test fail instead of hanging.
    d.SetWriteStepHook([&d](int) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!d.CancelGiven() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    d.show();
    // The mouse clicks below need a window that is really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    bool clicked = false;
    QTimer look;
    // The click on Import returns only when the run is over, so Cancel must be pressed from a
    // timer that fires meanwhile. Each tick looks for the progress window afresh and gives up
    // until both it and its button are visible.
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* progress = d.findChild<QProgressDialog*>("DxfImportProgress");
        if (clicked || progress == nullptr || !progress->isVisible())
            return;
        auto* cancel = progress->findChild<QPushButton*>();
        if (cancel == nullptr || !cancel->isVisible())
            return;
        // Set before the click, so that a tick served during the click does not press the button a
        // second time.
        clicked = true;
        QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    });
    look.start(20);
    auto* import = d.findChild<QPushButton*>("TntSpeedButtonExport");
    QTest::mouseClick(import, Qt::LeftButton, {}, import->rect().center());
    look.stop();
    // Checked apart from the result, to tell a Cancel that was never pressed from one that was
    // ignored.
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(d.Result().cancelled);
    EXPECT_FALSE(d.Imported());
    EXPECT_TRUE(d.isVisible()); // the dialog stays for another try
    EXPECT_EQ(d.Result().written, 0);
    // The result still names the folder after a cancelled run, although the folder itself has been
    // removed.
    EXPECT_FALSE(d.Result().folder.empty());
    EXPECT_FALSE(fs::exists(d.Result().folder));
    // Without Cancel the same run writes its files and closes the dialog.
    d.SetWriteStepHook({});
    QTest::mouseClick(import, Qt::LeftButton, {}, import->rect().center());
    EXPECT_TRUE(d.Imported());
    EXPECT_FALSE(FilesIn(d.Result().folder).empty());
}

TEST_F(DxfDialogTest, UncheckingAVisibleLayerTakesItOutOfEveryRole) {
    DxfImportContext context;
    context.dxfPath = WritePanel();
    TFormDXFImport d(nullptr, context);
    // HOLES gets a role first, so that hiding it has something to take away.
    Check(List(d, "CheckListBoxLayersCut"), "HOLES", true);
    Check(List(d, "CheckListBoxLayers"), "HOLES", false);
    for (const char* list : {"CheckListBoxLayersCut", "CheckListBoxLayersInfo", "CheckListBoxInsulation"})
        EXPECT_FALSE(Names(List(d, list)).contains("HOLES")) << list;
    // HOLES is the only layer with circles, so the drill tree is left with no node at all.
    EXPECT_EQ(d.findChild<QTreeWidget*>("TreeViewDrill")->topLevelItemCount(), 0);
    EXPECT_TRUE(d.CutSet().empty());
    Check(List(d, "CheckListBoxLayers"), "HOLES", true);
    // Showing the layer again puts it back in the lists, but its former cut role is not restored.
    EXPECT_EQ(List(d, "CheckListBoxLayersCut")->findItems("HOLES", Qt::MatchExactly).front()->checkState(),
              Qt::Unchecked);
    EXPECT_EQ(d.findChild<QTreeWidget*>("TreeViewFrezenk2")->topLevelItemCount(), 1);
}

TEST_F(DxfDialogTest, AddedProgramsGetTheirOwnNameAndAreSelected) {
    DxfImportContext context;
    context.dxfPath = WritePanel();
    context.millimetres = true;
    TFormDXFImport d(nullptr, context);
    SelectProgram(d, "Insulation #1 (Top)");
    // Gives the selected program a layer, so that the check further down can tell whether the new
    // program took it over.
    Check(List(d, "CheckListBoxInsulation"), "MILL1", true);
    // The add dialog is modal and blocks the call below until it closes. The timer is therefore
    // queued first and fires inside the dialog's own event loop, where it fills in the fields and
    // presses Add.
    QTimer::singleShot(0, [] {
        auto* add = qobject_cast<TFormAddDXFMillProgram*>(QApplication::activeModalWidget());
        ASSERT_NE(add, nullptr);
        add->findChild<QComboBox*>("ComboBoxMillLayer")->setCurrentIndex(1);
        add->findChild<QComboBox*>("ComboBoxZ")->setEditText("1.2700 mm");
        add->findChild<QPushButton*>("TntSpeedButtonAdd")->click();
    });
    d.TntSpeedButtonAddClick();
    // 1.2700 mm is 0.05 inch, and 0.05 x 100000 plus 2 for the bottom makes 5002.
    ASSERT_TRUE(d.Programs().Has(5002));
    QListWidget* programs = List(d, "ListBoxInsulationPrograms");
    EXPECT_EQ(programs->currentItem()->text(), "Mill 0.0500 (Bottom)");
    // The list is in key order: the eight insulation programs take rows 0 to 7, and 5002 comes
    // before every engraving key.
    EXPECT_EQ(programs->currentRow(), 8);
    EXPECT_EQ(List(d, "CheckListBoxInsulation")->findItems("MILL1", Qt::MatchExactly).front()->checkState(),
              Qt::Unchecked);
    // Deleting the last entry selects the new last one.
    SelectProgram(d, "Engraving #4 (Bottom)");
    d.TntSpeedButtonDelClick();
    EXPECT_EQ(programs->currentItem()->text(), "Engraving #4 (Top)");
}

TEST_F(DxfDialogTest, AddProgramDialogRefusesTakenAndOutOfRangeDepths) {
    DxfMillPrograms programs;
    programs.AddPredefined();
    TFormAddDXFMillProgram add(nullptr, 0.01, 1, &programs, false);
    auto* button = add.findChild<QPushButton*>("TntSpeedButtonAdd");
    auto* z = add.findChild<QComboBox*>("ComboBoxZ");
    auto* side = add.findChild<QComboBox*>("ComboBoxMillLayer");
    EXPECT_EQ(z->currentText(), "0.0100\"");
    // 0.01 on the top has the key 1001.
    EXPECT_FALSE(button->isEnabled()); // "Insulation #1 (Top)" has it
    // The side is part of the key, so the same depth on the bottom is 1002 and counts as free.
    side->setCurrentIndex(1);
    EXPECT_TRUE(button->isEnabled());
    // The side stays at the bottom, so these are refused for the depth itself: zero, negative, too
    // deep, and not a number.
    for (const char* text : {"0", "-1", "1.5", "x"}) {
        z->setEditText(text);
        EXPECT_FALSE(button->isEnabled()) << text;
    }
    // A depth of 32 stands for engraving and is shown as a word. Here the dialog is given no list
    // of programs to compare with.
    TFormAddDXFMillProgram engraving(nullptr, 32, 2, nullptr, true);
    EXPECT_EQ(engraving.findChild<QComboBox*>("ComboBoxZ")->currentText(), "Engraving");
    EXPECT_EQ(engraving.findChild<QComboBox*>("ComboBoxMillLayer")->currentIndex(), 1);
}

TEST_F(DxfDialogTest, UnitsSizeAndUnreadableFiles) {
    // Mils: 1000 x 2000 units are 1 x 2 inches, shown in millimetres with that setting.
    DxfText t;
    t.Layer("A");
    t.Entity("LINE", "A", {{10, 0}, {20, 0}, {30, 0}, {11, 1000}, {21, 2000}, {31, 0}});
    const fs::path path = dir_ / "mils.dxf";
    std::ofstream(path) << t.Text();
    DxfImportContext context;
    context.dxfPath = path.string();
    context.millimetres = true;
    TFormDXFImport d(nullptr, context);
    // The drawing has no $INSUNITS, so no unit is selected, and Import stays off until the user
    // chooses one.
    EXPECT_EQ(d.findChild<QComboBox*>("ComboBoxDxfUnits")->currentIndex(), -1);
    EXPECT_FALSE(d.findChild<QPushButton*>("TntSpeedButtonExport")->isEnabled());
    d.findChild<QComboBox*>("ComboBoxDxfUnits")->setCurrentText("Mils");
    EXPECT_EQ(d.SizeText(), "25.400 x 50.800 mm");
    EXPECT_TRUE(d.findChild<QPushButton*>("TntSpeedButtonExport")->isEnabled());

    // A binary DXF file: a message, empty lists, no buttons, the sixteen programs.
    if (const fs::path bin = fs::path(VK_CORPUS_DIR) / "dxf/ezdxf/bin_dxf_r12.dxf"; fs::exists(bin)) {
        context.dxfPath = bin.string();
        TFormDXFImport b(nullptr, context);
        // A file that cannot be read does not stop the dialog from being built; it leaves no
        // drawing and a reason in LoadError.
        EXPECT_EQ(b.Drawing(), nullptr);
        EXPECT_NE(b.LoadError().find("Binary DXF"), std::string::npos);
        EXPECT_EQ(List(b, "CheckListBoxLayers")->count(), 0);
        EXPECT_FALSE(b.findChild<QPushButton*>("TntSpeedButtonExport2Gerber")->isEnabled());
        EXPECT_EQ(List(b, "ListBoxInsulationPrograms")->count(), 16);
    }
}

TEST_F(DxfDialogTest, TheSizeShownIsThatOfTheBoardDrawn) {
    // A 90 x 30 mm board with a half-round notch standing up from its bottom edge: the notch's
    // circle reaches 5 mm below the board, the notch does not.
    DxfText t;
    t.Header("$INSUNITS", 70, "4").Layer("A");
    // The five lines leave a gap from x = 40 to 50 in the bottom edge, which the arc closes.
    for (const auto& [x1, y1, x2, y2] : std::initializer_list<std::array<double, 4>>{
             {0, 0, 40, 0}, {50, 0, 90, 0}, {90, 0, 90, 30}, {90, 30, 0, 30}, {0, 30, 0, 0}})
        t.Entity("LINE", "A", {{10, x1}, {20, y1}, {30, 0}, {11, x2}, {21, y2}, {31, 0}});
    // Centre (45, 0), radius 5, from 0 to 180 degrees: the arc rises to y = 5 and never goes below
    // 0. Measuring the full circle would reach y = -5 and give a height of 35 instead of 30.
    t.Entity("ARC", "A", {{10, 45}, {20, 0}, {30, 0}, {40, 5}, {50, 0}, {51, 180}});
    const fs::path path = dir_ / "notched.dxf";
    std::ofstream(path) << t.Text();
    DxfImportContext context;
    context.dxfPath = path.string();
    context.millimetres = true;
    TFormDXFImport d(nullptr, context);
    EXPECT_EQ(d.SizeText().toStdString(), "90.000 x 30.000 mm");
}

TEST_F(DxfDialogTest, FrozenAndOffLayersStartUnchecked) {
    // Hidden in the drawing, so not cut unless asked for.
    DxfText t;
    t.Header("$INSUNITS", 70, "4");
    // Flag 1 marks a layer as frozen, and a negative colour number marks it as off.
    t.Layer("SHOWN").Layer("FROZEN", 1).Layer("OFF", 0, -7);
    // Each layer needs something drawn on it, or it would not be listed at all.
    for (const char* l : {"SHOWN", "FROZEN", "OFF"})
        t.Entity("LINE", l, {{10, 0}, {20, 0}, {30, 0}, {11, 10}, {21, 10}, {31, 0}});
    const fs::path path = dir_ / "hidden.dxf";
    std::ofstream(path) << t.Text();
    DxfImportContext context;
    context.dxfPath = path.string();
    TFormDXFImport d(nullptr, context);
    ASSERT_NE(d.Drawing(), nullptr) << d.LoadError();
    QListWidget* visible = List(d, "CheckListBoxLayers");
    ASSERT_EQ(Names(visible), QStringList({"SHOWN", "FROZEN", "OFF"}));
    EXPECT_EQ(visible->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(visible->item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(visible->item(2)->checkState(), Qt::Unchecked);
    // Layers that start unchecked are not offered for a role either.
    EXPECT_EQ(Names(List(d, "CheckListBoxLayersCut")), QStringList({"SHOWN"}));
}

TEST_F(DxfDialogTest, CorpusDrawingImportsAndExports) {
    const fs::path v21 = fs::path(VK_CORPUS_DIR) / "dxf/librecad/v21.dxf";
    if (!fs::exists(v21))
        GTEST_SKIP() << "no corpus";
    DxfImportContext context;
    context.dxfPath = v21.string();
    TFormDXFImport d(nullptr, context);
    d.resize(984, 663);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    ASSERT_NE(d.Drawing(), nullptr);
    EXPECT_EQ(d.findChild<QComboBox*>("ComboBoxDxfUnits")->currentText(), "Millimeters");
    QListWidget* visible = List(d, "CheckListBoxLayers");
    ASSERT_GT(visible->count(), 0);
    QTreeWidget* top = d.findChild<QTreeWidget*>("TreeViewFrezenk");
    ASSERT_GT(top->topLevelItemCount(), 0);
    // One diameter countersunk on both sides: mask 3 and the colour 0xFFFF00.
    EXPECT_TRUE(ClickNode(d, 1, top->topLevelItem(0)->child(0), true));
    EXPECT_TRUE(
        ClickNode(d, 2, d.findChild<QTreeWidget*>("TreeViewFrezenk2")->topLevelItem(0)->child(0), true));
    ASSERT_EQ(d.Holes().countersinkSet.size(), 1u);
    // The mask adds 1 for the top and 2 for the bottom.
    EXPECT_EQ(d.Holes().countersinkSet.begin()->second.sides, 3);
    EXPECT_EQ(d.Holes().countersinkSet.begin()->second.colour, 0xFFFF00);
    // The layer is taken by position, so the test does not depend on the names in the drawing.
    Check(List(d, "CheckListBoxLayersCut"), visible->item(0)->text(), true);
    SelectProgram(d, "Insulation #1 (Top)");
    Check(List(d, "CheckListBoxInsulation"), visible->item(0)->text(), true);
    // The preview draws something.
    const QImage preview = d.findChild<QWidget*>("PaintBoxDXF")->grab().toImage();
    // Counts the pixels that are not black; the mask drops the alpha byte, which would make black
    // ones count too.
    int lit = 0;
    for (int y = 0; y < preview.height(); ++y)
        for (int x = 0; x < preview.width(); ++x)
            lit += (preview.pixel(x, y) & 0xFFFFFF) != 0 ? 1 : 0;
    EXPECT_GT(lit, 500);
    ASSERT_TRUE(d.TntSpeedButtonExport2GerberClick());
    // One program gives two files here, its negative and its positive image.
    EXPECT_EQ(d.Result().millFiles.size(), 2u);
    EXPECT_FALSE(d.Result().cutPath.empty());
}

TEST_F(DxfDialogTest, WhatTheDrawingLeftOutAndWhatCouldNotBeWrittenAreShown) {
    // A small outline 10^8 inches from the origin, and a spline given by fit points only.
    DxfText t;
    t.Header("$INSUNITS", 70, "1").Layer("CUT");
    // The square is only 1 inch wide; it is its distance from the origin that cannot be written.
    t.Entity("LWPOLYLINE", "CUT",
             {{90, 4},
              {70, 1},
              {10, 1e8},
              {20, 1e8},
              {10, 1e8 + 1},
              {20, 1e8},
              {10, 1e8 + 1},
              {20, 1e8 + 1},
              {10, 1e8},
              {20, 1e8 + 1}});
    // Codes 72 and 73 give no knots and no control points, and 74 gives two fit points, which
    // follow under 11, 21 and 31.
    t.Entity(
        "SPLINE", "CUT",
        {{70, 8}, {71, 3}, {72, 0}, {73, 0}, {74, 2}, {11, 0}, {21, 0}, {31, 0}, {11, 1}, {21, 1}, {31, 0}});
    const fs::path path = dir_ / "far.dxf";
    std::ofstream(path) << t.Text();
    DxfImportContext context;
    context.dxfPath = path.string();
    context.useOrigin = true;
    TFormDXFImport d(nullptr, context);
    ASSERT_NE(d.Drawing(), nullptr) << d.LoadError();
    // What is skipped is counted and named, while the rest of the drawing still loads.
    EXPECT_EQ(d.LoadNotes(), "Left out: 1 x SPLINE given by fit points only (no control points)");
    Check(List(d, "CheckListBoxLayersCut"), "CUT", true);
    std::string shown;
    // Catches the message text and answers OK, so no window waits for a user. The handler refers
    // to the local string, so the previous one is put back before the string goes.
    const auto previous = platform::SetMessageBoxHandler(
        [&shown](const std::string& text, const std::string&, platform::MsgButtons, platform::MsgIcon) {
            shown = text;
            return int(platform::MsgOk);
        });
    // The drill files would carry the same coordinates: nothing is written, and the dialog stays.
    EXPECT_FALSE(d.TntSpeedButtonExportClick());
    platform::SetMessageBoxHandler(previous);
    EXPECT_FALSE(d.Imported());
    EXPECT_TRUE(d.Result().cutPath.empty() && d.Result().drillPath.empty());
    EXPECT_NE(shown.find("The drawing reaches 1e+08 inches from its origin"), std::string::npos) << shown;
    // The message names each file that was not written, the drill file included, although no hole
    // was chosen.
    EXPECT_NE(shown.find("far Cut.GBR, far Drill.DRL"), std::string::npos) << shown;

    // A file cut short shows why instead of an empty drawing.
    const std::string whole = t.Text();
    // Writes the same file again, ending just before the first "SPLINE", so the entities break off
    // and the closing end mark is missing.
    std::ofstream(path, std::ios::trunc) << whole.substr(0, whole.find("SPLINE"));
    TFormDXFImport cut(nullptr, context);
    EXPECT_EQ(cut.Drawing(), nullptr);
    EXPECT_NE(cut.LoadError().find("cut short"), std::string::npos) << cut.LoadError();
}
