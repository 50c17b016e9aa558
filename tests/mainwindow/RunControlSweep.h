#pragma once
// Every control the operator sees in the main window while a run goes on, clicked once with the
// mouse at its place: the toolbar, the machine panel's buttons on each of its pages, every entry
// of the menu bar, the Objects panel's tick boxes, the component panel's group list, every entry
// of the context menus a right click opens (on the desk, the Objects panel, the console, the camera
// picture, the group and designator lists), and every key the window answers (its shortcuts, the
// desk's and the camera picture's keys). Each must act without touching the run (the test's
// reading of the run is the same after the click but for the run's own progress), or be grey
// saying why ("Greyed: " in its tooltip). A dialog a click opens is closed unanswered, a list a
// click drops is closed again.
//
// A table per run kind names the controls that are the run's own (Stop, Pause: not clicked) and
// those that must be grey whatever they would do; every other control shown is swept with the rule
// above. A window the run keeps open beside the main one (a wizard) is swept the same way.
#include "tests/mainwindow/MachinePageDriver.h"
#include "tests/mainwindow/PumpEvents.h"

#include "forms/TFormFilterPNP.h"
#include "machine/link/MachineApi.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/VkCNCu.h"
#include "vision/CameraSlots.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeySequence>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace run_sweep {

enum class Expect {
    ActsOrGrey, // acts without touching the run, or grey saying why (every control not listed)
    Grey,       // must be grey saying why: a click would take what the run holds
    Own,        // the run's own control (Stop, Pause, EMERGENCY STOP): not clicked
};

// A control by its object name: a widget, a menu entry (a QAction), "tick:<text>" for the Objects
// panel's tick box of the item of that text, "group:next" for the group list's row after the
// current one, "<place>/<entry>" for an entry of the context menu a right click opens at a place
// (desk, objects, console, camera, groups, designators; a submenu's entries under its name as
// well), "key:<place>:<keys>" for a key pressed there.
struct Row {
    std::string control;
    Expect expect;
};

// The table of a run kind: its rows and the controls that stop or hold every run (Stop, Stop P&P,
// Pause, EMERGENCY STOP and their menu entries), which act on it as they should.
inline std::vector<Row> WithStopControls(std::vector<Row> rows) {
    for (const char* own : {"TntSpeedButtonGStop", "TntSpeedButtonStopOperation", "TntSpeedButtonEmStop",
                            "TntSpeedButtonPause", "Stop1", "EmStop1"})
        rows.push_back({own, Expect::Own});
    return rows;
}

// What the run is as the test reads it (running, its designator, the vacuum, ...): a click must
// leave it as it was. The run's own progress stays out of it.
using RunProbe = std::function<std::string()>;

struct Finding {
    std::string control, what;
};

class Sweeper {
public:
    Sweeper(TFormCNC& form, RunProbe probe, std::vector<Row> table)
        : form_(form), probe_(std::move(probe)), table_(std::move(table)) {}

    // Sweeps the whole window once; the findings are in Findings().
    void SweepAll() {
        const Closer closer(*this);
        for (QAbstractButton* b : OutsidePages())
            ClickWidget(b);
        if (auto* pages = form_.findChild<QTabWidget*>(QStringLiteral("PageControlCNC")))
            for (int i = 0; i < pages->count(); ++i) {
                QWidget* page = pages->widget(i);
                ShowItsPage(form_, page);
                for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
                    if (b->isVisible())
                        ClickWidget(b);
                for (QComboBox* c : page->findChildren<QComboBox*>())
                    if (c->isVisible())
                        ClickWidget(c);
            }
        // The menus the walk opens stay open for it; a dialog an entry opens is closed.
        walkingMenus_ = true;
        SweepMenuBar();
        walkingMenus_ = false;
        SweepTree(QStringLiteral("TreeViewObjects"), "tick:");
        SweepGroupList();
        walkingMenus_ = true;
        SweepContextMenus();
        walkingMenus_ = false;
        SweepKeys();
        for (const Row& r : table_)
            if (r.expect != Expect::Own && r.control.back() != '*' && !seen_.count(r.control))
                Add(r.control, "listed but not shown");
    }

    // The shown buttons of another window the run keeps open beside the main one (a wizard).
    void SweepWindow(QWidget& window) {
        const Closer closer(*this);
        for (QAbstractButton* b : window.findChildren<QAbstractButton*>())
            if (b->isVisible() && b->window() == &window)
                ClickWidget(b);
    }

