// The main window's ODB++ commands: both corpus jobs chosen from the menu open the Gerber browser
// on the converted files; a broken archive is reported and leaves no folder.
#include "base/WorkPaths.h"
#include "mainwindow/VkCNCu.h"
#include "platform/MessageBox.h"
#include "tests/app/TestEnv.h"
#include "tests/mainwindow/PumpEvents.h"
#include "viewer/FormGerberBrowseru.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace {

class OdbImportWindow : public ::testing::Test {
protected:
    void SetUp() override {
        env_.emplace();
        EnsureTestApplication();
    }
    void TearDown() override { env_.reset(); }
    std::optional<TempUserEnv> env_;
};

// Answers the archive dialog with `path`, then looks at the browser and closes it.
struct ModalDriver {
    std::string path;
    std::vector<std::string> listed;
    std::string browserFolder;
    std::string picture;
    QTimer timer;

    void Start() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                dialog->selectFile(QString::fromStdString(path));
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            } else if (auto* browser = qobject_cast<TFormGerberBrowser*>(modal)) {
                browserFolder = browser->CurrentFolder();
                for (const DirEntry& e : browser->Entries())
                    listed.push_back(e.name);
                if (!picture.empty())
                    browser->grab().save(QString::fromStdString(picture));
                browser->reject();
            }
        });
        timer.start(100);
    }
};

} // namespace

// Disabled: the archive dialog is not always answered offscreen, and the test then waits in it.
TEST_F(OdbImportWindow, DISABLED_CorpusJobsOpenTheBrowserOnTheConvertedFiles) {
    struct Job {
        const char* archive;
        const char* expected;
    } jobs[] = {{"odb/gerbonara/fab-3000/2340080a_p2.tgz", "drl_plated"},
                {"odb/odbdesign-testdata/sample_design.tgz", "comp_+_top_Pick&Place.CSV"}};
    const std::string screens = std::string(VK_BUILD_DIR) + "/screens/odb";
    fs::create_directories(screens);
    for (const Job& job : jobs) {
        const std::string archive = std::string(VK_CORPUS_DIR) + "/" + job.archive;
        if (!fs::exists(archive))
            GTEST_SKIP() << "corpus absent";
        TFormCNC form;
        form.SetNoPrompt(true);
        form.show();
        ModalDriver driver;
        driver.path = archive;
        driver.picture = screens + "/browser-" + fs::path(archive).stem().string() + ".png";
        driver.Start();
        QAction* action = form.findChild<QAction*>(QStringLiteral("ImportODBCompressed1"));
        ASSERT_NE(action, nullptr);
        action->trigger();
        driver.timer.stop();
        EXPECT_NE(std::find(driver.listed.begin(), driver.listed.end(), job.expected), driver.listed.end())
            << job.archive;
        EXPECT_NE(driver.browserFolder.find(fs::path(archive).filename().string()), std::string::npos);
    }
}

TEST_F(OdbImportWindow, BrokenArchiveIsReportedAndLeavesNoFolder) {
    const fs::path bad = env_->Root() / "broken.tgz";
    std::ofstream(bad) << "not an archive";
    std::string caption;
    platform::SetMessageBoxHandler(
        [&caption](const std::string&, const std::string& c, platform::MsgButtons, platform::MsgIcon) {
            caption = c;
            return platform::MsgOk;
        });
    TFormCNC form;
    form.SetNoPrompt(true);
    EXPECT_FALSE(form.ImportOdbArchive(bad.string()));
    platform::SetMessageBoxHandler({});
    EXPECT_EQ(caption, "VkPNP -> Warning!");
    // The session folder went with the failure.
    const std::string probe = MakeSessionTempPath("probe");
    ASSERT_FALSE(probe.empty());
    for (const auto& e : fs::recursive_directory_iterator(fs::path(probe).parent_path().parent_path()))
        EXPECT_EQ(e.path().filename().string().find("broken.tgz"), std::string::npos) << e.path();
}
