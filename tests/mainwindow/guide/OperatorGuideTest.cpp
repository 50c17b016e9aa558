// The operator's guides (docs/placing-the-demo.md, docs/milling-the-demo.md) walked as written, on
// a window of 1366 x 768 and the simulated machine: every control is found by the caption the
// guide names, must be on screen when the guide asks for it (scrolled to as an operator scrolls),
// and is clicked with the mouse. The camera is brought over a part with the chase mouse (Ctrl +
// right-click on the desk). The operator's actions are counted as they would be made: a click, a key, a wheel
// notch each once (a box's choice is two clicks, a scroll as many notches as it takes). With
// VK_GUIDE_SHOTS naming a folder, the window is saved there at each place the guide shows (8-bit
// palette PNGs).
#include "tests/mainwindow/DemoJobFixture.h"
#include "tests/mainwindow/ProgramEditorDriver.h"

#include "base/Settings.h"

#include "board/DeskGlobals.h"
#include "board/DrawLayer.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "board/ViewTransform.h"
#include "forms/TFormFilterPNP.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/MachineApi.h"
#include "machine/link/PreStartup.h"
#include "machine/sim/SimController.h"
#include "machine/sim/SimDesk.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/DispenserSetup.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/GcodeCommands.h"
#include "mainwindow/HandOver.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/VkCNCu.h"
#include "pnp/DispenserTools.h"
#include "pnp/MountStates.h"
#include "pnp/PickPlace.h"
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
#include <QSpontaneKeyEvent>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The camera's point over free desk right of the demo board, where the wizard's test dots go, inch.
constexpr double kGuideTestAreaX = 3.0, kGuideTestAreaY = 1.0;

// A stencil opening of the demo's top paste layer: centre and size, mm on the board.
struct PasteOpening {
    double x = 0, y = 0, w = 0, h = 0;
};

