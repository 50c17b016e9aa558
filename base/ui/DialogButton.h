#pragma once
// The flat push button of the program's dialogs: named for lookups and tests, at least 90 pixels
// wide and minHeight high, optionally appended to a row.
#include <QBoxLayout>
#include <QToolButton>

inline QToolButton* MakeDialogButton(QWidget* parent, const char* name, const char* text,
                                     QBoxLayout* row = nullptr, int minHeight = 28) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(QString::fromUtf8(text));
    b->setMinimumSize(90, minHeight);
    if (row != nullptr)
        row->addWidget(b);
    return b;
}
