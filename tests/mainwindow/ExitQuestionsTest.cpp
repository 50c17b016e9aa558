// File > Exit as an operator reaches it (File clicked, Up to Exit, Return): an edited program in the
// Program tab, which the project file does not hold, is asked about like the project and saved to
// a file of the operator's choice; the save of an opened project is offered over its own file.
#include "tests/mainwindow/LongLoadProject.h"
#include "tests/mainwindow/ModalDriver.h"
#include "tests/mainwindow/ProgramEditorDriver.h"
#include "tests/mainwindow/ProjectWindowFixture.h"
#include "tests/mainwindow/PumpEvents.h"

#include "forms/TFormProcess.h"
#include "mainwindow/GcodeCommands.h"
#include "mainwindow/MessageMap.h"
#include "mainwindow/VkCNCu.h"
#include "project/ProjectFacade.h"
#include "project/ProjectFile.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const char* const kProgram = "G21 G90\nG0 Z2\nG0 X5 Y5\nG1 Z-0.1 F60\nG1 X25 F240\nG0 Z5\nM2\n";

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ExitQuestions : public ProjectWindowTest {
protected:
    void SetUp() override {
        ProjectWindowTest::SetUp();
        platform::SetMessageBoxHandler([this](const std::string& text, const std::string& caption,
                                              platform::MsgButtons, platform::MsgIcon) {
            asked_.push_back(caption + ": " + text);
            const bool aboutProgram = text.find("program") != std::string::npos;
            return int(aboutProgram ? programAnswer_ : projectAnswer_);
        });
        savedChooser_ = ChooseGcodeSaveFile;
        savedOpener_ = OpenSavedGcodeProgram;
    }
    void TearDown() override {
        ChooseGcodeSaveFile = savedChooser_;
        OpenSavedGcodeProgram = savedOpener_;
        ProjectWindowTest::TearDown();
    }

    static void Show(TFormCNC& form) { ShowActive(form); }

    // The program pasted into the Program tab's editor with Ctrl+V.
    static QPlainTextEdit* PasteProgram(TFormCNC& form) {
        QPlainTextEdit* memo = ShowProgramTab(form);
        if (memo == nullptr)
            return nullptr;
        PasteIntoEditor(memo, QString::fromLatin1(kProgram));
        EXPECT_EQ(memo->toPlainText().toStdString(), kProgram);
        return memo;
    }

    // The window shown and the program pasted; null when either failed.
    static QPlainTextEdit* ShowWithProgram(TFormCNC& form) {
        Show(form);
        return HasFatalFailure() ? nullptr : PasteProgram(form);
    }

    // A click on File in the menu bar opens it; Up steps to Exit near its end; Return runs it. True when the
    // window closed.
    static bool ExitByKeys(TFormCNC& form) {
        auto* bar = form.findChild<QMenuBar*>(QStringLiteral("MainMenuBar"));
        auto* file = form.findChild<QMenu*>(QStringLiteral("MenuFile"));
        EXPECT_NE(bar, nullptr);
        EXPECT_NE(file, nullptr);
        if (bar == nullptr || file == nullptr)
            return false;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file->menuAction()).center());
        if (!PumpUntil([&] { return file->isVisible(); }, 5000))
            return false;
        const auto onExit = [&] {
            return file->activeAction() != nullptr &&
                   file->activeAction()->objectName() == QStringLiteral("ExitVkCNC1");
        };
        for (qsizetype i = 0; i <= file->actions().size() && !onExit(); ++i)
            QTest::keyClick(file, Qt::Key_Up);
        EXPECT_TRUE(onExit());
        if (!onExit())
            return false;
        QTest::keyClick(file, Qt::Key_Return);
        QCoreApplication::processEvents();
        return !form.isVisible();
    }

    std::vector<std::string> asked_;
    int projectAnswer_ = platform::MsgNo;
    int programAnswer_ = platform::MsgNo;
    std::function<std::string(const std::string&)> savedChooser_;
    std::function<bool(const std::string&)> savedOpener_;
};

