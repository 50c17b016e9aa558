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
#include <QFileInfo>
#include <QLineEdit>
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

    // The visible window of type T, whether or not the platform made it the active modal yet.
    template <typename T> static T* Shown() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<T*>(w); t != nullptr && t->isVisible())
                return t;
        return nullptr;
    }

    void Start() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* dialog = Shown<QFileDialog>()) {
                // selectFile leaves a name line that has the focus alone, and the dialog then
                // answers with its folder: the whole path goes into the line itself.
                const QString file = QString::fromStdString(path);
                dialog->setDirectory(QFileInfo(file).absolutePath());
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(file);
                else
                    dialog->selectFile(file);
                static_cast<QDialog*>(dialog)->accept(); // the file dialog's own check runs
            } else if (auto* browser = Shown<TFormGerberBrowser>()) {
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

TEST_F(OdbImportWindow, CorpusJobsOpenTheBrowserOnTheConvertedFiles) {
    struct Job {
        const char* archive;
        const char* expected;
    } jobs[] = {{"odb/gerbonara/fab-3000/2340080a_p2.tgz", "drl_plated"},
                {"odb/odbdesign-testdata/sample_design.tgz", "comp_+_top_Pick&Place.CSV"}};
    const std::string screens = std::string(VK_BUILD_DIR) + "/screens/odb";
    fs::create_directories(screens);
    for (const Job& job : jobs)
        if (!fs::exists(std::string(VK_CORPUS_DIR) + "/" + job.archive))
            GTEST_SKIP() << "corpus absent";
    // A failed import says so in a message box: the test reads it instead of waiting in it.
    struct Messages {
        std::vector<std::string> texts;
        Messages() {
            platform::SetMessageBoxHandler(
                [this](const std::string& text, const std::string&, platform::MsgButtons, platform::MsgIcon) {
                    texts.push_back(text);
                    return platform::MsgOk;
                });
        }
        ~Messages() { platform::SetMessageBoxHandler({}); }
    } messages;
    for (const Job& job : jobs) {
        const std::string archive = std::string(VK_CORPUS_DIR) + "/" + job.archive;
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
        // The line "in progress" gets its end.
        EXPECT_TRUE(form.LastPopup().endsWith("done ") || form.LastPopup().endsWith("cancelled "))
            << form.LastPopup().toStdString();
    }
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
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
    EXPECT_TRUE(form.LastPopup().endsWith("failed ")) << form.LastPopup().toStdString();
    // The session folder went with the failure.
    const std::string probe = MakeSessionTempPath("probe");
    ASSERT_FALSE(probe.empty());
    for (const auto& e : fs::recursive_directory_iterator(fs::path(probe).parent_path().parent_path()))
        EXPECT_EQ(e.path().filename().string().find("broken.tgz"), std::string::npos) << e.path();
}