    const std::vector<Finding>& Findings() const { return findings_; }
    // Whether the sweep met a control (clicked, or found grey, or left as the run's own).
    bool Met(const std::string& control) const { return seen_.count(control) != 0; }
    int Clicked() const { return clicked_; }

private:
    // A row ending in '*' stands for every control whose name begins with what comes before it.
    static bool Matches(const std::string& row, const std::string& name) {
        if (!row.empty() && row.back() == '*')
            return name.rfind(row.substr(0, row.size() - 1), 0) == 0;
        return row == name;
    }
    Expect ExpectOf(const std::string& name) const {
        for (const Row& r : table_)
            if (Matches(r.control, name))
                return r.expect;
        return Expect::ActsOrGrey;
    }
    void Add(const std::string& control, const std::string& what) { findings_.push_back({control, what}); }

    // Dialogs and dropped lists a click opens are closed unanswered while a sweep goes on.
    class Closer {
    public:
        explicit Closer(Sweeper& sweeper) {
            for (const QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    sweeper.standing_.insert(w);
            timer_.setInterval(50);
            QObject::connect(&timer_, &QTimer::timeout,
                             [&sweeper] { sweeper.CloseWhatOpened(!sweeper.walkingMenus_); });
            timer_.start();
        }

    private:
        QTimer timer_;
    };

    // The window's buttons outside the machine panel's pages, shown now.
    std::vector<QAbstractButton*> OutsidePages() const {
        auto* pages = form_.findChild<QTabWidget*>(QStringLiteral("PageControlCNC"));
        std::vector<QAbstractButton*> out;
        for (QAbstractButton* b : form_.findChildren<QAbstractButton*>())
            if (b->isVisible() && !b->objectName().isEmpty() &&
                (pages == nullptr || !pages->isAncestorOf(b)) && b->window() == &form_)
                out.push_back(b);
        return out;
    }

    // A window the run had open before the sweep (a wizard) stays; what a click opened closes.
    void CloseWhatOpened(bool menusToo = true) const {
        if (QWidget* popup = QApplication::activePopupWidget();
            popup != nullptr && (menusToo || qobject_cast<QMenu*>(popup) == nullptr))
            popup->close();
        if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && !standing_.count(modal))
            modal->close();
    }

    // Grey: its tooltip (or a menu entry's) says why.
    static bool SaysWhy(const QString& tip) { return tip.contains(QStringLiteral("Greyed: ")); }

    // The click's check: grey saying why, or the run as it was.
    template <typename ClickFn>
    void Try(const std::string& name, bool enabled, const QString& tip, ClickFn click) {
        if (!seen_.insert(name).second)
            return;
        const Expect expect = ExpectOf(name);
        if (expect == Expect::Own)
            return;
        if (!enabled) {
            if (!SaysWhy(tip))
                Add(name, "grey without saying why: \"" + tip.toStdString() + "\"");
            return;
        }
        if (expect == Expect::Grey) {
            Add(name, "takes clicks while the run is on");
            return;
        }
        const std::string before = probe_();
        ++clicked_;
        click();
        QCoreApplication::processEvents();
        CloseWhatOpened();
        CloseMenus();
        QCoreApplication::processEvents();
        const std::string after = probe_();
        if (after != before)
            Add(name, "the click touched the run: " + before + " -> " + after);
    }

    void ClickWidget(QWidget* w) {
        const std::string name = w->objectName().toStdString();
        if (name.empty() || name.rfind("qt_", 0) == 0)
            return;
        Try(name, w->isEnabled(), w->toolTip(), [w] {
            if (!w->isVisible())
                return;
            QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        });
    }

    // Each entry of the menu bar's menus, submenus opened on the way, clicked in its menu.
    void SweepMenuBar() {
        auto* bar = form_.findChild<QMenuBar*>(QStringLiteral("MainMenuBar"));
        if (bar == nullptr || !bar->isVisible())
            return;
        for (QAction* top : bar->actions())
            if (top->menu() != nullptr && top->isVisible())
                SweepMenu(bar, top, {});
    }

