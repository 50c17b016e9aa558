#pragma once
// The Objects panel as an operator reaches it: an object's row, and the place of a row's tick box.
#include "board/ProjectObject.h"

#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <string>

// The Objects panel's row of the object made from the file named, and the object.
inline QTreeWidgetItem* ObjectRow(QTreeWidget* tree, const std::string& name, ProjectObject** object) {
    for (int r = 0; r < tree->topLevelItemCount(); ++r)
        for (int i = 0; i < tree->topLevelItem(r)->childCount(); ++i) {
            QTreeWidgetItem* row = tree->topLevelItem(r)->child(i);
            if (row->text(0).toStdString() != name)
                continue;
            for (ProjectObject* o : ProjectObjectList)
                if (std::filesystem::path(o->fileName).filename().string() == name)
                    *object = o;
            return row;
        }
    return nullptr;
}

// The middle of a part of a row (its tick box, its text) where the style draws it.
// A narrow panel shows only the left of a long row: the middle of the part it shows.
inline QPoint RowElementOf(QTreeWidget* tree, QTreeWidgetItem* row, QStyle::SubElement element) {
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.rect = tree->visualItemRect(row);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.checkState = row->checkState(0);
    option.text = row->text(0);
    return tree->style()
        ->subElementRect(element, &option, tree)
        .intersected(tree->viewport()->rect())
        .center();
}

inline QPoint TickBoxOf(QTreeWidget* tree, QTreeWidgetItem* row) {
    return RowElementOf(tree, row, QStyle::SE_ItemViewItemCheckIndicator);
}

// A row's tick switched by the keyboard: the row made current by a click on its text, then Space.
inline void SpaceOnRow(QTreeWidget* tree, QTreeWidgetItem* row) {
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      RowElementOf(tree, row, QStyle::SE_ItemViewItemText));
    QTest::keyClick(tree, Qt::Key_Space);
}
