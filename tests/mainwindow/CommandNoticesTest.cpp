// Commands that cannot do their work say what is missing instead of doing nothing: printing
// without a printer, the commands on the selected objects with none selected, the camera set-up
// with the cameras off, and a failed install of the capture printer, whose message names the log
// file that keeps the installer's reasons.
#include "tests/mainwindow/ProjectWindowFixture.h"

#include "base/Settings.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/VkCNCu.h"
#include "viewer/VirtualPrinters.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QPrinterInfo>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const std::string DemoProject = VK_BUILD_DIR "/data/demo/Demo.PNJ";

class CommandNotices : public ProjectWindowTest {
protected:
    void SetUp() override {
        if (!fs::exists(DemoProject))
            GTEST_SKIP() << "the demo project is not built";
        ProjectWindowTest::SetUp();
    }
    static QAction* Action(TFormCNC& form, const char* name) {
        auto* a = form.findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_NE(a, nullptr) << name;
        return a;
    }
};

TEST_F(CommandNotices, CommandsWithNothingToWorkOnSaySo) {
    TFormCNC form;
    form.resize(1440, 900);
    form.show();
    ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
    form.BoardView()->Editor().ClearObjectSelection(true);
    const struct {
        const char* action;
        const char* notice;
        bool applies;
    } cases[] = {
        {"Print1", "Print: no printer is installed", QPrinterInfo::availablePrinterNames().isEmpty()},
        // The CAM menu's items and the objects menu's.
        {"RotateMoveSelectedObjects2", "Rotate & Move: no object is selected", true},
        {"RotateMoveSelectedObjects1", "Rotate & Move: no object is selected", true},
        {"Panelization2", "Panelization: no object is selected", true},
        {"Panelization1", "Panelization: no object is selected", true},
        {"CameraSetup1", "Camera Setup: the cameras are off", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        if (!c.applies)
            continue;
        QAction* a = Action(form, c.action);
        ASSERT_NE(a, nullptr);
        const int before = form.PopupsShown();
        // However it is reached (menu, popup, shortcut), the command says why it does nothing.
        a->setEnabled(true);
        a->trigger();
        EXPECT_EQ(form.PopupsShown(), before + 1);
        EXPECT_TRUE(form.LastPopup().startsWith(QString::fromLatin1(c.notice)))
            << form.LastPopup().toStdString();
    }
    EXPECT_TRUE(messages_.empty());
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(CommandNotices, CamMenuRotateAndMoveOpensItsDialog) {
    TFormCNC form;
    form.show();
    ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
    form.BoardView()->Editor().SelectAllObjects(true);
    bool shown = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            shown = true;
            d->reject();
        }
    });
    closer.start(20);
    QAction* item = Action(form, "RotateMoveSelectedObjects2");
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_TRUE(shown);
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(CommandNotices, AFailedPrinterInstallNamesItsLogFile) {
    // No CUPS server answers here, so the install fails and nothing reaches the system's CUPS.
    struct ServerOverride {
        explicit ServerOverride(const std::string& socket) {
            if (const char* v = std::getenv("CUPS_SERVER"))
                saved = v;
            setenv("CUPS_SERVER", socket.c_str(), 1);
        }
        ~ServerOverride() {
            if (saved)
                setenv("CUPS_SERVER", saved->c_str(), 1);
            else
                unsetenv("CUPS_SERVER");
        }
        std::optional<std::string> saved;
    } server((env_->Root() / "no-cupsd.sock").string());
    if (FindPrinterByName(kRasterPrinterName) >= 0)
        GTEST_SKIP() << "the printer is installed already";
    {
        TFormCNC form;
        form.show();
        QAction* install = Action(form, "InstallVkCNCPrinter1");
        ASSERT_NE(install, nullptr);
        install->trigger();
        ASSERT_EQ(messages_.size(), 1u);
        const std::string log = GetDataPath("PrinterInstall.log");
        EXPECT_NE(messages_.front().find("could not be installed"), std::string::npos) << messages_.front();
        EXPECT_NE(messages_.front().find(log), std::string::npos) << messages_.front();
        std::ifstream in(log);
        std::stringstream kept;
        kept << in.rdbuf();
        // The reason is in the file: the failed queue addition at least.
        EXPECT_NE(kept.str().find("ERR#9013"), std::string::npos) << kept.str();
        form.SetNoPrompt(true);
        form.close();
    }
}

} // namespace
