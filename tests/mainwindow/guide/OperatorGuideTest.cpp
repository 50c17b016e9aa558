// The operator's guides (docs/placing-the-demo.md, docs/milling-the-demo.md) walked as written, on
// a window of 1366 x 768 and the simulated machine: every control is found by the caption the
// guide names, must be on screen when the guide asks for it (scrolled to as an operator scrolls),
// and is clicked with the mouse. The camera is brought over a part with the chase mouse (Ctrl +
// right-click on the desk). The operator's actions are counted as they would be made: a click, a key, a wheel
// notch each once (a box's choice is two clicks, a scroll as many notches as it takes). With
// VK_GUIDE_SHOTS naming a folder, the window is saved there at each place the guide shows (8-bit
// palette PNGs).
#include "tests/mainwindow/DemoRunFixture.h"
#include "tests/mainwindow/ProgramEditorDriver.h"

#include "board/DeskGlobals.h"
#include "board/DrawLayer.h"
#include "board/ViewState.h"
#include "board/ViewTransform.h"
#include "forms/TFormFilterPNP.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/MachineApi.h"
#include "machine/link/PreStartup.h"
#include "machine/sim/SimController.h"
#include "machine/sim/SimDesk.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/GcodeCommands.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/VkCNCu.h"
#include "pnp/MountStates.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpMotion.h"
#include "pnp/PnpRunState.h"
#include "pnp/ReelStrip.h"
#include "vision/CameraConfig.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its pattern caches until the process ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

namespace {

namespace fs = std::filesystem;

const std::string DemoProgram = VK_SOURCE_DIR "/data/demo/Demo-isolation.nc";

// A caption as the operator reads it: "&&" is one ampersand, a single "&" marks a shortcut.
QString Shown(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    return text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

// The guide's screen, 1366 x 768, unless VK_SCREEN_SIZE asks for another ("1600x1000").
QSize GuideScreen() {
    int w = 1366, h = 768;
    if (const char* size = std::getenv("VK_SCREEN_SIZE"))
        std::sscanf(size, "%dx%d", &w, &h);
    return {w, h};
}

// Offscreen, the screen is the guide's, at 96 dpi, with windows without frames.
void EnsureGuideScreen() {
    if (QApplication::instance() != nullptr)
        return;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || std::string(platform) != "offscreen")
        return;
    static const std::string config = (fs::temp_directory_path() / "vk-guide-screen.json").string();
    std::ofstream(config)
        << R"({"windowFrameMargins": false, "screens": [{"name": "guide", "x": 0, "y": 0, "width": )"
        << GuideScreen().width() << R"(, "height": )" << GuideScreen().height()
        << R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    static std::string option = "offscreen:configfile=" + config;
    static int argc = 3;
    static char name[] = "operator_guide_tests";
    static char flag[] = "-platform";
    static char* argv[] = {name, flag, option.data(), nullptr};
    new QApplication(argc, argv);
}

class OperatorGuide : public DemoRunTest {
protected:
    void BeforeApplication() override { EnsureGuideScreen(); }
    void SetUp() override {
        DemoRunTest::SetUp();
        if (const char* dir = std::getenv("VK_GUIDE_SHOTS"))
            shots_ = dir;
    }

    // The one shown control with this caption.
    template <class T = QAbstractButton> T* Named(const QString& caption) {
        std::vector<T*> found;
        for (T* b : form_->findChildren<T*>())
            if (Shown(b->text()) == caption && b->isVisibleTo(form_.get()))
                found.push_back(b);
        EXPECT_EQ(found.size(), 1u) << caption.toStdString();
        return found.empty() ? nullptr : found.front();
    }

    // The wheel notches that move a scroll bar from one value to another.
    static int Notches(const QScrollBar* bar, int from) {
        const int perNotch = std::max(1, QApplication::wheelScrollLines() * bar->singleStep());
        return (std::abs(bar->value() - from) + perNotch - 1) / perNotch;
    }

