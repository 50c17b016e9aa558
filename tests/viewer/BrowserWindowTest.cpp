// The browser offscreen on a corpus board: the Default profile, an erase and its undo in the
// viewer, and Import.
#include "base/Settings.h"
#include "board/DrawLayer.h"
#include "board/PlotContext.h"
#include "viewer/FormGerberBrowseru.h"
#include "viewer/FormPaintViewu.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

void EnsureWidgets() {
    static int argc = 1;
    static char name[] = "viewer_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
        new QApplication(argc, argv);
}

} // namespace

TEST(GerberBrowser, ApplyEraseUndoAndImport) {
    const fs::path board = fs::path(VK_CORPUS_DIR) / "gerber/openpnp/demo-board-v2";
    if (!fs::is_directory(board))
        GTEST_SKIP() << "no corpus";
    EnsureWidgets();
    const fs::path dir = fs::temp_directory_path() / ("vk-browser-" + std::to_string(::getpid()));
    fs::create_directories(dir / "board");
    for (const auto& e : fs::directory_iterator(board))
        fs::copy_file(e.path(), dir / "board" / e.path().filename());
    fs::copy_file(fs::path(VK_CORPUS_DIR) / "drill/openpnp/demo-board-v2/Demo_Board_v2.TXT",
                  dir / "board/Demo_Board_v2.TXT");
    fs::copy_file(VK_SOURCE_DIR "/data/Default.CGIC", dir / "Default.CGIC");
    // Rewritten layers go below the work folder: a private one.
    setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    ResetSettingsPathsForTest();
    ScreenRotationMode = 2;
    // The rotation is put back whatever the browser part does, for the tests after this one.
    struct ResetRotation {
        ~ResetRotation() { ScreenRotationMode = 0; }
    } resetRotation;
    {
        GerberBrowserContext context;
        context.startFolder = (dir / "board").string();
        context.dataFolder = dir.string();
        TFormGerberBrowser browser(nullptr, context);
        EXPECT_EQ(ScreenRotationMode, 0);
        browser.resize(1100, 700);
        browser.show();
        ASSERT_TRUE(browser.ApplyProfile("Default"));
        GerberRoleModel& roles = browser.Roles();
        ASSERT_GE(roles.top, 0);
        ASSERT_GE(roles.bottom, 0);
        EXPECT_EQ(roles.drills.size(), 1u);
        EXPECT_EQ(roles.mechanical.size(), 1u);
        TFormPaintView* viewer = browser.Viewer();
        EXPECT_GE(viewer->LayerCount(), 9);

        // Type-ahead: characters gather (at most 30) until the search runs; it opens the file found.
        for (const char* c :
             {"D", "e", "m", "o", "_", "B", "o", "a", "r", "d", "_", "v", "2", ".", "G", "T", "O"})
            browser.FileListKey(0, c);
        EXPECT_EQ(browser.TypeAheadText(), "Demo_Board_v2.GTO");
        const int found = browser.RunTypeAhead();
        ASSERT_GE(found, 0);
        EXPECT_EQ(browser.Entries()[size_t(found)].name, "Demo_Board_v2.GTO");
        EXPECT_TRUE(browser.TypeAheadText().empty());
        for (int i = 0; i < 40; ++i)
            browser.FileListKey(0, "x");
        EXPECT_EQ(browser.TypeAheadText().size(), 30u);
        EXPECT_EQ(browser.RunTypeAhead(), -1);

        // Erase a corner of the top layer, undo it, erase again.
        browser.SelectSlot(roles.top);
        ASSERT_GE(viewer->ActiveLayer(), 0);
        viewer->SetEraseMode(true);
        PlotContext* plot = browser.Preview(roles.top)->Plot();
        ASSERT_TRUE(viewer->EraseRect(QRect(0, 0, 2000, 2000)));
        EXPECT_TRUE(plot->HasEdits());
        EXPECT_TRUE(viewer->Undo());
        viewer->ClearEditMarks();
        EXPECT_FALSE(viewer->HasEditedLayers());

        browser.Import();
        const GerberHandOverResult& r = browser.Result();
        EXPECT_TRUE(r.imported);
        EXPECT_FALSE(r.top.empty());
        // An unedited layer goes over by its own path.
        EXPECT_EQ(r.top, browser.Preview(roles.top)->fileName);
        EXPECT_EQ(r.bottom, (dir / "board/Demo_Board_v2.GBL").string());
        EXPECT_EQ(r.drills.size(), 1u);
        EXPECT_EQ(r.layers[5], (dir / "board/Demo_Board_v2.GTO").string());

        // A layer erased in the middle goes over as a new file of the same name in a fresh folder,
        // at the same place and size.
        viewer->ZoomToFit();
        const QRect middle(viewer->width() * 3 / 10, viewer->height() * 3 / 10, viewer->width() * 4 / 10,
                           viewer->height() * 4 / 10);
        ASSERT_TRUE(viewer->EraseRect(middle));
        ASSERT_TRUE(plot->HasEdits());
        browser.Import();
        const fs::path written = browser.Result().top;
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written.filename(), fs::path(browser.Preview(roles.top)->fileName).filename());
        EXPECT_NE(written.parent_path(), dir / "board");
        LayerPreview reread;
        ASSERT_TRUE(reread.LoadGerber(written.string(), 0));
        const PreviewExtent& a = browser.Preview(roles.top)->extent;
        const PreviewExtent& b = reread.extent;
        EXPECT_NEAR(b.maxX - b.minX, a.maxX - a.minX, 1.5);
        EXPECT_NEAR(b.maxY - b.minY, a.maxY - a.minY, 1.5);
        // Erasing the whole layer leaves nothing to write: the layer is left out of the hand-over.
        ASSERT_TRUE(viewer->EraseRect(QRect(-5000, -5000, 20000, 20000)));
        browser.Import();
        EXPECT_TRUE(browser.Result().top.empty());
        EXPECT_TRUE(browser.Result().imported);
    }
    EXPECT_EQ(ScreenRotationMode, 2); // restored at close
    ScreenRotationMode = 0;
    fs::remove_all(dir);
}

