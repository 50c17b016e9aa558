#pragma once
// A machine panel button as an operator reaches it: its page opened with a click on its tab, then
// the button clicked with the mouse once it shows enabled.
#include "tests/mainwindow/PumpEvents.h"

#include "mainwindow/VkCNCu.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

// The machine panel's page of a control opened with a click on its tab.
inline void ShowItsPage(TFormCNC& form, const QWidget* control) {
    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControlCNC"));
    ASSERT_NE(pages, nullptr);
    for (int i = 0; i < pages->count(); ++i)
        if (pages->widget(i)->isAncestorOf(control) && pages->currentIndex() != i) {
            QTabBar* bar = pages->tabBar()->isVisible()
                               ? pages->tabBar()
                               : form.findChild<QTabBar*>(QStringLiteral("TabBarCNC"));
            ASSERT_NE(bar, nullptr);
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
            ASSERT_EQ(pages->currentIndex(), i) << control->objectName().toStdString();
        }
}

inline void ClickOnItsPage(TFormCNC& form, const char* name) {
    auto* b = form.findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(b, nullptr) << name;
    ASSERT_NO_FATAL_FAILURE(ShowItsPage(form, b));
    ASSERT_TRUE(PumpEventsUntil([&] { return b->isVisible() && b->isEnabled(); })) << name;
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
}
