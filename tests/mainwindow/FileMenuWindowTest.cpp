// The File menu as an operator uses it: items reached by a click on File and the arrow keys, file
// dialogs answered by typing into their name box, questions answered by clicking their buttons.
// A file imported again is asked about; the recent list holds the projects opened, the autosave
// only after a session that did not close; the file dialogs show their columns whole; the imports
// are grey in machine mode and say why.
#include "tests/mainwindow/ModalDriver.h"
#include "tests/mainwindow/ProjectWindowFixture.h"
#include "tests/mainwindow/PumpEvents.h"

#include "base/Settings.h"
#include "base/TaggedRecordStream.h"
#include "base/ui/TtyConsole.h"
#include "board/ProjectObject.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/VkCNCu.h"
#include "platform/MessageBox.h"
#include "pnp/MountStates.h"
#include "project/ProjectFacade.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cmath>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace {

const std::string kDemoProject = VK_BUILD_DIR "/data/demo/Demo.PNJ";

class FileMenuWindow : public ProjectWindowTest {
protected:
    // File clicked in the menu bar; the menu, once open.
    static QMenu* OpenFileMenu(TFormCNC& form) {
        auto* bar = form.findChild<QMenuBar*>(QStringLiteral("MainMenuBar"));
        auto* file = form.findChild<QMenu*>(QStringLiteral("MenuFile"));
        if (bar == nullptr || file == nullptr)
            return nullptr;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file->menuAction()).center());
        return PumpUntil([&] { return file->isVisible(); }, 5000) ? file : nullptr;
    }

    // Down steps through the open menu to the item; false when it is not reached.
    static bool StepTo(QMenu* menu, const std::function<bool(const QAction*)>& wanted) {
        for (qsizetype i = 0; i <= menu->actions().size(); ++i) {
            if (menu->activeAction() != nullptr && wanted(menu->activeAction()))
                return true;
            QTest::keyClick(menu, Qt::Key_Down);
        }
        return menu->activeAction() != nullptr && wanted(menu->activeAction());
    }
    static bool Named(const QAction* a, const char* name) { return a->objectName() == QLatin1String(name); }

    // File > the item of that name, chosen with Return.
    static bool Choose(TFormCNC& form, const char* item) {
        QMenu* file = OpenFileMenu(form);
        if (file == nullptr || !StepTo(file, [item](const QAction* a) { return Named(a, item); }))
            return false;
        QTest::keyClick(file, Qt::Key_Return);
        return true;
    }

    // File > Recent Projects, opened with the Right key; the submenu.
    static QMenu* OpenRecentMenu(TFormCNC& form) {
        QMenu* file = OpenFileMenu(form);
        auto* recent = form.findChild<QMenu*>(QStringLiteral("MenuRecent"));
        if (file == nullptr || recent == nullptr ||
            !StepTo(file, [recent](const QAction* a) { return a == recent->menuAction(); }))
            return nullptr;
        QTest::keyClick(file, Qt::Key_Right);
        return PumpUntil([&] { return recent->isVisible(); }, 5000) ? recent : nullptr;
    }

    static std::vector<std::string> ShownItems(const QMenu* menu) {
        std::vector<std::string> items;
        for (const QAction* a : menu->actions())
            if (a->isVisible() && !a->isSeparator())
                items.push_back(a->text().toStdString());
        return items;
    }

    // The path typed into the dialog's name box, and Return (a folder opens, a file is chosen).
    static void TypeIntoDialog(QFileDialog& dialog, const std::string& path) {
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        // Clicked first: only a name box with the focus lets go of the file the list had selected,
        // which Return would otherwise choose over the typed path.
        QTest::mouseClick(name, Qt::LeftButton, {}, name->rect().center());
        ASSERT_TRUE(PumpUntil([&] { return name->hasFocus(); }, 5000));
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(name, QString::fromStdString(path));
        // The name box's completion list, open on the typed path, takes the keys first.
        if (QCompleter* completion = name->completer();
            completion != nullptr && completion->popup() != nullptr && completion->popup()->isVisible())
            QTest::keyClick(completion->popup(), Qt::Key_Escape);
        QTest::keyClick(name, Qt::Key_Return);
    }

    static std::vector<std::string> TopLayerRows(TFormCNC& form) {
        std::vector<std::string> rows;
        auto* tree = form.findChild<QTreeWidget*>(QStringLiteral("TreeViewObjects"));
        if (tree == nullptr || tree->topLevelItemCount() == 0)
            return rows;
        const QTreeWidgetItem* top = tree->topLevelItem(0);
        for (int i = 0; i < top->childCount(); ++i)
            rows.push_back(top->child(i)->text(0).toStdString());
        return rows;
    }

    // File > Open Project ..., the demo project typed in.
    static void OpenDemoProject(TFormCNC& form) {
        const auto typing = DriveModal<QFileDialog>([](QFileDialog& d) { TypeIntoDialog(d, kDemoProject); });
        ASSERT_TRUE(Choose(form, "OpenProject1"));
        ASSERT_TRUE(PumpUntil([] { return CountProjectObjects() > 0; }));
    }
    // The window shown with the demo project opened in it.
    void ShowWithTheDemo(TFormCNC& form) {
        ShowActive(form);
        if (!HasFatalFailure())
            OpenDemoProject(form);
    }
};