namespace {

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

int EntryOf(const TFormGerberBrowser& browser, const std::string& name) {
    const auto& entries = browser.Entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name)
            return int(i);
    return -1;
}

} // namespace

// Each file shows its own state: a file no loader takes leaves nothing of the file selected
// before on screen and says in words why; a cut file says it is cut, loaded or not; a placement
// list shows its warnings.
TEST(GerberBrowser, EachFileShowsItsOwnState) {
    EnsureWidgets();
    const fs::path dir = fs::temp_directory_path() / ("vk-browser-state-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    ResetSettingsPathsForTest();
    WriteText(dir / "board.gbr", "G04 board*\n%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nD10*\n"
                                 "X0Y0D02*\nX10000Y0D01*\nX10000Y10000D01*\nM02*\n");
    WriteText(dir / "notes.gbr", "Fabrication notes\nThe board is 1.6 mm FR4.\n");
    WriteText(dir / "binary.gbr", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    WriteText(dir / "header-cut.drl", "M48\nINCH\nT01C0.0350\nT02C0.");
    WriteText(dir / "body-cut.drl", "M48\nINCH,TZ\nT1C0.035\n%\nG90\nT1\nX0Y0\nX1Y1\nX2Y");
    WriteText(dir / "board-cut.gbr", "G04 board*\n%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nD10*\n"
                                     "X0Y0D02*\nX10000Y0D01*\nX10000Y100");
    WriteText(dir / "parts.csv",
              "Designator,Mid X,Mid Y,Layer,Rotation\nR1,1mm,2mm,T,90\nR2,12.5mm,5.0mm,B\n");
    WriteText(dir / "metric.drl", "M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nX38100Y19050\nX1000Y1000\nM30\n");
    WriteText(dir / "norot.csv", "Designator,Mid X,Mid Y,Layer,Footprint\nR1,1mm,2mm,T,0603\n");
    {
        GerberBrowserContext context;
        context.startFolder = dir.string();
        context.dataFolder = dir.string();
        TFormGerberBrowser browser(nullptr, context);
        browser.resize(1100, 700);
        browser.show();
        auto* name = browser.findChild<QLabel*>("TntLabelFileName");
        auto* info = browser.findChild<QLabel*>("LabelInfo");
        auto* problem = browser.findChild<QLabel*>("LabelFileProblem");
        auto* names = browser.findChild<QListWidget*>("ListBoxNames");
        ASSERT_TRUE(name && info && problem && names);
        const auto open = [&](const std::string& file) {
            const int entry = EntryOf(browser, file);
            EXPECT_GE(entry, 0) << file;
            EXPECT_TRUE(browser.OpenEntry(entry, false)) << file;
        };

        open("board.gbr");
        ASSERT_GE(browser.SelectedSlot(), 0);
        EXPECT_EQ(name->text(), "board.gbr");
        EXPECT_FALSE(info->text().isEmpty());
        EXPECT_TRUE(problem->isHidden());

        struct Unreadable {
            const char* file;
            const char* reason;
        } unreadable[] = {
            {"notes.gbr", "not a Gerber or Excellon file"},
            {"binary.gbr", "not a Gerber or Excellon file"},
            {"header-cut.drl", "the file ends before its end code"},
            {"body-cut.drl", "the file ends before its end code"},
            {"norot.csv", "not a placement list the import reads: no rotation column"},
        };
        for (const Unreadable& u : unreadable) {
            SCOPED_TRACE(u.file);
            open("board.gbr");
            open(u.file);
            EXPECT_EQ(browser.SelectedSlot(), -1);
            // The file shown before had no role: the layer list no longer shows it.
            EXPECT_EQ(names->count(), 0);
            EXPECT_EQ(names->currentRow(), -1);
            EXPECT_TRUE(names->selectedItems().isEmpty());
            EXPECT_EQ(name->text(), u.file);
            EXPECT_TRUE(info->text().isEmpty());
            EXPECT_FALSE(problem->isHidden());
            EXPECT_EQ(problem->text().toStdString(), u.reason);
            if (const char* shots = std::getenv("VK_SHOT_DIR"); shots && std::string(u.file) == "notes.gbr")
                browser.grab().save(QString::fromStdString(std::string(shots) + "/browser-unreadable.png"));
        }

        // Read, but cut: the picture shows what there is, the words say it is cut.
        open("board-cut.gbr");
        ASSERT_GE(browser.SelectedSlot(), 0);
        EXPECT_EQ(name->text(), "board-cut.gbr");
        EXPECT_EQ(problem->text().toStdString(), "the file ends before its end code");
        EXPECT_TRUE(names->currentItem()->text().contains("(!)"));
        EXPECT_EQ(browser.StatusBar()->currentMessage().toStdString(),
                  (dir / "board-cut.gbr").string() + ": the file ends before its end code");
        // The words lie under the picture, not over it.
        QCoreApplication::processEvents();
        auto* thumbnail = browser.findChild<QWidget*>("PaintBoxGerberViewSmall");
        ASSERT_TRUE(thumbnail != nullptr);
        EXPECT_FALSE(problem->geometry().intersects(thumbnail->geometry()));

        open("parts.csv");
        ASSERT_GE(browser.SelectedSlot(), 0);
        EXPECT_TRUE(problem->text().contains("line 3: the row ends before the Rotation column"));
        EXPECT_TRUE(problem->text().contains("disabled"));
        if (const char* shots = std::getenv("VK_SHOT_DIR"))
            browser.grab().save(
                QString::fromStdString(std::string(shots) + "/browser-placement-warning.png"));

        // A drill file: the status line names the format it was read with.
        open("metric.drl");
        ASSERT_GE(browser.SelectedSlot(), 0);
        const auto* status = browser.findChild<QStatusBar*>("StatusBar");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(
            status->currentMessage().toStdString(),
            "metric.drl: read as millimetres, 3.3 digits, leading zeros omitted (units and zero rule stated "
            "in the file; no digits stated: 3.3 taken, usual for millimetres)");
        if (const char* shots = std::getenv("VK_SHOT_DIR"))
            browser.grab().save(QString::fromStdString(std::string(shots) + "/browser-drill-format.png"));

        // Back to the board: its own state again.
        open("board.gbr");
        EXPECT_TRUE(problem->isHidden());
        EXPECT_EQ(name->text(), "board.gbr");
    }
    ScreenRotationMode = 0;
    fs::remove_all(dir);
}

// Import waits for a board layer's role and says so where the board size shows; Apply and Import
// keep their places whatever the length of the listed folder's path.
TEST(GerberBrowser, ImportSaysWhatItWaitsForAndTheButtonsStayPut) {
    EnsureWidgets();
    const fs::path dir = fs::temp_directory_path() / ("vk-browser-path-" + std::to_string(::getpid()));
    const fs::path deep = dir / std::string(60, 'a') / std::string(60, 'b') / std::string(60, 'c');
    fs::create_directories(deep);
    {
        GerberBrowserContext context;
        context.startFolder = dir.string();
        context.dataFolder = dir.string();
        TFormGerberBrowser browser(nullptr, context);
        browser.resize(1100, 700);
        browser.show();
        QCoreApplication::processEvents();
        auto* import = browser.findChild<QPushButton*>("TntSpeedButtonExport");
        auto* apply = browser.findChild<QToolButton*>("TntSpeedButtonApplyProfile");
        auto* size = browser.findChild<QLabel*>("LabelBordSize");
        ASSERT_TRUE(import != nullptr && apply != nullptr && size != nullptr);
        EXPECT_FALSE(import->isEnabled());
        EXPECT_TRUE(import->toolTip().contains("Apply")) << import->toolTip().toStdString();
        EXPECT_TRUE(size->text().contains("Apply")) << size->text().toStdString();
        // The hint is whole, above the button.
        EXPECT_GE(size->height(), size->heightForWidth(size->width()));
        EXPECT_LE(size->geometry().bottom(), import->geometry().top());
        const auto places = [&] {
            QCoreApplication::processEvents();
            return std::pair(apply->mapTo(&browser, QPoint()), import->mapTo(&browser, QPoint()));
        };
        const auto before = places();
        ASSERT_GE(browser.ListFolder(deep.string()), 0);
        EXPECT_EQ(places(), before);
        ASSERT_GE(browser.ListFolder(dir.string()), 0);
        EXPECT_EQ(places(), before);
    }
    fs::remove_all(dir);
}

// The units of a list that states none, changed in the "List units" box by the operator: the
// line below the picture and the status line both say the units the list is read in now.
TEST(GerberBrowser, ListUnitsChangedShowInBothLines) {
    EnsureWidgets();
    const fs::path dir = fs::temp_directory_path() / ("vk-browser-units-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    ResetSettingsPathsForTest();
    WriteText(dir / "board-pos.csv", "Ref,Val,Package,PosX,PosY,Rot,Side\n"
                                     "\"C1\",\"100n\",\"C_0603\",1.5,-0.5,90,top\n");
    {
        GerberBrowserContext context;
        context.startFolder = dir.string();
        context.dataFolder = dir.string();
        context.placementUnits = 2;
        TFormGerberBrowser browser(nullptr, context);
        browser.resize(1100, 700);
        browser.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
        auto* files = browser.findChild<QTreeWidget*>("ListBoxFiles");
        auto* units = browser.findChild<QComboBox*>("ComboBoxPNP_DefUnits");
        auto* problem = browser.findChild<QLabel*>("LabelFileProblem");
        auto* status = browser.findChild<QStatusBar*>("StatusBar");
        ASSERT_TRUE(files && units && problem && status);
        const QList<QTreeWidgetItem*> found = files->findItems("board-pos.csv", Qt::MatchExactly, 0);
        ASSERT_EQ(found.size(), 1);
        files->scrollToItem(found[0]);
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(found[0]).center());
        ASSERT_TRUE(units->isEnabled());
        const std::string path = (dir / "board-pos.csv").string();
        const auto expectBoth = [&](const char* unitsName) {
            const std::string note =
                std::string("The list states no units: its lengths were read in ") + unitsName + ".";
            EXPECT_TRUE(problem->text().toStdString().starts_with(note)) << problem->text().toStdString();
            EXPECT_EQ(status->currentMessage().toStdString(), path + ": " + note);
        };
        expectBoth("mm");
        QTest::keyClick(units, Qt::Key_Home); // inch, the first of the box
        EXPECT_EQ(units->currentText(), "inch");
        expectBoth("inch");
        QTest::keyClick(units, Qt::Key_Down);
        expectBoth("mil");
    }
    fs::remove_all(dir);
}

namespace {

// The operator's hand in the browser: clicks on the file list's rows and the buttons, the file
// menu opened as the menu key opens it and walked with the arrow keys.
class BrowserHand {
public:
    explicit BrowserHand(TFormGerberBrowser& browser)
        : browser_(browser), files_(browser.findChild<QTreeWidget*>("ListBoxFiles")) {}

    bool ClickFile(const std::string& name) {
        for (int i = 0; i < files_->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = files_->topLevelItem(i);
            if (item->text(0).toStdString() != name)
                continue;
            files_->scrollToItem(item);
            QTest::mouseClick(files_->viewport(), Qt::LeftButton, {}, files_->visualItemRect(item).center());
            return true;
        }
        return false;
    }

    // Layer > the role of that caption for the file clicked last.
    void GiveRole(const QString& role) {
        bool chosen = false;
        QTimer walk;
        walk.setSingleShot(true);
        QObject::connect(&walk, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr)
                return;
            for (int i = 0; i < menu->actions().size() && !IsActive(menu, "Layer"); ++i)
                QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Right);
            auto* sub = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (sub == nullptr || sub == menu)
                return;
            for (int i = 0; i < sub->actions().size() && !IsActive(sub, role); ++i)
                QTest::keyClick(sub, Qt::Key_Down);
            chosen = IsActive(sub, role);
            QTest::keyClick(sub, Qt::Key_Return);
        });
        walk.start(50);
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(20, 20),
                                  files_->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(files_, &menuKey);
        EXPECT_TRUE(chosen) << role.toStdString();
    }

    void Click(const char* button) {
        auto* b = browser_.findChild<QAbstractButton*>(button);
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // The layer list's rows as shown: role, then file name.
    std::vector<std::string> LayerRows() const {
        std::vector<std::string> rows;
        const auto* names = browser_.findChild<QListWidget*>("ListBoxNames");
        for (int i = 0; names != nullptr && i < names->count(); ++i)
            rows.push_back(names->item(i)->text().simplified().toStdString());
        return rows;
    }

private:
    static bool IsActive(const QMenu* menu, const QString& text) {
        return menu->activeAction() != nullptr && menu->activeAction()->text() == text;
    }

    TFormGerberBrowser& browser_;
    QTreeWidget* files_;
};

// A private folder for the files, the settings and the work folder.
fs::path PrivateFolder(const std::string& name) {
    EnsureWidgets();
    const fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    ResetSettingsPathsForTest();
    return dir;
}

// The browser shown on the folder, as the window opens it.
std::unique_ptr<TFormGerberBrowser> ShowBrowserOn(const fs::path& dir) {
    GerberBrowserContext context;
    context.startFolder = dir.string();
    context.dataFolder = dir.string();
    auto browser = std::make_unique<TFormGerberBrowser>(nullptr, context);
    browser->resize(1100, 700);
    browser->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(browser.get()));
    return browser;
}

} // namespace

