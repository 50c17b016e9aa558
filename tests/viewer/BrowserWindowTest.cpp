// The browser offscreen on a corpus board: the Default profile, an erase and its undo in the
// viewer, and Import.
#include "base/Settings.h"
#include "board/DrawLayer.h"
#include "board/PlotContext.h"
#include "viewer/FormGerberBrowseru.h"
#include "viewer/FormPaintViewu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>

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