// The same file imported twice is asked about: Cancel keeps the one layer, Replace puts the file in
// its place, Add as a copy brings it in under a numbered name; without asking, it lay as a second
// layer of the same name exactly over the first.
TEST_F(FileMenuWindow, AFileImportedAgainIsAskedAbout) {
    const fs::path folder = env_->Root() / "board";
    fs::create_directories(folder);
    fs::copy_file(VK_SOURCE_DIR "/data/demo/Demo.GTO", folder / "Demo.GTO");
    const std::string file = (folder / "Demo.GTO").string();
    const struct {
        const char* answer;
        std::vector<std::string> rows;
        bool firstLayerStays;
    } cases[] = {
        {"Cancel", {"Demo.GTO"}, true},
        {"&Replace", {"Demo.GTO"}, false},
        {"&Add as a copy", {"Demo.GTO", "Demo (2).GTO"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        TFormCNC form;
        ShowActive(form);
        if (HasFatalFailure())
            return;
        const auto typing = DriveModal<QFileDialog>([&](QFileDialog& d) { TypeIntoDialog(d, file); });
        ASSERT_TRUE(Choose(form, "ImportGerberDrill1"));
        ASSERT_TRUE(PumpUntil([] { return CountProjectObjects() == 1; }));
        ASSERT_EQ(TopLayerRows(form), std::vector<std::string>{"Demo.GTO"});
        const ProjectObject* first = ProjectObjectList.At(0);

        std::string question;
        const auto again = DriveModal<QFileDialog>([&](QFileDialog& d) { TypeIntoDialog(d, file); });
        const auto answering = DriveModal<QMessageBox>([&](QMessageBox& box) {
            question = box.text().toStdString();
            for (QAbstractButton* b : box.buttons())
                if (b->text() == QLatin1String(c.answer))
                    QTest::mouseClick(b, Qt::LeftButton);
        });
        ASSERT_TRUE(Choose(form, "ImportGerberDrill1"));
        ASSERT_TRUE(
            PumpUntil([&] { return !question.empty() && QApplication::activeModalWidget() == nullptr; }));
        Pump(100);
        EXPECT_NE(question.find("already in the project:\n    Demo.GTO"), std::string::npos) << question;
        EXPECT_EQ(TopLayerRows(form), c.rows);
        EXPECT_EQ(CountProjectObjects(), int(c.rows.size()));
        EXPECT_EQ(ProjectObjectList.IndexOf(const_cast<ProjectObject*>(first)) >= 0, c.firstLayerStays);
        form.SetNoPrompt(true);
        form.close();
        ClearProjectObjects();
    }
}

// A file imported again comes in where its layer lies, whether the layer lies where the demo put it
// or was dragged, turned and hidden first: Replace keeps the layer's place, turn, side and
// visibility, Add as a copy lays the copy at the same place and turn; the console names the file
// picked; Save As and Open keep it so. Without this the new layer lay at the file's own zero, off
// the board.
TEST_F(FileMenuWindow, AFileImportedAgainLiesWhereItsLayerLies) {
    if (!fs::exists(kDemoProject))
        GTEST_SKIP() << "the demo project is not built";
    const fs::path folder = env_->Root() / "board";
    fs::create_directories(folder);
    fs::copy_file(VK_SOURCE_DIR "/data/demo/Demo.GTO", folder / "Demo.GTO");
    const std::string file = (folder / "Demo.GTO").string();
    const auto layerNamed = [](const char* name) -> ProjectObject* {
        for (ProjectObject* o : ProjectObjectList)
            if (fs::path(o->fileName).filename() == name)
                return o;
        return nullptr;
    };
    struct Place {
        double x, y, angle;
        int32_t side;
        bool visible;
    };
    const auto placeOf = [](const ProjectObject* o) {
        return Place{o->x, o->y, o->angle, o->side, o->visible != 0};
    };
    const auto expectAt = [](const ProjectObject* o, const Place& p, bool visibility) {
        ASSERT_NE(o, nullptr);
        EXPECT_NEAR(o->x, p.x, 1e-6) << o->fileName;
        EXPECT_NEAR(o->y, p.y, 1e-6) << o->fileName;
        EXPECT_NEAR(o->angle, p.angle, 1e-9) << o->fileName;
        EXPECT_EQ(o->side, p.side) << o->fileName;
        if (visibility)
            EXPECT_EQ(o->visible != 0, p.visible) << o->fileName;
    };
    const auto send = [](QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button,
                         Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    const struct {
        const char* answer;
        const char* newName;
        bool movedFirst;
    } cases[] = {
        {"&Replace", "Demo.GTO", false},
        {"&Replace", "Demo.GTO", true},
        {"&Add as a copy", "Demo (2).GTO", false},
        {"&Add as a copy", "Demo (2).GTO", true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + (c.movedFirst ? ", moved first" : ", as the demo opens"));
        TFormCNC form;
        ShowWithTheDemo(form);
        if (HasFatalFailure())
            return;
        ProjectObject* const silk = layerNamed("Demo.GTO");
        ASSERT_NE(silk, nullptr);
        if (c.movedFirst) {
            // Selected by a click on its drawing with the select tool, dragged, turned by a gesture
            // and unticked in the tree.
            DeskView* view = form.BoardView();
            auto* arrow = Find<QAbstractButton>(form, "TntSpeedButtonArrow");
            QTest::mouseClick(arrow, Qt::LeftButton, {}, arrow->rect().center());
            Pump(100);
            ScreenRect r;
            ASSERT_TRUE(silk->GetRotatedScreenRect(r, 0, 0, false));
            QPoint on(-1, -1);
            const QPoint centre((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            for (int ring = 0; on.x() < 0 && ring < std::max(r.right - r.left, r.bottom - r.top); ring += 2)
                for (int dy = -ring; on.x() < 0 && dy <= ring; ++dy)
                    for (int dx = -ring; on.x() < 0 && dx <= ring; ++dx)
                        if (std::max(std::abs(dx), std::abs(dy)) == ring &&
                            view->Editor().HitTestTopObject({centre.x() + dx, centre.y() + dy}, -1, false) ==
                                silk)
                            on = centre + QPoint(dx, dy);
            ASSERT_GE(on.x(), 0) << "no point of the view shows the silk layer on top";
            const Place demo = placeOf(silk);
            send(view, QEvent::MouseButtonPress, on, Qt::LeftButton, Qt::LeftButton);
            send(view, QEvent::MouseButtonRelease, on, Qt::LeftButton, Qt::NoButton);
            ASSERT_TRUE(silk->selected);
            send(view, QEvent::MouseButtonPress, on, Qt::LeftButton, Qt::LeftButton);
            send(view, QEvent::MouseMove, on + QPoint(5, 0), Qt::NoButton, Qt::LeftButton);
            QThread::msleep(170); // a drag starts moving after 150 ms
            send(view, QEvent::MouseMove, on + QPoint(40, 25), Qt::NoButton, Qt::LeftButton);
            send(view, QEvent::MouseButtonRelease, on + QPoint(40, 25), Qt::LeftButton, Qt::NoButton);
            const QPointingDevice* device = QPointingDevice::primaryPointingDevice();
            const QPointF at(on + QPoint(40, 25));
            QNativeGestureEvent begin(Qt::BeginNativeGesture, device, 0, at, at, view->mapToGlobal(at), 0,
                                      {});
            QApplication::sendEvent(view, &begin);
            QNativeGestureEvent turn(Qt::RotateNativeGesture, device, 0, at, at, view->mapToGlobal(at), 32,
                                     {});
            QApplication::sendEvent(view, &turn);
            auto* tree = Find<QTreeWidget>(form, "TreeViewObjects");
            QTreeWidgetItem* row = nullptr;
            for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it)
                if ((*it)->parent() != nullptr && (*it)->text(0) == QLatin1String("Demo.GTO"))
                    row = *it;
            ASSERT_NE(row, nullptr);
            const QRect rowRect = tree->visualItemRect(row);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rowRect.center());
            QTest::keyClick(tree->viewport(), Qt::Key_Space);
            ASSERT_TRUE(PumpUntil([&] { return silk->visible == 0; })) << "the silk layer unticked";
            ASSERT_GT(std::hypot(silk->x - demo.x, silk->y - demo.y), 10.0) << "the silk layer dragged";
            ASSERT_GT(std::abs(silk->angle - demo.angle), 0.1) << "the silk layer turned";
        }
        const Place before = placeOf(silk);

        const auto picking = DriveModal<QFileDialog>([&](QFileDialog& d) { TypeIntoDialog(d, file); });
        bool asked = false;
        const auto answering = DriveModal<QMessageBox>([&](QMessageBox& box) {
            asked = true;
            for (QAbstractButton* b : box.buttons())
                if (b->text() == QLatin1String(c.answer))
                    QTest::mouseClick(b, Qt::LeftButton);
        });
        const int layers = CountProjectObjects();
        const bool replacing = std::string(c.answer) == "&Replace";
        ASSERT_TRUE(Choose(form, "ImportGerberDrill1"));
        ASSERT_TRUE(PumpUntil([&] {
            return asked && QApplication::activeModalWidget() == nullptr &&
                   CountProjectObjects() == layers + (replacing ? 0 : 1) &&
                   layerNamed(c.newName) != nullptr && (!replacing || layerNamed(c.newName) != silk);
        })) << "the import's end";
        Pump(100);
        expectAt(layerNamed(c.newName), before, replacing);
        if (replacing) {
            TtyConsole* console = form.Console();
            ASSERT_NE(console, nullptr);
            console->DrainAll();
            const std::string text(console->Buffer().Text());
            EXPECT_NE(text.find("Replaced by the file imported again: " + file), std::string::npos)
                << text.substr(text.size() - std::min<size_t>(text.size(), 400));
        } else {
            expectAt(layerNamed("Demo.GTO"), before, true);
        }

        // Saved under a new name and opened again.
        const std::string saved = (env_->Root() / ("again" + std::to_string(++round) + ".PNJ")).string();
        const auto saving = DriveModal<QFileDialog>([&](QFileDialog& d) { TypeIntoDialog(d, saved); });
        ASSERT_TRUE(Choose(form, "SaveAsProject1"));
        ASSERT_TRUE(
            PumpUntil([&] { return fs::exists(saved) && QApplication::activeModalWidget() == nullptr; }));
        Pump(100);
        const ProjectObject* const unsaved = layerNamed(c.newName);
        const auto opening = DriveModal<QFileDialog>([&](QFileDialog& d) { TypeIntoDialog(d, saved); });
        ASSERT_TRUE(Choose(form, "OpenProject1"));
        ASSERT_TRUE(PumpUntil([&] {
            return layerNamed(c.newName) != nullptr && layerNamed(c.newName) != unsaved;
        })) << "the saved project opened";
        Pump(100);
        expectAt(layerNamed(c.newName), before, replacing);
        form.SetNoPrompt(true);
        form.close();
        ClearProjectObjects();
    }
}

// Replace takes a layer out only for its own file's new layer: a file that no longer imports (a
// drill file with a tool and no holes) leaves its layer as it was, whether the rest of the import
// came in or nothing did; the failure is said.
TEST_F(FileMenuWindow, ReplaceKeepsTheLayerOfAFileThatFailed) {
    const fs::path folder = env_->Root() / "board";
    const struct {
        const char* name;
        const char* typed;    // the files imported again
        bool overlayReplaced; // Demo.GTO came in again
    } cases[] = {
        {"part failed", "\"Demo.GTO\" \"Demo.DRL\"", true},
        {"all failed", "Demo.DRL", false},
    };
    const auto layerNamed = [](const char* name) -> ProjectObject* {
        for (ProjectObject* o : ProjectObjectList)
            if (fs::path(o->fileName).filename() == name)
                return o;
        return nullptr;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const char* name : {"Demo.GTO", "Demo.DRL"})
            fs::copy_file(fs::path(VK_SOURCE_DIR "/data/demo") / name, folder / name);
        TFormCNC form;
        ShowActive(form);
        if (HasFatalFailure())
            return;
        const auto first = DriveModal<QFileDialog>([&](QFileDialog& d) {
            TypeIntoDialog(d, folder.string());
            TypeIntoDialog(d, "\"Demo.GTO\" \"Demo.DRL\"");
        });
        ASSERT_TRUE(Choose(form, "ImportGerberDrill1"));
        ASSERT_TRUE(PumpUntil([] { return CountProjectObjects() == 2; }));
        ProjectObject* const overlay = layerNamed("Demo.GTO");
        ProjectObject* const drill = layerNamed("Demo.DRL");
        ASSERT_NE(overlay, nullptr);
        ASSERT_NE(drill, nullptr);
        {
            std::ofstream bad(folder / "Demo.DRL", std::ios::trunc);
            bad << "M48\nINCH,TZ\nT1C0.03\n%\nT1\nM30\n";
        }
        messages_.clear();
        bool asked = false;
        const auto again = DriveModal<QFileDialog>([&](QFileDialog& d) { TypeIntoDialog(d, c.typed); });
        const auto answering = DriveModal<QMessageBox>([&](QMessageBox& box) {
            asked = true;
            for (QAbstractButton* b : box.buttons())
                if (b->text() == QLatin1String("&Replace"))
                    QTest::mouseClick(b, Qt::LeftButton);
        });
        ASSERT_TRUE(Choose(form, "ImportGerberDrill1"));
        ASSERT_TRUE(PumpUntil(
            [&] { return asked && !messages_.empty() && QApplication::activeModalWidget() == nullptr; }));
        Pump(100);
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_NE(messages_[0].find("Demo.DRL: drill tools but no holes in it"), std::string::npos)
            << messages_[0];
        EXPECT_EQ(CountProjectObjects(), 2);
        EXPECT_EQ(layerNamed("Demo.DRL"), drill) << "the drill layer stays as it was";
        ASSERT_NE(layerNamed("Demo.GTO"), nullptr);
        EXPECT_EQ(layerNamed("Demo.GTO") != overlay, c.overlayReplaced);
        form.SetNoPrompt(true);
        form.close();
        ClearProjectObjects();
    }
}

// A board imported into a project leaves the layers already there shown or hidden as they were:
// the demo's paste layers stay ticked, in the tree and in the project saved.
TEST_F(FileMenuWindow, AnImportKeepsTheOtherLayersShownAsTheyWere) {
    if (!fs::exists(kDemoProject))
        GTEST_SKIP() << "the demo project is not built";
    const fs::path folder = env_->Root() / "extra";
    fs::create_directories(folder);
    fs::copy_file(VK_SOURCE_DIR "/data/demo/Demo.GTO", folder / "Extra.GTO");
    TFormCNC form;
    ShowWithTheDemo(form);
    if (HasFatalFailure())
        return;
    // The tree's tick of every layer, by name.
    const auto ticks = [&form] {
        std::map<std::string, bool> shown;
        auto* tree = form.findChild<QTreeWidget*>(QStringLiteral("TreeViewObjects"));
        for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it)
            if ((*it)->parent() != nullptr)
                shown[(*it)->text(0).toStdString()] = (*it)->checkState(0) == Qt::Checked;
        return shown;
    };
    std::map<std::string, bool> before = ticks();
    ASSERT_TRUE(before.count("Demo.GTP") && before["Demo.GTP"]) << "the demo's top paste is shown";
    const auto typing =
        DriveModal<QFileDialog>([&](QFileDialog& d) { TypeIntoDialog(d, (folder / "Extra.GTO").string()); });
    const int layers = CountProjectObjects();
    ASSERT_TRUE(Choose(form, "ImportGerberDrill1"));
    ASSERT_TRUE(PumpUntil([&] { return CountProjectObjects() == layers + 1; }));
    Pump(100);
    std::map<std::string, bool> after = ticks();
    EXPECT_TRUE(after["Extra.GTO"]);
    after.erase("Extra.GTO");
    EXPECT_EQ(after, before);
    for (const ProjectObject* o : ProjectObjectList) {
        if (o->IsStencilLayer()) {
            EXPECT_TRUE(o->visible) << o->fileName;
        }
    }
    form.SetNoPrompt(true);
    form.close();
}

// Recent Projects lists the project opened, not the autosave a mount state change wrote. The
// autosave of a session that did not close is offered by name in the next one and opens as unsaved
// work; a session that closed leaves nothing to offer.
TEST_F(FileMenuWindow, RecentProjectsOfferTheAutosaveOnlyAfterASessionThatDidNotClose) {
    if (!fs::exists(kDemoProject))
        GTEST_SKIP() << "the demo project is not built";
    const std::string autosave = GetAutoSavePath("VkPNP.PNJ");
    const auto recentItems = [&](TFormCNC& form) {
        QMenu* recent = OpenRecentMenu(form);
        EXPECT_NE(recent, nullptr);
        std::vector<std::string> items = recent ? ShownItems(recent) : std::vector<std::string>{};
        while (QWidget* popup = QApplication::activePopupWidget())
            QTest::keyClick(popup, Qt::Key_Escape);
        return items;
    };
    // The first part of the list given that state from its context menu; the change autosaves.
    const auto setFirstPart = [](TFormCNC& form, const char* state) {
        auto* list = form.findChild<QListWidget*>(QStringLiteral("ListBoxDesignator"));
        if (list == nullptr || !PumpUntil([&] { return list->isVisible() && list->count() > 0; }))
            return false;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        bool set = false;
        QTimer walk;
        walk.setSingleShot(true);
        QObject::connect(&walk, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr)
                return;
            set = StepTo(menu, [state](const QAction* a) { return a->text() == QLatin1String(state); });
            QTest::keyClick(menu, Qt::Key_Return);
        });
        walk.start(50);
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(10, 10),
                                  list->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(list, &menuKey);
        return set;
    };
    {
        // A session that ends without closing its window, as a crash ends it.
        auto form = std::make_unique<TFormCNC>();
        ShowActive(*form);
        if (HasFatalFailure())
            return;
        OpenDemoProject(*form);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(setFirstPart(*form, "Set as Mounted"));
        ASSERT_TRUE(PumpUntil([&] { return fs::exists(autosave); }));
        const std::vector<std::string> items = recentItems(*form);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items.front(), "&1 " + kDemoProject);
        for (const std::string& item : items)
            EXPECT_EQ(item.find(autosave), std::string::npos) << item;
        EXPECT_EQ(std::find(form->RecentProjects().begin(), form->RecentProjects().end(), autosave),
                  form->RecentProjects().end());
    }
    ClearProjectObjects();
    {
        TFormCNC form;
        ShowActive(form);
        if (HasFatalFailure())
            return;
        std::vector<std::string> items = recentItems(form);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].rfind("Autosave of the session that did not close (", 0), 0u) << items[0];
        EXPECT_EQ(items[1], "&1 " + kDemoProject);
        QMenu* recent = OpenRecentMenu(form);
        ASSERT_NE(recent, nullptr);
        ASSERT_TRUE(StepTo(recent, [](const QAction* a) { return Named(a, "AutoSaveOfLastSession1"); }));
        QTest::keyClick(recent, Qt::Key_Return);
        ASSERT_TRUE(PumpUntil([] { return CountProjectObjects() > 0; }));
        EXPECT_NE(MountStateText().find(",S{M},"), std::string::npos) << MountStateText();
        EXPECT_TRUE(IsProjectChanged());
        EXPECT_TRUE(form.CurrentProjectPath().empty());
        // This session autosaves too, and then closes: the next one has nothing to offer.
        ASSERT_TRUE(setFirstPart(form, "Set as UnMounted"));
        ASSERT_TRUE(PumpUntil([&] { return fs::exists(autosave); }));
        form.SetNoPrompt(true);
        form.close();
    }
    ClearProjectObjects();
    TFormCNC form;
    ShowActive(form);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(recentItems(form), std::vector<std::string>{"&1 " + kDemoProject});
    form.SetNoPrompt(true);
    form.close();
}