// Refresh lists the folder again and keeps the roles the operator gave to the files still there;
// a file gone since loses its role with its row.
TEST(GerberBrowser, RefreshKeepsTheRolesOfTheFilesStillThere) {
    const fs::path dir = PrivateFolder("vk-browser-refresh");
    const std::string gerber = "G04 board*\n%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nD10*\n"
                               "X0Y0D02*\nX10000Y0D01*\nX10000Y10000D01*\nM02*\n";
    for (const char* name : {"board.GTL", "board.GBL", "board.GKO"})
        WriteText(dir / name, gerber);
    {
        const auto shown = ShowBrowserOn(dir);
        TFormGerberBrowser& browser = *shown;
        BrowserHand hand(browser);
        const struct {
            const char* file;
            const char* role;
        } given[] = {{"board.GTL", "Top"}, {"board.GBL", "Bottom"}, {"board.GKO", "Mechanical"}};
        for (const auto& g : given) {
            ASSERT_TRUE(hand.ClickFile(g.file));
            hand.GiveRole(g.role);
        }
        const std::vector<std::string> roles = {"Top board.GTL", "Bottom board.GBL", "Mech board.GKO"};
        ASSERT_EQ(hand.LayerRows(), roles);

        hand.Click("TntSpeedButtonRefresh");
        EXPECT_EQ(hand.LayerRows(), roles);
        EXPECT_TRUE(browser.findChild<QPushButton*>("TntSpeedButtonExport")->isEnabled());

        fs::remove(dir / "board.GBL");
        hand.Click("TntSpeedButtonRefresh");
        EXPECT_EQ(hand.LayerRows(), (std::vector<std::string>{"Top board.GTL", "Mech board.GKO"}));
        browser.close();
    }
    fs::remove_all(dir);
}

