/*
 * Turns the nozzle changer's holder table into plain item records and those into menu actions.
 * NozzleMenuItems decides text, visibility and enabling without touching a widget; FillNozzleMenu
 * then picks the icon and callback by the item's verb, so a changed verb must be changed in both.
 * The table is read when the menu is filled and once more when a Get item is clicked.
 */
#include "machine/ui/NozzleMenu.h"

#include "machine/link/NozzleChanger.h"

#include <QAction>
#include <QMenu>
#include <QStyle>

std::vector<NozzleMenuItem> NozzleMenuItems(bool emergencyStop, bool homed) {
    std::vector<NozzleMenuItem> items;
    const int full = CountFullHolders();
    // All 16 Get records are produced whatever the count, which keeps the object names stable.
    // With 3 full holders, items 4 to 16 are hidden and keep holder -1.
    for (int n = 1; n <= 16; ++n) {
        NozzleMenuItem item;
        item.objectName = "ControlJUKI" + std::to_string(n);
        item.verb = "Get";
        item.visible = n <= full;
        item.enabled = !emergencyStop;
        // n counts full holders and is not a holder number: if only holders 2 and 5 are full, item
        // 2 picks from holder 5.
        if (item.visible && FullHolderByOrdinal(n, item.holder)) {
            const NozzleHolderRecord r = NozzleRecord(item.holder);
            item.text = "#" + std::to_string(item.holder) + "   " + r.name;
            if (!r.comment.empty())
                item.text += "   " + r.comment;
        }
        items.push_back(item);
    }
    // Only receives the holder number; the menu uses just whether one was found.
    int free = 0;
    items.push_back({"ControlJUKISetup", "Setup", "Nozzles", -1, true, !emergencyStop});
    items.push_back({"ControlJUKIReturn", "Return", "Nozzle", -1, true, FindFreeNozzleHolder(free)});
    items.push_back(
        {"ControlJUKICheckAll", "Check", "All Nozzle Holders", -1, true, homed && !emergencyStop});
    return items;
}

void FillNozzleMenu(QMenu* menu, bool emergencyStop, bool homed, const NozzleMenuActions& actions) {
    // Clearing deletes the actions the menu owns together with their connections, so repeated
    // fills do not pile up callbacks.
    menu->clear();
    menu->setObjectName(QStringLiteral("PopupMenuJukiSelector"));
    const QStyle* style = menu->style();
    for (const NozzleMenuItem& item : NozzleMenuItems(emergencyStop, homed)) {
        if (item.objectName == "ControlJUKISetup")
            menu->addSeparator();
        // QMenu shows what follows the tab in its shortcut column, which lines the texts up.
        QAction* a = menu->addAction(QString::fromStdString(item.verb + "\t" + item.text));
        a->setObjectName(QString::fromStdString(item.objectName));
        a->setVisible(item.visible);
        a->setEnabled(item.enabled);
        if (item.verb == "Get") {
            a->setIcon(style->standardIcon(QStyle::SP_ArrowDown));
            // Copied by value because the item list is gone once the loop ends, long before a
            // click. The state is tested again at the click since the holder may have been emptied
            // after the fill.
            const int holder = item.holder;
            QObject::connect(a, &QAction::triggered, menu, [holder, pick = actions.pick] {
                if (pick && holder > 0 && NozzleRecord(holder).state == 1)
                    pick(holder);
            });
        } else if (item.verb == "Setup") {
            a->setIcon(style->standardIcon(QStyle::SP_FileDialogDetailedView));
            QObject::connect(a, &QAction::triggered, menu, [f = actions.setup] {
                if (f)
                    f();
            });
        } else if (item.verb == "Return") {
            a->setIcon(style->standardIcon(QStyle::SP_ArrowUp));
            QObject::connect(a, &QAction::triggered, menu, [f = actions.returnNozzle] {
                if (f)
                    f();
            });
        } else {
            a->setIcon(style->standardIcon(QStyle::SP_DialogApplyButton));
            QObject::connect(a, &QAction::triggered, menu, [f = actions.checkAll] {
                if (f)
                    f();
            });
        }
    }
}
