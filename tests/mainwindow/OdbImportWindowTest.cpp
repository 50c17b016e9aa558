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
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <map>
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

// Answers the archive dialog with `path` and the step question with `step`, then looks at the
// browser and closes it.
struct ModalDriver {
    std::string path;
    std::string step;
    std::vector<std::string> steps; // what the step question offered
    std::vector<std::string> listed;
    std::map<std::string, std::string> roles; // file name -> the role the layer list shows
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
            } else if (auto* question = Shown<QInputDialog>()) {
                // Each item is a step with what it holds ("edit: 11 layers, ...").
                for (const QString& item : question->comboBoxItems()) {
                    steps.push_back(item.toStdString());
                    if (item.startsWith(QString::fromStdString(step + ":")))
                        question->setTextValue(item);
                }
                if (!picture.empty())
                    question->grab().save(QString::fromStdString(picture).replace(".png", "-steps.png"));
                question->accept();
            } else if (auto* browser = Shown<TFormGerberBrowser>()) {
                browserFolder = browser->CurrentFolder();
                for (const DirEntry& e : browser->Entries())
                    listed.push_back(e.name);
                // The layer list as the operator reads it: the role in 14 columns, then the file.
                if (auto* list = browser->findChild<QListWidget*>(QStringLiteral("ListBoxNames")))
                    for (int row = 0; row < list->count(); ++row) {
                        const QString text = list->item(row)->text();
                        QString name = text.mid(15);
                        name.remove(QStringLiteral("  (!)"));
                        roles[name.toStdString()] = text.left(14).trimmed().toStdString();
                    }
                if (!picture.empty())
                    browser->grab().save(QString::fromStdString(picture));
                browser->reject();
            }
        });
        timer.start(100);
    }
};

} // namespace

// The browser opens on the converted files with the roles of their layers given; a job of several
// steps asks which one.
TEST_F(OdbImportWindow, CorpusJobsOpenTheBrowserOnTheConvertedFiles) {
    struct Job {
        const char* archive;
        const char* expected;
        const char* step; // answer to the step question (none asked when empty)
        std::map<std::string, std::string> roles;
    } jobs[] = {{"odb/gerbonara/fab-3000/2340080a_p2.tgz",
                 "drl_plated",
                 "edit",
                 {{"tl", "Top"},
                  {"bl", "Bottom"},
                  {"to", "Top Overlay"},
                  {"bo", "Bottom Overlay"},
                  {"ts", "Top Solder"},
                  {"bs", "Bottom Solder"},
                  {"drl_plated", "Drill Top"},
                  {"drl_non_plated", "Drill Top"}}},
                {"odb/odbdesign-testdata/sample_design.tgz",
                 "comp_+_top_Pick&Place.CSV",
                 "",
                 {{"layer-1", "Top"},
                  {"layer-8", "Bottom"},
                  {"silkscreen-top", "Top Overlay"},
                  {"silkscreen-bottom", "Bottom Overlay"},
                  {"soldermask-top", "Top Solder"},
                  {"soldermask-bottom", "Bottom Solder"},
                  {"pastemask-top", "Stencil Top"},
                  {"pastemask-bottom", "Stencil Bottom"},
                  {"drill_plated.TXT", "Drill Top"},
                  {"drill_non_plated.TXT", "Drill Top"},
                  {"comp_+_top_Pick&Place.CSV", "P&P"}}}};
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
        driver.step = job.step;
        driver.picture = screens + "/browser-" + fs::path(archive).stem().string() + ".png";
        driver.Start();
        QAction* action = form.findChild<QAction*>(QStringLiteral("ImportODBCompressed1"));
        ASSERT_NE(action, nullptr);
        action->trigger();
        driver.timer.stop();
        EXPECT_NE(std::find(driver.listed.begin(), driver.listed.end(), job.expected), driver.listed.end())
            << job.archive;
        EXPECT_NE(driver.browserFolder.find(fs::path(archive).filename().string()), std::string::npos);
        // The first step is an early stage: an empty keep-out and two of the board's holes.
        EXPECT_EQ(driver.steps, *job.step ? (std::vector<std::string>{
                                                "orig: 11 layers (1 empty), 2 drill holes, no placement data",
                                                "net: 11 layers, 2 drill holes, no placement data",
                                                "edit: 11 layers, 26 drill holes, no placement data"})
                                          : std::vector<std::string>{})
            << job.archive;
        EXPECT_EQ(driver.roles, job.roles) << job.archive;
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