// The flashes of data/demo/Demo.GTP (rectangles, 4.6 mm coordinates, as the demo's generator
// writes them), read here from the file.
std::vector<PasteOpening> DemoTopPaste() {
    std::ifstream in(VK_SOURCE_DIR "/data/demo/Demo.GTP");
    std::map<int, std::pair<double, double>> apertures;
    std::pair<double, double> size;
    std::vector<PasteOpening> out;
    for (std::string line; std::getline(in, line);) {
        int code = 0;
        double w = 0, h = 0;
        long long x = 0, y = 0;
        if (std::sscanf(line.c_str(), "%%ADD%dR,%lfX%lf*%%", &code, &w, &h) == 3)
            apertures[code] = {w, h};
        else if (std::sscanf(line.c_str(), "D%d*", &code) == 1 && code >= 10)
            size = apertures[code];
        else if (std::sscanf(line.c_str(), "X%lldY%lldD03*", &x, &y) == 2)
            out.push_back({x / 1e6, y / 1e6, size.first, size.second});
    }
    return out;
}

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

    // The one shown control with this caption in the window (the main window unless named).
    template <class T = QAbstractButton> T* Named(const QString& caption, QWidget* window = nullptr) {
        if (window == nullptr)
            window = form_.get();
        std::vector<T*> found;
        for (T* b : window->findChildren<T*>())
            if (Shown(b->text()) == caption && b->window() == window && b->isVisibleTo(window))
                found.push_back(b);
        EXPECT_EQ(found.size(), 1u) << caption.toStdString();
        return found.empty() ? nullptr : found.front();
    }

    // The operator's own pause between two actions: the window follows the last one on its own
    // (its timer runs meanwhile); the test only lets the events run.
    static void Pause(int ms = 250) { Pump(ms); }

    // Each event the operator makes is one action: a button pressed and let go, a wheel notch, a key.
    // The desktop makes the window under a click, and the one a closed menu or box belonged to,
    // the active one again; the offscreen platform leaves none active after a popup closes.
    static void Activate(QWidget* top) {
        if (QApplication::activeWindow() == top || (top->windowFlags() & Qt::Popup) == Qt::Popup)
            return;
        PumpUntil(
            [top] {
                if (QApplication::activeWindow() == top)
                    return true;
                top->activateWindow();
                return false;
            },
            2000);
    }

    void ClickAt(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton,
                 Qt::KeyboardModifiers modifiers = {}) {
        // The click lands on whatever the window (or the open list) shows there.
        QWidget* top = w->window();
        Activate(top);
        const QPoint onWindow = w->mapTo(top, at);
        QWidget* hit = top->childAt(onWindow);
        ASSERT_TRUE(hit == w || (hit != nullptr && w->isAncestorOf(hit)))
            << w->objectName().toStdString() << " is covered by "
            << (hit != nullptr ? hit->objectName().toStdString() : std::string("nothing"));
        QTest::mouseClick(hit, button, modifiers, hit->mapFrom(top, onWindow));
        ++actions_;
    }
    // A notch of the wheel with the mouse at the widget's point: the window gives it to the widget
    // it shows there, which passes on what it does not take (a list scrolls itself first).
    void Wheel(QWidget* w, QPointF at, int notches) {
        QWidget* top = w->window();
        QWheelEvent wheel(w->mapTo(top, at), w->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // From the desktop, as a real wheel's: only such a one is passed on to the parents.
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::sendEvent(top->windowHandle(), &wheel);
        ++actions_;
        QCoreApplication::processEvents();
    }
    // A key goes where the focus is, which must be the widget the guide types into.
    void Key(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        ASSERT_EQ(QApplication::focusWidget(), w) << w->objectName().toStdString();
        QTest::keyClick(w, key, modifiers);
        ++actions_;
    }

    // Wheels a scrolling view until the rectangle (in its viewport) is shown whole, or its top when
    // it is taller than the view; the mouse rests on `under` at `at` (a list: its viewport's right
    // edge).
    void WheelUntilShown(QAbstractScrollArea* area, const std::function<QRect()>& rect,
                         QWidget* under = nullptr, QPointF at = QPointF(-1, -1)) {
        QScrollBar* bar = area->verticalScrollBar();
        if (under == nullptr) {
            under = area->viewport();
            at = QPointF(under->width() - 2, under->height() / 2.0);
        }
        for (int i = 0; i < 100; ++i) {
            const QRect view = area->viewport()->rect(), r = rect();
            int toward = 0;
            if (r.top() < view.top())
                toward = 1;
            else if (r.bottom() > view.bottom() && r.height() <= view.height())
                toward = -1;
            else if (r.top() > view.bottom())
                toward = -1;
            if (toward == 0)
                return;
            const int before = bar->value();
            Wheel(under, at, toward);
            if (bar->value() == before)
                return;
        }
    }

    // The machine panel wheeled as the guides say: with the mouse on its scroll bar (over the
    // component panel's lists the wheel scrolls the list).
    void WheelPanelUntilShown(const std::function<QRect()>& rect) {
        auto* scroll = form_->findChild<QScrollArea*>("ScrollBoxCNC");
        QScrollBar* bar = scroll->verticalScrollBar();
        WheelUntilShown(scroll, rect, bar, QPointF(bar->rect().center()));
    }

    // Wheeled into the machine panel's view when it lies in it, as an operator scrolls to it;
    // then it must be on the window.
    void BringIntoView(QWidget* w) {
        auto* scroll = form_->findChild<QScrollArea*>("ScrollBoxCNC");
        if (scroll->widget()->isAncestorOf(w))
            WheelPanelUntilShown([&] { return QRect(w->mapTo(scroll->viewport(), QPoint()), w->size()); });
        QCoreApplication::processEvents();
        QWidget* top = w->window();
        const QRect onWindow(w->mapTo(top, QPoint()), w->size());
        EXPECT_TRUE(top->rect().contains(onWindow)) << w->objectName().toStdString();
        EXPECT_FALSE(w->visibleRegion().isEmpty()) << w->objectName().toStdString();
    }

    // On the window without scrolling (the machine panel's fixed strip).
    bool OnScreenAsItStands(QWidget* w) {
        if (w == nullptr || !w->isVisible() || w->visibleRegion().isEmpty())
            return false;
        const QRect onWindow(w->mapTo(form_.get(), QPoint()), w->size());
        return form_->rect().contains(onWindow);
    }

    // Clicks the control of the caption in the window (the main window unless named); a grey one
    // fails the walk with what its tooltip says.
    void Click(const QString& caption, QWidget* window = nullptr) {
        QAbstractButton* b = Named(caption, window);
        ASSERT_NE(b, nullptr) << caption.toStdString();
        BringIntoView(b);
        Pause();
        ASSERT_TRUE(b->isEnabled()) << "\"" << caption.toStdString()
                                    << "\" is grey: " << b->toolTip().toStdString();
        ClickAt(b, b->rect().center());
    }

    // A box's entry chosen: a click opens it, one more takes the entry in its list.
    void Choose(QComboBox* box, int index) {
        BringIntoView(box);
        ASSERT_TRUE(box->isEnabled()) << box->objectName().toStdString();
        ClickAt(box, box->rect().center());
        QAbstractItemView* list = box->view();
        ASSERT_TRUE(PumpUntil([&] { return list->isVisible(); })) << box->objectName().toStdString();
        // The list takes no click in the moment it opens.
        Pause(QApplication::doubleClickInterval() + 50);
        ClickRow(list, box->model()->index(index, box->modelColumn()));
        ASSERT_TRUE(PumpUntil([&] { return !list->isVisible(); }));
        ASSERT_EQ(box->currentIndex(), index) << box->objectName().toStdString();
    }

    // A list's row clicked where it shows, the list wheeled to it first.
    void ClickRow(QAbstractItemView* view, const QModelIndex& row) {
        // The list as the operator sees it: laid out after its last change.
        Pause(150);
        ASSERT_FALSE(view->visualRect(row).isEmpty()) << row.data().toString().toStdString();
        WheelUntilShown(view, [&] { return view->visualRect(row); });
        const QRect r = view->visualRect(row);
        ASSERT_TRUE(view->viewport()->rect().contains(r.center())) << row.data().toString().toStdString();
        QTest::mouseMove(view->viewport(), r.center());
        ClickAt(view->viewport(), r.center());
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
                ClickAt(bar, bar->tabRect(i).center());
                QCoreApplication::processEvents();
                ASSERT_EQ(t->currentIndex(), i) << title.toStdString();
                return;
            }
        FAIL() << title.toStdString();
    }

    // Right-clicks the widget's point (the window then asks for its menu) and clicks the menu's
    // item of the caption, which must not be grey.
    void MenuItem(QWidget* w, QPoint at, const QString& caption) {
        ClickAt(w, at, Qt::RightButton);
        bool shown = false, enabled = false;
        QTimer::singleShot(0, [&] {
            PumpUntil([] { return QApplication::activePopupWidget() != nullptr; }, 5000);
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr)
                return;
            shown = true;
            for (QAction* a : menu->actions())
                if (Shown(a->text()) == caption && a->isVisible()) {
                    enabled = a->isEnabled();
                    if (enabled) {
                        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                        ++actions_;
                        return;
                    }
                }
            menu->close();
        });
        QContextMenuEvent menuAsked(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &menuAsked);
        QCoreApplication::processEvents();
        Activate(w->window());
        ASSERT_TRUE(shown) << "no menu on the right button";
        ASSERT_TRUE(enabled) << "\"" << caption.toStdString() << "\" is not offered";
    }

    // The camera over a desk point with the chase mouse: the Motion group's Camera button once,
    // then Ctrl + right-click on the point in the desk view (the cursor readout names it).
    // zoomIn: wheel notches towards the point once it is in view, for a finer aim.
    void ChaseCameraTo(double x, double y, int zoomIn = 0) {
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
        // Wheeled out with the cursor at the edge nearest the point: each notch zooms out about
        // the cursor and brings the point nearer to it.
        for (int i = 0; i < 12 && !desk->rect().adjusted(4, 4, -4, -4).contains(clientPoint()); ++i) {
            const QPoint to = clientPoint();
            const QPointF at(std::clamp(to.x(), 2, desk->width() - 3),
                             std::clamp(to.y(), 2, desk->height() - 3));
            const double zoom = ZoomPercent(LiveViewState);
            Wheel(desk, at, -1);
            if (ZoomPercent(LiveViewState) == zoom)
                break; // the widest zoom
        }
        // Still outside at the widest zoom: the desk dragged with the left button (one action, as
        // a hand pulls it) brings the point in.
        for (int i = 0; i < 4 && !desk->rect().adjusted(4, 4, -4, -4).contains(clientPoint()); ++i) {
            const QPoint to = clientPoint(), mid = desk->rect().center();
            const QPoint by(std::clamp(mid.x() - to.x(), -mid.x() + 8, mid.x() - 8),
                            std::clamp(mid.y() - to.y(), -mid.y() + 8, mid.y() - 8));
            QTest::mousePress(desk, Qt::LeftButton, {}, mid);
            QTest::mouseMove(desk, mid + by / 2);
            QTest::mouseMove(desk, mid + by);
            QTest::mouseRelease(desk, Qt::LeftButton, {}, mid + by);
            ++actions_;
            QCoreApplication::processEvents();
        }
        for (int i = 0; i < zoomIn; ++i)
            Wheel(desk, QPointF(clientPoint()), 1);
        // The hand aims at the point as the desk view shows it once the window has come to rest.
        BringIntoView(desk);
        Activate(desk->window());
        Pause();
        const QPoint click = clientPoint();
        ASSERT_TRUE(desk->rect().contains(click)) << click.x() << ", " << click.y();
        ClickAt(desk, click, Qt::RightButton, Qt::ControlModifier);
        ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
        // Within a pixel of the desk view: the camera window shows the part.
        double cx = 0, cy = 0;
        GetCameraPositionInch(cx, cy);
        const double pixel = 1.0 / (ZoomPercent(LiveViewState) / 100.0 * 96.0);
        EXPECT_NEAR(cx, x, pixel);
        EXPECT_NEAR(cy, y, pixel);
    }

    // The window (the main window unless named) saved as the guide's picture of that name.
    void Shot(const char* name, QWidget* window = nullptr) {
        if (shots_.empty())
            return;
        QCoreApplication::processEvents();
        const QImage image = (window != nullptr ? window : form_.get())
                                 ->grab()
                                 .toImage()
                                 .convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
        EXPECT_TRUE(image.save(QString::fromStdString((fs::path(shots_) / name).string())));
    }

    // Steps 1 to 5 of both guides: the window, the demo, machine mode, released, homed.
    void OpenAndHome() {
        // Started with the demo named on the command line.
        ProjectFileToOpen = DemoProject;
        form_ = std::make_unique<TFormCNC>();
        ProjectFileToOpen.clear();
        form_->resize(GuideScreen());
        form_->show();
        // The operator's window is the active one, as the desktop makes it on the first click.
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
        ASSERT_TRUE(PumpUntil([&] { return form_->windowTitle().contains("Demo.PNJ"); }));
        machine_.controller->SetDeskContact(true);
        desk_ = sim::LayDesk(*machine_.controller);
        sim::FitDispenser(*machine_.controller);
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
        {
            // The checklist band shows whole lines: none cut at its foot.
            auto* band = form_->findChild<QScrollArea*>("ScrollBoxWarnings");
            auto* label = form_->findChild<QLabel*>("TntLabelWarnings");
            ASSERT_TRUE(PumpUntil([&] { return band->isVisible() && !label->text().isEmpty(); }));
            const int line = label->fontMetrics().lineSpacing();
            EXPECT_GE(band->viewport()->height(), 3 * line);
            EXPECT_EQ(band->viewport()->height() % line, 0) << band->viewport()->height() << " / " << line;
        }
        Shot("02-machine-mode.png");
        BringIntoView(Named("Home XY"));
        Shot("03-home-xy.png");
        Click("Home XY");
        ASSERT_TRUE(PumpUntil([&] { return SimIdle() && Machine().homed && Machine().zReferenceKnown; }));
        machineBoxes_.clear();
    }

    // The component panel's lists: the groups, the designators of the group chosen, the side shown.
    struct Lists {
        QTreeWidget* groups;
        QListWidget* designators;
        QComboBox* side;
    };
    static Lists ComponentLists(const TFormFilterPNP& panel) {
        return {panel.findChild<QTreeWidget*>("ListBoxCommentFootPrint"),
                panel.findChild<QListWidget*>("ListBoxDesignator"),
                panel.findChild<QComboBox*>("TntComboBoxLayer")};
    }

    // Steps 5 to 12 of the placing guide: the cameras on, the nozzle calibrated on the test
    // component, the reel strip taught at its first part and the preview off. The hand lands
    // (besideX, besideY) inch from the part; where that lies beyond half a pocket pitch (seen
    // false) Set 1 sees no part and leaves the strip where choosing the type laid it.
    void TeachTheReel(double besideX = 0.028, double besideY = -0.024, bool seen = true, int zoomIn = 0) {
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
        // The checklist follows on its own.
        Pause();
        const QString checklist = form_->findChild<QLabel*>("TntLabelWarnings")->text();
        EXPECT_FALSE(checklist.contains("Needed for a run")) << checklist.toStdString();

        // The reel: the camera over its first part, the reel-type mode and the reel type "1206".
        double reelX = 0, reelY = 0;
        for (const sim::SimPart& part : machine_.controller->Parts())
            if (part.id == desk_.reel.front()) {
                reelX = part.xInch;
                reelY = part.yInch;
            }
        // By default the hand lands 0.7 mm beside the part, as the desk view's pixel nearest it at
        // 30 % zoom reads: Set 1 puts the pocket on the part the camera sees.
        ChaseCameraTo(reelX + besideX, reelY + besideY, zoomIn);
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
        double laidX = 0, laidY = 0;
        ASSERT_TRUE(form_->CurrentReelStrip()->GetPocketPosition(0, laidX, laidY));
        Click("Set 1");
        if (!seen) {
            EXPECT_EQ(form_->LastPopup().toStdString(),
                      " Set 1: the camera sees no part here - the strip is not taught ");
            double x = 0, y = 0;
            ASSERT_TRUE(form_->CurrentReelStrip()->GetPocketPosition(0, x, y));
            EXPECT_DOUBLE_EQ(x, laidX);
            EXPECT_DOUBLE_EQ(y, laidY);
        } else {
            const std::string said = form_->LastPopup().toStdString();
            double x = 0, y = 0;
            ASSERT_EQ(
                std::sscanf(said.c_str(), " Set 1: the strip's first pocket is at X %lf, Y %lf in", &x, &y),
                2)
                << said;
            EXPECT_NEAR(x, reelX, 0.002) << said;
            EXPECT_NEAR(y, reelY, 0.002) << said;
        }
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
        ClickAt(preview, QPoint(6, preview->height() / 2));
        ASSERT_FALSE(preview->isChecked());
        ASSERT_TRUE(DirectMode);
        BringIntoView(Named("Set 1"));
        Shot("06-reel-mode.png");
    }

    // The desk's parts laid again as the operator's hand leaves them: change may move a part's
    // spec, or return false to take the part away. The simulator numbers the parts afresh.
    void LayPartsAgain(const std::function<bool(const sim::SimPart&, sim::SimPartSpec&)>& change) {
        const std::vector<sim::SimPart> before = machine_.controller->Parts();
        machine_.controller->ClearParts();
        for (const sim::SimPart& p : before) {
            sim::SimPartSpec spec;
            spec.xInch = p.xInch;
            spec.yInch = p.yInch;
            spec.angleDeg = p.angleDeg;
            spec.lengthInch = p.lengthInch;
            spec.widthInch = p.widthInch;
            spec.heightInch = p.heightInch;
            spec.terminalInch = p.terminalInch;
            if (change(p, spec))
                machine_.controller->AddPart(spec);
        }
    }

    // The run buttons wheeled into view and the top side chosen in the component panel.
    void ShowTopSideWithTheRuns(QComboBox* side) {
        BringIntoView(Named("Run reel-type"));
        if (side->currentIndex() != 0)
            Choose(side, 0);
    }

    // Steps 1 to 12 of the placing guide, TeachTheReel's arguments passed on.
    void OpenAndTeach(double besideX = 0.028, double besideY = -0.024, bool seen = true, int zoomIn = 0) {
        OpenAndHome();
        if (!HasFatalFailure())
            TeachTheReel(besideX, besideY, seen, zoomIn);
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
    TeachTheReel();
    if (HasFatalFailure())
        return;

    TFormFilterPNP& panel = *form_->FormFilterPNP;
    const auto [groups, designators, side] = ComponentLists(panel);
    ASSERT_TRUE(groups != nullptr && designators != nullptr && side != nullptr);
    // The component panel and the run buttons stand on the screen together, once the panel is
    // wheeled down from the page's tabs to the designator list's first row.
    BringIntoView(Named("Run reel-type"));
    {
        auto* scroll = form_->findChild<QScrollArea*>("ScrollBoxCNC");
        WheelPanelUntilShown([&] {
            const QRect row = designators->visualRect(designators->model()->index(0, 0));
            return row.translated(designators->viewport()->mapTo(scroll->viewport(), QPoint()));
        });
    }
    EXPECT_TRUE(OnScreenAsItStands(Named("Run reel-type")));
    // The count of both sides stands with them.
    EXPECT_TRUE(OnScreenAsItStands(panel.findChild<QLabel*>("TntLabelPlaced")));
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
            ClickRow(groups, group);
            ASSERT_TRUE(rowShown(groups, group));
            if (designators->count() == 0)
                continue;
            SCOPED_TRACE(designators->item(0)->text().toStdString());
            const QModelIndex first = designators->model()->index(0, 0);
            ClickRow(designators, first);
            ASSERT_TRUE(rowShown(designators, first));
            const int parts = designators->count();
            if (placed == 0) {
                Pause();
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
    {
        // Each part lies on its place turned as the file says, whatever angle the part before
        // left the nozzle at.
        std::map<std::string, Placement> rows;
        for (const Placement& p : DemoPlacements())
            rows[p.designator] = p;
        const std::vector<sim::SimPart> parts = machine_.controller->Parts();
        std::map<int32_t, sim::SimPart> byId;
        for (const sim::SimPart& p : parts)
            byId[p.id] = p;
        const std::map<int32_t, std::string> placedFrom = DesignatorsByPlace(parts, rows, desk_.testPart);
        EXPECT_EQ(placedFrom.size(), 23u);
        ExpectPartsOnTheirPlaces(byId, rows, placedFrom);
    }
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

// docs/placing-the-demo.md with the strip slid after it was taught: its pockets lie 0.7 mm along
// and 0.9 mm across its parts, where the nozzle misses the part (the simulator's nozzle lifts a part
// up to 0.7 mm off its middle across). The machine has no vacuum sensor; the camera sees the part
// still in its pocket after the first pick, and the run ends there: nothing counted or marked, the
// pocket still full.
TEST_F(OperatorGuide, PlacingFromAStripTaughtBesideItsParts) {
    OpenAndTeach();
    if (HasFatalFailure())
        return;
    LayPartsAgain([&](const sim::SimPart& p, sim::SimPartSpec& spec) {
        if (std::find(desk_.reel.begin(), desk_.reel.end(), p.id) != desk_.reel.end()) {
            spec.xInch += 0.7 / 25.4;
            spec.yInch -= 0.9 / 25.4;
        }
        return true;
    });
    const std::vector<sim::SimPart> laid = machine_.controller->Parts();

    TFormFilterPNP& panel = *form_->FormFilterPNP;
    const auto [groups, designators, side] = ComponentLists(panel);
    ASSERT_TRUE(groups != nullptr && designators != nullptr && side != nullptr);
    ShowTopSideWithTheRuns(side);
    ClickRow(groups, groups->indexFromItem(groups->topLevelItem(0)));
    ASSERT_GT(designators->count(), 0);
    const std::string first = designators->item(0)->text().section(' ', 0, 0).toStdString();
    ClickRow(designators, designators->model()->index(0, 0));
    Click("Run reel-type");
    ASSERT_NE(PnpRun.ReelRun.Step, 0) << "the run started";
    ASSERT_TRUE(PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 300000));
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));

    EXPECT_TRUE(form_->LastPopup().endsWith(
        QString::fromStdString("Placed: 0 - ended at " + first + ": the pick from pocket 1 lifted nothing")))
        << form_->LastPopup().toStdString();
    EXPECT_EQ(panel.findChild<QLabel*>("TntLabelPlaced")->text().toStdString(),
              "Placed: top 0/20, 20 left; bottom 0/3, 3 left");
    EXPECT_EQ(MountStateText().find(",S{M},"), std::string::npos) << MountStateText();
    double x = 0, y = 0, angle = 0;
    EXPECT_EQ(form_->CurrentReelStrip()->GetFreePocket(0, x, y, angle), 0) << "the first pocket stays full";
    EXPECT_EQ(machine_.controller->HeldPart(), -1);
    EXPECT_FALSE(IsVacuumOn());
    const std::vector<sim::SimPart> after = machine_.controller->Parts();
    ASSERT_EQ(after.size(), laid.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].timesPlaced, 0) << after[i].id;
        EXPECT_NEAR(after[i].xInch, laid[i].xInch, 0.001) << after[i].id;
        EXPECT_NEAR(after[i].yInch, laid[i].yInch, 0.001) << after[i].id;
    }
    EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
    form_->SetNoPrompt(true);
    form_->close();
    form_->close();
}