// The autosave offered with unsaved changes: Yes to saving them, and the save dialog cancelled,
// keeps the unsaved project open and changed; the autosave does not take its place.
TEST_F(FileMenuWindow, TheAutosaveOfferKeepsUnsavedWorkWhenItsSaveIsCancelled) {
    if (!fs::exists(kDemoProject))
        GTEST_SKIP() << "the demo project is not built";
    fs::copy_file(kDemoProject, GetAutoSavePath("VkPNP.PNJ"), fs::copy_options::overwrite_existing);
    ASSERT_TRUE(WriteIniInt(GetMainIniPath(), kAutoSaveSection, kAutoSaveUnclosed, 1));
    const fs::path folder = env_->Root() / "board";
    fs::create_directories(folder);
    fs::copy_file(VK_SOURCE_DIR "/data/demo/Demo.GTO", folder / "Demo.GTO");
    TFormCNC form;
    ShowActive(form);
    if (HasFatalFailure())
        return;
    const auto typing =
        DriveModal<QFileDialog>([&](QFileDialog& d) { TypeIntoDialog(d, (folder / "Demo.GTO").string()); });
    ASSERT_TRUE(Choose(form, "ImportGerberDrill1"));
    ASSERT_TRUE(PumpUntil([] { return CountProjectObjects() == 1; }));
    ASSERT_TRUE(IsProjectChanged());

    std::vector<std::string> asked;
    const platform::MessageBoxHandler recording = platform::SetMessageBoxHandler(
        [&asked](const std::string& text, const std::string&, platform::MsgButtons, platform::MsgIcon) {
            asked.push_back(text);
            return int(platform::MsgYes);
        });
    bool cancelled = false;
    const auto saving = DriveModal<QFileDialog>([&](QFileDialog& d) {
        cancelled = true;
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    QMenu* recent = OpenRecentMenu(form);
    ASSERT_NE(recent, nullptr);
    ASSERT_TRUE(StepTo(recent, [](const QAction* a) { return Named(a, "AutoSaveOfLastSession1"); }));
    QTest::keyClick(recent, Qt::Key_Return);
    const bool answered =
        PumpUntil([&] { return cancelled && QApplication::activeModalWidget() == nullptr; });
    Pump(200);
    platform::SetMessageBoxHandler(recording);
    ASSERT_TRUE(answered);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("Do you want to save the project?"), std::string::npos) << asked[0];
    ASSERT_EQ(CountProjectObjects(), 1);
    EXPECT_EQ(fs::path(ProjectObjectList.At(0)->fileName).filename(), "Demo.GTO");
    EXPECT_TRUE(IsProjectChanged());
    form.SetNoPrompt(true);
    form.close();
}

// The project dialogs show the Size, Type and Date Modified columns whole, as the board-file
// dialog does: "19.5 KiB", not "19.…KiB".
TEST_F(FileMenuWindow, TheProjectDialogsShowTheirColumnsWhole) {
    if (!fs::exists(kDemoProject))
        GTEST_SKIP() << "the demo project is not built";
    const std::string folder = fs::path(kDemoProject).parent_path().string();
    const auto columnsWhole = [&](QFileDialog& dialog, std::string& cut) {
        auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        if (list == nullptr || !list->isVisible())
            return false;
        const QAbstractItemModel* model = list->model();
        const QModelIndex root = list->rootIndex();
        if (model->rowCount(root) == 0 || model->index(0, 3, root).data().toString().isEmpty())
            return false;
        cut.clear();
        for (int row = 0; row < model->rowCount(root); ++row)
            for (int column = 1; column <= 3; ++column) {
                const QString text = model->index(row, column, root).data().toString();
                if (list->header()->sectionSize(column) < list->fontMetrics().horizontalAdvance(text))
                    cut = text.toStdString();
            }
        return cut.empty();
    };
    TFormCNC form;
    ShowActive(form);
    if (HasFatalFailure())
        return;
    for (const char* item : {"OpenProject1", "SaveAsProject1"}) {
        SCOPED_TRACE(item);
        std::string cut = "(no list)";
        bool whole = false;
        const auto looking = DriveModal<QFileDialog>([&](QFileDialog& d) {
            TypeIntoDialog(d, folder);
            whole = PumpUntil([&] { return columnsWhole(d, cut); }, 10000);
            if (std::string(item) == "OpenProject1")
                TypeIntoDialog(d, kDemoProject);
        });
        ASSERT_TRUE(Choose(form, item));
        ASSERT_TRUE(
            PumpUntil([&] { return !looking->isActive() && QApplication::activeModalWidget() == nullptr; }));
        EXPECT_TRUE(whole) << "cut: " << cut;
        if (std::string(item) == "OpenProject1") {
            ASSERT_TRUE(PumpUntil([] { return CountProjectObjects() > 0; }));
        }
    }
    form.SetNoPrompt(true);
    form.close();
}

// In machine mode (a milling run paused in it among others) the File menu's imports are grey and
// their tooltip says why; out of it they work and say nothing.
TEST_F(FileMenuWindow, TheImportsAreGreyInMachineModeAndSayWhy) {
    TFormCNC form;
    ShowInMachineMode(form);
    if (HasFatalFailure())
        return;
    const char* const imports[] = {"ImportGerberDrillExporer1", "ImportGerberDrill1", "ImportCAM3501",
                                   "ImportDXF1"};
    const auto tooltipOf = [](QMenu* menu, QAction* action) {
        QToolTip::hideText();
        const QPoint at = menu->actionGeometry(action).center();
        QTest::mouseMove(menu, at);
        QHelpEvent help(QEvent::ToolTip, at, menu->mapToGlobal(at));
        QApplication::sendEvent(menu, &help);
        return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
    };
    for (const bool machineMode : {true, false}) {
        SCOPED_TRACE(machineMode ? "machine mode" : "left");
        if (!machineMode) {
            ClickWhenEnabled(form, "TntSpeedButtonCNCMachine");
            ASSERT_TRUE(PumpUntil([&] { return !form.MachineMode(); }));
        }
        QMenu* file = OpenFileMenu(form);
        ASSERT_NE(file, nullptr);
        for (const char* name : imports) {
            SCOPED_TRACE(name);
            auto* action = form.findChild<QAction*>(QString::fromLatin1(name));
            ASSERT_NE(action, nullptr);
            EXPECT_EQ(action->isEnabled(), !machineMode);
            EXPECT_EQ(tooltipOf(file, action),
                      machineMode ? "Greyed: leave CNC Mode first: an import changes the project" : "");
        }
        // The ODB++ submenu goes with its two entries.
        QAction* odb = form.findChild<QMenu*>(QStringLiteral("MenuImportOBD"))->menuAction();
        EXPECT_EQ(odb->isEnabled(), !machineMode);
        EXPECT_EQ(tooltipOf(file, odb),
                  machineMode ? "Greyed: leave CNC Mode first: an import changes the project" : "");
        QTest::keyClick(file, Qt::Key_Escape);
        ASSERT_TRUE(PumpUntil([&] { return !file->isVisible(); }, 5000));
    }
    form.SetNoPrompt(true);
    form.close();
}

} // namespace