// A placement list without a header line (Eagle's .mnt) is named as such, with the reason the
// import gives; a text of notes stays "not a Gerber or Excellon file".
TEST(GerberBrowser, AHeaderlessPlacementListSaysWhyItIsNotRead) {
    const fs::path dir = PrivateFolder("vk-browser-mnt");
    WriteText(dir / "board.mnt", "R1 12.70 5.08 90 10k R0603\nC1 20.32 7.62 180 100n C0805\n");
    WriteText(dir / "notes.txt", "Fabrication notes\nThe board is 1.6 mm FR4, 2 layers, 35 um copper.\n");
    {
        const auto shown = ShowBrowserOn(dir);
        TFormGerberBrowser& browser = *shown;
        BrowserHand hand(browser);
        auto* problem = browser.findChild<QLabel*>("LabelFileProblem");
        ASSERT_NE(problem, nullptr);
        const struct {
            const char* file;
            const char* reason;
        } cases[] = {
            {"board.mnt",
             "not a Gerber or Excellon file, nor read as a placement list: no header line names a "
             "designator, X, Y and rotation (a list without a header line, as Eagle's .mnt, is "
             "not read)"},
            {"notes.txt", "not a Gerber or Excellon file"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.file);
            ASSERT_TRUE(hand.ClickFile(c.file));
            EXPECT_FALSE(problem->isHidden());
            EXPECT_EQ(problem->text().toStdString(), c.reason);
        }
        if (const char* shots = std::getenv("VK_SHOT_DIR")) {
            ASSERT_TRUE(hand.ClickFile("board.mnt"));
            browser.grab().save(QString::fromStdString(std::string(shots) + "/browser-mnt.png"));
        }
        browser.close();
    }
    fs::remove_all(dir);
}