// docs/placing-the-demo.md where a place the run picks from holds no part: the machine has no
// vacuum sensor, and a pocket seen empty after a pick proves a part was lifted only if it held one.
// The strip laid 2.5 mm beside its parts (more than half a pitch): Set 1 sees no part and does not
// teach it, and the run from the strip as laid ends at its first pocket. Taught from 1.5 mm beside
// the part, and the part of pocket 2 taken out by hand: the run of C4 and C5 places C4 and ends at
// C5, with Preview unticked and ticked. The first free-style run, the camera over bare desk, ends
// before its pick. What counts is read from the simulator: a part on the board for each count.
TEST_F(OperatorGuide, NothingIsCountedThatIsNotOnTheBoard) {
    OpenAndTeach(2.5 / 25.4, 0, false, 5);
    if (HasFatalFailure())
        return;
    TFormFilterPNP& panel = *form_->FormFilterPNP;
    const auto [groups, designators, side] = ComponentLists(panel);
    ASSERT_TRUE(groups != nullptr && designators != nullptr && side != nullptr);
    ShowTopSideWithTheRuns(side);
    // The group whose first designator is the name given, clicked with that designator.
    const auto chooseGroup = [&](const QString& first) {
        for (int g = 0; g < groups->topLevelItemCount(); ++g) {
            ClickRow(groups, groups->indexFromItem(groups->topLevelItem(g)));
            if (designators->count() > 0 && designators->item(0)->text().section(' ', 0, 0) == first) {
                ClickRow(designators, designators->model()->index(0, 0));
                return true;
            }
        }
        return false;
    };
    // The places the simulator counts, less those of the nozzle calibration before the runs.
    const auto placesSoFar = [&] {
        int n = 0;
        for (const sim::SimPart& p : machine_.controller->Parts())
            n += p.timesPlaced;
        return n;
    };
    int calibrationPlaces = placesSoFar();
    const auto onBoard = [&] { return placesSoFar() - calibrationPlaces; };
    const auto runReel = [&](const char* caption) {
        Click(caption);
        ASSERT_TRUE(IsAnyPnpRunActive()) << "the run started";
        ASSERT_TRUE(PumpUntil([] { return !IsAnyPnpRunActive(); }, 300000));
        ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
        EXPECT_EQ(machine_.controller->HeldPart(), -1);
        EXPECT_FALSE(IsVacuumOn());
    };
    const auto placedLabel = [&] { return panel.findChild<QLabel*>("TntLabelPlaced")->text().toStdString(); };

    ASSERT_TRUE(chooseGroup("C4"));
    {
        // The Set 1 that saw no part taught nothing: Run reel-type is grey saying so, and a click on
        // it starts nothing.
        QAbstractButton* reel = Named("Run reel-type");
        ASSERT_NE(reel, nullptr);
        BringIntoView(reel);
        EXPECT_FALSE(reel->isEnabled());
        EXPECT_NE(reel->toolTip().toStdString().find("Greyed: the strip is not taught"), std::string::npos)
            << reel->toolTip().toStdString();
        ClickAt(reel, reel->rect().center());
        EXPECT_FALSE(IsAnyPnpRunActive());
    }
    // A strip laid afresh where the camera stands (the mode chosen again) runs as it lies: beside
    // its parts, the run ends at the empty pocket.
    Click("Free-style");
    Click("Reel-type");
    ASSERT_EQ(PnpMode, 2);
    BringIntoView(Named("Run reel-type"));
    runReel("Run reel-type");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(form_->LastPopup().endsWith("Placed: 0 - ended at C4: pocket 1 is empty"))
        << form_->LastPopup().toStdString();
    EXPECT_EQ(onBoard(), 0);
    EXPECT_EQ(placedLabel(), "Placed: top 0/20, 20 left; bottom 0/3, 3 left");

    // Taught from 1.5 mm beside the first part: the pocket goes on the part.
    double reelX = 0, reelY = 0;
    for (const sim::SimPart& part : machine_.controller->Parts())
        if (part.id == desk_.reel.front()) {
            reelX = part.xInch;
            reelY = part.yInch;
        }
    ChaseCameraTo(reelX + 1.5 / 25.4, reelY, 0);
    if (HasFatalFailure())
        return;
    BringIntoView(Named("Set 1"));
    Click("Set 1");
    double x = 0, y = 0, angle = 0;
    ASSERT_TRUE(form_->CurrentReelStrip()->GetPocketPosition(0, x, y));
    EXPECT_NEAR(x, reelX, 0.002);
    EXPECT_NEAR(y, reelY, 0.002);

    // The operator's hand takes the part out of pocket 2.
    const int32_t second = desk_.reel.at(1);
    LayPartsAgain([second](const sim::SimPart& p, sim::SimPartSpec&) { return p.id != second; });
    // Laid again, no part has been placed yet.
    calibrationPlaces = 0;
    for (const bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "Preview ticked" : "Preview unticked");
        QCheckBox* box = Named<QCheckBox>("Preview");
        ASSERT_NE(box, nullptr);
        if (box->isChecked() != preview) {
            BringIntoView(box);
            ClickAt(box, QPoint(6, box->height() / 2));
        }
        ASSERT_EQ(DirectMode, !preview);
        BringIntoView(Named("Run reel-type"));
        // C4 from pocket 1 the first time; C5 from the empty pocket 2 both times.
        if (!preview)
            ASSERT_TRUE(chooseGroup("C4"));
        runReel("Run reel-type");
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(form_->LastPopup().endsWith(preview ? "Placed: 0 - ended at C5: pocket 2 is empty"
                                                        : "Placed: 1 - ended at C5: pocket 2 is empty"))
            << form_->LastPopup().toStdString();
        EXPECT_EQ(onBoard(), 1);
        EXPECT_EQ(placedLabel(), "Placed: top 1/20, 19 left; bottom 0/3, 3 left");
        EXPECT_EQ(form_->CurrentReelStrip()->GetFreePocket(0, x, y, angle), 1) << "pocket 2 stays as it was";
    }

    // The first free-style run, the camera over bare desk right of the board.
    ChaseCameraTo(kGuideTestAreaX, kGuideTestAreaY);
    if (HasFatalFailure())
        return;
    BringIntoView(Named("Free-style"));
    Click("Free-style");
    ASSERT_NE(PnpMode, 2);
    BringIntoView(Named("Run free-style"));
    ASSERT_TRUE(chooseGroup("U1"));
    runReel("Run free-style");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(
        form_->LastPopup().endsWith("Placed: 0 - ended at U1: the camera sees no part to pick under it"))
        << form_->LastPopup().toStdString();
    EXPECT_EQ(onBoard(), 1);
    EXPECT_EQ(placedLabel(), "Placed: top 1/20, 19 left; bottom 0/3, 3 left");
    EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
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
    QWidget* page = memo->viewport();
    const QPoint inPage = page->rect().center();
    MenuItem(page, inPage, "Paste");
    ASSERT_GT(memo->blockCount(), 1000);
    ASSERT_EQ(QApplication::focusWidget(), memo);
    Key(memo, Qt::Key_Home, Qt::ControlModifier);
    ASSERT_EQ(memo->textCursor().position(), 0);
    Shot("11-program-pasted.png");
    MenuItem(page, inPage, "Compile G code");
    MenuItem(page, inPage, "Run from Cursor");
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
        return checklist->text().startsWith("Needed for a run:\n1. Home the machine!");
    })) << checklist->text().toStdString();

    // The comment line at the top deleted as an operator does it: the caret there, the line
    // selected with Shift+Down, Delete.
    ClickAt(page, inPage);
    Key(memo, Qt::Key_Home, Qt::ControlModifier);
    Key(memo, Qt::Key_Down, Qt::ShiftModifier);
    Key(memo, Qt::Key_Delete);
    ASSERT_TRUE(memo->document()->firstBlock().text().startsWith("G21"));
    MenuItem(page, inPage, "Goto Last Executed Line");
    const QTextBlock caretLine = memo->document()->findBlock(memo->textCursor().position());
    EXPECT_EQ(caretLine.blockNumber(), resume - 1);
    EXPECT_EQ(caretLine.text(), resumeText);

    // Not homed, the run does not start; the homing it offers lets it go on from the caret line.
    MenuItem(page, inPage, "Run from Cursor");
    EXPECT_FALSE(IsProgramRunning());
    EXPECT_EQ(machineBoxes_, std::vector<std::string>{"VkPNP -> Warning!"});
    AnswerBoxes(0);
    MenuItem(page, inPage, "Run from Cursor");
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