    // Scrolled into the machine panel's view when it lies in it, as an operator scrolls to it;
    // then it must be on the window.
    void BringIntoView(QWidget* w) {
        auto* scroll = form_->findChild<QScrollArea*>("ScrollBoxCNC");
        if (scroll->widget()->isAncestorOf(w)) {
            const int x = scroll->horizontalScrollBar()->value(), y = scroll->verticalScrollBar()->value();
            scroll->ensureWidgetVisible(w, 0, 0);
            actions_ += Notches(scroll->horizontalScrollBar(), x) + Notches(scroll->verticalScrollBar(), y);
        }
        QCoreApplication::processEvents();
        const QRect onWindow(w->mapTo(form_.get(), QPoint()), w->size());
        EXPECT_TRUE(form_->rect().contains(onWindow)) << w->objectName().toStdString();
        EXPECT_FALSE(w->visibleRegion().isEmpty()) << w->objectName().toStdString();
    }

    // On the window without scrolling (the machine panel's fixed strip).
    bool OnScreenAsItStands(QWidget* w) {
        if (w == nullptr || !w->isVisible() || w->visibleRegion().isEmpty())
            return false;
        const QRect onWindow(w->mapTo(form_.get(), QPoint()), w->size());
        return form_->rect().contains(onWindow);
    }

    // Clicks the control of the caption once it is enabled.
    void Click(const QString& caption) {
        QAbstractButton* b = Named(caption);
        ASSERT_NE(b, nullptr) << caption.toStdString();
        ASSERT_TRUE(PumpUntil([&] {
            form_->UpdateControlStates(false);
            return b->isEnabled();
        })) << caption.toStdString();
        BringIntoView(b);
        QTest::mouseClick(b, Qt::LeftButton);
        ++actions_;
    }

    // A box's entry chosen: a click opens it, one more takes the entry.
    void Choose(QComboBox* box, int index) {
        BringIntoView(box);
        box->setCurrentIndex(index);
        actions_ += 2;
    }

    // A list's row clicked, the list wheeled to it first.
    void ClickRow(QAbstractItemView* view, const QModelIndex& row) {
        const int from = view->verticalScrollBar()->value();
        view->scrollTo(row);
        actions_ += Notches(view->verticalScrollBar(), from);
        view->setCurrentIndex(row);
        ++actions_;
    }

    void ChooseTab(const char* tabs, const QString& title) {
        auto* t = form_->findChild<QTabWidget*>(tabs);
        ASSERT_NE(t, nullptr);
        for (int i = 0; i < t->count(); ++i)
            if (Shown(t->tabText(i)) == title) {
                if (t->currentIndex() == i)
                    return;
                // The machine pages' tabs stand in a bar of their own above the scrolling panel.
                QTabBar* bar =
                    t->tabBar()->isVisible() ? t->tabBar() : form_->findChild<QTabBar*>("TabBarCNC");
                ASSERT_NE(bar, nullptr);
                BringIntoView(bar);
                t->setCurrentIndex(i);
                ++actions_;
                QCoreApplication::processEvents();
                return;
            }
        FAIL() << title.toStdString();
    }

