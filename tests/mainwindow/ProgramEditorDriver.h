#pragma once
// The Program tab's editor as an operator reaches it: the tab clicked, a text pasted with Ctrl+V,
// and an item of the editor's popup taken with the arrow keys after a right click.
#include "tests/mainwindow/PumpEvents.h"

#include "mainwindow/VkCNCu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QWheelEvent>

// Clicks the "Program" tab under the desk; the editor, or null.
inline QPlainTextEdit* ShowProgramTab(TFormCNC& form) {
    auto* tabs = form.findChild<QTabWidget*>(QStringLiteral("PageControlConsole"));
    auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoG"));
    EXPECT_NE(tabs, nullptr);
    EXPECT_NE(memo, nullptr);
    if (tabs == nullptr || memo == nullptr)
        return nullptr;
    const int page = tabs->indexOf(form.findChild<QWidget*>(QStringLiteral("PanelGcode")));
    QTabBar* bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
    EXPECT_TRUE(PumpEventsUntil([&] { return memo->isVisible(); }, kWaitCeilingMs));
    return memo;
}

// The text put on the clipboard and pasted at the start of the editor with Ctrl+V.
inline void PasteIntoEditor(QPlainTextEdit* memo, const QString& text) {
    QApplication::clipboard()->setText(text);
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
    QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
}

// A click at the start of a line of the editor, wheeled into view first as an operator scrolls.
inline void ClickEditorLine(QPlainTextEdit* memo, int line) {
    const QTextBlock block = memo->document()->findBlockByNumber(line);
    ASSERT_TRUE(block.isValid()) << line;
    QWidget* view = memo->viewport();
    // A notch scrolls a line or more: the whole text is within as many notches as it has lines.
    for (int i = 0; i < memo->document()->blockCount(); ++i) {
        const QRect place = memo->cursorRect(QTextCursor(block));
        if (view->rect().adjusted(0, 0, 0, -place.height()).contains(place.center()))
            break;
        const QPointF at = view->rect().center();
        QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, place.top() < 0 ? 120 : -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &wheel);
    }
    const QRect place = memo->cursorRect(QTextCursor(block));
    ASSERT_TRUE(view->rect().contains(place.center())) << line;
    QTest::mouseClick(view, Qt::LeftButton, {}, place.center());
}

// A right click at the caret opens the popup; Down steps to the item, Return takes it.
inline void ChooseFromEditorPopup(QPlainTextEdit* memo, const QString& caption) {
    bool chosen = false;
    QTimer keys;
    QObject::connect(&keys, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr || chosen)
            return;
        for (qsizetype i = 0; i <= menu->actions().size(); ++i) {
            if (menu->activeAction() != nullptr && menu->activeAction()->text() == caption)
                break;
            QTest::keyClick(menu, Qt::Key_Down);
        }
        chosen = menu->activeAction() != nullptr && menu->activeAction()->text() == caption;
        QTest::keyClick(menu, chosen ? Qt::Key_Return : Qt::Key_Escape);
    });
    keys.start(20);
    // The right click and the context menu event the window system makes of it.
    const QPoint at = memo->cursorRect().center();
    QTest::mouseClick(memo->viewport(), Qt::RightButton, {}, at);
    if (!chosen) {
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, memo->viewport()->mapToGlobal(at));
        QApplication::sendEvent(memo->viewport(), &menuEvent);
    }
    keys.stop();
    EXPECT_TRUE(chosen) << caption.toStdString();
}