// The road: a program pasted into an unchanged project is asked about on Exit; Save writes
// it where the operator chose, Don't save drops it, Cancel keeps the window and the program. A
// program that was saved, or an empty editor, is not asked about.
TEST_F(ExitQuestions, AnEditedProgramIsAskedAboutAndSavedWhereTheOperatorChooses) {
    const fs::path chosen = env_->Root() / "programs" / "Isolation.nc";
    fs::create_directories(chosen.parent_path());
    const struct {
        const char* name;
        int answer;
        bool saveCancelled;
        bool closes;
        bool saved;
    } cases[] = {
        {"Save", platform::MsgYes, false, true, true},
        {"Save, dialog cancelled", platform::MsgYes, true, false, false},
        {"Don't save", platform::MsgNo, false, true, false},
        {"Cancel", platform::MsgCancel, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(chosen);
        asked_.clear();
        programAnswer_ = c.answer;
        std::vector<std::string> chooserFolders;
        ChooseGcodeSaveFile = [&](const std::string& folder) {
            chooserFolders.push_back(folder);
            return c.saveCancelled ? std::string() : chosen.string();
        };
        TFormCNC form;
        Show(form);
        if (HasFatalFailure())
            return;
        ASSERT_FALSE(IsProjectChanged());
        QPlainTextEdit* memo = PasteProgram(form);
        ASSERT_NE(memo, nullptr);
        EXPECT_EQ(ExitByKeys(form), c.closes);
        ASSERT_EQ(asked_.size(), 1u);
        EXPECT_NE(asked_[0].find("The program in the Program tab was changed"), std::string::npos)
            << asked_[0];
        EXPECT_EQ(chooserFolders.size(), c.answer == platform::MsgYes ? 1u : 0u);
        EXPECT_EQ(fs::exists(chosen), c.saved);
        if (c.saved)
            EXPECT_EQ(ReadText(chosen), kProgram);
        if (!c.closes) {
            EXPECT_EQ(memo->toPlainText().toStdString(), kProgram) << "the program stays";
            form.SetNoPrompt(true);
            form.close();
        }
    }

    // Saved with "Save As ..." (the editor's popup) or emptied: nothing is left to ask about.
    ChooseGcodeSaveFile = [&](const std::string&) { return chosen.string(); };
    OpenSavedGcodeProgram = [](const std::string&) { return true; };
    for (const bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "saved" : "emptied");
        asked_.clear();
        TFormCNC form;
        QPlainTextEdit* memo = ShowWithProgram(form);
        ASSERT_NE(memo, nullptr);
        if (saved) {
            ChooseFromEditorPopup(memo, QStringLiteral("Save As ..."));
        } else {
            QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(memo, Qt::Key_Delete);
        }
        EXPECT_TRUE(ExitByKeys(form));
        EXPECT_TRUE(asked_.empty()) << asked_.front();
    }
}

// With a changed project both are asked, the project first; a Cancel at the program's question
// keeps the window and the project's changes after the project's "No".
TEST_F(ExitQuestions, AChangedProjectAndAnEditedProgramAreBothAsked) {
    TFormCNC form;
    Show(form);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(form.ImportLayerFiles({VK_SOURCE_DIR "/data/demo/Demo.GTL"}));
    ASSERT_TRUE(IsProjectChanged());
    ASSERT_NE(PasteProgram(form), nullptr);
    projectAnswer_ = platform::MsgNo;
    programAnswer_ = platform::MsgCancel;
    EXPECT_FALSE(ExitByKeys(form));
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_NE(asked_[0].find("The current project was changed"), std::string::npos) << asked_[0];
    EXPECT_NE(asked_[1].find("The program in the Program tab"), std::string::npos) << asked_[1];
    EXPECT_TRUE(IsProjectChanged());
    asked_.clear();
    programAnswer_ = platform::MsgNo;
    EXPECT_TRUE(ExitByKeys(form));
    EXPECT_EQ(asked_.size(), 2u);
}

// Every way the window closes asks about the edited program: the window's close button, the
// session's end, and a close while a project loads (held until the load has stopped). Cancel keeps
// the window and the program; Don't save closes.
TEST_F(ExitQuestions, EveryWayTheWindowClosesAsksAboutAnEditedProgram) {
    // A load that runs long enough to show its progress window (the demo's ends before it would).
    const std::string longProject = WriteLongLoadingProject(env_->Root() / "dense");
    ASSERT_FALSE(longProject.empty());
    const auto closeButton = [](TFormCNC& form) { form.windowHandle()->close(); };
    const struct {
        const char* name;
        std::function<void(TFormCNC&)> close;
        bool duringLoad;
    } ways[] = {
        {"the window's close button", closeButton, false},
        {"the session's end", [](TFormCNC&) { ASSERT_TRUE(platform::PostMainMessage(SysEndSession, 1, 0)); },
         false},
        {"the close button during a project load", closeButton, true},
    };
    for (const auto& way : ways) {
        for (const int answer : {int(platform::MsgCancel), int(platform::MsgNo)}) {
            SCOPED_TRACE(std::string(way.name) + (answer == platform::MsgNo ? ", Don't save" : ", Cancel"));
            asked_.clear();
            programAnswer_ = answer;
            TFormCNC form;
            QPlainTextEdit* memo = ShowWithProgram(form);
            ASSERT_NE(memo, nullptr);
            if (way.duringLoad) {
                bool closedLoading = false;
                DuringLoadProgress(&form, closedLoading, [&] { way.close(form); });
                EXPECT_FALSE(form.LoadProject(longProject, false, false));
                EXPECT_TRUE(closedLoading);
            } else {
                way.close(form);
            }
            const bool closes = answer == platform::MsgNo;
            PumpUntil([&] { return !asked_.empty() && form.isVisible() != closes; }, 5000);
            EXPECT_EQ(asked_.size(), 1u);
            if (!asked_.empty())
                EXPECT_NE(asked_[0].find("The program in the Program tab was changed"), std::string::npos)
                    << asked_[0];
            EXPECT_EQ(form.isVisible(), !closes);
            if (!closes) {
                EXPECT_EQ(memo->toPlainText().toStdString(), kProgram) << "the program stays";
                form.SetNoPrompt(true);
                form.close();
            }
            ClearProjectObjects();
        }
    }
}