    // Opens the chain of menus down to menu (from the bar), as the mouse does.
    bool OpenChain(QMenuBar* bar, QAction* top, const std::vector<QAction*>& path) {
        if (!top->isEnabled())
            return false;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
        QMenu* menu = top->menu();
        if (!PumpEventsUntil([&] { return menu->isVisible(); }, 5000))
            return false;
        for (QAction* sub : path) {
            QTest::mouseMove(menu, menu->actionGeometry(sub).center());
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(sub).center());
            menu = sub->menu();
            if (!PumpEventsUntil([&] { return menu->isVisible(); }, 5000))
                return false;
        }
        return true;
    }

    static void CloseMenus() {
        for (int i = 0; i < 8 && QApplication::activePopupWidget() != nullptr; ++i)
            QApplication::activePopupWidget()->close();
    }

    void SweepMenu(QMenuBar* bar, QAction* top, std::vector<QAction*> path) {
        QMenu* menu = path.empty() ? top->menu() : path.back()->menu();
        const QString menuName = menu->objectName();
        Try(menuName.toStdString(), path.empty() ? top->isEnabled() : path.back()->isEnabled(),
            path.empty() ? top->toolTip() : path.back()->toolTip(), [] {});
        if (!(path.empty() ? top : path.back())->isEnabled())
            return;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || !a->isVisible() || a->objectName().isEmpty())
                continue;
            if (a->menu() != nullptr) {
                std::vector<QAction*> deeper = path;
                deeper.push_back(a);
                SweepMenu(bar, top, deeper);
                continue;
            }
            const std::string name = a->objectName().toStdString();
            const bool enabled = a->isEnabled();
            Try(name, enabled, a->toolTip().isEmpty() ? a->statusTip() : a->toolTip(), [&] {
                if (OpenChain(bar, top, path)) {
                    QMenu* in = path.empty() ? top->menu() : path.back()->menu();
                    QTest::mouseClick(in, Qt::LeftButton, {}, in->actionGeometry(a).center());
                }
                CloseMenus();
            });
            CloseMenus();
        }
    }

    // The tick box of each item of a tree (top items and their children) at its place.
    void SweepTree(const QString& treeName, const char* prefix) {
        auto* tree = form_.findChild<QTreeWidget*>(treeName);
        if (tree == nullptr || !tree->isVisible())
            return;
        std::vector<QTreeWidgetItem*> items;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            items.push_back(tree->topLevelItem(i));
            for (int c = 0; c < tree->topLevelItem(i)->childCount(); ++c)
                items.push_back(tree->topLevelItem(i)->child(c));
        }
        for (QTreeWidgetItem* item : items) {
            if ((item->flags() & Qt::ItemIsUserCheckable) == 0)
                continue;
            const std::string name = prefix + item->text(0).toStdString();
            const bool enabled = tree->isEnabled() && (item->flags() & Qt::ItemIsEnabled) != 0;
            Try(name, enabled, tree->toolTip(), [&] {
                tree->scrollToItem(item);
                QStyleOptionViewItem option;
                option.initFrom(tree->viewport());
                option.rect = tree->visualItemRect(item);
                option.features |= QStyleOptionViewItem::HasCheckIndicator;
                const QRect box =
                    tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box.center());
            });
        }
    }

    // The group list's row after the current one (the first when it stands at the last).
    void SweepGroupList() {
        if (form_.FormFilterPNP == nullptr)
            return;
        auto* groups =
            form_.FormFilterPNP->findChild<QTreeWidget*>(QStringLiteral("ListBoxCommentFootPrint"));
        if (groups == nullptr || groups->topLevelItemCount() < 2)
            return;
        ShowItsPage(form_, groups);
        if (!groups->isVisible())
            return;
        const int current = std::max(0, groups->indexOfTopLevelItem(groups->currentItem()));
        QTreeWidgetItem* other = groups->topLevelItem((current + 1) % groups->topLevelItemCount());
        Try("group:next", groups->isEnabled(), groups->toolTip(), [&] {
            groups->scrollToItem(other);
            QTest::mouseClick(groups->viewport(), Qt::LeftButton, {}, groups->visualItemRect(other).center());
        });
    }

    // The places a right click opens a context menu at; the camera picture opens its own on the
    // press of the button, the others on the window system's context menu event.
    struct MenuPlace {
        std::string label;
        QWidget* widget;
        bool onPress;
    };
    // The camera picture beside the desk, as its toolbar button shows it (an earlier click of the
    // sweep may have put it away).
    void ShowCameraPicture() {
        auto* view = form_.findChild<QAbstractButton*>(QStringLiteral("TntSpeedButtonViewCameraMode"));
        if (VideoWindow == nullptr || VideoWindow->isVisible() || view == nullptr || !view->isEnabled())
            return;
        QTest::mouseClick(view, Qt::LeftButton, {}, view->rect().center());
        PumpEventsUntil([] { return VideoWindow == nullptr || VideoWindow->isVisible(); }, 5000);
    }

    std::vector<MenuPlace> MenuPlaces() {
        ShowCameraPicture();
        std::vector<MenuPlace> places = {{"desk", form_.BoardView(), false}};
        if (auto* tree = form_.findChild<QTreeWidget*>(QStringLiteral("TreeViewObjects")))
            places.push_back({"objects", tree->viewport(), false});
        if (auto* console = form_.findChild<QPlainTextEdit*>(QStringLiteral("MemoG")))
            places.push_back({"console", console, false});
        if (VideoWindow != nullptr)
            places.push_back({"camera", VideoWindow, true});
        if (form_.FormFilterPNP != nullptr) {
            if (auto* g =
                    form_.FormFilterPNP->findChild<QTreeWidget*>(QStringLiteral("ListBoxCommentFootPrint")))
                places.push_back({"groups", g->viewport(), false});
            if (auto* d = form_.FormFilterPNP->findChild<QListWidget*>(QStringLiteral("ListBoxDesignator")))
                places.push_back({"designators", d->viewport(), false});
        }
        return places;
    }

    // Opens the context menu of a place with a right click at its centre and hands the menu to
    // inMenu while it is open (inside the menu's own event loop for a menu that runs one).
    // False when no menu opened there.
    static bool OpenContextMenu(const MenuPlace& place, const std::function<void(QMenu*)>& inMenu) {
        QWidget* w = place.widget;
        if (!w->isVisible())
            return false;
        bool opened = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr || opened || !menu->isVisible())
                return;
            opened = true;
            poll.stop();
            inMenu(menu);
            CloseMenus();
        });
        poll.start();
        const QPoint at = w->rect().center();
        if (place.onPress) {
            QTest::mouseClick(w, Qt::RightButton, {}, at);
        } else {
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
            QApplication::sendEvent(w, &event);
        }
        PumpEventsUntil([&] { return opened; }, 1500);
        poll.stop();
        CloseMenus();
        return opened;
    }

    static QString KeyOf(const QAction* a) { return a->objectName().isEmpty() ? a->text() : a->objectName(); }
    static QAction* FindEntry(QMenu* menu, const QString& key) {
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && KeyOf(a) == key)
                return a;
        return nullptr;
    }
    // Opens a submenu of an open menu with the mouse, as the operator does.
    static QMenu* OpenSubmenu(QMenu* menu, QAction* entry) {
        QTest::mouseMove(menu, menu->actionGeometry(entry).center());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        QMenu* sub = entry->menu();
        return PumpEventsUntil([&] { return sub->isVisible(); }, 5000) ? sub : nullptr;
    }

    // An entry of a context menu: the submenus down to it, and its state as the menu showed it.
    struct MenuEntry {
        std::vector<QString> path;
        QString key;
        bool enabled;
        QString tip;
        bool submenu;
    };
    static void CollectEntries(QMenu* menu, const std::vector<QString>& path, std::vector<MenuEntry>& out) {
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || !a->isVisible() || KeyOf(a).isEmpty())
                continue;
            const QString tip = a->toolTip();
            out.push_back({path, KeyOf(a), a->isEnabled(), tip, a->menu() != nullptr});
            if (a->menu() == nullptr || !a->isEnabled())
                continue;
            if (QMenu* sub = OpenSubmenu(menu, a)) {
                std::vector<QString> deeper = path;
                deeper.push_back(KeyOf(a));
                CollectEntries(sub, deeper, out);
            }
        }
    }

    // Each entry of each place's context menu: read as the menu opens, then opened again for each
    // entry that takes clicks and that entry clicked.
    void SweepContextMenus() {
        for (const MenuPlace& place : MenuPlaces()) {
            std::vector<MenuEntry> entries;
            OpenContextMenu(place, [&](QMenu* menu) { CollectEntries(menu, {}, entries); });
            for (const MenuEntry& e : entries) {
                std::string name = place.label;
                for (const QString& p : e.path)
                    name += "/" + p.toStdString();
                name += "/" + e.key.toStdString();
                Try(name, e.enabled, e.tip, [&] {
                    if (e.submenu)
                        return;
                    OpenContextMenu(place, [&](QMenu* menu) {
                        for (const QString& p : e.path) {
                            QAction* sub = FindEntry(menu, p);
                            menu = sub != nullptr ? OpenSubmenu(menu, sub) : nullptr;
                            if (menu == nullptr)
                                return;
                        }
                        if (QAction* a = FindEntry(menu, e.key))
                            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                    });
                });
            }
        }
    }

    // Every key the window answers, pressed once where it acts: the window's shortcuts and the
    // desk's own keys on the desk, the camera picture's keys on the picture.
    void SweepKeys() {
        struct Key {
            std::string place;
            QWidget* widget;
            QKeyCombination keys;
        };
        std::vector<Key> keys;
        DeskView* desk = form_.BoardView();
        const auto add = [&](const char* place, QWidget* w, QKeyCombination k) {
            for (const Key& have : keys)
                if (have.widget == w && have.keys == k)
                    return;
            keys.push_back({place, w, k});
        };
        for (const QShortcut* s : form_.findChildren<QShortcut*>())
            if (s->isEnabled() && !s->key().isEmpty())
                add("desk", desk, s->key()[0]);
        for (const QAction* a : form_.findChildren<QAction*>())
            for (const QKeySequence& k : a->shortcuts())
                if (!k.isEmpty())
                    add("desk", desk, k[0]);
        const Qt::KeyboardModifier ctrl = Qt::ControlModifier;
        for (const QKeyCombination k : {QKeyCombination(Qt::Key_Delete), QKeyCombination(Qt::Key_Escape),
                                        QKeyCombination(ctrl, Qt::Key_A), QKeyCombination(ctrl, Qt::Key_B),
                                        QKeyCombination(ctrl, Qt::Key_C), QKeyCombination(ctrl, Qt::Key_Z),
                                        QKeyCombination(ctrl | Qt::ShiftModifier, Qt::Key_Z),
                                        QKeyCombination(Qt::Key_PageUp), QKeyCombination(Qt::Key_PageDown),
                                        QKeyCombination(Qt::Key_Left), QKeyCombination(Qt::Key_Space)})
            add("desk", desk, k);
        ShowCameraPicture();
        if (VideoWindow != nullptr && VideoWindow->isVisible())
            for (const QKeyCombination k :
                 {QKeyCombination(ctrl, Qt::Key_F), QKeyCombination(ctrl, Qt::Key_H),
                  QKeyCombination(ctrl, Qt::Key_T), QKeyCombination(ctrl, Qt::Key_Space),
                  QKeyCombination(Qt::Key_Space)})
                add("camera", VideoWindow, k);
        form_.activateWindow();
        PumpEventsUntil([&] { return form_.isActiveWindow(); }, 2000);
        for (const Key& k : keys) {
            const std::string name = "key:" + k.place + ":" + QKeySequence(k.keys).toString().toStdString();
            Try(name, true, {}, [&] {
                k.widget->setFocus();
                QTest::keyClick(k.widget, k.keys.key(), k.keys.keyboardModifiers());
            });
        }
    }

    TFormCNC& form_;
    RunProbe probe_;
    std::vector<Row> table_;
    std::vector<Finding> findings_;
    std::set<std::string> seen_;
    bool walkingMenus_ = false;
    std::set<const QWidget*> standing_;
    int clicked_ = 0;
};

// What every run leaves as it is: machine mode, the emergency stop and the feed hold.
// A run that holds the machine itself (a scan stops at each hole it finds) leaves the hold out.
inline std::string MachineProbe(const TFormCNC& form, bool withHold = true) {
    return std::string("machine mode ") + (form.MachineMode() ? "on" : "off") + ", emergency stop " +
           (IsEmStop() ? "on" : "off") +
           (withHold ? std::string(", held ") + (Machine().paused ? "yes" : "no") : "");
}

// The findings as test failures, each on a line of its own.
#define EXPECT_SWEPT_CLEAN(sweep)                                                                            \
    do {                                                                                                     \
        for (const run_sweep::Finding& f : (sweep).Findings())                                               \
            ADD_FAILURE() << f.control << ": " << f.what;                                                    \
    } while (false)

} // namespace run_sweep