    // The camera over a desk point with the chase mouse: the Motion group's Camera button once,
    // then Ctrl + right-click on the point in the desk view (the cursor readout names it).
    void ChaseCameraTo(double x, double y) {
        auto* camera = form_->findChild<QAbstractButton*>("TntSpeedButtonChaseCamera");
        ASSERT_NE(camera, nullptr);
        if (!camera->isChecked())
            Click("Camera");
        ASSERT_TRUE(camera->isChecked());
        auto* desk = form_->findChild<QWidget*>("BoardView");
        ASSERT_NE(desk, nullptr);
        const auto clientPoint = [&] {
            const ViewPoint at = DeskToClient(
                LiveViewState, MakeRotationFrame(ScreenRotationMode, desk->width(), desk->height()), x, y);
            return QPoint(int(std::lround(at.x)), int(std::lround(at.y)));
        };
        // Wheeled out with the cursor towards the point: each notch zooms out and centres the
        // point under the cursor.
        for (int i = 0; i < 12 && !desk->rect().adjusted(4, 4, -4, -4).contains(clientPoint()); ++i) {
            const QPoint to = clientPoint();
            const QPointF at(std::clamp(to.x(), 2, desk->width() - 3),
                             std::clamp(to.y(), 2, desk->height() - 3));
            QWheelEvent wheel(at, desk->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(desk, &wheel);
            ++actions_;
            QCoreApplication::processEvents();
        }
        const QPoint click = clientPoint();
        ASSERT_TRUE(desk->rect().contains(click)) << click.x() << ", " << click.y();
        BringIntoView(desk);
        QTest::mouseClick(desk, Qt::RightButton, Qt::ControlModifier, click);
        ++actions_;
        ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
        // Within a pixel of the desk view: the camera window shows the part.
        double cx = 0, cy = 0;
        GetCameraPositionInch(cx, cy);
        const double pixel = 1.0 / (ZoomPercent(LiveViewState) / 100.0 * 96.0);
        EXPECT_NEAR(cx, x, pixel);
        EXPECT_NEAR(cy, y, pixel);
    }

    void Shot(const char* name) {
        if (shots_.empty())
            return;
        QCoreApplication::processEvents();
        const QImage image =
            form_->grab().toImage().convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
        EXPECT_TRUE(image.save(QString::fromStdString((fs::path(shots_) / name).string())));
    }

    // Steps 1 to 5 of both guides: the window, the demo, machine mode, released, homed.
    void OpenAndHome() {
        form_ = std::make_unique<TFormCNC>();
        form_->resize(GuideScreen());
        form_->show();
        ASSERT_TRUE(form_->LoadProject(DemoProject, false, false));
        machine_.controller->SetDeskContact(true);
        desk_ = sim::LayDesk(*machine_.controller);
        machine_.controller->SetRealTime(true, 25.0);
        ASSERT_TRUE(PumpUntil([] { return IsMachineConnected(); }));
        Shot("01-window.png");
        Click("CNC Mode");
        ASSERT_TRUE(form_->MachineMode());
        // The safety controls stand outside the scrolling panel.
        for (const char* caption : {"EMERGENCY STOP", "Pause", "Stop"})
            EXPECT_TRUE(OnScreenAsItStands(Named(caption))) << caption;
        AnswerBoxes(1); // the homing question: No
        Click("EMERGENCY STOP");
        ASSERT_TRUE(PumpUntil([] { return !IsEmStop(); }));
        AnswerBoxes(0);
        Shot("02-machine-mode.png");
        BringIntoView(Named("Home XY"));
        Shot("03-home-xy.png");
        Click("Home XY");
        ASSERT_TRUE(PumpUntil([&] { return SimIdle() && Machine().homed && Machine().zReferenceKnown; }));
        machineBoxes_.clear();
    }

    // The operator's actions so far: the boxes answered are a click each.
    int Actions() const { return actions_ + boxesAnswered_; }

    std::unique_ptr<TFormCNC> form_;
    sim::DeskParts desk_;
    std::string shots_;
    int actions_ = 0;
};

// docs/placing-the-demo.md: the nozzle calibrated on the test component, then every group of both
// sides placed from the reel, the strip taught once: each run marks the pockets it empties, so the
// next run starts on the next full pocket without a pocket marked by hand.
TEST_F(OperatorGuide, PlacingTheDemoBoard) {
    OpenAndHome();
    if (HasFatalFailure())
        return;
    // No pocket is marked by hand: the runs mark the pockets they empty.
    int toggled = 0;
    QObject::connect(form_->findChild<QAbstractButton*>("TntSpeedButtonToggleComponent"),
                     &QAbstractButton::clicked, [&toggled] { ++toggled; });
    Click("Video");
    ASSERT_TRUE(PumpUntil([] { return VideoWindow && VideoWindow->PaintVideoView(); }));

    // The nozzle calibration over the test component (where the homing left it on the desk).
    for (const sim::SimPart& part : machine_.controller->Parts())
        if (part.id == desk_.testPart)
            ChaseCameraTo(part.xInch, part.yInch);
    if (HasFatalFailure())
        return;
    if (!shots_.empty()) {
        // The readouts and the camera window catch up with the move before the picture.
        QElapsedTimer settle;
        settle.start();
        PumpUntil([&] { return settle.elapsed() > 1500; });
    }
    Shot("04-chase-to-the-test-component.png");
    ChooseTab("PageControlCNC", "Pick & Place");
    BringIntoView(Named("Calibrate"));
    Shot("05-calibrate.png");
    AnswerBoxes(1); // no bottom-camera step
    Click("Calibrate");
    ASSERT_TRUE(PumpUntil([] { return !IsMachineOperationActive(); }, 300000));
    AnswerBoxes(0);
    ASSERT_TRUE(JCPS.valid) << "the calibration ended without a result";
    ASSERT_EQ(machineBoxes_, std::vector<std::string>{"VkPNP -> Bottom Camera!"});
    machineBoxes_.clear();
    form_->UpdateControlStates(false);
    const QString checklist = form_->findChild<QLabel*>("TntLabelWarnings")->text();
    EXPECT_FALSE(checklist.contains("Needed for a run")) << checklist.toStdString();

    // The reel: the camera over its first part, the reel-type mode and the reel type "1206".
    double reelX = 0, reelY = 0;
    for (const sim::SimPart& part : machine_.controller->Parts())
        if (part.id == desk_.reel.front()) {
            reelX = part.xInch;
            reelY = part.yInch;
        }
    ChaseCameraTo(reelX, reelY);
    if (HasFatalFailure())
        return;
    Click("Reel-type");
    ASSERT_EQ(PnpMode, 2);
    auto* types = form_->findChild<QComboBox*>("ComboBoxReelType");
    BringIntoView(types);
    const int type = types->findText("1206");
    ASSERT_GE(type, 0);
    Choose(types, type);
    ASSERT_NE(form_->CurrentReelStrip(), nullptr);
    Click("Set 1");
    EXPECT_TRUE(form_->LastPopup().contains("first pocket")) << form_->LastPopup().toStdString();
    {
        // The desk view shows the strip where it was taught.
        double x = 0, y = 0;
        GetCameraPositionInch(x, y);
        auto* desk = form_->findChild<QWidget*>("BoardView");
        const ViewPoint at = DeskToClient(
            LiveViewState, MakeRotationFrame(ScreenRotationMode, desk->width(), desk->height()), x, y);
        EXPECT_TRUE(desk->rect().contains(int(at.x), int(at.y))) << at.x << ", " << at.y;
    }
    QCheckBox* preview = Named<QCheckBox>("Preview");
    ASSERT_NE(preview, nullptr);
    BringIntoView(preview);
    QTest::mouseClick(preview, Qt::LeftButton, {}, QPoint(6, preview->height() / 2));
    ++actions_;
    ASSERT_FALSE(preview->isChecked());
    ASSERT_TRUE(DirectMode);
    BringIntoView(Named("Set 1"));
    Shot("06-reel-mode.png");

    TFormFilterPNP& panel = *form_->FormFilterPNP;
    auto* groups = panel.findChild<QTreeWidget*>("ListBoxCommentFootPrint");
    auto* designators = panel.findChild<QListWidget*>("ListBoxDesignator");
    auto* side = panel.findChild<QComboBox*>("TntComboBoxLayer");
    ASSERT_TRUE(groups != nullptr && designators != nullptr && side != nullptr);
    // The component panel and the run buttons stand on the screen together, once the panel is
    // wheeled down from the page's tabs to the designator list's first row.
    BringIntoView(Named("Run reel-type"));
    {
        auto* scroll = form_->findChild<QScrollArea*>("ScrollBoxCNC");
        const QRect row = designators->visualRect(designators->model()->index(0, 0));
        const QPoint at = designators->viewport()->mapTo(scroll->widget(), row.center());
        const int from = scroll->verticalScrollBar()->value();
        scroll->ensureVisible(at.x(), at.y(), 0, row.height());
        actions_ += Notches(scroll->verticalScrollBar(), from);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(OnScreenAsItStands(Named("Run reel-type")));
    const auto rowShown = [&](QAbstractItemView* view, const QModelIndex& row) {
        const QRect r = view->visualRect(row).translated(view->viewport()->mapTo(form_.get(), QPoint()));
        return view->viewport()->rect().contains(view->visualRect(row)) && form_->rect().contains(r);
    };
    EXPECT_TRUE(rowShown(groups, groups->model()->index(0, 0)));
    EXPECT_TRUE(rowShown(designators, designators->model()->index(0, 0)));

    int placed = 0;
    double x = 0, y = 0, angle = 0;
    bool runShot = false;
    for (const int sideIndex : {0, 1}) {
        if (side->currentIndex() != sideIndex)
            Choose(side, sideIndex);
        for (int g = 0; g < groups->topLevelItemCount(); ++g) {
            // The group, then its first designator, as clicked in the panel's lists.
            const QModelIndex group = groups->indexFromItem(groups->topLevelItem(g));
            groups->scrollTo(group);
            ASSERT_TRUE(rowShown(groups, group));
            ClickRow(groups, group);
            if (designators->count() == 0)
                continue;
            SCOPED_TRACE(designators->item(0)->text().toStdString());
            const QModelIndex first = designators->model()->index(0, 0);
            designators->scrollTo(first);
            ASSERT_TRUE(rowShown(designators, first));
            ClickRow(designators, first);
            const int parts = designators->count();
            if (placed == 0) {
                form_->UpdateControlStates(false);
                Shot("07-group-and-run-buttons.png");
            }
            Click("Run reel-type");
            ASSERT_NE(PnpRun.ReelRun.Step, 0) << "the run started";
            // While it runs the stops stand on the screen.
            for (const char* caption : {"EMERGENCY STOP", "Pause", "Stop P&P"})
                EXPECT_TRUE(OnScreenAsItStands(Named(caption))) << caption;
            if (!runShot) {
                Shot("08-running.png");
                runShot = true;
            }
            ASSERT_TRUE(PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 300000));
            ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
            placed += parts;
            // The run marked the pockets it emptied: as many as it placed.
            EXPECT_EQ(form_->CurrentReelStrip()->GetFreePocket(0, x, y, angle), placed);
            if (placed == parts)
                Shot("09-pocket-marked.png");
        }
    }
    EXPECT_EQ(placed, 23);
    // Both sides placed, as the component panel counts them.
    EXPECT_EQ(panel.findChild<QLabel*>("TntLabelPlaced")->text().toStdString(),
              "Placed: top 20/20, 0 left; bottom 3/3, 0 left");
    // The operator's clicks and wheel notches for the whole guide go with the result.
    RecordProperty("actions", Actions());
    EXPECT_LE(Actions(), 120);
    EXPECT_EQ(toggled, 0);
    EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
    // Every part of the reel taken went onto the board once; every component is marked mounted.
    int onBoard = 0;
    for (const sim::SimPart& p : machine_.controller->Parts())
        if (p.id != desk_.testPart) {
            EXPECT_LE(p.timesPlaced, 1) << p.id;
            onBoard += p.timesPlaced;
        }
    EXPECT_EQ(onBoard, 23);
    const std::string states = MountStateText();
    size_t mounted = 0;
    for (size_t at = states.find(",S{M},"); at != std::string::npos; at = states.find(",S{M},", at + 1))
        ++mounted;
    EXPECT_EQ(mounted, 23u) << states;
    // The desk fitted again shows the side just placed.
    Click("Fit");
    Shot("10-placed.png");
    form_->SetNoPrompt(true);
    form_->close();
    form_->close();
}

// docs/milling-the-demo.md: the isolation program pasted into the Program tab and run from its
// first line; stopped in the middle with EMERGENCY STOP, the comment line at its top deleted, and
// taken up again from the line it stopped in, after the homing the run asks for, to its end.
TEST_F(OperatorGuide, MillingTheDemoBoard) {
    OpenAndHome();
    if (HasFatalFailure())
        return;
    std::ifstream in(DemoProgram, std::ios::binary);
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    QApplication::clipboard()->setText(QString::fromStdString(text.str()));
    ChooseTab("PageControlConsole", "Program");
    auto* memo = form_->findChild<QPlainTextEdit*>("MemoG");
    ASSERT_NE(memo, nullptr);
    BringIntoView(memo);
    const auto menuItem = [&](const QString& caption) -> QAction* {
        form_->TntPopupMenuMemoGPopup();
        for (QAction* a : form_->TntPopupMenuMemoG->actions())
            if (Shown(a->text()) == caption)
                return a;
        ADD_FAILURE() << caption.toStdString();
        return nullptr;
    };
    QAction* paste = menuItem("Paste");
    ASSERT_TRUE(paste != nullptr && paste->isEnabled());
    paste->trigger();
    ASSERT_GT(memo->blockCount(), 1000);
    QTextCursor caret = memo->textCursor();
    caret.setPosition(0);
    memo->setTextCursor(caret);
    Shot("11-program-pasted.png");
    QAction* compile = menuItem("Compile G code");
    ASSERT_TRUE(compile != nullptr && compile->isEnabled());
    compile->trigger();
    QAction* run = menuItem("Run from Cursor");
    ASSERT_TRUE(run != nullptr && run->isEnabled());
    run->trigger();
    ASSERT_TRUE(RunFlags().started.load());
    ASSERT_TRUE(
        PumpUntil([] { return RunFlags().lastExecutedLine.load() > 300 || RunFlags().finished.load(); }));
    for (const char* caption : {"EMERGENCY STOP", "Pause", "Stop"})
        EXPECT_TRUE(OnScreenAsItStands(Named(caption))) << caption;
    Shot("12-milling.png");

    // Paused, a line two ahead typed into: the editor keeps the program the run cuts and says so.
    Click("Pause");
    ASSERT_TRUE(PumpUntil([&] { return Machine().paused && memo->isEnabled(); }));
    const QString shown = memo->toPlainText();
    ClickEditorLine(memo, RunFlags().resumeLine + 2);
    QTest::keyClick(memo, Qt::Key_End);
    QTest::keyClick(memo, Qt::Key_Backspace);
    actions_ += 3;
    EXPECT_EQ(memo->toPlainText(), shown);
    EXPECT_TRUE(form_->StatusPanelText(7).startsWith("The program is running: it cannot be edited"))
        << form_->StatusPanelText(7).toStdString();
    Click("Pause");
    ASSERT_TRUE(PumpUntil([] { return !Machine().paused; }));

    // Stopped in the middle; released, the homing declined: the checklist asks for it.
    Click("EMERGENCY STOP");
    ASSERT_TRUE(PumpUntil([] { return RunFlags().finished.load(); }));
    ASSERT_TRUE(PumpUntil([] { return !IsProgramRunning(); }));
    EXPECT_FALSE(RunFlags().completed.load());
    const int32_t resume = RunFlags().resumeLine;
    const QString resumeText = memo->document()->findBlockByNumber(resume).text();
    AnswerBoxes(1);
    Click("EMERGENCY STOP");
    ASSERT_TRUE(PumpUntil([] { return !IsEmStop(); }));
    EXPECT_EQ(machineBoxes_, std::vector<std::string>{"VkPNP -> Warning!"});
    machineBoxes_.clear();
    ASSERT_FALSE(Machine().homed);
    auto* checklist = form_->findChild<QLabel*>("TntLabelWarnings");
    ASSERT_TRUE(PumpUntil([&] {
        form_->UpdateControlStates(false);
        return checklist->text().startsWith("Needed for a run:\n1. Home the machine!");
    })) << checklist->text().toStdString();

    // The comment line at the top deleted as an operator does it: the caret there, the line
    // selected with Shift+Down, Delete.
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(memo, Qt::Key_Delete);
    ASSERT_TRUE(memo->document()->firstBlock().text().startsWith("G21"));
    QAction* gotoLast = menuItem("Goto Last Executed Line");
    ASSERT_TRUE(gotoLast != nullptr && gotoLast->isEnabled());
    gotoLast->trigger();
    const QTextBlock caretLine = memo->document()->findBlock(memo->textCursor().position());
    EXPECT_EQ(caretLine.blockNumber(), resume - 1);
    EXPECT_EQ(caretLine.text(), resumeText);

    // Not homed, the run does not start; the homing it offers lets it go on from the caret line.
    run = menuItem("Run from Cursor");
    ASSERT_TRUE(run != nullptr && run->isEnabled());
    run->trigger();
    EXPECT_FALSE(IsProgramRunning());
    EXPECT_EQ(machineBoxes_, std::vector<std::string>{"VkPNP -> Warning!"});
    AnswerBoxes(0);
    run = menuItem("Run from Cursor");
    run->trigger();
    ASSERT_TRUE(Machine().homed);
    ASSERT_TRUE(RunFlags().started.load());
    EXPECT_EQ(RunFlags().runFromLine.load(), resume - 1);
    ASSERT_TRUE(PumpUntil([] { return RunFlags().finished.load(); }, 300000)) << RunFlags().lastExecutedLine;
    EXPECT_TRUE(RunFlags().completed.load());
    ASSERT_TRUE(PumpUntil([&] {
        const sim::SimSnapshot s = machine_.controller->Snapshot();
        return !s.moving && s.queuedItems == 0;
    }));
    EXPECT_GT(RunFlags().lastExecutedLine.load(), 1500);
    machineBoxes_.clear();
    auto* bar = form_->findChild<QWidget*>("ProgressBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return bar->property("value").toInt() == 100; }));
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    Shot("13-milled.png");
    form_->SetNoPrompt(true);
    form_->close();
    form_->close();
}

} // namespace