// An opened project, files imported from another folder since: Exit > Yes offers the project's
// own file; the dialog's Save asks before it replaces it, and no second project is written. The
// dialog is answered by keys alone: Return on the name offered, or a name typed over it.
TEST_F(ExitQuestions, SaveOnExitOffersTheOpenedProjectsOwnFile) {
    const struct {
        const char* name;
        QString typed; // over the offered name before Return; empty: the offered name kept
        const char* written;
    } cases[] = {
        {"the offered name", {}, "Board.PNJ"},
        {"a name typed", QStringLiteral("Copy"), "Copy.PNJ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path projects = env_->Root() / "projects";
        const fs::path imports = env_->Root() / "imports";
        fs::remove_all(projects);
        fs::remove_all(imports);
        fs::create_directories(projects);
        fs::create_directories(imports);
        const fs::path project = projects / "Board.PNJ";
        {
            TFormCNC form;
            ASSERT_TRUE(form.ImportLayerFiles({VK_SOURCE_DIR "/data/demo/Demo.GKO"}));
            ASSERT_TRUE(SaveProjectFile(project.string(), false));
            form.SetNoPrompt(true);
            form.close();
        }
        ClearProjectObjects();
        fs::copy_file(VK_SOURCE_DIR "/data/demo/Demo.GTL", imports / "Demo.GTL");
        const auto sizeBefore = fs::file_size(project);

        TFormCNC form;
        Show(form);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(form.LoadProject(project.string(), false, false));
        ASSERT_TRUE(form.ImportLayerFiles({(imports / "Demo.GTL").string()}));
        ASSERT_EQ(CountProjectObjects(), 2);
        ASSERT_TRUE(IsProjectChanged());

        // Each window gets its keys once, sent from an event of its own: a key that opens the next
        // modal loop must not run inside the answerer's timer slot, which Qt does not enter again
        // until the slot returns, and "Y" again before the Yes button's animated click has fired
        // would start that click over.
        QString folder, offered;
        bool replaceAsked = false;
        std::vector<QPointer<QWidget>> answered;
        const auto answerOnce = [&](QWidget* modal, const QString& typed, Qt::Key key) {
            if (std::find(answered.begin(), answered.end(), modal) != answered.end())
                return;
            answered.emplace_back(modal);
            QTimer::singleShot(0, modal, [modal, typed, key] {
                QWidget* focus = QApplication::focusWidget();
                QWidget* target = focus != nullptr && modal->isAncestorOf(focus) ? focus : modal;
                if (!typed.isEmpty()) {
                    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
                    QTest::keyClicks(target, typed);
                }
                QTest::keyClick(target, key);
            });
        };
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (qobject_cast<QMessageBox*>(modal) != nullptr) {
                replaceAsked = true;
                answerOnce(modal, {}, Qt::Key_Y);
            } else if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog != nullptr) {
                if (folder.isEmpty()) {
                    folder = dialog->directory().absolutePath();
                    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    offered = edit != nullptr ? edit->text() : QString();
                }
                answerOnce(modal, c.typed, Qt::Key_Return);
            }
        });
        answerer.start(30);
        projectAnswer_ = platform::MsgYes;
        EXPECT_TRUE(ExitByKeys(form));
        answerer.stop();
        EXPECT_EQ(fs::path(folder.toStdString()), projects);
        EXPECT_EQ(offered, QStringLiteral("Board.PNJ"));
        const bool replacing = c.typed.isEmpty();
        EXPECT_EQ(replaceAsked, replacing);
        EXPECT_FALSE(fs::exists(imports / c.written)) << "no project beside the imports";
        ASSERT_TRUE(fs::exists(projects / c.written));
        EXPECT_NE(fs::file_size(projects / c.written), sizeBefore) << "the project with both layers";
        if (!replacing)
            EXPECT_EQ(fs::file_size(project), sizeBefore) << "the opened project's file is kept";
        ClearProjectObjects();
    }
}

} // namespace