// docs/dispensing-the-demo.md: from fresh settings (the machine's set-up block offers the
// dispenser), the top side's work mode "Stencil top", the camera over free desk beside the board, and the
// set-up wizard's road for the first needle: the calibration by test dots, Process and Run (G0). Every
// opening of the top paste layer gets paste, and every dot lands on one.
TEST_F(OperatorGuide, DispensingTheDemoBoard) {
    OpenAndHome();
    if (HasFatalFailure())
        return;
    Click("Video");
    ASSERT_TRUE(PumpUntil([] { return VideoWindow && VideoWindow->PaintVideoView(); }));
    ChooseTab("PageControlCNC", "Pick & Place");
    {
        // A paste run waits for no nozzle calibration: the checklist does not say it needs one.
        auto* checklist = form_->findChild<QLabel*>("TntLabelWarnings");
        ASSERT_TRUE(PumpUntil([&] { return checklist->text().contains("Calibrate the nozzle!"); }));
        EXPECT_TRUE(checklist->text().startsWith("Needed for a placing run:\n1. Calibrate the nozzle!"))
            << checklist->text().toStdString();
    }
    Click("Stencil top");
    ASSERT_TRUE(PumpUntil([] { return DispensingModeActive == 1; }));
    // The desk shows the top paste layer, not the bottom one.
    for (ProjectObject* o : ProjectObjectList) {
        if (o->IsStencilLayer()) {
            EXPECT_EQ(o->visible != 0, o->side == 0) << o->fileName;
        }
    }
    Shot("14-stencil-top.png");
    // Camera and Dispenser stand in the Motion group, on the Machine page.
    ChooseTab("PageControlCNC", "Machine");

    // The test dots go on free desk right of the board: three rows of up to eight dots, 3 mm apart,
    // from 3 mm right of the camera.
    ChaseCameraTo(kGuideTestAreaX, kGuideTestAreaY);
    if (HasFatalFailure())
        return;
    {
        const BoardFrame board = BoardOnDesk('T');
        ASSERT_LT(board.worstHole, 0.01 * kMm);
        double right = 0, top = 0;
        board.Place(60 * kMm, 40 * kMm, &right, &top);
        EXPECT_GT(kGuideTestAreaX, right + 0.1) << "the test area lies on the board";
    }
    Click("Dispenser");
    TFormDispenserSetup* wizard = nullptr;
    ASSERT_TRUE(
        PumpUntil([&] { return (wizard = DispenserSetupWindow()) != nullptr && wizard->isVisible(); }));
    EXPECT_TRUE(wizard->TntLabelWizard->text().startsWith("N1.1: Move the camera to the dispenser test area"))
        << wizard->TntLabelWizard->text().toStdString();
    Shot("15-dispenser-wizard.png", wizard);
    Click("Next", wizard);
    ASSERT_EQ(DispenserSetup.step, 1);
    ASSERT_TRUE(PumpUntil([&] { return wizard->TntSpeedButtonCalibration->isEnabled(); }));
    const size_t before = machine_.controller->PasteDots().size();
    Click("Calibration", wizard);
    ASSERT_TRUE(PumpUntil([&] { return !DispenserTestProgramRunning && wizard->busy == 0; }, 300000));
    const size_t testDots = machine_.controller->PasteDots().size() - before;
    EXPECT_EQ(testDots, 24u) << "three rows of the needle's eight tools";
    // The measured dots give the tools' diameters; the needle stands where the set-up block says.
    int measured = 0;
    for (int t = 0; t < 8; ++t)
        measured +=
            DispenserToolTable[size_t(t)].enabled && DispenserToolTable[size_t(t)].diameter > 0 ? 1 : 0;
    EXPECT_EQ(measured, 8);
    EXPECT_NEAR(NeedleToSpindleX.load(), -0.324, 0.05 * kMm);
    EXPECT_NEAR(NeedleToSpindleY.load(), 2.672, 0.05 * kMm);
    Pause();
    Shot("16-calibrated.png", wizard);
    Click("Next", wizard);
    ASSERT_EQ(DispenserSetup.step, 2);
    Click("Process", wizard);
    ASSERT_TRUE(PumpUntil([] { return !GetDispenserProgramText().empty(); }));
    Click("Next", wizard);
    ASSERT_EQ(DispenserSetup.step, 3);
    // Run (G0) starts the main window's dispenser run, which its state timer offers a moment after
    // Process.
    auto* mainRun = form_->findChild<QAbstractButton*>("TntSpeedButtonRunG0");
    ASSERT_TRUE(PumpUntil([&] { return wizard->TntSpeedButtonRun->isEnabled() && mainRun->isEnabled(); }));
    Click("Run (G0)", wizard);
    ASSERT_TRUE(PumpUntil([] { return IsProgramRunning() || DispenserRunActive; }, 5000));
    EXPECT_FALSE(wizard->isVisible());
    Shot("17-dispensing.png");
    {
        // The run switches output 2 itself: the Machine tab's Vacuum is grey while it goes on.
        auto* vacuum = form_->findChild<QAbstractButton*>("TntSpeedButtonSpareOut2");
        ASSERT_NE(vacuum, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return !vacuum->isEnabled() || !IsProgramRunning(); }));
        EXPECT_TRUE(IsProgramRunning()) << "the run ended before its first look";
        EXPECT_FALSE(vacuum->isEnabled());
        EXPECT_TRUE(vacuum->toolTip().contains("Greyed: a program run")) << vacuum->toolTip().toStdString();
    }
    ASSERT_TRUE(PumpUntil([&] { return !IsProgramRunning() && !DispenserRunActive && SimIdle(); }, 600000));

    // The paste on the board, against the paste layer's file: every dot on an opening, within
    // 0.1 mm of its edge, and every opening with paste.
    const BoardFrame board = BoardOnDesk('T');
    const std::vector<PasteOpening> openings = DemoTopPaste();
    ASSERT_EQ(openings.size(), 47u);
    const std::vector<sim::SimPasteDot> paste = machine_.controller->PasteDots();
    ASSERT_GT(paste.size(), before + testDots + openings.size());
    std::vector<int> dotsOn(openings.size(), 0);
    for (size_t d = before + testDots; d < paste.size(); ++d) {
        bool on = false;
        for (size_t k = 0; k < openings.size(); ++k) {
            double x = 0, y = 0;
            board.Place(openings[k].x * kMm, openings[k].y * kMm, &x, &y);
            const double dx = std::fabs(paste[d].xInch - x) / kMm, dy = std::fabs(paste[d].yInch - y) / kMm;
            if (dx <= openings[k].w / 2 + 0.1 && dy <= openings[k].h / 2 + 0.1) {
                ++dotsOn[k];
                on = true;
            }
        }
        EXPECT_TRUE(on) << "a dot at " << paste[d].xInch << ", " << paste[d].yInch << " in";
    }
    for (size_t k = 0; k < openings.size(); ++k)
        EXPECT_GT(dotsOn[k], 0) << "the opening at " << openings[k].x << ", " << openings[k].y << " mm";
    EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
    RecordProperty("actions", Actions());
    Click("Fit");
    Shot("18-dispensed.png");
    form_->SetNoPrompt(true);
    form_->close();
    form_->close();
}

} // namespace
